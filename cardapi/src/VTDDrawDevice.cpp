// A device context's display: its attributes in the overlay and the video port, scaler and capture surfaces,
// and the restore of its surfaces after a display-mode change.
#include "VTDDrawDevice.h"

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

namespace {

// StartVideo copies these sixteen bytes as they lie in memory to the front of its tag, so a change
// here changes what is stored in the VBI surfaces.
constexpr GUID kVbiTagGuid = {0xF2038581, 0x02F0, 0x11D3, {0xB3, 0x11, 0x00, 0x60, 0x08, 0x96, 0x16, 0x6C}};

// Rectangles that only share an edge do not meet: {0,0,10,10} and {10,0,20,10} give false, as does
// an empty rectangle.
bool Meets(const RECT& a, const RECT& b) {
    RECT out;
    return IntersectRect(&out, &a, &b) != FALSE;
}

} // namespace

// ---- construction

CVTDDrawDevice::CVTDDrawDevice(LPDIRECTDRAW dd, const RECT& monitor, LONG unitType) {
    DirectDraw = dd;
    SecondHead = unitType == 3;
    // The origin is taken from the unadjusted rectangle. For a monitor at left 1024,
    // MonitorOrigin.x stays 1024 while MonitorRect.left becomes 1025, so a window that spills one
    // pixel over from the left does not meet this monitor. Edges at zero or below are not moved.
    MonitorOrigin = POINT{monitor.left, monitor.top};
    MonitorRect = monitor;
    if (MonitorRect.left > 0)
        ++MonitorRect.left;
    if (MonitorRect.top > 0)
        ++MonitorRect.top;
    PrescaleSupported = ChipKind != 0;
    FirstHeadOfTwo = ChipKind == 2 && !SecondHead;
    // This is the number of live displays including this one, since the destructor counts back
    // down; it is not an identifier that stays unique.
    InstanceNumber = InterlockedIncrement(&g_displayInstances);
}

// The watch thread is stopped before Uninit, the field thread after it. Calling Uninit here rather
// than leaving it to the base destructor matters: virtual calls made from it still reach this
// class's overrides, which are gone once the base destructor runs.
CVTDDrawDevice::~CVTDDrawDevice() {
    InterlockedDecrement(&g_displayInstances);
    StopThread(WatchThread, WatchThread.RunningThreadId);
    if (DirectDraw || Initialised)
        Uninit();
    StopThread(FieldThread, FieldThread.RunningThreadId);
    if (g_firstHeadSurface && !SecondHead && g_firstHeadSurface == VideoSurfaces[0])
        g_firstHeadSurface = nullptr;
}

// Without a context the answer is false, so such a display gets the smaller picture sizes and no
// exchange of fields.
bool CVTDDrawDevice::Is625Line() const {
    return Context && Context->Table()[13].Current != 0;
}

// ---- initialisation

