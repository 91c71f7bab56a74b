// The engine's capture parameters: defaults, what a caller's parameter block may change, the codec route and the
// rate control's next scale factor.
#include "MjpegPaths.h"

#include <cstring>

// Turns a caller's parameter block into the values the engine works with, and computes the
// compression scale for later fields. TakeParams fills the control block with geometry, field
// parity, periods and the limits of the scale; NextScaleFactor then reads those limits when it
// compares a field's actual size with its target. DefaultParams builds a block that TakeParams
// accepts. The small helpers handle big-endian words and the codec's route code.
CONTROL_BLOCK& C(MJPEG_AREA* a) {
    return a->Control;
}

ULONG BigEndian(const UCHAR* p) {
    // The casts come before the shifts so that a first byte of 0x80 or more does not reach the
    // sign bit of an int. The caller must make sure that four bytes are readable.
    return static_cast<ULONG>(p[0]) << 24 | static_cast<ULONG>(p[1]) << 16 | static_cast<ULONG>(p[2]) << 8 | p[3];
}

void PutBigEndian(PUCHAR p, ULONG v) {
    p[0] = static_cast<UCHAR>(v >> 24);
    p[1] = static_cast<UCHAR>(v >> 16);
    p[2] = static_cast<UCHAR>(v >> 8);
    p[3] = static_cast<UCHAR>(v);
}

// The generation picks the hex digit and the masks pick its value: generation 5 with a = 0x28
// gives 0x40. Bit 0x08 of b is tested before bit 0x20 of a, so it wins when both are set.
// Generations other than 4 to 6 give 0.
ULONG RouteCode(ULONG generation, ULONG a, ULONG b) {
    const ULONG scale = generation == 4 ? 1 : generation == 5 ? 0x10 : generation == 6 ? 0x100 : 0;
    if ((a & 0x08) && (a & 0x20))
        return 4 * scale;
    if (a & 0x08)
        return scale;
    if (b & 0x08)
        return 8 * scale;
    if (a & 0x20)
        return 2 * scale;
    return 0;
}

// The address is held as an integer. TakeParams checks it for zero before following the result.
INTERRUPT_AREA* AreaA(BOARD_RECORD* b) {
    return reinterpret_cast<INTERRUPT_AREA*>(static_cast<ULONG_PTR>(b->AreaA));
}

// --- parameters --------------------------------------------------------------------------------------------

void DefaultParams(MJPEG_PARAMS* p) {
    std::memset(p, 0, sizeof *p);
    // TakeParams ignores a block with another size, so the defaults would have no effect without
    // this.
    p->Size = 220;
    p->Width = 704;
    p->Height = 480;
    p->Planes = 1;
    p->BitsPerPixel = 24;
    p->Ignored16[7] = 24; // offset 44
    p->Ignored72 = 1;
    p->Ignored80 = 1;
    p->FramesPerSecond = 30;
    p->FieldsPerFrame = 2;
    p->SourceLines = 240;
    p->SourceWidth = 704;
    p->DestinationLines = 240;
    p->DestinationWidth = 704;
    p->WindowCopy[0] = 240;
    p->WindowCopy[1] = 704;
    p->WindowCopy[2] = 240;
    p->WindowCopy[3] = 704;
    p->TwoFieldBuffers = 1;
    p->Ignored168[0] = 1;
    p->Ignored168[1] = 0x40000;
    p->HuffmanEveryField = 1;
    p->Ignored192[1] = 100;
    p->TargetKiB = 25;
    p->SingleFieldHandling = 1;
    p->Ignored212[0] = 1;
}

