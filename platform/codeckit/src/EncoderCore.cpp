// The encoder core over libavcodec (MPEG-1/2 video, layer II audio) and libavformat (the multiplexer).
#include "codeckit/EncoderCore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace telvio::codeckit {

namespace {

constexpr int kMuxDelay = 100000; // microseconds

constexpr std::uint32_t Fcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}

struct Layout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool swapChroma = false; // the picture holds V before U
    int packed411 = 0;       // packed 4:1:1, unpacked by hand: 1 Y41P, 2 Y411
};

Layout LayoutOf(std::uint32_t fourcc, int bitCount) {
    switch (fourcc) {
    case 0:
        if (bitCount == 24)
            return {AV_PIX_FMT_BGR24};
        if (bitCount == 32)
            return {AV_PIX_FMT_BGR0};
        return {};
    case Fcc('Y', 'U', 'Y', '2'):
    case Fcc('Y', 'U', 'Y', 'V'):
        return {AV_PIX_FMT_YUYV422};
    case Fcc('Y', 'V', 'Y', 'U'):
        return {AV_PIX_FMT_YVYU422};
    case Fcc('U', 'Y', 'V', 'Y'):
        return {AV_PIX_FMT_UYVY422};
    case Fcc('V', 'Y', 'U', 'Y'):
        return {AV_PIX_FMT_UYVY422, true};
    case Fcc('I', '4', '2', '0'):
    case Fcc('I', 'Y', 'U', 'V'):
        return {AV_PIX_FMT_YUV420P};
    case Fcc('Y', 'V', '1', '2'):
        return {AV_PIX_FMT_YUV420P, true};
    case Fcc('Y', 'V', 'U', '9'):
        return {AV_PIX_FMT_YUV410P, true};
    case Fcc('Y', '4', '1', '1'):
        return {AV_PIX_FMT_YUV411P, false, 2};
    case Fcc('Y', '4', '1', 'P'):
        return {AV_PIX_FMT_YUV411P, false, 1};
    default:
        return {};
    }
}

// Packed 4:2:2 to planar 4:2:0 through libyuv, where it writes the very bytes the bilinear converter writes: rows
// in whole groups of 16 pixels (the converter's vector loop, which averages the two rows' chroma rounding up as
// libyuv does; its scalar tail rounds down). A probe picture checks this once per layout: where the converter
// rounds otherwise, it keeps the conversion.
using PackedToI420 = int (*)(const std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, int,
                             int);

PackedToI420 LibyuvConverter(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUYV422:
        return libyuv::YUY2ToI420;
    case AV_PIX_FMT_UYVY422:
        return libyuv::UYVYToI420;
    default:
        return nullptr;
    }
}

bool LibyuvMatchesConverter(AVPixelFormat format) {
    constexpr int w = 64, h = 4;
    std::uint8_t packed[w * h * 2];
    std::uint32_t seed = 12345;
    for (std::uint8_t& b : packed) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    std::uint8_t ours[w * h * 3 / 2], theirs[w * h * 3 / 2];
    SwsContext* sws = sws_getContext(w, h, format, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws)
        return false;
    const std::uint8_t* src[4] = {packed, nullptr, nullptr, nullptr};
    const int srcStride[4] = {w * 2, 0, 0, 0};
    std::uint8_t* dst[4] = {theirs, theirs + w * h, theirs + w * h * 5 / 4, nullptr};
    const int dstStride[4] = {w, w / 2, w / 2, 0};
    sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    sws_freeContext(sws);
    LibyuvConverter(format)(packed, w * 2, ours, w, ours + w * h, w / 2, ours + w * h * 5 / 4, w / 2, w, h);
    return std::memcmp(ours, theirs, sizeof ours) == 0;
}

PackedToI420 FastConverter(AVPixelFormat format, int width) {
    static const bool yuyv = LibyuvMatchesConverter(AV_PIX_FMT_YUYV422);
    static const bool uyvy = LibyuvMatchesConverter(AV_PIX_FMT_UYVY422);
    if (width % 16 || !((format == AV_PIX_FMT_YUYV422 && yuyv) || (format == AV_PIX_FMT_UYVY422 && uyvy)))
        return nullptr;
    return LibyuvConverter(format);
}

