// What the field thread does with each field: follow the watched window, fill the YUY2 buffers, copy into the
// frame-buffer block, blit onto the screen when no overlay shows the video, compose the graphic overlay and
// mirror the picture on the second head. Also the graphic-overlay surfaces and the still-image copy.
#include "VTDDrawDevice.h"
#include "WindowHandle.h"
#include "Yuy2BlitQueue.h"

#include "user/windowmanager.h"
#include "user/winuser.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr DWORD kGraphicHeight = 582;
// The same bit as kContextHeld in OverlayExports.cpp; the two must change together.
constexpr DWORD kContextHeldFlag = 0x200; // the context's display is being rebuilt

// Holds the set's lock for a scope, and does nothing while the lock is not set up. LockReady must
// not change during that scope, or enter and leave would no longer pair.
class ScopedLock {
public:
    explicit ScopedLock(CVTDDraw& d) : d_(d) {
        if (d_.LockReady)
            EnterCriticalSection(&d_.Lock);
    }
    ~ScopedLock() {
        if (d_.LockReady)
            LeaveCriticalSection(&d_.Lock);
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CVTDDraw& d_;
};

// Rectangles that only share an edge do not meet: 0 to 100 and 100 to 200 give false, as does an
// empty rectangle.
bool Meets(const RECT& a, const RECT& b) {
    RECT both{};
    return IntersectRect(&both, &a, &b) != FALSE;
}

// Clears the pointer too, so a second call is harmless and a failed creation leaves no stale
// surface behind.
void Release(LPDIRECTDRAWSURFACE& s) {
    if (s)
        s->Release();
    s = nullptr;
}

DWORD DepthOf(const CVTDDraw& d) {
    return d.DesktopBpp ? d.DesktopBpp : g_process.DisplayMode.Bpp;
}

} // namespace

// Runs under the lock from start to end. Only field 1 picks a video surface and goes on to the
// frame-buffer and screen copies; other fields just serve the YUY2 queue and return.
LONG CVTDDraw::BlitField(int field) {
    ScopedLock guard(*this);
    LPDIRECTDRAWSURFACE source = nullptr;
    if (field == 1) {
        source = VideoSurfaces[CurrentSurface];
        ++CurrentSurface;
        // The index runs over two surfaces at most. With two it goes 0, 1, 0; with one, the null
        // second entry sends it back to 0 each time.
        if (CurrentSurface > 1 || VideoSurfaces[CurrentSurface] == nullptr)
            CurrentSurface = 0;
    }
    if (Yuy2Queue && Yuy2Queue->HasPending()) {
        // The index has already moved on, so with two surfaces the queue gets the other one, not
        // the surface held in source.
        LPDIRECTDRAWSURFACE video = field == 1 ? VideoSurfaces[CurrentSurface] : BackBuffer;
        if (Yuy2Queue->Fill(video, field, GetVsyncCount()))
            ResetVsyncCounter();
    }
    if (!source)
        return 0;
    if (FrameBufferSurface && !(Yuy2Queue && Yuy2Queue->IsEnabled())) {
        // The zero timeout only polls, so the field thread is never held up by the reader. Without
        // a go-ahead the done event is still set, which releases a waiter, and the screen copy
        // below is skipped as well.
        if (GoEvent && WaitForSingleObject(GoEvent, 0) != WAIT_OBJECT_0) {
            if (DoneEvent)
                SetEvent(DoneEvent);
            return 0;
        }
        RECT from = SourceRect;
        if (SUCCEEDED(FrameBufferSurface->Blt(&FrameBufferRect, source, &from, DDBLT_WAIT, nullptr)) && DoneEvent) {
            // The block is done once the blitter has written it; the wait lets other threads (and time) go on.
            while (FrameBufferSurface->GetBltStatus(DDGBS_ISBLTDONE) == DDERR_WASSTILLDRAWING)
                Sleep(1);
            SetEvent(DoneEvent);
        }
    }
    // With an overlay in use the hardware shows the video, so no blit is needed. Bit 0 of the
    // targets is what VTPauseWatchWindow clears.
    if (!OverlayInUse && Primary && (Targets & 1)) {
        RECT from = SourceRect, to = DestRect;
        if (!GraphicOverlayOn || !CompositionSurface) {
            Primary->Blt(&to, source, &from, DDBLT_WAIT, nullptr);
        } else {
            const DWORD key = DesktopBpp == 16 ? 0x0180 : 0x3000;
            RECT graphic = GraphicRect;
            // The video goes in first, then the graphic over it, except where the graphic has the
            // key colour, so the video shows through there. The screen receives only the finished
            // picture, stretched from GraphicRect to DestRect.
            CompositionSurface->Blt(&graphic, source, &from, DDBLT_WAIT, nullptr);
            DDBLTFX fx{};
            fx.dwSize = sizeof fx;
            fx.ddckSrcColorkey.dwColorSpaceLowValue = key;
            fx.ddckSrcColorkey.dwColorSpaceHighValue = key;
            CompositionSurface->Blt(&graphic, GraphicSurface, &graphic, DDBLT_KEYSRCOVERRIDE | DDBLT_WAIT, &fx);
            Primary->Blt(&to, CompositionSurface, &graphic, DDBLT_WAIT, nullptr);
        }
    }
    return 0;
}

