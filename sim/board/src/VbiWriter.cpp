/*
 * Writes one field's VBI lines into the capture buffers in the place and byte form that the chip
 * generation, decoder variant and line standard call for. WriteVbiField takes the start offsets
 * and first line from VbiLayoutFor, then chooses the raw or the field buffer for each line.
 * VbiSampleFormFor says how that line is held, and EncodeVbiLine applies the reverse of the
 * reader's conversion, so that the reader ends up with the broadcast bytes.
 */
#include "sim/board/VbiWriter.h"

#include <cstring>

namespace telvio::sim {

namespace {

// Whether line n (above 20) of this field comes from the raw line buffer on a generation-5 chip.
bool FromRawLineBuffer(const VbiGeometry& g, int field, int line) {
    if (g.generation != 5 || line <= 20)
        return false;
    // With variant 1 only field 1 uses the raw buffer, and not on line standard 2; with the others
    // just field 2 of line standard 2 is left out.
    if (g.variant == 1 && (g.lineStandard == 2 || field != 1))
        return false;
    if (g.variant != 1 && field == 2 && g.lineStandard == 2)
        return false;
    return true;
}

} // namespace

// The two offsets belong to buffers, not fields: when the layout is swapped, field 1 uses the
// second one.
VbiLayout VbiLayoutFor(const VbiGeometry& g) {
    const bool s2 = g.lineStandard == 2;
    const bool v1 = g.variant == 1;
    if (g.generation <= 4) {
        if (s2)
            return {false, v1 ? std::array<std::size_t, 2>{1440, 1440} : std::array<std::size_t, 2>{0, 0},
                    g.generation == 4 ? 11 : 10};
        return {true, {0, 1440}, 7};
    }
    if (g.generation == 5) {
        if (s2)
            return {false, v1 ? std::array<std::size_t, 2>{0, 0} : std::array<std::size_t, 2>{1540, 0}, 10};
        return {true, v1 ? std::array<std::size_t, 2>{0, 0} : std::array<std::size_t, 2>{0, 1540}, 7};
    }
    if (s2)
        return {false, {0, 0}, 10};
    return v1 ? VbiLayout{true, {0, 0}, 6} : VbiLayout{true, {1440, 1440}, 7};
}

VbiSampleForm VbiSampleFormFor(const VbiGeometry& g, int field, int line, int o) {
    const bool s2 = g.lineStandard == 2;
    const bool v1 = g.variant == 1;
    // Lines below 20 are stored as broadcast; so are line 20 past generation 4 and, on generation 5 with a
    // variant-1 decoder on a 525-line standard, every line.
    if (line < 20)
        return {};
    if (g.generation > 4 && (line == 20 || (g.generation == 5 && v1 && s2)))
        return {};
    if (g.generation <= 4) {
        if (g.lineStandard == 1)
            return {};
        return {true, o, false, false, false};
    }
    if (g.generation >= 6) {
        if (v1)
            return {};
        if (s2)
            return {true, o, false, false, false};
        // The bias falls by one for every two steps of the level offset: o = 20 gives 78. It may
        // go negative, since EncodeVbiLine keeps only the low eight bits.
        return {true, 88 - o / 2, false, true, true};
    }
    // generation 5
    if (s2) {
        if (v1)
            return {};
        return {true, o, false, field == 1, false};
    }
    if (v1) {
        if (field == 2)
            return {};
        return {true, 0, false, true, false};
    }
    return {true, 88 - o / 2, true, true, true};
}

void EncodeVbiLine(const VbiGeometry& g, const VbiSampleForm& form, bool sourceIsPrimary, const std::uint8_t* line,
                   std::uint8_t* stored) {
    // A copy, because the marker replacement below must not alter the caller's line.
    std::uint8_t wanted[kVbiLineBytes];
    std::memcpy(wanted, line, kVbiLineBytes);
    if (g.lineStandard == 3) {
        // The driver treats this byte as a SECAM dropout marker and interpolates over it: keep clear of it.
        const std::uint8_t marker = sourceIsPrimary ? 1 : 128;
        // The first byte of each group of four is left alone; elsewhere a marker goes up by one,
        // 128 to 129 or 1 to 2.
        for (std::size_t i = 0; i < kVbiLineBytes; ++i)
            if ((i % 4) != 0 && wanted[i] == marker)
                wanted[i] = static_cast<std::uint8_t>(marker + 1);
    }
    if (!form.convert) {
        std::memcpy(stored, wanted, kVbiLineBytes);
        return;
    }
    // Works on byte pairs. The output order says where the reader will put each byte, the input
    // order where it fetches it from, so the two swaps are independent.
    for (std::size_t i = 0; i + 1 < kVbiLineBytes; i += 2) {
        const std::size_t xOut = form.outputSwapped ? i + 1 : i;
        const std::size_t yOut = form.outputSwapped ? i : i + 1;
        const std::size_t xIn = form.inputSwapped ? i + 1 : i;
        const std::size_t yIn = form.inputSwapped ? i : i + 1;
        // The sum wraps: 200 with a bias of 88 is stored as 32, and taking 88 off modulo 256 gives
        // 200 again.
        stored[xIn] = static_cast<std::uint8_t>((wanted[xOut] + form.a) & 0xFF);
        int y = wanted[yOut];
        // Doubled so that halving restores it: 100 is stored as 200. Values above 127 have no
        // double that fits a byte and saturate at 255.
        if (form.halving)
            y = y > 127 ? 255 : 2 * y;
        stored[yIn] = static_cast<std::uint8_t>(y);
    }
}

void WriteVbiField(const VbiGeometry& g, int field, int levelOffset,
                   const std::array<std::array<std::uint8_t, kVbiLineBytes>, kVbiLineCount>& lines,
                   const VbiBuffers& buffers) {
    if (field != 1 && field != 2)
        return;
    const VbiLayout layout = VbiLayoutFor(g);
    const int buffer = (field == 1) != layout.swapped ? 0 : 1; // the field buffer this field reads
    std::span<std::uint8_t> primary = buffers.field[static_cast<std::size_t>(buffer)];
    std::span<std::uint8_t> raw = buffers.raw[static_cast<std::size_t>(field - 1)];
    std::size_t primaryAt = layout.offset[static_cast<std::size_t>(buffer)];
    std::size_t rawAt = 0;
    for (int n = layout.firstLine; n <= kVbiLastLine; ++n) {
        const bool fromRaw = FromRawLineBuffer(g, field, n);
        std::span<std::uint8_t> target = fromRaw ? raw : primary;
        std::size_t& at = fromRaw ? rawAt : primaryAt;
        // A missing buffer, or one too short for the whole line, loses that line and nothing else.
        if (!target.empty() && at + kVbiLineBytes <= target.size()) {
            const VbiSampleForm form = VbiSampleFormFor(g, field, n, levelOffset);
            EncodeVbiLine(g, form, !fromRaw, lines[static_cast<std::size_t>(n - kVbiFirstLine)].data(),
                          target.data() + at);
        }
        // Advances even when the line was not stored, so that later lines keep their places. Only
        // the chosen buffer's position moves, so raw lines leave no gap in the field buffer.
        at += kVbiLineBytes;
    }
}

} // namespace telvio::sim