// Row lengths of the encoder's own pictures (its width with 16 pixels of edge each side, aligned to 16, then
// widened until every plane's rows are whole multiples of the widest vector alignment): a picture laid out so is
// kept by reference, any other is copied.
void EncoderLineSizes(int width, int lines[4]) {
    int w = (width + 32 + 15) & ~15;
    for (;;) {
        av_image_fill_linesizes(lines, AV_PIX_FMT_YUV420P, w);
        if (lines[0] % 64 == 0 && lines[1] % 64 == 0 && lines[2] % 64 == 0)
            return;
        w += w & -w;
    }
}

const int kLayer2Kbps[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};

struct RateCode {
    int num, den;
};
const RateCode kRates[9] = {{30000, 1001}, {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                            {30, 1},       {50, 1},       {60000, 1001}, {60, 1}};

} // namespace

bool IsSupportedFourcc(std::uint32_t fourcc, int bitCount) {
    return LayoutOf(fourcc, bitCount).format != AV_PIX_FMT_NONE;
}

std::int64_t PictureBytes(std::uint32_t fourcc, int bitCount, int width, int height) {
    Layout l = LayoutOf(fourcc, bitCount);
    if (l.format == AV_PIX_FMT_NONE || width <= 0 || height <= 0)
        return 0;
    if (l.packed411)
        return l.packed411 == 1 && width % 8 ? 0 : static_cast<std::int64_t>(width) * height * 12 / 8;
    if (fourcc == 0) // DIB rows are padded to 4 bytes
        return static_cast<std::int64_t>((width * bitCount / 8 + 3) & ~3) * height;
    int n = av_image_get_buffer_size(l.format, width, height, 1);
    return n < 0 ? 0 : n;
}

double CEncoderCore::FrameRate(int code, int* num, int* den) {
    RateCode r = code >= 1 && code <= 8 ? kRates[code] : kRates[4];
    if (num)
        *num = r.num;
    if (den)
        *den = r.den;
    return static_cast<double>(r.num) / r.den;
}

struct CEncoderCore::Impl {
    MuxHandler mux = nullptr;
    void* muxContext = nullptr;
    StreamHandler audioStream = nullptr;
    void* audioContext = nullptr;
    StreamHandler videoStream = nullptr;
    void* videoContext = nullptr;

    bool running = false;
    std::string error;
    ENCODER_PARAMS params{};
    VideoInput video;
    AudioInput audio;
    Layout layout;
    int rateNum = 30000, rateDen = 1001;

    AVFormatContext* fmt = nullptr;
    AVIOContext* avio = nullptr;
    AVCodecContext* venc = nullptr;
    AVCodecContext* aenc = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    SwsContext* sws = nullptr;
    PackedToI420 packedToI420 = nullptr; // libyuv in place of sws where it gives the same bytes
    AVBufferPool* pictures = nullptr;    // the pictures given to the encoder, which keeps them while it needs them
    int pictureLines[4] = {};
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* vframe = nullptr;
    AVFrame* aframe = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::uint8_t> unpacked;  // Y41P as planar 4:1:1
    std::vector<std::int16_t> resampled; // the sound in the encoder's rate and channels
    bool havePicture = false;
    std::int64_t firstTime = -1;
    std::int64_t nextPts = 0;
    std::int64_t audioPts = 0;
    EncoderCounters counters;

    static int WritePacket(void* opaque, std::uint8_t* buf, int size) {
        auto* self = static_cast<Impl*>(opaque);
        self->counters.bytesOut += size;
        if (self->mux && size > 0) {
            // Pieces stay below 2^28 bytes (the buffer is 64 KiB), so the bit count fits.
            self->mux(buf, size * 8, self->muxContext);
        }
        return size;
    }

