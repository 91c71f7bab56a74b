// Board configuration (CTRL_INITIALIZE) and the video decoder: input, standard, detection, picture and scaling.
#include "internal.h"

#include <initializer_list>

namespace {

// Values of registers 1 to 63 at initialisation.
constexpr UCHAR kDecoderInit[63] = {0x0C, 0x02, 0x42, 0x00, 0x04, 0x04, 0x0C, 0x00, 0x00, 0x00, 0x53, 0x00, 0x00,
                                    0x0F, 0x02, 0x00, 0x00, 0x2A, 0x00, 0x80, 0x00, 0x00, 0x60, 0x14, 0x48, 0x01,
                                    0x00, 0x00, 0x00, 0x20, 0x00, 0xFD, 0x00, 0x00, 0xA8, 0xAA, 0xAA, 0x00, 0x00,
                                    0x09, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x41, 0xA4, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02};

// Column i of kStandardTable belongs to register kStandardRegisters[i].
constexpr UCHAR kStandardRegisters[14] = {5, 6, 7, 15, 18, 19, 20, 23, 24, 25, 41, 42, 43, 44};
// Rows are numbered from 1 by the callers. Rows 1 to 5 are used with standard 0, 6 to 10 with
// standard 1, and 10 to 14 with standard 2, which shares row 10 for input class 3.
constexpr UCHAR kStandardTable[14][14] = {
    {12, 4, 12, 20, 42, 224, 128, 0, 4, 8, 0, 51, 244, 244},
    {12, 4, 12, 16, 42, 224, 128, 1, 4, 208, 0, 51, 0, 0},
    {12, 4, 12, 16, 34, 224, 128, 1, 132, 0, 0, 51, 235, 235},
    {12, 4, 12, 16, 34, 224, 128, 1, 4, 208, 0, 51, 0, 0},
    {8, 8, 11, 0, 34, 0, 130, 0, 28, 8, 76, 0, 246, 13},
    {12, 4, 26, 20, 34, 224, 0, 0, 4, 136, 128, 51, 239, 239},
    {12, 4, 26, 17, 34, 0, 2, 1, 4, 208, 128, 51, 239, 239},
    {12, 4, 26, 20, 34, 224, 0, 1, 4, 8, 128, 51, 239, 239},
    {12, 4, 26, 17, 34, 0, 2, 1, 4, 208, 128, 51, 239, 239},
    {8, 8, 25, 4, 34, 0, 2, 0, 28, 8, 64, 0, 240, 0},
    {12, 4, 26, 20, 42, 224, 15, 0, 164, 8, 12, 177, 244, 247},
    {12, 4, 26, 17, 42, 224, 15, 0, 4, 8, 15, 190, 244, 247},
    {12, 4, 26, 20, 42, 224, 15, 1, 164, 8, 12, 177, 244, 247},
    {12, 4, 26, 17, 42, 224, 15, 1, 4, 8, 15, 190, 244, 247},
};

// Bus addresses for writing; the matching read address is one higher.
constexpr ULONG kDecoderAddresses[4] = {0xD8, 0xDA, 0xDC, 0xDE};
// First index: 0 for the ordinary inputs, 1 for input 1, 2 for input 3. Second index: the
// standard.
constexpr ULONG kRowsByStandard[3][4] = {{1, 6, 11}, {2, 7, 12}, {5, 10, 10}};

// One word packs what Initialize found: board type in bits 0 to 3, decoder in 9 and 10, encoder in
// 13 to 15, tuner in 16 to 18, audio in 19 to 21 and variant in 22 and 23.
ULONG Config(BOARD_RECORD* board) {
    return AreaB(board)->Configuration;
}
ULONG BoardType(BOARD_RECORD* board) {
    return Config(board) & 0xF;
}
bool DecoderFitted(BOARD_RECORD* board) {
    return ((Config(board) >> 9) & 3) != 0;
}
ULONG TunerType(BOARD_RECORD* board) {
    return (Config(board) >> 16) & 7;
}
ULONG AudioType(BOARD_RECORD* board) {
    return (Config(board) >> 19) & 7;
}
ULONG Variant(BOARD_RECORD* board) {
    return (Config(board) >> 22) & 3;
}
ULONG Generation(BOARD_RECORD* board) {
    return AreaA(board)->BoardWords[5];
}
bool Bare(BOARD_RECORD* board) { // a multi-chip board without tuner and audio processor
    return BoardType(board) == 5 && TunerType(board) == 0 && AudioType(board) == 0;
}
void SetBits(BOARD_RECORD* board, ULONG shift, ULONG width, ULONG value) {
    // Shift 9 and width 2 give the mask 0x600. The value is masked as well, so one that is too
    // wide cannot spill into the neighbouring field.
    const ULONG mask = ((1u << width) - 1) << shift;
    AreaB(board)->Configuration = (AreaB(board)->Configuration & ~mask) | ((value << shift) & mask);
}
UCHAR Shadow(BOARD_RECORD* board, ULONG reg) {
    // The mask keeps the index within 128 entries, so register 128 would read entry 0. The
    // exported DecoderShadow answers 0 for such a number instead.
    return AreaB(board)->DecoderShadow[reg & 0x7F];
}
// A register read over the bus; the shadow when the bus does not answer.
UCHAR Read(BOARD_RECORD* board, ULONG reg) {
    UCHAR value = 0;
    if (DecoderReadChecked(board, reg, &value) != 0)
        value = Shadow(board, reg);
    return value;
}

// Loads one table row into the decoder, with corrections for the variant and for bits that other
// calls have settled. It stops at the first failed write, so the registers before that one already
// hold the new row.
ULONG LoadRow(BOARD_RECORD* board, ULONG row) {
    if (row < 1 || row > 14)
        return 1;
    BOARD_STATE* b = AreaB(board);
    const bool variant1 = Variant(board) == 1;
    // Register 45 follows the standard: 36 for rows 1 to 5 and 44 above. DecoderInitialize applies
    // the same rule from the stored standard.
    if (variant1 && DecoderWrite(board, 45, row <= 5 ? 36 : 44) != 0)
        return 1;
    for (ULONG i = 0; i < 14; ++i) {
        // Rows from 11 on leave register 20 alone, because SelectStandard has just probed it and
        // may have put 0x0B into its low half.
        const ULONG reg = kStandardRegisters[i];
        if (row >= 11 && reg == 20)
            continue;
        ULONG value = kStandardTable[row - 1][i];
        if (variant1 && (reg == 5 || reg == 6))
            value = 12;
        if (!variant1 && reg == 23 && (row == 1 || row == 6 || row == 11 || row == 12))
            value = 1;
        // Bit 0x40 of register 18 is the outcome of the probe in SelectStandard, and the table
        // value lacks it. Row 1 holds 42, so with the bit set 106 is written.
        if (reg == 18 && row <= 10)
            value |= Shadow(board, 18) & 0x40;
        if (DecoderWrite(board, reg, value) != 0)
            return 1;
    }
    // The table brings back the low two bits of register 18, for example 42, which is 0x2A. When
    // function 0xA03 has asked for them to be zero, they are cleared again here, giving 0x28.
    if (b->Register18Flag == 1 && DecoderWrite(board, 18, Shadow(board, 18) & 0xFC) != 0)
        return 1;
    return 0;
}

void IndirectBit5(BOARD_RECORD* board, bool set) {
    if (ChipWindow(board, 1) == 0)
        return;
    // These are indexed registers of chip 1, not decoder registers: the number goes to 0x3C00 and
    // the data passes through 0x3C0A. The number is written again before the data, so the write
    // does not depend on the index surviving the read.
    for (UCHAR reg : {UCHAR{42}, UCHAR{43}}) {
        WriteChipByte(board, 1, 0x3C00, reg);
        UCHAR v = ReadChipByte(board, 1, 0x3C0A);
        v = set ? static_cast<UCHAR>(v | 0x20) : static_cast<UCHAR>(v & ~0x20);
        WriteChipByte(board, 1, 0x3C00, reg);
        WriteChipByte(board, 1, 0x3C0A, v);
    }
}

// Works out all the new register values from the old ones, writes them, loads the table row that
// fits the input and the current standard, and then records the input class for later calls.
ULONG SelectInput(BOARD_RECORD* board, ULONG input) {
    BOARD_STATE* b = AreaB(board);
    const ULONG s = b->Standard;
    if (s > 2 || input > 5)
        return 1;
    // Input 1 does not exist on board type 5, and inputs 4 and 5 exist just on a bare one.
    if (input == 1 && BoardType(board) == 5)
        return 1;
    if (input >= 4 && !Bare(board))
        return 1;
    const bool variant1 = Variant(board) == 1, gen6 = Generation(board) >= 6, audio = AudioType(board) != 0;
    // The old values are read before anything is written. Read falls back to the shadow, so a bus
    // error here does not stop the call.
    const ULONG r1 = Read(board, 1), r2 = Read(board, 2), r3 = Read(board, 3), r47 = Read(board, 47);
    ULONG r4 = Read(board, 4);
    const bool useG = variant1 && gen6 && s != 0;
    ULONG g = useG ? Read(board, 32) : 0;
    // Bit 0x40 of register 2 is rebuilt from VariantFlag, not taken from the chip. With register 2
    // at 0x42, input 0 on a board that is not type 5 gives 0x02 when the flag is 0 and 0x42 when
    // it is 1.
    const ULONG m = r2 & 0xF0, k = (b->VariantFlag & 1) << 6;
    const ULONG r3v = variant1 ? (r3 & ~0x40u) : r3;
    ULONG R1 = r1 & 0xFD, R2 = m + 2, R3 = (r3v & 0x70) | 2, R4, R47 = r47 & 0xCF;
    // Shared by inputs 0 to 2. On variant 1 with a standard other than 0, register 1 gets bit 1
    // set and bit 0 cleared, whatever the default above chose.
    auto adjust = [&] {
        if (variant1 && s != 0)
            R1 = (r1 | 2) & 0xFE;
        if (useG)
            g |= 8;
    };
    ULONG row = kRowsByStandard[0][s], cls = 0;
    switch (input) {
    case 0:
        if (Bare(board))
            r4 &= ~1u;
        R2 = k | ((BoardType(board) == 5 ? m : m + 2) & 0xBF);
        // With an audio processor bit 0 of register 4 stays as it was. Without one the input
        // decides it: 0 for inputs 0 and 1, 1 for input 2.
        R4 = audio ? (r4 & 0xE7) : (r4 & 0xE6);
        adjust();
        break;
    case 1:
        row = kRowsByStandard[1][s];
        cls = 1;
        R2 = k | ((m + 8) & 0xB8);
        R4 = audio ? (r4 & 0xE7) : (r4 & 0xE6);
        adjust();
        break;
    case 2:
        cls = 2;
        R2 = k | ((m + 1) & 0xB1);
        R4 = audio ? (r4 & 0xE7) : ((r4 & 0xE6) + 1);
        adjust();
        break;
    case 3:
        row = kRowsByStandard[2][s];
        cls = 3;
        if (DecoderWrite(board, 17, 34) != 0 || DecoderWrite(board, 21, 229) != 0)
            return 1;
        R1 = s == 0 ? (r1 | 3) : ((r1 | 2) & 0xFE);
        R2 = (m + 8) | 0x40;
        R3 = (r3v & 0x77) | 0x87;
        R4 = (r4 & 0xE7) | 8;
        if (!audio)
            R4 &= ~1u;
        R47 = (r47 & 0xCF) + 32;
        if (variant1 && gen6 && s == 1)
            g &= 0xF7;
        break;
    default: // 4 and 5: the extra sockets of a multi-chip board
        IndirectBit5(board, input == 5);
        if (input == 4)
            R2 = m + 6;
        R3 = (r3 & 0x70) | 2;
        R4 = input == 4 ? ((r4 & 0xE6) + 1) : (r4 & 0xE6);
        if (useG)
            g |= 8;
        break;
    }
    // Register 4 has to come after register 3, because DecoderWrite repeats register 4 from its
    // old shadow after each write to 3. The new value then replaces that repeat.
    if (DecoderWrite(board, 1, R1) != 0 || DecoderWrite(board, 2, R2) != 0 || DecoderWrite(board, 3, R3) != 0 ||
        DecoderWrite(board, 4, R4) != 0 || DecoderWrite(board, 47, R47) != 0)
        return 1;
    if (useG && DecoderWrite(board, 32, g) != 0)
        return 1;
    ULONG result = LoadRow(board, row);
    // SelectStandard and function 0xA01 choose their rows by this class. Inputs 4 and 5 count as
    // class 0.
    b->InputClass = cls;
    return result;
}

// Probes the decoder for the standard, picks the row for the stored input class and loads it.
// Failures are collected rather than ending the call, so the stored standard and picture size
// change even when 1 is returned.
ULONG SelectStandard(BOARD_RECORD* board, ULONG s) {
    BOARD_STATE* b = AreaB(board);
    const bool useG = Variant(board) == 1 && Generation(board) >= 6 && s != 0;
    ULONG g = 0, row = 0, result = 0;
    if (s > 2)
        return 1;
    // Register 32 is read before the probing and written back after the row. When it does not
    // apply, the changes made to g below are simply dropped.
    if (useG)
        g = Read(board, 32);
    if (s == 0) {
        // Bit 0x40 is set on trial. After 50 ms the status must show 0x1F in its low six bits;
        // otherwise the bit is taken back. LoadRow then carries the outcome over from the shadow.
        result |= DecoderWrite(board, 18, Shadow(board, 18) | 0x40);
        StallMicroseconds(50000);
        if ((Read(board, 0) & 0x3F) != 0x1F)
            result |= DecoderWrite(board, 18, Shadow(board, 18) & 0xBF);
        b->ActiveLines = 240;
        row = b->InputClass == 1 ? 2 : b->InputClass == 3 ? 5 : 1;
    } else if (s == 1) {
        result |= DecoderWrite(board, 18, Shadow(board, 18) | 0x20);
        StallMicroseconds(50000);
        if ((Read(board, 0) & 0x3F) != 0x0F)
            result |= DecoderWrite(board, 18, Shadow(board, 18) & 0xDF);
        row = 6;
        b->ActiveLines = 290;
    } else {
        result |= DecoderWrite(board, 18, Shadow(board, 18) | 0x20);
        // The low half of register 20 is cleared for the probe. If bit 0x40 does not come up
        // within 100 ms, 0x0B is put there instead.
        result |= DecoderWrite(board, 20, Shadow(board, 20) & 0xF0);
        StallMicroseconds(100000);
        const UCHAR v = Read(board, 20);
        if ((v & 0x40) == 0)
            result |= DecoderWrite(board, 20, (v & 0xF0) | 0x0B);
        row = 11;
        b->ActiveLines = 290;
    }
    b->ActiveWidth = 704;
    if (s != 0) {
        // Standard 1 has row 6 and standard 2 has row 11, so class 1 leads to 7 or 12, while class
        // 3 uses row 10 for both. Standard 0 has already chosen between 1, 2 and 5.
        if (b->InputClass == 1) {
            row += 1;
            g |= 8;
        } else if (b->InputClass == 3) {
            row = 10;
            g &= 0xF7;
        } else {
            g |= 8;
        }
    }
    result |= LoadRow(board, row);
    if (useG)
        result |= DecoderWrite(board, 32, g);
    b->Standard = s;
    return result != 0 ? 1 : 0;
}

// Requests with bit 0x80 test for one standard: 128, 129 and 130 ask for 0, 1 and 2, and 133 means
// it was not seen. Other requests search for the standard. Neither kind changes the stored
// standard; the caller passes the answer to SelectStandard if it wants it.
ULONG DetectStandard(BOARD_RECORD* board, ULONG request, ULONG* out) {
    BOARD_STATE* b = AreaB(board);
    const UCHAR kept = Shadow(board, 21);
    ULONG result = request, fail = DecoderWrite(board, 21, 0);
    if ((request & 0x80) != 0) {
        const UCHAR status = Read(board, 0);
        // Bit 1 of the status is ignored. A status of 0x17 becomes 0x15, which is 21, and answers
        // request 128 with 0.
        const ULONG t = status & 0x3D;
        if ((status & 0x20) != 0)
            result = 5;
        else if (request == 128)
            result = t == 21 ? 0 : 133;
        else if (request == 129)
            result = (t == 13 || t == 9) ? 1 : 133;
        else if (request == 130) {
            if ((Shadow(board, 20) & 3) != 0)
                fail |= DecoderWrite(board, 20, Shadow(board, 20) & 0xF0);
            result = (Read(board, 20) & 0x40) != 0 ? 2 : 133;
        } else
            result = 5;
    } else {
        // The search is steered by registers 18 and 20 as they stood before it, so both are saved
        // before register 20 changes.
        const UCHAR f = Shadow(board, 18), bb = Shadow(board, 20);
        fail |= DecoderWrite(board, 20, bb & 0xF0);
        StallMicroseconds(100000);
        const UCHAR t = Read(board, 0);
        if ((t & 0x20) != 0) {
            *out = 5; // no signal: register 21 stays at 0, as the set-up leaves it
            return fail;
        }
        b->ActiveWidth = 704;
        // Status bit 0x10 separates the 240-line case, standard 0, from the 290-line case,
        // standards 1 and 2.
        if ((t & 0x10) != 0) {
            b->ActiveLines = 240;
            if ((bb & 0x80) == 0) {
                result = 0;
            } else if ((f & 0x40) == 0) {
                // Tries bit 0x40 and keeps it if all four low status bits come up; otherwise the
                // old setting returns, with time to settle. The answer is 0 either way.
                fail |= DecoderWrite(board, 18, f | 0x40);
                StallMicroseconds(50000);
                if ((Read(board, 0) & 0x0F) != 0x0F) {
                    fail |= DecoderWrite(board, 18, f & 0xBF);
                    StallMicroseconds(50000);
                }
                result = 0;
            } else if ((t & 0x0F) == 0x0F) {
                result = 0;
            } else {
                fail |= DecoderWrite(board, 18, f & 0xBF);
                StallMicroseconds(50000);
                // With bit 0x40 cleared, status bits 0 and 2 must both be set to confirm standard
                // 0. The answer 3 is not a standard, and SelectStandard refuses it.
                result = (Read(board, 0) & 5) == 5 ? 0 : 3;
            }
        } else {
            b->ActiveLines = 290;
            const UCHAR c = Read(board, 20);
            if ((c & 0x40) != 0) {
                result = 2;
            } else if ((c & 0x80) == 0) {
                const ULONG low = t & 0x0F;
                if (low == 11 || low == 13 || low == 15) {
                    result = 1;
                } else {
                    // The status alone did not settle it, so register 20 is set to 0x0B in its low
                    // half and bit 0x40 is looked at once more.
                    fail |= DecoderWrite(board, 20, (c & 0xF0) | 0x0B);
                    StallMicroseconds(50000);
                    result = (Read(board, 20) & 0x40) != 0 ? 2 : 1;
                }
            } else if ((f & 0x20) != 0) {
                if ((t & 5) != 5) {
                    fail |= DecoderWrite(board, 18, f & 0xDF);
                    StallMicroseconds(50000);
                    if ((Read(board, 0) & 5) != 5)
                        fail |= DecoderWrite(board, 18, f | 0x20);
                }
                result = 1;
            }
        }
    }
    fail |= DecoderWrite(board, 21, kept);
    *out = result;
    return fail != 0 ? 1 : 0;
}

// Sets the decoder to reduce the active picture to w by h. Variant 0 reports success without
// writing. It cannot enlarge: a side that is not smaller than the active one gets the largest
// factor.
ULONG Scale(BOARD_RECORD* board, ULONG w, ULONG h) {
    if (Variant(board) == 0)
        return 0;
    BOARD_STATE* b = AreaB(board);
    const ULONG W = b->ActiveWidth, H = b->ActiveLines;
    const ULONG r26 = Shadow(board, 26), r28 = Shadow(board, 28), r25 = Shadow(board, 25), r63 = Shadow(board, 63),
                r31 = Shadow(board, 31), r23 = Shadow(board, 23);
    ULONG v26, v27, v28, v29, v25, v63, v31;
    // Before a standard has been chosen the active size may be 0; this check then avoids a
    // division by zero and takes the unscaled branch.
    if ((w < W || h < H) && W != 0 && H != 0) {
        // Fractions of 32768 and 16384. Width 352 of 704 gives 16384 and height 120 of 240 gives
        // 8192, so registers 27 and 29 both become 128.
        const ULONG X = w < W ? static_cast<ULONG>(static_cast<ULONGLONG>(w) * 32768 / W) : 0x7FFF;
        const ULONG Y = h < H ? static_cast<ULONG>(static_cast<ULONGLONG>(h) * 16384 / H) : 0x3FFF;
        // The width factor has 15 bits and sits one bit up across registers 26 and 27; the height
        // factor has 14 bits and sits two bits up across 28 and 29. The free low bits keep their
        // old values. The largest factors fill the registers just as the unscaled branch does.
        v26 = (r26 & 1) | ((2 * X) & 0xFF);
        v27 = (X >> 7) & 0xFF;
        v28 = (r28 & 3) | ((4 * Y) & 0xFF);
        v29 = (Y >> 6) & 0xFF;
        v25 = r25 | 3;
        v63 = r63 | 0x22;
        v31 = (r31 & 0x9F) + 32;
    } else {
        v26 = r26 | 0xFE;
        v27 = 255;
        v28 = r28 | 0xFC;
        v29 = 255;
        v25 = r25 & 0xFC;
        v63 = (r63 & 0xDD) | 2;
        v31 = r31 & 0x9F;
    }
    // The factors are written first, then the registers whose bits tell a scaled picture from a
    // full one. A failure ends the list and leaves the earlier writes in place.
    const ULONG writes[8][2] = {{26, v26}, {27, v27}, {28, v28}, {29, v29}, {23, (r23 & 0xF8) | 1},
                                {25, v25}, {63, v63}, {31, v31}};
    for (const auto& wr : writes)
        if (DecoderWrite(board, wr[0], wr[1]) != 0)
            return 1;
    return 0;
}

} // namespace