void TakeParams(MJPEG_AREA* a, const MJPEG_PARAMS* p) {
    CONTROL_BLOCK& c = C(a);
    if (p->Size != 220)
        return;
    // The block is kept as it came, so MJPEG_GET_PARAMS returns the caller's own figures and not
    // the clamped ones derived below.
    c.Params = *p;
    c.Mode = p->Mode;
    c.SourceWidth = p->SourceWidth;
    c.SourceLines = p->SourceLines;
    c.DestinationWidth = p->DestinationWidth;
    c.DestinationLines = p->DestinationLines;
    c.FieldsPerFrame = p->FieldsPerFrame == 1 ? 1 : 2;
    c.FiftyHertz = p->FiftyHertz != 0;
    c.TwoFieldBuffers = p->TwoFieldBuffers != 0;
    c.NoMarkerSetup = p->NoMarkerSetup != 0;
    c.Huffman = p->HuffmanEveryField != 0;
    ULONG parity = p->FirstFieldParity & 1;
    if (a->Codec.DecoderType == 1) {
        // Without a board or its area the generation counts as 6, which leaves the parity of mode
        // 0 alone. With this decoder type, capture on another generation and 60 Hz playback swap
        // the fields: a requested 0 becomes 1.
        const ULONG generation = c.Board != nullptr && c.Board->AreaA != 0 ? AreaA(c.Board)->BoardWords[5] : 6;
        if (c.Mode == 0 && generation != 6)
            parity ^= 1;
        else if (c.Mode == 1 && !c.FiftyHertz)
            parity ^= 1;
    }
    c.FirstParity = parity;
    c.ExpectedPolarity = 1;
    c.MaxFieldSize = c.FiftyHertz ? 81600 : 68000;
    c.FramePeriod = c.FiftyHertz ? 4000 : 3333;
    ULONG rate = p->FramesPerSecond;
    if (rate == 0) {
        c.CapturePeriod = c.FramePeriod;
    } else {
        const ULONG cap = c.FiftyHertz ? 25 : 30;
        if (rate > cap)
            rate = cap;
        // Whole-number division comes first, so odd rates are rounded: at 60 Hz, 15 gives 200 *
        // 3333 / 100 = 6666 and 7 gives 428 * 3333 / 100 = 14265. The full rate gives FramePeriod
        // again.
        c.CapturePeriod = c.FiftyHertz ? (2500 / rate) * 4000 / 100 : (3000 / rate) * 3333 / 100;
    }
    c.ScaleInitial = 256;
    c.ScaleMinimum = 40;
    c.ScaleMaximum = 4095;
    c.ScaleShift = 3;
    c.TargetKiB = p->TargetKiB;
    // Three width classes: above 352 keeps the limits set above and adds 4 to the target, 145 to
    // 352 adds 2, and 144 or less leaves the target as given. The default 704 with 25 ends at 29.
    if (c.DestinationWidth > 144) {
        if (c.DestinationWidth <= 352) {
            c.ScaleInitial = 64;
            c.ScaleMinimum = 10;
            c.ScaleShift = 2;
            c.TargetKiB += 2;
        } else {
            c.TargetKiB += 4;
        }
    } else {
        c.ScaleInitial = 64;
        c.ScaleMinimum = 1;
        c.ScaleShift = 0;
    }
    c.NextScale = c.ScaleInitial;
    c.SingleField = (p->SingleFieldHandling == 1 || p->SingleFieldHandling == 2) ? p->SingleFieldHandling : 1;
}

// Builds the root bit by bit from the top and rounds down: 10 gives 3. Trials stay below 2^31, so
// their squares fit in 64 bits.
ULONG IntegerSquareRoot(ULONGLONG v) {
    ULONGLONG root = 0;
    for (ULONGLONG bit = 1ull << 30; bit != 0; bit >>= 1) {
        const ULONGLONG trial = root | bit;
        if (trial * trial <= v)
            root = trial;
    }
    return static_cast<ULONG>(root);
}

ULONG NextScaleFactor(const CONTROL_BLOCK* c, ULONG actual, ULONG target, ULONG scale) {
    if (actual > 0xFFFFFF) {
        actual >>= 8;
        target >>= 8;
        if (target > 0xFFFFFF) {
            actual >>= 8;
            target >>= 8;
        }
    }
    if (actual == 0 || target == 0)
        return c->ScaleInitial;
    const ULONGLONG e = static_cast<ULONGLONG>(target) * 100 / actual;
    // The percentage rounds to 0 when the field is more than 100 times its target; the initial
    // scale avoids a division by zero.
    if (e == 0)
        return c->ScaleInitial;
    // The root of the cubed percentage is 1000 times the ratio to the power 1.5. A field twice its
    // target has e = 50 and f = 353, so a scale of 256 rises to 725.
    const ULONG f = IntegerSquareRoot(e * e * e);
    if (f == 0)
        return c->ScaleInitial;
    ULONGLONG r = static_cast<ULONGLONG>(scale) * 1000 / f;
    if (r > c->ScaleMaximum)
        r = c->ScaleMaximum;
    // Rises apply at once but falls are damped. At half the target, 256 would drop to 90; with
    // shift 3 it moves by 166 >> 3 = 20, to 236. Shift 0 leaves the fall undamped.
    if (r < scale && scale - r > (1u << c->ScaleShift))
        r = scale - ((scale - r) >> c->ScaleShift);
    if (r < c->ScaleMinimum)
        return c->ScaleMinimum;
    return static_cast<ULONG>(r);
}
