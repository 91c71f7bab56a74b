// Waits over several handle objects at once (WaitForMultipleObjects), 1 to 64 of them.
#pragma once

#include "threads/Win32HandleSyncObject.h"

// The signalled object (the lowest index when several are), or null on time-out.
CWin32HandleSyncObject* WaitForAny(DWORD count, CWin32HandleSyncObject* objects[], DWORD timeout);
// True when all are signalled, false on time-out.
bool WaitForAll(DWORD count, CWin32HandleSyncObject* objects[], DWORD timeout);