// Gives the window's client area in screen coordinates and whether the window exists. For a window
// of this process the last answer is reused until the layout generation changes; any other window
// is looked up on each field.
bool CVTDDrawDevice::FindWatchedWindow(HWND window, RECT* client) {
    // The generation is read before the look-ups: a change made while they run moves it on, and the next field
    // looks again.
    const bool own = Watched.window == window ? Watched.own : telvio::user::IsOwnWindowHandle(window);
    const std::uint64_t layout = own ? telvio::user::WindowLayoutGeneration() : 0;
    if (own && Watched.window == window && Watched.layout == layout) {
        *client = Watched.client;
        return Watched.exists;
    }
    RECT found{};
    const bool exists = IsWindow(window) != FALSE;
    if (exists) {
        GetClientRect(window, &found);
        // Two points are the rectangle's two corners, so the whole client area is converted to
        // screen coordinates at once.
        MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&found), 2);
    }
    Watched = WatchedPlace{window, layout, own, exists, found};
    *client = found;
    return exists;
}

// Moves the picture after the watched window before the field is drawn, so the base class already
// draws at the new place.
LONG CVTDDrawDevice::BlitField(int field) {
    HWND watched = nullptr;
    {
        ScopedLock guard(*this); // a restore on the watch thread sets the window again
        watched = WatchWindow;
    }
    if (watched) {
        RECT client{};
        if (!FindWatchedWindow(watched, &client))
            return CVTDDraw::BlitField(field);
        const POINT origin = MonitorOrigin;
        RECT old{}, to{};
        bool moved = false, inNew = false, inOld = false;
        {
            ScopedLock guard(*this); // the exports and a restore change the rectangles under the lock too
            old = DestRect;
            // DestRect is relative to the monitor, the client area to the whole desktop. With a
            // monitor origin of 1024, a client area from 1124 to 1444 is stored as 100 to 420.
            OffsetRect(&old, origin.x, origin.y);
            inNew = Meets(client, MonitorRect);
            inOld = Meets(old, MonitorRect);
            // An empty client area, as of a minimised window, does not count as a move, so the
            // last destination is kept.
            moved = !EqualRect(&client, &old) && client.right > client.left && client.bottom > client.top;
            if (moved) {
                DestRect = client;
                OffsetRect(&DestRect, -origin.x, -origin.y);
                to = DestRect;
            }
        }
        if (moved) {
            // A move that touches this monitor neither before nor after only updates DestRect;
            // overlay and colour key are left alone.
            if (inNew || inOld) {
                if (PrescaleSupported)
                    StartVideo(TRUE, TRUE);
                BlitColorKey();
                UpdateOverlay(&to, TRUE);
                if (SecondHead) {
                    // The flag changes only when the window enters or leaves this monitor; moving
                    // about within it changes nothing.
                    if (inNew && !inOld)
                        g_videoOnSecondHead = TRUE;
                    else if (!inNew && inOld)
                        g_videoOnSecondHead = FALSE;
                }
            }
        }
    }
    const bool exchange = Context && Context->BoardRecord().ChipType >= 6;
    // From chip type 6 on the two fields trade places: 1 is passed as 2 and anything else as 1, so
    // the base class does its copies on the opposite field.
    const LONG result = CVTDDraw::BlitField(exchange ? (field == 1 ? 2 : 1) : field);
    if (SecondHead) {
        ScopedLock guard(*this);
        if (!OverlayInUse && Primary && MirrorSurface && (Targets & 1)) {
            RECT from = SourceRect, to = DestRect;
            Primary->Blt(&to, MirrorSurface, &from, DDBLT_WAIT, nullptr);
        }
    }
    return result;
}

