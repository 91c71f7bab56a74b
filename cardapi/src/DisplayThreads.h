// The process's field events (field 1 even, field 2 odd), shared by every display of the process, and their
// registration with the control driver.
#pragma once

#include "windows.h"

// 0, or VTAPI_EVENT_FAILED (15) when the events cannot be made or the driver refuses them.
LONG VTRegisterFieldEvents(DWORD deviceHandle);
void VTUnregisterFieldEvents(DWORD deviceHandle);
HANDLE VTGetFieldEvent(int field);