LONG CVTDDrawDevice::Init(CVTWindowHandle* context) {
    if (context) {
        // Context must be stored first because Is625Line reads it for the height, 277 or 235. A
        // null argument leaves an earlier Context and MaxSourceRect as they were.
        Context = context;
        MaxSourceRect = RECT{0, 0, 688, Is625Line() ? 277 : 235};
    }
    if (const LONG status = InitCore(true); status != VTAPI_OK)
        return status;
    VTDisplayMode mode;
    if (VTReadDisplayMode(&mode)) {
        CVTDDrawLockHold hold(&Lock); // the field thread runs already
        DesktopBpp = mode.Bpp;
        // The overlay is given up only above 1024 pixels at 32 bits on chip kinds 0 and 1: 1280
        // wide turns it off, exactly 1024 keeps it. RestoreSurfaces applies the same test after a
        // mode change, so keep the two alike.
        if (mode.Bpp == 32 && mode.Width > 1024 && ChipKind < 2)
            OverlayAvailable = OverlayInUse = FALSE;
    }
    VbiExtraLines = 20;
    if (Context) {
        const VTAPI_BOARD& b = Context->BoardRecord();
        // Bits 22 and 23 of BoardConfig form one value from 0 to 3; 0x00400000 gives 1 and turns
        // the swap on. CreateScalerSurfaces and StartVideo choose by the same two bits.
        if (((b.BoardConfig >> 22) & 3) == 1)
            SetFieldSwap(TRUE);
        // The limits are saved before the minimum is raised, so that EnableOverlayLimits(TRUE) can
        // bring back the unraised ones.
        SavedMinStretch = MinStretch;
        SavedMaxStretch = MaxStretch;
        // DirectDraw states stretch factors times 1000, so a minimum of 1000 forbids showing the
        // picture smaller than its source. A higher minimum is kept.
        if (VTQueryDeviceCapability(Context->Board, 4))
            MinStretch = std::max<DWORD>(MinStretch, 1000);
        // The field and watch threads run already: they read it as one word.
        __atomic_store_n(&VsyncCounter, reinterpret_cast<ULONG*>(static_cast<ULONG_PTR>(VTGetVsyncCtr(Context->Board))),
                         __ATOMIC_RELEASE);
    } else {
        SavedMinStretch = MinStretch;
        SavedMaxStretch = MaxStretch;
    }
    // The primary surface is created only to learn its address through a lock, then released at
    // once. If the lock fails, the board's memory window stands in; if creation fails,
    // PrimaryAddress keeps its value.
    if (ChipKind == 2 && DirectDraw) {
        DDSURFACEDESC d = NewDesc();
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        LPDIRECTDRAWSURFACE primary = nullptr;
        if (SUCCEEDED(DirectDraw->CreateSurface(&d, &primary, nullptr))) {
            DDSURFACEDESC locked = NewDesc();
            if (SUCCEEDED(primary->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
                OutputDescriptor.PrimaryAddress = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(locked.lpSurface));
                primary->Unlock(nullptr);
            } else if (Context) {
                OutputDescriptor.PrimaryAddress = VTMemoryWindow(Context->Board);
            }
            primary->Release();
        }
    }
    Log(VTLOG_TRACE, "Success", "CVTDDrawDeviceMMS::Init");
    return VTAPI_OK;
}

// ---- surfaces

