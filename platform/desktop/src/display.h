// The window on a real display that shows the screen (internal to platform/desktop; SDL2 builds only).
#pragma once

#include "gdi/surface.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace telvio::desktop {

// A display is present ($DISPLAY or $WAYLAND_DISPLAY) and TELVIO_DISPLAY is not "none".
bool DisplayWanted();
// Opens the display window on a thread of its own and waits until it is open (or failed); false when this
// build has no SDL2 or it cannot open. The thread is stopped and joined before the process's exit handlers
// unload the libraries it uses.
bool StartDisplayWindow();
// Closes the display window and waits for its thread, so that a window shown later opens a new one; false
// when it cannot (the display went away, or its thread did not stop).
bool EndDisplayWindow();
bool DisplayWindowRunning();
// A window of this process was shown: its display window comes in front of the other programs' and takes the
// keyboard, so that a dialog opened while another program's window covers this one can be reached.
void RaiseDisplayWindow();
// The screen changed: a display window waiting for a change looks again (any thread; cheap when one is pending).
void WakeDisplayWindow();

// From desktop.cpp, for the display window: the parts of the screen image (image coordinates) this process's
// windows cover, counted by a generation that changes when they change; and the desktop itself (background and
// task bar) as an image of the screen's size.
std::vector<RECT> CoveredAreaNow(std::uint32_t* generation);
std::shared_ptr<gdi::Surface> DesktopImage();
// The rectangles (image coordinates) composited since the last call: what the display window sends next.
std::vector<RECT> TakePresentDamage();
// A new screen image: where a display is wanted, in memory the display's server can share (`segment` its shared
// memory's id), else of its own (`segment` -1).
std::shared_ptr<gdi::Surface> NewScreenImage(int width, int height, int* segment);
// The shared memory's id of the screen image, while it is the desktop's; -1 otherwise.
int ScreenSegment(const gdi::Surface* screen);

} // namespace telvio::desktop
