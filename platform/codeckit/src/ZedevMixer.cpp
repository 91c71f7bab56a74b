// The mixer: decoded pictures pass from "Input" to "Output"; while live is on, the last live picture handed
// in through IVuzidEzera replaces them, and each live picture is also handed straight to the renderer
// downstream (IVideoPictureSink on its input pin), so that live pictures are seen whatever the graph's state: a
// paused playback passes no samples. Live pictures come in the format given to SetFormat and are converted to the
// connection's. Whether an overlay exists is the per-user value "NoOverlay" under "Software\Zedev\Mixer"
// (non-zero: none, and SetFormat answers 2).
#include "codeckit/codeckit.h"
#include "dshow/picturesink.h"
#include "dshow/transip.h"
#include "dshow/vfwmsgs.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using telvio::dshow::Fourcc;

// The largest live picture side converted (a capture's pictures are far smaller).
constexpr LONG kMaxLiveSide = 4096;

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTypes},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kTypes}};

bool NoOverlayConfigured() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zedev\\Mixer", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, type = 0, size = sizeof value;
    LONG rc = RegQueryValueExA(key, "NoOverlay", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD && value != 0;
}

// A picture layout as the converter knows it: its pixel format, whether the chroma planes come V first, and for
// RGB whether the rows run bottom-up (a DIB of positive height).
struct Layout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool swapChroma = false;
    bool bottomUp = false;
};

LONG RgbBytes(LONG width, LONG height, int bits) {
    return static_cast<LONG>(WIDTHBYTES(static_cast<DWORD>(width) * bits)) * height;
}

// The live picture's layout from the format set (FourCC 0: RGB, its depth read from the picture's size).
Layout LiveLayout(DWORD fourcc, LONG width, LONG height, LONG bytes) {
    switch (fourcc) {
    case 0:
        for (int bits : {32, 24})
            if (bytes == RgbBytes(width, height, bits))
                return {bits == 32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24, false, true};
        return {};
    case Fourcc('Y', 'U', 'Y', '2'):
    case Fourcc('Y', 'U', 'Y', 'V'):
        return {AV_PIX_FMT_YUYV422};
    case Fourcc('Y', 'V', 'Y', 'U'):
        return {AV_PIX_FMT_YVYU422};
    case Fourcc('U', 'Y', 'V', 'Y'):
        return {AV_PIX_FMT_UYVY422};
    case Fourcc('I', '4', '2', '0'):
    case Fourcc('I', 'Y', 'U', 'V'):
        return {AV_PIX_FMT_YUV420P};
    case Fourcc('Y', 'V', '1', '2'):
        return {AV_PIX_FMT_YUV420P, true};
    case Fourcc('Y', 'V', 'U', '9'):
        return {AV_PIX_FMT_YUV410P, true};
    default:
        return {};
    }
}

// The connection's layout (RGB32, RGB24 and the packed 4:2:2 forms).
Layout OutputLayout(const CMediaType& mt) {
    if (mt.FormatLength() < sizeof(VIDEOINFOHEADER) || !mt.Format())
        return {};
    const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
    const GUID& sub = *mt.Subtype();
    if (sub == MEDIASUBTYPE_RGB32)
        return {AV_PIX_FMT_BGR0, false, b.biHeight > 0};
    if (sub == MEDIASUBTYPE_RGB24)
        return {AV_PIX_FMT_BGR24, false, b.biHeight > 0};
    if (sub == MEDIASUBTYPE_YUY2)
        return {AV_PIX_FMT_YUYV422};
    if (sub == MEDIASUBTYPE_UYVY)
        return {AV_PIX_FMT_UYVY422};
    return {};
}

// A side of a planar picture's chroma planes (rounded up, as the converter takes them).
LONG ChromaSide(const Layout& layout, LONG side) {
    const int shift = layout.format == AV_PIX_FMT_YUV410P ? 2 : 1;
    return (side + (1 << shift) - 1) >> shift;
}

// The planes of a picture of `layout` at `data`, as the converter takes them (a bottom-up picture from its
// last row up).
void Planes(const Layout& layout, BYTE* data, LONG width, LONG height, uint8_t* planes[4], int strides[4]) {
    for (int i = 0; i < 4; ++i) {
        planes[i] = nullptr;
        strides[i] = 0;
    }
    switch (layout.format) {
    case AV_PIX_FMT_BGR0:
    case AV_PIX_FMT_BGR24: {
        const int stride =
            static_cast<int>(WIDTHBYTES(static_cast<DWORD>(width) * (layout.format == AV_PIX_FMT_BGR0 ? 32 : 24)));
        planes[0] = layout.bottomUp ? data + static_cast<size_t>(stride) * (height - 1) : data;
        strides[0] = layout.bottomUp ? -stride : stride;
        return;
    }
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_YVYU422:
    case AV_PIX_FMT_UYVY422:
        planes[0] = data;
        strides[0] = width * 2;
        return;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV410P: {
        const LONG cw = ChromaSide(layout, width), ch = ChromaSide(layout, height);
        BYTE* first = data + static_cast<size_t>(width) * height;
        BYTE* second = first + static_cast<size_t>(cw) * ch;
        planes[0] = data;
        planes[1] = layout.swapChroma ? second : first;
        planes[2] = layout.swapChroma ? first : second;
        strides[0] = width;
        strides[1] = strides[2] = cw;
        return;
    }
    default:
        return;
    }
}

