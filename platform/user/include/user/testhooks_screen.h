// Test controls of the screen: the monitors and the task bar of the prefix.
//
// The layout is shared by every process of the prefix. A change that adds, removes or moves a monitor sends
// WM_DISPLAYCHANGE (wParam 32 bits per pixel, lParam the primary's width and height) to every top-level
// window of the prefix: synchronously to the calling thread's own windows, queued (as SendNotifyMessage) to
// those of other threads and processes.
#pragma once

#include "user/screen.h"

#include <string>
#include <vector>

namespace telvio::user {

struct MonitorSetup {
    RECT rect{0, 0, 1024, 768};
    std::string description = "Telvio Virtual Display"; // the adapter's DeviceString
};

struct TaskBarSetup {
    bool present = true;
    UINT edge = ABE_BOTTOM; // on the primary monitor
    int thickness = 30;
    bool autoHide = false; // an auto-hidden task bar takes nothing from the work area
    bool alwaysOnTop = true;
};

// The first monitor is the primary one and must have its top-left corner at 0,0; monitors must not overlap and
// there are at most 16. False (ERROR_INVALID_PARAMETER) when the layout breaks a rule; nothing changes then.
bool SetScreenLayoutForTesting(const std::vector<MonitorSetup>& monitors, const TaskBarSetup& taskBar = {});
// Back to one 1024 x 768 monitor with a 30-pixel task bar at the bottom.
void ResetScreenLayoutForTesting();
// Adds a monitor at run time; its handle, or null when it breaks a rule.
HMONITOR AddMonitorForTesting(const MonitorSetup& monitor);
// Removes a monitor other than the primary one; its handle is invalid afterwards.
bool RemoveMonitorForTesting(HMONITOR monitor);
bool SetTaskBarForTesting(const TaskBarSetup& taskBar);
// Mirroring display drivers (as remote-control software installs): EnumDisplayDevices lists them after the
// adapters, flagged DISPLAY_DEVICE_MIRRORING_DRIVER and named "\\.\DISPLAYn" after the adapters' numbers; they
// drive no monitor. At most kMaxMirroringDisplays; the reset clears them.
inline constexpr int kMaxMirroringDisplays = 4;
bool SetMirroringDisplaysForTesting(int count);

} // namespace telvio::user
