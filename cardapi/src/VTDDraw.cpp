// The per-monitor DirectDraw display: surfaces, video port, overlay, clipper, colour key and the restore after
// a display-mode change.
#include "VTDDraw.h"

#include "Caption.h"
#include "DisplaySet.h"
#include "DisplaySupport.h"
#include "Escape.h"
#include "WindowHandle.h"
#include "vt2ctrl/vt2ctrl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace vtdisplay;

// Runs the video path of one monitor through DirectDraw: a video port writes incoming fields into
// video-memory surfaces, and an overlay keyed on the primary surface shows them in the watch
// window. Init opens the DirectDraw objects, reads the port's formats and starts the two threads;
// CreateSurfaces then gives the port its target, SetWatchWindow and SetTargets attach the screen,
// and StartVideo builds the port settings from all that state. Lock guards the surface pointers,
// which the threads share with callers. RestoreSurfaces tears down and rebuilds lost surfaces, and
// while Restoring is set StartVideo does nothing.
LONG g_displayInstances = 0;
// A borrowed pointer with no reference of its own: Uninit and DestroySurfaces clear it when it
// equals the VideoSurfaces[0] they are about to release, so it does not outlive that surface.
LPDIRECTDRAWSURFACE g_firstHeadSurface = nullptr;
// While this is TRUE, UpdateOverlayOn hides the overlay for callers that pass secondHeadRule;
// UpdateOverlay passes false and ignores it.
BOOL g_videoOnSecondHead = FALSE;

