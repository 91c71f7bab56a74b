/*
 * Starts a thread on ThreadProc with this object as its argument. The handle and id are stored
 * only after success, so a failed Create leaves the object free for another try.
 */
#include "threads/Win32Thread.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

void CWin32Thread::Create(bool suspended) {
    TRACE_CALL("CWin32Thread::Create\n");
    if (m_handle) {
        TRACE_ERROR("CWin32Thread::Create -> thread already created\n");
        throw CWin32ThreadException();
    }
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, ThreadProc, this, suspended ? CREATE_SUSPENDED : 0, &id);
    if (!handle) {
        TRACE_ERROR("CWin32Thread::Create -> could not create a thread\n");
        throw CWin32ThreadException();
    }
    m_handle = handle;
    m_threadId = id;
}