LONG CVTDDrawDevice::CreateScalerSurfaces(DWORD flags, DWORD count) {
    // Both fields having an address means the surfaces exist already, so a repeated call changes
    // nothing, not even the crop.
    if (GetFieldSurfaceAddress(1) != 0 && GetFieldSurfaceAddress(2) != 0)
        return VTAPI_OK;
    OutputDescriptor.EncoderState = 0;
    std::memset(OutputDescriptor.DriverValues, 0, sizeof OutputDescriptor.DriverValues);
    const bool pal = Is625Line();
    const DWORD height = pal ? 291 : 243;
    const LONG topOffset = pal ? 10 : 4;
    VbiLines = pal ? 29 : 23;
    if (!SecondHead) {
        if (const LONG status = CreateSurfaces(flags, count, 704, height); status != VTAPI_OK)
            return status;
        OutputDescriptor.Width = 704;
        // Each field is cut to a multiple of 16 lines and then doubled to a frame: 291 becomes 288
        // and gives 576, 243 becomes 240 and gives 480.
        OutputDescriptor.FrameHeight = (height - height % 16) * 2;
        OutputDescriptor.LineStandard = pal ? 0 : 2;
        DWORD addresses[2] = {};
        LPDIRECTDRAWSURFACE fields[2] = {VideoSurfaces[0], BackBuffer};
        for (int i = 0; i < 2; ++i) {
            // With a single surface there is no back buffer, and the second address stays 0.
            if (!fields[i])
                continue;
            DDSURFACEDESC d = NewDesc();
            if (SUCCEEDED(fields[i]->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) {
                if (i == 0)
                    OutputDescriptor.Pitch = static_cast<DWORD>(d.lPitch);
                addresses[i] = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(d.lpSurface));
                fields[i]->Unlock(nullptr);
            }
        }
        // The first surface goes to FieldAddress0 only on chip kind 2 with a context whose two
        // board bits are 0; in every other case the two addresses are crossed.
        const bool firstFirst = Context && ((Context->BoardRecord().BoardConfig >> 22) & 3) == 0 && ChipKind == 2;
        OutputDescriptor.FieldAddress0 = firstFirst ? addresses[0] : addresses[1];
        OutputDescriptor.FieldAddress1 = firstFirst ? addresses[1] : addresses[0];
        g_firstHeadSurface = VideoSurfaces[0];
    } else {
        // The second head builds no video surfaces of its own but works from the first head's
        // surface. These fields change together under the lock, so a thread that holds it never
        // sees a new size with an old field mode.
        EnterCriticalSection(&Lock);
        CurrentSurface = 0;
        SurfaceWidth = 704;
        SurfaceHeight = height;
        FieldMode = (flags & 2) ? 3 : 1;
        LeaveCriticalSection(&Lock);
        // A failed mirror is not an error for the caller: whatever was made of it is released and
        // the setup goes on without it.
        if (g_firstHeadSurface && CreateSecondarySurface(g_firstHeadSurface, 704, height) != VTAPI_OK) {
            EnterCriticalSection(&Lock);
            SafeRelease(MirrorSurface);
            LeaveCriticalSection(&Lock);
        }
        MaxSourceRect = RECT{0, 0, 704, static_cast<LONG>(height)};
        SourceRect = MaxSourceRect;
        WatchThread.SetParam(1);
    }
    if (Context)
        Context->Table()[35].Current = (flags & 2) ? 0 : 1; // attribute 5 (135): one field or both
    // Both windows must be reset before SetSourceRect, which scales the crop through the capture
    // window. When all three are equal the scaling drops out: with 704 by 291 and the offset 10,
    // SourceRect becomes {16, 10, 704, 287}.
    CaptureWindowRect = CropRect = MaxSourceRect;
    SetSourceRect(MaxSourceRect.left + 16, MaxSourceRect.top + topOffset, MaxSourceRect.right, MaxSourceRect.bottom - 4,
                  0);
    return VTAPI_OK;
}

// For 625 lines fields 1 and 2 change places before the base class picks the surface; other values
// pass unchanged.
DWORD CVTDDrawDevice::GetVbiSurfaceAddress(int field) {
    if (Is625Line())
        field = field == 1 ? 2 : (field == 2 ? 1 : field);
    return CVTDDraw::GetVbiSurfaceAddress(field);
}

// The exchange must match the one in GetVbiSurfaceAddress, or bytes meant for one field would land
// in the surface reported for the other.
bool CVTDDrawDevice::WriteVbiSurfaceStart(int field, const void* bytes, std::size_t count) {
    if (Is625Line())
        field = field == 1 ? 2 : (field == 2 ? 1 : field);
    return CVTDDraw::WriteVbiSurfaceStart(field, bytes, count);
}

// Uses the same exchange as the VBI calls. CreateScalerSurfaces reads a result of 0 as a surface
// that still has to be made.
DWORD CVTDDrawDevice::GetFieldSurfaceAddress(int field) {
    if (Is625Line())
        field = field == 1 ? 2 : (field == 2 ? 1 : field);
    return CVTDDraw::GetFieldSurfaceAddress(field);
}

LONG CVTDDrawDevice::CreateVbiSurface(DWORD flags, DWORD lines, DWORD type) {
    // Success without a surface lets callers such as CopyFrom run the same steps for both heads.
    if (SecondHead)
        return VTAPI_OK;
    if (GetVbiSurfaceAddress(1) != 0 && GetVbiSurfaceAddress(2) != 0)
        return VTAPI_OK;
    return CVTDDraw::CreateVbiSurface(flags, lines, type);
}