namespace {

constexpr DWORD kFourCcYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
// The three VKL codes are requested as pixel formats in AllocSurface and CreateSecondarySurface,
// so those surfaces exist only where the display driver accepts the codes.
constexpr DWORD kFourCcVkl0 = MAKEFOURCC('V', 'K', 'L', '0');
constexpr DWORD kFourCcVkl1 = MAKEFOURCC('V', 'K', 'L', '1');
constexpr DWORD kFourCcVkl4 = MAKEFOURCC('V', 'K', 'L', '4');
// The second head's control header and the VBI tag the display driver looks for.
constexpr GUID kMirrorGuid = {0x74B2AD81, 0x570B, 0x11D3, {0xB3, 0x11, 0x00, 0x60, 0x08, 0x96, 0x16, 0x6C}};

DWORD WordAt(const BYTE* p, int offset) {
    DWORD v = 0;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// Gives 5-5-5 masks for 15 bits, 5-6-5 for 16 and 8-8-8 for other depths. The constructor uses it
// as a first guess that InitCore replaces with the port's own RGB format; RestoreSurfaces uses it
// again after a mode change.
DDPIXELFORMAT RgbFormat(DWORD bpp) {
    DDPIXELFORMAT f{};
    f.dwSize = sizeof f;
    f.dwFlags = DDPF_RGB;
    f.dwRGBBitCount = bpp;
    if (bpp == 15) {
        f.dwRBitMask = 0x7C00;
        f.dwGBitMask = 0x03E0;
        f.dwBBitMask = 0x001F;
    } else if (bpp == 16) {
        f.dwRBitMask = 0xF800;
        f.dwGBitMask = 0x07E0;
        f.dwBBitMask = 0x001F;
    } else {
        f.dwRBitMask = 0xFF0000;
        f.dwGBitMask = 0x00FF00;
        f.dwBBitMask = 0x0000FF;
    }
    return f;
}

// The chip family of the first capture device's display chip, and the board revision of its record.
void ReadChip(LONG* kind, DWORD* revision) {
    *kind = 0;
    *revision = 0;
    // Both results stay 0 when no capture device is found or its record cannot be read, so such a
    // machine is handled as ChipKind 0. Chip types 5 and 6 give kinds 1 and 2. The revision is the
    // top three bits of byte 12: a byte of 0xA0 gives 5, the value RestoreSurfaces tests for.
    CVTEscape escape;
    const int first = escape.FirstCaptureDevice();
    BYTE record[kDeviceRecordSize];
    if (first < 0 || !escape.DeviceRecord(first, record))
        return;
    switch (VTChipTypeOf(WordAt(record, 4) & 0xFFFF)) {
    case 5:
        *kind = 1;
        break;
    case 6:
        *kind = 2;
        break;
    default:
        break;
    }
    *revision = (record[12] >> 5) & 7;
}

} // namespace

// On failure the output is left untouched, so the caller needs its own fallback; RestoreSurfaces
// takes the mode last stored in g_process. The three flags are single bits of word 7: a value of 6
// sets the first two and clears the third.
bool VTReadDisplayMode(VTDisplayMode* out) {
    CVTEscape escape;
    DWORD mode[9];
    if (!escape.ModeRecord(mode))
        return false;
    *out = {mode[0], mode[1], mode[4], (mode[7] & 4) != 0, (mode[7] & 2) != 0, (mode[7] & 8) != 0};
    return true;
}

// ---- construction

CVTDDraw::CVTDDraw() {
    // The lock comes first because the YUY2 queue is handed this object at the end of the
    // constructor. No DirectDraw object is made here; that is left to Init.
    InitializeCriticalSection(&Lock);
    LockReady = TRUE;
    RgbOutputFormat = RgbFormat(g_process.DesktopBpp ? g_process.DesktopBpp : 32);
    DesktopBpp = g_process.DesktopBpp;
    ReadChip(&ChipKind, &BoardRevision);
    Yuy2Queue = VTCreateYUY2Queue(this);
}

// Frees only the queue and the lock. The DirectDraw objects and the threads are ended by Uninit,
// which must run earlier because it enters Lock.
CVTDDraw::~CVTDDraw() {
    if (Yuy2Queue)
        VTDestroyYUY2Queue(Yuy2Queue);
    Yuy2Queue = nullptr;
    DeleteCriticalSection(&Lock);
    LockReady = FALSE;
}

// ---- initialisation

LONG CVTDDraw::Init() {
    return InitCore(false);
}

// Sets the display up in dependency order: DirectDraw, capabilities, port container, port, then
// the formats that only the port can report. With withContext set on a second head that part is
// skipped, so VideoPort and DirectDraw2 are not obtained and the overlay is marked unavailable.
// Objects obtained before an early return stay in their members, where Uninit releases them.
LONG CVTDDraw::InitCore(bool withContext) {
    if (RegisterFieldEvents() != 0) {
        // A later process whose own kernel could not record the boards the first one recorded: its display
        // shows the video without field presentation rather than refusing the context.
        if (g_process.BoardsRegistered) {
            Log(VTLOG_ERROR, "Unable to register field events", "CVTDDrawDeviceMMS::Init");
            return VTAPI_UNAVAILABLE;
        }
        Log(VTLOG_WARNING, "Unable to register field events", "CVTDDrawDeviceMMS::Init");
    }
    if (!DirectDraw) {
        if (FAILED(DirectDrawCreate(nullptr, &DirectDraw, nullptr))) {
            DirectDraw = nullptr;
            Log(VTLOG_ERROR, "Unable to create direct draw object", "CVTDDrawDeviceMMS::Init");
            return VTAPI_DDRAW_FAILED;
        }
    }
    DirectDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    if (!withContext || !SecondHead) {
        if (FAILED(DirectDraw->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&DirectDraw2)))) {
            DirectDraw2 = nullptr;
            Log(VTLOG_ERROR, "Unable to find DD2 interface", "CVTDDrawDeviceMMS::Init");
            return VTAPI_DDRAW_FAILED;
        }
        DDCAPS caps{};
        caps.dwSize = sizeof caps;
        if (FAILED(DirectDraw->GetCaps(&caps, nullptr))) {
            Log(VTLOG_ERROR, "Direct draw GetCaps failed", "CVTDDrawDeviceMMS::Init");
            return VTAPI_DDRAW_FAILED;
        }
        // Without video port support in the driver nothing after this can work, so this case has
        // its own status, distinct from a general DirectDraw failure.
        if (!(caps.dwCaps2 & DDCAPS2_VIDEOPORT)) {
            Log(VTLOG_ERROR, "No VPE supported", "CVTDDrawDeviceMMS::Init");
            return VTAPI_NO_VPE;
        }
        DDSURFACEDESC mode = NewDesc();
        if (FAILED(DirectDraw->GetDisplayMode(&mode)))
            return VTAPI_DDRAW_FAILED;
        // The two flags start equal but mean different things: OverlayAvailable says that overlay
        // surfaces can be made, OverlayInUse that the overlay currently carries the picture.
        // UpdateOverlayOn switches the second on and off as the window moves or is resized.
        OverlayAvailable = OverlayInUse = (caps.dwCaps & DDCAPS_OVERLAY) ? TRUE : FALSE;
        MinStretch = 0;
        MaxStretch = caps.dwMaxOverlayStretch;
        if (CustomInit() != 0)
            return VTAPI_DDRAW_FAILED;
        if (FAILED(
                DirectDraw->QueryInterface(IID_IDDVideoPortContainer, reinterpret_cast<void**>(&VideoPortContainer)))) {
            VideoPortContainer = nullptr;
            return VTAPI_VPE_FAILED;
        }
        DWORD connections = 0;
        if (FAILED(VideoPortContainer->GetVideoPortConnectInfo(0, &connections, nullptr)) || connections != 1)
            return VTAPI_VPE_FAILED;
        if (CreateVideoPort() != 0)
            return VTAPI_VPE_SETUP_FAILED;
        // The port's formats: the video input, its RGB and YUY2 outputs, the VBI input and output.
        DWORD n = 0;
        // Each format list is read with two calls, the first for the number of entries and the
        // second to fill the array. Output formats depend on the input format, so the input entry
        // must be chosen before they are asked for.
        if (FAILED(VideoPort->GetInputFormats(&n, nullptr, DDVPFORMAT_VIDEO)) || n == 0)
            return VTAPI_VPE_SETUP_FAILED;
        std::vector<DDPIXELFORMAT> formats(n);
        if (FAILED(VideoPort->GetInputFormats(&n, formats.data(), DDVPFORMAT_VIDEO)))
            return VTAPI_VPE_SETUP_FAILED;
        VideoInputFormat = formats[0];
        n = 0;
        if (FAILED(VideoPort->GetOutputFormats(&VideoInputFormat, &n, nullptr, DDVPFORMAT_VIDEO)) || n == 0)
            return VTAPI_VPE_SETUP_FAILED;
        formats.assign(n, DDPIXELFORMAT{});
        if (FAILED(VideoPort->GetOutputFormats(&VideoInputFormat, &n, formats.data(), DDVPFORMAT_VIDEO)))
            return VTAPI_VPE_SETUP_FAILED;
        for (const DDPIXELFORMAT& f : formats) {
            if (f.dwFlags & DDPF_RGB)
                RgbOutputFormat = f;
            if ((f.dwFlags & DDPF_FOURCC) && f.dwFourCC == kFourCcYuy2)
                Yuy2OutputFormat = f;
        }
        // OutputFormat points at a member instead of holding a copy. When RestoreSurfaces rewrites
        // RgbOutputFormat for a new depth, a ChipKind 0 display therefore creates its next
        // surfaces in the new format without further work.
        OutputFormat = ChipKind == 0 ? &RgbOutputFormat : &Yuy2OutputFormat;
        n = 0;
        if (FAILED(VideoPort->GetInputFormats(&n, nullptr, DDVPFORMAT_VBI)) || n == 0)
            return VTAPI_VPE_SETUP_FAILED;
        formats.assign(n, DDPIXELFORMAT{});
        if (FAILED(VideoPort->GetInputFormats(&n, formats.data(), DDVPFORMAT_VBI)))
            return VTAPI_VPE_SETUP_FAILED;
        VbiInputFormat = formats[0];
        n = 0;
        if (FAILED(VideoPort->GetOutputFormats(&VbiInputFormat, &n, nullptr, DDVPFORMAT_VBI)) || n == 0)
            return VTAPI_VPE_SETUP_FAILED;
        formats.assign(n, DDPIXELFORMAT{});
        if (FAILED(VideoPort->GetOutputFormats(&VbiInputFormat, &n, formats.data(), DDVPFORMAT_VBI)))
            return VTAPI_VPE_SETUP_FAILED;
        VbiOutputFormat = formats[0];
    } else {
        OverlayAvailable = OverlayInUse = FALSE;
    }
    FieldThread.Begin(this, 1);
    // State 2 keeps the watch idle until CreateSurfaces sets it to 1, as there is nothing to lose
    // before that. During a restore the thread is left as it is.
    if (!Restoring)
        WatchThread.Begin(this, 2);
    Initialised = TRUE;
    return VTAPI_OK;
}

// Tears down in reverse order of dependency: the port stops, the threads end, then the surfaces
// go, and DirectDraw itself last. The threads are stopped before Lock is taken, because a thread
// waiting for Lock could not finish while this method held it.
LONG CVTDDraw::Uninit() {
    StartVideo(FALSE, FALSE);
    StopThread(FieldThread, FieldThread.RunningThreadId);
    // A restore keeps the watch thread only while it is the caller (it ends with the display).
    StopThread(WatchThread, WatchThread.RunningThreadId);
    UnregisterFieldEvents();
    CustomUninit();
    EnterCriticalSection(&Lock);
    if (g_firstHeadSurface && g_firstHeadSurface == VideoSurfaces[0])
        g_firstHeadSurface = nullptr;
    SafeRelease(BackBuffer);
    SafeRelease(VideoSurfaces[1]);
    SafeRelease(VideoSurfaces[0]);
    if (Primary) {
        Primary->SetClipper(nullptr);
        SafeRelease(Primary);
    }
    // Only cleared, not released: SetTargets stores the caller's pointer without adding a
    // reference.
    FrameBufferSurface = nullptr;
    SafeRelease(VbiSurface);
    // The device context belongs to GdiSurface and must be given back while that surface still
    // exists.
    if (GdiDC && GdiSurface)
        GdiSurface->ReleaseDC(GdiDC);
    GdiDC = nullptr;
    SafeRelease(CompositionSurface);
    SafeRelease(GraphicSurface);
    SafeRelease(GdiSurface);
    SafeRelease(Clipper);
    SafeRelease(MirrorSurface);
    // The display driver reads this block through the address stored in MirrorSurface, so the
    // block is freed only after that surface is released.
    if (MirrorBlock)
        VirtualFree(MirrorBlock, 0, MEM_RELEASE);
    MirrorBlock = nullptr;
    SafeRelease(VideoPort);
    SafeRelease(VideoPortContainer);
    SafeRelease(DirectDraw2);
    SafeRelease(DirectDraw);
    Initialised = FALSE;
    LeaveCriticalSection(&Lock);
    Log(VTLOG_TRACE, "Success", "CVTDDraw::Uninit");
    return VTAPI_OK;
}

