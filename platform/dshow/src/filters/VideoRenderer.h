// The Video Renderer: draws every sample into its window with GDI (RGB and YUY2 pictures), or, on an overlay
// connection (MEDIASUBTYPE_Overlay), paints the colour key and tells the upstream filter the clip list through
// IOverlay on its input pin. IVideoWindow places the window; IBasicVideo describes and captures the picture.
#pragma once

#include "dshow/control.h"
#include "dshow/picturesink.h"
#include "dshow/renbase.h"

#include <atomic>
#include <mutex>
#include <vector>

class CVideoRenderer;

class COverlayImpl : public IOverlay {
public:
    explicit COverlayImpl(CVideoRenderer* renderer) : m_pRenderer(renderer) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetPalette(DWORD* pdwColors, PALETTEENTRY** ppPalette) override;
    STDMETHODIMP SetPalette(DWORD dwColors, PALETTEENTRY* pPalette) override;
    STDMETHODIMP GetDefaultColorKey(COLORKEY* pColorKey) override;
    STDMETHODIMP GetColorKey(COLORKEY* pColorKey) override;
    STDMETHODIMP SetColorKey(COLORKEY* pColorKey) override;
    STDMETHODIMP GetWindowHandle(HWND* pHwnd) override;
    STDMETHODIMP GetClipList(RECT* pSourceRect, RECT* pDestinationRect, RGNDATA** ppRgnData) override;
    STDMETHODIMP GetVideoPosition(RECT* pSourceRect, RECT* pDestinationRect) override;
    STDMETHODIMP Advise(IOverlayNotify* pOverlayNotify, DWORD dwInterests) override;
    STDMETHODIMP Unadvise() override;

private:
    CVideoRenderer* m_pRenderer;
};

class CVideoInputPin : public CRendererInputPin, public IVideoPictureSink {
public:
    CVideoInputPin(CVideoRenderer* pRenderer, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP ShowPicture(const BYTE* picture, LONG bytes) override;
    // Buffers in the pool the upstream pin delivers from (0 when not known).
    LONG PoolBuffers();

private:
    CVideoRenderer* m_pVideo;
};

class CVideoRenderer : public CBaseVideoRenderer, public IVideoWindow, public IBasicVideo {
public:
    CVideoRenderer(LPUNKNOWN pUnk, HRESULT* phr);
    ~CVideoRenderer() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT BreakConnect() override;
    HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
    void OnReceiveFirstSample(IMediaSample* pMediaSample) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME StartTime) override;
    STDMETHODIMP Stop() override;
    HRESULT BeginFlush() override;
    // A picture from outside the stream (IVideoPictureSink on the input pin).
    HRESULT ShowPicture(const BYTE* picture, LONG bytes);

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

#define TELVIO_GRAPH_VW(name, params, args) STDMETHODIMP name params override;
#define TELVIO_GRAPH_BV(name, params, args) STDMETHODIMP name params override;
#include "../graph/GraphForwards.inc"
#undef TELVIO_GRAPH_VW
#undef TELVIO_GRAPH_BV

    HWND Window() const {
        return m_hwnd;
    }
    bool IsOverlay() const {
        return m_bOverlay;
    }
    // Paints the client area: the last picture, or the colour key in overlay mode.
    void Paint(HDC hdc);
    void WindowChanged();
    LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    friend class COverlayImpl;
    friend class CVideoInputPin;

private:
    void DrawImage(HDC hdc);
    RECT DestinationRect();
    RECT SourceRect();
    const BITMAPINFOHEADER* Header() const;

    HWND m_hwnd = nullptr;
    HWND m_drain = nullptr;
    bool m_autoShow = true;
    bool m_bOverlay = false;
    // Paused or running over an overlay connection: the window shows the key, else black (the card shows
    // nothing there then, and the key colour itself must never be seen).
    std::atomic<bool> m_keying{false};
    bool m_cursorHidden = false;
    LONG m_borderColor = 0;
    RECT m_source{};
    RECT m_dest{};
    bool m_defaultSource = true;
    bool m_defaultDest = true;
    COLORKEY m_colorKey{CK_RGB, 0, RGB(16, 0, 16), RGB(16, 0, 16)};
    IOverlayNotify* m_pNotify = nullptr;
    DWORD m_notifyInterests = 0;
    COverlayImpl m_overlay;
    std::mutex m_imageMutex;
    std::vector<BYTE> m_rgb;        // the last picture as a 24-bit DIB (YUY2 is converted)
    BITMAPINFOHEADER m_rgbHeader{}; // header of m_rgb
    // A 32-bit picture is drawn as it came; its 24-bit form is made only when someone asks for it. While the
    // graph streams from a pool with buffers to spare, the last sample itself is kept (one reference) rather than
    // copied; it goes back to its pool at the next picture, at a stop, a flush or a new connection, a stop or flush
    // keeping a copy so the window still repaints.
    std::vector<BYTE> m_picture;        // the last 32-bit picture, as received
    IMediaSample* m_pHeld = nullptr;    // or the sample holding it
    const BYTE* m_heldBits = nullptr;   // the held sample's picture
    BITMAPINFOHEADER m_pictureHeader{}; // its header
    bool m_rgbPending = false;          // m_rgb is still to be made from the 32-bit picture
    const BYTE* PictureBits() const {
        return m_pHeld ? m_heldBits : (m_picture.empty() ? nullptr : m_picture.data());
    }
    // Gives the held sample back to its pool; with `keep` its picture stays as a copy. Outside the image lock.
    void ReturnHeldSample(bool keep);
    void ConvertInType(const BYTE* data, const BITMAPINFOHEADER& b, bool yuy2);
    void ReleaseAndDraw(IMediaSample* previous);
    void ConvertPicture(const BYTE* data, const BITMAPINFOHEADER& b, bool yuy2, const RGBQUAD* palette, DWORD colors,
                        bool is565);
    bool MakeRgb(); // under the image lock: m_rgb is there (made now when pending); false without a picture
};