// The shadow is updated before the bus is used, so it holds the wanted value even if the write
// fails, and DecoderWriteBack can send it again.
ULONG DecoderWrite(BOARD_RECORD* board, ULONG reg, ULONG value) {
    if (board == nullptr || reg > 127)
        return 1;
    BOARD_STATE* b = AreaB(board);
    const UCHAR r = static_cast<UCHAR>(reg), v = static_cast<UCHAR>(value);
    b->DecoderShadow[reg] = v;
    ULONG result = I2cWrite(board, b->DecoderWrite, &r, 1, &v, 1);
    // A write to register 3 is followed by register 4, and 19 by 20, both from the shadow. Neither
    // 4 nor 20 triggers another write, so the recursion ends after one step.
    if (reg == 3)
        result = DecoderWrite(board, 4, b->DecoderShadow[4]);
    else if (reg == 19)
        result = DecoderWrite(board, 20, b->DecoderShadow[20]);
    return result;
}

UCHAR DecoderShadow(BOARD_RECORD* board, ULONG reg) {
    return board != nullptr && reg <= 127 ? AreaB(board)->DecoderShadow[reg] : 0;
}

ULONG DecoderReadChecked(BOARD_RECORD* board, ULONG reg, UCHAR* value) {
    if (board == nullptr || reg > 127)
        return 1;
    const UCHAR r = static_cast<UCHAR>(reg);
    return I2cWriteRead(board, AreaB(board)->DecoderRead, &r, 1, value, 1);
}

