// Holds the system-wide dispatcher mutex for one scope. A wait that finds the mutex abandoned (its holder, a
// thread or another program, ended inside a delivery) owns it all the same: it is taken over, traced, and
// released like any other, so one crashed holder does not stop every delivery of the system.
#pragma once

#include <windows.h>

class CDispatcherMutexLock {
public:
    // Opens a handle of its own to the named mutex for this scope; `caller` names the operation in traces.
    explicit CDispatcherMutexLock(const char* caller);
    // Waits on a handle the caller keeps open.
    CDispatcherMutexLock(HANDLE mutex, const char* caller);
    ~CDispatcherMutexLock();
    CDispatcherMutexLock(const CDispatcherMutexLock&) = delete;
    CDispatcherMutexLock& operator=(const CDispatcherMutexLock&) = delete;

    static constexpr const char* kMutexName = "KESTO Dispatcher Mutex";

private:
    void Acquire();

    HANDLE m_mutex;
    bool m_ownsHandle;
    const char* m_caller;
};
