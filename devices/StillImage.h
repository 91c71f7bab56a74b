// The scaler filter's still-picture interface as the graph wrapper calls it (slot order; HRESULT results). The
// filter itself lives in its own deliverable.
#pragma once

#include <dshow/strmif.h>
#include <dshow/uuids.h>

TELVIO_DS_GUID(IID_IStillImage, 0x66299D05, 0x8E1E, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)

struct IStillImage : public IUnknown {
    STDMETHOD(GetStillImage)(ULONG* size, BYTE** buffers, LONG count) PURE;
    STDMETHOD(GetScaledStillImage)(ULONG* size, BYTE** buffers, LONG count, LONG width, LONG height) PURE;
    STDMETHOD(EnableOverlay)(BOOL flag) PURE;
    STDMETHOD(IsOverlayEnabled)(BOOL* flag) PURE;
    STDMETHOD(AllocFrameBuffer)(LONG width, LONG height) PURE;
    STDMETHOD(FreeFrameBuffer)() PURE;
    STDMETHOD(IsFrameBufferMode)(BOOL* flag) PURE;
    STDMETHOD(CopyFrameBuffer)(LONG reserved, BYTE* destination) PURE;
    STDMETHOD(PauseWatchWindow)(BOOL flag) PURE;
    STDMETHOD(ScaleSingleFrame)() PURE;
    STDMETHOD(SetFirstFlip)(LONG value) PURE;
    STDMETHOD(GetFirstFlip)(LONG* value) PURE;
    STDMETHOD(SetSecondFlip)(LONG value) PURE;
    STDMETHOD(GetSecondFlip)(LONG* value) PURE;
    STDMETHOD(SetSourceCropping)(LONG left, LONG top, LONG right, LONG bottom) PURE;
    STDMETHOD(GetSourceCropping)(LONG* left, LONG* top, LONG* right, LONG* bottom) PURE;
    STDMETHOD(GetMinMaxScalingFactor)(double* minimum, double* maximum) PURE;
    STDMETHOD(GetOverlayUse)(BOOL* flag) PURE;
    STDMETHOD(SetGraphicOverlayState)(LONG state) PURE;
    STDMETHOD(GraphicGdiObject)(LONG flag, LONG* object, RECT* rectangle) PURE;

protected:
    ~IStillImage() = default;
};