// ---- surfaces

LONG CVTDDraw::AdvanceSurface(int field) {
    // Moves on only at field 1, so both fields of a frame go with the same surface. With two
    // surfaces the index runs 0, 1, 0; with one, index 1 is empty and it falls back to 0.
    if (field == 1) {
        ++CurrentSurface;
        if (CurrentSurface > 1 || !VideoSurfaces[CurrentSurface])
            CurrentSurface = 0;
    }
    return VTAPI_OK;
}

// Bit 1 of flags must be set and bit 2 asks for a flip chain, the same bits that FieldMode holds
// afterwards. RestoreSurfaces relies on this when it passes the saved FieldMode back as flags. The
// new pointers are written straight into VideoSurfaces, so earlier surfaces have to be destroyed
// first.
LONG CVTDDraw::CreateSurfaces(DWORD flags, DWORD count, DWORD width, DWORD height) {
    if (!(flags & 1))
        return VTAPI_OUT_OF_RANGE;
    if (!DirectDraw)
        return VTAPI_SURFACE_FAILED;
    const DWORD requestedWidth = width;
    // ChipKind 1 gets a width rounded up to a multiple of 256: 720 becomes (720 + 255) / 256 = 3,
    // times 256 = 768. The requested width is kept aside so that the padding does not become part
    // of the picture.
    if (ChipKind == 1)
        width = (width + 255) / 256 * 256;
    const bool chain = (flags & 2) != 0;
    auto describe = [&](bool overlay) {
        DDSURFACEDESC d = NewDesc();
        d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
        d.dwHeight = 582;
        d.dwWidth = SurfaceWidth;
        d.ddpfPixelFormat = *OutputFormat;
        d.ddsCaps.dwCaps = DDSCAPS_VIDEOPORT | DDSCAPS_VIDEOMEMORY;
        if (chain) {
            d.dwFlags |= DDSD_BACKBUFFERCOUNT;
            d.dwBackBufferCount = 1;
            d.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        }
        d.ddsCaps.dwCaps |= overlay ? DDSCAPS_OVERLAY : DDSCAPS_OFFSCREENPLAIN;
        return d;
    };
    EnterCriticalSection(&Lock);
    CurrentSurface = 0;
    // Must be set before describe runs, because the lambda reads SurfaceWidth from the object when
    // it is called, not when it is defined.
    SurfaceWidth = width;
    SurfaceHeight = height;
    DDSURFACEDESC d = describe(OverlayAvailable != FALSE);
    HRESULT hr = DirectDraw->CreateSurface(&d, &VideoSurfaces[0], nullptr);
    // If the overlay cannot be had, for example because another program holds it, a plain
    // off-screen surface is tried. Success there clears both overlay flags, and StartVideo then
    // asks the port for format conversion.
    if (FAILED(hr) && OverlayAvailable) {
        Log(VTLOG_WARNING, "Unable to create overlay surface, trying non-overlay", "CVTDDraw::CreateSurfaces");
        d = describe(false);
        hr = DirectDraw->CreateSurface(&d, &VideoSurfaces[0], nullptr);
        if (SUCCEEDED(hr))
            OverlayAvailable = OverlayInUse = FALSE;
    }
    if (FAILED(hr)) {
        VideoSurfaces[0] = nullptr;
        LeaveCriticalSection(&Lock);
        char text[80];
        std::snprintf(text, sizeof text, "Unable to create Even surface: ddrval = %x", static_cast<unsigned>(hr));
        Log(VTLOG_ERROR, text, "CVTDDraw::CreateSurfaces");
        return VTAPI_SURFACE_FAILED;
    }
    // 1 stands for a plain surface and 3 for one with a back buffer. The 2 bit is set only once
    // the back buffer has really been obtained, since GetSurfaceCount and StartVideo take it as
    // proof of a chain.
    FieldMode = 1;
    if (chain) {
        DDSCAPS caps{DDSCAPS_BACKBUFFER};
        if (SUCCEEDED(VideoSurfaces[0]->GetAttachedSurface(&caps, &BackBuffer)))
            FieldMode = 3;
        else
            BackBuffer = nullptr;
    }
    // A chain already holds its second buffer, so the loop starts at 2 and makes nothing. Without
    // a chain, a count of 2 creates VideoSurfaces[1] and attaches it to the first; larger counts
    // are cut to two surfaces.
    for (DWORD i = chain ? 2 : 1; i < count && i < 2; ++i) {
        DDSURFACEDESC o = NewDesc();
        o.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
        o.dwHeight = SurfaceHeight;
        o.dwWidth = SurfaceWidth;
        o.ddpfPixelFormat = *OutputFormat;
        o.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOPORT | DDSCAPS_VIDEOMEMORY;
        if (FAILED(DirectDraw->CreateSurface(&o, &VideoSurfaces[i], nullptr)) ||
            FAILED(VideoSurfaces[0]->AddAttachedSurface(VideoSurfaces[i]))) {
            SafeRelease(VideoSurfaces[i]);
            LeaveCriticalSection(&Lock);
            Log(VTLOG_ERROR, "Unable to create other Even surfaces", "CVTDDraw::CreateSurfaces");
            return VTAPI_SURFACE_FAILED;
        }
    }
    // Uses the requested width, not the padded one: with 720 asked for and 768 allocated, the
    // overlay reads columns 0 to 719. RestoreSurfaces also takes its size from here, so the
    // rounding is not applied on top of itself.
    MaxSourceRect = RECT{0, 0, static_cast<LONG>(requestedWidth), static_cast<LONG>(SurfaceHeight)};
    SourceRect = MaxSourceRect;
    LeaveCriticalSection(&Lock);
    // The port outlives the surfaces across a restore and still has the old target, so it must be
    // pointed at the new surface each time. A second head set up without a port skips this.
    if (VideoPort && FAILED(VideoPort->SetTargetSurface(VideoSurfaces[0], DDVPTARGET_VIDEO))) {
        Log(VTLOG_ERROR, "Unable to set target surface", "CVTDDraw::CreateSurfaces");
        return VTAPI_SURFACE_FAILED;
    }
    // From here on the surfaces can be lost, so the watch becomes active only after everything
    // above has succeeded.
    WatchThread.SetParam(1);
    return VTAPI_OK;
}

