// Overlay surfaces: pictures the display hardware lays over the screen (DirectDraw overlays). They are drawn
// after every window, scaled from their source rectangle to their destination rectangle (nearest pixel).
//
// With a destination colour key the overlay shows only where the composited screen has that colour (the
// video window paints its video area in the key colour); with a source colour key the overlay's own pixels of
// that colour are transparent.
#pragma once

#include "gdi/surface.h"

#include <functional>
#include <memory>

namespace telvio::desktop {

struct OverlaySetup {
    std::shared_ptr<gdi::Surface> surface; // the overlay's pixels; read under gdi::LockGdi()
    RECT source{};                         // in the surface; empty means the whole surface
    RECT destination{};                    // in screen coordinates
    bool visible = true;
    bool useDestinationKey = false;
    COLORREF destinationKey = 0;
    // The bits of each pixel (0x00RRGGBB) the key compares: a 16-bit screen compares 5-6-5 bits.
    std::uint32_t destinationKeyMask = 0xFFFFFF;
    bool useSourceKey = false;
    COLORREF sourceKey = 0;
    // For an overlay whose pixels live elsewhere (a video surface in another pixel format): brings `surface`
    // up to date. Called before every composite, without the desktop's lock; such an overlay is live, so the
    // screen is composited again at every read.
    std::function<void()> refresh;
};

// Ids are positive; 0 means failure (no surface, or an empty destination).
int AddOverlay(const OverlaySetup& setup);
// False when the id is unknown or the setup is not valid.
bool UpdateOverlay(int id, const OverlaySetup& setup);
bool RemoveOverlay(int id);
// Tells the desktop that an overlay's pixels changed (a flip or a new frame).
void OverlayChanged(int id);

} // namespace telvio::desktop
