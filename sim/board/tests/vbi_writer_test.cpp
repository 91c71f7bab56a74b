// The raw VBI lines land where the VBI driver reads them and, after its conversion, read as broadcast: for
// every layout row (display generation, line standard, decoder variant), both fields and several level offsets.
#include "sim/board/VbiWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace telvio::sim {
namespace {

using Lines = std::array<std::array<std::uint8_t, kVbiLineBytes>, kVbiLineCount>;

// The driver's side, written from its description: layout, source selection, conversion and repair.
struct DriverLayoutRow {
    // When set, field 1 is read from buffer 1 and field 2 from buffer 0.
    bool swapped;
    // These belong to the buffer, not the field: offset1 is added for buffer 0 and offset2 for
    // buffer 1, after the swap is resolved.
    std::size_t offset1, offset2;
    int first;
};

DriverLayoutRow DriverLayout(int g, int s, int v) {
    if (g <= 4) {
        if (s == 2)
            return {false, v == 1 ? 1440u : 0u, v == 1 ? 1440u : 0u, g == 4 ? 11 : 10};
        return {true, 0, 1440, 7};
    }
    if (g == 5) {
        if (s == 2)
            return v == 1 ? DriverLayoutRow{false, 0, 0, 10} : DriverLayoutRow{false, 1540, 0, 10};
        return v == 1 ? DriverLayoutRow{true, 0, 0, 7} : DriverLayoutRow{true, 0, 1540, 7};
    }
    if (s == 2)
        return {false, 0, 0, 10};
    return v == 1 ? DriverLayoutRow{true, 0, 0, 6} : DriverLayoutRow{true, 1440, 1440, 7};
}

// Picks a level shift, byte orders and halving for the row, then works through the line in byte
// pairs. The shift applies to one byte of a pair and the halving to the other. With o = -30, 88 -
// o / 2 gives 103.
void Convert(int g, int s, int v, int field, int o, const std::uint8_t* in, std::uint8_t* out) {
    int a = 0;
    bool inSwap = false, outSwap = false, halve = false, copy = false;
    if (g <= 4) {
        copy = s == 1;
        a = o;
    } else if (g >= 6) {
        if (v == 1)
            copy = true;
        else if (s == 2)
            a = o;
        else
            a = 88 - o / 2, outSwap = true, halve = true;
    } else if (s == 2) {
        if (v == 1)
            copy = true;
        else
            a = o, outSwap = field == 1;
    } else if (v == 1) {
        // Here the fields differ: field 2 is stored as it is, field 1 only has the bytes of each
        // pair exchanged.
        if (field == 2)
            copy = true;
        else
            a = 0, outSwap = true;
    } else {
        // Swapping on both input and output leaves each byte in its place; it only makes the
        // second byte of the pair the shifted one and the first the halved one.
        a = 88 - o / 2, inSwap = true, outSwap = true, halve = true;
    }
    if (copy) {
        std::memcpy(out, in, kVbiLineBytes);
        return;
    }
    for (std::size_t i = 0; i < kVbiLineBytes; i += 2) {
        int x = static_cast<std::int8_t>(in[inSwap ? i + 1 : i]);
        int y = in[inSwap ? i : i + 1];
        // The cast wraps modulo 256, so a level survives the signed read. With a = 82 (o = 12), a
        // stored 182 reads as -74, and -74 - 82 = -156 becomes 100.
        out[outSwap ? i + 1 : i] = static_cast<std::uint8_t>(x - a);
        out[outSwap ? i : i + 1] = static_cast<std::uint8_t>(halve ? y / 2 : y);
    }
}

// Replaces marker bytes with averages of their neighbours, four bytes at a time; b[0] is never
// tested. With marker 1, the bytes 10, 1, 20, 30 followed by 40 first become 10, 30, 20, 1, then
// b[3] = (20 + 40) / 2 = 30. The last group has no following byte and uses 0 instead.
void Repair(bool primary, std::uint8_t* line) {
    const std::uint8_t k = primary ? 1 : 128;
    for (std::size_t i = 0; i < kVbiLineBytes; i += 4) {
        std::uint8_t* b = line + i;
        if (b[1] == k)
            std::swap(b[1], b[3]);
        if (b[2] == k)
            b[2] = static_cast<std::uint8_t>((b[1] + b[3]) / 2);
        else if (b[3] == k)
            b[3] = static_cast<std::uint8_t>((b[2] + (i + 4 < kVbiLineBytes ? b[4] : 0)) / 2);
    }
}

// Reads lines first..24 of a field as the driver does; index n - 6 of the result, empty for lines not read.
std::vector<std::vector<std::uint8_t>> DriverRead(int g, int s, int v, int field, int o,
                                                  const std::array<std::vector<std::uint8_t>, 2>& fieldBuffers,
                                                  const std::array<std::vector<std::uint8_t>, 2>& rawBuffers) {
    DriverLayoutRow row = DriverLayout(g, s, v);
    // For g 4, s 1 the row is swapped, so field 1 gives buffer 1 and starts at offset2, 1440.
    int buffer = (field == 1) != row.swapped ? 0 : 1;
    const std::uint8_t* primary = fieldBuffers[buffer].data() + (buffer == 0 ? row.offset1 : row.offset2);
    const std::uint8_t* alternate = rawBuffers[field - 1].data();
    std::vector<std::vector<std::uint8_t>> lines(kVbiLineCount);
    for (int n = row.first; n <= 24; ++n) {
        bool alt = g == 5 && n > 20 && !((v == 1 && (s == 2 || field != 1)) || (v != 1 && field == 2 && s == 2));
        const std::uint8_t*& src = alt ? alternate : primary;
        std::vector<std::uint8_t> out(kVbiLineBytes);
        if (n >= 20 && (g <= 4 || (n != 20 && !(g == 5 && v == 1 && s == 2))))
            Convert(g, s, v, field, o, src, out.data());
        else
            std::memcpy(out.data(), src, kVbiLineBytes);
        // Repair must follow the conversion, since it looks for markers in the final byte order
        // and levels.
        if (s == 3)
            Repair(!alt, out.data());
        lines[static_cast<std::size_t>(n - 6)] = std::move(out);
        src += kVbiLineBytes;
    }
    return lines;
}

TEST(VbiWriter, EveryLayoutRowReadsBackAsBroadcastAfterTheDriversConversion) {
    struct Row {
        int g, s, v;
    };
    const Row rows[] = {{4, 2, 1}, {4, 2, 0}, {3, 2, 0}, {4, 1, 0}, {4, 3, 1}, {5, 2, 1}, {5, 2, 0},
                        {5, 1, 1}, {5, 3, 0}, {6, 2, 1}, {6, 2, 0}, {6, 1, 1}, {6, 3, 0}, {6, 1, 0}};
    for (const Row& r : rows) {
        for (int field : {1, 2}) {
            for (int o : {0, 12, -30}) {
                SCOPED_TRACE("G" + std::to_string(r.g) + " S" + std::to_string(r.s) + " V" + std::to_string(r.v) +
                             " field " + std::to_string(field) + " offset " + std::to_string(o));
                // Every line distinct; levels below 128 where a sample pair's byte is halved, and some
                // samples equal to the SECAM markers.
                Lines lines;
                for (int n = 0; n < kVbiLineCount; ++n)
                    for (std::size_t i = 0; i < kVbiLineBytes; ++i)
                        lines[static_cast<std::size_t>(n)][i] =
                            static_cast<std::uint8_t>(r.s == 2 ? (n * 7 + i * 3) % 240 : 1 + (n * 5 + i) % 126);
                // Room for all 19 lines, 6 to 24, behind the largest layout offset, 1540.
                std::array<std::vector<std::uint8_t>, 2> fields{std::vector<std::uint8_t>(19 * 1440 + 1540),
                                                                std::vector<std::uint8_t>(19 * 1440 + 1540)};
                std::array<std::vector<std::uint8_t>, 2> raws{std::vector<std::uint8_t>(4 * 1440),
                                                              std::vector<std::uint8_t>(4 * 1440)};
                VbiBuffers buffers{{fields[0], fields[1]}, {raws[0], raws[1]}};
                WriteVbiField({r.g, r.s, r.v}, field, o, lines, buffers);
                auto read = DriverRead(r.g, r.s, r.v, field, o, fields, raws);
                const int first = DriverLayout(r.g, r.s, r.v).first;
                for (int n = first; n <= 24; ++n) {
                    const auto& got = read[static_cast<std::size_t>(n - 6)];
                    const auto& want = lines[static_cast<std::size_t>(n - 6)];
                    int wrong = 0;
                    for (std::size_t i = 0; i < kVbiLineBytes; ++i) {
                        // The writer steps around SECAM marker values by one level.
                        int tolerance = r.s == 3 && (want[i] == 1 || want[i] == 128) ? 1 : 0;
                        wrong += std::abs(got[i] - want[i]) > tolerance;
                    }
                    // Stops at the first bad line, reporting how many of its bytes differ.
                    ASSERT_EQ(wrong, 0) << "line " << n;
                }
            }
        }
    }
}

TEST(VbiWriter, WritesNothingOutsideTheBuffersItWasGiven) {
    Lines lines{};
    // The 0xEE fill differs from the all-zero lines, so a zero shows that a byte was written.
    std::vector<std::uint8_t> small(2 * 1440, 0xEE), raw;
    VbiBuffers buffers{{small, small}, {raw, raw}};
    WriteVbiField({6, 2, 0}, 2, 0, lines, buffers);
    // Lines 10 and 11 fit; nothing past the end, and the empty raw buffers stay untouched.
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(small[2 * 1440 - 1], 0);
    std::vector<std::uint8_t> guard(3 * 1440 + 100, 0xEE);
    // The span ends after three lines, but the vector has 100 more bytes, so an overrun would show
    // in the fill instead of leaving the allocation.
    VbiBuffers partial{{std::span<std::uint8_t>(guard.data(), 3 * 1440), {}}, {}};
    WriteVbiField({6, 2, 0}, 1, 0, lines, partial);
    EXPECT_EQ(guard[3 * 1440], 0xEE);
}

} // namespace
} // namespace telvio::sim
