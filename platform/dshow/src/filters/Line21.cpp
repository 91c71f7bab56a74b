// The Line 21 decoder: decodes the caption byte pairs of line 21 (CC1 or CC2; pop-on, roll-up and paint-on
// captions) and draws the displayed caption text with GDI into video frames for the mixer above the picture.
#include "dshow/axextend.h"
#include "dshow/sysfilters.h"
#include "dshow/transfrm.h"
#include "dshow/uuids.h"

#include <cstring>
#include <string>

namespace {

const AMOVIESETUP_MEDIATYPE kIn[] = {{&MEDIATYPE_AUXLine21Data, &MEDIASUBTYPE_Line21_BytePair}};
const AMOVIESETUP_MEDIATYPE kOut[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kIn},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOut},
};

constexpr int kRows = 15;
constexpr int kColumns = 32;

// The caption memories and the cursor of one channel.
struct CaptionState {
    std::string displayed[kRows];
    std::string hidden[kRows];
    enum class Mode { PopOn, RollUp, PaintOn } mode = Mode::PopOn;
    int rollRows = 2;
    int row = kRows - 1;
    int column = 0;
    BYTE lastControl[2] = {0, 0};

    std::string* Target() { return mode == Mode::PopOn ? hidden : displayed; }
    void Put(char c) {
        std::string& line = Target()[row];
        if (column >= kColumns)
            column = kColumns - 1;
        if (static_cast<int>(line.size()) <= column)
            line.resize(static_cast<size_t>(column), ' ');
        if (static_cast<int>(line.size()) == column)
            line += c;
        else
            line[static_cast<size_t>(column)] = c;
        ++column;
    }
    void RollUp() {
        int top = row - rollRows + 1;
        if (top < 0)
            top = 0;
        for (int r = top; r < row; ++r)
            displayed[r] = displayed[r + 1];
        displayed[row].clear();
        for (int r = 0; r < top; ++r)
            displayed[r].clear();
        column = 0;
    }
};

// Rows of the preamble address codes: first byte (without the channel bit) and bit 5 of the second.
int PacRow(BYTE b1, BYTE b2) {
    static const int rows[8][2] = {{10, 10}, {0, 1}, {2, 3}, {11, 12}, {13, 14}, {4, 5}, {6, 7}, {8, 9}};
    return rows[b1 & 0x07][(b2 & 0x20) ? 1 : 0];
}

