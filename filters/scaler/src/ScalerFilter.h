// "Veltrane Scaler": the display end of the card's video path. Its input takes the card's private link, its
// output the renderer's overlay connection; the card puts the picture on the screen itself and the filter gives
// it the renderer's window, key colour and clipping. The only samples it takes are the hardware MJPEG
// decoder's pictures of a paused position (CScalerPausedFrame).
#pragma once

#include "ScalerOverlay.h"
#include "ScalerPausedFrame.h"

#include "dshow/streams.h"
#include "dshow/transfrm.h"
#include "vtfilters/CaptureInterfaces.h"
#include "vtfilters/LinkType.h"
#include "vtfilters/ScalerInterfaces.h"

// The helper classes below store pointers to both types before either is defined; pointers need
// only the names.
class CScalerFilter;
class CScalerOutputPin;

// The IUnknown of an embedded interface goes to the filter's outer unknown.
#define SCALER_TABLE_IUNKNOWN                                                                                          \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;                                                     \
    STDMETHODIMP_(ULONG) AddRef() override;                                                                            \
    STDMETHODIMP_(ULONG) Release() override;

// Picture controls offered as a member of the filter. Sharpness and the video standard answer
// E_NOTIMPL, so a caller has to be ready for an interface that supports only part of its methods.
class CScalerProcAmp : public IProcAmp {
public:
    explicit CScalerProcAmp(CScalerFilter* filter) : m_pFilter(filter) {}
    SCALER_TABLE_IUNKNOWN
    STDMETHODIMP GetBrightness(LONG* value) override;
    STDMETHODIMP GetBrightnessDefault(LONG* value) override;
    STDMETHODIMP SetBrightness(LONG value) override;
    STDMETHODIMP GetContrast(LONG* value) override;
    STDMETHODIMP GetContrastDefault(LONG* value) override;
    STDMETHODIMP SetContrast(LONG value) override;
    STDMETHODIMP GetSaturation(LONG* value) override;
    STDMETHODIMP GetSaturationDefault(LONG* value) override;
    STDMETHODIMP SetSaturation(LONG value) override;
    STDMETHODIMP GetHue(LONG* value) override;
    STDMETHODIMP GetHueDefault(LONG* value) override;
    STDMETHODIMP SetHue(LONG value) override;
    STDMETHODIMP GetSharpness(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSharpnessDefault(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetSharpness(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetFields(LONG* value) override;
    STDMETHODIMP GetFieldsDefault(LONG* value) override;
    STDMETHODIMP SetFields(LONG value) override;
    STDMETHODIMP EnableDualFields(LONG enable) override;
    STDMETHODIMP GetStandard(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDetectedStandard(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetStandard(LONG) override { return E_NOTIMPL; }

private:
    // Held without a reference: the filter contains this object, and counting it here would keep
    // the filter alive forever.
    CScalerFilter* m_pFilter;
};

// Still pictures, overlay switching, frame buffer and cropping, again as a member of the filter
// that shares its lifetime.
class CScalerStillImage : public IStillImage {
public:
    explicit CScalerStillImage(CScalerFilter* filter) : m_pFilter(filter) {}
    SCALER_TABLE_IUNKNOWN
    STDMETHODIMP GetStillImage(ULONG* size, BYTE** buffers, LONG count) override;
    STDMETHODIMP GetScaledStillImage(ULONG* size, BYTE** buffers, LONG count, LONG width, LONG height) override;
    STDMETHODIMP EnableOverlay(BOOL flag) override;
    STDMETHODIMP IsOverlayEnabled(BOOL* flag) override;
    STDMETHODIMP AllocFrameBuffer(LONG width, LONG height) override;
    STDMETHODIMP FreeFrameBuffer() override;
    STDMETHODIMP IsFrameBufferMode(BOOL* flag) override;
    STDMETHODIMP CopyFrameBuffer(LONG reserved, BYTE* destination) override;
    STDMETHODIMP PauseWatchWindow(BOOL flag) override;
    STDMETHODIMP ScaleSingleFrame() override;
    STDMETHODIMP SetFirstFlip(LONG value) override;
    STDMETHODIMP GetFirstFlip(LONG* value) override;
    STDMETHODIMP SetSecondFlip(LONG value) override;
    STDMETHODIMP GetSecondFlip(LONG* value) override;
    STDMETHODIMP SetSourceCropping(LONG left, LONG top, LONG right, LONG bottom) override;
    STDMETHODIMP GetSourceCropping(LONG* left, LONG* top, LONG* right, LONG* bottom) override;
    STDMETHODIMP GetMinMaxScalingFactor(double* minimum, double* maximum) override;
    STDMETHODIMP GetOverlayUse(BOOL* flag) override;
    STDMETHODIMP SetGraphicOverlayState(LONG state) override;
    STDMETHODIMP GraphicGdiObject(LONG flag, HDC* object, RECT* rectangle) override;

private:
    // The sizes are 64 bits wide. A product of two LONG values can exceed a LONG: 50000 x 50000 is
    // 2,500,000,000, above the limit of 2,147,483,647.
    HRESULT Capture(ULONG* size, BYTE** buffers, LONG count, LONGLONG width, LONGLONG height);
    CScalerFilter* m_pFilter;
};

// Answers yes or no through the HRESULT itself, without an output parameter.
class CScalerCapabilities : public IVeltraneCapabilities {
public:
    explicit CScalerCapabilities(CScalerFilter* filter) : m_pFilter(filter) {}
    SCALER_TABLE_IUNKNOWN
    STDMETHODIMP HasTuner() override;
    STDMETHODIMP GetVideoInputType() override;
    STDMETHODIMP HasBoardOption() override;
    STDMETHODIMP HasVideoDecoder() override;
    STDMETHODIMP HasHardwareMJPEG() override;
    // S_FALSE is a success code that means no. A caller has to compare with S_OK, since SUCCEEDED
    // is true for both answers.
    STDMETHODIMP QueryReserved1() override { return S_FALSE; }
    STDMETHODIMP HasVideoInput() override;
    STDMETHODIMP QueryReserved2() override { return S_FALSE; }
    STDMETHODIMP IsMSPPresent() override;

private:
    CScalerFilter* m_pFilter;
};

// The renderer's way back to the output pin. It is a separate object, but the pin creates and
// deletes it and its reference counting goes to the pin, so it must not be used after the pin is
// gone.
class CScalerOverlayNotify final : public IOverlayNotify {
public:
    explicit CScalerOverlayNotify(CScalerOutputPin* pin) : m_pPin(pin) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // Palette and position changes are refused; CompleteConnect does not subscribe to them either.
    STDMETHODIMP OnPaletteChange(DWORD, const PALETTEENTRY*) override { return E_UNEXPECTED; }
    STDMETHODIMP OnClipChange(const RECT* source, const RECT* destination, const RGNDATA* region) override;
    STDMETHODIMP OnColorKeyChange(const COLORKEY* key) override;
    STDMETHODIMP OnPositionChange(const RECT*, const RECT*) override { return E_UNEXPECTED; }

private:
    CScalerOutputPin* m_pPin;
};

// Holds the overlay side of the connection. CheckConnect obtains the renderer's IOverlay,
// CompleteConnect subscribes to it, Active and Inactive attach and detach the window, and
// BreakConnect returns everything. GetRendererWindow and RefreshClip work only while the overlay
// is held and otherwise answer VFW_E_NO_INTERFACE.
class CScalerOutputPin : public CTransformOutputPin {
public:
    CScalerOutputPin(CScalerFilter* filter, HRESULT* phr);
    ~CScalerOutputPin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    // For DirectShow this answer means that every input pin leads to every output pin, which holds
    // for one input and one output.
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }

    HRESULT GetRendererWindow(HWND* window);
    HRESULT RefreshClip();
    CScalerOverlay* Engine() const { return m_pEngine; }

private:
    // An owned reference, taken in CheckConnect and dropped in BreakConnect, in the destructor or
    // before another candidate is tried.
    IOverlay* m_pOverlay = nullptr;
    // Owned by the pin. Null if its allocation failed, in which case the constructor reports
    // E_OUTOFMEMORY.
    CScalerOverlayNotify* m_pNotify;
    // 0 before the first activation, 1 while active, 2 after Inactive. Repeated calls in states 1
    // and 2 return S_OK without doing the work again.
    LONG m_activation = 0;
    // Borrowed from the filter. The base class deletes the pins after the filter's own members are
    // destroyed, so the pin's destructor must not touch it.
    CScalerOverlay* m_pEngine;
    // True between a successful Advise and the matching Unadvise.
    bool m_advised = false;
};

// Owns the engine, the format and the link claim that the pins and the embedded interfaces work
// with. The constructor is private, so instances come from CreateInstance, which binds the card
// API first.
class CScalerFilter : public CTransformFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CScalerFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    CTransformInputPin* MakeInputPin(HRESULT* phr) override;
    CTransformOutputPin* MakeOutputPin(HRESULT* phr) override;
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
    // Required by the base class. Receive is overridden and does not call it, so no picture is
    // converted here.
    HRESULT Transform(IMediaSample*, IMediaSample*) override { return E_UNEXPECTED; }
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pPin) override;
    HRESULT BreakConnect(PIN_DIRECTION direction) override;

    CScalerOverlay& Engine() { return m_engine; }
    CScalerPausedFrame& PausedFrame() { return m_pausedFrame; }
    // The cast holds because MakeOutputPin creates nothing but this type. The result is null until
    // the pins have been created.
    CScalerOutputPin* OutputPin() const { return static_cast<CScalerOutputPin*>(m_pOutput); }
    const VeltraneVideoFormat& Format() const { return m_format; }

private:
    CScalerFilter(LPUNKNOWN pUnk, HRESULT* phr);
    // The input comes from the hardware MJPEG decoder, which hands over the frame of a paused position.
    bool PlaysBack();

    // The three members receive this before the filter is fully constructed, which works because
    // their constructors only store the pointer.
    CScalerProcAmp m_procAmp{this};
    CScalerStillImage m_stillImage{this};
    CScalerCapabilities m_capabilities{this};
    // Written whenever CheckInputType accepts a block, so before the connection completes it
    // describes the last type proposed. It is zeroed when the input connection fails to complete
    // or is broken.
    VeltraneVideoFormat m_format{};
    // The source claimed at the input's CompleteConnect, resolved from its token then; what BreakConnect lets go.
    VeltraneLinkToken* m_pClaimed = nullptr;
    CScalerOverlay m_engine;
    CScalerPausedFrame m_pausedFrame;
};

// The extern is needed: a const object at namespace scope is otherwise local to its source file,
// and the definition could not be reached from the module's setup table.
extern const AMOVIESETUP_FILTER g_ScalerSetup;
