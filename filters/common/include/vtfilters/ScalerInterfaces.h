// The scaler's control interfaces beside IProcAmp: still pictures, overlay switching, source cropping and the
// frame-buffer path; and what the board has. The slot order of each interface is fixed.
#pragma once

#include "dshow/strmif.h"

TELVIO_DS_GUID(CLSID_ScalerFilter, 0x665D3481, 0x8E3C, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_IID(IID_IStillImage, 0x66299D05, 0x8E1E, 0x11CF, 0x83, 0xFF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00)
TELVIO_DS_IID(IID_IVeltraneCapabilities, 0x06D1F0C1, 0x9BCC, 0x11D0, 0x9B, 0xE9, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE)

// Each still buffer is a 40-byte BITMAPINFOHEADER and a 24-bit bottom-up picture with 4-byte rows.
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
    // In frame lines.
    STDMETHOD(SetSourceCropping)(LONG left, LONG top, LONG right, LONG bottom) PURE;
    STDMETHOD(GetSourceCropping)(LONG* left, LONG* top, LONG* right, LONG* bottom) PURE;
    STDMETHOD(GetMinMaxScalingFactor)(double* minimum, double* maximum) PURE;
    STDMETHOD(GetOverlayUse)(BOOL* flag) PURE;
    STDMETHOD(SetGraphicOverlayState)(LONG state) PURE;
    // With a non-zero flag the graphic overlay's drawing context comes back in *object.
    STDMETHOD(GraphicGdiObject)(LONG flag, HDC* object, RECT* rectangle) PURE;
};

// S_OK when the board has it, S_FALSE when not; GetVideoInputType answers the decoder type + 1 itself.
struct IVeltraneCapabilities : public IUnknown {
    STDMETHOD(HasTuner)() PURE;
    STDMETHOD(GetVideoInputType)() PURE;
    STDMETHOD(HasBoardOption)() PURE;
    STDMETHOD(HasVideoDecoder)() PURE;
    STDMETHOD(HasHardwareMJPEG)() PURE;
    STDMETHOD(QueryReserved1)() PURE;
    STDMETHOD(HasVideoInput)() PURE;
    STDMETHOD(QueryReserved2)() PURE;
    STDMETHOD(IsMSPPresent)() PURE;
};
