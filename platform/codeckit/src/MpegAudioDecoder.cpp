// The kit's MPEG audio decoder: the splitter's "Audio" (MPEG-1/2 layer I or II) in, 16-bit PCM out. Decoded
// frames go downstream from a thread of the decoder's own, so that a renderer holding a sample (paused, or
// waiting for its time) does not hold up the splitter's other stream.
#include "codeckit/codeckit.h"
#include "dshow/transfrm.h"
#include "dshow/vfwmsgs.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

const AMOVIESETUP_MEDIATYPE kInTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
                                          {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
                                          {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 3, kInTypes},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutTypes}};

constexpr WORD kWaveFormatMpeg = 0x50;
// One layer II frame of stereo 16-bit PCM is 4,608 bytes; the pool holds well over a second of them.
constexpr LONG kOutBuffers = 64;
constexpr LONG kOutBufferSize = 8192;
// A time stamp further than this from the running count restarts the count there.
constexpr REFERENCE_TIME kResyncTolerance = 400000;

// Layer (1 or 2; 0 for anything else) of the first frame header in the data.
int FirstLayer(const BYTE* p, int n) {
    for (int i = 0; i + 4 <= n; ++i) {
        if (p[i] != 0xFF || (p[i + 1] & 0xE0) != 0xE0)
            continue;
        int version = (p[i + 1] >> 3) & 3;
        int layer = 4 - ((p[i + 1] >> 1) & 3);
        int rate = (p[i + 2] >> 2) & 3;
        int bitrate = p[i + 2] >> 4;
        if (version == 1 || layer == 4 || rate == 3 || bitrate == 15)
            continue;
        return layer <= 2 ? layer : 0;
    }
    return 0;
}

class CZedevMpegAudioDecoder : public CTransformFilter {
public:
    CZedevMpegAudioDecoder(LPUNKNOWN pUnk, HRESULT*)
        : CTransformFilter(TEXT("Zedev MPEG Audio Decoder"), pUnk, CLSID_ZedevMpegAudioDecoder) {}
    ~CZedevMpegAudioDecoder() override {
        StopWorker();
        Close();
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_ZedevMpegAudioDecoderSetup; }