UCHAR DecoderRead(BOARD_RECORD* board, ULONG reg) {
    UCHAR value = 0;
    DecoderReadChecked(board, reg, &value);
    return value;
}

// Needs the results of the device search, because board type, audio type and variant all change
// the values. A failure within the table ends the call at once; the later writes are all tried and
// their failures collected.
ULONG DecoderInitialize(BOARD_RECORD* board) {
    if (!DecoderFitted(board))
        return 1;
    BOARD_STATE* b = AreaB(board);
    UCHAR table[63];
    RtlCopyMemory(table, kDecoderInit, sizeof table);
    if (BoardType(board) == 5)
        table[1] = 0;
    if (Bare(board))
        table[3] = 0;
    for (ULONG reg = 1; reg <= 63; ++reg)
        if (DecoderWrite(board, reg, table[reg - 1]) != 0)
            return 1;
    ULONG result = 0;
    // The table gives register 32 the value 0xFD; 0xF5 differs from it just in bit 3, the bit that
    // SelectInput and SelectStandard handle on variant 1.
    if (Generation(board) >= 6 && Variant(board) == 0)
        result |= DecoderWrite(board, 32, 0xF5);
    if (Variant(board) == 1) {
        result |= DecoderWrite(board, 48, 1);
        // From here on the input calls put bit 0x40 into register 2 themselves, in line with the
        // write below.
        b->VariantFlag = 1;
        result |= DecoderWrite(board, 2, table[1] | 0x40);
        result |= DecoderWrite(board, 45, b->Standard != 0 ? 44 : 36);
        result |= DecoderWrite(board, 59, Shadow(board, 59) | 0x80);
    }
    result |= DecoderWrite(board, 14, Shadow(board, 14) | 0x0F);
    if (AudioType(board) != 0 || Bare(board))
        result |= DecoderWrite(board, 4, Shadow(board, 4) | 1);
    return result != 0 ? 1 : 0;
}