class CLine21Decoder : public CTransformFilter, public IAMLine21Decoder {
public:
    CLine21Decoder(LPUNKNOWN pUnk, HRESULT*) : CTransformFilter("Line 21 Decoder", pUnk, CLSID_Line21Decoder) {
        m_output.biSize = sizeof(BITMAPINFOHEADER);
        m_output.biWidth = 320;
        m_output.biHeight = 240;
        m_output.biPlanes = 1;
        m_output.biBitCount = 32;
        m_output.biCompression = BI_RGB;
        m_output.biSizeImage = GetBitmapSize(&m_output);
    }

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
        CAutoLock lock(&m_stateLock);
        vih->bmiHeader = m_output;
        vih->rcSource = vih->rcTarget = {0, 0, m_output.biWidth, m_output.biHeight};
        mt->SetType(&MEDIATYPE_Video);
        const GUID& sub = m_output.biBitCount == 32 ? MEDIASUBTYPE_RGB32
                          : m_output.biBitCount == 24 ? MEDIASUBTYPE_RGB24
                                                      : MEDIASUBTYPE_RGB565;
        mt->SetSubtype(&sub);
        mt->SetFormatType(&FORMAT_VideoInfo);
        mt->SetSampleSize(m_output.biSizeImage);
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
        if (!IsEqualGUID(*out->Type(), MEDIATYPE_Video) || !IsEqualGUID(*out->FormatType(), FORMAT_VideoInfo) ||
            out->FormatLength() < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(out->Format())->bmiHeader;
        return b.biBitCount == 32 || b.biBitCount == 24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
        if (dir == PINDIR_OUTPUT) {
            CAutoLock lock(&m_stateLock);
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

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        BYTE* data = nullptr;
        in->GetPointer(&data);
        LONG len = in->GetActualDataLength();
        {
            CAutoLock lock(&m_stateLock);
            for (LONG i = 0; i + 1 < len; i += 2)
                Decode(data[i], data[i + 1]);
        }
        return Draw(out);
    }

    // The text of the displayed memory, rows joined by '\n' (empty rows left out).
    std::string DisplayedText() {
        CAutoLock lock(&m_stateLock);
        std::string text;
        for (const std::string& line : m_state.displayed) {
            size_t end = line.find_last_not_of(' ');
            if (end == std::string::npos)
                continue;
            if (!text.empty())
                text += '\n';
            text += line.substr(0, end + 1);
        }
        return text;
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
        if (Service < AM_L21_CCSERVICE_None || Service > AM_L21_CCSERVICE_XDS)
            return E_INVALIDARG;
        CAutoLock lock(&m_stateLock);
        m_service = Service;
        m_state = CaptionState();
        return S_OK;
    }
    STDMETHODIMP GetServiceState(AM_LINE21_CCSTATE* lpState) override {
        if (!lpState)
            return E_POINTER;
        *lpState = m_ccState;
        return S_OK;
    }
    STDMETHODIMP SetServiceState(AM_LINE21_CCSTATE State) override {
        if (State != AM_L21_CCSTATE_Off && State != AM_L21_CCSTATE_On)
            return E_INVALIDARG;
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
            if (b.biWidth <= 0 || b.biWidth > 1920 || b.biHeight == 0 || b.biHeight > 1080 || b.biHeight < -1080 ||
                (b.biBitCount != 24 && b.biBitCount != 32))
                return E_INVALIDARG;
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
    void Decode(BYTE a, BYTE b) {
        BYTE b1 = a & 0x7F, b2 = b & 0x7F;
        if (b1 == 0 && b2 == 0)
            return;
        int wanted = m_service == AM_L21_CCSERVICE_Caption2 || m_service == AM_L21_CCSERVICE_Text2 ? 2 : 1;
        if (b1 >= 0x10 && b1 <= 0x1F) {
            int channel = (b1 & 0x08) ? 2 : 1;
            m_channel = channel;
            // Control codes come twice; the repeat is ignored.
            if (m_state.lastControl[0] == b1 && m_state.lastControl[1] == b2) {
                m_state.lastControl[0] = 0;
                return;
            }
            m_state.lastControl[0] = b1;
            m_state.lastControl[1] = b2;
            if (channel != wanted)
                return;
            Control(static_cast<BYTE>(b1 & ~0x08), b2);
            return;
        }
        m_state.lastControl[0] = 0;
        if (m_channel != wanted || m_service == AM_L21_CCSERVICE_None)
            return;
        for (BYTE c : {b1, b2})
            if (c >= 0x20)
                m_state.Put(c == 0x7F ? ' ' : static_cast<char>(c));
    }

    void Control(BYTE b1, BYTE b2) {
        CaptionState& s = m_state;
        if ((b1 == 0x14 || b1 == 0x15) && b2 >= 0x20 && b2 <= 0x2F) {
            switch (b2) {
            case 0x20: // resume caption loading
                s.mode = CaptionState::Mode::PopOn;
                break;
            case 0x21: // backspace
                if (s.column > 0) {
                    --s.column;
                    std::string& line = s.Target()[s.row];
                    if (static_cast<int>(line.size()) > s.column)
                        line.erase(static_cast<size_t>(s.column), 1);
                }
                break;
            case 0x25:
            case 0x26:
            case 0x27: // roll-up with 2, 3 or 4 rows
                if (s.mode != CaptionState::Mode::RollUp) {
                    for (std::string& line : s.displayed)
                        line.clear();
                    s.row = kRows - 1;
                }
                s.mode = CaptionState::Mode::RollUp;
                s.rollRows = b2 - 0x23;
                s.column = 0;
                break;
            case 0x29: // resume direct captioning
                s.mode = CaptionState::Mode::PaintOn;
                break;
            case 0x2C: // erase displayed memory
                for (std::string& line : s.displayed)
                    line.clear();
                break;
            case 0x2D: // carriage return
                if (s.mode == CaptionState::Mode::RollUp)
                    s.RollUp();
                else if (s.row < kRows - 1) {
                    ++s.row;
                    s.column = 0;
                }
                break;
            case 0x2E: // erase non-displayed memory
                for (std::string& line : s.hidden)
                    line.clear();
                break;
            case 0x2F: // end of caption: the loaded caption is shown
                for (int r = 0; r < kRows; ++r)
                    std::swap(s.displayed[r], s.hidden[r]);
                s.mode = CaptionState::Mode::PopOn;
                break;
            default:
                break;
            }
            return;
        }
        if (b1 == 0x11 && b2 >= 0x20 && b2 <= 0x2F) {
            s.Put(' '); // a mid-row attribute takes a column
            return;
        }
        if (b1 == 0x11 && b2 >= 0x30 && b2 <= 0x3F) {
            s.Put('?'); // special characters outside the basic set
            return;
        }
        if (b2 >= 0x40 && b2 <= 0x7F) {
            // Preamble address: row and indent.
            int row = PacRow(b1, b2);
            if (s.mode == CaptionState::Mode::RollUp) {
                if (row != s.row) {
                    s.displayed[row] = s.displayed[s.row];
                    s.displayed[s.row].clear();
                }
            }
            s.row = row;
            s.column = (b2 & 0x10) ? ((b2 & 0x0E) >> 1) * 4 : 0;
        }
    }

    HRESULT Draw(IMediaSample* out) {
        BITMAPINFOHEADER header;
        std::string rows[kRows];
        bool on;
        {
            CAutoLock lock(&m_stateLock);
            header = m_output;
            for (int r = 0; r < kRows; ++r)
                rows[r] = m_state.displayed[r];
            on = m_ccState == AM_L21_CCSTATE_On;
        }
        BYTE* dst = nullptr;
        out->GetPointer(&dst);
        LONG size = static_cast<LONG>(GetBitmapSize(&header));
        if (out->GetSize() < size)
            return E_FAIL;
        BITMAPINFO bmi{};
        bmi.bmiHeader = header;
        void* bits = nullptr;
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!dc || !bitmap || !bits) {
            if (bitmap)
                DeleteObject(bitmap);
            if (dc)
                DeleteDC(dc);
            return E_OUTOFMEMORY;
        }
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        RECT all{0, 0, header.biWidth, height};
        COLORREF background = m_bgMode == AM_L21_DRAWBGMODE_Opaque ? RGB(0, 0, 0) : static_cast<COLORREF>(m_background);
        HBRUSH fill = CreateSolidBrush(background);
        FillRect(dc, &all, fill);
        DeleteObject(fill);
        if (on) {
            int lineHeight = height / kRows;
            HFONT font = CreateFontA(lineHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0, 0,
                                     "Courier New");
            HGDIOBJ oldFont = SelectObject(dc, font);
            SetTextColor(dc, RGB(255, 255, 255));
            SetBkColor(dc, RGB(0, 0, 0));
            SetBkMode(dc, OPAQUE);
            int left = header.biWidth / 10;
            for (int r = 0; r < kRows; ++r)
                if (!rows[r].empty())
                    TextOutA(dc, left, r * lineHeight, rows[r].c_str(), static_cast<int>(rows[r].size()));
            SelectObject(dc, oldFont);
            DeleteObject(font);
        }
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
    CaptionState m_state;
    int m_channel = 1;
    BITMAPINFOHEADER m_output{};
    AM_LINE21_CCSERVICE m_service = AM_L21_CCSERVICE_Caption1;
    AM_LINE21_CCSTATE m_ccState = AM_L21_CCSTATE_On;
    DWORD m_background = RGB(16, 0, 16);
    BOOL m_redrawAlways = FALSE;
    AM_LINE21_DRAWBGMODE m_bgMode = AM_L21_DRAWBGMODE_Transparent;
};

} // namespace

const AMOVIESETUP_FILTER g_Line21DecoderSetup = {&CLSID_Line21Decoder, u"Line 21 Decoder", MERIT_NORMAL, 2, kPins,
                                                 nullptr};

CUnknown* CreateLine21Decoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CLine21Decoder(pUnk, phr);
}

namespace telvio::dshow {
std::string Line21DisplayedText(IBaseFilter* decoder) {
    return static_cast<CLine21Decoder*>(static_cast<CBaseFilter*>(decoder))->DisplayedText();
}
} // namespace telvio::dshow
