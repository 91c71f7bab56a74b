// The per-monitor DirectDraw display: the video-port target surfaces, the video port, the overlay that shows
// them, the clipper, the colour key, the VBI surface, the graphic-overlay surfaces and the display's two worker
// threads. Only the display set of a device context creates and calls these objects.
#pragma once

#include "DisplayObject.h"
#include "FieldEventThread.h"
#include "SurfaceWatchThread.h"

#include "ddraw/ddraw.h"
#include "ddraw/dvp.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class CVTDDraw {
public:
    CVTDDraw();
    virtual ~CVTDDraw();
    CVTDDraw(const CVTDDraw&) = delete;
    CVTDDraw& operator=(const CVTDDraw&) = delete;

    virtual LONG Init();
    virtual LONG Uninit();
    virtual LONG BlitField(int field);
    virtual LONG AdvanceSurface(int field);
    virtual LONG RestoreSurfaces();
    virtual LONG SetScalerSize(LONG width, LONG height);
    virtual DWORD GetVbiSurfaceAddress(int field);
    // Stores bytes at the start of the VBI surface of the field (as GetVbiSurfaceAddress picks it); false
    // when it has none.
    virtual bool WriteVbiSurfaceStart(int field, const void* bytes, std::size_t count);
    virtual DWORD GetFieldSurfaceAddress(int field);
    virtual LONG CreateSurfaces(DWORD flags, DWORD count, DWORD width, DWORD height);
    virtual LONG DestroySurfaces();
    virtual LONG StartVideo(BOOL start, BOOL update);
    virtual LONG UpdateOverlay(const RECT* rect, BOOL show);
    virtual LONG SetTargets(DWORD flags, LPDIRECTDRAWSURFACE frameBuffer);
    virtual LONG CreateGraphicSurfaces();
    virtual DWORD GetTargets() { return Targets; }
    virtual LONG ReleasePrimary();
    virtual LONG GetSurfaceCount();
    virtual BOOL IsOverlayAvailable() { return OverlayAvailable; }
    virtual BOOL IsOverlayInUse() { return OverlayInUse; }
    virtual LONG CreateVideoPort();
    virtual LONG DestroyVideoPort();
    virtual LONG SetVideoPortState(LONG state);
    virtual LONG CreateVbiSurface(DWORD flags, DWORD lines, DWORD type);
    virtual LONG ReleaseVbiSurface();
    virtual LONG SetVbiLineCount(DWORD lines);
    virtual LONG SetColorKey(DWORD rgb);
    virtual LONG GetColorKey(DWORD* out);
    virtual LONG BlitColorKey();
    virtual void SetGraphicOverlayState(BOOL on);
    virtual LONG CopyGraphicRect(const RECT* rect);
    virtual HDC GetGraphicDC(BOOL get);
    virtual LONG GetFreeVideoMemory(DWORD* out);
    virtual LONG AllocSurface(LPDIRECTDRAWSURFACE* out, int kind, DWORD width, DWORD height);
    virtual LONG RegisterFBSurfaceEvents(HANDLE done, HANDLE go);
    virtual LONG SetWatchWindow(HWND hwnd);
    virtual LONG GetStillImage(BYTE* buffer, DWORD ignored);
    virtual LONG SetClipperState(LONG mode);
    virtual LONG GetScalingLimits(DWORD* min, DWORD* max);
    virtual LONG SetFieldSwap(BOOL on);
    virtual BOOL GetFieldSwap() { return FieldSwap; }
    virtual LONG SetPrescaleSize(DWORD width, DWORD height);
    virtual LONG ResetVsyncCounter();
    virtual DWORD PopCompletedFrame();
    virtual DWORD GetVsyncCount();
    virtual LONG CreateSecondarySurface(LPDIRECTDRAWSURFACE source, DWORD width, DWORD height);
    virtual LONG RegisterFieldEvents() = 0;
    virtual LONG UnregisterFieldEvents() = 0;
    virtual LONG CustomInit() { return 0; }
    virtual LONG CustomUninit() { return 0; }

    // The event that woke the field thread last: 1 even, 2 odd.
    LONG LastField = 0;
    BOOL Initialised = FALSE;
    BOOL OverlayAvailable = FALSE;
    BOOL OverlayInUse = FALSE;
    BOOL PrescaleSupported = FALSE;
    LONG DisplayState = 0; // 0 none, 1 every field, 2 one field then 0
    // 0 stopped, 1 running, 2 paused; set by the caller's pause and read by the field thread, so atomic.
    std::atomic<LONG> VideoPortState{0};
    LONG FieldMode = 1; // 1 one field (one surface), 3 both fields (flip chain of two)
    DWORD VbiLines = 0;
    BOOL VbiCapture = FALSE;
    BOOL Restoring = FALSE;
    BOOL Prescaling = FALSE;
    BOOL KeepPictureOnStop = FALSE; // a stop only to set the port up again leaves its picture on the screen
    LONG CurrentSurface = 0;
    DWORD PrescaleWidth = 0, PrescaleHeight = 0;
    ULONG* VsyncCounter = nullptr;
    DWORD VbiExtraLines = 0;
    DWORD BoardRevision = 0;
    DWORD MinStretch = 0, MaxStretch = 0;
    DWORD SurfaceWidth = 0, SurfaceHeight = 0;
    LONG ColorKeyRgb = -1;
    LONG ColorKeyPhysical = -1;
    DDPIXELFORMAT VideoInputFormat{};
    DDPIXELFORMAT RgbOutputFormat{};
    DDPIXELFORMAT Yuy2OutputFormat{};
    DDPIXELFORMAT* OutputFormat = &RgbOutputFormat;
    DWORD SavedTargets = 0;
    LONG SavedSurfaceCount = 0;
    LONG SavedFieldMode = 0;
    DDPIXELFORMAT VbiInputFormat{};
    DDPIXELFORMAT VbiOutputFormat{};
    CVTFieldEventThread FieldThread;
    CVTSurfaceWatchThread WatchThread;
    LPDIRECTDRAW DirectDraw = nullptr;
    LPDIRECTDRAW2 DirectDraw2 = nullptr;
    LPDIRECTDRAWVIDEOPORT VideoPort = nullptr;
    LPDDVIDEOPORTCONTAINER VideoPortContainer = nullptr;
    LPDIRECTDRAWSURFACE Primary = nullptr;
    LPDIRECTDRAWSURFACE FrameBufferSurface = nullptr; // the context's, not owned
    LPDIRECTDRAWSURFACE VideoSurfaces[2] = {};
    LPDIRECTDRAWSURFACE BackBuffer = nullptr; // attached to VideoSurfaces[0]; not counted separately
    LPDIRECTDRAWCLIPPER Clipper = nullptr;
    LPDIRECTDRAWSURFACE VbiSurface = nullptr;
    LPDIRECTDRAWSURFACE CompositionSurface = nullptr;
    LPDIRECTDRAWSURFACE GraphicSurface = nullptr;
    LPDIRECTDRAWSURFACE GdiSurface = nullptr;
    LPDIRECTDRAWSURFACE MirrorSurface = nullptr;
    DWORD* MirrorBlock = nullptr; // +0 address, +4 pitch, +8 FourCC of the first head's video surface
    DWORD Targets = 0;            // bit 0 the screen (watch window), bit 1 the frame-buffer block
    HANDLE DoneEvent = nullptr, GoEvent = nullptr;
    HDC GdiDC = nullptr;
    LONG ChipKind = 0; // 0 other chips, 1 the first family, 2 the two-head family
    CRITICAL_SECTION Lock;
    BOOL LockReady = FALSE;
    BOOL FieldSwap = FALSE;
    BOOL GraphicOverlayOn = FALSE;
    RECT MaxSourceRect{0, 0, 704, 291};
    RECT SourceRect{0, 0, 704, 291};
    RECT DestRect{0, 0, 704, 291}; // relative to the monitor's origin
    RECT FrameBufferRect{};
    RECT GraphicRect{};
    HWND WatchWindow = nullptr;
    VideoOutputDescriptor OutputDescriptor{};
    CVTYUY2BlitQueue* Yuy2Queue = nullptr;
    LONG InstanceNumber = 0;
    RECT CaptureWindowRect{};
    RECT CropRect{};
    CVTWindowHandle* Context = nullptr;
    DWORD SavedMinStretch = 0, SavedMaxStretch = 0;
    BOOL FirstHeadOfTwo = FALSE;
    BOOL OverlayLimitsRestored = FALSE;
    RECT MonitorRect{};
    POINT MonitorOrigin{}; // the monitor's top-left corner on the desktop (MonitorRect carries +1 on its edges)
    BOOL SecondHead = FALSE;
    DWORD DesktopBpp = 0; // the depth the display last saw (graphic overlay keys)

protected:
    LONG InitCore(bool withContext); // steps shared by both forms of Init
    LONG UpdateOverlayOn(const RECT* rect, BOOL show, const RECT& bounds, bool secondHeadRule);
    // The field surface's address, 0 when there is none or it cannot be locked; with bytes, they are stored at
    // its start while it is locked, so they never meet the video port's writes into it.
    DWORD FieldAddress(LPDIRECTDRAWSURFACE surface, int field, bool swap, const void* bytes = nullptr,
                       std::size_t count = 0);
};
