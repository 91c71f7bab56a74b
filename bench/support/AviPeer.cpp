/*
 * Writes, decodes and copies AVI files through FFmpeg's libraries. Both writers open their output
 * with one helper, which creates the single stream and writes the header, and finish with another,
 * which writes the trailer and closes the file; packets may only go in between. Both readers share
 * a helper that opens a file and picks its video stream. Timestamps must be converted to the
 * output stream's time base after opening, because writing the header may change it.
 */
#include "AviPeer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <thread>

namespace telvio::bench {
namespace {

// An output AVI file with one video stream like `par`; null when it cannot be made.
AVFormatContext* OpenAviOutput(const std::string& path, const AVCodecParameters* par, AVRational timeBase,
                               AVStream** stream) {
    AVFormatContext* out = nullptr;
    // Naming the format makes the output an AVI whatever the path's extension.
    if (avformat_alloc_output_context2(&out, nullptr, "avi", path.c_str()) < 0)
        return nullptr;
    AVStream* st = avformat_new_stream(out, nullptr);
    // The file is opened last in this chain, so on failure there is no open file to close, and
    // freeing the context frees the stream with it.
    if (!st || avcodec_parameters_copy(st->codecpar, par) < 0 ||
        avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        avformat_free_context(out);
        return nullptr;
    }
    // Only a request: avformat_write_header may choose another time base, so callers read
    // st->time_base afterwards.
    st->time_base = timeBase;
    if (avformat_write_header(out, nullptr) < 0) {
        avio_closep(&out->pb);
        avformat_free_context(out);
        return nullptr;
    }
    *stream = st;
    return out;
}

// Closes and frees even when the trailer fails. The result speaks for the trailer alone, so
// callers keep track of failed packets themselves.
bool CloseAviOutput(AVFormatContext* out) {
    const bool ok = av_write_trailer(out) == 0;
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

// The input file and its first video stream's index, or null.
AVFormatContext* OpenInput(const std::string& path, int* video) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    *video = avformat_find_stream_info(in, nullptr) < 0
                 ? -1
                 : av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // avformat_close_input sets the pointer to null, so a file without a usable video stream
    // returns null just like one that cannot be opened.
    if (*video < 0)
        avformat_close_input(&in);
    return in;
}

} // namespace

bool MuxYuy2Avi(const std::string& hostPath, const std::vector<std::vector<std::uint8_t>>& frames, int count, int width,
                int height) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->codec_tag = MKTAG('Y', 'U', 'Y', '2');
    par->format = AV_PIX_FMT_YUYV422;
    par->width = width;
    par->height = height;
    AVStream* st = nullptr;
    AVFormatContext* out = OpenAviOutput(hostPath, par, AVRational{1001, 30000}, &st);
    // OpenAviOutput made its own copy of the parameters, so these can go whether it succeeded or
    // not.
    avcodec_parameters_free(&par);
    if (!out)
        return false;
    AVPacket* packet = av_packet_alloc();
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        // Frames are reused in turn: with three of them, picture 4 takes frames[1]. The list must
        // not be empty when count is above zero.
        const auto& frame = frames[static_cast<std::size_t>(i) % frames.size()];
        // The packet only borrows the vector's memory and holds no reference to it, so
        // av_packet_free below leaves the frame alone.
        packet->data = const_cast<std::uint8_t*>(frame.data());
        packet->size = static_cast<int>(frame.size());
        // The frame number is a time in units of 1001/30000 s. With a stream time base of 1/1000,
        // frame 10 gets 334 (333.67 rounded).
        packet->pts = packet->dts = av_rescale_q(i, AVRational{1001, 30000}, st->time_base);
        packet->duration = av_rescale_q(1, AVRational{1001, 30000}, st->time_base);
        packet->flags = AV_PKT_FLAG_KEY;
        packet->stream_index = 0;
        ok = av_write_frame(out, packet) >= 0;
    }
    av_packet_free(&packet);
    // The close stands first so that it runs even after a failed write; the other way round, &&
    // would skip it and leak the file.
    return CloseAviOutput(out) && ok;
}

