// Overlay surfaces: pictures the display hardware lays over the screen (DirectDraw overlays). They are drawn
// after every window, scaled from their source rectangle to their destination rectangle (nearest pixel), and
// only where the screen changed: a change of an overlay's pixels is reported with OverlayChanged.
//
// With a destination colour key the overlay shows only where the composited screen has that colour (the
// video window paints its video area in the key colour); with a source colour key the overlay's own pixels of
// that colour are transparent.
#pragma once

#include "gdi/surface.h"

#include <functional>
#include <memory>
#include <vector>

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
    // For an overlay whose pixels live elsewhere (a video surface in another pixel format), instead of
    // `surface`: writes the picture, scaled to `destination` (screen image coordinates), into the part `area`
    // (inside the destination) of `out`, whose pixel (0,0) is the image's point `outOrigin`; once, straight into
    // the screen where no key is needed. Called without the desktop's locks; it takes gdi::LockGdi() itself.
    std::function<void(const RECT& destination, const RECT& area, gdi::Surface& out, POINT outOrigin)> paint;
    // Optional, beside `paint`, for new pixels alone: writes straight into the screen image only the rows of
    // `area` whose picture changed since its last paint there, and returns the rectangles it wrote (none: nothing
    // changed), which are what is sent to the display. With `whole` the screen may not hold that paint, and all
    // of `area` is written.
    std::function<std::vector<RECT>(const RECT& destination, const RECT& area, gdi::Surface& screen, bool whole)>
        repaint;
    // Its pixels change on their own (a video port writes fields into it), each change reported with
    // OverlayChanged only once written, so a composite may meet a picture newer than its damage.
    bool live = false;
};

// Ids are positive; 0 means failure (neither a surface nor a paint, or an empty destination).
int AddOverlay(const OverlaySetup& setup);
// False when the id is unknown or the setup is not valid.
bool UpdateOverlay(int id, const OverlaySetup& setup);
bool RemoveOverlay(int id);
// Tells the desktop that an overlay's pixels changed (a flip or a new frame): its destination is drawn again.
void OverlayChanged(int id);

} // namespace telvio::desktop
