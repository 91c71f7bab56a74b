/*
 * Encodes raw pictures and sound in real time on the calling thread while a second thread reads
 * the same file back and decodes it. Writer sends its multiplexer's output through Append, which
 * publishes the byte count in GrowingFile; ReadAndDecode pulls through ReadBack, which sleeps
 * until that count passes its own position. One monotonic start time paces both loops.
 * RunPacedTimeShiftPeer must set finished and wake the reader before joining it, because a reader
 * that has caught up waits for exactly that.
 */
#include "TimeShiftPeer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace telvio::bench {
namespace {

// As a fraction the rate stays exact: one picture lasts 1001/30000 s, about 33.37 ms.
constexpr int kRateNum = 30000, kRateDen = 1001;
constexpr int kIoBuffer = 32768; // the size ffmpeg's file output writes in

// Counts the calling thread alone, so each thread has to take its own difference.
double ThreadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Carries whole seconds out of the nanoseconds: 980000000 ns plus 0.05 s gives 1030000000, stored
// as one more second and 30000000 ns. The sum must not be negative, since % would keep the sign.
timespec Plus(timespec t, double seconds) {
    const long long ns = t.tv_nsec + static_cast<long long>(seconds * 1e9);
    t.tv_sec += static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

// The deadline is absolute, so a sleep broken by a signal resumes without drifting, and a time
// already past returns at once. The call returns its error number instead of setting errno.
void SleepUntil(const timespec& due) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

// The file between the two threads: the writer appends and says how far it got, the reader waits for more.
struct GrowingFile {
    // Shared by both threads: the writer moves the descriptor's offset with write, while the
    // reader uses pread at readAt and leaves that offset alone.
    int fd = -1;
    std::mutex mutex;
    std::condition_variable grown;
    // Guarded by mutex, as is finished; readAt is changed by the reader's thread only.
    std::int64_t written = 0;
    bool finished = false;
    std::int64_t readAt = 0;
};

// Write callback of the multiplexer. It loops over short writes and raises the count only once the
// whole block is in the file, so the reader is never told of bytes that are not there yet.
int Append(void* opaque, std::uint8_t* buf, int size) {
    auto* file = static_cast<GrowingFile*>(opaque);
    for (int done = 0; done < size;) {
        const ssize_t n = write(file->fd, buf + done, static_cast<std::size_t>(size - done));
        if (n <= 0)
            return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    {
        std::lock_guard<std::mutex> lock(file->mutex);
        file->written += size;
    }
    file->grown.notify_one();
    return size;
}

// Read callback of the demultiplexer. With 100000 bytes written, readAt at 80000 and 32768 asked
// for, it returns the 20000 available rather than waiting for a full buffer.
int ReadBack(void* opaque, std::uint8_t* buf, int size) {
    auto* file = static_cast<GrowingFile*>(opaque);
    std::int64_t available = 0;
    {
        std::unique_lock<std::mutex> lock(file->mutex);
        file->grown.wait(lock, [&] { return file->written > file->readAt || file->finished; });
        available = file->written - file->readAt;
    }
    // Nothing available after the wait means finished was set with every byte read; bytes left
    // over when it is set are still delivered first.
    if (available <= 0)
        return AVERROR_EOF;
    const ssize_t n =
        pread(file->fd, buf, static_cast<std::size_t>(std::min<std::int64_t>(size, available)), file->readAt);
    if (n <= 0)
        return AVERROR(EIO);
    file->readAt += n;
    return static_cast<int>(n);
}

// Owns the libav objects it points to, except the two streams, which belong to fmt. The
// GrowingFile stays the caller's and must outlive it.
struct Writer {
    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* sound = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* soundStream = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* samples = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t nextPicture = 0, nextSamples = 0;

    ~Writer() {
        // The format context does not free a custom io, so that follows separately. Its buffer is
        // taken from io->buffer because the library may have replaced the one first handed in.
        if (fmt)
            avformat_free_context(fmt);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        avcodec_free_context(&video);
        avcodec_free_context(&sound);
        sws_freeContext(sws);
        av_frame_free(&picture);
        av_frame_free(&samples);
        av_packet_free(&packet);
    }

    // On failure sets the error and returns false, leaving whatever was already allocated to the
    // destructor.
    bool Open(const TimeShiftPeerWork& work, GrowingFile* file, std::string* error) {
        if (avformat_alloc_output_context2(&fmt, nullptr, "vob", nullptr) < 0 || !fmt) {
            *error = "no program stream multiplexer";
            return false;
        }
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
        // No seek callback is given, so the multiplexer can only append; bytes the reader has
        // already taken are not rewritten.
        io = avio_alloc_context(buffer, kIoBuffer, 1, file, nullptr, &Append, nullptr);
        fmt->pb = io;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
        fmt->max_delay = 700000; // the command line's default hold of a stream before its pack goes out
        // The encoder as the command line's `-threads 1 -c:v mpeg2video -b:v R -minrate R -maxrate R -bufsize
        // 1835008 -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000 -mpv_flags +strict_gop -profile:v 4
        // -level:v 8 -aspect 4:3` sets it.
        const AVCodec* mpeg2 = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
        const AVCodec* mp2 = avcodec_find_encoder(AV_CODEC_ID_MP2);
        if (!mpeg2 || !mp2) {
            *error = "no encoder";
            return false;
        }
        video = avcodec_alloc_context3(mpeg2);
        video->width = work.width;
        video->height = work.height;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one picture, so the timestamps are simply 0, 1, 2 and so on.
        video->time_base = AVRational{kRateDen, kRateNum};
        video->framerate = AVRational{kRateNum, kRateDen};
        video->bit_rate = video->rc_min_rate = video->rc_max_rate = work.videoBitRate;
        video->rc_buffer_size = 1835008;
        video->gop_size = 12;
        video->max_b_frames = 2;
        video->flags |= AV_CODEC_FLAG_CLOSED_GOP;
        video->profile = 4;
        video->level = 8;
        // Keeps the encoding on this thread; ThreadCpu would miss the time of worker threads.
        video->thread_count = 1;
        // The shape of a pixel that makes the whole picture 4:3: for 352 x 240 it is 320/352, that
        // is 10/11.
        video->sample_aspect_ratio = av_d2q(4.0 / 3 * work.height / work.width, 255);
        // These two are private options of the encoder, hence the search through the children, and
        // they must be set before it is opened.
        av_opt_set_int(video, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
        av_opt_set(video, "mpv_flags", "+strict_gop", AV_OPT_SEARCH_CHILDREN);
        sound = avcodec_alloc_context3(mp2);
        sound->sample_fmt = AV_SAMPLE_FMT_S16;
        sound->sample_rate = work.sampleRate;
        av_channel_layout_default(&sound->ch_layout, work.channels);
        sound->bit_rate = work.soundBitRate;
        sound->time_base = AVRational{1, work.sampleRate};
        sound->thread_count = 1;
        if (avcodec_open2(video, mpeg2, nullptr) < 0 || avcodec_open2(sound, mp2, nullptr) < 0) {
            *error = "cannot open the encoders";
            return false;
        }
        videoStream = avformat_new_stream(fmt, nullptr);
        videoStream->time_base = video->time_base;
        // Copied after opening, since the encoder fills in some of its parameters only then.
        avcodec_parameters_from_context(videoStream->codecpar, video);
        // The encoder's buffer properties go to the multiplexer with the stream, as the command line passes them.
        for (int i = 0; i < video->nb_coded_side_data; ++i) {
            const AVPacketSideData& side = video->coded_side_data[i];
            if (std::uint8_t* copy = av_stream_new_side_data(videoStream, side.type, side.size))
                std::memcpy(copy, side.data, side.size);
        }
        soundStream = avformat_new_stream(fmt, nullptr);
        soundStream->time_base = sound->time_base;
        avcodec_parameters_from_context(soundStream->codecpar, sound);
        // The command line inserts its scaler with these flags to turn the card's YUY2 into the encoder's 4:2:0.
        sws = sws_getContext(work.width, work.height, AV_PIX_FMT_YUYV422, work.width, work.height, AV_PIX_FMT_YUV420P,
                             SWS_BICUBIC, nullptr, nullptr, nullptr);
        picture = av_frame_alloc();
        samples = av_frame_alloc();
        packet = av_packet_alloc();
        if (!sws || !picture || !samples || !packet) {
            *error = "out of memory";
            return false;
        }
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = work.width;
        picture->height = work.height;
        samples->format = AV_SAMPLE_FMT_S16;
        // Known only once the encoder is open; layer II takes 1152 samples for each channel.
        samples->nb_samples = sound->frame_size;
        samples->sample_rate = work.sampleRate;
        av_channel_layout_copy(&samples->ch_layout, &sound->ch_layout);
        if (av_frame_get_buffer(samples, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        if (avformat_write_header(fmt, nullptr) < 0) {
            *error = "cannot start the stream";
            return false;
        }
        return true;
    }

    // Moves every packet the encoder has ready into the multiplexer. EAGAIN (it wants more input)
    // and EOF (it is flushed) are both normal ends.
    bool Drain(AVCodecContext* enc, AVStream* st) {
        for (;;) {
            const int err = avcodec_receive_packet(enc, packet);
            if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
                return true;
            if (err < 0)
                return false;
            // Writing the header may have changed the stream's time base, so it is read here. On a
            // 90 kHz clock one picture becomes 3003 ticks.
            av_packet_rescale_ts(packet, enc->time_base, st->time_base);
            packet->stream_index = st->index;
            // Takes over the packet's reference and leaves it blank, ready for the next round.
            if (av_interleaved_write_frame(fmt, packet) < 0)
                return false;
        }
    }

    // A picture as its time comes, each frame of the sound that has begun by then first; the encoder takes a new
    // buffer when it still holds the last one, as the command line's filters hand it one.
    bool Encode(const TimeShiftPeerWork& work, const std::uint8_t* yuy2, std::int64_t soundUpTo) {
        // For stereo, 1152 samples x 2 channels x 2 bytes make 4608 bytes.
        const std::size_t frameBytes = static_cast<std::size_t>(sound->frame_size) * work.channels * 2;
        // Only whole frames go out. At 44100 Hz the first picture allows 1471 samples, so one
        // frame of 1152; the second allows 2942, so the frame ending at 2304. A remainder shorter
        // than a frame at the end of the input is dropped.
        while (nextSamples + sound->frame_size <= soundUpTo &&
               static_cast<std::size_t>(nextSamples + sound->frame_size) * work.channels * 2 <= work.pcm16.size()) {
            // The encoder may still hold a reference to the last buffer; this gives a fresh copy
            // in that case.
            if (av_frame_make_writable(samples) < 0)
                return false;
            std::memcpy(samples->data[0], work.pcm16.data() + static_cast<std::size_t>(nextSamples) * work.channels * 2,
                        frameBytes);
            samples->pts = nextSamples;
            nextSamples += sound->frame_size;
            if (avcodec_send_frame(sound, samples) < 0 || !Drain(sound, soundStream))
                return false;
        }
        // Besides dropping the buffer this resets the fields, so format and size must be set again
        // before a new buffer can be allocated.
        av_frame_unref(picture);
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = work.width;
        picture->height = work.height;
        if (av_frame_get_buffer(picture, 0) < 0)
            return false;
        const std::uint8_t* src[4] = {yuy2, nullptr, nullptr, nullptr};
        // YUY2 is packed into one plane of two bytes a pixel, 704 bytes a row at width 352.
        const int srcStride[4] = {work.width * 2, 0, 0, 0};
        sws_scale(sws, src, srcStride, 0, work.height, picture->data, picture->linesize);
        picture->pts = nextPicture++;
        return avcodec_send_frame(video, picture) >= 0 && Drain(video, videoStream);
    }

    // A null frame makes each encoder give up the pictures or samples it still holds. The trailer
    // must come after both are drained, and no Encode may follow.
    bool Finish() {
        return avcodec_send_frame(video, nullptr) >= 0 && Drain(video, videoStream) &&
               avcodec_send_frame(sound, nullptr) >= 0 && Drain(sound, soundStream) && av_write_trailer(fmt) == 0;
    }
};

// Filled in by the reader's thread and read by the caller only after the join.
struct ReaderOutcome {
    bool ok = false;
    double cpu = 0;
    int pictures = 0, soundFrames = 0;
};

// Reads the program stream back while it grows and decodes both streams on one thread, each picture no earlier
// than its time behind live.
void ReadAndDecode(GrowingFile* file, timespec start, double behind, ReaderOutcome* out) {
    const double cpu0 = ThreadCpu();
    AVFormatContext* in = avformat_alloc_context();
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
    AVIOContext* io = avio_alloc_context(buffer, kIoBuffer, 0, file, &ReadBack, nullptr, nullptr);
    in->pb = io;
    in->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    int streamOf[2] = {-1, -1}; // video, sound
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Blocks in ReadBack until the writer has produced something. Naming the format avoids probing
    // for it. On failure the call frees the context and nulls in, which the closing below accepts.
    bool ok = avformat_open_input(&in, nullptr, av_find_input_format("mpeg"), nullptr) == 0;
    std::int64_t firstPts = AV_NOPTS_VALUE;
    // Takes every frame the decoder has ready, holding each picture until it is due; sound frames
    // are only counted.
    const auto receive = [&](int which, AVRational tb) {
        while (avcodec_receive_frame(decoders[which], frame) == 0) {
            if (which == 0) {
                const std::int64_t pts = frame->best_effort_timestamp;
                if (pts != AV_NOPTS_VALUE) {
                    if (firstPts == AV_NOPTS_VALUE)
                        firstPts = pts;
                    // Relative to the first picture: with a delay of 1 s, a picture 6006 ticks of
                    // 1/90000 s later is due 1.067 s after start. Sleeping here also holds up the
                    // reading and the sound.
                    SleepUntil(Plus(start, behind + av_q2d(tb) * static_cast<double>(pts - firstPts)));
                }
                ++out->pictures;
            } else {
                ++out->soundFrames;
            }
            av_frame_unref(frame);
        }
    };
    while (ok) {
        const int err = av_read_frame(in, packet);
        if (err == AVERROR_EOF)
            break;
        if (err < 0) {
            ok = false;
            break;
        }
        // Decoders are opened when a stream's first packet arrives. Only the first video and the
        // first sound stream are taken; packets of others are dropped.
        int which = -1;
        for (int k = 0; k < 2; ++k)
            if (streamOf[k] == packet->stream_index)
                which = k;
        if (which < 0) {
            const AVStream* st = in->streams[packet->stream_index];
            const int k = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO   ? 0
                          : st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 1
                                                                           : -1;
            if (k >= 0 && streamOf[k] < 0) {
                const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
                decoders[k] = codec ? avcodec_alloc_context3(codec) : nullptr;
                if (!decoders[k] || avcodec_parameters_to_context(decoders[k], st->codecpar) < 0) {
                    ok = false;
                    break;
                }
                // As with the encoders, one thread keeps the work within ThreadCpu's count.
                decoders[k]->thread_count = 1;
                if (avcodec_open2(decoders[k], codec, nullptr) < 0) {
                    ok = false;
                    break;
                }
                // Set only after the decoder has opened, so a value of 0 or more means it can be
                // used.
                streamOf[k] = packet->stream_index;
                which = k;
            }
        }
        // A packet the decoder refuses is skipped without failing the run.
        if (which >= 0 && avcodec_send_packet(decoders[which], packet) >= 0)
            receive(which, in->streams[packet->stream_index]->time_base);
        av_packet_unref(packet);
    }
    // The pictures the decoder still holds at the end.
    for (int k = 0; ok && k < 2; ++k)
        if (decoders[k] && avcodec_send_packet(decoders[k], nullptr) >= 0)
            receive(k, in->streams[streamOf[k]]->time_base);
    // Reached on errors too; the free functions accept null pointers.
    for (AVCodecContext*& d : decoders)
        avcodec_free_context(&d);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&in);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    out->ok = ok;
    out->cpu = ThreadCpu() - cpu0;
}

} // namespace

// Returns with ok false and a reason in error when the input, the file, the encoding or the
// reading back fails.
TimeShiftPeerResult RunPacedTimeShiftPeer(const TimeShiftPeerWork& work) {
    TimeShiftPeerResult result;
    // For 352 x 240 this is 168960 bytes; an incomplete picture at the end is left out by the
    // division below.
    const std::size_t pictureBytes = static_cast<std::size_t>(work.width) * work.height * 2;
    std::int64_t pictures = pictureBytes ? static_cast<std::int64_t>(work.yuy2.size() / pictureBytes) : 0;
    // Rounds down: 10 s is 299.7 pictures, so 299.
    if (work.maxSeconds > 0)
        pictures = std::min<std::int64_t>(pictures, static_cast<std::int64_t>(work.maxSeconds * kRateNum / kRateDen));
    if (pictures < 2 || work.channels < 1 || work.channels > 2 || work.sampleRate <= 0) {
        result.error = "no pictures or sound to encode";
        return result;
    }
    GrowingFile file;
    file.fd = open(work.outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file.fd < 0) {
        result.error = "cannot write " + work.outPath;
        return result;
    }
    double writerCpu = 0;
    ReaderOutcome reader;
    {
        // The block ends the writer's life before the file is closed.
        Writer writer;
        if (!writer.Open(work, &file, &result.error)) {
            close(file.fd);
            return result;
        }
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        // The first picture is due 50 ms from now, which leaves time for the reader's thread to
        // start.
        start = Plus(start, 0.05);
        std::thread readerThread(ReadAndDecode, &file, start, work.behindLive, &reader);
        SleepUntil(start);
        const double cpu0 = ThreadCpu();
        bool ok = true;
        for (std::int64_t i = 0; i < pictures && ok; ++i) {
            // Computed from the index rather than added up, so errors do not build up: picture 300
            // is due at 10.01 s.
            const double at = static_cast<double>(i) * kRateDen / kRateNum;
            SleepUntil(Plus(start, at));
            // Sound is allowed up to the end of this picture's own duration, one picture beyond
            // its start.
            const auto soundUpTo =
                static_cast<std::int64_t>((at + static_cast<double>(kRateDen) / kRateNum) * work.sampleRate);
            ok = writer.Encode(work, work.yuy2.data() + static_cast<std::size_t>(i) * pictureBytes, soundUpTo);
            if (ok)
                ++result.picturesEncoded;
        }
        ok = ok && writer.Finish();
        writerCpu = ThreadCpu() - cpu0;
        {
            // Done after a failed encode as well; otherwise the reader would wait for more bytes
            // and the join would never return.
            std::lock_guard<std::mutex> lock(file.mutex);
            file.finished = true;
        }
        file.grown.notify_one();
        readerThread.join();
        if (!ok)
            result.error = "encoding failed";
    }
    close(file.fd);
    result.cpuSeconds = writerCpu + reader.cpu;
    result.mediaSeconds = static_cast<double>(result.picturesEncoded) * kRateDen / kRateNum;
    result.picturesDecoded = reader.pictures;
    result.soundFramesDecoded = reader.soundFrames;
    // Needs at least one decoded picture; the count of sound frames is reported but not tested.
    result.ok = result.error.empty() && reader.ok && reader.pictures > 0;
    // An error from the writer is kept, as it comes first.
    if (result.error.empty() && !result.ok)
        result.error = "the file could not be read back";
    return result;
}

} // namespace telvio::bench
