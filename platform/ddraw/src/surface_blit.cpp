// Surface blits: Blt and BltFast with clipping, colour keys, stretching and field rows, onto the primary through
// its clipper, and the blitter's drawing state.
#include "surface.h"

#include "driver.h"
#include "stretch.h"

#include "com/hresult.h"
#include "com/refcounted.h"
#include "desktop/desktop.h"
#include "desktop/overlay.h"
#include "sim/display/DisplayCard.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/librarystatic.h"
#include "win32/virtualmem.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace telvio::ddraw {

// A clipper with a window matters only for writing: the blit then goes into the surface of the
// window's top-level parent. Reading ignores the clipper and takes the screen image. False makes
// Transfer answer DDERR_GENERIC before any pixel is touched.
bool SurfaceImpl::PrimaryPlane(bool forWriting, PrimaryTarget* t) {
    const RECT m = device->MonitorRect();
    const RECT whole{0, 0, m.right - m.left, m.bottom - m.top};
    if (forWriting && clipper && clipper->Window()) {
        user::WindowSnapshot client, top;
        HWND root = GetAncestor(clipper->Window(), GA_ROOT);
        if (!user::QueryWindow(clipper->Window(), &client) ||
            !user::QueryWindow(root ? root : clipper->Window(), &top) || !top.surface)
            return false;
        t->surface = top.surface;
        // Primary coordinates count from the monitor's corner, the plane's from the window's. With
        // the monitor at (0,0) and the window at (100,50) the offset is (-100,-50), so primary
        // pixel (120,60) is the window's (20,10).
        t->offset = POINT{m.left - top.windowRect.left, m.top - top.windowRect.top};
        // An invisible window gets an empty clip instead of a failure: the blit succeeds and draws
        // nothing.
        const RECT clip = client.visible ? client.clientRect : RECT{};
        t->clip =
            Intersect(Offset(clip, -top.windowRect.left, -top.windowRect.top), Offset(whole, t->offset.x, t->offset.y));
        t->window = true;
        t->windowOrigin = POINT{top.windowRect.left, top.windowRect.top};
        return true;
    }
    // As last composited: a caller that reads it composited first, outside the driver's lock (a composite draws
    // the overlays, which takes that lock).
    t->surface = desktop::ScreenImage();
    const POINT o = desktop::ScreenOrigin();
    // The screen image may start left of or above this monitor. With the image's origin at x =
    // -1024 and the monitor at 0, the offset is 1024.
    t->offset = POINT{m.left - o.x, m.top - o.y};
    t->clip = Offset(whole, t->offset.x, t->offset.y);
    return t->surface != nullptr;
}

