// The Overlay Mixer: takes video on "Input0" (samples or a video-port link that carries none) and shows it in
// the Video Renderer's window through an overlay connection on "Output": the renderer paints the colour key,
// the mixer draws each picture it receives over the renderer's client area.
#include "dshow/amfilter.h"
#include "dshow/sysfilters.h"
#include "dshow/uuids.h"
#include "user/winuser.h"

#include <vector>

namespace {

// The null subtype registers the input for every kind of video; Receive decides later which
// pictures can be drawn.
const AMOVIESETUP_MEDIATYPE kVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kOverlay[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_Overlay}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input0"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideo},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOverlay},
};

class COverlayMixer;

// Carries no pictures itself. It finds the renderer's IOverlay and holds one reference to it from
// CheckConnect until BreakConnect or destruction.
class CMixerOutput : public CBaseOutputPin {
public:
    CMixerOutput(CBaseFilter* f, CCritSec* lock, HRESULT* phr, CBasePin* input)
        : CBaseOutputPin("Overlay mixer output", f, lock, phr, u"Output"), m_pIn(input) {}
    ~CMixerOutput() override {
        if (m_pOverlay)
            m_pOverlay->Release();
    }
    // The peer must answer IOverlay, otherwise the failed query refuses the connection. A pointer
    // left by an earlier attempt is released first, or its reference would leak.
    HRESULT CheckConnect(IPin* pPin) override {
        HRESULT hr = CBaseOutputPin::CheckConnect(pPin);
        if (FAILED(hr))
            return hr;
        if (m_pOverlay) {
            m_pOverlay->Release();
            m_pOverlay = nullptr;
        }
        return pPin->QueryInterface(IID_IOverlay, reinterpret_cast<void**>(&m_pOverlay));
    }
    HRESULT BreakConnect() override {
        if (m_pOverlay) {
            m_pOverlay->Release();
            m_pOverlay = nullptr;
        }
        return CBaseOutputPin::BreakConnect();
    }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(*mt->Type(), MEDIATYPE_Video) && IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_Overlay)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers one type, at position 0, and only once the input is connected, because the picture's
    // size and frame time are copied from the input's type. An input format too short for a
    // VIDEOINFOHEADER gives 720 x 480 instead.
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0)
            return E_INVALIDARG;
        if (pos > 0 || !m_pIn->IsConnected())
            return VFW_S_NO_MORE_ITEMS;
        auto* vi = reinterpret_cast<VIDEOINFO*>(mt->AllocFormatBuffer(sizeof(VIDEOINFO)));
        if (!vi)
            return E_OUTOFMEMORY;
        const CMediaType& in = m_pIn->CurrentMediaType();
        vi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vi->bmiHeader.biPlanes = 1;
        if (in.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
            const auto* src = reinterpret_cast<const VIDEOINFOHEADER*>(in.Format());
            vi->bmiHeader.biWidth = src->bmiHeader.biWidth;
            vi->bmiHeader.biHeight = src->bmiHeader.biHeight;
            vi->AvgTimePerFrame = src->AvgTimePerFrame;
        } else {
            vi->bmiHeader.biWidth = 720;
            vi->bmiHeader.biHeight = 480;
        }
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(&MEDIASUBTYPE_Overlay);
        mt->SetFormatType(&FORMAT_VideoInfo);
        mt->SetVariableSize();
        return S_OK;
    }
    // No data crosses this link, so one buffer of 0 bytes is enough; an alignment below 1 becomes
    // 1.
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES req = *props, actual{};
        req.cBuffers = 1;
        req.cbBuffer = 0;
        req.cbAlign = req.cbAlign < 1 ? 1 : req.cbAlign;
        return alloc->SetProperties(&req, &actual);
    }
    // Low and high are both RGB(16, 0, 16), so exactly one colour is keyed, the same one the
    // renderer reports as its default. The result of SetColorKey is not checked, so a refusal does
    // not keep the graph from starting.
    HRESULT Active() override {
        HRESULT hr = CBaseOutputPin::Active();
        if (FAILED(hr))
            return hr;
        if (m_pOverlay) {
            COLORKEY key{CK_RGB, 0, RGB(16, 0, 16), RGB(16, 0, 16)};
            m_pOverlay->SetColorKey(&key);
        }
        return S_OK;
    }
    // A borrowed pointer without an added reference: null while there is no connection, and not to
    // be kept past BreakConnect.
    IOverlay* Overlay() const { return m_pOverlay; }

