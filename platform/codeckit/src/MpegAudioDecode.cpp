// The audio decoder filter's core.
#include "codeckit/MpegAudioDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace telvio::codeckit {

namespace {
// A time stamp further than this from the running count restarts the count there.
constexpr std::int64_t kResyncTolerance = 400000;
// Bytes of the layer I or II frame whose header starts at p; 0 when it is no such header or free format.
int FrameBytes(const std::uint8_t* p) {
    static const int kKbit[2][2][15] = {
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2/2.5 layer I
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},        // MPEG-2/2.5 layer II
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 layer I
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}}};  // MPEG-1 layer II
    static const int kRate[3] = {44100, 48000, 32000};
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (p[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const int layer = 4 - ((p[1] >> 1) & 3);
    const int bitrate = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (version == 1 || layer > 2 || bitrate == 0 || bitrate == 15 || rateIndex == 3)
        return 0;
    const int rate = kRate[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int bps = kKbit[version == 3 ? 1 : 0][layer - 1][bitrate] * 1000;
    const int padding = (p[2] >> 1) & 1;
    return layer == 1 ? (12 * bps / rate + padding) * 4 : 144 * bps / rate + padding;
}

// Where the frame in a piece from the parser starts. After a seek or at a stream that starts inside a frame,
// the parser's first piece is the bytes before the first header followed by the frame: the header whose frame
// ends with the piece is the one. -1 when the piece holds no header.
int FrameStart(const std::uint8_t* p, int n) {
    int first = -1;
    for (int i = 0; i + 4 <= n; ++i) {
        const int bytes = FrameBytes(p + i);
        if (bytes == 0 && FirstMpegAudioLayer(p + i, 4) == 0)
            continue;
        if (bytes > 0 && i + bytes == n)
            return i;
        if (first < 0)
            first = i;
    }
    return first;
}

// The first frame header in the data that two more of the same stream follow, each where the one before ends;
// -1 when there is none whose followers are all in the data. Sound data is full of header-like patterns (a steady
// tone repeats them frame after frame), so one follower is not proof enough.
int FindSync(const std::uint8_t* p, int n) {
    for (int i = 0; i + 4 <= n; ++i) {
        int at = i, count = 0;
        for (; count < 3 && at + 4 <= n; ++count) {
            const int bytes = FrameBytes(p + at);
            if (bytes == 0 || (count > 0 && (p[at + 1] != p[i + 1] || ((p[at + 2] ^ p[i + 2]) & 0x0C) != 0)))
                break;
            at += bytes;
        }
        if (count == 3)
            return i;
    }
    return -1;
}

constexpr size_t kHeldLimit = 64 << 10;

} // namespace

int FirstMpegAudioLayer(const std::uint8_t* p, int n) {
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

MpegAudioDecode::MpegAudioDecode(int channels, int rate)
    : m_channels(std::clamp(channels, 1, 2)), m_rate(std::max(rate, 1)) {
    m_parseCtx = avcodec_alloc_context3(nullptr);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_parseCtx && m_frame && m_packet)
        m_parser = av_parser_init(AV_CODEC_ID_MP2);
}

MpegAudioDecode::~MpegAudioDecode() {
    av_parser_close(m_parser);
    avcodec_free_context(&m_ctx);
    avcodec_free_context(&m_parseCtx);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

void MpegAudioDecode::Reset() {
    if (!m_parser)
        return;
    if (m_ctx)
        avcodec_flush_buffers(m_ctx);
    av_parser_close(m_parser);
    m_parser = av_parser_init(AV_CODEC_ID_MP2);
    m_timed = false;
    m_synced = false;
    m_held.clear();
}

long MpegAudioDecode::Push(const std::uint8_t* data, int size, std::int64_t time, const Sink& sink) {
    if (!m_parser)
        return -1;
    if (size <= 0)
        return 0;
    if (m_synced)
        return Parse(data, size, time, sink);
    m_held.push_back({std::vector<std::uint8_t>(data, data + size), time});
    std::vector<std::uint8_t> all;
    for (const Held& h : m_held)
        all.insert(all.end(), h.data.begin(), h.data.end());
    int at = FindSync(all.data(), static_cast<int>(all.size()));
    if (at < 0) {
        size_t held = all.size();
        while (held > kHeldLimit && !m_held.empty()) {
            held -= m_held.front().data.size();
            m_held.erase(m_held.begin());
        }
        return 0;
    }
    // A piece's stamp is that of the first frame that starts in it: the frame found, in the piece it starts in.
    m_synced = true;
    std::vector<Held> held = std::move(m_held);
    m_held.clear();
    long r = 0;
    for (const Held& h : held) {
        const int n = static_cast<int>(h.data.size());
        if (r == 0 && at < n)
            r = Parse(h.data.data() + std::max(at, 0), n - std::max(at, 0), h.time, sink);
        at -= n;
    }
    return r;
}

long MpegAudioDecode::Parse(const std::uint8_t* data, int size, std::int64_t time, const Sink& sink) {
    std::int64_t pts = time == kNoTime ? AV_NOPTS_VALUE : time;
    // The parser reads a little past what it is given: a zeroed tail, as the library asks of its input.
    m_input.assign(data, data + size);
    m_input.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    data = m_input.data();
    while (size > 0) {
        std::uint8_t* out = nullptr;
        int outSize = 0;
        int used = av_parser_parse2(m_parser, m_parseCtx, &out, &outSize, data, size, pts, pts, 0);
        if (used < 0)
            return 0;
        data += used;
        size -= used;
        pts = AV_NOPTS_VALUE;
        if (outSize > 0) {
            long r = Decode(out, outSize, m_parser->pts, sink);
            if (r != 0)
                return r;
        }
    }
    return 0;
}

long MpegAudioDecode::Drain(const Sink& sink) {
    if (!m_parser)
        return -1;
    // A stream too short to show three frames: what it has, as it is.
    std::vector<Held> held = std::move(m_held);
    m_held.clear();
    for (const Held& h : held)
        if (long r = Parse(h.data.data(), static_cast<int>(h.data.size()), h.time, sink); r != 0)
            return r;
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(m_parser, m_parseCtx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    long r = outSize > 0 ? Decode(out, outSize, m_parser->pts, sink) : 0;
    if (r == 0 && m_ctx)
        r = Decode(nullptr, 0, AV_NOPTS_VALUE, sink);
    return r;
}

// The codec for the layer of the first frame (layer I and II have decoders of their own).
bool MpegAudioDecode::OpenCodec(const std::uint8_t* data, int size) {
    int layer = FirstMpegAudioLayer(data, size);
    if (layer == 0)
        return false;
    const AVCodec* codec = avcodec_find_decoder(layer == 1 ? AV_CODEC_ID_MP1 : AV_CODEC_ID_MP2);
    if (!codec)
        return false;
    m_ctx = avcodec_alloc_context3(codec);
    if (!m_ctx)
        return false;
    m_ctx->thread_count = 1;
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
        avcodec_free_context(&m_ctx);
        return false;
    }
    return true;
}

long MpegAudioDecode::Decode(std::uint8_t* data, int size, std::int64_t pts, const Sink& sink) {
    if (data) {
        const int start = FrameStart(data, size);
        if (start < 0)
            return 0; // no frame in it: skipped
        data += start;
        size -= start;
        if (!m_ctx && !OpenCodec(data, size))
            return 0; // not a layer I or II frame: skipped
        m_packet->data = data;
        m_packet->size = size;
        m_packet->pts = pts;
        m_packet->dts = AV_NOPTS_VALUE;
        if (avcodec_send_packet(m_ctx, m_packet) < 0)
            return 0; // a damaged frame is skipped
    } else {
        avcodec_send_packet(m_ctx, nullptr);
    }
    for (;;) {
        if (avcodec_receive_frame(m_ctx, m_frame) < 0)
            return 0;
        int samples = m_frame->nb_samples;
        int channels = m_frame->ch_layout.nb_channels;
        long r = 0;
        if (samples > 0 && channels >= 1) {
            ToPcm16(samples, channels);
            std::int64_t stamp = m_frame->pts;
            if (stamp != AV_NOPTS_VALUE && (!m_timed || std::llabs(stamp - m_nextTime) > kResyncTolerance)) {
                m_nextTime = stamp;
                m_timed = true;
            }
            std::int64_t start = m_nextTime;
            std::int64_t stop = start + static_cast<std::int64_t>(samples) * 10000000 / m_rate;
            m_nextTime = stop;
            r = sink(m_pcm.data(), samples, start, stop);
        }
        av_frame_unref(m_frame);
        if (r != 0)
            return r;
    }
}

// Interleaved 16-bit samples in the output channel count from the decoder's layout.
void MpegAudioDecode::ToPcm16(int samples, int channels) {
    m_pcm.resize(static_cast<size_t>(samples) * static_cast<size_t>(m_channels));
    auto fmt = static_cast<AVSampleFormat>(m_frame->format);
    bool planar = av_sample_fmt_is_planar(fmt);
    AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    // The layer I and II decoders' own form, 16-bit planes: interleaved as they are.
    if (fmt == AV_SAMPLE_FMT_S16P) {
        const auto* left = reinterpret_cast<const std::int16_t*>(m_frame->extended_data[0]);
        const auto* right = reinterpret_cast<const std::int16_t*>(m_frame->extended_data[channels > 1 ? 1 : 0]);
        std::int16_t* out = m_pcm.data();
        if (m_channels == 1) {
            std::copy(left, left + samples, out);
            return;
        }
        for (int i = 0; i < samples; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
        return;
    }
    for (int i = 0; i < samples; ++i) {
        for (int c = 0; c < m_channels; ++c) {
            int src = std::min(c, channels - 1);
            int index = planar ? i : i * channels + src;
            const std::uint8_t* plane = m_frame->extended_data[planar ? src : 0];
            long v = 0;
            switch (packed) {
            case AV_SAMPLE_FMT_S16:
                v = reinterpret_cast<const std::int16_t*>(plane)[index];
                break;
            case AV_SAMPLE_FMT_S32:
                v = reinterpret_cast<const std::int32_t*>(plane)[index] >> 16;
                break;
            case AV_SAMPLE_FMT_FLT:
                v = std::lround(std::clamp(reinterpret_cast<const float*>(plane)[index], -1.0f, 1.0f) * 32767.0f);
                break;
            case AV_SAMPLE_FMT_DBL:
                v = std::lround(std::clamp(reinterpret_cast<const double*>(plane)[index], -1.0, 1.0) * 32767.0);
                break;
            default:
                break;
            }
            m_pcm[static_cast<size_t>(i) * m_channels + c] = static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
        }
    }
}

} // namespace telvio::codeckit
