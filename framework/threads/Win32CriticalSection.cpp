/*
 * Wraps a Windows critical section in the common Wait and Release interface, so that a scoped lock
 * can hold it.
 */
#include "threads/Win32CriticalSection.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

CWin32CriticalSection::CWin32CriticalSection() {
    TRACE_CALL("CWin32CriticalSection::CWin32CriticalSection\n");
    InitializeCriticalSection(&m_section);
}

CWin32CriticalSection::~CWin32CriticalSection() {
    TRACE_CALL("CWin32CriticalSection::~CWin32CriticalSection\n");
    DeleteCriticalSection(&m_section);
}

bool CWin32CriticalSection::Wait(DWORD timeout) {
    TRACE_CALL("CWin32CriticalSection::Wait\n");
    // Refused before entering, so a caller that gets the exception does not own the section and
    // must not release it.
    if (timeout != INFINITE) {
        TRACE_ERROR("CWin32CriticalSection::Wait -> INFINITE time-outs only\n");
        throw CWin32CriticalSectionException();
    }
    EnterCriticalSection(&m_section);
    return true;
}

void CWin32CriticalSection::Release() {
    TRACE_CALL("CWin32CriticalSection::Release\n");
    // Must run on the thread that entered, once for each successful Wait.
    LeaveCriticalSection(&m_section);
}
