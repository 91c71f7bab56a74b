// The MPEG program-stream parser on arbitrary bytes, fed whole and in uneven pieces, the video sequence header
// and audio frame header readers on each packet's payload, and the time scans a splitter makes of any stretch.
#include "codeckit/MpegPsParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace telvio::codeckit;
    auto sink = [](const PesPacket& p) {
        SequenceInfo info;
        ParseSequenceHeader(p.data, p.size, &info);
        CountPictures(p.data, p.size);
        AudioFrameInfo audio;
        ParseAudioFrameHeader(p.data, p.size, &audio);
        // Touch the payload's ends: the packet must lie inside what was pushed.
        if (p.size) {
            volatile std::uint8_t a = p.data[0], b = p.data[p.size - 1];
            (void)a;
            (void)b;
        }
    };
    CMpegPsParser whole;
    whole.Push(data, size, sink);
    CMpegPsParser pieces;
    std::size_t step = size ? 1 + data[0] % 97 : 1;
    for (std::size_t at = 0; at < size; at += step)
        pieces.Push(data + at, size - at < step ? size - at : step, sink);
    SequenceInfo info;
    ParseSequenceHeader(data, size, &info);
    StreamTimes times = ScanTimes(data, size);
    std::int64_t at = FindGroupBefore(data, size, times.video ? times.lastVideo : 0);
    if (at >= static_cast<std::int64_t>(size))
        __builtin_trap();
    PtsDelta(times.lastAudio, times.firstVideo);
    return 0;
}
