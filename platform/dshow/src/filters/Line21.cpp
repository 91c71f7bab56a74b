// The Line 21 decoder: decodes the caption byte pairs of line 21 (CC1 or CC2; pop-on, roll-up and paint-on
// captions) and draws the displayed caption text with GDI into video frames for the mixer above the picture.
#include "dshow/line21.h"
#include "dshow/axextend.h"
#include "dshow/sysfilters.h"
#include "dshow/testhooks_line21.h"
#include "dshow/transfrm.h"
#include "dshow/uuids.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

const AMOVIESETUP_MEDIATYPE kIn[] = {{&MEDIATYPE_AUXLine21Data, &MEDIASUBTYPE_Line21_BytePair}};
// The subtype is left open because it depends on the bit depth in use at connection time.
const AMOVIESETUP_MEDIATYPE kOut[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kIn},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOut},
};

constexpr int kRows = telvio::dshow::Line21Captions::kRows;

// Results injected by tests for GetServiceState() and SetServiceState(). They are shared by all
// decoders in the process, and atomic because tests may change them while another thread calls in.
// S_OK means no interference.
std::atomic<HRESULT> g_getStateResult{S_OK};
std::atomic<HRESULT> g_setStateResult{S_OK};

// Two sides meet here: the streaming thread decodes and draws in Transform(), while an application
// changes service, state and format through IAMLine21Decoder. m_stateLock guards the caption
// memory, output header, service and on/off state they share.
class CLine21Decoder : public CTransformFilter, public IAMLine21Decoder {
public:
    CLine21Decoder(LPUNKNOWN pUnk, HRESULT*) : CTransformFilter("Line 21 Decoder", pUnk, CLSID_Line21Decoder) {
        m_output.biSize = sizeof(BITMAPINFOHEADER);
        m_output.biWidth = 320;
        m_output.biHeight = 240;
        m_output.biPlanes = 1;
        m_output.biBitCount = 32;
        m_output.biCompression = BI_RGB;
        // Computed last because it depends on width, height and depth: 320 * 240 * 4 = 307200
        // bytes.
        m_output.biSizeImage = GetBitmapSize(&m_output);
    }

