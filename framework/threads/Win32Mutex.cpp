/*
 * Creates or opens a Win32 mutex and stores it in the inherited m_handle, where the base class
 * waits on it and closes it. Release must run on the thread that took the mutex, once for each
 * successful Wait; otherwise ReleaseMutex fails and it throws.
 */
#include "threads/Win32Mutex.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

namespace {

HANDLE Create(const char* name) {
    HANDLE handle = CreateMutexA(nullptr, FALSE, name);
    if (!handle) {
        TRACE_ERROR("CWin32Mutex::CWin32Mutex -> could not create mutex\n");
        throw CWin32MutexException();
    }
    return handle;
}

} // namespace

CWin32Mutex::CWin32Mutex() {
    TRACE_CALL("CWin32Mutex::CWin32Mutex\n");
    m_handle = Create(nullptr);
}

CWin32Mutex::CWin32Mutex(const std::string& name) {
    TRACE_CALL("CWin32Mutex::CWin32Mutex\n");
    m_handle = Create(name.c_str());
}

void CWin32Mutex::Release() {
    TRACE_CALL("CWin32Mutex::Release\n");
    if (!ReleaseMutex(m_handle)) {
        TRACE_ERROR("CWin32Mutex::Release -> error occurred in ReleaseMutex\n");
        throw CWin32MutexException();
    }
}
