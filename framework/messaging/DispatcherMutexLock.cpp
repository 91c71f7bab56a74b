/*
 * Takes the dispatcher mutex on construction and releases it on destruction, with no time limit on
 * the wait. One constructor opens its own handle by name, the other borrows one; m_ownsHandle
 * records which, so that only an own handle is closed.
 */
#include "messaging/DispatcherMutexLock.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

CDispatcherMutexLock::CDispatcherMutexLock(const char* caller)
    : m_mutex(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, kMutexName)), m_ownsHandle(true), m_caller(caller) {
    // Opening does not create: it fails when no mutex of that name exists.
    if (!m_mutex) {
        TRACE_ERROR("%s -> could not open the dispatcher mutex\n", m_caller);
        throw CDispatcherException();
    }
    Acquire();
}

CDispatcherMutexLock::CDispatcherMutexLock(HANDLE mutex, const char* caller)
    : m_mutex(mutex), m_ownsHandle(false), m_caller(caller) {
    Acquire();
}

void CDispatcherMutexLock::Acquire() {
    const DWORD result = WaitForSingleObject(m_mutex, INFINITE);
    if (result == WAIT_OBJECT_0)
        return;
    if (result == WAIT_ABANDONED) {
        TRACE_ERROR("%s -> dispatcher mutex was abandoned by its holder, taken over\n", m_caller);
        return;
    }
    TRACE_ERROR("%s -> error waiting for the dispatcher mutex\n", m_caller);
    // A throwing constructor gets no destructor call, so an own handle must be closed here.
    if (m_ownsHandle)
        CloseHandle(m_mutex);
    throw CDispatcherException();
}

CDispatcherMutexLock::~CDispatcherMutexLock() {
    if (!ReleaseMutex(m_mutex))
        TRACE_ERROR("%s -> error releasing the dispatcher mutex\n", m_caller);
    if (m_ownsHandle)
        CloseHandle(m_mutex);
}
