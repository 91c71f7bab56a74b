// The MPEG encoder core: raw video frames and 16-bit PCM in, an MPEG-1 system or MPEG-2 program stream out.
// Video is MPEG-1/2 video with a sequence header at the start of every group of pictures, audio MPEG-1 layer II.
// The multiplexed stream goes to one handler (length in bits); the encoded elementary pieces go to two more
// (audio first, video second; length in bytes). All handlers run on the thread that feeds the core.
#pragma once

#include "codeckit/EncoderParams.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace telvio::codeckit {

using MuxHandler = int (*)(const std::uint8_t* data, std::int32_t bits, void* context);
using StreamHandler = int (*)(const std::uint8_t* data, std::int32_t bytes, void* context);

// The raw picture layouts the core takes (FourCC values; RGB as BI_RGB with its bit count).
bool IsSupportedFourcc(std::uint32_t fourcc, int bitCount);
// Bytes of one picture of that layout; 0 when unsupported.
std::int64_t PictureBytes(std::uint32_t fourcc, int bitCount, int width, int height);

struct VideoInput {
    std::uint32_t fourcc = 0; // 0 = BI_RGB
    int bitCount = 16;
    int width = 0;
    int height = 0; // positive; RGB pictures are bottom-up
};

struct AudioInput {
    int channels = 0; // 0: no audio
    int samplesPerSecond = 0;
};

struct EncoderCounters {
    std::int64_t framesEncoded = 0;
    std::int64_t framesInserted = 0;
    std::int64_t framesDropped = 0;
    std::int64_t audioSamples = 0;
    std::int64_t bytesOut = 0;
};

class CEncoderCore {
public:
    CEncoderCore();
    ~CEncoderCore();
    CEncoderCore(const CEncoderCore&) = delete;
    CEncoderCore& operator=(const CEncoderCore&) = delete;

    void SetMuxHandler(MuxHandler handler, void* context);
    void SetAudioStreamHandler(StreamHandler handler, void* context);
    void SetVideoStreamHandler(StreamHandler handler, void* context);

    // Opens the codecs and the multiplexer; false (with LastError) on bad parameters or inputs.
    bool Start(const ENCODER_PARAMS& params, const VideoInput& video, const AudioInput& audio);
    bool IsRunning() const;
    // A picture with its stream time in 100 ns (negative: none, the next slot). Pictures that come late are
    // dropped, gaps are filled by repeating the previous picture, so the stream keeps its frame rate.
    bool PutVideo(const std::uint8_t* picture, std::int64_t bytes, std::int64_t time100ns);
    // Interleaved 16-bit samples.
    bool PutAudio(const std::int16_t* samples, std::int64_t frames);
    // Flushes the codecs and ends the stream (end code written).
    void Stop();

    EncoderCounters Counters() const;
    // Stream time of the video encoded so far, in milliseconds.
    std::int64_t StreamTimeMs() const;
    std::string LastError() const;

    // Frames per second of an MPEG frame-rate code (4 when the code is unknown).
    static double FrameRate(int code, int* num = nullptr, int* den = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
    mutable std::mutex m_lock;
};

} // namespace telvio::codeckit
