/*
 * Holds a synchronization object for the length of a scope, waiting without limit on entry and
 * releasing on exit.
 */
#include "threads/Win32AutoLock.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

CWin32AutoLock::CWin32AutoLock(CWin32SynchronizationObject* object) : m_object(object) {
    TRACE_CALL("CWin32AutoLock::CWin32AutoLock\n");
    if (!m_object) {
        TRACE_ERROR("CWin32AutoLock::CWin32AutoLock -> NULL CWin32SynchronizationObject pointer\n");
        throw CWin32AutoLockException();
    }
    // If this throws, the destructor does not run, so an object that was not taken is not
    // released.
    m_object->Wait(INFINITE);
}

CWin32AutoLock::~CWin32AutoLock() {
    TRACE_CALL("CWin32AutoLock::~CWin32AutoLock\n");
    try {
        m_object->Release();
    } catch (...) {
        TRACE_ERROR("CWin32AutoLock::~CWin32AutoLock -> error trying to release CWin32SynchronizationObject\n");
    }
    m_object = nullptr;
}