LONG PictureBytes(const Layout& layout, LONG width, LONG height) {
    switch (layout.format) {
    case AV_PIX_FMT_BGR0:
        return RgbBytes(width, height, 32);
    case AV_PIX_FMT_BGR24:
        return RgbBytes(width, height, 24);
    case AV_PIX_FMT_YUYV422:
    case AV_PIX_FMT_YVYU422:
    case AV_PIX_FMT_UYVY422:
        return width * height * 2;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV410P:
        return width * height + 2 * ChromaSide(layout, width) * ChromaSide(layout, height);
    default:
        return 0;
    }
}

class CZedevMixer : public CTransInPlaceFilter, public IVuzidEzera {
public:
    CZedevMixer(LPUNKNOWN pUnk, HRESULT* phr) : CTransInPlaceFilter(TEXT("Zedev Mixer"), pUnk, CLSID_ZedevMixer, phr) {}
    ~CZedevMixer() override {
        if (m_sink)
            m_sink->Release();
        sws_freeContext(m_sws);
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IVuzidEzera)
            return GetInterface(static_cast<IVuzidEzera*>(this), ppv);
        return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_ZedevMixerSetup; }
    HRESULT CheckInputType(const CMediaType* mt) override {
        return *mt->Type() == MEDIATYPE_Video && *mt->FormatType() == FORMAT_VideoInfo ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // The renderer downstream and the connection's picture form are taken when the output connects and let go
    // when it disconnects; a disconnection waits for a live picture being shown to be done with them.
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) override {
        HRESULT hr = CTransInPlaceFilter::CompleteConnect(dir, pReceivePin);
        if (FAILED(hr) || dir != PINDIR_OUTPUT)
            return hr;
        IVideoPictureSink* sink = nullptr;
        if (FAILED(pReceivePin->QueryInterface(IID_IVideoPictureSink, reinterpret_cast<void**>(&sink))))
            sink = nullptr;
        const CMediaType& mt = m_pOutput->CurrentMediaType();
        const BITMAPINFOHEADER* b = mt.FormatLength() >= sizeof(VIDEOINFOHEADER) && mt.Format()
                                        ? &reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader
                                        : nullptr;
        IVideoPictureSink* previous = nullptr;
        {
            std::lock_guard show(m_showMutex);
            previous = m_sink;
            m_sink = sink;
            m_outLayout = OutputLayout(mt);
            m_outWidth = b ? b->biWidth : 0;
            m_outHeight = b ? std::abs(b->biHeight) : 0;
            m_outBytes = PictureBytes(m_outLayout, m_outWidth, m_outHeight);
            if (m_outBytes == 0 && b)
                m_outBytes = static_cast<LONG>(b->biSizeImage);
        }
        if (previous)
            previous->Release();
        return S_OK;
    }
    HRESULT BreakConnect(PIN_DIRECTION dir) override {
        if (dir != PINDIR_OUTPUT)
            return CTransInPlaceFilter::BreakConnect(dir);
        IVideoPictureSink* sink = nullptr;
        {
            std::lock_guard show(m_showMutex);
            sink = m_sink;
            m_sink = nullptr;
            m_outLayout = {};
            m_outWidth = m_outHeight = m_outBytes = 0;
        }
        if (sink)
            sink->Release();
        return CTransInPlaceFilter::BreakConnect(dir);
    }

    HRESULT Transform(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG bytes = sample->GetActualDataLength();
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        std::lock_guard lock(m_mutex);
        if (m_live && !m_livePicture.empty() && static_cast<LONG>(m_livePicture.size()) == bytes)
            std::memcpy(data, m_livePicture.data(), m_livePicture.size());
        if (m_callback)
            m_callback(data, bytes, start, m_callbackContext);
        return S_OK;
    }

    // IVuzidEzera
    STDMETHODIMP GetVersion(LONG* version) override {
        if (!version)
            return E_POINTER;
        *version = 0x00010000;
        return S_OK;
    }
    STDMETHODIMP GetOverlay() override { return NoOverlayConfigured() ? 2 : S_OK; }
    STDMETHODIMP SetFormat(LONG width, LONG height, DWORD fourcc) override {
        if (NoOverlayConfigured())
            return 2;
        if (width < 0 || height < 0)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        m_width = width;
        m_height = height;
        m_fourcc = fourcc;
        return S_OK;
    }
    // On the encoder's thread: the picture is converted to the connection's form, kept for the decoded pictures
    // that pass and, while live is on, drawn by the renderer at once. Nothing here waits for the graph.
    STDMETHODIMP DeliverLive(const BYTE* picture, LONG bytes, LONGLONG) override {
        if (!picture || bytes <= 0)
            return E_POINTER;
        LONG width = 0, height = 0;
        DWORD fourcc = 0;
        bool live = false;
        {
            std::lock_guard lock(m_mutex);
            ++m_liveCount;
            width = m_width;
            height = m_height;
            fourcc = m_fourcc;
            live = m_live;
        }
        std::lock_guard show(m_showMutex);
        const BYTE* shown = Convert(picture, bytes, width, height, fourcc);
        const LONG shownBytes = shown == picture ? bytes : m_outBytes;
        {
            std::lock_guard lock(m_mutex);
            m_livePicture.assign(shown, shown + shownBytes);
        }
        if (live && m_sink && m_outBytes > 0 && shownBytes == m_outBytes)
            m_sink->ShowPicture(shown, shownBytes);
        return S_OK;
    }
    STDMETHODIMP GetLiveCount(LONGLONG* count) override {
        if (!count)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *count = m_liveCount;
        return S_OK;
    }
    STDMETHODIMP SetLive(LONG on) override {
        std::lock_guard lock(m_mutex);
        m_live = on != 0;
        return S_OK;
    }
    STDMETHODIMP GetFormat(LONG* width, LONG* height, DWORD* fourcc) override {
        if (!width || !height || !fourcc)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *width = m_width;
        *height = m_height;
        *fourcc = m_fourcc;
        return S_OK;
    }
    STDMETHODIMP SetRate(LONG factor) override {
        std::lock_guard lock(m_mutex);
        m_rate = factor;
        return S_OK;
    }
    STDMETHODIMP SetFrameCallback(FRAME_CALLBACK callback, void* context) override {
        std::lock_guard lock(m_mutex);
        m_callback = callback;
        m_callbackContext = context;
        return S_OK;
    }

