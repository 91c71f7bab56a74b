// The overlay, display and scaler entries: place, shape, pause and clip the live picture, the colour key, the
// scaling limits, the still image and the graphic overlay. Each works on the context's display set.
#include "DisplaySet.h"
#include "WindowHandle.h"

#include "user/winuser.h"

#include <algorithm>

namespace {

constexpr DWORD kContextHeld = 0x200; // the display is being rebuilt
// Source rectangles from callers are relative to the visible picture, whose left edge lies 16
// pixels into the captured line. 16 + 688 = 704 is the right bound VTSetOverlaySource clamps to.
constexpr LONG kVisibleLeft = 16;
constexpr LONG kVisibleWidth = 688;

bool Is625(const CVTWindowHandle* c) {
    return c->Table()[13].Current != 0; // attribute 113: 0 = 525-line
}

// Captured lines above the visible picture. Added to the heights of VTGetMaxOverlaySource it gives
// the bottom bounds of VTSetOverlaySource: 10 + 277 = 287 and 4 + 235 = 239.
LONG TopOffset(const CVTWindowHandle* c) {
    return Is625(c) ? 10 : 4;
}

// While this holds, the rectangle setters answer VTAPI_OK but drop the request, so the caller's
// rectangle is not remembered for later.
bool Held(const CVTWindowHandle* c) {
    return (c->Flags & kContextHeld) != 0;
}

bool BoardReady(const CVTWindowHandle* c) {
    return c->BoardRecord().DeviceHandle != 0;
}

DWORD& BothFieldsShown(CVTWindowHandle* c) {
    return c->BoardRecord().DisplayState[10]; // board record offset 132
}

// Returns a copy, so callers can pass its address on without pointing into the set; with no
// destination it is an empty rectangle.
RECT FirstDestination(CVTDDrawDeviceSet& set) {
    const RECT* r = set.GetDestination();
    return r ? *r : RECT{};
}

} // namespace

extern "C" {

LONG WINAPI VTGetMaxOverlaySource(VTHANDLE handle, RECT* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    *out = RECT{0, 0, kVisibleWidth, Is625(c) ? 277 : 235};
    return VTAPI_OK;
}

LONG WINAPI VTGetMaxOverlayDestination(VTHANDLE handle, RECT* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    const VTAPI_BOARD& b = c->BoardRecord();
    // One dimension below the limit is enough to allow the whole desktop: 800 x 600 gives 0, 0,
    // 800, 600. A 1280 x 1024 desktop gives 720 x 576 or 720 x 480, by line standard.
    if (b.DesktopWidth < 1024 || b.DesktopHeight < 768)
        *out = RECT{0, 0, static_cast<LONG>(b.DesktopWidth), static_cast<LONG>(b.DesktopHeight)};
    else
        *out = RECT{0, 0, 720, Is625(c) ? 576 : 480};
    return VTAPI_OK;
}

LONG WINAPI VTEnableDisplay(VTHANDLE handle, LONG on) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    // Any non-zero value becomes state 1; state 2 is set only through VTScaleSingleFrame.
    c->Display.SetDisplayState(on ? 1 : 0);
    return VTAPI_OK;
}

LONG WINAPI VTEnableOverlay(VTHANDLE handle, LONG on) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    c->Display.EnableOverlayLimits(on);
    return VTAPI_OK;
}

LONG WINAPI VTPauseDisplay(VTHANDLE handle, LONG pause) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    // During a resolution switch the request is dropped and still reported as done.
    if (VTResSwitchInProgress())
        return VTAPI_OK;
    CVTDDrawDeviceSet& set = c->Display;
    if (pause) {
        set.SetVideoPortState(2);
        set.StartVideo(FALSE, FALSE); // the port stops; the last picture stays
    } else {
        set.SetVideoPortState(1);
        set.StartVideo(TRUE, FALSE);
        const RECT dest = FirstDestination(set);
        // Resuming also refreshes the overlay from the set's own destination, since this entry
        // gets no rectangle from its caller.
        set.UpdateOverlay(&dest, TRUE);
    }
    return VTAPI_OK;
}

