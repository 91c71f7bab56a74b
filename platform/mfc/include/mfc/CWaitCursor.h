// CWaitCursor: the hourglass cursor for the life of the object (CCmdTarget::BeginWaitCursor/EndWaitCursor).
#pragma once

#include <windows.h>

class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

    void Restore(); // shows it again after something changed the cursor
};