// Arguments that need no surface state are checked first, then the composite and the wait for the
// blitter run without the driver's lock. State is checked only after that lock is taken, as it may
// have changed during the wait. The rest builds a plan, and Transfer draws it.
STDMETHODIMP SurfaceImpl::Blt(LPRECT dstRect, LPDIRECTDRAWSURFACE srcSurface, LPRECT srcRect, DWORD flags,
                              LPDDBLTFX fx) {
    constexpr DWORD kKnown = DDBLT_ASYNC | DDBLT_COLORFILL | DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE | DDBLT_KEYSRC |
                             DDBLT_KEYSRCOVERRIDE | DDBLT_ROP | DDBLT_WAIT | DDBLT_DDFX;
    if (flags & ~kKnown)
        return DDERR_INVALIDPARAMS;
    const bool fill = (flags & DDBLT_COLORFILL) != 0;
    // Each of these flags reads a field of `fx`, so a missing or wrongly sized structure is
    // refused before any of them is used.
    if ((flags & (DDBLT_COLORFILL | DDBLT_KEYSRCOVERRIDE | DDBLT_KEYDESTOVERRIDE | DDBLT_ROP | DDBLT_DDFX)) &&
        (!fx || fx->dwSize != sizeof(DDBLTFX)))
        return DDERR_INVALIDPARAMS;
    if ((flags & DDBLT_ROP) && fx->dwROP != SRCCOPY_ROP)
        return DDERR_UNSUPPORTED;
    if (!fill && !srcSurface)
        return DDERR_INVALIDPARAMS;
    ComposeIfPrimary(fill ? nullptr : srcSurface);
    // The blitter takes one blit into (or out of) a surface after the other.
    if (HRESULT hr = AwaitBlitter(fill ? nullptr : Known(srcSurface), (flags & DDBLT_WAIT) != 0); FAILED(hr))
        return hr;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    if (HRESULT hr = Usable(); FAILED(hr))
        return hr;
    // Known gave null for a pointer that is no surface and the wait went on without it; such a
    // pointer is refused here.
    SurfaceImpl* src = fill ? nullptr : AsSurface(srcSurface);
    if (!fill && !src)
        return DDERR_INVALIDPARAMS;
    if (src && src->Gone())
        return DDERR_SURFACELOST;
    // A lock is not waited for, even with DDBLT_WAIT: that flag covers the blitter alone.
    if (locked || (src && src->locked))
        return DDERR_SURFACEBUSY;
    const RECT dr = dstRect ? *dstRect : RECT{0, 0, Width(), Height()};
    // Through a clipper the destination may reach past the primary: the clipper cuts it.
    if (primary && clipper ? Empty(dr) : !Inside(dr, Width(), Height()))
        return DDERR_INVALIDRECT;
    RECT sr{};
    if (src) {
        sr = srcRect ? *srcRect : RECT{0, 0, src->Width(), src->Height()};
        if (!Inside(sr, src->Width(), src->Height()))
            return DDERR_INVALIDRECT;
    }
    BlitPlan plan;
    plan.src = sr;
    // For a Vkl4 destination an override key with a zero high value and one of the four codes is a
    // command, not a colour, so no colour key of either side is applied. 0x660046 reaches the
    // default case and adds nothing to the plan.
    if (src && (flags & DDBLT_KEYSRCOVERRIDE) && fx->ddckSrcColorkey.dwColorSpaceHighValue == 0 &&
        (format == Format::Vkl4) && IsFieldCode(fx->ddckSrcColorkey.dwColorSpaceLowValue)) {
        // The display driver's field-merge copies into capture buffers.
        switch (fx->ddckSrcColorkey.dwColorSpaceLowValue) {
        case 0x8800C6:
            plan.rowPhase = 0;
            break;
        case 0x990066:
            plan.rowPhase = 1;
            break;
        case 0xAA0029: // as it is, from the top-left corner
            return CopyPlain(dr, src, sr);
        default:
            break;
        }
    } else {
        if (flags & (DDBLT_KEYSRC | DDBLT_KEYSRCOVERRIDE)) {
            if (!src)
                return DDERR_INVALIDPARAMS;
            // Only the low value of the key's range is used, converted from the surface's own
            // pixel format to RGB. A range from 0 to 10 therefore keys out 0 alone.
            const auto& k =
                (flags & DDBLT_KEYSRCOVERRIDE) ? std::optional<DDCOLORKEY>(fx->ddckSrcColorkey) : src->keys[kSrcBlt];
            if (!k)
                return DDERR_NOCOLORKEY;
            plan.keys.source = PhysicalToRgb(src->PixelFormatNow(), k->dwColorSpaceLowValue);
        }
        if (flags & (DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE)) {
            const auto& k =
                (flags & DDBLT_KEYDESTOVERRIDE) ? std::optional<DDCOLORKEY>(fx->ddckDestColorkey) : keys[kDestBlt];
            if (!k)
                return DDERR_NOCOLORKEY;
            plan.keys.destination = PhysicalToRgb(PixelFormatNow(), k->dwColorSpaceLowValue);
        }
    }
    return Transfer(dr, src, plan, fill ? std::optional<DWORD>(fx->dwFillColor) : std::nullopt);
}

// Copies without stretching by cutting both rectangles to the smaller width and height: a 720x240
// source and a 640x480 destination give a 640x240 copy from corner to corner. Neither rectangle
// grows, so the caller's bounds checks still hold.
HRESULT SurfaceImpl::CopyPlain(RECT dr, SurfaceImpl* src, RECT sr) {
    const LONG w = std::min(sr.right - sr.left, dr.right - dr.left),
               h = std::min(sr.bottom - sr.top, dr.bottom - dr.top);
    BlitPlan plan;
    plan.src = RECT{sr.left, sr.top, sr.left + w, sr.top + h};
    return Transfer(RECT{dr.left, dr.top, dr.left + w, dr.top + h}, src, plan, std::nullopt);
}

