// Compositing one screen image (internal to platform/desktop).
#pragma once

#include "desktop/overlay.h"
#include "gdi/surface.h"
#include "user/windowmanager.h"

#include <memory>
#include <vector>

namespace telvio::desktop {

struct CompositeScene {
    POINT origin{}; // screen coordinates of the image's pixel (0,0)
    // Top-level windows, topmost first: the window manager's snapshot, kept while nothing in it changed.
    std::shared_ptr<const std::vector<user::WindowSnapshot>> topFirst;
    std::vector<OverlaySetup> overlays; // bottom first
    std::uint32_t background = 0;       // pixel values (0x00RRGGBB)
    bool taskBar = false;
    bool taskBarOnTop = false; // above every window that is not topmost
    RECT taskBarRect{};
    std::uint32_t taskBarPixel = 0;
    RECT taskBarMonitor{}; // the monitor the bar lies on: a window covering it all is full screen, above the bar
};

// The scene's windows (none when it has no snapshot).
const std::vector<user::WindowSnapshot>& Windows(const CompositeScene& scene);
RECT Intersect(const RECT& a, const RECT& b);
bool IsEmpty(const RECT& r);

// Paints the part `clip` (image coordinates) of the scene into the screen: background, task bar, windows, and
// with `overlays` the overlays. Hold gdi::LockGdi() while calling: it reads the windows' surfaces (an overlay
// that paints itself is drawn by DrawOverlay, without the lock).
void CompositeInto(gdi::Surface& screen, const CompositeScene& scene, RECT clip, bool overlays);

// An overlay's destination in image coordinates.
RECT OverlayDestination(const OverlaySetup& o, POINT origin);
// Lays the overlay over the part `clip` of the screen, through its keys. An overlay that paints itself is called
// without GDI's lock (it takes what it needs); one of the desktop's own surfaces is read under the caller's.
void DrawOverlay(gdi::Surface& screen, const OverlaySetup& o, POINT origin, const RECT& clip);
// Whether every pixel of `area` shows the overlay's destination key.
bool KeyEverywhere(const gdi::Surface& screen, const OverlaySetup& o, const RECT& area);

// Adds `r` (cut to an image of `size`) to a short list of damaged rectangles.
void AddDamage(std::vector<RECT>& damage, RECT r, SIZE size);
// Adds `r` to what is sent to the display: rectangles that only touch stay apart (a repaint's bands of other
// columns), those that overlap become their bounds, and past a few dozen all become one.
void AddBand(std::vector<RECT>& sent, RECT r, SIZE size);

// The parts of a screen of `size` the scene's windows and free overlays cover (image coordinates, the task bar
// and the background left out), in bands as the windows' regions give them.
std::vector<RECT> CoveredRects(const CompositeScene& scene, SIZE size);

// The parts of `screen` that differ from `shown` (two images of one size), in tiles merged into rectangles, top
// to bottom; `shown` is brought up to date there. The damage check's comparison.
std::vector<RECT> TakeChanges(const gdi::Surface& screen, gdi::Surface& shown);

} // namespace telvio::desktop
