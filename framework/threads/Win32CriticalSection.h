// A critical section: re-entrant for the owning thread, released as often as it was taken.
#pragma once

#include "threads/Win32SynchronizationObject.h"

class CWin32CriticalSection : public CWin32SynchronizationObject {
public:
    CWin32CriticalSection();
    ~CWin32CriticalSection() override;
    CWin32CriticalSection(const CWin32CriticalSection&) = delete;
    CWin32CriticalSection& operator=(const CWin32CriticalSection&) = delete;

    // Only INFINITE is accepted: a critical section cannot be waited on with a time-out.
    bool Wait(DWORD timeout) override;
    void Release() override;

private:
    CRITICAL_SECTION m_section;
};