    // Both base classes bring in IUnknown; this supplies one set of its methods, which forwards to
    // the owner when the filter is aggregated.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IAMLine21Decoder))
            return GetInterface(static_cast<IAMLine21Decoder*>(this), ppv);
        return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckInputType(const CMediaType* mt) override {
        return IsEqualGUID(*mt->Type(), MEDIATYPE_AUXLine21Data) &&
                       IsEqualGUID(*mt->Subtype(), MEDIASUBTYPE_Line21_BytePair)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int pos, CMediaType* mt) override {
        if (pos < 0)
            return E_INVALIDARG;
        if (pos > 0)
            return VFW_S_NO_MORE_ITEMS;
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        if (!vih)
            return E_OUTOFMEMORY;
        // Header, rectangles, subtype and sample size are taken under one lock, so that they
        // describe the same format.
        CAutoLock lock(&m_stateLock);
        vih->bmiHeader = m_output;
        vih->rcSource = vih->rcTarget = {0, 0, m_output.biWidth, m_output.biHeight};
        mt->SetType(&MEDIATYPE_Video);
        // The subtype has to agree with the depth in the header: 32 bits gives RGB32 and 24 bits
        // gives RGB24.
        const GUID& sub = m_output.biBitCount == 32   ? MEDIASUBTYPE_RGB32
                          : m_output.biBitCount == 24 ? MEDIASUBTYPE_RGB24
                                                      : MEDIASUBTYPE_RGB565;
        mt->SetSubtype(&sub);
        mt->SetFormatType(&FORMAT_VideoInfo);
        mt->SetSampleSize(m_output.biSizeImage);
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        // The length is checked before the cast, since a shorter format block would be read past
        // its end. Width and height are left to the peer.
        if (!IsEqualGUID(*out->Type(), MEDIATYPE_Video) || !IsEqualGUID(*out->FormatType(), FORMAT_VideoInfo) ||
            out->FormatLength() < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(out->Format())->bmiHeader;
        return b.biBitCount == 32 || b.biBitCount == 24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
        if (dir == PINDIR_OUTPUT) {
            CAutoLock lock(&m_stateLock);
            // Draw() works from m_output, so the agreed type must replace the proposed one. The
            // cast relies on CheckTransform() having accepted this type. The image size is
            // recomputed because uncompressed formats may carry zero there.
            m_output = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format())->bmiHeader;
            m_output.biSizeImage = GetBitmapSize(&m_output);
        }
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES req = *props, actual{};
        req.cBuffers = req.cBuffers < 2 ? 2 : req.cBuffers;
        req.cbBuffer = static_cast<LONG>(GetBitmapSize(&m_output));
        req.cbAlign = req.cbAlign < 1 ? 1 : req.cbAlign;
        HRESULT hr = alloc->SetProperties(&req, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer < req.cbBuffer ? E_FAIL : S_OK;
    }

    // Every input sample yields a full frame drawn from scratch, even if its byte pairs change
    // nothing on screen.
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE* data = nullptr;
        in->GetPointer(&data);
        LONG len = in->GetActualDataLength();
        {
            // This scope ends before Draw(), which takes the lock again only for its snapshot, so
            // GDI work does not hold up the control methods.
            CAutoLock lock(&m_stateLock);
            // Only whole pairs are decoded: with 5 bytes, i takes 0 and 2 and the last byte is
            // ignored.
            for (LONG i = 0; i + 1 < len; i += 2)
                m_captions.Decode(data[i], data[i + 1]);
        }
        return Draw(out);
    }

    // The text of the displayed memory, rows joined by '\n' (empty rows left out).
    std::string DisplayedText() {
        CAutoLock lock(&m_stateLock);
        return m_captions.DisplayedText();
    }