// Finds the devices on the bus, notes them in the configuration word and sets them up. It answers
// 0 whatever was found, so a board without a decoder or tuner still comes up.
ULONG Initialize(DEVICE_EXTENSION* e, BOARD_RECORD* board) {
    BOARD_STATE* b = AreaB(board);
    INTERRUPT_AREA* a = AreaA(board);
    e->InterruptBoard = board;
    board->DecoderServices = Address32(e->DecoderServices);

    bool found = false;
    for (ULONG address : kDecoderAddresses) {
        const UCHAR zero = 0;
        UCHAR v = 0;
        // A decoder must answer and show bit 7 in register 0. The loop does not stop at a hit, so
        // the last address that qualifies is the one kept.
        if (I2cWriteRead(board, address + 1, &zero, 1, &v, 1) == 0 && (v & 0x80) != 0) {
            b->DecoderWrite = address;
            b->DecoderRead = address + 1;
            SetBits(board, 9, 2, 1);
            SetBits(board, 11, 1, ((a->BoardWords[6] >> 4) ^ (a->BoardWords[7] >> 4)) & 1);
            b->InputClass = 0;
            b->Standard = 0;
            found = true;
        }
    }
    if (found)
        SetBits(board, 22, 2, DecoderRead(board, 61) == 9 ? 1 : 0);
    else
        SetBits(board, 9, 2, 0);
    b->Register18Flag = 0;

    {
        const UCHAR zero = 0;
        UCHAR v = 0;
        const bool encoder = I2cWriteRead(board, 0x55, &zero, 1, &v, 1) == 0;
        SetBits(board, 13, 3, encoder ? 3 : 0);
        if (encoder)
            b->EncoderAddress = 0x54;
    }

    // The audio search precedes the tuner search, because the tuner type depends on both the
    // address and the audio type. The first address that answers is used, and an unknown answer
    // counts as type 2.
    ULONG audio = 0;
    for (ULONG read : {0x81u, 0x85u, 0x89u}) {
        const UCHAR selector[3] = {0x13, 0x00, 0x1F};
        UCHAR answer[2] = {};
        if (I2cWriteRead(board, read, selector, 3, answer, 2) == 0) {
            b->AudioWrite = read - 1;
            b->AudioRead = read;
            const UCHAR v = answer[0];
            audio = (v == 10 || v == 15) ? 1 : (v == 30 || v == 35) ? 2 : (v == 40 || v == 45) ? 3 : 2;
            break;
        }
    }
    SetBits(board, 19, 3, audio);

    ULONG tuner = 0;
    if (audio <= 3) {
        for (ULONG address : {0xC0u, 0xC2u, 0xC4u, 0xC6u}) {
            const UCHAR zero = 0;
            if (I2cWrite(board, address, &zero, 1, nullptr, 0) != 0)
                continue;
            // Some pairs decide nothing and the search goes on. With audio type 2, a device at
            // 0xC0 leaves the type at 0, and one at 0xC2 then makes it 1.
            if (address == 0xC0 && audio <= 1)
                tuner = 7;
            else if (address == 0xC2)
                tuner = audio == 1 ? 6 : 1;
            else if (address == 0xC4 && audio <= 1)
                tuner = 2;
            else if (address == 0xC6)
                tuner = audio <= 1 ? 3 : 4;
            if (tuner != 0)
                break;
        }
    }
    SetBits(board, 16, 3, tuner);

    // This comes after both searches, since it asks for the audio and tuner types. Its result is
    // not used: without a decoder it returns 1 at once.
    DecoderInitialize(board);
    LockDevices(board);
    EncoderInitialize(board, false);
    TunerInitialize(board);
    AudioReset(board);
    UnlockDevices(board);

    // Fresh events come with the next field events on; references of earlier ones are dropped, not lost.
    FieldEventsOff(e, board);
    SetEngineMasks();
    return 0;
}

