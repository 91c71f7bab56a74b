// The MPEG program-stream parser on arbitrary bytes, fed whole and in uneven pieces, the video sequence header,
// audio frame header and private-stream sound readers on each packet's payload, and the time and place scans a
// splitter makes of any stretch.
#include "InputLength.h"

#include "codeckit/MpegPsParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Eight packs of a recording hold every kind of unit; whole recordings as seeds are cut there.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::DefaultMaxLength(argc, argv, 16384);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace telvio::codeckit;
    auto sink = [](const PesPacket& p) {
        SequenceInfo info;
        ParseSequenceHeader(p.data, p.size, &info);
        CountPictures(p.data, p.size);
        AudioFrameInfo audio;
        ParseAudioFrameHeader(p.data, p.size, &audio);
        ParsePrivateAudio(p.data, p.size, &audio);
        // Touch the payload's ends: the packet must lie inside what was pushed.
        if (p.size) {
            volatile std::uint8_t a = p.data[0], b = p.data[p.size - 1];
            (void)a;
            (void)b;
        }
    };
    CMpegPsParser whole;
    whole.Push(data, size, sink);
    // Uneven pieces, but at most about a hundred of them: an input of whole files pushed a byte at a time costs
    // the fuzzer more than everything else it does.
    CMpegPsParser pieces;
    const std::size_t step = std::max<std::size_t>(size ? 1 + data[0] % 97 : 1, size / 97);
    for (std::size_t at = 0, n = 0; at < size; at += n) {
        n = std::min(size - at, step + at % 7);
        pieces.Push(data + at, n, sink);
    }
    SequenceInfo info;
    ParseSequenceHeader(data, size, &info);
    StreamTimes times = ScanTimes(data, size);
    std::int64_t at = FindGroupBefore(data, size, times.video ? times.lastVideo : 0);
    if (at >= static_cast<std::int64_t>(size))
        __builtin_trap();
    if (FindAudioBefore(data, size, times.audio ? times.lastAudio : 0) >= static_cast<std::int64_t>(size))
        __builtin_trap();
    PtsDelta(times.lastAudio, times.firstVideo);
    return 0;
}
