// The window directory of the prefix: this process keeps its windows in it, every process searches it
// (internal to platform/user).
#pragma once

#include "user/windowmanager.h"

#include <string>

namespace telvio::user::xproc {

// The window manager's change listener: enters, updates and removes this process's windows.
void OnWindowChange(void* context, WindowChange change, HWND hwnd);
// Whether the directory holds a window of a process that still runs.
bool WindowInDirectory(HWND hwnd);
// The class name and title the directory holds for a window of another process; false when it holds none.
bool WindowNamesInDirectory(HWND hwnd, std::string* className, std::string* title);

} // namespace telvio::user::xproc
