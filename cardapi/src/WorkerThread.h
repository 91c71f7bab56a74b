// Base of the card API's background threads: a thread, a command event and word, and a parameter word.
#pragma once

#include "windows.h"

class CVTWorkerThread {
public:
    CVTWorkerThread() = default;
    virtual ~CVTWorkerThread();
    CVTWorkerThread(const CVTWorkerThread&) = delete;
    CVTWorkerThread& operator=(const CVTWorkerThread&) = delete;

    virtual DWORD Run() { return 0; }
    virtual bool Start(LONG parameter);
    virtual void SetParam(LONG value) { InterlockedExchange(&Parameter, value); }

    DWORD Signal(LONG code); // 4 when no thread runs
    LONG WaitCommand();
    bool PollCommand(LONG* out);
    void Join();
    bool Running() const { return Thread != nullptr; }

protected:
    HANDLE Thread = nullptr;
    HANDLE CommandEvent = nullptr;
    LONG Command = 0;
    LONG Parameter = 0;

private:
    static DWORD WINAPI Body(LPVOID self);
};