LONG CVTDDraw::DestroySurfaces() {
    // The watch goes idle before the surfaces are released, so a deliberate teardown is not taken
    // for a loss. A restore that wants to be tried again must therefore set the state back to 1
    // itself.
    WatchThread.SetParam(2);
    EnterCriticalSection(&Lock);
    if (g_firstHeadSurface && g_firstHeadSurface == VideoSurfaces[0])
        g_firstHeadSurface = nullptr;
    SafeRelease(BackBuffer);
    SafeRelease(VideoSurfaces[1]);
    SafeRelease(VideoSurfaces[0]);
    SafeRelease(MirrorSurface);
    if (MirrorBlock)
        VirtualFree(MirrorBlock, 0, MEM_RELEASE);
    MirrorBlock = nullptr;
    LeaveCriticalSection(&Lock);
    return VTAPI_OK;
}

// Counts the back buffer of a chain through FieldMode: a chain gives 1 + 1 = 2, a single plain
// surface 1. DestroySurfaces does not reset FieldMode, so the count has to be taken while the
// surfaces still exist, as RestoreSurfaces does.
LONG CVTDDraw::GetSurfaceCount() {
    LONG n = (FieldMode & 2) ? 1 : 0;
    for (LPDIRECTDRAWSURFACE s : VideoSurfaces)
        n += s ? 1 : 0;
    return n;
}

// Drops only the primary surface. The Clipper object is kept, and SetTargets attaches it to the
// next primary.
LONG CVTDDraw::ReleasePrimary() {
    EnterCriticalSection(&Lock);
    if (Primary) {
        Primary->SetClipper(nullptr);
        SafeRelease(Primary);
    }
    LeaveCriticalSection(&Lock);
    return VTAPI_OK;
}

// Finds the video-memory address of one field by locking its surface briefly. Field 1 is the
// surface itself and field 2 its back buffer, exchanged when swap is set. The result is 0 for
// another field number, a missing surface, a missing back buffer or a failed lock; StartTeletext
// reads a 0 as a sign that a VBI surface must be created.
DWORD CVTDDraw::FieldAddress(LPDIRECTDRAWSURFACE surface, int field, bool swap, const void* bytes, std::size_t count) {
    if (swap)
        field = field == 1 ? 2 : (field == 2 ? 1 : field);
    if (!surface || (field != 1 && field != 2))
        return 0;
    EnterCriticalSection(&Lock);
    LPDIRECTDRAWSURFACE target = surface;
    LPDIRECTDRAWSURFACE back = nullptr;
    if (field == 2) {
        DDSCAPS caps{DDSCAPS_BACKBUFFER};
        if (FAILED(surface->GetAttachedSurface(&caps, &back)))
            back = nullptr;
        target = back;
    }
    DWORD address = 0;
    if (target) {
        DDSURFACEDESC d = NewDesc();
        if (SUCCEEDED(target->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) {
            address = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(d.lpSurface));
            // The copy is made only when it fits in the locked memory, which is pitch times height
            // bytes.
            if (bytes && count <= static_cast<std::size_t>(d.lPitch) * d.dwHeight)
                std::memcpy(d.lpSurface, bytes, count);
            target->Unlock(nullptr);
        }
    }
    // GetAttachedSurface added a reference to the back buffer, which must be dropped on success
    // and failure alike.
    if (back)
        back->Release();
    LeaveCriticalSection(&Lock);
    return address;
}

// On ChipKind 2 the VBI fields are the other way round from FieldSwap. With FieldSwap off, field 1
// then comes from the back buffer, so a VBI surface made without one (type 1) gives 0 for field 1.
// WriteVbiSurfaceStart must use the same rule to reach the same memory.
DWORD CVTDDraw::GetVbiSurfaceAddress(int field) {
    const bool swap = ChipKind == 2 ? !FieldSwap : FieldSwap != FALSE;
    return FieldAddress(VbiSurface, field, swap);
}

bool CVTDDraw::WriteVbiSurfaceStart(int field, const void* bytes, std::size_t count) {
    const bool swap = ChipKind == 2 ? !FieldSwap : FieldSwap != FALSE;
    return FieldAddress(VbiSurface, field, swap, bytes, count) != 0;
}

DWORD CVTDDraw::GetFieldSurfaceAddress(int field) {
    return FieldAddress(VideoSurfaces[0], field, FieldSwap != FALSE);
}

// Keeps an existing VBI surface if it is intact or can be restored; lines and type then do not
// change its size or buffers. To get a different layout, call ReleaseVbiSurface first. Type 2 adds
// a back buffer so that each field has its own memory.
LONG CVTDDraw::CreateVbiSurface(DWORD flags, DWORD lines, DWORD type) {
    if (type != 1 && type != 2)
        return VTAPI_OUT_OF_RANGE;
    if (!DirectDraw)
        return VTAPI_SURFACE_FAILED;
    EnterCriticalSection(&Lock);
    // A lost surface that refuses Restore, as after a mode change, is dropped here so that the
    // block below makes a new one.
    if (VbiSurface && VbiSurface->IsLost() == DDERR_SURFACELOST && FAILED(VbiSurface->Restore()))
        SafeRelease(VbiSurface);
    if (!VbiSurface) {
        DDSURFACEDESC d = NewDesc();
        d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
        d.dwWidth = 704;
        d.dwHeight = lines + VbiExtraLines;
        d.ddpfPixelFormat = VbiOutputFormat;
        d.ddsCaps.dwCaps = DDSCAPS_VIDEOPORT | DDSCAPS_VIDEOMEMORY | DDSCAPS_OFFSCREENPLAIN;
        if (type == 2) {
            d.dwFlags |= DDSD_BACKBUFFERCOUNT;
            d.dwBackBufferCount = 1;
            d.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        }
        if (FAILED(DirectDraw->CreateSurface(&d, &VbiSurface, nullptr))) {
            VbiSurface = nullptr;
            LeaveCriticalSection(&Lock);
            return VTAPI_SURFACE_FAILED;
        }
    }
    LeaveCriticalSection(&Lock);
    if (VideoPort && FAILED(VideoPort->SetTargetSurface(VbiSurface, DDVPTARGET_VBI)))
        return VTAPI_SURFACE_FAILED;
    VbiLines = lines;
    VbiCapture = flags != 0;
    return VTAPI_OK;
}

LONG CVTDDraw::ReleaseVbiSurface() {
    EnterCriticalSection(&Lock);
    SafeRelease(VbiSurface);
    LeaveCriticalSection(&Lock);
    return VTAPI_OK;
}

LONG CVTDDraw::SetVbiLineCount(DWORD lines) {
    VbiLines = lines;
    return VTAPI_OK;
}

// ---- the video port

