/*
 * Gives derived synchronisation objects one owned kernel handle, which is either duplicated from a
 * caller's handle or left null for a subclass to fill in. Wait turns the kernel's answer into
 * true, false or an exception, so a caller has three outcomes to handle. Release throws here, and
 * a subclass whose object can be given back overrides it. Failures are traced before they are
 * thrown.
 */
#include "threads/Win32HandleSyncObject.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

CWin32HandleSyncObject::CWin32HandleSyncObject() : m_handle(nullptr) {
    TRACE_CALL("CWin32HandleSyncObject::CWin32HandleSyncObject\n");
}

CWin32HandleSyncObject::CWin32HandleSyncObject(HANDLE handle) : m_handle(nullptr) {
    TRACE_CALL("CWin32HandleSyncObject::CWin32HandleSyncObject\n");
    if (!handle) {
        TRACE_ERROR("CWin32HandleSyncObject::CWin32HandleSyncObject -> trying to initialize with a NULL handle\n");
        throw CWin32HandleSyncObjectException();
    }
    HANDLE duplicate = nullptr;
    // The duplicate has the same access as the source, is not inherited by child processes, and
    // stays valid after the caller closes its own handle.
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        TRACE_ERROR("CWin32HandleSyncObject::CWin32HandleSyncObject -> couldn't duplicate handle\n");
        throw CWin32HandleSyncObjectException();
    }
    m_handle = duplicate;
}

CWin32HandleSyncObject::~CWin32HandleSyncObject() {
    TRACE_CALL("CWin32HandleSyncObject::~CWin32HandleSyncObject\n");
    // Still null when a subclass constructor threw before storing its handle; this destructor runs
    // even then.
    if (m_handle)
        CloseHandle(m_handle);
}

bool CWin32HandleSyncObject::Wait(DWORD timeout) {
    TRACE_CALL("CWin32HandleSyncObject::Wait\n");
    if (!m_handle) {
        TRACE_ERROR("CWin32HandleSyncObject::Wait -> object not created yet\n");
        throw CWin32HandleSyncObjectException();
    }
    const DWORD result = WaitForSingleObject(m_handle, timeout);
    if (result == WAIT_OBJECT_0)
        return true;
    if (result == WAIT_TIMEOUT)
        return false;
    if (result == WAIT_ABANDONED) {
        // The wait took the abandoned mutex. The caller sees a failure and will not release it, so give it back
        // here: otherwise it would stay held by this thread and block every other user for good.
        ReleaseMutex(m_handle);
    }
    TRACE_ERROR("CWin32HandleSyncObject::Wait -> error occurred in WaitForSingleObject\n");
    throw CWin32HandleSyncObjectException();
}

void CWin32HandleSyncObject::Release() {
    TRACE_CALL("CWin32HandleSyncObject::Release\n");
    TRACE_ERROR("CWin32HandleSyncObject::Release -> this is not a valid call\n");
    throw CWin32HandleSyncObjectException();
}
