/*
 * Creates a counting semaphore and leaves waiting and closing to the base class. Each successful
 * Wait takes one from the count and Release, from whichever thread, puts one back.
 */
#include "threads/Win32Semaphore.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

namespace {

HANDLE Create(const char* name, LONG maximumCount) {
    // A maximum below 1 makes this fail. When the name already exists, that semaphore keeps its
    // own count and maximum.
    HANDLE handle = CreateSemaphoreA(nullptr, 0, maximumCount, name);
    if (!handle) {
        TRACE_ERROR("CWin32Semaphore::CWin32Semaphore -> could not create a semaphore\n");
        throw CWin32SemaphoreException();
    }
    return handle;
}

} // namespace

CWin32Semaphore::CWin32Semaphore(LONG maximumCount) {
    TRACE_CALL("CWin32Semaphore::CWin32Semaphore\n");
    m_handle = Create(nullptr, maximumCount);
}

CWin32Semaphore::CWin32Semaphore(const std::string& name, LONG maximumCount) {
    TRACE_CALL("CWin32Semaphore::CWin32Semaphore\n");
    m_handle = Create(name.c_str(), maximumCount);
}

void CWin32Semaphore::Release() {
    TRACE_CALL("CWin32Semaphore::Release\n");
    if (!ReleaseSemaphore(m_handle, 1, nullptr)) {
        TRACE_ERROR("CWin32Semaphore::Release -> error occurred in ReleaseSemaphore\n");
        throw CWin32SemaphoreException();
    }
}