// The argument is ignored; the line standard comes from the context. CreateScalerSurfaces sets 23
// where this sets 24, so the later of the two calls decides.
LONG CVTDDrawDevice::SetVbiLinesByStandard(DWORD) {
    if (ChipKind != 0)
        VbiLines = Is625Line() ? 29 : 24;
    return VTAPI_OK;
}

// ---- the video port

LONG CVTDDrawDevice::CreateVideoPort() {
    return SecondHead ? VTAPI_OK : CVTDDraw::CreateVideoPort();
}

LONG CVTDDrawDevice::SetScalerSize(LONG width, LONG height) {
    // Which = 1 replaces the capture window and keeps the crop, so the crop is scaled to the new
    // size. This happens even without a context, when there is no board to tell.
    SetSourceRect(0, 0, width, height, 1);
    if (Context) {
        DWORD request[5] = {Context->BoardRecord().DeviceHandle, 0, 0, static_cast<DWORD>(width),
                            static_cast<DWORD>(height)};
        VTDriverCall(kSlotControl, IOCTL_VT2CTRL_SCALER_SIZE, request, sizeof request, request, sizeof request);
    }
    return VTAPI_OK;
}

LONG CVTDDrawDevice::StartVideo(BOOL start, BOOL update) {
    if (SecondHead)
        return VTAPI_OK;
    // While SelectedConfig is 0 both starting and stopping are ignored, unless the caller sets
    // update.
    if (Context && Context->BoardRecord().SelectedConfig == 0 && !update)
        return VTAPI_OK;
    if (FirstHeadOfTwo && start && Context) {
        // The display driver finds the VBI lines by this tag at the start of each VBI field surface.
        const VTAPI_BOARD& b = Context->BoardRecord();
        const bool pal = Is625Line();
        DWORD lines;
        // The word depends on the same board bits that turn on the field swap in Init, then on the
        // line standard, and in one 625-line case on MjpegState as well.
        if (((b.BoardConfig >> 22) & 3) == 1)
            lines = !pal ? 0x0F170E17u : (b.MjpegState == 1 ? 0x12181218u : 0x12181119u);
        else
            lines = !pal ? 0x0F150E15u : 0x10161015u;
        BYTE tag[20];
        std::memcpy(tag, &kVbiTagGuid, 16);
        std::memcpy(tag + 16, &lines, 4);
        // Written through a locked surface: the running port does not store VBI lines over it meanwhile.
        CVTDDrawDevice* first = Context->Display.First();
        // The tag goes to the context's first display, whichever display was called. A field
        // without a VBI surface is passed over, and the video still starts.
        for (int field = 1; field <= 2 && first; ++field)
            first->WriteVbiSurfaceStart(field, tag, sizeof tag);
    }
    return CVTDDraw::StartVideo(start, update);
}

// ---- overlay

LONG CVTDDrawDevice::UpdateOverlay(const RECT* rect, BOOL show) {
    if (SecondHead || !rect)
        return 0;
    // The lock is held from the checks through the update, so no other thread that takes it can
    // release a surface in between.
    CVTDDrawLockHold hold(&Lock);
    if (!OverlayAvailable || !VideoSurfaces[0] || !Primary)
        return 0;
    // The caller's rectangle is relative to the monitor while MonitorRect is in desktop
    // coordinates, so it is moved first. A rectangle off this monitor leaves the overlay
    // untouched.
    if (!Meets(Moved(*rect, MonitorOrigin.x, MonitorOrigin.y), MonitorRect))
        return 0;
    // MonitorOrigin is subtracted, not MonitorRect.left with its extra 1: a monitor from 1024 to
    // 2304 gives the full width of 1280.
    const RECT bounds{0, 0, MonitorRect.right - MonitorOrigin.x, MonitorRect.bottom - MonitorOrigin.y};
    return UpdateOverlayOn(rect, show, bounds, true);
}

