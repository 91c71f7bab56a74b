// The time-shift splitter's reading of a stream: the MPEG-2 test over its start, the pack that holds an index
// position (every offset of the input taken as one), and the program-stream packets with video held back to
// the first sequence header, as after a seek.
#include "InputLength.h"

#include "codeckit/MpegPsParser.h"
#include "lagsplit/StreamScan.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Eight packs of a time-shift file; whole files as seeds are cut there.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::DefaultMaxLength(argc, argv, 16384);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lagsplit::HasMpeg2Extension(data, size);
    // Each search goes back from its limit: limits spread over the first two packs, a few dozen of them.
    for (std::size_t limit = 0; limit < size && limit < 4096; limit += 97) {
        std::ptrdiff_t at = lagsplit::LastPackStart(data, size, limit);
        if (at >= 0 && (static_cast<std::size_t>(at) > limit || std::memcmp(data + at, "\0\0\1\xBA", 4) != 0))
            __builtin_trap();
    }
    telvio::codeckit::CMpegPsParser parser;
    parser.Reset(0);
    bool waiting = true;
    std::vector<std::uint8_t> copy(data, data + size);
    parser.Push(copy.data(), copy.size(), [&](const telvio::codeckit::PesPacket& p) {
        if (p.streamId < 0xE0 || p.streamId > 0xEF || !waiting)
            return;
        std::ptrdiff_t at = lagsplit::FirstSequenceHeader(p.data, p.size);
        if (at >= 0) {
            waiting = false;
            if (p.data[at + 3] != 0xB3)
                __builtin_trap();
        }
    });
    return 0;
}
