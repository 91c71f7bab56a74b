// Line layout, sample form, and the two bit slicers with their fixed constants.
#include "Lines.h"

namespace {

constexpr ULONG kTeletextBitQ12 = 15941; // samples per bit in 1/4096 sample
constexpr int kCaptionBit = 54;

// Generation 5 takes lines above 20 from the raw line buffer, except in these cases.
bool FromLineBuffer(const VBI_CURSOR* c, int line) {
    if (c->Generation != 5 || line <= 20)
        return false;
    // Variant 1 uses the line buffer only in field 1 and only when the standard is not 2. The
    // other variants use it except in field 2 of standard 2.
    const bool s2 = c->LineStandard == 2;
    if (c->Variant == 1 && (s2 || c->Field != 1))
        return false;
    if (c->Variant != 1 && c->Field == 2 && s2)
        return false;
    return true;
}

// How a pair of bytes is rewritten: A is subtracted from one byte, the other is kept or halved,
// and the swap flags say which position each is read from and written to. With Copy set the rest
// is ignored.
struct CONVERSION {
    bool Copy;
    LONG A;
    bool InputSwapped;
    bool OutputSwapped;
    bool Halving;
};

// Picks the conversion from generation, standard, variant and, for generation 5, the field. Where
// A is 88 - o / 2, a level offset of 16 gives 80, so a sample of 100 becomes 20.
CONVERSION ConversionFor(const VBI_CURSOR* c) {
    const LONG o = c->LevelOffset;
    const bool s2 = c->LineStandard == 2, v1 = c->Variant == 1;
    if (c->Generation <= 4) {
        if (c->LineStandard == 1)
            return {true, 0, false, false, false};
        return {false, o, false, false, false};
    }
    if (c->Generation >= 6) {
        if (v1)
            return {true, 0, false, false, false};
        if (s2)
            return {false, o, false, false, false};
        return {false, 88 - o / 2, false, true, true};
    }
    if (s2) {
        if (v1)
            return {true, 0, false, false, false};
        return {false, o, false, c->Field == 1, false};
    }
    if (v1) {
        if (c->Field == 2)
            return {true, 0, false, false, false};
        return {false, 0, false, true, false};
    }
    return {false, 88 - o / 2, true, true, true};
}

void Convert(const CONVERSION& k, const UCHAR* in, PUCHAR out) {
    if (k.Copy) {
        RtlCopyMemory(out, in, kLineSamples);
        return;
    }
    for (ULONG i = 0; i < kLineSamples; i += 2) {
        const LONG x = static_cast<signed char>(in[k.InputSwapped ? i + 1 : i]);
        const ULONG y = in[k.InputSwapped ? i : i + 1];
        // The result wraps modulo 256 and is not clamped: input 0x90 is -112, and with A = 16 it
        // becomes -128, stored as 128.
        out[k.OutputSwapped ? i + 1 : i] = static_cast<UCHAR>(x - k.A);
        out[k.OutputSwapped ? i : i + 1] = static_cast<UCHAR>(k.Halving ? y / 2 : y);
    }
}

// Interpolates over the dropout markers of a SECAM line; the byte after the last group reads as 0.
void Repair(PUCHAR line, bool primary) {
    // The marker value depends on the source: 1 in a line from the field buffer, 128 in one from
    // the raw line buffer.
    const UCHAR k = primary ? 1 : 128;
    for (ULONG i = 0; i < kLineSamples; i += 4) {
        PUCHAR b = line + i;
        // A marker in b[1] is first moved to b[3], where it can be interpolated from b[2] and the
        // next group's first byte. With marker 1, the group 10 1 50 30 followed by 70 becomes 10
        // 30 50 1, then 10 30 50 60.
        if (b[1] == k) {
            UCHAR t = b[1];
            b[1] = b[3];
            b[3] = t;
        }
        if (b[2] == k)
            b[2] = static_cast<UCHAR>((b[1] + b[3]) / 2);
        else if (b[3] == k)
            b[3] = static_cast<UCHAR>((b[2] + (i + 4 < kLineSamples ? b[4] : 0)) / 2);
    }
}

} // namespace

// Offset is indexed by field buffer, not by field, and gives where FirstLine starts in it.
// Standard 2 is unswapped in every generation, the other standards are swapped.
VBI_LAYOUT VbiLayoutFor(ULONG g, ULONG s, ULONG v) {
    const bool s2 = s == 2, v1 = v == 1;
    if (g <= 4) {
        if (s2)
            return {false, {v1 ? 1440u : 0u, v1 ? 1440u : 0u}, g == 4 ? 11 : 10};
        return {true, {0, 1440}, 7};
    }
    if (g == 5) {
        if (s2)
            return v1 ? VBI_LAYOUT{false, {0, 0}, 10} : VBI_LAYOUT{false, {1540, 0}, 10};
        return v1 ? VBI_LAYOUT{true, {0, 0}, 7} : VBI_LAYOUT{true, {0, 1540}, 7};
    }
    if (s2)
        return {false, {0, 0}, 10};
    return v1 ? VBI_LAYOUT{true, {0, 0}, 6} : VBI_LAYOUT{true, {1440, 1440}, 7};
}