// The two unnamed arguments are ignored; the call only moves the display to state 2.
LONG WINAPI VTScaleSingleFrame(VTHANDLE handle, LONG, LONG) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    c->Display.SetDisplayState(2);
    return VTAPI_OK;
}

LONG WINAPI VTSetOverlayDestination(VTHANDLE handle, const RECT* rect) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !rect || rect->right - rect->left <= 0 || rect->bottom - rect->top <= 0)
        return VTAPI_FAILED;
    if (!BoardReady(c))
        return VTAPI_NO_BOARD;
    if (Held(c))
        return VTAPI_OK;
    // The set gets the rectangle as well as the overlay, because VTPauseDisplay and
    // VTSetOverlaySource later refresh the overlay from the set's destination.
    c->Display.SetDestination(rect);
    c->Display.UpdateOverlay(rect, TRUE);
    return VTAPI_OK;
}

// Limits the size, not the position, and keeps the centre. With a maximum width of 720, a
// rectangle from 100 to 1100 is 280 too wide: left becomes 240 and right 960, still centred on
// 600. Empty or inverted rectangles pass through unchanged and are refused by
// VTSetOverlayDestination.
LONG WINAPI VTSetOverlayLimitedDestination(VTHANDLE handle, const RECT* rect) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !rect)
        return VTAPI_FAILED;
    RECT max{}, r = *rect;
    VTGetMaxOverlayDestination(handle, &max);
    const LONG maxWidth = max.right - max.left, maxHeight = max.bottom - max.top;
    if (r.right - r.left > maxWidth) {
        // Left must move first, because right is then derived from the new left.
        r.left += (r.right - r.left - maxWidth) / 2;
        r.right = r.left + maxWidth;
    }
    if (r.bottom - r.top > maxHeight) {
        r.top += (r.bottom - r.top - maxHeight) / 2;
        r.bottom = r.top + maxHeight;
    }
    return VTSetOverlayDestination(handle, &r);
}

LONG WINAPI VTGetOverlayDestination(VTHANDLE handle, RECT* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    *out = FirstDestination(c->Display);
    return VTAPI_OK;
}

LONG WINAPI VTGetDisplayState(VTHANDLE handle, LONG* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    *out = c->Display.GetDisplayState();
    return VTAPI_OK;
}

LONG WINAPI VTSetOcclusionMode(VTHANDLE handle, LONG mode) {
    CVTWindowHandle* c = VTResolveContext(handle);
    // The result of SetClipperState goes back to the caller as it is, without the mapping to
    // VTAPI_OK or VTAPI_FAILED that VTSetColorKey does.
    return c ? c->Display.SetClipperState(mode) : VTAPI_FAILED;
}

LONG WINAPI VTSetOverlaySource(VTHANDLE handle, const RECT* rect) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !rect)
        return VTAPI_FAILED;
    if (!BoardReady(c))
        return VTAPI_NO_BOARD;
    if (Held(c))
        return VTAPI_OK;
    RECT r = *rect;
    // Shift from visible to captured coordinates, then clamp. On a 525-line standard 0, 0, 688,
    // 235 becomes 16, 4, 704, 239, which just reaches both bounds; a larger request loses its
    // right and bottom parts.
    OffsetRect(&r, kVisibleLeft, TopOffset(c));
    r.right = std::min<LONG>(r.right, 704);
    r.bottom = std::min<LONG>(r.bottom, Is625(c) ? 287 : 239);
    CVTDDrawDeviceSet& set = c->Display;
    set.SetSourceRect(r.left, r.top, r.right, r.bottom, 0);
    set.SetCropRect(&r);
    const RECT dest = FirstDestination(set);
    set.UpdateOverlay(&dest, TRUE);
    set.StartVideo(TRUE, TRUE); // re-applies the prescale
    return VTAPI_OK;
}

LONG WINAPI VTGetOverlaySource(VTHANDLE handle, RECT* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    const RECT* crop = c->Display.GetCropRect();
    *out = crop ? *crop : RECT{};
    // Undoes the shift of VTSetOverlaySource, so a caller reads back the coordinates it set, after
    // clamping.
    OffsetRect(out, -kVisibleLeft, -TopOffset(c));
    return VTAPI_OK;
}