LONG CVTDDraw::CreateVideoPort() {
    // Any earlier port is released first, so this can be called again to rebuild it. The polarity
    // flag is read from FieldSwap only at this point.
    SafeRelease(VideoPort);
    if (!VideoPortContainer)
        return VTAPI_VPE_FAILED;
    DDVIDEOPORTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFieldWidth = desc.dwVBIWidth = static_cast<DWORD>(Width(MaxSourceRect));
    desc.dwFieldHeight = static_cast<DWORD>(Height(MaxSourceRect));
    desc.dwMicrosecondsPerField = 16667;
    desc.dwMaxPixelsPerSecond = 1843200;
    desc.dwVideoPortID = 0;
    desc.VideoPortType.dwSize = sizeof desc.VideoPortType;
    desc.VideoPortType.dwPortWidth = 8;
    desc.VideoPortType.guidTypeID = DDVPTYPE_E_HREFH_VREFH;
    desc.VideoPortType.dwFlags = DDVPCONNECT_INTERLACED | (FieldSwap ? DDVPCONNECT_INVERTPOLARITY : 0);
    if (FAILED(VideoPortContainer->CreateVideoPort(0, &desc, &VideoPort, nullptr))) {
        VideoPort = nullptr;
        return VTAPI_VPE_FAILED;
    }
    // A new port knows nothing of surfaces that already exist, so both targets are handed to it
    // again.
    if (VideoSurfaces[0] && FAILED(VideoPort->SetTargetSurface(VideoSurfaces[0], DDVPTARGET_VIDEO)))
        return VTAPI_SURFACE_FAILED;
    if (VbiSurface && FAILED(VideoPort->SetTargetSurface(VbiSurface, DDVPTARGET_VBI)))
        return VTAPI_SURFACE_FAILED;
    return VTAPI_OK;
}

LONG CVTDDraw::DestroyVideoPort() {
    if (OverlayInUse && VideoSurfaces[0] && Primary)
        VideoSurfaces[0]->UpdateOverlay(nullptr, Primary, nullptr, DDOVER_HIDE, nullptr);
    if (VideoPort)
        VideoPort->StopVideo();
    SafeRelease(VideoPort);
    return VTAPI_OK;
}

// State 0 is stopped, 1 running and 2 held. In state 2 a start returns success without touching
// the port, a stop leaves the last picture in place, and the overlay is shown without automatic
// flipping. It lasts until another state is set here.
LONG CVTDDraw::SetVideoPortState(LONG state) {
    VideoPortState = state;
    return VTAPI_OK;
}

LONG CVTDDraw::SetScalerSize(LONG, LONG) {
    return VTAPI_OK;
}

// Starts, updates or stops the port. During a restore it reports success and does nothing, because
// the surfaces it would write to may be gone.
LONG CVTDDraw::StartVideo(BOOL start, BOOL update) {
    if (Restoring)
        return VTAPI_OK;
    if (!VideoPort)
        return VTAPI_NO_VPE;
    if (!start) {
        EnterCriticalSection(&Lock);
        const HRESULT hr = VideoPort->StopVideo();
        if (FAILED(hr)) {
            LeaveCriticalSection(&Lock);
            return VTAPI_VPE_START_FAILED;
        }
        if (VideoPortState != 2) {
            VideoPortState = 0;
            if (VideoSurfaces[0] && Primary && !KeepPictureOnStop) {
                DDBLTFX fx{};
                fx.dwSize = sizeof fx;
                // Black in the format of the surface: 0 for RGB, and for YUY2 zero luma with both
                // chroma bytes at their neutral value 0x80. A plain 0 would show as green there.
                fx.dwFillColor = ChipKind != 0 ? 0x80008000u : 0;
                VideoSurfaces[0]->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
                if (BackBuffer)
                    BackBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
            }
        }
        LeaveCriticalSection(&Lock);
        return VTAPI_OK;
    }
    if (VideoPortState == 2)
        return VTAPI_OK;
    DDVIDEOPORTINFO info{};
    info.dwSize = sizeof info;
    info.dwVBIHeight = VbiLines;
    const LONG fullWidth = Width(MaxSourceRect), fullHeight = Height(MaxSourceRect);
    // Prescaling is used only to make the picture narrower. The height is either full or half:
    // with a full height of 480, a request for 240 gives 240, while one for 300 stays at 480.
    if (PrescaleSupported && PrescaleWidth != 0 && static_cast<LONG>(PrescaleWidth) < fullWidth) {
        LONG h = fullHeight;
        if (static_cast<LONG>(PrescaleHeight) <= fullHeight / 2)
            h /= 2;
        SetScalerSize(static_cast<LONG>(PrescaleWidth), h);
        // The port itself must write the picture at that size: the overlay and the capture copies read only
        // that much of the surface, and a full-size picture there would show as its top-left part.
        info.dwVPFlags |= DDVP_PRESCALE;
        info.dwPrescaleWidth = PrescaleWidth;
        info.dwPrescaleHeight = static_cast<DWORD>(h);
        Prescaling = TRUE;
    } else if (Prescaling) {
        SetScalerSize(fullWidth, fullHeight);
        Prescaling = FALSE;
    }
    // Every caller makes the VBI surface with flags 0: a VBI surface is itself the request for VBI lines.
    if (VbiSurface) {
        info.dwVPFlags |= DDVP_VBICONVERT;
        info.lpddpfVBIOutputFormat = &VbiOutputFormat;
    }
    // Without an overlay the port itself converts to the surface's format. It alternates between
    // buffers when there is a second one; with a single buffer it skips the odd fields, so that
    // one field does not overwrite the other.
    if (!OverlayAvailable) {
        info.dwVPFlags |= (FieldMode & 2) ? DDVP_AUTOFLIP : DDVP_SKIPODDFIELDS;
        if (VideoSurfaces[1])
            info.dwVPFlags |= DDVP_AUTOFLIP;
        info.dwVPFlags |= DDVP_CONVERT;
    } else {
        info.dwVPFlags |= DDVP_AUTOFLIP;
    }
    info.lpddpfInputFormat = &VideoInputFormat;
    info.lpddpfVBIInputFormat = &VbiInputFormat;
    // Lock is held from here to the end so that the surfaces cannot be released while the port is
    // being started on them.
    CVTDDrawLockHold hold(&Lock);
    const HRESULT hr = update ? VideoPort->UpdateVideo(&info) : VideoPort->StartVideo(&info);
    if (FAILED(hr))
        return VTAPI_VPE_START_FAILED;
    VideoPortState = 1;
    return VTAPI_OK;
}

// ---- overlay

LONG CVTDDraw::UpdateOverlay(const RECT* rect, BOOL show) {
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return UpdateOverlayOn(rect, show, screen, false);
}