ULONG DecoderWriteBack(BOARD_RECORD* board) {
    if (!DecoderFitted(board))
        return 0;
    // Register 0 is left out, as it is read here as the status. The values come from the shadow,
    // so the chip gets back what was last asked of it.
    for (ULONG reg = 1; reg <= 127; ++reg)
        if (DecoderWrite(board, reg, Shadow(board, reg)) != 0)
            return 1;
    return 0;
}

NTSTATUS DecoderControl(BOARD_RECORD* board, ULONG function, PVOID buffer, ULONG* returned) {
    UNREFERENCED_PARAMETER(returned);
    auto* w = static_cast<PULONG>(buffer);
    BOARD_STATE* b = AreaB(board);
    // Taken before the function is known; the register calls and scaling use other fields and
    // ignore it.
    const ULONG v = w[1];
    const ULONG k = (b->VariantFlag & 1) << 6;
    const bool variant1 = Variant(board) == 1;
    // Turns a 16-bit setting centred on 0x8000 into a signed byte: 0x8000 gives 0, 0xFF00 gives
    // 0x7F and 0 gives 0x80, which is -128.
    auto byteOf = [](ULONG x) { return ((x >> 8) - 128) & 0xFF; };
    switch (function) {
    case 0x949: // register record: dword 2 register, dword 3 value
        if (w[2] > 127)
            return STATUS_INVALID_PARAMETER;
        return Answer(DecoderWrite(board, w[2], w[3] & 0xFF));
    case 0x95D:
        if (w[2] > 127)
            return STATUS_INVALID_PARAMETER;
        w[3] = Shadow(board, w[2]);
        return STATUS_SUCCESS;
    case 0x971: {
        if (w[2] > 127)
            return STATUS_INVALID_PARAMETER;
        UCHAR value = 0;
        ULONG r = DecoderReadChecked(board, w[2], &value);
        w[3] = value;
        return Answer(r);
    }
    case 0x9F8:
        return Answer(DecoderInitialize(board));
    case 0x9F9:
        return v > 5 ? STATUS_INVALID_PARAMETER : Answer(SelectInput(board, v));
    case 0x9FA:
        return v > 2 ? STATUS_INVALID_PARAMETER : Answer(SelectStandard(board, v));
    case 0x9FB: {
        ULONG out = v;
        ULONG r = DetectStandard(board, v, &out);
        w[1] = out;
        return Answer(r);
    }
    case 0x9FC:
        return Answer(DecoderWrite(board, 17, byteOf(v)));
    case 0x9FD:
        return Answer(DecoderWrite(board, 21, byteOf(v)));
    case 0x9FE:
        return Answer(DecoderWrite(board, 22, byteOf(v)));
    case 0x9FF:
        return Answer(DecoderWrite(board, 16, byteOf(v)));
    case 0xA00: {
        // The choice lies in the upper half of register 2, with bit 0x40 taken from VariantFlag.
        // From 0x42 with the flag set, v = 1 gives 0xC2. Values above 3 succeed without a write.
        const ULONG r2 = Shadow(board, 2);
        if (v == 0)
            return Answer(DecoderWrite(board, 2, k | (r2 & 0x0F)));
        if (v == 1)
            return Answer(DecoderWrite(board, 2, k | (r2 & 0x0F) | 0x80));
        if (v == 2) {
            // Register 2 first, then register 11, both written whatever the first answered.
            ULONG result = DecoderWrite(board, 2, k | (r2 & 0x8F) | 0x10);
            result |= DecoderWrite(board, 11, w[2] & 0xFF);
            return Answer(result);
        }
        if (v == 3)
            return Answer(DecoderWrite(board, 2, k | (r2 & 0x9F) | 0x20));
        return STATUS_SUCCESS;
    }
    case 0xA01: {
        const ULONG cls = b->InputClass, s = b->Standard;
        if (s > 2)
            return STATUS_INVALID_PARAMETER;
        ULONG row;
        if (v == 3) {
            if (cls > 2)
                return STATUS_INVALID_PARAMETER;
            row = kRowsByStandard[0][s] + (cls == 1 ? 1 : 0);
        } else if (v == 8) {
            if (cls > 3)
                return STATUS_INVALID_PARAMETER;
            // Selector 8 uses rows of its own, with class 1 one row further: standard 1 and class
            // 1 give row 9. Selector 3 would give row 7 there, and it refuses class 3.
            const ULONG rows[3] = {3, 8, 13};
            row = rows[s] + (cls == 1 ? 1 : 0);
        } else {
            return STATUS_INVALID_PARAMETER;
        }
        ULONG r = DecoderWrite(board, 30, (Shadow(board, 30) & 0xC0) | 0x39);
        r |= LoadRow(board, row);
        b->TableSelector = v;
        return Answer(r);
    }
    case 0xA02:
        if (v > 3)
            return STATUS_SUCCESS;
        return Answer(DecoderWrite(board, 30, (Shadow(board, 30) & 0xF0) + v));
    case 0xA03: {
        const ULONG r18 = Shadow(board, 18);
        // The flag is dropped first and set again just for v = 0, so that later row loads keep the
        // low bits of register 18 at zero in that case alone.
        b->Register18Flag = 0;
        if (v == 0) {
            b->Register18Flag = 1;
            return Answer(DecoderWrite(board, 18, r18 & 0xFC));
        }
        if (v == 1)
            return Answer(DecoderWrite(board, 18, (r18 & 0xFC) + 2));
        if (v == 2)
            return Answer(DecoderWrite(board, 18, r18 | 3));
        return STATUS_SUCCESS;
    }
    case 0xA04:
        return Answer(DecoderWrite(board, 43, v & 0xFF));
    case 0xA05:
        return Answer(DecoderWrite(board, 44, v & 0xFF));
    case 0xA06:
        return Answer(DecoderWrite(board, 50, v & 0xFF));
    case 0xA07:
        return Answer(DecoderWrite(board, 51, v & 0xFF));
    case 0xA08:
        return Answer(DecoderWrite(board, 52, v & 0xFF));
    case 0xA09:
    case 0xA0A:
    case 0xA0B:
        return Answer(DecoderWrite(board, 55, v & 0xFF));
    case 0xA13: {
        auto* r = static_cast<VT2CTRL_SCALING*>(buffer);
        return Answer(Scale(board, r->Width, r->Height));
    }
    case 0xA14: {
        const ULONG r1 = Shadow(board, 1);
        if (v == 0)
            return Answer(DecoderWrite(board, 1, r1 | 4));
        if (v == 1)
            return Answer(DecoderWrite(board, 1, r1 & 0xFB));
        return STATUS_INVALID_PARAMETER;
    }
    case 0xA15: {
        const ULONG r13 = Shadow(board, 13), r30 = Shadow(board, 30);
        ULONG n13, n30;
        // For 0, bit 7 of register 13 is cleared and bits 4 and 5 of register 30 are both set. For
        // 1 to 3, bit 7 is set and those two bits count from 0, so v = 2 adds 16.
        if (v == 0) {
            n13 = r13 & 0x7F;
            n30 = r30 | 0x30;
        } else if (v <= 3) {
            n13 = r13 | 0x80;
            n30 = (r30 & 0xCF) + 16 * (v - 1);
        } else {
            return STATUS_INVALID_PARAMETER;
        }
        ULONG result = DecoderWrite(board, 13, n13);
        result |= DecoderWrite(board, 30, n30);
        return Answer(result);
    }
    case 0xA16: {
        UCHAR value = 0;
        ULONG r = DecoderReadChecked(board, 0, &value);
        w[1] = value;
        return Answer(r);
    }
    case 0xA17: {
        ULONG r1 = Shadow(board, 1), r3 = Shadow(board, 3);
        if (v == 0) {
            r1 = (r1 & 0xFD) | (variant1 ? 0 : 1);
            r3 &= 0x7F;
        } else if (v == 1) {
            r1 = (r1 & 0xFE) | 2;
            r3 |= 0x80;
        } else if (v == 2) {
            r1 |= 3;
            r3 |= 0x80;
        }
        // Variant 1 needs bit 1 of register 1 set whatever was chosen, and bits 4 and 6 of
        // register 3 clear, so this correction comes after the choice.
        if (variant1) {
            r1 |= 2;
            r3 &= 0xAF;
        }
        ULONG result = DecoderWrite(board, 1, r1);
        result |= DecoderWrite(board, 3, r3);
        return Answer(result);
    }
    case 0xA18: {
        // Makes the same choice in register 1 as 0xA17 but leaves register 3 alone, and it refuses
        // values above 2.
        const ULONG r1 = Shadow(board, 1);
        if (v == 0)
            return Answer(DecoderWrite(board, 1, variant1 ? (r1 | 2) : ((r1 & 0xFD) | 1)));
        if (v == 1)
            return Answer(DecoderWrite(board, 1, (r1 | 2) & 0xFE));
        if (v == 2)
            return Answer(DecoderWrite(board, 1, r1 | 3));
        return STATUS_INVALID_PARAMETER;
    }
    case 0xA19:
        // On variant 1 bit 0x40 of register 2 belongs to VariantFlag, so the request is accepted
        // without a write.
        if (variant1)
            return STATUS_SUCCESS;
        return Answer(DecoderWrite(board, 2, ((v & 1) << 6) | (Shadow(board, 2) & 0xBF)));
    case 0xA1B:
        return Answer(DecoderWrite(board, 1, ((v & 3) << 4) | (Shadow(board, 1) & 0xCF)));
    }
    return STATUS_INVALID_PARAMETER;
}
