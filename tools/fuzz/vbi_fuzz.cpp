// The VBI driver's line decoding on outside data: the sampled lines come from the air, so any bytes must be
// safe. The input gives the geometry, the buffer sizes and the samples; every line the cursor produces goes
// through both slicers.
#include "Lines.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Lines that pass the slicers' first checks, so that the fuzzer reaches their bit sampling: a teletext-like
// NRZ line of the input's bits behind a run-in and framing code, or a caption-like run-in with the input's bits.
void Synthesize(bool teletext, const std::uint8_t* bits, std::size_t n, std::uint8_t* line) {
    auto bit = [&](std::size_t i) { return n == 0 ? 0 : (bits[(i / 8) % n] >> (i % 8)) & 1; };
    if (teletext) {
        const std::uint8_t head[3] = {0x55, 0x55, 0x27};
        for (ULONG s = 0; s < kLineSamples; ++s) {
            const long position = (static_cast<long>(s) - 40) * 4096;
            const long b = position < 0 ? -1 : position / 15941;
            int v = 0;
            if (b >= 0 && b < 24)
                v = (head[b / 8] >> (b % 8)) & 1;
            else if (b >= 24)
                v = bit(static_cast<std::size_t>(b - 24));
            line[s] = static_cast<std::uint8_t>(v != 0 ? 112 : 16);
        }
        return;
    }
    for (ULONG s = 0; s < kLineSamples; ++s) {
        int v = 16;
        if (s >= 13 && s < 400)
            v = ((s - 13) % 54) < 27 ? 140 : 16;
        else if (s >= 533)
            v = bit((s - 533) / 54) != 0 ? 140 : 16;
        line[s] = static_cast<std::uint8_t>(v);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8)
        return 0;
    VBI_FIELD field{};
    field.Generation = 3 + data[0] % 5;
    field.LineStandard = 1 + data[1] % 3;
    field.Variant = data[2] % 3;
    field.Field = 1 + (data[3] & 1);
    field.LevelOffset = static_cast<signed char>(data[4]);
    const ULONG mask = (static_cast<ULONG>(data[5]) << 16 | static_cast<ULONG>(data[6]) << 8 | data[7]) << 5;
    const bool synthesize = (data[0] & 0x80) != 0, teletext = (data[1] & 0x80) != 0;
    data += 8;
    size -= 8;
    // Buffers of the sizes the input leaves, filled from it: two field buffers and two raw line buffers.
    std::vector<std::uint8_t> buffers[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t n = size / (4 - i);
        buffers[i].assign(data, data + n);
        data += n;
        size -= n;
        // A buffer of fewer bytes than a line stays too: the cursor must skip what does not fit.
        if (i < 2)
            field.FieldBuffer[i] = VBI_BUFFER{buffers[i].data(), static_cast<ULONG>(buffers[i].size())};
        else
            field.LineBuffer[i - 2] = VBI_BUFFER{buffers[i].data(), static_cast<ULONG>(buffers[i].size())};
    }
    // Every line the cursor may read gets a synthesised line when the input asks for it.
    if (synthesize)
        for (auto& buffer : buffers)
            for (std::size_t at = 0; at + kLineSamples <= buffer.size(); at += kLineSamples) {
                std::uint8_t bits[64];
                std::memcpy(bits, buffer.data() + at, sizeof bits);
                Synthesize(teletext, bits, sizeof bits, buffer.data() + at);
            }
    VBI_CURSOR cursor{};
    std::vector<UCHAR> out(19 * kLineSamples);
    if (!VbiSetUp(&cursor, field, mask, out.data(), static_cast<ULONG>(out.size()), true))
        return 0;
    while (const UCHAR* line = VbiNextLine(&cursor)) {
        UCHAR a = 0, b = 0, packet[kTeletextPacketSize];
        SliceCaptionLine(line, &a, &b);
        SliceTeletextLine(line, packet);
    }
    return 0;
}
