// The time-shift benchmark's real-time peer: the work time shift does, done by ffmpeg's libraries in this process
// at the pace a card delivers it. One thread takes each picture (YUY2) and the sound up to its time when that time
// comes, encodes them to MPEG-2 and layer II into a program stream written to a file; a second thread reads the
// file back while it grows and decodes both streams, each picture no earlier than its time plus the delay behind
// live. Both threads' CPU is counted, from the first picture's time to the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telvio::bench {

struct TimeShiftPeerWork {
    std::vector<std::uint8_t> yuy2;  // pictures of width x height, 2 bytes a pixel, one after another
    std::vector<std::uint8_t> pcm16; // interleaved signed 16-bit sound at sampleRate, channels
    int width = 352, height = 240;
    int sampleRate = 44100, channels = 2;
    std::int64_t videoBitRate = 0; // held constant, as time shift's encoder does
    std::int64_t soundBitRate = 0;
    std::string outPath;     // the program stream, overwritten
    double behindLive = 1.0; // seconds the reader plays behind the writer
    double maxSeconds = 0;   // at most this much of the input (0: all of it)
};

struct TimeShiftPeerResult {
    bool ok = false;
    std::string error;
    double cpuSeconds = 0;   // both threads, user + system
    double mediaSeconds = 0; // the pictures encoded / 29.97
    int picturesEncoded = 0, picturesDecoded = 0;
    int soundFramesDecoded = 0;
};

TimeShiftPeerResult RunPacedTimeShiftPeer(const TimeShiftPeerWork& work);

} // namespace telvio::bench
