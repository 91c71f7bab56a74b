// The MPEG program-stream parser: pack headers, system headers and PES packets of MPEG-1 system and MPEG-2
// program streams, fed in pieces of any size; and the video sequence header. Bounded: a unit longer than a
// PES packet can be is skipped byte by byte, so no input makes it hold more than one packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace telvio::codeckit {

struct PesPacket {
    int streamId = 0; // 0xC0-0xDF audio, 0xE0-0xEF video, 0xBD private
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool hasPts = false;
    std::int64_t pts = 0;           // 90 kHz
    std::int64_t position = 0;      // stream offset of the packet's start code
    std::int64_t packPosition = -1; // stream offset of the last pack header before it (-1: none yet)
};

class CMpegPsParser {
public:
    using Sink = std::function<void(const PesPacket&)>;

    void Reset(std::int64_t position = 0);
    // Parses what the pieces so far complete; the tail waits for the next piece.
    void Push(const std::uint8_t* data, std::size_t size, const Sink& sink);

    bool IsMpeg2() const { return m_mpeg2; }
    // Bytes per second from the last pack header (0 until one is seen).
    std::int64_t MuxRate() const { return m_muxRate; }
    std::int64_t Packs() const { return m_packs; }

private:
    // Bytes used by the unit at the buffer's start, 0 when it is incomplete, -1 to skip a byte.
    long ParseUnit(const std::uint8_t* p, std::size_t n, const Sink& sink);

    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_position = 0; // stream offset of m_buffer[0]
    bool m_mpeg2 = false;
    std::int64_t m_muxRate = 0;
    std::int64_t m_packs = 0;
    std::int64_t m_lastPack = -1;
};

struct SequenceInfo {
    int width = 0, height = 0;
    int aspectCode = 0;
    int frameRateCode = 0;
    std::int64_t bitRate = 0; // bits per second, from the header
    bool mpeg2 = false;       // a sequence extension follows
};

// Finds the first sequence header (00 00 01 B3) in the data; false when there is none complete.
bool ParseSequenceHeader(const std::uint8_t* data, std::size_t size, SequenceInfo* info);
// Counts picture start codes (00 00 01 00).
std::int64_t CountPictures(const std::uint8_t* data, std::size_t size);

struct AudioFrameInfo {
    int rate = 0;
    int channels = 0;
    int samplesPerFrame = 0;
};

// The first MPEG audio frame header in the data that the next frame's header follows; false when there is none.
bool ParseAudioFrameHeader(const std::uint8_t* data, std::size_t size, AudioFrameInfo* info);

// The sound of a private stream 1 packet's payload (its sub-stream header first): DVD-style AC-3 (sub-streams
// 0x80-0x87, channels as the decoder mixes them: one or two) or 16-bit LPCM (0xA0-0xA7); false for anything else.
bool ParsePrivateAudio(const std::uint8_t* data, std::size_t size, AudioFrameInfo* info);

// a - b for two 33-bit time stamps, the shorter way round the wrap.
std::int64_t PtsDelta(std::int64_t a, std::int64_t b);

// The time stamps of a stretch of a program stream cut from anywhere: parsing starts at its first pack header,
// so a start code inside the cut-off packet before it is not taken for one. First is the first stamp in stream
// order, last the latest (pictures come out of order).
struct StreamTimes {
    bool video = false, audio = false;
    std::int64_t firstVideo = 0, lastVideo = 0; // 90 kHz
    std::int64_t firstAudio = 0, lastAudio = 0;
};
StreamTimes ScanTimes(const std::uint8_t* data, std::size_t size);

// The offset of the pack holding the last start of a group of pictures (a sequence or group header) whose
// picture time is at or before `target`; -1 when the stretch has none.
std::int64_t FindGroupBefore(const std::uint8_t* data, std::size_t size, std::int64_t target);
// The offset of the pack holding the last sound packet whose first frame starts at or before `target`; -1 when
// the stretch has none.
std::int64_t FindAudioBefore(const std::uint8_t* data, std::size_t size, std::int64_t target);

} // namespace telvio::codeckit
