// The screen layout of the prefix as the screen functions read it (internal to platform/user).
#pragma once

#include "user/screen.h"
#include "xproc_shared.h"

#include <cstdint>

namespace telvio::user {

struct ScreenLayout {
    std::uint32_t generation = 0;
    int count = 0;
    xproc::MonitorRecord monitors[xproc::kMaxMonitors]{}; // the primary first
    xproc::TaskBarRecord taskBar{};
    int mirrors = 0;
};

// A copy of the current layout (the default one when shared memory is unavailable).
ScreenLayout ReadScreenLayout();
// The task bar's rectangle on the primary monitor.
RECT TaskBarRect(const ScreenLayout& layout);
// A monitor's work area: the primary's excludes a task bar that does not hide itself.
RECT WorkArea(const ScreenLayout& layout, int index);
// The bounding rectangle of every monitor.
RECT VirtualScreen(const ScreenLayout& layout);
// Sends WM_DISPLAYCHANGE to every top-level window of the prefix.
void NotifyDisplayChange();

} // namespace telvio::user
