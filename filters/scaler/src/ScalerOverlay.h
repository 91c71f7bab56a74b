// The scaler's overlay engine: tells the card which part of the frame to show, where, around which windows, in
// which key colour and fields, and takes still pictures through the frame-buffer block. No lock of its own:
// the filter's callers serialise it.
#pragma once

#include "vtfilters/LinkType.h"
#include "windows.h"

#include <vector>

class CScalerOverlay {
public:
    CScalerOverlay() = default;
    ~CScalerOverlay();
    CScalerOverlay(const CScalerOverlay&) = delete;
    CScalerOverlay& operator=(const CScalerOverlay&) = delete;

    bool Active() const { return m_active != 0; }
    DWORD Context() const { return m_context; }

    HRESULT Start(const VeltraneVideoFormat& format);
    HRESULT Stop();
    HRESULT WatchWindow(HWND window);
    HRESULT StopWatch();
    HRESULT PauseWatch(BOOL flag);
    HRESULT ClipChange(const RECT* source, const RECT* destination, const RGNDATA* region);
    HRESULT EnableOverlay(BOOL flag);
    HRESULT IsOverlayEnabled(BOOL* flag);
    HRESULT GetAttribute(LONG id, LONG* value);
    HRESULT GetDefaultAttribute(LONG id, LONG* value);
    HRESULT SetAttribute(LONG id, LONG value);
    HRESULT GetFields(LONG* mode);
    HRESULT GetDefaultFields(LONG* mode);
    HRESULT SetFields(LONG mode);
    HRESULT EnableDualFields(LONG flag);
    HRESULT SetColorKey(DWORD value);
    // Needs no connection: asks the first display.
    static HRESULT IsCardDisplayChip(LONG* flag);
    HRESULT SetOcclusion(BOOL flag);
    HRESULT GetMinMaxScaling(double* minimum, double* maximum);
    HRESULT IsUsingColorKey(BOOL* flag);
    HRESULT SetGraphicOverlayState(LONG state);
    HRESULT GraphicGdiObject(LONG flag, HDC* object, RECT* rectangle);
    HRESULT ScaleSingleFrame();
    HRESULT SetFlipFirst(LONG value);
    HRESULT SetFlipSecond(LONG value);
    HRESULT GetFlipFirst(LONG* value);
    HRESULT GetFlipSecond(LONG* value);
    HRESULT AllocFrameBuffer(LONG width, LONG height);
    HRESULT FreeFrameBuffer();
    HRESULT IsFrameBufferMode(BOOL* flag);
    HRESULT CopyFrameBuffer(BYTE* destination);
    // One frame into each of count buffers, each a BITMAPINFOHEADER and the picture.
    HRESULT CaptureFrames(LONG width, LONG height, BYTE** buffers, LONG count);

private:
    HRESULT ReadFlips(LONG* first, LONG* second);

    LONG m_active = 0;
    RECT m_source{};
    RECT m_destination{};
    RECT m_bound{};
    LONG m_overlayWanted = 0;
    LONG m_frameBufferMode = 0;
    LONG m_startFieldMode = 0;
    LONG m_fbWidth = 0, m_fbHeight = 0, m_fbPitch = 0;
    DWORD m_context = 0;
    std::vector<RECT> m_clipCache;
    DWORD m_clipCount = 0;
    HANDLE m_frameReady = nullptr;
    HANDLE m_bufferFree = nullptr;
};
