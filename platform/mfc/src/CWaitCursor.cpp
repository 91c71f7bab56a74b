#include "mfc/CWaitCursor.h"

#include "mfc/CCmdTarget.h"

// The cursor state is the application's (CCmdTarget routes to it), so any target object does.
CWaitCursor::CWaitCursor() {
    CCmdTarget().BeginWaitCursor();
}

CWaitCursor::~CWaitCursor() {
    CCmdTarget().EndWaitCursor();
}

void CWaitCursor::Restore() {
    CCmdTarget().RestoreWaitCursor();
}
