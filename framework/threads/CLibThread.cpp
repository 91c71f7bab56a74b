/*
 * Starts a C run-time thread that enters ThreadProc with this object as its parameter, and stores
 * the handle and id the base class works with.
 */
#include "threads/CLibThread.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

void CCLibThread::Create(bool suspended) {
    TRACE_CALL("CCLibThread::Create\n");
    if (m_handle) {
        TRACE_ERROR("CCLibThread::Create -> thread already created\n");
        throw CCLibThreadException();
    }
    unsigned id = 0;
    const uintptr_t handle = _beginthreadex(nullptr, 0, ThreadProc, this, suspended ? CREATE_SUSPENDED : 0, &id);
    if (!handle) {
        TRACE_ERROR("CCLibThread::Create -> could not create a thread\n");
        throw CCLibThreadException();
    }
    // _beginthreadex leaves closing the handle to its caller, so it stays valid after the thread
    // ends.
    m_handle = reinterpret_cast<HANDLE>(handle);
    m_threadId = id;
}
