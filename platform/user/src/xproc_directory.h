// The window directory of the prefix: this process keeps its windows in it, every process searches it
// (internal to platform/user).
#pragma once

#include "user/windowmanager.h"

namespace telvio::user::xproc {

// The window manager's change listener: enters, updates and removes this process's windows.
void OnWindowChange(void* context, WindowChange change, HWND hwnd);
// Whether the directory holds a window of a process that still runs.
bool WindowInDirectory(HWND hwnd);

} // namespace telvio::user::xproc