LONG WINAPI VTEnableDualFields(VTHANDLE handle, LONG on) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    const DWORD wanted = on ? 1 : 0;
    // An unchanged setting returns here, so the picture is not interrupted by a needless rebuild
    // of the surfaces.
    if (BothFieldsShown(c) == wanted)
        return VTAPI_OK;
    CVTDDrawDeviceSet& set = c->Display;
    // Must be read before the display is hidden, because VTEnableDisplay changes this very state.
    const LONG shown = set.GetDisplayState();
    VTEnableDisplay(handle, 0);
    // Video is stopped before its surfaces are destroyed, and starts again only once new surfaces
    // and a new video port exist.
    set.StartVideo(FALSE, FALSE);
    set.DestroySurfaces();
    if (wanted)
        set.CreateSurfaces(3, 2);
    else
        set.CreateSurfaces(1, 1);
    set.CreateVideoPort();
    BothFieldsShown(c) = wanted;
    set.StartVideo(TRUE, FALSE);
    // Only a display that was in state 1 is shown again; one that was hidden stays hidden.
    if (shown == 1)
        VTEnableDisplay(handle, 1);
    return VTAPI_OK;
}

LONG WINAPI VTSetScalerOutputFormat(VTHANDLE handle, DWORD value) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    // The value is only recorded in the board record; nothing is applied to the running display
    // here.
    c->BoardRecord().ScalerOutputFormat = value;
    return VTAPI_OK;
}

LONG WINAPI VTGetScalerOutputFormat(VTHANDLE handle, DWORD* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    *out = c->BoardRecord().ScalerOutputFormat;
    return VTAPI_OK;
}

LONG WINAPI VTSetColorKey(VTHANDLE handle, DWORD colour) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    // The display set reports success as 0, which is translated to the API's own codes here.
    return c->Display.SetColorKey(colour) == 0 ? VTAPI_OK : VTAPI_FAILED;
}

LONG WINAPI VTGetColorKey(VTHANDLE handle, DWORD* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    c->Display.GetColorKey(out);
    return VTAPI_OK;
}

LONG WINAPI VTBlitColorKey(VTHANDLE handle) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    c->Display.BlitColorKey();
    return VTAPI_OK;
}

// Tells whether an overlay can be had at all; VTCurrentlyUsingColorKeyOverlay tells whether one is
// showing the video now.
LONG WINAPI VTUsingColorKeyOverlay(VTHANDLE handle, LONG* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    *out = c->Display.IsOverlayAvailable() ? 1 : 0;
    return VTAPI_OK;
}

LONG WINAPI VTCurrentlyUsingColorKeyOverlay(VTHANDLE handle, LONG* out) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !out)
        return VTAPI_FAILED;
    *out = c->Display.IsOverlayInUse() ? 1 : 0;
    return VTAPI_OK;
}

LONG WINAPI VTGetMinMaxScalingFactor(VTHANDLE handle, double* min, double* max) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !min || !max)
        return VTAPI_FAILED;
    // The set gives its limits in thousandths: 1500 becomes a factor of 1.5.
    DWORD low = 0, high = 0;
    c->Display.GetScalingLimits(&low, &high);
    *min = low / 1000.0;
    *max = high / 1000.0;
    return VTAPI_OK;
}

LONG WINAPI VTSetPrescaleSize(VTHANDLE handle, DWORD width, DWORD height) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    const RECT* max = c->Display.GetMaxSource();
    // The width is the divisor below, so a missing or zero maximum has to be refused first.
    if (!max || max->right <= 0)
        return VTAPI_FAILED;
    // Widens the request by 16 parts in the maximum source width, rounded down. With a maximum of
    // 704, a width of 352 gains 352 * 16 / 704 = 8 and becomes 360.
    const DWORD w = width + (width * 16) / static_cast<DWORD>(max->right);
    // A height above that of the maximum source is halved: with a maximum of 288 lines, 576
    // becomes 288, while 288 stays.
    const DWORD h = static_cast<LONG>(height) > max->bottom - max->top ? height / 2 : height;
    c->Display.SetPrescaleSize(w, h);
    return VTAPI_OK;
}

