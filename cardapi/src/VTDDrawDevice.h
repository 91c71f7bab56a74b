// A display of a device context: the DirectDraw display with the context's attributes, its scaler surfaces,
// the MJPEG capture surface and the restore after a display-mode change.
#pragma once

#include "VTDDraw.h"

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
};
