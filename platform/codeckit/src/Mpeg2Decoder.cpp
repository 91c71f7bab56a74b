// The MPEG-2 decoder filter: the splitter's elementary video in, pictures (RGB32 or YUY2) out of "XForm Out",
// whose IMediaPosition passes seeking to the splitter.
#include "codeckit/codeckit.h"
#include "dshow/transfrm.h"
#include "dshow/vfwmsgs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

const AMOVIESETUP_MEDIATYPE kInTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
                                          {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload}};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
                                           {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kInTypes},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kOutTypes}};

class CZedevMpeg2Decoder : public CTransformFilter {
public:
    CZedevMpeg2Decoder(LPUNKNOWN pUnk, HRESULT*)
        : CTransformFilter(TEXT("Zedev MPEG-2 Video Decoder"), pUnk, CLSID_ZedevMpeg2Decoder) {}
    ~CZedevMpeg2Decoder() override { Close(); }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_ZedevMpeg2DecoderSetup; }

    HRESULT CheckInputType(const CMediaType* mt) override {
        if (*mt->Type() != MEDIATYPE_Video ||
            (*mt->Subtype() != MEDIASUBTYPE_MPEG2_VIDEO && *mt->Subtype() != MEDIASUBTYPE_MPEG1Payload) ||
            *mt->FormatType() != FORMAT_VideoInfo || mt->FormatLength() < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
        if (vih->bmiHeader.biWidth < 16 || vih->bmiHeader.biWidth > 4096 || vih->bmiHeader.biHeight < 16 ||
            vih->bmiHeader.biHeight > 4096)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        if (iPosition < 0)
            return E_INVALIDARG;
        if (iPosition > 1)
            return VFW_S_NO_MORE_ITEMS;
        const auto* in = reinterpret_cast<const VIDEOINFOHEADER*>(m_pInput->CurrentMediaType().Format());
        bool rgb = iPosition == 0;
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        std::memset(vih, 0, sizeof *vih);
        vih->AvgTimePerFrame = in->AvgTimePerFrame;
        BITMAPINFOHEADER& b = vih->bmiHeader;
        b.biSize = sizeof b;
        b.biWidth = in->bmiHeader.biWidth;
        b.biHeight = in->bmiHeader.biHeight;
        b.biPlanes = 1;
        b.biBitCount = rgb ? 32 : 16;
        b.biCompression = rgb ? 0 : telvio::dshow::Fourcc('Y', 'U', 'Y', '2');
        b.biSizeImage = static_cast<DWORD>(b.biWidth * b.biHeight * b.biBitCount / 8);
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(rgb ? &MEDIASUBTYPE_RGB32 : &MEDIASUBTYPE_YUY2);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetSampleSize(b.biSizeImage);
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (FAILED(CheckInputType(in)) || *out->Type() != MEDIATYPE_Video ||
            (*out->Subtype() != MEDIASUBTYPE_RGB32 && *out->Subtype() != MEDIASUBTYPE_YUY2) ||
            *out->FormatType() != FORMAT_VideoInfo || out->FormatLength() < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(in->Format());
        const auto* vo = reinterpret_cast<const VIDEOINFOHEADER*>(out->Format());
        if (vo->bmiHeader.biWidth != vi->bmiHeader.biWidth ||
            std::abs(vo->bmiHeader.biHeight) != vi->bmiHeader.biHeight)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        const auto* vo = reinterpret_cast<const VIDEOINFOHEADER*>(m_pOutput->CurrentMediaType().Format());
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 3);
        // Room for a standard-definition picture at least: a stream may change to it on the way.
        pProps->cbBuffer = std::max<LONG>(
            pProps->cbBuffer, std::max<LONG>(kLargestChange, static_cast<LONG>(vo->bmiHeader.biWidth *
                                                                               std::abs(vo->bmiHeader.biHeight) * 4)));
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        return pAlloc->SetProperties(pProps, &actual);
    }
    HRESULT StartStreaming() override {
        Close();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
        if (!codec)
            return E_FAIL;
        m_ctx = avcodec_alloc_context3(codec);
        m_ctx->thread_count = 1;
        if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
            Close();
            return E_FAIL;
        }
        m_parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        const auto* vi = reinterpret_cast<const VIDEOINFOHEADER*>(m_pInput->CurrentMediaType().Format());
        m_frameTime = vi->AvgTimePerFrame > 0 ? vi->AvgTimePerFrame : 333667;
        m_nextTime = kUnknownTime;
        m_inputStamped = false;
        m_synced = false;
        m_window = ~0u;
        return S_OK;
    }
    HRESULT StopStreaming() override {
        Close();
        return S_OK;
    }
    HRESULT Receive(IMediaSample* in) override {
        if (!m_ctx)
            return VFW_E_WRONG_STATE;
        if (in->IsDiscontinuity() == S_OK)
            Flush();
        BYTE* sampleData = nullptr;
        in->GetPointer(&sampleData);
        LONG length = in->GetActualDataLength();
        if (length <= 0)
            return S_OK;
        REFERENCE_TIME start = 0, stop = 0;
        int64_t pts = SUCCEEDED(in->GetTime(&start, &stop)) ? start : AV_NOPTS_VALUE;
        if (pts != AV_NOPTS_VALUE)
            m_inputStamped = true;
        // The parser reads a little past what it is given: a zeroed tail, as the library asks of its input.
        m_input.resize(static_cast<size_t>(length) + 4 + AV_INPUT_BUFFER_PADDING_SIZE);
        BYTE* data = m_input.data();
        if (!m_synced) {
            const LONG from = FindGroupStart(sampleData, length);
            if (from == kNotFound)
                return S_OK;
            if (m_sawPicture)
                pts = AV_NOPTS_VALUE; // the packet's stamp is the picture's that started in the part passed over
            // A start code begun in the sample before: its first bytes are known.
            static const BYTE kPrefix[3] = {0, 0, 1};
            const LONG carried = from < 0 ? -from : 0;
            std::memcpy(data, kPrefix + 3 - carried, static_cast<size_t>(carried));
            std::memcpy(data + carried, sampleData + from + carried, static_cast<size_t>(length - from - carried));
            length = length - from;
            m_synced = true;
        } else {
            std::memcpy(data, sampleData, static_cast<size_t>(length));
        }
        std::memset(data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        while (length > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            int used = av_parser_parse2(m_parser, m_ctx, &out, &outSize, data, length, pts, pts, 0);
            if (used < 0)
                return S_OK;
            data += used;
            length -= used;
            pts = AV_NOPTS_VALUE;
            if (outSize > 0) {
                HRESULT hr = Decode(out, outSize, m_parser->pts);
                if (hr != S_OK)
                    return hr;
            }
        }
        return S_OK;
    }
    HRESULT EndOfStream() override {
        if (m_ctx) {
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(m_parser, m_ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (outSize > 0)
                Decode(out, outSize, m_parser->pts);
            Decode(nullptr, 0, AV_NOPTS_VALUE);
            Flush();
        }
        return CTransformFilter::EndOfStream();
    }
    HRESULT EndFlush() override {
        {
            CAutoLock lock(&m_csReceive);
            if (m_ctx)
                Flush();
        }
        return CTransformFilter::EndFlush();
    }

private:
    // Data from a new place. The running time goes too: it belongs to the old segment, and a picture without a
    // stamp after a seek would be held by the renderer until the old timeline's time came round again.
    // The output type for pictures of a new size, when downstream accepts it; the pin takes it at once and the
    // next sample carries it.
    bool NewOutputSize(int width, int height) {
        if (width < 16 || height < 16 || static_cast<LONGLONG>(width) * height * 4 > kLargestChange)
            return false;
        CMediaType mt = m_pOutput->CurrentMediaType();
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.Format());
        const bool rgb = *mt.Subtype() == MEDIASUBTYPE_RGB32;
        vih->bmiHeader.biWidth = width;
        vih->bmiHeader.biHeight = vih->bmiHeader.biHeight < 0 ? -height : height;
        vih->bmiHeader.biSizeImage = static_cast<DWORD>(width * height * (rgb ? 4 : 2));
        vih->rcSource = vih->rcTarget = RECT{0, 0, 0, 0};
        mt.SetSampleSize(vih->bmiHeader.biSizeImage);
        IPin* peer = m_pOutput->GetConnected();
        if (!peer || peer->QueryAccept(&mt) != S_OK)
            return false;
        m_pOutput->SetMediaType(&mt);
        m_typeChanged = true;
        return true;
    }

    // Where decoding can begin after a flush: the first sequence or group header, as an offset into the sample
    // (negative when its start code began in the sample before), or kNotFound. Data from a seek's pack may start
    // inside the picture before: the parser would give that tail the packet's stamp, and the picture it belongs
    // to none.
    static constexpr LONG kNotFound = std::numeric_limits<LONG>::min();
    LONG FindGroupStart(const BYTE* p, LONG n) {
        m_sawPicture = false;
        for (LONG i = 0; i < n; ++i) {
            const std::uint32_t window = m_window;
            m_window = (m_window << 8) | p[i];
            if ((window & 0xFFFFFFu) != 0x000001u)
                continue;
            if (p[i] == 0xB3 || p[i] == 0xB8)
                return i - 3;
            if (p[i] == 0x00)
                m_sawPicture = true;
        }
        return kNotFound;
    }
    void Flush() {
        m_synced = false;
        m_window = ~0u;
        avcodec_flush_buffers(m_ctx);
        av_parser_close(m_parser);
        m_parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
        m_nextTime = kUnknownTime;
        m_inputStamped = false;
    }
    void Close() {
        av_parser_close(m_parser);
        m_parser = nullptr;
        avcodec_free_context(&m_ctx);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        sws_freeContext(m_sws);
        m_sws = nullptr;
    }
    HRESULT Decode(uint8_t* data, int size, int64_t pts) {
        if (data) {
            m_packet->data = data;
            m_packet->size = size;
            m_packet->pts = pts;
            m_packet->dts = AV_NOPTS_VALUE;
            if (avcodec_send_packet(m_ctx, m_packet) < 0)
                return S_OK; // a damaged picture is skipped
        } else {
            avcodec_send_packet(m_ctx, nullptr);
        }
        for (;;) {
            int err = avcodec_receive_frame(m_ctx, m_frame);
            if (err < 0)
                return S_OK;
            HRESULT hr = DeliverFrame();
            av_frame_unref(m_frame);
            if (hr != S_OK)
                return hr;
        }
    }
    HRESULT DeliverFrame() {
        const auto* vo = reinterpret_cast<const VIDEOINFOHEADER*>(m_pOutput->CurrentMediaType().Format());
        int w = vo->bmiHeader.biWidth, h = std::abs(vo->bmiHeader.biHeight);
        // A picture of another size: downstream is asked to take the new type with it.
        bool changed = false;
        if (m_frame->width != w || m_frame->height != h) {
            if (!NewOutputSize(m_frame->width, m_frame->height))
                return S_OK;
            changed = true;
            vo = reinterpret_cast<const VIDEOINFOHEADER*>(m_pOutput->CurrentMediaType().Format());
            w = m_frame->width;
            h = m_frame->height;
        }
        const bool stamped = m_frame->best_effort_timestamp != AV_NOPTS_VALUE;
        // After a seek a picture without a stamp has no known time until a stamped one came: it may lie before the
        // time asked, and is not shown.
        if (!stamped && m_nextTime == kUnknownTime) {
            if (m_inputStamped)
                return S_OK;
            m_nextTime = 0; // a stream without stamps counts its pictures from the segment's start
        }
        REFERENCE_TIME start = stamped ? m_frame->best_effort_timestamp : m_nextTime;
        REFERENCE_TIME stop = start + m_frameTime;
        m_nextTime = stop;
        // A seek starts at the group of pictures before the asked time: the pictures that end before it are
        // decoded only for those that follow, and never shown.
        if (stop <= 0)
            return S_OK;
        bool rgb = *m_pOutput->CurrentMediaType().Subtype() == MEDIASUBTYPE_RGB32;
        // The converter is kept while the picture's form stays: the library's own cache makes it anew for every
        // picture when the output has an unused alpha byte.
        const SwsForm form{w, h, m_frame->format, rgb};
        if (!m_sws || !(form == m_swsForm)) {
            sws_freeContext(m_sws);
            m_sws = sws_getContext(w, h, static_cast<AVPixelFormat>(m_frame->format), w, h,
                                   rgb ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_YUYV422, SWS_BILINEAR, nullptr, nullptr, nullptr);
            m_swsForm = form;
        }
        if (!m_sws)
            return E_FAIL;
        IMediaSample* out = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        BYTE* buffer = nullptr;
        out->GetPointer(&buffer);
        int stride = w * (rgb ? 4 : 2);
        if (static_cast<LONGLONG>(stride) * h > out->GetSize()) {
            out->Release();
            return S_OK;
        }
        if (changed || m_typeChanged) {
            // Until a sample carries it (the first one after the change), the new type goes with each.
            CMediaType mt = m_pOutput->CurrentMediaType();
            out->SetMediaType(&mt);
            m_typeChanged = false;
        }
        uint8_t* dst[1] = {buffer};
        int dstStride[1] = {stride};
        if (rgb && vo->bmiHeader.biHeight > 0) { // bottom-up DIB
            dst[0] = buffer + static_cast<size_t>(stride) * (h - 1);
            dstStride[0] = -stride;
        }
        sws_scale(m_sws, m_frame->data, m_frame->linesize, 0, h, dst, dstStride);
        out->SetActualDataLength(stride * h);
        out->SetTime(&start, &stop);
        out->SetSyncPoint(TRUE);
        hr = m_pOutput->Deliver(out);
        out->Release();
        return hr;
    }

    AVCodecContext* m_ctx = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    struct SwsForm {
        int width = 0, height = 0, format = -1;
        bool rgb = false;
        bool operator==(const SwsForm&) const = default;
    };
    SwsContext* m_sws = nullptr;
    SwsForm m_swsForm;
    std::vector<BYTE> m_input; // the sample being parsed, padded
    REFERENCE_TIME m_frameTime = 333667;
    static constexpr REFERENCE_TIME kUnknownTime = std::numeric_limits<REFERENCE_TIME>::min();
    REFERENCE_TIME m_nextTime = 0;
    bool m_inputStamped = false; // the samples since the last flush carried times
    static constexpr LONG kLargestChange = 720 * 576 * 4;
    bool m_typeChanged = false;   // the output type changed and no sample has carried it yet
    bool m_synced = false;        // a sequence or group header has been found since the last flush
    std::uint32_t m_window = ~0u; // the last bytes looked at while finding it
    bool m_sawPicture = false;    // a picture started in the sample before the header found
};

} // namespace

const AMOVIESETUP_FILTER g_ZedevMpeg2DecoderSetup = {
    &CLSID_ZedevMpeg2Decoder, u"Zedev MPEG-2 Video Decoder", MERIT_NORMAL, 2, kPins, nullptr};

CUnknown* CreateZedevMpeg2Decoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CZedevMpeg2Decoder(pUnk, phr);
}