    // IAMLine21Decoder
    STDMETHODIMP GetDecoderLevel(AM_LINE21_CCLEVEL* lpLevel) override {
        if (!lpLevel)
            return E_POINTER;
        *lpLevel = AM_L21_CCLEVEL_TC2;
        return S_OK;
    }
    STDMETHODIMP GetCurrentService(AM_LINE21_CCSERVICE* lpService) override {
        if (!lpService)
            return E_POINTER;
        *lpService = m_service;
        return S_OK;
    }
    STDMETHODIMP SetCurrentService(AM_LINE21_CCSERVICE Service) override {
        if (Service == AM_L21_CCSERVICE_DefChannel)
            Service = AM_L21_CCSERVICE_Caption1;
        // The range test relies on the enum values from None to XDS being in order.
        if (Service < AM_L21_CCSERVICE_None || Service > AM_L21_CCSERVICE_XDS)
            return E_INVALIDARG;
        CAutoLock lock(&m_stateLock);
        m_service = Service;
        // Caption2 and Text2 use channel 2; every other service, None included, selects channel 1.
        m_captions.SetChannel(Service == AM_L21_CCSERVICE_Caption2 || Service == AM_L21_CCSERVICE_Text2 ? 2 : 1);
        // Drops text and modes left from the previous service. Reset() carries the wanted channel
        // over, so it can follow SetChannel().
        m_captions.Reset();
        return S_OK;
    }
    STDMETHODIMP GetServiceState(AM_LINE21_CCSTATE* lpState) override {
        if (!lpState)
            return E_POINTER;
        // Only failure codes are injected; a code such as S_FALSE lets the normal path run.
        if (FAILED(g_getStateResult.load()))
            return g_getStateResult.load();
        CAutoLock lock(&m_stateLock); // the streaming thread reads the state under the lock
        *lpState = m_ccState;
        return S_OK;
    }
    STDMETHODIMP SetServiceState(AM_LINE21_CCSTATE State) override {
        if (State != AM_L21_CCSTATE_Off && State != AM_L21_CCSTATE_On)
            return E_INVALIDARG;
        if (FAILED(g_setStateResult.load()))
            return g_setStateResult.load();
        CAutoLock lock(&m_stateLock);
        // Off stops only the drawing of text. Decoding goes on, so switching back on shows the
        // current captions at once.
        m_ccState = State;
        return S_OK;
    }
    STDMETHODIMP GetOutputFormat(LPBITMAPINFOHEADER lpbmih) override {
        if (!lpbmih)
            return E_POINTER;
        CAutoLock lock(&m_stateLock);
        *lpbmih = m_output;
        return S_OK;
    }
    STDMETHODIMP SetOutputFormat(LPBITMAPINFO lpbmi) override {
        CAutoLock lock(&m_stateLock);
        if (!lpbmi) {
            m_output.biWidth = 320;
            m_output.biHeight = 240;
            m_output.biBitCount = 32;
        } else {
            const BITMAPINFOHEADER& b = lpbmi->bmiHeader;
            // The limits bound the bitmap at 1920 * 1080 * 4 = 8294400 bytes. A negative height
            // means a top-down image and is allowed; zero is not.
            if (b.biWidth <= 0 || b.biWidth > 1920 || b.biHeight == 0 || b.biHeight > 1080 || b.biHeight < -1080 ||
                (b.biBitCount != 24 && b.biBitCount != 32))
                return E_INVALIDARG;
            // The caller's header may be longer or carry other settings, so size, compression and
            // planes are forced to plain RGB values after the copy.
            m_output = b;
            m_output.biSize = sizeof(BITMAPINFOHEADER);
            m_output.biCompression = BI_RGB;
            m_output.biPlanes = 1;
        }
        m_output.biSizeImage = GetBitmapSize(&m_output);
        return S_OK;
    }
    STDMETHODIMP GetBackgroundColor(DWORD* pdwPhysColor) override {
        if (!pdwPhysColor)
            return E_POINTER;
        *pdwPhysColor = m_background;
        return S_OK;
    }
    STDMETHODIMP SetBackgroundColor(DWORD dwPhysColor) override {
        // Draw() uses this colour only in transparent mode; opaque mode fills with black.
        m_background = dwPhysColor;
        return S_OK;
    }
    STDMETHODIMP GetRedrawAlways(LPBOOL lpbOption) override {
        if (!lpbOption)
            return E_POINTER;
        *lpbOption = m_redrawAlways;
        return S_OK;
    }
    STDMETHODIMP SetRedrawAlways(BOOL bOption) override {
        m_redrawAlways = bOption;
        return S_OK;
    }
    STDMETHODIMP GetDrawBackgroundMode(AM_LINE21_DRAWBGMODE* lpMode) override {
        if (!lpMode)
            return E_POINTER;
        *lpMode = m_bgMode;
        return S_OK;
    }
    STDMETHODIMP SetDrawBackgroundMode(AM_LINE21_DRAWBGMODE Mode) override {
        if (Mode != AM_L21_DRAWBGMODE_Opaque && Mode != AM_L21_DRAWBGMODE_Transparent)
            return E_INVALIDARG;
        m_bgMode = Mode;
        return S_OK;
    }

private:
    // Takes a snapshot of the shared state, paints it into a temporary DIB section, then copies
    // the finished bitmap to the sample.
    HRESULT Draw(IMediaSample* out) {
        BITMAPINFOHEADER header;
        std::string rows[kRows];
        bool on;
        {
            CAutoLock lock(&m_stateLock);
            header = m_output;
            for (int r = 0; r < kRows; ++r)
                rows[r] = m_captions.Row(r);
            // When captions are off or no service is chosen, a frame with background alone still
            // goes out, which replaces text shown earlier.
            on = m_ccState == AM_L21_CCSTATE_On && m_service != AM_L21_CCSERVICE_None;
        }
        BYTE* dst = nullptr;
        out->GetPointer(&dst);
        LONG size = static_cast<LONG>(GetBitmapSize(&header));
        // Tested before any GDI object exists, so there is nothing to release on this path.
        if (out->GetSize() < size)
            return E_FAIL;
        BITMAPINFO bmi{};
        bmi.bmiHeader = header;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        // Either creation may fail alone, so whichever object exists is released.
        if (!dc || !bitmap || !bits) {
            if (bitmap)
                DeleteObject(bitmap);
            if (dc)
                DeleteDC(dc);
            return E_OUTOFMEMORY;
        }
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        // The sign only tells the row order in memory. Drawing coordinates need the positive
        // height: -240 becomes 240.
        LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        RECT all{0, 0, header.biWidth, height};
        COLORREF background = m_bgMode == AM_L21_DRAWBGMODE_Opaque ? RGB(0, 0, 0) : static_cast<COLORREF>(m_background);
        HBRUSH fill = CreateSolidBrush(background);
        FillRect(dc, &all, fill);
        DeleteObject(fill);
        if (on) {
            // Integer division may leave a few unused lines at the bottom of the frame.
            int lineHeight = height / kRows;
            HFONT font = CreateFontA(lineHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0, 0,
                                     "Courier New");
            HGDIOBJ oldFont = SelectObject(dc, font);
            SetTextColor(dc, RGB(255, 255, 255));
            SetBkColor(dc, RGB(0, 0, 0));
            // Puts a black box behind the characters, whatever colour fills the rest of the frame.
            SetBkMode(dc, OPAQUE);
            int left = header.biWidth / 10;
            // A row keeps its leading spaces, and the fixed-pitch font turns them into the right
            // indent.
            for (int r = 0; r < kRows; ++r)
                if (!rows[r].empty())
                    TextOutA(dc, left, r * lineHeight, rows[r].c_str(), static_cast<int>(rows[r].size()));
            // GDI objects must be selected out of the DC before they are deleted; the bitmap below
            // follows the same order.
            SelectObject(dc, oldFont);
            DeleteObject(font);
        }
        // GDI may batch its calls. Without the flush, the copy below could miss the last text
        // drawn.
        GdiFlush();
        std::memcpy(dst, bits, static_cast<size_t>(size));
        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
        out->SetActualDataLength(size);
        out->SetSyncPoint(TRUE);
        return S_OK;
    }