bool VbiSetUp(VBI_CURSOR* c, const VBI_FIELD& f, ULONG mask, PUCHAR destination, ULONG destinationSize,
              bool destinationMoves) {
    if ((f.FieldBuffer[0].Data == nullptr && f.FieldBuffer[1].Data == nullptr) || destination == nullptr ||
        (f.Field != 1 && f.Field != 2))
        return false;
    // The layout depends on these three values alone, so it is kept from field to field until one
    // of them changes.
    if (!c->Valid || c->LineStandard != f.LineStandard || c->Generation != f.Generation || c->Variant != f.Variant) {
        c->Generation = f.Generation;
        c->Variant = f.Variant;
        c->LineStandard = f.LineStandard;
        c->Layout = VbiLayoutFor(f.Generation, f.LineStandard, f.Variant);
        c->Valid = true;
    }
    // Unswapped, field 1 reads buffer 0 and field 2 buffer 1; swapped, the two change places. The
    // alternate index below comes out as Field - 1 in both cases.
    const int buffer = (f.Field == 1) != c->Layout.Swapped ? 0 : 1;
    // The raw line buffer of the same number as the field buffer read (direct) or of the other (swapped).
    const int alternate = c->Layout.Swapped ? 1 - buffer : buffer;
    c->Field = f.Field;
    c->Line = c->Layout.FirstLine;
    c->Primary = f.FieldBuffer[buffer];
    c->PrimaryAt = c->Layout.Offset[buffer];
    c->Alternate = f.LineBuffer[alternate];
    c->AlternateAt = 0;
    c->LevelOffset = f.LevelOffset;
    VbiRetarget(c, mask, destination, destinationSize, destinationMoves);
    return true;
}

// Leaves Line and both source offsets alone, so it can be called in the middle of a field.
void VbiRetarget(VBI_CURSOR* c, ULONG mask, PUCHAR destination, ULONG destinationSize, bool destinationMoves) {
    c->Mask = mask;
    c->Destination = destination;
    c->DestinationLeft = destinationSize;
    c->DestinationMoves = destinationMoves;
}

const UCHAR* VbiNextLine(VBI_CURSOR* c) {
    while (c->Line <= kLastVbiLine) {
        const int n = c->Line++;
        const bool alternate = FromLineBuffer(c, n);
        const VBI_BUFFER& source = alternate ? c->Alternate : c->Primary;
        ULONG& at = alternate ? c->AlternateAt : c->PrimaryAt;
        const ULONG offset = at;
        // Advanced before the mask is tested, since an unwanted line still occupies its place in
        // the buffer.
        at += kLineSamples;
        if ((c->Mask & (1u << (n - 1))) == 0)
            continue;
        // Only a line that lies wholly inside its mapped buffer is read.
        if (source.Data == nullptr || offset > source.Size || source.Size - offset < kLineSamples)
            continue;
        if (c->DestinationLeft < kLineSamples)
            return nullptr;
        const UCHAR* in = source.Data + offset;
        PUCHAR out = c->Destination;
        if (n >= 20 &&
            (c->Generation <= 4 || (n != 20 && !(c->Generation == 5 && c->Variant == 1 && c->LineStandard == 2))))
            Convert(ConversionFor(c), in, out);
        else
            RtlCopyMemory(out, in, kLineSamples);
        if (c->LineStandard == 3)
            Repair(out, !alternate);
        // Without moving, every line lands in the same place, so the caller must finish with one
        // line before asking for the next.
        if (c->DestinationMoves) {
            c->Destination += kLineSamples;
            c->DestinationLeft -= kLineSamples;
        }
        return out;
    }
    return nullptr;
}

// Finds the highest of the first 80 samples, checks that six more peaks follow at 54-sample
// spacing, then samples 16 bits at fixed distances from it. The last index read is at most 79 +
// 520 + 15 * 54 = 1409, inside the 1440 samples the line must have.
bool SliceCaptionLine(const UCHAR* l, UCHAR* first, UCHAR* second) {
    ULONG k = 0;
    UCHAR peak = l[0];
    for (ULONG i = 1; i < 80; ++i)
        if (l[i] > peak) {
            peak = l[i];
            k = i;
        }
    if (peak < 120)
        return false;
    // Later peaks may differ from the first by a fifth: for a peak of 150 they must lie between
    // 120 and 180.
    const int window = peak / 5;
    for (ULONG j = 1; j <= 6; ++j) {
        const int d = static_cast<int>(l[k + kCaptionBit * j]) - peak;
        if (d > window || d < -window)
            return false;
    }
    // Half a bit after the peak lies the trough, so the threshold is midway: 150 and 16 give 83.
    const int threshold = (peak + l[k + 27]) / 2;
    ULONG bits = 0;
    for (ULONG j = 0; j < 16; ++j)
        if (l[k + 520 + kCaptionBit * j] >= threshold)
            bits |= 1u << j;
    *first = static_cast<UCHAR>(bits & 0xFF);
    *second = static_cast<UCHAR>(bits >> 8);
    return true;
}

