// The audio decoder's core on arbitrary bytes: the frame-header scan, and decoding fed whole and in uneven
// pieces with times, then drained; every frame handed out must lie within the PCM it says it has.
#include "InputLength.h"

#include "codeckit/MpegAudioDecode.h"

#include <cstddef>
#include <cstdint>

// A few frames: each one decoded gives its whole PCM (1152 samples a channel for layer II), converted sample by
// sample, twice per input; seeds of whole streams are cut after three or four frames.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::DefaultMaxLength(argc, argv, 2048);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using telvio::codeckit::MpegAudioDecode;
    if (size > (1u << 20))
        return 0;
    telvio::codeckit::FirstMpegAudioLayer(data, static_cast<int>(size));
    int channels = size ? 1 + (data[0] & 1) : 2;
    auto sink = [channels](const std::int16_t* pcm, int samples, std::int64_t start, std::int64_t stop) -> long {
        if (samples > 0) {
            volatile std::int16_t a = pcm[0], b = pcm[samples * channels - 1];
            (void)a;
            (void)b;
        }
        return stop >= start ? 0 : 1;
    };
    MpegAudioDecode whole(channels, 44100);
    whole.Push(data, static_cast<int>(size), 0, sink);
    whole.Drain(sink);
    MpegAudioDecode pieces(channels, 48000);
    std::size_t step = size > 1 ? 1 + data[1] % 211 : 1;
    std::int64_t time = 0;
    for (std::size_t at = 0; at < size; at += step, time += 260000) {
        int n = static_cast<int>(size - at < step ? size - at : step);
        pieces.Push(data + at, n, at % 3 ? MpegAudioDecode::kNoTime : time, sink);
        if (at % 7 == 5)
            pieces.Reset();
    }
    pieces.Drain(sink);
    return 0;
}
