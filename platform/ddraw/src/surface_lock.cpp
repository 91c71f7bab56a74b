// Surface locking: the CPU's pointer into a surface (Lock, Unlock) and a GDI device context on it.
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
#include "win32/virtualmem.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace telvio::ddraw {

// Holds the surface's range of card memory at the port while the CPU may touch it. The primary is
// left out because Lock hands out a shadow copy of it, and a hold already taken is kept. The range
// is pitch times height bytes: a pitch of 1280 and 480 rows make 614400.
void SurfaceImpl::HoldForCpu() {
    if (primary || !video || cpuHold != 0)
        return;
    // The card is remembered so that the release goes to the port that gave the hold, whatever
    // CardIndex answers later.
    cpuHoldCard = CardIndex();
    cpuHold = Card(cpuHoldCard)
                  .Port()
                  .HoldMemory(Card(cpuHoldCard).FrameBufferAddress() + static_cast<std::uint64_t>(block.offset),
                              static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height));
}

// A hold of 0 means none, so this can be called for surfaces that never took one.
void SurfaceImpl::ReleaseForCpu() {
    if (cpuHold != 0)
        Card(cpuHoldCard).Port().ReleaseMemory(cpuHold);
    cpuHold = 0;
}

STDMETHODIMP SurfaceImpl::Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD flags, HANDLE) {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC) ||
        (flags & ~(DDLOCK_WAIT | DDLOCK_READONLY | DDLOCK_WRITEONLY | DDLOCK_NOSYSLOCK)))
        return DDERR_INVALIDPARAMS;
    // The CPU sees the surface once the blitter has written it, and the primary once the screen is composited.
    if (HRESULT hr = AwaitBlitter(nullptr, (flags & DDLOCK_WAIT) != 0); FAILED(hr))
        return hr;
    // Waiting and compositing come before this method takes the driver lock, so the surface's
    // state is checked only afterwards, under the lock.
    if (primary)
        desktop::Screen();
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    if (HRESULT hr = Usable(); FAILED(hr))
        return hr;
    const RECT r = rect ? *rect : RECT{0, 0, width, height};
    if (!Inside(r, width, height))
        return DDERR_INVALIDRECT;
    // One lock covers the whole surface, even for rectangles that do not overlap; GetDC sets the
    // same flag.
    if (locked)
        return DDERR_SURFACEBUSY;
    Describe(desc);
    desc->dwFlags |= DDSD_LPSURFACE;
    const int bpp = BytesPerPixel(PixelFormatNow());
    if (primary) {
        // The monitor's part of the screen at the desktop depth, written back at Unlock.
        PrimaryTarget t;
        if (!PrimaryPlane(false, &t))
            return DDERR_GENERIC;
        // The shadow covers the whole monitor, not just the locked rectangle, and stays zeroed if
        // the copy below is skipped.
        shadow.assign(static_cast<std::size_t>(width) * height * bpp, 0);
        auto gdiLock = gdi::LockGdi();
        const Plane screen = PlaneOf(*t.surface);
        BlitPlan plan;
        plan.dst = plan.clip = RECT{0, 0, width, height};
        plan.src = Offset(plan.dst, t.offset.x, t.offset.y);
        if (Inside(plan.src, screen.width, screen.height))
            Blit(Plane{PixelFormatNow(), shadow.data(), static_cast<std::ptrdiff_t>(width) * bpp, width, height},
                 screen, plan);
        // Shadow rows are packed without padding, so the pitch is width * bpp. At 640 pixels wide
        // and 2 bytes each, left 10 and top 5 start at byte (5 * 640 + 10) * 2 = 6420.
        desc->lpSurface = shadow.data() + (static_cast<std::size_t>(r.top) * width + r.left) * bpp;
        desc->lPitch = width * bpp;
    } else {
        desc->lpSurface = Base() + static_cast<std::size_t>(r.top) * pitch + static_cast<std::size_t>(r.left) * bpp;
    }
    // Taken after the last check that can fail, so no early return leaves a hold or the locked
    // flag behind.
    HoldForCpu();
    locked = true;
    // Unlock takes no rectangle from its caller, so this one decides which part of the primary is
    // written back.
    lockRect = r;
    lockWrites = !(flags & DDLOCK_READONLY);
    return DD_OK;
}