// Returns 0 when all three surfaces exist, 31 when a creation fails, and 1 when the chip, revision
// or overlay rules them out. Old surfaces are released first, so it can be called again.
LONG CVTDDraw::CreateGraphicSurfaces() {
    if (ChipKind == 0 || (ChipKind == 1 && BoardRevision == 5 && OverlayAvailable))
        return 1;
    if (!DirectDraw)
        return 31;
    Release(CompositionSurface);
    Release(GraphicSurface);
    Release(GdiSurface);
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.dwWidth = SurfaceWidth;
    desc.dwHeight = kGraphicHeight;
    desc.ddpfPixelFormat = RgbOutputFormat;
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    if (FAILED(DirectDraw->CreateSurface(&desc, &CompositionSurface, nullptr)) ||
        FAILED(DirectDraw->CreateSurface(&desc, &GraphicSurface, nullptr)))
        return 31;
    const DWORD depth = DepthOf(*this);
    // The first two surfaces use the scaler's RGB format in video memory. The third, on which GDI
    // draws, needs the desktop's depth and lies in system memory, so the format is built afresh.
    desc.ddpfPixelFormat = DDPIXELFORMAT{};
    desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc.ddpfPixelFormat.dwFlags = DDPF_RGB;
    desc.ddpfPixelFormat.dwRGBBitCount = depth;
    // 16-bit pixels are 5-6-5; every other depth gets 8 bits per colour.
    if (depth == 16) {
        desc.ddpfPixelFormat.dwRBitMask = 0xF800;
        desc.ddpfPixelFormat.dwGBitMask = 0x07E0;
        desc.ddpfPixelFormat.dwBBitMask = 0x001F;
    } else {
        desc.ddpfPixelFormat.dwRBitMask = 0xFF0000;
        desc.ddpfPixelFormat.dwGBitMask = 0x00FF00;
        desc.ddpfPixelFormat.dwBBitMask = 0x0000FF;
    }
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    if (FAILED(DirectDraw->CreateSurface(&desc, &GdiSurface, nullptr)))
        return 31;
    return 0;
}

LONG CVTDDrawDevice::CreateGraphicSurfaces() {
    // The second head reports success without creating anything, so SetGraphicOverlayState has no
    // effect there.
    return SecondHead ? 0 : CVTDDraw::CreateGraphicSurfaces();
}

void CVTDDraw::SetGraphicOverlayState(BOOL on) {
    // BlitField tests only CompositionSurface before it also uses GraphicSurface, so the overlay
    // must not be switched while one of them is missing.
    if (CompositionSurface && GraphicSurface && GdiSurface) {
        ScopedLock guard(*this);
        GraphicOverlayOn = on;
    }
}

// At most one context is out at a time: each call first releases the previous one, which makes
// that handle invalid for its holder. With FALSE the result is null.
HDC CVTDDraw::GetGraphicDC(BOOL get) {
    if (!GdiSurface)
        return nullptr;
    if (GdiDC) {
        GdiSurface->ReleaseDC(GdiDC);
        GdiDC = nullptr;
    }
    if (get && FAILED(GdiSurface->GetDC(&GdiDC)))
        GdiDC = nullptr;
    return GdiDC;
}

