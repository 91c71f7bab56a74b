// A display of a device context: the DirectDraw display with the context's attributes, its scaler surfaces,
// the MJPEG capture surface and the restore after a display-mode change.
#pragma once

#include "VTDDraw.h"

#include <cstdint>

class CVTDDrawDevice : public CVTDDraw {
public:
    // dd: the monitor's DirectDraw object (owned from here on) or null; unitType as the display set gives it.
    CVTDDrawDevice(LPDIRECTDRAW dd, const RECT& monitor, LONG unitType);
    ~CVTDDrawDevice() override;

    LONG Init(CVTWindowHandle* context);
    LONG Init() override { return Init(nullptr); }
    LONG BlitField(int field) override;
    LONG RestoreSurfaces() override;
    LONG SetScalerSize(LONG width, LONG height) override;
    DWORD GetVbiSurfaceAddress(int field) override;
    bool WriteVbiSurfaceStart(int field, const void* bytes, std::size_t count) override;
    DWORD GetFieldSurfaceAddress(int field) override;
    LONG StartVideo(BOOL start, BOOL update) override;
    LONG UpdateOverlay(const RECT* rect, BOOL show) override;
    LONG CreateGraphicSurfaces() override;
    LONG CreateVideoPort() override;
    LONG CreateVbiSurface(DWORD flags, DWORD lines, DWORD type) override;
    LONG AllocSurface(LPDIRECTDRAWSURFACE* out, int kind, DWORD width, DWORD height) override;
    LONG GetStillImage(BYTE* buffer, DWORD ignored) override;
    LONG SetClipperState(LONG mode) override;
    LONG RegisterFieldEvents() override;
    LONG UnregisterFieldEvents() override;
    LONG CustomInit() override;
    LONG CustomUninit() override;

    virtual LONG SetVbiLinesByStandard(DWORD ignored);
    virtual LONG SetSourceRect(LONG l, LONG t, LONG r, LONG b, int which);
    virtual LONG EnableOverlayLimits(BOOL on);

    LONG CreateScalerSurfaces(DWORD flags, DWORD count);
    void CopyFrom(CVTDDrawDevice* other);

    bool Is625Line() const; // attribute 113 of the context (525-line without a context)

private:
    // The watched window and its client rectangle on the screen; false when it is no window. Looked up again only
    // when the window manager reports a change to its windows' layout (a window of another process every time).
    bool FindWatchedWindow(HWND window, RECT* client);

    // What the field thread last found of the watched window (the field thread's own).
    struct WatchedPlace {
        HWND window = nullptr;
        std::uint64_t layout = 0; // the window manager's layout generation it was found in
        bool own = false;         // a window of this process, whose changes move the generation on
        bool exists = false;
        RECT client{}; // screen coordinates
    };
    WatchedPlace Watched;
};
