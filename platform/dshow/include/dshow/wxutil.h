// Locks, events and the worker thread with a command channel that the base classes and filters use.
#pragma once

#include "win32/errors.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/types.h"

class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_CritSec); }
    ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { EnterCriticalSection(&m_CritSec); }
    void Unlock() { LeaveCriticalSection(&m_CritSec); }
    bool TryLock() { return TryEnterCriticalSection(&m_CritSec) != FALSE; }
    // True when the calling thread holds the lock.
    bool IsLockedByMe() const { return m_CritSec.OwnerThread == GetCurrentThreadId() && m_CritSec.LockWord != 0; }

private:
    CRITICAL_SECTION m_CritSec;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

protected:
    CCritSec* m_pLock;
};

// An unnamed event; auto-reset unless fManualReset.
class CAMEvent {
public:
    explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr);
    ~CAMEvent();
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;
    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
    BOOL Check() { return Wait(0); }

protected:
    HANDLE m_hEvent;
};

// A worker thread driven by commands: CallWorker hands one request to the thread and waits for its Reply.
class CAMThread {
public:
    explicit CAMThread(HRESULT* phr = nullptr);
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the thread; FALSE when it already runs or cannot be created.
    BOOL Create();
    // Sends a command and waits for the reply; E_FAIL when no thread exists.
    DWORD CallWorker(DWORD dwParam);
    // Waits for the thread to end and closes it.
    void Close();
    BOOL ThreadExists() const { return m_hThread != nullptr; }
    HANDLE GetRequestHandle() const { return m_EventSend; }
    DWORD GetRequestParam() const { return m_dwParam; }

    // On the worker: waits for the next command.
    DWORD GetRequest();
    // On the worker: TRUE with the command when one is pending (it stays pending until replied to).
    BOOL CheckRequest(DWORD* pParam);
    // On the worker: answers the current command.
    void Reply(DWORD dw);

    static DWORD WINAPI InitialThreadProc(LPVOID pv);

    CCritSec m_AccessLock; // serialises callers of CallWorker
    CCritSec m_WorkerLock;

protected:
    virtual DWORD ThreadProc() = 0;

    CAMEvent m_EventSend;
    CAMEvent m_EventComplete;
    DWORD m_dwParam = 0;
    DWORD m_dwReturnVal = 0;
    HANDLE m_hThread = nullptr;
};

// Object names are for diagnostics only; they are narrow strings (TCHAR is char).
#define NAME(x) (x)
#ifndef TEXT
#define TEXT(x) x
#endif