LONG CVTDDraw::CopyGraphicRect(const RECT* rect) {
    if (!CompositionSurface || !GraphicSurface || !GdiSurface || !rect)
        return 1;
    // Kept for BlitField, which composes video and graphic inside this rectangle.
    GraphicRect = *rect;
    RECT r = *rect;
    if (SUCCEEDED(GraphicSurface->Blt(&r, GdiSurface, &r, DDBLT_WAIT, nullptr)))
        return 0;
    // When the blit fails, the surfaces are copied row by row in full, whatever the rectangle. The
    // smaller pitch and height keep both the reading and the writing inside their surfaces.
    DDSURFACEDESC from{}, to{};
    from.dwSize = to.dwSize = sizeof(DDSURFACEDESC);
    if (SUCCEEDED(GdiSurface->Lock(nullptr, &from, DDLOCK_WAIT, nullptr))) {
        if (SUCCEEDED(GraphicSurface->Lock(nullptr, &to, DDLOCK_WAIT, nullptr))) {
            const LONG pitch = std::min(from.lPitch, to.lPitch);
            const DWORD rows = std::min(from.dwHeight, to.dwHeight);
            for (DWORD y = 0; y < rows; ++y)
                std::memcpy(static_cast<BYTE*>(to.lpSurface) + y * to.lPitch,
                            static_cast<const BYTE*>(from.lpSurface) + y * from.lPitch, pitch);
            GraphicSurface->Unlock(nullptr);
        }
        GdiSurface->Unlock(nullptr);
    }
    return 0;
}

// Writes a bottom-up picture of 24 bits per pixel in blue, green, red order. The caller's buffer
// must hold stride * height bytes; its size is not checked, and the second argument is unused.
LONG CVTDDraw::GetStillImage(BYTE* buffer, DWORD) {
    // Only the frame-buffer block gives a picture of the size the caller allocated for: without one nothing is
    // written (the screen would not fit the caller's buffer).
    LPDIRECTDRAWSURFACE source = FrameBufferSurface;
    if (!source && Context)
        source = static_cast<LPDIRECTDRAWSURFACE>(Context->FrameBufferBlock);
    if (!source || !buffer)
        return 1;
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    if (FAILED(source->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)))
        return 1;
    const DWORD width = desc.dwWidth, height = desc.dwHeight;
    // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and get a stride of 16.
    const DWORD stride = (width * 3 + 3) & ~3u;
    const bool wide = desc.ddpfPixelFormat.dwRGBBitCount == 32;
    for (DWORD y = 0; y < height; ++y) {
        // The surface is read from its last row upwards, which puts the bottom row first in the
        // buffer.
        const BYTE* row = static_cast<const BYTE*>(desc.lpSurface) + (height - 1 - y) * desc.lPitch;
        BYTE* out = buffer + y * stride;
        for (DWORD x = 0; x < width; ++x, out += 3) {
            if (wide) {
                std::memcpy(out, row + x * 4, 3);
            } else {
                WORD pixel = 0;
                std::memcpy(&pixel, row + x * 2, 2);
                // Spreads 5-6-5 over three bytes, leaving the low bits zero: 0xF81F becomes 0xF8,
                // 0x00, 0xF8, so full blue or red is 248.
                out[0] = static_cast<BYTE>(pixel << 3);
                out[1] = static_cast<BYTE>((pixel >> 3) & 0xFC);
                out[2] = static_cast<BYTE>((pixel >> 8) & 0xF8);
            }
        }
        std::memset(out, 0, stride - width * 3);
    }
    source->Unlock(nullptr);
    return 0;
}

LONG CVTDDrawDevice::GetStillImage(BYTE* buffer, DWORD value) {
    // No picture is taken while the display is being rebuilt, since the surface to be locked may
    // be replaced meanwhile.
    if (Context && (Context->Flags & kContextHeldFlag))
        return 1;
    return CVTDDraw::GetStillImage(buffer, value);
}

DWORD CVTDDraw::PopCompletedFrame() {
    return Yuy2Queue ? Yuy2Queue->PopCompletedFrame() : 0;
}