LONG CVTDDrawDevice::EnableOverlayLimits(BOOL on) {
    if (!on) {
        OverlayLimitsRestored = FALSE;
        if (Context && VTQueryDeviceCapability(Context->Board, 4))
            MinStretch = std::max<DWORD>(MinStretch, 1000);
    } else {
        MinStretch = SavedMinStretch;
        MaxStretch = SavedMaxStretch;
        // While this flag is set, RestoreSurfaces refreshes only the saved limits and leaves the
        // active ones alone.
        OverlayLimitsRestored = TRUE;
    }
    UpdateOverlay(&DestRect, TRUE);
    if (on)
        BlitColorKey();
    return VTAPI_OK;
}

// Scales the crop, given in MaxSourceRect coordinates, into the capture window. Which = 0 sets the
// crop, 1 the capture window, and any other value only recomputes. With a maximum width of 704 and
// a capture window from 0 to 352, a crop starting at 16 gives 16 * 352 / 704 = 8.
LONG CVTDDrawDevice::SetSourceRect(LONG l, LONG t, LONG r, LONG b, int which) {
    CVTDDrawLockHold hold(&Lock); // the field thread blits from SourceRect
    if (which == 0)
        CropRect = RECT{l, t, r, b};
    else if (which == 1)
        CaptureWindowRect = RECT{l, t, r, b};
    const LONG W = Width(MaxSourceRect), H = Height(MaxSourceRect);
    const LONG w = Width(CaptureWindowRect), h = Height(CaptureWindowRect);
    // Guards the divisions below. The new crop or capture window is already stored by then, but
    // SourceRect keeps its old value.
    if (W <= 0 || H <= 0)
        return VTAPI_OK;
    SourceRect.left = CaptureWindowRect.left + CropRect.left * w / W;
    // The right and bottom edges are measured back from the far side, so an uncropped edge falls
    // exactly on the capture window's edge whatever the rounding.
    SourceRect.right = CaptureWindowRect.right - (MaxSourceRect.right - CropRect.right) * w / W;
    SourceRect.top = CaptureWindowRect.top + CropRect.top * h / H;
    SourceRect.bottom = CaptureWindowRect.bottom - (MaxSourceRect.bottom - CropRect.bottom) * h / H;
    return VTAPI_OK;
}

// ---- targets, primary, clipper, watch window

LONG CVTDDrawDevice::SetClipperState(LONG mode) {
    if (Context) {
        // Only mode 1 sets bit 0; every other mode clears it. The atomic change keeps other bits
        // in the same word, such as the 0x200 that RestoreSurfaces sets, from being lost.
        if (mode == 1)
            __atomic_fetch_or(&Context->Flags, 1u, __ATOMIC_ACQ_REL);
        else
            __atomic_fetch_and(&Context->Flags, ~1u, __ATOMIC_ACQ_REL);
    }
    return CVTDDraw::SetClipperState(mode);
}

// ---- memory and other surfaces

LONG CVTDDrawDevice::AllocSurface(LPDIRECTDRAWSURFACE* out, int kind, DWORD width, DWORD height) {
    // The second head reports success with a null surface, so callers must test the pointer as
    // well as the status.
    if (SecondHead) {
        if (out)
            *out = nullptr;
        return VTAPI_OK;
    }
    return CVTDDraw::AllocSurface(out, kind, width, height);
}

// ---- MJPEG capture surface of an MJPEG context (first display only: the context holds one)

LONG CVTDDrawDevice::CustomInit() {
    if (!Context || Context->Type != VT_CONTEXT_MJPEG || Context->Display.First() != this)
        return VTAPI_OK;
    const LONG status = VTCreateMjpegCaptureSurface(Context);
    if (status != VTAPI_OK)
        Log(VTLOG_ERROR, "Error creating offscreen MJPEG surface", "CVTDDrawDevice::CustomInit");
    return status;
}

LONG CVTDDrawDevice::CustomUninit() {
    // The condition must stay the same as in CustomInit, so that the display that created the
    // context's one capture surface is the one that releases it.
    if (!Context || Context->Type != VT_CONTEXT_MJPEG || Context->Display.First() != this)
        return VTAPI_OK;
    return VTReleaseMjpegCaptureSurface(Context);
}

