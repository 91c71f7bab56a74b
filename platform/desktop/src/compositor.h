// Compositing one screen image (internal to platform/desktop).
#pragma once

#include "desktop/overlay.h"
#include "gdi/surface.h"
#include "user/windowmanager.h"

#include <vector>

namespace telvio::desktop {

struct CompositeScene {
    POINT origin{};                             // screen coordinates of the image's pixel (0,0)
    std::vector<user::WindowSnapshot> topFirst; // top-level windows, topmost first
    std::vector<OverlaySetup> overlays;         // bottom first
    std::uint32_t background = 0;               // pixel values (0x00RRGGBB)
    bool taskBar = false;
    bool taskBarOnTop = false; // above every window that is not topmost
    RECT taskBarRect{};
    std::uint32_t taskBarPixel = 0;
    RECT taskBarMonitor{}; // the monitor the bar lies on: a window covering it all is full screen, above the bar
};

// Paints the scene into the screen. Hold gdi::LockGdi() while calling: it reads the windows' surfaces.
void CompositeInto(gdi::Surface& screen, const CompositeScene& scene);

// The parts of a screen of `size` the scene's windows and free overlays cover (image coordinates, the task bar
// and the background left out), in bands as the windows' regions give them.
std::vector<RECT> CoveredRects(const CompositeScene& scene, SIZE size);

// The parts of `screen` that differ from `shown` (two images of one size), in tiles merged into rectangles, top
// to bottom; `shown` is brought up to date there.
std::vector<RECT> TakeChanges(const gdi::Surface& screen, gdi::Surface& shown);

} // namespace telvio::desktop