// Both primary targets are resolved before the port's hold and the GDI lock are taken, in that
// order. Both are given back before the desktop or an overlay is told of the new pixels.
HRESULT SurfaceImpl::Transfer(RECT dr, SurfaceImpl* src, BlitPlan plan, std::optional<DWORD> fill) {
    PrimaryTarget target, source;
    if (primary && !PrimaryPlane(true, &target))
        return DDERR_GENERIC;
    if (src && src->primary && !src->PrimaryPlane(false, &source))
        return DDERR_GENERIC;
    auto port = Card(CardIndex()).Port().HoldTargets();
    auto gdiLock = gdi::LockGdi();
    Plane d = primary ? PlaneOf(*target.surface) : OwnPlane();
    // The destination stays uncut and the clip travels beside it: cutting it here would change the
    // ratio of a stretched blit.
    plan.dst = primary ? Offset(dr, target.offset.x, target.offset.y) : dr;
    plan.clip = primary ? target.clip : RECT{0, 0, width, height};
    if (fill) {
        DWORD value = *fill;
        // The caller's fill value is in the pixel format the primary reports, which need not be
        // that of the plane drawn into.
        if (primary)
            value = PhysicalToRgb(PixelFormatNow(), value);
        Fill(d, Intersect(plan.dst, plan.clip), value);
    } else {
        Plane s = src->primary ? PlaneOf(*source.surface) : src->SourcePlane();
        if (src->primary)
            plan.src = Offset(plan.src, source.offset.x, source.offset.y);
        // Video stretched onto the screen goes through the display's scaler, filtered along the rows as an
        // overlay is, rather than the blitter's nearest pixel.
        if (primary && IsPackedYuv(s.format))
            plan.filter = StretchFilter::Display;
        Blit(d, s, plan);
    }
    gdiLock.unlock();
    port.unlock();
    // The changed area goes back from plane to screen coordinates. In a window at (100,50), plane
    // pixel (20,10) is reported as (120,60). On the screen image the offset is undone first: with
    // offset 1024 and the monitor at 0, plane x 1034 is reported as 10.
    if (primary && target.window)
        desktop::ScreenChanged(Offset(Intersect(plan.dst, plan.clip), target.windowOrigin.x, target.windowOrigin.y));
    else if (primary)
        desktop::ScreenWritten(Offset(Intersect(plan.dst, plan.clip), -target.offset.x + device->MonitorRect().left,
                                      -target.offset.y + device->MonitorRect().top));
    else
        PixelsChanged();
    // The pixels are already written; the recorded round only makes this surface count as still
    // drawing while the blitter is held. The source records nothing.
    if (video && !primary) {
        Blitter& b = TheBlitter();
        std::lock_guard<std::mutex> blitter(b.lock);
        drawingRound = b.held ? b.round : 0;
    }
    return DD_OK;
}

// Known releases the driver's lock before the composite starts. That lock is recursive, so a
// caller already holding it would still hold it during the composite.
void SurfaceImpl::ComposeIfPrimary(IDirectDrawSurface* s) {
    SurfaceImpl* known = s ? Known(s) : nullptr;
    if (known && known->primary)
        desktop::Screen();
}

SurfaceImpl* SurfaceImpl::Known(IDirectDrawSurface* s) {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    return AsSurface(s);
}

// Takes the blitter's lock itself, and that mutex is not recursive: code already holding it must
// use DrawingLocked.
bool SurfaceImpl::Drawing() const {
    Blitter& b = TheBlitter();
    std::lock_guard<std::mutex> blitter(b.lock);
    return DrawingLocked(b);
}

HRESULT SurfaceImpl::AwaitBlitter(const SurfaceImpl* other, bool wait) const {
    Blitter& b = TheBlitter();
    std::unique_lock<std::mutex> blitter(b.lock);
    // A null `other`, as for a fill, counts as free.
    auto free = [&] { return !DrawingLocked(b) && (other == nullptr || !other->DrawingLocked(b)); };
    if (free())
        return DD_OK;
    if (!wait)
        return DDERR_WASSTILLDRAWING;
    // The wait gives up the blitter's lock while asleep and tests both surfaces again at each
    // wake, so a stray wake does no harm.
    b.done.wait(blitter, free);
    return DD_OK;
}