    CCritSec m_stateLock;
    telvio::dshow::Line21Captions m_captions;
    BITMAPINFOHEADER m_output{};
    AM_LINE21_CCSERVICE m_service = AM_L21_CCSERVICE_Caption1;
    AM_LINE21_CCSTATE m_ccState = AM_L21_CCSTATE_On;
    DWORD m_background = RGB(16, 0, 16);
    BOOL m_redrawAlways = FALSE;
    AM_LINE21_DRAWBGMODE m_bgMode = AM_L21_DRAWBGMODE_Transparent;
};

} // namespace

const AMOVIESETUP_FILTER g_Line21DecoderSetup = {
    &CLSID_Line21Decoder, u"Line 21 Decoder", MERIT_NORMAL, 2, kPins, nullptr};

CUnknown* CreateLine21Decoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CLine21Decoder(pUnk, phr);
}

namespace telvio::dshow {
std::string Line21DisplayedText(IBaseFilter* decoder) {
    // A static cast without a type check: the argument must be a filter made by
    // CreateLine21Decoder().
    return static_cast<CLine21Decoder*>(static_cast<CBaseFilter*>(decoder))->DisplayedText();
}
} // namespace telvio::dshow

void telvio::dshow::SetLine21ServiceStateFailureForTesting(HRESULT getServiceState, HRESULT setServiceState) {
    // Passing S_OK for both ends the injection.
    g_getStateResult = getServiceState;
    g_setStateResult = setServiceState;
}