private:
    CBasePin* m_pIn;
    IOverlay* m_pOverlay = nullptr;
};

class CMixerInput : public CBaseInputPin {
public:
    CMixerInput(CBaseFilter* f, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin("Overlay mixer input", f, lock, phr, u"Input0") {}
    // Set after construction, since the output pin already needs the input pin in its own
    // constructor.
    void SetOutput(CMixerOutput* out) { m_pOut = out; }
    HRESULT CheckMediaType(const CMediaType* mt) override {
        return IsEqualGUID(*mt->Type(), MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Draws on the thread that delivers the sample. Only the base class's verdict goes back
    // upstream; a picture that cannot be drawn is skipped with S_OK, so the stream goes on.
    STDMETHODIMP Receive(IMediaSample* pSample) override {
        HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK)
            return hr;
        IOverlay* overlay = m_pOut ? m_pOut->Overlay() : nullptr;
        const CMediaType& mt = CurrentMediaType();
        if (!overlay || mt.FormatLength() < sizeof(VIDEOINFOHEADER))
            return S_OK;
        const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
        if (b.biCompression != BI_RGB || (b.biBitCount != 24 && b.biBitCount != 32))
            return S_OK; // only RGB pictures are drawn; other links carry their video elsewhere
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        // A 720 x 480 picture at 24 bits needs 2160 * 480 = 1036800 bytes; a sample with fewer is
        // skipped so that GDI does not read past its end.
        if (pSample->GetActualDataLength() < static_cast<LONG>(GetBitmapSize(&b)))
            return S_OK;
        HWND hwnd = nullptr;
        if (FAILED(overlay->GetWindowHandle(&hwnd)) || !hwnd)
            return S_OK;
        RECT src, dest;
        overlay->GetVideoPosition(&src, &dest);
        RECT client;
        GetClientRect(hwnd, &client);
        HDC dc = GetDC(hwnd);
        if (dc) {
            BITMAPINFO bmi{};
            bmi.bmiHeader = b;
            // A top-down picture has a negative height. StretchDIBits gets the plain line count
            // here, while bmi keeps the sign that tells GDI the row order.
            LONG h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
            StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, b.biWidth, h, data, &bmi, DIB_RGB_COLORS,
                          SRCCOPY);
            ReleaseDC(hwnd, dc);
        }
        return S_OK;
    }

private:
    CMixerOutput* m_pOut = nullptr;
};

class COverlayMixer : public CBaseFilter {
public:
    COverlayMixer(LPUNKNOWN pUnk, HRESULT* phr) : CBaseFilter("Overlay Mixer", pUnk, &m_lock, CLSID_OverlayMixer) {
        // The input comes first because the output's constructor takes it; SetOutput then links
        // the two the other way.
        m_pIn = new CMixerInput(this, &m_lock, phr);
        m_pOut = new CMixerOutput(this, &m_lock, phr, m_pIn);
        m_pIn->SetOutput(m_pOut);
    }
    ~COverlayMixer() override {
        delete m_pIn;
        delete m_pOut;
    }
    int GetPinCount() override { return 2; }
    // Pin 0 is the input and pin 1 the output, in step with GetPinCount and kPins. The cast gives
    // the branches one common pointer type.
    CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(m_pIn) : n == 1 ? m_pOut : nullptr; }

private:
    CCritSec m_lock;
    CMixerInput* m_pIn;
    CMixerOutput* m_pOut;
};

} // namespace

// Intelligent connect passes over filters of this merit, so the mixer has to be added to a graph
// on purpose.
const AMOVIESETUP_FILTER g_OverlayMixerSetup = {
    &CLSID_OverlayMixer, u"Overlay Mixer", MERIT_DO_NOT_USE, 2, kPins, nullptr};

CUnknown* CreateOverlayMixer(LPUNKNOWN pUnk, HRESULT* phr) {
    return new COverlayMixer(pUnk, phr);
}
