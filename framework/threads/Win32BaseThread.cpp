/*
 * Controls a thread through the handle that a subclass's Create stores. A null handle means that
 * no thread was created, and the control calls then trace and throw. The new thread enters through
 * ThreadProc, which runs the object's Task and returns its result as the exit code.
 */
#include "threads/Win32BaseThread.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

CWin32BaseThread::CWin32BaseThread() : m_threadId(0) {
    TRACE_CALL("CWin32BaseThread::CWin32BaseThread\n");
}

CWin32BaseThread::~CWin32BaseThread() {
    TRACE_CALL("CWin32BaseThread::~CWin32BaseThread\n");
    try {
        // Joins here because the base destructor closes the handle next, and the running Task
        // still uses this object.
        Wait(INFINITE);
    } catch (...) {
        TRACE_ERROR("CWin32BaseThread::~CWin32BaseThread -> Thread may not have terminated\n");
    }
    // The handle is closed by the base destructor.
}

// Suspensions add up: on a running thread the first call returns 0 and the second 1, and two calls
// to Resume are then needed.
DWORD CWin32BaseThread::Suspend() {
    TRACE_CALL("CWin32BaseThread::Suspend\n");
    if (!m_handle) {
        TRACE_ERROR("CWin32BaseThread::Suspend -> thread not created yet\n");
        throw CWin32BaseThreadException();
    }
    const DWORD previous = SuspendThread(m_handle);
    if (previous == 0xFFFFFFFFu) {
        TRACE_ERROR("CWin32BaseThread::Suspend -> error occurred in SuspendThread\n");
        throw CWin32BaseThreadException();
    }
    return previous;
}

DWORD CWin32BaseThread::Resume() {
    TRACE_CALL("CWin32BaseThread::Resume\n");
    if (!m_handle) {
        TRACE_ERROR("CWin32BaseThread::Resume -> thread not created yet\n");
        throw CWin32BaseThreadException();
    }
    const DWORD previous = ResumeThread(m_handle);
    // ResumeThread reports failure with this value. A thread created suspended gives 1 and starts
    // running; 0 means it was not suspended.
    if (previous == 0xFFFFFFFFu) {
        TRACE_ERROR("CWin32BaseThread::Resume -> error occurred in ResumeThread\n");
        throw CWin32BaseThreadException();
    }
    return previous;
}

void CWin32BaseThread::SetPriority(int priority) {
    TRACE_CALL("CWin32BaseThread::SetPriority\n");
    if (!m_handle) {
        TRACE_ERROR("CWin32BaseThread::SetPriority -> thread not created yet\n");
        throw CWin32BaseThreadException();
    }
    if (!SetThreadPriority(m_handle, priority)) {
        TRACE_ERROR("CWin32BaseThread::SetPriority -> error occurred in SetThreadPriority\n");
        throw CWin32BaseThreadException();
    }
}

DWORD CWin32BaseThread::GetExitCode() {
    TRACE_CALL("CWin32BaseThread::GetExitCode\n");
    if (!m_handle) {
        TRACE_ERROR("CWin32BaseThread::GetExitCode -> thread not created yet\n");
        throw CWin32BaseThreadException();
    }
    DWORD code = 0;
    if (!GetExitCodeThread(m_handle, &code)) {
        TRACE_ERROR("CWin32BaseThread::GetExitCode -> error occurred in GetExitCodeThread\n");
        throw CWin32BaseThreadException();
    }
    // A thread that is still running gives STILL_ACTIVE (259), so the code is final only after a
    // wait, and Task should not return 259 itself.
    return code;
}

UINT CWin32BaseThread::ThreadProc(LPVOID parameter) {
    // A null parameter: Create gave up after starting the thread, which ends without running a task.
    if (!parameter)
        return 0;
    // A void pointer carries no type, so the parameter must be the address of a CWin32BaseThread.
    return static_cast<CWin32BaseThread*>(parameter)->Task();
}
