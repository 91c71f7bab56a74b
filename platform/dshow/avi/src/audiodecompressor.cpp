// Audio Decompressor: the sound formats AVI files carry that the audio renderer does not take (PCM of 24 and 32
// bits and float, in plain and extensible headers, MS and IMA ADPCM, MPEG layer III), and the AC-3 of program
// streams, to 16-bit PCM, decoded by libavcodec.
#include "dshow/avifilters.h"
#include "dshow/transfrm.h"
#include "dshow/vfwmsgs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The null subtype stands for any audio. The real choice is made by SoundOf, through
// CheckInputType, when a pin connects.
const AMOVIESETUP_MEDIATYPE kInTypes[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kInTypes},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutTypes}};

constexpr WORD kTagPcm = 0x0001, kTagMsAdpcm = 0x0002, kTagFloat = 0x0003, kTagImaAdpcm = 0x0011, kTagMp3 = 0x0055,
               kTagAc3 = 0x2000, kTagExtensible = 0xFFFE;

// format points into the media type's own buffer and is not a copy, so a Sound must not be used
// after that media type changes or goes away.
struct Sound {
    AVCodecID codec = AV_CODEC_ID_NONE;
    const WAVEFORMATEX* format = nullptr;
    ULONG formatLength = 0;
};

// The codec of a sound type, AV_CODEC_ID_NONE for one this filter does not decode (16 and 8-bit PCM go to the
// renderer as they are).
Sound SoundOf(const CMediaType* mt) {
    Sound s;
    // The lengths are tested before any header field is read. A type that fails here returns with
    // codec none and format null.
    if (!IsEqualGUID(*mt->Type(), MEDIATYPE_Audio) || !IsEqualGUID(*mt->FormatType(), FORMAT_WaveFormatEx) ||
        mt->FormatLength() < sizeof(WAVEFORMATEX) || !mt->Format())
        return s;
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
    // These bounds protect later arithmetic: the rate is a divisor in Deliver, and at most 8
    // channels of 2 bytes at 192000 Hz give 3072000 bytes a second, which fits the header's
    // fields.
    if (w->nChannels < 1 || w->nChannels > 8 || w->nSamplesPerSec < 1000 || w->nSamplesPerSec > 192000)
        return s;
    WORD tag = w->wFormatTag;
    WORD bits = w->wBitsPerSample;
    // The extensible header names its format by the first word of its sub-format GUID, after the valid bits
    // (2 bytes) and the channel mask (4).
    if (tag == kTagExtensible) {
        // The extension is 22 bytes: 2 of valid bits, 4 of channel mask and 16 of GUID. Both the
        // size the header claims and the bytes really present must cover it.
        if (w->cbSize < 22 || mt->FormatLength() < sizeof(WAVEFORMATEX) + 22)
            return s;
        const BYTE* extra = mt->Format() + sizeof(WAVEFORMATEX);
        // The sub-format begins at offset 2 + 4 = 6. From here on tag holds the inner format,
        // while w->wFormatTag still says extensible.
        std::memcpy(&tag, extra + 6, sizeof tag);
    }
    switch (tag) {
    case kTagPcm:
        // Only the plain header is turned away. 8 or 16-bit PCM in an extensible header passes
        // this test, because wFormatTag differs from tag, and is decoded below.
        if (w->wFormatTag == kTagPcm && (bits == 8 || bits == 16))
            return s;
        s.codec = bits == 8    ? AV_CODEC_ID_PCM_U8
                  : bits == 16 ? AV_CODEC_ID_PCM_S16LE
                  : bits == 24 ? AV_CODEC_ID_PCM_S24LE
                  : bits == 32 ? AV_CODEC_ID_PCM_S32LE
                               : AV_CODEC_ID_NONE;
        break;
    case kTagFloat:
        s.codec = bits == 32 ? AV_CODEC_ID_PCM_F32LE : bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_NONE;
        break;
    case kTagMsAdpcm:
        s.codec = AV_CODEC_ID_ADPCM_MS;
        break;
    case kTagImaAdpcm:
        s.codec = AV_CODEC_ID_ADPCM_IMA_WAV;
        break;
    case kTagMp3:
        s.codec = AV_CODEC_ID_MP3;
        break;
    case kTagAc3:
        s.codec = AV_CODEC_ID_AC3;
        break;
    default:
        break;
    }
    // ADPCM is decoded block by block, so a block size of zero leaves nothing to decode by and the
    // type is refused.
    if ((s.codec == AV_CODEC_ID_ADPCM_MS || s.codec == AV_CODEC_ID_ADPCM_IMA_WAV) && w->nBlockAlign == 0)
        s.codec = AV_CODEC_ID_NONE;
    s.format = w;
    s.formatLength = mt->FormatLength();
    return s;
}