// The pointer argument is ignored; what Lock stored decides what is written back.
STDMETHODIMP SurfaceImpl::Unlock(LPVOID) {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    if (!locked)
        return DDERR_NOTLOCKED;
    // The lock and the hold end even when the surface has been lost meanwhile; the loss is
    // reported only in the result.
    locked = false;
    ReleaseForCpu();
    if (format == Format::Vkl0 && video && lockWrites && !Gone())
        AnswerMirrorHeader();
    if (primary && lockWrites && !lost) {
        PrimaryTarget t;
        // The target is asked for again, so the offset and clip are those of now and not those at
        // Lock.
        if (PrimaryPlane(false, &t)) {
            auto gdiLock = gdi::LockGdi();
            const int bpp = BytesPerPixel(PixelFormatNow());
            BlitPlan plan;
            plan.src = lockRect;
            // The rectangle is relative to the monitor, the target plane is not: left 10 with an
            // offset of 1280 is written at 1290.
            plan.dst = Offset(lockRect, t.offset.x, t.offset.y);
            plan.clip = t.clip;
            Blit(PlaneOf(*t.surface),
                 Plane{PixelFormatNow(), shadow.data(), static_cast<std::ptrdiff_t>(width) * bpp, width, height}, plan);
            // GDI is let go before the desktop is called.
            gdiLock.unlock();
            const RECT m = device->MonitorRect();
            desktop::ScreenWritten(Offset(lockRect, m.left, m.top));
        }
    }
    // The pointer Lock gave for a primary is no longer valid from here.
    shadow.clear();
    if (!primary && lockWrites)
        PixelsChanged();
    return Gone() ? DDERR_SURFACELOST : DD_OK;
}

// An open DC counts as a lock, so Lock and Flip answer busy until ReleaseDC.
STDMETHODIMP SurfaceImpl::GetDC(HDC* out) {
    if (!out)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    if (HRESULT hr = Usable(); FAILED(hr))
        return hr;
    if (dc)
        return DDERR_DCALREADYCREATED;
    if (locked)
        return DDERR_SURFACEBUSY;
    if (primary || !IsRgb(format))
        return DDERR_CANTCREATEDC;
    // The port's targets are held before GDI is locked, the same order as in ReleaseDC and in
    // overlay drawing; reversing it in one place could deadlock.
    auto port = Card(CardIndex()).Port().HoldTargets();
    auto gdiLock = gdi::LockGdi();
    // At 32 bits GDI draws straight into the surface's own memory, so nothing needs storing back.
    if (format == Format::Rgb32) {
        dcSurface = std::make_shared<gdi::Surface>(width, height, Base(), static_cast<std::ptrdiff_t>(pitch));
    } else {
        // GDI paints 32-bit pixels: a copy at 32 bits, stored back at ReleaseDC.
        dcSurface = std::make_shared<gdi::Surface>(width, height);
        const Plane to = PlaneOf(*dcSurface);
        ToArgb(format, Base(), pitch, 0, width, height, to.base, to.pitch);
    }
    gdiLock.unlock();
    port.unlock();
    dc = gdi::CreateSurfaceDC(dcSurface, POINT{0, 0}, {RECT{0, 0, width, height}});
    // Neither the locked flag nor the CPU hold is set yet, so only the GDI surface has to be
    // dropped.
    if (!dc) {
        dcSurface.reset();
        return DDERR_CANTCREATEDC;
    }
    locked = true;
    HoldForCpu();
    *out = dc;
    return DD_OK;
}

STDMETHODIMP SurfaceImpl::ReleaseDC(HDC hdc) {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    if (!dc)
        return DDERR_NODC;
    if (hdc != dc)
        return DDERR_INVALIDPARAMS;
    // The pixels outlive the DC because dcSurface still holds them for the copy below.
    DeleteDC(dc);
    dc = nullptr;
    locked = false;
    // A lost surface is not written to, and what was painted on the copy is dropped.
    if (format != Format::Rgb32 && !Gone()) {
        auto port = Card(CardIndex()).Port().HoldTargets();
        auto gdiLock = gdi::LockGdi();
        const Plane from = PlaneOf(*dcSurface);
        FromArgb(format, from.base, from.pitch, Base(), pitch, 0, width, height);
    }
    // Released only after the copy back, which still writes into the held memory.
    ReleaseForCpu();
    dcSurface.reset();
    PixelsChanged();
    return DD_OK;
}

} // namespace telvio::ddraw
