// A thread as a waitable object: a subclass supplies Task, which runs on the new thread and whose result is the
// thread's exit code, and Create, which starts the thread in its own way. Waiting on the object waits for the
// thread's end; the destructor joins the thread before the handle is closed, so the owner makes Task return
// first.
#pragma once

#include "threads/Win32HandleSyncObject.h"

class CWin32BaseThread : public CWin32HandleSyncObject {
public:
    CWin32BaseThread();
    ~CWin32BaseThread() override;

    virtual void Create(bool suspended) = 0;
    virtual DWORD Task() = 0;

    // Each returns the suspend count before the call.
    DWORD Suspend();
    DWORD Resume();
    void SetPriority(int priority);
    DWORD GetExitCode();
    DWORD GetThreadId() const { return m_threadId; }

    // The start routine of every variant: runs the object's Task. The parameter is the thread object.
    static UINT ThreadProc(LPVOID parameter);

protected:
    DWORD m_threadId;
};
