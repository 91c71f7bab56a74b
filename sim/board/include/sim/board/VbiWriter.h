// Where the capture hardware puts a field's raw VBI lines, and in which sample form.
//
// Lines 6-24 of a field go into the two field buffers (one per field) and, on generation-5 display chips, lines
// above 20 into the raw line buffers, at the places given by the display chip's generation G, the line
// standard S (2: 525-line, 1: 625-line PAL, 3: SECAM) and the decoder variant V, exactly where the VBI
// driver reads them. Lines from 20 on may be stored in a converted form (a level offset a on one byte of
// each sample pair, the other byte halved, the pair's bytes swapped); the writer stores the inverse, so that
// the driver's conversion gives back the line as broadcast. Field 1 is the driver's name for the even field
// (field flags bit 8 set, parity 1), field 2 for the odd one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace telvio::sim {

inline constexpr int kVbiFirstLine = 6;
inline constexpr int kVbiLastLine = 24;
inline constexpr int kVbiLineCount = kVbiLastLine - kVbiFirstLine + 1;
inline constexpr std::size_t kVbiLineBytes = 1440;

struct VbiGeometry {
    int generation = 6;   // display chip generation, 4 to 6
    int lineStandard = 2; // 2, 1 or 3
    int variant = 0;      // decoder variant
};

struct VbiLayout {
    bool swapped = false;              // field 1 reads field buffer 2
    std::array<std::size_t, 2> offset; // into field buffer 1 and 2
    int firstLine = 6;
};

VbiLayout VbiLayoutFor(const VbiGeometry& g);

// How line `line` of field `field` is stored: a level offset on one byte of each pair, halving of the other,
// and whether input or output bytes of a pair are swapped. `convert` false: stored as broadcast.
struct VbiSampleForm {
    bool convert = false;
    int a = 0;
    bool inputSwapped = false;
    bool outputSwapped = false;
    bool halving = false;
};
VbiSampleForm VbiSampleFormFor(const VbiGeometry& g, int field, int line, int levelOffset);

// Turns a broadcast line into the bytes the hardware stores for that form. `sourceIsPrimary` picks the
// SECAM marker byte to avoid (1 in the field buffer, 128 in the raw line buffer).
void EncodeVbiLine(const VbiGeometry& g, const VbiSampleForm& form, bool sourceIsPrimary, const std::uint8_t* line,
                   std::uint8_t* stored);

struct VbiBuffers {
    std::array<std::span<std::uint8_t>, 2> field; // field buffers 1 and 2 (empty: not set)
    std::array<std::span<std::uint8_t>, 2> raw;   // raw line buffers 1 and 2 (empty: not set)
};

// Stores lines 6-24 (lines[0] is line 6) of field 1 or 2; what does not fit a buffer is left out.
void WriteVbiField(const VbiGeometry& g, int field, int levelOffset,
                   const std::array<std::array<std::uint8_t, kVbiLineBytes>, kVbiLineCount>& lines,
                   const VbiBuffers& buffers);

} // namespace telvio::sim