LONG WINAPI VTSetGraphicOverlayState(VTHANDLE handle, LONG on) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    // Releases any device context still out, since DirectDraw keeps a surface locked against blits
    // until its context is given back.
    c->Display.GetGraphicDC(FALSE);
    c->Display.SetGraphicOverlayState(on);
    return VTAPI_OK;
}

// Used in two steps. A non-zero flag hands out a device context to draw with and ignores the
// rectangle; a zero flag ends the drawing and copies the given rectangle to the graphic surface.
LONG WINAPI VTGraphicGdiObject(VTHANDLE handle, LONG flag, HDC* out, const RECT* rect) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return VTAPI_FAILED;
    CVTDDrawDeviceSet& set = c->Display;
    if (flag) {
        HDC dc = set.GetGraphicDC(TRUE);
        if (out)
            *out = dc;
        return VTAPI_OK;
    }
    if (!rect)
        return VTAPI_FAILED;
    RECT r = *rect;
    if (const RECT* max = set.GetMaxSource()) {
        // An oversized rectangle is not centred but replaced from 0: with a maximum width of 720,
        // 300 to 1100 becomes 0 to 720. The height may reach twice the maximum source's bottom.
        if (r.right - r.left > max->right) {
            r.left = 0;
            r.right = max->right;
        }
        if (r.bottom - r.top > 2 * max->bottom) {
            r.top = 0;
            r.bottom = 2 * max->bottom;
        }
    }
    // The context must be released before the copy, because CopyGraphicRect blits from or locks
    // the same surface.
    set.GetGraphicDC(FALSE);
    set.CopyGraphicRect(&r);
    return VTAPI_OK;
}

LONG WINAPI VTGetStillImage(VTHANDLE handle, BYTE* buffer, DWORD value) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || !buffer)
        return VTAPI_FAILED;
    return c->Display.GetStillImage(buffer, value) == 0 ? VTAPI_OK : VTAPI_FAILED;
}

// Answers 1 for done and 0 for failed instead of the VTAPI codes. A null window hides the display
// and ends the watching.
LONG WINAPI VTWatchWindowForClipping(VTHANDLE handle, HWND window) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c)
        return 0;
    CVTDDrawDeviceSet& set = c->Display;
    if (!window) {
        VTEnableDisplay(handle, 0);
        set.SetWatchWindow(nullptr);
        return 1;
    }
    if (window == set.GetWatchWindow())
        return 1;
    // The display is hidden while the watched window changes, so the picture is not shown with a
    // half-made setting.
    VTEnableDisplay(handle, 0);
    if (set.SetWatchWindow(window) != 0)
        return 0; // the display stays hidden
    VTEnableDisplay(handle, 1);
    return 1;
}

LONG WINAPI VTChangeWatchWindowSourceCropping(VTHANDLE handle, const RECT* rect) {
    VTSetOverlaySource(handle, rect);
    return 1;
}

LONG WINAPI VTPauseWatchWindow(VTHANDLE handle, LONG pause) {
    CVTWindowHandle* c = VTResolveContext(handle);
    if (!c || Held(c))
        return 1;
    CVTDDrawDeviceSet& set = c->Display;
    if (!set.GetWatchWindow())
        return 0;
    DWORD targets = set.GetTargets();
    // Bit 0 is the target that BlitField tests before drawing on the screen. Pausing turns targets
    // 3 into 2, resuming turns 2 back into 3; the other bits are kept.
    targets = pause ? (targets & ~1u) : (targets | 1u);
    VTEnableDisplay(handle, 0);
    if (set.SetTargets(targets, nullptr) != 0)
        return 0;
    // Shown again after pausing too: the cleared target bit does the pausing, not the display
    // state.
    VTEnableDisplay(handle, 1);
    return 1;
}

} // extern "C"