    bool Fail(const char* what, int err = 0) {
        error = what;
        if (err < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE] = {};
            av_strerror(err, text, sizeof text);
            error += ": ";
            error += text;
        }
        return false;
    }

    void Release() {
        if (fmt) {
            avformat_free_context(fmt);
            fmt = nullptr;
        }
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
        avcodec_free_context(&venc);
        avcodec_free_context(&aenc);
        sws_freeContext(sws);
        sws = nullptr;
        packedToI420 = nullptr;
        av_frame_free(&vframe);
        // Freed once the last of its buffers is back.
        av_buffer_pool_uninit(&pictures);
        swr_free(&swr);
        if (fifo) {
            av_audio_fifo_free(fifo);
            fifo = nullptr;
        }
        av_frame_free(&aframe);
        av_packet_free(&packet);
        vst = ast = nullptr;
        running = false;
    }

    bool OpenVideo() {
        const AVCodec* codec = avcodec_find_encoder(params.mpeg1 ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
        if (!codec)
            return Fail("no MPEG video encoder");
        venc = avcodec_alloc_context3(codec);
        FrameRate(params.frameRateCode, &rateNum, &rateDen);
        venc->width = video.width;
        venc->height = video.height;
        venc->pix_fmt = AV_PIX_FMT_YUV420P;
        venc->time_base = AVRational{rateDen, rateNum};
        venc->framerate = AVRational{rateNum, rateDen};
        venc->gop_size = std::clamp(params.framesInGroup, 1, 1000);
        venc->max_b_frames = std::clamp(params.framesInSubgroup, 1, 8) - 1;
        venc->bit_rate = params.bitRate;
        // The VBV buffer of main level, or of constrained MPEG-1.
        venc->rc_buffer_size = params.mpeg1 ? 327680 : 1835008;
        if (params.vbr == 1) {
            venc->rc_max_rate = std::min<std::int64_t>(2LL * params.bitRate, params.mpeg1 ? 1856000 * 8 : 15000000);
        } else {
            venc->rc_max_rate = params.bitRate;
            venc->rc_min_rate = params.bitRate;
        }
        if (!params.mpeg1) {
            venc->profile = params.profile;
            venc->level = params.level;
        }
        // Closed groups: a reader that starts at any sequence header decodes from there.
        venc->flags |= AV_CODEC_FLAG_CLOSED_GOP;
        // One thread: the pictures are small, and slice threads would wake a pool of threads for every picture.
        venc->thread_count = 1;
        av_opt_set_int(venc, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
        // Groups of exactly N pictures, each closed and each opened by a sequence header.
        av_opt_set(venc, "mpv_flags", "+strict_gop", AV_OPT_SEARCH_CHILDREN);
        if (params.mePerformance <= 0)
            av_opt_set(venc, "motion_est", "zero", AV_OPT_SEARCH_CHILDREN);
        double display = 0;
        switch (params.aspectRatio) {
        case 2:
            display = 4.0 / 3;
            break;
        case 3:
            display = 16.0 / 9;
            break;
        case 4:
            display = 2.21;
            break;
        default:
            break;
        }
        if (display > 0)
            venc->sample_aspect_ratio = av_d2q(display * video.height / video.width, 255);
        else
            venc->sample_aspect_ratio = AVRational{1, 1};
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
            venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int err = avcodec_open2(venc, codec, nullptr);
        if (err < 0)
            return Fail("cannot open the video encoder", err);
        vst = avformat_new_stream(fmt, nullptr);
        vst->id = 0;
        vst->time_base = venc->time_base;
        avcodec_parameters_from_context(vst->codecpar, venc);
        // The multiplexer schedules the packs by the decoder's buffer.
        if (auto* cpb = reinterpret_cast<AVCPBProperties*>(
                av_stream_new_side_data(vst, AV_PKT_DATA_CPB_PROPERTIES, sizeof(AVCPBProperties)))) {
            std::memset(cpb, 0, sizeof *cpb);
            cpb->buffer_size = venc->rc_buffer_size;
            cpb->max_bitrate = venc->rc_max_rate;
            cpb->avg_bitrate = venc->bit_rate;
            cpb->vbv_delay = UINT64_MAX;
        }
        EncoderLineSizes(venc->width, pictureLines);
        // As the library pads its own picture buffers: its vector code may read past the last row.
        const int pictureBytes =
            pictureLines[0] * venc->height + (pictureLines[1] + pictureLines[2]) * (venc->height / 2) + 16 + 64 - 1;
        pictures = av_buffer_pool_init(static_cast<std::size_t>(pictureBytes), nullptr);
        vframe = av_frame_alloc();
        if (!pictures || !vframe || !NewPicture())
            return Fail("out of memory");
        AVPixelFormat src = layout.format;
        packedToI420 = FastConverter(src, video.width);
        sws = sws_getContext(video.width, video.height, src, video.width, video.height, AV_PIX_FMT_YUV420P,
                             SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws)
            return Fail("unsupported picture layout");
        return true;
    }

    bool OpenAudio() {
        if (audio.channels <= 0)
            return true;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
        if (!codec)
            return Fail("no layer II encoder");
        aenc = avcodec_alloc_context3(codec);
        int outChannels = params.audioMode == 0 ? 1 : 2;
        int kbps = kLayer2Kbps[std::clamp(params.audioBitRateIndex, 1, 14)];
        aenc->sample_fmt = AV_SAMPLE_FMT_S16;
        aenc->sample_rate = params.audioFrequency;
        av_channel_layout_default(&aenc->ch_layout, outChannels);
        aenc->bit_rate = kbps * 1000;
        aenc->time_base = AVRational{1, aenc->sample_rate};
        int err = avcodec_open2(aenc, codec, nullptr);
        if (err < 0)
            return Fail("cannot open the audio encoder", err);
        ast = avformat_new_stream(fmt, nullptr);
        ast->id = 1;
        ast->time_base = aenc->time_base;
        avcodec_parameters_from_context(ast->codecpar, aenc);
        AVChannelLayout in;
        av_channel_layout_default(&in, audio.channels);
        err = swr_alloc_set_opts2(&swr, &aenc->ch_layout, AV_SAMPLE_FMT_S16, aenc->sample_rate, &in, AV_SAMPLE_FMT_S16,
                                  audio.samplesPerSecond, 0, nullptr);
        // A mono source goes into both channels as it is: the converter's own upmix would spread it as a
        // centre channel, 3 dB down on each side.
        const double both[2] = {1.0, 1.0};
        if (err >= 0 && audio.channels == 1 && outChannels == 2)
            err = swr_set_matrix(swr, both, 1);
        if (err < 0 || swr_init(swr) < 0)
            return Fail("cannot convert the audio", err);
        fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, outChannels, aenc->frame_size * 4);
        aframe = av_frame_alloc();
        aframe->nb_samples = aenc->frame_size;
        aframe->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&aframe->ch_layout, &aenc->ch_layout);
        aframe->sample_rate = aenc->sample_rate;
        if (av_frame_get_buffer(aframe, 0) < 0)
            return Fail("out of memory");
        return true;
    }

    bool Open() {
        layout = LayoutOf(video.fourcc, video.bitCount);
        if (layout.format == AV_PIX_FMT_NONE)
            return Fail("unsupported picture layout");
        if (video.width < 16 || video.height < 16 || video.width > 4096 || video.height > 4096 || (video.width & 1) ||
            (video.height & 1))
            return Fail("unsupported picture size");
        if (layout.packed411 && video.width % (layout.packed411 == 1 ? 8 : 4))
            return Fail("unsupported picture size");
        if (params.bitRate < 64000 || params.bitRate > 80000000)
            return Fail("bit rate out of range");
        if (audio.channels > 0 &&
            (audio.channels > 2 || audio.samplesPerSecond < 8000 || audio.samplesPerSecond > 192000))
            return Fail("unsupported audio input");
        if (params.audioFrequency != 32000 && params.audioFrequency != 44100 && params.audioFrequency != 48000)
            params.audioFrequency = 44100;
        static std::once_flag quiet;
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
        int err = avformat_alloc_output_context2(&fmt, nullptr, params.mpeg1 ? "mpeg" : "vob", nullptr);
        if (err < 0 || !fmt)
            return Fail("no program stream multiplexer", err);
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(65536));
        avio = avio_alloc_context(buffer, 65536, 1, this, nullptr, &Impl::WritePacket, nullptr);
        fmt->pb = avio;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The multiplexer holds each stream up to this long before its pack goes out; its default (0.7 s) lets the
        // sound trail the pictures by half a second in the file, which a recording cut short loses.
        fmt->max_delay = kMuxDelay;
        // The first stamps lie this far after the clock's start. Further than the delay above (the default 0.5 s),
        // the multiplexer holds every stream at the start and then has to jump its clock past pictures it has not
        // sent yet: "buffer underflow" for each of them.
        av_opt_set_int(fmt->priv_data, "preload", kMuxDelay, 0);
        // The rate the packs' clock runs at: a picture larger than this rate carries in that delay (a group's
        // first, at a low bit rate) would go out late as well. Twice the data's rate: more lets the pictures run
        // ahead of the sound in the file.
        av_opt_set_int(fmt->priv_data, "muxrate", 2 * (params.bitRate + 384000), 0);
        if (!OpenVideo() || !OpenAudio())
            return false;
        packet = av_packet_alloc();
        err = avformat_write_header(fmt, nullptr);
        if (err < 0)
            return Fail("cannot start the stream", err);
        running = true;
        return true;
    }

    bool Drain(AVCodecContext* enc, AVStream* st) {
        for (;;) {
            int err = avcodec_receive_packet(enc, packet);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
                return true;
            if (err < 0)
                return Fail("encoding failed", err);
            if (enc == venc && videoStream)
                videoStream(packet->data, packet->size, videoContext);
            if (enc == aenc && audioStream)
                audioStream(packet->data, packet->size, audioContext);
            av_packet_rescale_ts(packet, enc->time_base, st->time_base);
            packet->stream_index = st->index;
            err = av_interleaved_write_frame(fmt, packet);
            if (err < 0)
                return Fail("multiplexing failed", err);
        }
    }

    bool EncodePicture(bool repeat) {
        vframe->pts = nextPts++;
        int err = avcodec_send_frame(venc, vframe);
        if (err < 0)
            return Fail("encoding failed", err);
        if (repeat)
            ++counters.framesInserted;
        else
            ++counters.framesEncoded;
        return Drain(venc, vst);
    }

    // A picture buffer from the pool, in the encoder's own layout.
    bool NewPicture() {
        av_frame_unref(vframe);
        vframe->format = AV_PIX_FMT_YUV420P;
        vframe->width = venc->width;
        vframe->height = venc->height;
        vframe->buf[0] = av_buffer_pool_get(pictures);
        if (!vframe->buf[0])
            return false;
        std::copy(pictureLines, pictureLines + 4, vframe->linesize);
        return av_image_fill_pointers(vframe->data, AV_PIX_FMT_YUV420P, venc->height, vframe->buf[0]->data,
                                      vframe->linesize) > 0;
    }

    bool Convert(const std::uint8_t* picture) {
        // The encoder may still hold the last picture: another buffer then, without copying the old picture into
        // it, as every pixel is written anew below.
        if (!av_frame_is_writable(vframe) && !NewPicture())
            return Fail("out of memory");
        std::uint8_t* dst[4] = {vframe->data[0], vframe->data[1], vframe->data[2], nullptr};
        int dstStride[4] = {vframe->linesize[0], vframe->linesize[1], vframe->linesize[2], 0};
        if (layout.swapChroma) {
            std::swap(dst[1], dst[2]);
            std::swap(dstStride[1], dstStride[2]);
        }
        const std::uint8_t* src[4] = {};
        int srcStride[4] = {};
        int w = video.width, h = video.height;
        if (layout.packed411) {
            unpacked.resize(static_cast<std::size_t>(w) * h * 3 / 2);
            std::uint8_t* py = unpacked.data();
            std::uint8_t* pu = py + static_cast<std::size_t>(w) * h;
            std::uint8_t* pv = pu + static_cast<std::size_t>(w / 4) * h;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* s = picture + static_cast<std::size_t>(y) * (w * 12 / 8);
                std::uint8_t* ry = py + static_cast<std::size_t>(y) * w;
                std::uint8_t* ru = pu + static_cast<std::size_t>(y) * (w / 4);
                std::uint8_t* rv = pv + static_cast<std::size_t>(y) * (w / 4);
                if (layout.packed411 == 2) {
                    // 6 bytes per 4 pixels: U0 Y0 Y1 V0 Y2 Y3.
                    for (int x = 0; x + 4 <= w; x += 4, s += 6) {
                        ry[x] = s[1];
                        ry[x + 1] = s[2];
                        ry[x + 2] = s[4];
                        ry[x + 3] = s[5];
                        ru[x / 4] = s[0];
                        rv[x / 4] = s[3];
                    }
                    continue;
                }
                // 12 bytes per 8 pixels: U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7.
                for (int x = 0; x + 8 <= w; x += 8, s += 12) {
                    ry[x] = s[1];
                    ry[x + 1] = s[3];
                    ry[x + 2] = s[5];
                    ry[x + 3] = s[7];
                    std::memcpy(ry + x + 4, s + 8, 4);
                    ru[x / 4] = s[0];
                    rv[x / 4] = s[2];
                    ru[x / 4 + 1] = s[4];
                    rv[x / 4 + 1] = s[6];
                }
            }
            src[0] = py;
            src[1] = pu;
            src[2] = pv;
            srcStride[0] = w;
            srcStride[1] = srcStride[2] = w / 4;
        } else if (video.fourcc == 0) {
            int stride = (w * video.bitCount / 8 + 3) & ~3;
            src[0] = picture + static_cast<std::size_t>(stride) * (h - 1); // bottom-up
            srcStride[0] = -stride;
        } else if (packedToI420) {
            packedToI420(picture, w * 2, dst[0], dstStride[0], dst[1], dstStride[1], dst[2], dstStride[2], w, h);
            havePicture = true;
            return true;
        } else {
            av_image_fill_arrays(const_cast<std::uint8_t**>(src), srcStride, picture, layout.format, w, h, 1);
        }
        sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
        havePicture = true;
        return true;
    }

    bool PutVideo(const std::uint8_t* picture, std::int64_t time) {
        std::int64_t slot = nextPts;
        if (time >= 0) {
            if (firstTime < 0)
                firstTime = time;
            slot = static_cast<std::int64_t>(
                std::llround(static_cast<double>(time - firstTime) * rateNum / (10000000.0 * rateDen)));
        }
        if (slot < nextPts) {
            ++counters.framesDropped;
            return true;
        }
        // A long gap (a paused source) starts the timeline again rather than filling minutes of stream.
        if (havePicture && slot - nextPts > 10 * rateNum / rateDen) {
            firstTime = time - static_cast<std::int64_t>(nextPts * 10000000.0 * rateDen / rateNum);
            slot = nextPts;
        }
        while (havePicture && nextPts < slot)
            if (!EncodePicture(true))
                return false;
        nextPts = slot;
        return Convert(picture) && EncodePicture(false);
    }

    bool EncodeAudioFrames(bool flush) {
        while (av_audio_fifo_size(fifo) >= aenc->frame_size || (flush && av_audio_fifo_size(fifo) > 0)) {
            if (av_frame_make_writable(aframe) < 0)
                return Fail("out of memory");
            int n = av_audio_fifo_read(fifo, reinterpret_cast<void**>(aframe->data), aenc->frame_size);
            if (n < aenc->frame_size) // pad the last frame with silence
                av_samples_set_silence(aframe->data, n, aenc->frame_size - n, aenc->ch_layout.nb_channels,
                                       AV_SAMPLE_FMT_S16);
            aframe->pts = audioPts;
            audioPts += aenc->frame_size;
            int err = avcodec_send_frame(aenc, aframe);
            if (err < 0)
                return Fail("encoding failed", err);
            if (!Drain(aenc, ast))
                return false;
        }
        return true;
    }

    bool PutAudio(const std::int16_t* samples, std::int64_t frames) {
        if (!aenc)
            return true;
        counters.audioSamples += frames;
        int outMax = swr_get_out_samples(swr, static_cast<int>(frames));
        const std::size_t room =
            static_cast<std::size_t>(std::max(outMax, 0) + 16) * static_cast<std::size_t>(aenc->ch_layout.nb_channels);
        if (resampled.size() < room)
            resampled.resize(room);
        std::uint8_t* outPlanes[1] = {reinterpret_cast<std::uint8_t*>(resampled.data())};
        const std::uint8_t* inPlanes[1] = {reinterpret_cast<const std::uint8_t*>(samples)};
        int got = swr_convert(swr, outPlanes, outMax + 16, inPlanes, static_cast<int>(frames));
        if (got < 0)
            return Fail("audio conversion failed", got);
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(outPlanes), got);
        return EncodeAudioFrames(false);
    }

    void Finish() {
        if (!running)
            return;
        if (aenc) {
            EncodeAudioFrames(true);
            avcodec_send_frame(aenc, nullptr);
            Drain(aenc, ast);
        }
        avcodec_send_frame(venc, nullptr);
        Drain(venc, vst);
        av_write_trailer(fmt);
        avio_flush(avio);
        Release();
    }
};