// Takes a threshold from the middle of samples 200-399, times the alternating run at the start of
// the line, then reads bits at a fixed spacing. On failure packet may already be partly written.
bool SliceTeletextLine(const UCHAR* l, UCHAR* packet) {
    const ULONG n = kLineSamples;
    int mn = 255, mx = 0;
    for (ULONG i = 200; i < 400; ++i) {
        if (l[i] < mn)
            mn = l[i];
        if (l[i] > mx)
            mx = l[i];
    }
    const int t = (mn + mx) / 2;
    // The trough after the first rise.
    ULONG i = 0;
    while (i < n && l[i] < t)
        ++i;
    while (i + 1 < n && l[i + 1] > l[i])
        ++i;
    while (i < n && l[i] > t)
        ++i;
    while (i + 1 < n && l[i + 1] < l[i])
        ++i;
    // A flat line ends here, because its threshold equals its samples and no trough lies below it.
    if (i >= n || l[i] >= t)
        return false;
    const ULONG p = i;

    // Fourteen crossings, alternately rising and falling, within 300 samples; positions in 1/4096 from P.
    LONG crossing[14];
    ULONG at = p + 1;
    for (int c = 0; c < 14; ++c) {
        const bool rising = (c % 2) == 0;
        while (at < n && at - p <= 300 && (rising ? !(l[at] >= t && l[at - 1] < t) : !(l[at] < t && l[at - 1] >= t)))
            ++at;
        if (at >= n || at - p > 300)
            return false;
        const int s0 = l[at - 1], s1 = l[at];
        const LONG d = s0 > s1 ? s0 - s1 : s1 - s0;
        const LONG dd = t > s0 ? t - s0 : s0 - t;
        // Linear interpolation between the samples on either side, which are never equal here, so
        // d is at least 1. With t = 100 and samples 80 and 120 the crossing lies 2048/4096, half a
        // sample, after the first.
        crossing[c] = static_cast<LONG>(at - p - 1) * 4096 + (dd * 4096 + d / 2) / d;
        ++at;
    }
    LONG mid[13];
    for (int c = 1; c < 14; ++c)
        mid[c - 1] = (crossing[c] + crossing[c - 1] + 1) / 2;

    // The phase that fits the midpoints best.
    const LONG c0 = crossing[0], c1 = crossing[1];
    // About thirty trial phases between the first two crossings. For a distance of 15941 the step
    // is 531; a step of zero would keep the loop below from ending.
    const LONG step = (c1 - c0 + 15) / 30;
    if (step <= 0)
        return false;
    ULONG best = 0xFFFFFFFFu;
    LONG u = c0;
    for (LONG h = c0; h < c1; h += step) {
        ULONG error = 0;
        for (int k = 0; k < 13; ++k) {
            // A negative difference wraps as unsigned, but its square has the same low 32 bits.
            const ULONG e = static_cast<ULONG>(h + static_cast<LONG>(kTeletextBitQ12) * k - mid[k]);
            error += e * e;
        }
        if (error < best) {
            best = error;
            u = h;
        }
    }
    if (u < 0 || static_cast<ULONG>(u) >= n * 4096)
        return false;

    ULONG position = static_cast<ULONG>(u);
    // Reads one bit by interpolating between two samples and moves on by one bit length. Position
    // 15941 is sample 3 plus 3653/4096; between 40 and 120 that gives 111.
    auto bit = [&](int* value) {
        const ULONG w = position / 4096, f = position - 4096 * w;
        if (p + w + 1 >= n)
            return false;
        const int a = l[p + w], b = l[p + w + 1];
        // Split by direction because f is unsigned: a negative difference would wrap in the
        // product.
        const int v = b >= a ? a + static_cast<int>(((b - a) * f + 2048) / 4096)
                             : a - static_cast<int>(((a - b) * f + 2048) / 4096);
        *value = v >= t ? 1 : 0;
        position += kTeletextBitQ12;
        return true;
    };
    // Bits enter at the top and shift down, lowest bit first. A match with 0x27 needs at least
    // eight bits, and the search gives up after 24.
    ULONG v = 0;
    for (int k = 0; k < 24 && v != 0x27; ++k) {
        int b = 0;
        if (!bit(&b))
            return false;
        v = (v >> 1) | (static_cast<ULONG>(b) << 7);
    }
    if (v != 0x27)
        return false;
    // The packet bits follow directly after the matched byte, as position is carried on. Its 336
    // bits span about 1308 samples, so a run that starts too late fails at the end of the line.
    for (ULONG byte = 0; byte < kTeletextPacketSize; ++byte) {
        ULONG value = 0;
        for (int k = 0; k < 8; ++k) {
            int b = 0;
            if (!bit(&b))
                return false;
            value = (value >> 1) | (static_cast<ULONG>(b) << 7);
        }
        packet[byte] = static_cast<UCHAR>(value);
    }
    return true;
}
