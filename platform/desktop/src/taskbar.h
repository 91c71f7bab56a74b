// The task bar's buttons of this process's minimised windows.
#pragma once

#include "user/windowmanager.h"

namespace telvio::desktop {

// Follows a change of one of this process's windows (called from the desktop's window-change listener).
void TaskButtonsFollow(user::WindowChange change, HWND hwnd);

} // namespace telvio::desktop