// Clips the window rectangle to the screen and cuts the same share from the source, because an
// overlay cannot reach past the screen edge. It returns 1 only when DirectDraw refuses the final
// update; having nothing to show counts as success.
LONG CVTDDraw::UpdateOverlayOn(const RECT* rect, BOOL show, const RECT& bounds, bool secondHeadRule) {
    CVTDDrawLockHold hold(&Lock);
    if (!rect || !OverlayAvailable || !VideoSurfaces[0] || !Primary)
        return 0;
    RECT src = SourceRect, dst = *rect;
    DWORD flags = 0;
    if (!show) {
        flags = DDOVER_HIDE;
    } else {
        // Nothing goes to the screen while it is not a target (a paused watch window).
        if (!WatchWindow || !(Targets & 1))
            return 0;
        const LONG dw = Width(*rect), dh = Height(*rect);
        const LONG sw = Width(SourceRect), sh = Height(SourceRect);
        if (dw > 0 && dh > 0) {
            // Each cut edge is scaled back into source units. A window from -90 to 270 is 360
            // wide; with a 720-wide source, src.left becomes 90 * 720 / 360 = 180 and dst.left
            // becomes 0, so the picture keeps its scale.
            if (dst.left < bounds.left) {
                src.left = SourceRect.left - (rect->left - bounds.left) * sw / dw;
                dst.left = bounds.left;
            }
            if (dst.top < bounds.top) {
                src.top = SourceRect.top - (rect->top - bounds.top) * sh / dh;
                dst.top = bounds.top;
            }
            if (dst.right > bounds.right) {
                src.right = SourceRect.left + (bounds.right - rect->left) * sw / dw;
                dst.right = bounds.right;
            }
            if (dst.bottom > bounds.bottom) {
                src.bottom = SourceRect.top + (bounds.bottom - rect->top) * sh / dh;
                dst.bottom = bounds.bottom;
            }
        }
        const LONG srcWidth = Width(src);
        // The scale is in thousandths, as the driver reports its limits: 270 screen pixels from
        // 540 source pixels give 500. The width tests come first, which avoids a division by zero
        // and also rejects a window wholly off the screen, whose clipped width is negative.
        const bool inRange = srcWidth > 0 && Width(dst) > 0 && [&] {
            const LONGLONG scale = static_cast<LONGLONG>(Width(dst)) * 1000 / srcWidth;
            return scale >= static_cast<LONGLONG>(MinStretch) && scale <= static_cast<LONGLONG>(MaxStretch);
        }();
        if (!inRange || (secondHeadRule && g_videoOnSecondHead)) {
            // When the overlay cannot show the picture it is hidden once, and the primary gets its
            // clipper back so that blits to it stay inside the window. The reverse switch below
            // detaches the clipper again.
            if (OverlayInUse) {
                VideoSurfaces[0]->UpdateOverlay(nullptr, Primary, nullptr, DDOVER_HIDE, nullptr);
                Primary->SetClipper(Clipper);
                OverlayInUse = FALSE;
            }
            return 0;
        }
        if (!OverlayInUse) {
            Primary->SetClipper(nullptr);
            OverlayInUse = TRUE;
        }
        // KEYDEST lets the overlay show only where the primary holds the key colour, so windows on
        // top stay visible. BlitColorKey must have painted the key for anything to be seen.
        flags = DDOVER_SHOW | DDOVER_KEYDEST;
        if (VideoPortState != 2)
            flags |= DDOVER_AUTOFLIP | DDOVER_BOB;
    }
    const HRESULT hr =
        VideoSurfaces[0]->UpdateOverlay(show ? &src : nullptr, Primary, show ? &dst : nullptr, flags, nullptr);
    return FAILED(hr) ? 1 : 0;
}