long DecodeToBgr24(const std::string& hostPath) {
    av_log_set_level(AV_LOG_ERROR); // the MJPEG pictures come in the full-range formats swscale warns about
    int video = -1;
    AVFormatContext* in = OpenInput(hostPath, &video);
    if (!in)
        return -1;
    const AVCodecParameters* par = in->streams[video]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    // Becomes 0 only once the decoder is open, which tells a file without pictures from one that
    // cannot be decoded.
    long pictures = -1;
    if (decoder && avcodec_parameters_to_context(decoder, par) >= 0) {
        // Takes effect only if set before avcodec_open2.
        decoder->thread_count = 1;
        if (avcodec_open2(decoder, codec, nullptr) >= 0) {
            pictures = 0;
            AVPacket* packet = av_packet_alloc();
            AVFrame* frame = av_frame_alloc();
            SwsContext* sws = nullptr;
            std::vector<std::uint8_t> bgr(static_cast<std::size_t>(par->width) * par->height * 3);
            // One packet may yield no picture or several, so this receives until the decoder has
            // no more to give.
            auto drain = [&] {
                while (avcodec_receive_frame(decoder, frame) == 0) {
                    // Returns the same context while size and format stay the same, so the scaler
                    // is not set up anew for each picture.
                    sws = sws_getCachedContext(sws, frame->width, frame->height,
                                               static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                               AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
                    std::uint8_t* planes[1] = {bgr.data()};
                    const int strides[1] = {frame->width * 3};
                    if (sws)
                        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
                    ++pictures;
                }
            };
            while (av_read_frame(in, packet) >= 0) {
                if (packet->stream_index == video && avcodec_send_packet(decoder, packet) >= 0)
                    drain();
                av_packet_unref(packet);
            }
            // A null packet tells the decoder that the input has ended; the drain after it
            // collects pictures still held back.
            avcodec_send_packet(decoder, nullptr);
            drain();
            sws_freeContext(sws);
            av_frame_free(&frame);
            av_packet_free(&packet);
        }
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&in);
    return pictures;
}

long CopyAvi(const std::string& from, const std::string& to, bool paced) {
    int video = -1;
    AVFormatContext* in = OpenInput(from, &video);
    if (!in)
        return -1;
    const AVRational timeBase = in->streams[video]->time_base;
    AVStream* st = nullptr;
    AVFormatContext* out = OpenAviOutput(to, in->streams[video]->codecpar, timeBase, &st);
    if (!out) {
        avformat_close_input(&in);
        return -1;
    }
    AVPacket* packet = av_packet_alloc();
    long copied = 0;
    const auto start = std::chrono::steady_clock::now();
    // The first usable timestamp becomes time zero, so a file that does not start at 0 causes no
    // initial wait.
    std::int64_t first = AV_NOPTS_VALUE;
    while (av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == video) {
            const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (paced && ts != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE)
                    first = ts;
                // With a time base of 1001/30000, a packet 30 units after the first is due 1001000
                // us after the start. Waiting for an absolute time keeps delays from adding up: a
                // late packet goes out at once.
                const std::int64_t us = av_rescale_q(ts - first, timeBase, AVRational{1, 1000000});
                std::this_thread::sleep_until(start + std::chrono::microseconds(us));
            }
            // The output has a single stream, whatever index the video had in the input.
            packet->stream_index = 0;
            av_packet_rescale_ts(packet, timeBase, st->time_base);
            // A packet that fails to write is left out of the count, and the copy goes on.
            if (av_write_frame(out, packet) >= 0)
                ++copied;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const bool closed = CloseAviOutput(out);
    avformat_close_input(&in);
    // Without a proper trailer the copy counts as failed, however many packets were written.
    return closed ? copied : -1;
}

} // namespace telvio::bench