// ---- restore after lost surfaces

LONG CVTDDrawDevice::RestoreSurfaces() {
    const bool mjpeg = Context && Context->Type == VT_CONTEXT_MJPEG && Context->Display.First() == this;
    EnterCriticalSection(&Lock);
    // An MJPEG context's first display judges loss by the capture surface, the others by their
    // video surface. The lock keeps the surface from being released between the read and IsLost.
    LPDIRECTDRAWSURFACE probe =
        mjpeg ? static_cast<LPDIRECTDRAWSURFACE>(Context->MjpegCaptureSurface) : VideoSurfaces[0];
    const bool lost = probe && probe->IsLost() == DDERR_SURFACELOST;
    LeaveCriticalSection(&Lock);
    if (lost) {
        if (Context)
            __atomic_fetch_or(&Context->Flags, 0x200u, __ATOMIC_ACQ_REL); // held while it is rebuilt
        if (g_process.ResSwitchCallbacks[0])
            g_process.ResSwitchCallbacks[0](0);
        // The event stays unsignalled during the rebuild, so anyone waiting on it is held until
        // endSwitch sets it.
        if (g_process.ResSwitchEvents[3])
            ResetEvent(g_process.ResSwitchEvents[3]);
        if (mjpeg)
            VTReleaseMjpegCaptureSurface(Context);
        // No VBI reader may go on into released surfaces; the board configuration brings the users back.
        if (Context && Context->Display.First() == this &&
            __atomic_load_n(&VTVbiSelection(Context->BoardRecord()), __ATOMIC_ACQUIRE) != 0)
            StopVbiForRebuild(Context);
    }
    const LONG result = CVTDDraw::RestoreSurfaces();
    if (result == 1)
        return VTAPI_OK;
    // Shared by the failure exit and the normal end, so that neither leaves waiters blocked or bit
    // 0x200 set.
    auto endSwitch = [this] {
        if (g_process.ResSwitchEvents[3])
            SetEvent(g_process.ResSwitchEvents[3]);
        if (Context)
            __atomic_fetch_and(&Context->Flags, ~0x200u, __ATOMIC_ACQ_REL);
    };
    if (result != VTAPI_OK) {
        endSwitch();
        return result;
    }
    VTDisplayMode mode = g_process.DisplayMode;
    if (mode.Bpp == 32 && mode.Width > 1024 && ChipKind < 2) {
        CVTDDrawLockHold hold(&Lock);
        OverlayAvailable = OverlayInUse = FALSE;
    }
    if (Context) {
        // The board record follows the desktop as the attach records it.
        VTAPI_BOARD& b = Context->BoardRecord();
        b.DesktopWidth = mode.Width;
        b.DesktopHeight = mode.Height;
        b.DesktopBpp = mode.Bpp;
        if (mjpeg)
            VTCreateMjpegCaptureSurface(Context);
        if (Context->Display.First() == this) {
            // The configuration is read before SelectedConfig is cleared, then selected again
            // through the usual call. Until one is selected, StartVideo without update does
            // nothing.
            const LONG config = VTGetBoardConfig(Context->Token);
            b.SelectedConfig = 0;
            VTSetBoardConfig(Context->Token, config);
        }
    }
    // The crop returns to the default margins of CreateScalerSurfaces, while the capture window,
    // and with it the scaler size, is kept.
    SetSourceRect(MaxSourceRect.left + 16, MaxSourceRect.top + (Is625Line() ? 10 : 4), MaxSourceRect.right,
                  MaxSourceRect.bottom - 4, 0);
    if (DirectDraw) {
        DDCAPS caps{};
        caps.dwSize = sizeof caps;
        if (SUCCEEDED(DirectDraw->GetCaps(&caps, nullptr)) && !SecondHead) {
            SavedMinStretch = 0;
            SavedMaxStretch = caps.dwMaxOverlayStretch;
            if (!OverlayLimitsRestored) {
                MinStretch = SavedMinStretch;
                MaxStretch = SavedMaxStretch;
                if (Context && VTQueryDeviceCapability(Context->Board, 4))
                    MinStretch = std::max<DWORD>(MinStretch, 1000);
            }
        }
    }
    if (ChipKind == 2) {
        LPDIRECTDRAWSURFACE primary = Primary;
        if (!primary && DirectDraw) {
            DDSURFACEDESC d = NewDesc();
            d.dwFlags = DDSD_CAPS;
            d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
            if (FAILED(DirectDraw->CreateSurface(&d, &primary, nullptr)))
                primary = nullptr;
        } else if (primary) {
            // The extra reference balances the Release below, which serves both the display's own
            // primary and one created just for this lock.
            primary->AddRef();
        }
        if (primary) {
            DDSURFACEDESC locked = NewDesc();
            if (SUCCEEDED(primary->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
                OutputDescriptor.PrimaryAddress = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(locked.lpSurface));
                primary->Unlock(nullptr);
            }
            primary->Release();
        }
    }
    StartVideo(TRUE, FALSE);
    UpdateOverlay(&DestRect, TRUE);
    // The desktop was repainted at the new depth: the key goes back under the overlay.
    BlitColorKey();
    // Rebuilt surfaces may lie at other addresses, so the descriptor is filled again.
    const DWORD field1 = GetFieldSurfaceAddress(1), field2 = GetFieldSurfaceAddress(2);
    OutputDescriptor.FieldAddress1 = field1;
    OutputDescriptor.FieldAddress0 = field2;
    if (VideoSurfaces[0]) {
        DDSURFACEDESC d = NewDesc();
        if (SUCCEEDED(VideoSurfaces[0]->GetSurfaceDesc(&d)))
            OutputDescriptor.Pitch = static_cast<DWORD>(d.lPitch);
    }
    if (Context) {
        for (DWORD attribute : {624u, 618u}) {
            LONG value = 0;
            // Only attributes that were on are switched off and on again; one that reads 0 or
            // cannot be read is left alone.
            if (VTGetDencAttribute(Context->Board, attribute, &value) == VTAPI_OK && value != 0) {
                VTSetDencAttribute(Context->Board, attribute, 0);
                VTSetDencAttribute(Context->Board, attribute, 1);
            }
        }
    }
    // Runs before the closing callback, so that the callback finds the event set and the rebuild
    // bit cleared.
    endSwitch();
    if (g_process.ResSwitchCallbacks[0])
        g_process.ResSwitchCallbacks[0](1);
    return VTAPI_OK;
}

void CVTDDrawDevice::CopyFrom(CVTDDrawDevice* other) {
    if (!other || other == this)
        return;
    // An uninitialised display is first built like the other one. Init comes first because it
    // stores the context from which the surface steps read the line standard.
    if (!Initialised) {
        Init(other->Context);
        // The other's field mode doubles as the flags: mode 3 has bit 1 set and asks for two
        // surfaces, mode 1 asks for one.
        CreateScalerSurfaces(static_cast<DWORD>(other->FieldMode), other->FieldMode > 2 ? 2 : 1);
        CreateVideoPort();
        CreateGraphicSurfaces();
        if (other->GetVbiSurfaceAddress(1) != 0)
            CreateVbiSurface(0, other->VbiLines, 2);
    }
    SetColorKey(static_cast<DWORD>(other->ColorKeyRgb));
    CaptureWindowRect = other->CaptureWindowRect;
    CropRect = other->CropRect;
    DestRect = other->DestRect;
    SetWatchWindow(other->WatchWindow);
    OutputDescriptor = other->OutputDescriptor;
    // The state is exchanged in one step and before StartVideo, so it is in place when the video
    // starts.
    InterlockedExchange(&DisplayState, other->DisplayState);
    StartVideo(TRUE, FALSE);
}