// One input sample may give no sound, or more than one output buffer holds. Receive is therefore
// overridden whole: it collects the decoded samples in m_pcm and Deliver cuts them into output
// samples.
class CAudioDecompressor : public CTransformFilter {
public:
    CAudioDecompressor(LPUNKNOWN pUnk, HRESULT*)
        : CTransformFilter(TEXT("Audio Decompressor"), pUnk, CLSID_AudioDecompressor) {}
    ~CAudioDecompressor() override { Close(); }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_AudioDecompressorSetup; }

    HRESULT CheckInputType(const CMediaType* mt) override {
        return SoundOf(mt).codec != AV_CODEC_ID_NONE ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // There is a single output type, derived from the connected input: same channels and rate, 16
    // bits. Without an input connection there is nothing to derive it from.
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition < 0)
            return E_INVALIDARG;
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        if (iPosition > 0)
            return VFW_S_NO_MORE_ITEMS;
        const auto* in = reinterpret_cast<const WAVEFORMATEX*>(m_pInput->CurrentMediaType().Format());
        auto* w = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        if (!w)
            return E_OUTOFMEMORY;
        std::memset(w, 0, sizeof *w);
        w->wFormatTag = WAVE_FORMAT_PCM;
        w->nChannels = in->nChannels;
        w->nSamplesPerSec = in->nSamplesPerSec;
        w->wBitsPerSample = 16;
        w->nBlockAlign = static_cast<WORD>(in->nChannels * 2);
        // For 44100 Hz stereo the block is 2 * 2 = 4 bytes and the rate 44100 * 4 = 176400 bytes a
        // second.
        w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&MEDIASUBTYPE_PCM);
        pmt->SetFormatType(&FORMAT_WaveFormatEx);
        pmt->SetSampleSize(w->nBlockAlign);
        return S_OK;
    }
    // The input is checked first, so its format block is known to be long enough to read. Channels
    // and rate must match because Convert changes only the sample format.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (FAILED(CheckInputType(in)) || !IsEqualGUID(*out->Subtype(), MEDIASUBTYPE_PCM) ||
            out->FormatLength() < sizeof(WAVEFORMATEX))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* wi = reinterpret_cast<const WAVEFORMATEX*>(in->Format());
        const auto* wo = reinterpret_cast<const WAVEFORMATEX*>(out->Format());
        return wo->wFormatTag == WAVE_FORMAT_PCM && wo->wBitsPerSample == 16 && wo->nChannels == wi->nChannels &&
                       wo->nSamplesPerSec == wi->nSamplesPerSec
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(m_pOutput->CurrentMediaType().Format());
        props->cBuffers = std::max<LONG>(props->cBuffers, 8);
        // A tenth of a second a buffer; a longer piece goes out in several.
        props->cbBuffer = std::max<LONG>(props->cbBuffer, static_cast<LONG>(w->nAvgBytesPerSec / 10 + w->nBlockAlign));
        props->cbAlign = std::max<LONG>(props->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        // The size really granted is not compared, since Deliver works from each buffer's own
        // size.
        return alloc->SetProperties(props, &actual);
    }
    // Builds the decoder afresh from the connected input type, so a decoder left from an earlier
    // run is closed first. Whatever an early return leaves allocated is held in members and freed
    // by the next Close.
    HRESULT StartStreaming() override {
        Close();
        const Sound s = SoundOf(&m_pInput->CurrentMediaType());
        const AVCodec* codec = avcodec_find_decoder(s.codec);
        if (!codec)
            return E_FAIL;
        m_ctx = avcodec_alloc_context3(codec);
        if (!m_ctx)
            return E_OUTOFMEMORY;
        m_channels = s.format->nChannels;
        m_rate = static_cast<int>(s.format->nSamplesPerSec);
        // The type gives only a number of channels, so the usual layout for that number is
        // assumed, as in Convert.
        av_channel_layout_default(&m_ctx->ch_layout, m_channels);
        m_ctx->sample_rate = m_rate;
        m_ctx->block_align = s.format->nBlockAlign;
        m_ctx->bits_per_coded_sample = s.format->wBitsPerSample;
        m_ctx->bit_rate = static_cast<std::int64_t>(s.format->nAvgBytesPerSec) * 8;
        // The codec's own data after the header (the ADPCM coefficients and block sizes).
        const ULONG extra = std::min<ULONG>(s.format->cbSize, s.formatLength - sizeof(WAVEFORMATEX));
        // In an extensible header these bytes describe the format itself and are no codec data, so
        // they are not passed on.
        if (extra > 0 && s.format->wFormatTag != kTagExtensible) {
            // The block must come from libavutil's allocator because avcodec_free_context frees
            // it, and it needs zeroed padding because the decoder may read past the end.
            m_ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!m_ctx->extradata)
                return E_OUTOFMEMORY;
            std::memcpy(m_ctx->extradata, reinterpret_cast<const BYTE*>(s.format) + sizeof(WAVEFORMATEX), extra);
            m_ctx->extradata_size = static_cast<int>(extra);
        }
        // A single thread avoids the delay of frame threading, where frames come out some packets
        // late.
        m_ctx->thread_count = 1;
        AVDictionary* options = nullptr;
        // AC-3 of more channels than the type says is mixed down by its decoder.
        if (s.codec == AV_CODEC_ID_AC3)
            av_dict_set(&options, "downmix", m_channels == 1 ? "mono" : "stereo", 0);
        // avcodec_open2 leaves the options it did not use in the dictionary, so the dictionary is
        // freed whether or not opening worked.
        const int opened = avcodec_open2(m_ctx, codec, &options);
        av_dict_free(&options);
        if (opened < 0) {
            Close();
            return E_FAIL;
        }
        // Frames of layer III and AC-3 may lie across chunks and packets: the parser finds them.
        if (s.codec == AV_CODEC_ID_MP3 || s.codec == AV_CODEC_ID_AC3)
            m_parser = av_parser_init(s.codec);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
        // No time is known until a sample brings one.
        m_timed = false;
        return m_frame && m_packet ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT StopStreaming() override {
        Close();
        return S_OK;
    }
    // Copies the sample, decodes it to m_pcm, through the parser if there is one, and sends the
    // result on. A sample that completes no frame leaves m_pcm empty, and Deliver then returns
    // S_OK with nothing sent.
    HRESULT Receive(IMediaSample* in) override {
        if (!m_ctx)
            return VFW_E_WRONG_STATE;
        // After a gap the decoder must not build on sound from before it, and the running time no
        // longer holds. Output goes untimed until a sample carries a time, which may be this very
        // one.
        if (in->IsDiscontinuity() == S_OK) {
            avcodec_flush_buffers(m_ctx);
            m_timed = false;
        }
        REFERENCE_TIME start = 0, stop = 0;
        // A sample with a start time resets the clock. One without leaves m_next where the last
        // delivered piece ended, so times run on.
        if (SUCCEEDED(in->GetTime(&start, &stop))) {
            m_next = start;
            m_timed = true;
        }
        BYTE* data = nullptr;
        in->GetPointer(&data);
        const LONG length = in->GetActualDataLength();
        if (!data || length <= 0)
            return S_OK;
        m_input.assign(data, data + length);
        // libavcodec may read beyond the data it is given, so zeros follow it. The decode calls
        // still get the true length, without the padding.
        m_input.resize(static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        m_pcm.clear();
        if (m_parser) {
            const std::uint8_t* p = m_input.data();
            int left = length;
            while (left > 0) {
                std::uint8_t* out = nullptr;
                int outSize = 0;
                // The parser returns how many bytes it took and sets outSize only when a frame is
                // complete. Half a frame at the end of a chunk is kept inside the parser, and the
                // next chunk's bytes finish it.
                const int used =
                    av_parser_parse2(m_parser, m_ctx, &out, &outSize, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (used < 0)
                    break;
                p += used;
                left -= used;
                if (outSize > 0)
                    Decode(out, outSize);
            }
        } else {
            Decode(m_input.data(), length);
        }
        return Deliver();
    }
    HRESULT EndOfStream() override {
        if (m_ctx) {
            m_pcm.clear();
            if (m_parser) {
                std::uint8_t* out = nullptr;
                int outSize = 0;
                // Empty input tells the parser that no more follows, so it gives out the last
                // frame it was holding.
                av_parser_parse2(m_parser, m_ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (outSize > 0)
                    Decode(out, outSize);
            }
            // The parser's last frame must go in before the drain, because a drained decoder takes
            // no more packets until it is flushed.
            Decode(nullptr, 0);
            Deliver();
        }
        // The end is passed on only after the remaining sound is delivered; the other way round
        // the renderer would get data after the end.
        return CTransformFilter::EndOfStream();
    }
    HRESULT EndFlush() override {
        {
            // Receive works under this lock, so the decoder is not flushed in the middle of a
            // sample. It is let go before the base class passes the flush end downstream.
            CAutoLock lock(&m_csReceive);
            if (m_ctx)
                avcodec_flush_buffers(m_ctx);
            m_timed = false;
        }
        return CTransformFilter::EndFlush();
    }

private:
    // May be called at any time and repeatedly: the free functions accept null and clear the
    // pointers they are given. av_parser_close gets the pointer by value, so m_parser is cleared
    // by hand.
    void Close() {
        av_parser_close(m_parser);
        m_parser = nullptr;
        avcodec_free_context(&m_ctx);
        av_frame_free(&m_frame);
        av_packet_free(&m_packet);
        swr_free(&m_swr);
    }
    // Decodes a packet (null: drains the codec), appending 16-bit samples to m_pcm; a damaged one is skipped.
    void Decode(const std::uint8_t* data, int size) {
        if (data) {
            // The packet only borrows the bytes and has no buffer reference of its own, so the
            // memory stays with m_input or the parser.
            m_packet->data = const_cast<std::uint8_t*>(data);
            m_packet->size = size;
            if (avcodec_send_packet(m_ctx, m_packet) < 0)
                return;
        } else {
            avcodec_send_packet(m_ctx, nullptr);
        }
        // A packet may yield no frame, one or several. The loop stops at a negative result, which
        // covers "needs more input" and "fully drained" as well as errors.
        while (avcodec_receive_frame(m_ctx, m_frame) >= 0) {
            // Buffer sizes and the output type rest on m_channels, so a frame with another channel
            // count is dropped.
            if (m_frame->ch_layout.nb_channels == m_channels && m_frame->nb_samples > 0)
                Convert();
            av_frame_unref(m_frame);
        }
    }
    bool Convert() {
        // The converter is kept between frames and rebuilt when the decoder's sample format
        // changes. Close frees m_swr but leaves m_swrFormat, so the null test is needed too.
        if (!m_swr || m_swrFormat != m_frame->format) {
            swr_free(&m_swr);
            AVChannelLayout layout;
            av_channel_layout_default(&layout, m_channels);
            if (swr_alloc_set_opts2(&m_swr, &layout, AV_SAMPLE_FMT_S16, m_frame->sample_rate, &layout,
                                    static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(m_swr) < 0) {
                swr_free(&m_swr);
                return false;
            }
            m_swrFormat = m_frame->format;
        }
        const size_t at = m_pcm.size();
        // Room is made for the whole frame first: 1152 stereo samples take 1152 * 2 * 2 = 4608
        // bytes after those already there.
        m_pcm.resize(at + static_cast<size_t>(m_frame->nb_samples) * static_cast<size_t>(m_channels) * 2);
        // 16-bit output is interleaved, so one plane pointer is enough however many channels there
        // are.
        std::uint8_t* out[1] = {m_pcm.data() + at};
        const int got = swr_convert(m_swr, out, m_frame->nb_samples,
                                    const_cast<const std::uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
        // Cut back to what was really converted. On an error got is negative and counts as 0, so
        // the vector returns to its old length and no silence is left in it.
        m_pcm.resize(at + static_cast<size_t>(std::max(got, 0)) * static_cast<size_t>(m_channels) * 2);
        return got > 0;
    }
    // What the input sample gave, in samples of the output's buffers, timed on from the input's start.
    HRESULT Deliver() {
        const size_t frameBytes = static_cast<size_t>(m_channels) * 2;
        size_t at = 0;
        while (at < m_pcm.size()) {
            IMediaSample* out = nullptr;
            HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
            if (FAILED(hr))
                return hr;
            BYTE* buffer = nullptr;
            out->GetPointer(&buffer);
            // Rounded down to whole frames so that no piece splits a sample across channels: with
            // 4-byte frames, 17646 bytes of buffer give 17644.
            const size_t room = static_cast<size_t>(out->GetSize()) / frameBytes * frameBytes;
            const size_t n = std::min(room, m_pcm.size() - at);
            // A buffer smaller than one frame would never move at forward, and the loop would not
            // end.
            if (n == 0) {
                out->Release();
                return E_FAIL;
            }
            std::memcpy(buffer, m_pcm.data() + at, n);
            out->SetActualDataLength(static_cast<LONG>(n));
            if (m_timed) {
                REFERENCE_TIME start = m_next;
                // Times are in units of 100 ns: 4410 frames at 44100 Hz give 4410 * 10000000 /
                // 44100 = 1000000, a tenth of a second. Multiplying before dividing keeps the
                // fraction.
                REFERENCE_TIME stop = start + static_cast<REFERENCE_TIME>(n / frameBytes) * 10000000 / m_rate;
                out->SetTime(&start, &stop);
                // The next piece starts where this one stops, also across input samples that carry
                // no time.
                m_next = stop;
            }
            out->SetSyncPoint(TRUE);
            hr = m_pOutput->Deliver(out);
            out->Release();
            // Not only failures stop the loop: S_FALSE means the downstream filter wants no more.
            // The rest of m_pcm is then dropped, and the sample has already been released.
            if (hr != S_OK)
                return hr;
            at += n;
        }
        return S_OK;
    }

    AVCodecContext* m_ctx = nullptr;
    AVCodecParserContext* m_parser = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    // Sample formats of libavutil start at 0, so -1 matches none.
    int m_swrFormat = -1;
    int m_channels = 2;
    int m_rate = 44100;
    std::vector<std::uint8_t> m_input; // the sample being decoded, padded
    std::vector<std::uint8_t> m_pcm;   // what it decoded to
    bool m_timed = false;              // m_next holds the time of the next sound
    REFERENCE_TIME m_next = 0;
};

} // namespace

// The count of 2 must match the entries in kPins.
const AMOVIESETUP_FILTER g_AudioDecompressorSetup = {
    &CLSID_AudioDecompressor, u"Audio Decompressor", MERIT_NORMAL, 2, kPins, nullptr};

// The constructor does not write to phr, so the caller's value stays as it was.
CUnknown* CreateAudioDecompressor(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CAudioDecompressor(pUnk, phr);
}