// Follows Blt's order of composite, wait, lock and checks, but never stretches, takes only stored
// colour keys and accepts one kind of key at a time.
STDMETHODIMP SurfaceImpl::BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE srcSurface, LPRECT srcRect, DWORD trans) {
    if (!srcSurface || (trans & ~(DDBLTFAST_SRCCOLORKEY | DDBLTFAST_DESTCOLORKEY | DDBLTFAST_WAIT)) ||
        ((trans & DDBLTFAST_SRCCOLORKEY) && (trans & DDBLTFAST_DESTCOLORKEY)))
        return DDERR_INVALIDPARAMS;
    ComposeIfPrimary(srcSurface);
    if (HRESULT hr = AwaitBlitter(Known(srcSurface), (trans & DDBLTFAST_WAIT) != 0); FAILED(hr))
        return hr;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    if (HRESULT hr = Usable(); FAILED(hr))
        return hr;
    SurfaceImpl* src = AsSurface(srcSurface);
    if (!src)
        return DDERR_INVALIDPARAMS;
    if (src->Gone())
        return DDERR_SURFACELOST;
    // A clipper on the destination refuses the call even when the rectangle would fit.
    if (clipper)
        return DDERR_BLTFASTCANTCLIP;
    if (locked || src->locked)
        return DDERR_SURFACEBUSY;
    const RECT sr = srcRect ? *srcRect : RECT{0, 0, src->Width(), src->Height()};
    if (!Inside(sr, src->Width(), src->Height()))
        return DDERR_INVALIDRECT;
    // The destination takes the source's size: source (10,20)-(110,70) at x 5, y 6 gives
    // (5,6)-(105,56).
    const RECT dr{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x) + (sr.right - sr.left),
                  static_cast<LONG>(y) + (sr.bottom - sr.top)};
    // Larger values turn negative as LONG: 0xFFFFFFFF would become -1.
    if (x > 0x7FFFFFFF || y > 0x7FFFFFFF || !Inside(dr, Width(), Height()))
        return DDERR_INVALIDRECT;
    BlitPlan plan;
    plan.src = sr;
    if (trans & DDBLTFAST_SRCCOLORKEY) {
        if (!src->keys[kSrcBlt])
            return DDERR_NOCOLORKEY;
        plan.keys.source = PhysicalToRgb(src->PixelFormatNow(), src->keys[kSrcBlt]->dwColorSpaceLowValue);
    }
    if (trans & DDBLTFAST_DESTCOLORKEY) {
        if (!keys[kDestBlt])
            return DDERR_NOCOLORKEY;
        plan.keys.destination = PhysicalToRgb(PixelFormatNow(), keys[kDestBlt]->dwColorSpaceLowValue);
    }
    return Transfer(dr, src, plan, std::nullopt);
}

STDMETHODIMP SurfaceImpl::GetBltStatus(DWORD flags) {
    // Exactly one of the two flags is accepted; zero or both together are refused.
    if (flags != DDGBS_CANBLT && flags != DDGBS_ISBLTDONE)
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    if (HRESULT hr = Usable(); FAILED(hr))
        return hr;
    // A locked surface cannot be blitted to; a blit the blitter has not finished is still drawing.
    if (flags == DDGBS_CANBLT)
        return locked ? DDERR_SURFACEBUSY : DD_OK;
    // Drawing takes the blitter's lock inside the driver's, the same order as in Transfer. Taking
    // them the other way round elsewhere could deadlock.
    return Drawing() ? DDERR_WASSTILLDRAWING : DD_OK;
}

Blitter& TheBlitter() {
    static telvio::win32::LibraryStatic<Blitter> b;
    return *b;
}

// While held, blits into video surfaces off the primary stay unfinished. Release moves the round
// on: a surface that recorded round 3 stays done when the blitter is held again in round 4.
// Holding twice keeps the round.
void HoldBlitterForTesting(bool hold) {
    Blitter& b = TheBlitter();
    std::lock_guard<std::mutex> blitter(b.lock);
    if (b.held && !hold) {
        ++b.round;
        b.done.notify_all();
    }
    // Waiters were notified before this line but need the lock to go on, so they see the new
    // value.
    b.held = hold;
}

} // namespace telvio::ddraw
