// The built-in system library "KERNEL32.DLL" (internal to platform/win32).
#pragma once

#include "win32/types.h"

namespace telvio::win32::detail {

// "KERNEL32.DLL" by itself or in the system folder, in any case.
bool IsSystemLibraryName(const char* name);
// An entry point of the system library by its exact name, or null.
FARPROC SystemLibraryExport(const char* name);

} // namespace telvio::win32::detail