private:
    // Under the show lock: the live picture in the connection's form, scaled to its size (m_converted), or the
    // picture itself when it cannot be converted (then only a picture of the connection's size is used).
    const BYTE* Convert(const BYTE* picture, LONG bytes, LONG width, LONG height, DWORD fourcc) {
        const bool sized = width > 0 && height > 0 && width <= kMaxLiveSide && height <= kMaxLiveSide;
        const Layout in = sized ? LiveLayout(fourcc, width, height, bytes) : Layout{};
        if (in.format == AV_PIX_FMT_NONE || m_outLayout.format == AV_PIX_FMT_NONE || m_outWidth <= 0 ||
            m_outHeight <= 0 || bytes < PictureBytes(in, width, height))
            return picture;
        const ConverterForm form{width, height, in.format, m_outWidth, m_outHeight, m_outLayout.format};
        if (!m_sws || !(form == m_swsForm)) {
            sws_freeContext(m_sws);
            m_sws = sws_getContext(width, height, in.format, m_outWidth, m_outHeight, m_outLayout.format, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
            m_swsForm = form;
        }
        if (!m_sws)
            return picture;
        m_converted.resize(static_cast<size_t>(m_outBytes));
        uint8_t *src[4], *dst[4];
        int srcStride[4], dstStride[4];
        Planes(in, const_cast<BYTE*>(picture), width, height, src, srcStride);
        Planes(m_outLayout, m_converted.data(), m_outWidth, m_outHeight, dst, dstStride);
        sws_scale(m_sws, src, srcStride, 0, height, dst, dstStride);
        return m_converted.data();
    }

    struct ConverterForm {
        LONG inWidth = 0, inHeight = 0;
        AVPixelFormat in = AV_PIX_FMT_NONE;
        LONG outWidth = 0, outHeight = 0;
        AVPixelFormat out = AV_PIX_FMT_NONE;
        bool operator==(const ConverterForm&) const = default;
    };

    std::mutex m_mutex; // the settings, the kept live picture, the callback
    LONG m_width = 0, m_height = 0;
    DWORD m_fourcc = 0;
    bool m_live = false;
    std::vector<BYTE> m_livePicture;
    LONGLONG m_liveCount = 0;
    LONG m_rate = 1;
    FRAME_CALLBACK m_callback = nullptr;
    void* m_callbackContext = nullptr;

    // Taken after m_mutex is let go, never with it: the renderer downstream, the connection's form, the converter.
    std::mutex m_showMutex;
    IVideoPictureSink* m_sink = nullptr;
    Layout m_outLayout;
    LONG m_outWidth = 0, m_outHeight = 0, m_outBytes = 0;
    SwsContext* m_sws = nullptr;
    ConverterForm m_swsForm;
    std::vector<BYTE> m_converted;
};

} // namespace

const AMOVIESETUP_FILTER g_ZedevMixerSetup = {&CLSID_ZedevMixer, u"Zedev Mixer", MERIT_DO_NOT_USE, 2, kPins, nullptr};

CUnknown* CreateZedevMixer(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CZedevMixer(pUnk, phr);
}
