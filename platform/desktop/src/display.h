// The window on a real display that shows the screen (internal to platform/desktop; SDL2 builds only).
#pragma once

namespace telvio::desktop {

// A display is present ($DISPLAY or $WAYLAND_DISPLAY) and TELVIO_DISPLAY is not "none".
bool DisplayWanted();
// Opens the display window on a thread of its own; false when this build has no SDL2 or it cannot open.
bool StartDisplayWindow();
bool DisplayWindowRunning();

} // namespace telvio::desktop