    HRESULT CheckInputType(const CMediaType* mt) override {
        const GUID& s = *mt->Subtype();
        if (*mt->Type() != MEDIATYPE_Audio ||
            (s != MEDIASUBTYPE_MPEG1AudioPayload && s != MEDIASUBTYPE_MPEG1Packet && s != MEDIASUBTYPE_MPEG2_AUDIO) ||
            *mt->FormatType() != FORMAT_WaveFormatEx || mt->FormatLength() < sizeof(WAVEFORMATEX) || !mt->Format())
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
        if (w->nChannels < 1 || w->nChannels > 2 || w->nSamplesPerSec < 8000 || w->nSamplesPerSec > 48000)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        if (iPosition < 0)
            return E_INVALIDARG;
        if (iPosition > 0)
            return VFW_S_NO_MORE_ITEMS;
        const auto* in = reinterpret_cast<const WAVEFORMATEX*>(m_pInput->CurrentMediaType().Format());
        auto* w = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        std::memset(w, 0, sizeof *w);
        w->wFormatTag = WAVE_FORMAT_PCM;
        w->nChannels = in->nChannels;
        w->nSamplesPerSec = in->nSamplesPerSec;
        w->wBitsPerSample = 16;
        w->nBlockAlign = static_cast<WORD>(w->nChannels * 2);
        w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&MEDIASUBTYPE_PCM);
        pmt->SetFormatType(&FORMAT_WaveFormatEx);
        pmt->SetSampleSize(w->nBlockAlign);
        pmt->SetTemporalCompression(FALSE);
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (FAILED(CheckInputType(in)) || *out->Type() != MEDIATYPE_Audio || *out->Subtype() != MEDIASUBTYPE_PCM ||
            *out->FormatType() != FORMAT_WaveFormatEx || out->FormatLength() < sizeof(WAVEFORMATEX) || !out->Format())
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* wi = reinterpret_cast<const WAVEFORMATEX*>(in->Format());
        const auto* wo = reinterpret_cast<const WAVEFORMATEX*>(out->Format());
        if (wo->wFormatTag != WAVE_FORMAT_PCM || wo->wBitsPerSample != 16 || wo->nChannels != wi->nChannels ||
            wo->nSamplesPerSec != wi->nSamplesPerSec || wo->nBlockAlign != wo->nChannels * 2)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, kOutBuffers);
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, kOutBufferSize);
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        HRESULT hr = pAlloc->SetProperties(pProps, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer < kOutBufferSize ? E_FAIL : S_OK;
    }

    HRESULT StartStreaming() override {
        Close();
        m_parser = av_parser_init(AV_CODEC_ID_MP2);
        m_parseCtx = avcodec_alloc_context3(nullptr);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_parser || !m_parseCtx || !m_frame || !m_packet) {
            Close();
            return E_OUTOFMEMORY;
        }
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(m_pOutput->CurrentMediaType().Format());
        m_channels = w->nChannels;
        m_rate = static_cast<int>(w->nSamplesPerSec);
        m_timed = false;
        m_nextTime = 0;
        StartWorker();
        return S_OK;
    }
    HRESULT StopStreaming() override {
        StopWorker();
        Close();
        return S_OK;
    }

    HRESULT Receive(IMediaSample* in) override {
        if (!m_parser)
            return VFW_E_WRONG_STATE;
        if (in->IsDiscontinuity() == S_OK)
            ResetDecoder();
        BYTE* data = nullptr;
        in->GetPointer(&data);
        LONG length = in->GetActualDataLength();
        REFERENCE_TIME start = 0, stop = 0;
        int64_t pts = SUCCEEDED(in->GetTime(&start, &stop)) ? start : AV_NOPTS_VALUE;
        while (length > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            int used = av_parser_parse2(m_parser, m_parseCtx, &out, &outSize, data, length, pts, pts, 0);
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
        if (m_parser) {
            uint8_t* out = nullptr;
            int outSize = 0;
            av_parser_parse2(m_parser, m_parseCtx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (outSize > 0)
                Decode(out, outSize, m_parser->pts);
            if (m_ctx)
                Decode(nullptr, 0, AV_NOPTS_VALUE);
        }
        // The end goes after the frames still waiting for the thread.
        {
            std::lock_guard lock(m_queueLock);
            if (m_worker.joinable()) {
                m_queue.push_back(nullptr);
                m_queueSignal.notify_all();
                return S_OK;
            }
        }
        return CTransformFilter::EndOfStream();
    }
    HRESULT BeginFlush() override {
        {
            std::lock_guard lock(m_queueLock);
            m_flushing = true;
            DropQueue();
        }
        // Downstream lets go of a sample the thread is delivering; then the thread is idle.
        HRESULT hr = CTransformFilter::BeginFlush();
        std::unique_lock lock(m_queueLock);
        m_queueSignal.wait(lock, [&] { return !m_delivering; });
        return hr;
    }
    HRESULT EndFlush() override {
        {
            CAutoLock receive(&m_csReceive);
            if (m_parser)
                ResetDecoder();
        }
        {
            std::lock_guard lock(m_queueLock);
            m_flushing = false;
        }
        return CTransformFilter::EndFlush();
    }

private:
    void StartWorker() {
        StopWorker();
        std::lock_guard lock(m_queueLock);
        m_quit = false;
        m_flushing = false;
        m_worker = std::thread([this] { Work(); });
    }
    void StopWorker() {
        {
            std::lock_guard lock(m_queueLock);
            if (!m_worker.joinable())
                return;
            m_quit = true;
            m_queueSignal.notify_all();
        }
        m_worker.join();
        std::lock_guard lock(m_queueLock);
        DropQueue();
    }
    void DropQueue() {
        for (IMediaSample* s : m_queue)
            if (s)
                s->Release();
        m_queue.clear();
    }
    void Work() {
        std::unique_lock lock(m_queueLock);
        for (;;) {
            m_queueSignal.wait(lock, [&] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            IMediaSample* sample = m_queue.front();
            m_queue.pop_front();
            m_delivering = true;
            lock.unlock();
            if (sample) {
                m_pOutput->Deliver(sample);
                sample->Release();
            } else {
                m_pOutput->DeliverEndOfStream();
            }
            lock.lock();
            m_delivering = false;
            m_queueSignal.notify_all();
        }
    }

    void Close() {
        av_parser_close(m_parser);
        m_parser = nullptr;
        avcodec_free_context(&m_ctx);
        avcodec_free_context(&m_parseCtx);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
    }
    void ResetDecoder() {
        if (m_ctx)
            avcodec_flush_buffers(m_ctx);
        av_parser_close(m_parser);
        m_parser = av_parser_init(AV_CODEC_ID_MP2);
        m_timed = false;
    }
    // The codec for the layer of the first frame (layer I and II have decoders of their own).
    bool OpenCodec(const uint8_t* data, int size) {
        int layer = FirstLayer(data, size);
        if (layer == 0)
            return false;
        const AVCodec* codec = avcodec_find_decoder(layer == 1 ? AV_CODEC_ID_MP1 : AV_CODEC_ID_MP2);
        if (!codec)
            return false;
        m_ctx = avcodec_alloc_context3(codec);
        if (!m_ctx)
            return false;
        if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
            avcodec_free_context(&m_ctx);
            return false;
        }
        return true;
    }
    HRESULT Decode(uint8_t* data, int size, int64_t pts) {
        if (data) {
            if (!m_ctx && !OpenCodec(data, size))
                return S_OK; // not a layer I or II frame: skipped
            m_packet->data = data;
            m_packet->size = size;
            m_packet->pts = pts;
            m_packet->dts = AV_NOPTS_VALUE;
            if (avcodec_send_packet(m_ctx, m_packet) < 0)
                return S_OK; // a damaged frame is skipped
        } else {
            avcodec_send_packet(m_ctx, nullptr);
        }
        for (;;) {
            if (avcodec_receive_frame(m_ctx, m_frame) < 0)
                return S_OK;
            HRESULT hr = DeliverFrame();
            av_frame_unref(m_frame);
            if (hr != S_OK)
                return hr;
        }
    }
    HRESULT DeliverFrame() {
        int samples = m_frame->nb_samples;
        int channels = m_frame->ch_layout.nb_channels;
        if (samples <= 0 || channels < 1)
            return S_OK;
        LONG bytes = samples * m_channels * 2;
        IMediaSample* out = nullptr;
        HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        if (out->GetSize() < bytes) {
            out->Release();
            return E_FAIL;
        }
        BYTE* buffer = nullptr;
        out->GetPointer(&buffer);
        ToPcm16(reinterpret_cast<int16_t*>(buffer), samples, channels);
        out->SetActualDataLength(bytes);
        // The running count of samples gives the times; a stamp far from it starts the count again.
        REFERENCE_TIME stamp = m_frame->pts;
        if (stamp != AV_NOPTS_VALUE && (!m_timed || std::llabs(stamp - m_nextTime) > kResyncTolerance)) {
            m_nextTime = stamp;
            m_timed = true;
        }
        REFERENCE_TIME start = m_nextTime;
        REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(samples) * 10000000 / m_rate;
        m_nextTime = stop;
        out->SetTime(&start, &stop);
        out->SetSyncPoint(TRUE);
        std::lock_guard lock(m_queueLock);
        if (m_flushing || !m_worker.joinable()) {
            out->Release();
            return S_OK;
        }
        m_queue.push_back(out);
        m_queueSignal.notify_all();
        return S_OK;
    }
    // Interleaved 16-bit samples in the connection's channel count from the decoder's layout.
    void ToPcm16(int16_t* dst, int samples, int channels) {
        auto fmt = static_cast<AVSampleFormat>(m_frame->format);
        bool planar = av_sample_fmt_is_planar(fmt);
        for (int i = 0; i < samples; ++i) {
            for (int c = 0; c < m_channels; ++c) {
                int src = std::min(c, channels - 1);
                int index = planar ? i : i * channels + src;
                const uint8_t* plane = m_frame->extended_data[planar ? src : 0];
                int v = 0;
                switch (av_get_packed_sample_fmt(fmt)) {
                case AV_SAMPLE_FMT_S16:
                    v = reinterpret_cast<const int16_t*>(plane)[index];
                    break;
                case AV_SAMPLE_FMT_S32:
                    v = reinterpret_cast<const int32_t*>(plane)[index] >> 16;
                    break;
                case AV_SAMPLE_FMT_FLT:
                    v = static_cast<int>(std::lround(reinterpret_cast<const float*>(plane)[index] * 32767.0f));
                    break;
                case AV_SAMPLE_FMT_DBL:
                    v = static_cast<int>(std::lround(reinterpret_cast<const double*>(plane)[index] * 32767.0));
                    break;
                default:
                    v = 0;
                    break;
                }
                dst[i * m_channels + c] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
            }
        }
    }

    AVCodecContext* m_ctx = nullptr;
    AVCodecContext* m_parseCtx = nullptr; // what the parser learns of the stream
    AVCodecParserContext* m_parser = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_channels = 2;
    int m_rate = 44100;
    bool m_timed = false;
    REFERENCE_TIME m_nextTime = 0;

    // Decoded frames on their way downstream; a null entry is the end of the stream.
    std::mutex m_queueLock;
    std::condition_variable m_queueSignal;
    std::deque<IMediaSample*> m_queue;
    std::thread m_worker;
    bool m_quit = false;
    bool m_flushing = false;
    bool m_delivering = false;
};

} // namespace

const AMOVIESETUP_FILTER g_ZedevMpegAudioDecoderSetup = {
    &CLSID_ZedevMpegAudioDecoder, u"Zedev MPEG Audio Decoder", MERIT_NORMAL, 2, kPins, nullptr};

CUnknown* CreateZedevMpegAudioDecoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CZedevMpegAudioDecoder(pUnk, phr);
}