CEncoderCore::CEncoderCore() : m(std::make_unique<Impl>()) {}

CEncoderCore::~CEncoderCore() {
    Stop();
}

void CEncoderCore::SetMuxHandler(MuxHandler handler, void* context) {
    std::lock_guard lock(m_lock);
    m->mux = handler;
    m->muxContext = context;
}

void CEncoderCore::SetAudioStreamHandler(StreamHandler handler, void* context) {
    std::lock_guard lock(m_lock);
    m->audioStream = handler;
    m->audioContext = context;
}

void CEncoderCore::SetVideoStreamHandler(StreamHandler handler, void* context) {
    std::lock_guard lock(m_lock);
    m->videoStream = handler;
    m->videoContext = context;
}

bool CEncoderCore::Start(const ENCODER_PARAMS& params, const VideoInput& video, const AudioInput& audio) {
    std::lock_guard lock(m_lock);
    if (m->running)
        m->Finish();
    m->Release();
    m->params = params;
    m->video = video;
    m->audio = audio;
    m->counters = {};
    m->havePicture = false;
    m->firstTime = -1;
    m->nextPts = 0;
    m->audioPts = 0;
    m->error.clear();
    if (!m->Open()) {
        m->Release();
        return false;
    }
    return true;
}

bool CEncoderCore::IsRunning() const {
    std::lock_guard lock(m_lock);
    return m->running;
}

