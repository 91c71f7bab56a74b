// The screen of this process: the top-level windows composited in z-order, then the overlays.
//
// Headless by default: the screen is an image that screenshots read (and that display DCs paint into). Built
// with SDL2, and with a display present ($DISPLAY or $WAYLAND_DISPLAY) and TELVIO_DISPLAY not "none", a
// window shows the screen once the first top-level window is shown and feeds its mouse and keyboard into the
// window manager. On X that window is cut to what this process's windows cover, so the windows of all the
// prefix's programs share the one screen (README.md).
#pragma once

#include "gdi/surface.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace telvio::desktop {

// Sets the desktop up (done when the library is loaded; calling it again does nothing).
void Start();

// Composites the screen now and returns it; its pixel (0,0) is the virtual screen's top-left corner
// (ScreenOrigin). The returned surface is replaced when the monitors change; hold gdi::LockGdi() while
// reading pixels that others may be painting.
std::shared_ptr<gdi::Surface> Composite();

// The screen as last composited (composited first when a window changed since).
std::shared_ptr<gdi::Surface> Screen();

// Screen coordinates of the screen image's top-left pixel.
POINT ScreenOrigin();

// The parts of the screen image (image coordinates) this process's windows cover: what its window on a real
// display shows, the rest of that window being cut away so that other processes' windows show through.
std::vector<RECT> CoveredArea();

// Whether a window on a real display shows the screen.
bool HasDisplayWindow();

// Counts the compositions of the screen: a change shows as a new number.
std::uint32_t CompositeGeneration();

// The window on the display, for tests (with SDL's offscreen driver): its size (0 x 0 before it opened), the
// frames it presented, and a close request as the user's click on its close button makes one. Closing it sends
// WM_CLOSE to the main window: the owner (and the owner's owner) of this process's front visible top-level
// window.
SIZE DisplayWindowSizeForTesting();
// The window of this process's task-bar buttons (one per minimised window), null before a window was minimised.
HWND TaskButtonsWindowForTesting();
std::uint32_t DisplayWindowFramesForTesting();
void CloseDisplayWindowForTesting();
// The rectangles (screen image coordinates) the window's last present sent to the display: what changed since
// the one before.
std::vector<RECT> DisplayWindowLastChangesForTesting();
// The window a close of the display window goes to (null when this process shows no window).
HWND MainWindowForClose();

// The colour the screen shows where no window is (the desktop background) and of the task bar.
COLORREF BackgroundColor();
COLORREF TaskBarColor();

} // namespace telvio::desktop