// Takes the key as 0xRRGGBB and packs it for the desktop depth: 0xFF00FF becomes 0xF81F at 16 bits
// and 0x7C1F at 15. Both forms are stored even without a primary, and SetTargets calls this again
// with the stored colour once there is one, which also repacks it after a depth change.
LONG CVTDDraw::SetColorKey(DWORD rgb) {
    const DWORD r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    DWORD physical = rgb;
    const DWORD depth = g_process.DesktopBpp;
    if (depth == 15)
        physical = (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
    else if (depth == 16)
        physical = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
    CVTDDrawLockHold hold(&Lock);
    ColorKeyRgb = static_cast<LONG>(rgb);
    ColorKeyPhysical = static_cast<LONG>(physical);
    if (OverlayAvailable && Primary) {
        DDCOLORKEY key{physical, physical};
        if (FAILED(Primary->SetColorKey(DDCKEY_DESTOVERLAY, &key)))
            return VTAPI_FAILED;
    }
    return VTAPI_OK;
}

LONG CVTDDraw::GetColorKey(DWORD* out) {
    if (out)
        *out = static_cast<DWORD>(ColorKeyRgb);
    return VTAPI_OK;
}

LONG CVTDDraw::BlitColorKey() {
    CVTDDrawLockHold hold(&Lock);
    // No key set yet (a watch given before its key): -1 would paint the window white.
    if (OverlayInUse && WatchWindow && Primary && (Targets & 1) && ColorKeyRgb != -1) {
        RECT r;
        if (GetWindowRect(WatchWindow, &r)) {
            // GetWindowRect gives desktop coordinates, while the primary starts at this monitor's
            // corner: a window at x = 1700 on a monitor whose origin is 1600 is painted at 100.
            r = Moved(r, -MonitorOrigin.x, -MonitorOrigin.y);
            DDBLTFX fx{};
            fx.dwSize = sizeof fx;
            fx.dwFillColor = static_cast<DWORD>(ColorKeyPhysical);
            // The clipper is attached just for this fill, so that the key does not run over
            // windows lying on top. It is taken off again because the primary has no clipper while
            // the overlay is in use.
            Primary->SetClipper(Clipper);
            Primary->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
            Primary->SetClipper(nullptr);
        }
    }
    return VTAPI_OK;
}

LONG CVTDDraw::GetScalingLimits(DWORD* min, DWORD* max) {
    if (min)
        *min = MinStretch;
    if (max)
        *max = MaxStretch;
    return VTAPI_OK;
}

LONG CVTDDraw::SetPrescaleSize(DWORD width, DWORD height) {
    PrescaleWidth = width;
    PrescaleHeight = height;
    if (width == 0)
        SetScalerSize(Width(MaxSourceRect), Height(MaxSourceRect));
    else
        StartVideo(TRUE, TRUE);
    if (OverlayAvailable) {
        UpdateOverlay(&DestRect, TRUE);
        BlitColorKey();
    }
    return VTAPI_OK;
}

// Affects the field addresses at once, but the port's polarity only when CreateVideoPort next
// runs.
LONG CVTDDraw::SetFieldSwap(BOOL on) {
    CVTDDrawLockHold hold(&Lock);
    FieldSwap = on;
    return VTAPI_OK;
}

// ---- targets, primary, clipper, watch window

LONG CVTDDraw::SetTargets(DWORD flags, LPDIRECTDRAWSURFACE frameBuffer) {
    // Bit 1 of flags makes the screen a target and bit 2 the frame buffer. The methods called
    // below enter Lock again, which a critical section allows on the same thread. Before Init the
    // request is dropped and still reported as success.
    if (!Initialised)
        return VTAPI_OK;
    EnterCriticalSection(&Lock);
    LONG status = VTAPI_OK;
    HWND repaint = nullptr;
    if (flags & 1) {
        if (!Primary) {
            DDSURFACEDESC d = NewDesc();
            d.dwFlags = DDSD_CAPS;
            d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
            if (!DirectDraw || FAILED(DirectDraw->CreateSurface(&d, &Primary, nullptr))) {
                Primary = nullptr;
                status = VTAPI_SURFACE_FAILED;
            }
        }
        // A clipper that was just created also reaches the second test, so new and existing ones
        // alike are bound to the watch window.
        if (status == VTAPI_OK && !Clipper &&
            (!DirectDraw || FAILED(DirectDraw->CreateClipper(0, &Clipper, nullptr)))) {
            Clipper = nullptr;
            status = VTAPI_SURFACE_FAILED;
        } else if (status == VTAPI_OK && WatchWindow && FAILED(Clipper->SetHWnd(0, WatchWindow))) {
            status = VTAPI_SURFACE_FAILED;
        }
        if (status == VTAPI_OK && FAILED(Primary->SetClipper(Clipper)))
            status = VTAPI_SURFACE_FAILED;
        if (status == VTAPI_OK) {
            // Tells a resumed picture from one that was already showing; only the resumed one
            // needs the key painted again.
            const bool resumed = (Targets & 1) == 0;
            Targets |= 1; // before the overlay is shown: it shows only while the screen is a target
            if (OverlayAvailable) {
                SetColorKey(static_cast<DWORD>(ColorKeyRgb));
                UpdateOverlay(&DestRect, TRUE);
                // The window was repainted while the picture was off; the overlay needs its key again.
                if (resumed)
                    BlitColorKey();
            }
        }
    } else {
        // The picture leaves the screen: the overlay is hidden (and stays so while the window moves), and the
        // window repaints what the last picture covered.
        if (Targets & 1) {
            UpdateOverlay(&DestRect, FALSE);
            // Only noted here; the repaint is requested after Lock has been left.
            repaint = WatchWindow;
        }
        Targets &= ~1u;
        if (ChipKind == 0 && Primary) {
            Primary->SetClipper(nullptr);
            SafeRelease(Primary);
        }
    }
    if (status == VTAPI_OK) {
        if (flags & 2) {
            Targets |= 2;
            // A null pointer keeps the frame buffer set earlier. SetWatchWindow and
            // RestoreSurfaces depend on this, as they pass null while leaving the 2 bit as it was.
            if (frameBuffer)
                FrameBufferSurface = frameBuffer;
        } else {
            FrameBufferSurface = nullptr;
            Targets &= ~2u;
        }
    }
    LeaveCriticalSection(&Lock);
    if (repaint)
        InvalidateRect(repaint, nullptr, TRUE);
    return status;
}

// Switches the screen target on with a window and off without one, leaving the other target bit
// alone. A clipper failure does not stop the rest from being done, but the result is then E_FAIL.
LONG CVTDDraw::SetWatchWindow(HWND hwnd) {
    {
        CVTDDrawLockHold hold(&Lock); // the field thread follows the window
        WatchWindow = hwnd;
    }
    // A window no longer watched no longer shows the video: the overlay goes with it.
    if (!hwnd)
        UpdateOverlay(&DestRect, FALSE);
    // The clipper follows the window before the screen becomes a target: the key painted then goes into the
    // window, not over whatever covers the screen there.
    bool failed = Clipper && FAILED(Clipper->SetHWnd(0, hwnd));
    const DWORD targets = hwnd ? (GetTargets() | 1) : (GetTargets() & ~1u);
    if (SetTargets(targets, nullptr) != VTAPI_OK)
        failed = true;
    return failed ? static_cast<LONG>(E_FAIL) : VTAPI_OK;
}

LONG CVTDDraw::SetClipperState(LONG mode) {
    // With an overlay available this does nothing, because UpdateOverlayOn and BlitColorKey then
    // decide when the primary has a clipper.
    if (!OverlayAvailable && Primary) {
        if (FAILED(Primary->SetClipper(mode == 1 ? Clipper : nullptr)))
            return VTAPI_SURFACE_FAILED;
    }
    return VTAPI_OK;
}

// ---- memory and other surfaces

LONG CVTDDraw::GetFreeVideoMemory(DWORD* out) {
    if (!out || !DirectDraw2)
        return VTAPI_FAILED;
    DDSCAPS caps{DDSCAPS_VIDEOMEMORY};
    DWORD total = 0, free = 0;
    if (FAILED(DirectDraw2->GetAvailableVidMem(&caps, &total, &free)))
        return VTAPI_FAILED;
    *out = free;
    return VTAPI_OK;
}

// The caller owns the surface it gets and must release it. A kind outside the known range returns
// success with a null surface, so the pointer has to be checked as well as the status.
LONG CVTDDraw::AllocSurface(LPDIRECTDRAWSURFACE* out, int kind, DWORD width, DWORD height) {
    if (!out)
        return VTAPI_FAILED;
    *out = nullptr;
    if (!DirectDraw)
        return VTAPI_FAILED;
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    if (FAILED(DirectDraw->GetCaps(&caps, nullptr)))
        return VTAPI_FAILED;
    if (kind < VT_SURFACE_CAPTURE || kind > VT_SURFACE_YUY2BUFFER)
        return VTAPI_OK;
    DDSURFACEDESC d = NewDesc();
    d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    d.dwWidth = width;
    d.dwHeight = height;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    if (kind == VT_SURFACE_CAPTURE || kind == VT_SURFACE_YUY2BUFFER) {
        d.dwFlags |= DDSD_PIXELFORMAT;
        d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
        d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        d.ddpfPixelFormat.dwFourCC = kind == VT_SURFACE_CAPTURE ? kFourCcVkl1 : kFourCcVkl4;
        d.ddpfPixelFormat.dwYUVBitCount = 16;
    } else if (kind == VT_SURFACE_FRAMEBUFFER) {
        d.dwFlags |= DDSD_PIXELFORMAT;
        d.ddpfPixelFormat = RgbOutputFormat;
        FrameBufferRect = RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    }
    LPDIRECTDRAWSURFACE s = nullptr;
    if (FAILED(DirectDraw->CreateSurface(&d, &s, nullptr)))
        return VTAPI_SURFACE_FAILED;
    // These two kinds are locked once as a test: a surface whose memory cannot be reached is
    // refused here instead of failing at its first use.
    if (kind == VT_SURFACE_CAPTURE || kind == VT_SURFACE_YUY2BUFFER) {
        DDSURFACEDESC locked = NewDesc();
        if (FAILED(s->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
            s->Release();
            return VTAPI_FAILED;
        }
        s->Unlock(nullptr);
    }
    *out = s;
    return VTAPI_OK;
}

LONG CVTDDraw::RegisterFBSurfaceEvents(HANDLE done, HANDLE go) {
    DoneEvent = done;
    GoEvent = go;
    return VTAPI_OK;
}

// Exchanges data with the display driver through the first bytes of MirrorSurface: the tag at 0, a
// command at 16, the size the driver wants at 20 and the address of the shared block at 24.
// Success is reported only after the block has been filled with the source's address, pitch and
// format; with no source or no DirectDraw there is nothing to do and the call succeeds.
LONG CVTDDraw::CreateSecondarySurface(LPDIRECTDRAWSURFACE source, DWORD width, DWORD height) {
    if (!DirectDraw || !source)
        return VTAPI_OK;
    DDSURFACEDESC d = NewDesc();
    d.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    d.dwWidth = width;
    d.dwHeight = height;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
    d.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
    d.ddpfPixelFormat.dwFourCC = kFourCcVkl0;
    d.ddpfPixelFormat.dwYUVBitCount = 16;
    EnterCriticalSection(&Lock);
    SafeRelease(MirrorSurface);
    LONG status = VTAPI_SURFACE_FAILED;
    if (SUCCEEDED(DirectDraw->CreateSurface(&d, &MirrorSurface, nullptr))) {
        DDSURFACEDESC locked = NewDesc();
        if (SUCCEEDED(MirrorSurface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
            BYTE* header = static_cast<BYTE*>(locked.lpSurface);
            const DWORD command = 1;
            std::memcpy(header, &kMirrorGuid, 16);
            std::memcpy(header + 16, &command, 4);
            // Unlocking hands the header to the driver, and the second lock reads what it left
            // there. The surface may then be at another address, so the header pointer is taken
            // anew.
            MirrorSurface->Unlock(nullptr);
            locked = NewDesc();
            if (SUCCEEDED(MirrorSurface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
                header = static_cast<BYTE*>(locked.lpSurface);
                DWORD size = 0;
                std::memcpy(&size, header + 20, 4);
                if (size == 0) {
                    const DWORD failed = 2;
                    std::memcpy(header + 16, &failed, 4);
                } else {
                    // The driver reads the block through its 32-bit address: low-arena memory.
                    if (!MirrorBlock)
                        MirrorBlock = static_cast<DWORD*>(
                            VirtualAlloc(nullptr, std::max<DWORD>(12, size), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
                    DDSURFACEDESC from = NewDesc();
                    if (MirrorBlock && SUCCEEDED(source->Lock(nullptr, &from, DDLOCK_WAIT, nullptr))) {
                        const DWORD block = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(MirrorBlock));
                        std::memcpy(header + 24, &block, 4);
                        MirrorBlock[0] = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(from.lpSurface));
                        MirrorBlock[1] = static_cast<DWORD>(from.lPitch);
                        MirrorBlock[2] = from.ddpfPixelFormat.dwFourCC;
                        source->Unlock(nullptr);
                        status = VTAPI_OK;
                    }
                }
                MirrorSurface->Unlock(nullptr);
            }
        }
    } else {
        MirrorSurface = nullptr;
    }
    LeaveCriticalSection(&Lock);
    return status;
}

LONG CVTDDraw::ResetVsyncCounter() {
    // The driver receives the two counter words as 32-bit addresses. With no board or no words
    // allocated there is nothing to reset, and the call still succeeds.
    if (!g_shared || g_shared->BoardCount < 1 || !g_process.VsyncWords)
        return VTAPI_OK;
    DWORD request[4] = {g_shared->Boards[0].DeviceHandle,
                        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(&g_process.VsyncWords[0])),
                        static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(&g_process.VsyncWords[1])), 1};
    VTDriverCall(kSlotControl, IOCTL_VT2CTRL_FIELD_COUNTER, request, 16, request, 16);
    return VTAPI_OK;
}

DWORD CVTDDraw::GetVsyncCount() {
    // The pointer is read once with acquire order, so another thread can set or clear it meanwhile
    // without a null being followed. Until a counter exists the count is 0.
    ULONG* counter = __atomic_load_n(&VsyncCounter, __ATOMIC_ACQUIRE);
    return counter ? __atomic_load_n(counter, __ATOMIC_RELAXED) : 0;
}

// ---- restore after lost surfaces

LONG CVTDDraw::RestoreSurfaces() {
    // Saves what is needed to rebuild, then releases everything tied to the old mode. The targets,
    // count and field mode must be read before DestroySurfaces, which removes the surfaces they
    // describe. The VBI surface is released but not made again here; StartTeletext creates one
    // when it finds none.
    EnterCriticalSection(&Lock);
    const bool lost = VideoSurfaces[0] && VideoSurfaces[0]->IsLost() == DDERR_SURFACELOST;
    if (lost) {
        SavedTargets = Targets;
        SavedSurfaceCount = GetSurfaceCount();
        SavedFieldMode = FieldMode;
        Restoring = TRUE;
        if (Yuy2Queue)
            VTYUY2QueueLost(Yuy2Queue);
        ReleasePrimary();
        DestroySurfaces();
        ReleaseVbiSurface();
    }
    LeaveCriticalSection(&Lock);
    // With nothing lost now, the call goes on only if an earlier restore is unfinished; otherwise
    // 1 says that there was nothing to do.
    if (!Restoring)
        return 1;
    VTDisplayMode mode;
    if (!VTReadDisplayMode(&mode))
        mode = g_process.DisplayMode;
    // The new depth is stored before SetTargets runs, because SetColorKey packs the key from
    // g_process.DesktopBpp.
    g_process.DesktopBpp = mode.Bpp;
    g_process.DisplayMode = mode;
    EnterCriticalSection(&Lock);
    DesktopBpp = mode.Bpp;
    LeaveCriticalSection(&Lock);
    bool supported = true;
    // ChipKind 0 works only at 16 bits. The others refuse 8 and 24 bits and limit the width at 32:
    // ChipKind 1 to 1024 unless BoardRevision is 5, ChipKind 2 to 1600. A 1280-wide desktop at 32
    // bits thus fails on ChipKind 1 with revision 3 and passes with 5.
    if (ChipKind == 0)
        supported = mode.Bpp == 16;
    else if (ChipKind == 1)
        supported = mode.Bpp != 8 && mode.Bpp != 24 && !(mode.Bpp == 32 && mode.Width > 1024 && BoardRevision != 5);
    else
        supported = mode.Bpp != 8 && mode.Bpp != 24 && !(mode.Bpp == 32 && mode.Width > 1600);
    if (!supported) {
        // Stay in the restore and keep the watch going, so that the video comes back once the depth is
        // supported again.
        WatchThread.SetParam(1);
        return VTAPI_BAD_PIXEL_DEPTH;
    }
    RgbOutputFormat = RgbFormat(mode.Bpp);
    if (const LONG status =
            CreateSurfaces(static_cast<DWORD>(SavedFieldMode), static_cast<DWORD>(SavedSurfaceCount),
                           static_cast<DWORD>(Width(MaxSourceRect)), static_cast<DWORD>(Height(MaxSourceRect)));
        status != VTAPI_OK) {
        // DestroySurfaces left the watch idle, so it is made active again for another attempt.
        // Restoring stays set, which keeps StartVideo from acting until the rebuild is complete.
        WatchThread.SetParam(1);
        return status;
    }
    if (const LONG status = SetTargets(SavedTargets, nullptr); status != VTAPI_OK)
        return status;
    CreateGraphicSurfaces();
    HWND window = WatchWindow;
    // The window may have been closed while its surfaces were gone. Passing null then takes the
    // screen out of the targets instead of binding the clipper to a dead handle.
    if (window && !IsWindow(window))
        window = nullptr;
    if (SetWatchWindow(window) != VTAPI_OK)
        return VTAPI_SURFACE_FAILED;
    // Cleared only after every step has succeeded. The port is not started here, but from now on
    // StartVideo takes effect again.
    Restoring = FALSE;
    return VTAPI_OK;
}