bool CEncoderCore::PutVideo(const std::uint8_t* picture, std::int64_t bytes, std::int64_t time100ns) {
    std::lock_guard lock(m_lock);
    if (!m->running)
        return false;
    if (!picture || bytes < PictureBytes(m->video.fourcc, m->video.bitCount, m->video.width, m->video.height))
        return m->Fail("picture too small");
    return m->PutVideo(picture, time100ns);
}

bool CEncoderCore::PutAudio(const std::int16_t* samples, std::int64_t frames) {
    std::lock_guard lock(m_lock);
    if (!m->running)
        return false;
    if (!samples || frames <= 0 || frames > 10 * 192000)
        return frames == 0;
    return m->PutAudio(samples, frames);
}

void CEncoderCore::Stop() {
    std::lock_guard lock(m_lock);
    m->Finish();
}

EncoderCounters CEncoderCore::Counters() const {
    std::lock_guard lock(m_lock);
    return m->counters;
}

std::int64_t CEncoderCore::StreamTimeMs() const {
    std::lock_guard lock(m_lock);
    std::int64_t frames = m->counters.framesEncoded + m->counters.framesInserted;
    return frames * 1000 * m->rateDen / m->rateNum;
}

std::string CEncoderCore::LastError() const {
    std::lock_guard lock(m_lock);
    return m->error;
}

} // namespace telvio::codeckit

ENCODER_PARAMS telvio::codeckit::DefaultEncoderParams() {
    ENCODER_PARAMS p{};
    p.framesInGroup = 12;
    p.framesInSubgroup = 3;
    p.mpeg1 = 0;
    p.frameRateCode = 4;
    p.bitRate = 4000000;
    p.mePerformance = 10;
    p.profile = 4;
    p.level = 8;
    p.aspectRatio = 2;
    p.videoFormat = 2;
    p.audioMode = 1;
    p.audioBitRateIndex = 9;
    p.audioFrequency = 44100;
    p.vbr = 0;
    return p;
}
