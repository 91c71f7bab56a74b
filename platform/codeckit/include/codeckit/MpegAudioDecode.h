// MPEG-1/2 layer I and II audio to interleaved 16-bit PCM (libavcodec), with times from a running count of
// samples that a stamp far from it restarts. The audio decoder filter's core.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace telvio::codeckit {

class MpegAudioDecode {
public:
    // Each decoded frame: interleaved samples in the output channel count, their number, start and stop
    // (100 ns). A result other than 0 ends the call with it.
    using Sink = std::function<long(const std::int16_t* pcm, int samples, std::int64_t start, std::int64_t stop)>;
    static constexpr std::int64_t kNoTime = INT64_MIN;

    MpegAudioDecode(int channels, int rate);
    ~MpegAudioDecode();
    MpegAudioDecode(const MpegAudioDecode&) = delete;
    MpegAudioDecode& operator=(const MpegAudioDecode&) = delete;

    bool ok() const { return m_parser != nullptr; }
    // Data from a new place: what is buffered goes, the times start again.
    void Reset();
    // A piece of the stream with the time of its start (kNoTime when it has none). Pieces may split frames
    // anywhere; bytes before a frame's header (a stream that starts inside a frame) are dropped.
    // Until the stream's frames are found (at the start and after a reset), the pieces wait: a frame is known by
    // the two frames whose headers follow it where their lengths say.
    long Push(const std::uint8_t* data, int size, std::int64_t time, const Sink& sink);
    // The end of the stream: what the parser and the codec still hold.
    long Drain(const Sink& sink);

private:
    long Parse(const std::uint8_t* data, int size, std::int64_t time, const Sink& sink);
    bool OpenCodec(const std::uint8_t* data, int size);
    long Decode(std::uint8_t* data, int size, std::int64_t pts, const Sink& sink);
    void ToPcm16(int samples, int channels);

    int m_channels;
    int m_rate;
    AVCodecContext* m_ctx = nullptr;
    AVCodecContext* m_parseCtx = nullptr; // what the parser learns of the stream
    AVCodecParserContext* m_parser = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    bool m_timed = false;
    std::int64_t m_nextTime = 0;
    std::vector<std::int16_t> m_pcm;
    std::vector<std::uint8_t> m_input; // the piece being parsed, padded
    struct Held {
        std::vector<std::uint8_t> data;
        std::int64_t time;
    };
    bool m_synced = false;
    std::vector<Held> m_held; // the pieces waiting for the frames to be found
};

// Layer (1 or 2; 0 for anything else) of the first frame header in the data.
int FirstMpegAudioLayer(const std::uint8_t* p, int n);

} // namespace telvio::codeckit
