// BitBlt, StretchBlt, PatBlt and TransparentBlt.
#include "blit.h"

#include "pagerecord.h"
#include "raster.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace telvio::gdi {

namespace {

// Moves pixels between surfaces under a raster operation, with stretching, mirroring, a colour key
// and conversion to and from mono. The public calls funnel into Transfer, which finds both DCs,
// shifts the source to surface coordinates and hands over to BlitInternal. That turns extents into
// ranges, then walks the clip bands row by row, using the quickest loop that fits: row copy,
// doubling, column table or pixel by pixel. Rop3 combines pattern, source and destination in the
// last of these. Afterwards Transfer may also store the picture in the page being recorded for a
// printer DC.
inline std::uint8_t Op(DWORD rop) {
    return static_cast<std::uint8_t>(rop >> 16);
}

// Covers start up to but not including start + count. The count is not negative; direction is kept
// apart in mirror.
struct Range {
    int start; // first destination pixel (surface coordinates)
    int count;
    bool mirror;
};

// Normalises a destination extent; a negative one runs leftwards from its origin.
Range Extent(int origin, int size) {
    if (size >= 0)
        return Range{origin, size, false};
    // The origin itself belongs to the range: origin 10 with size -4 covers 7 to 10, so start is 7
    // and count 4.
    return Range{origin + size + 1, -size, true};
}

} // namespace

// Compares the truth-table entries where the source bit is 1 with their twins where it is 0, two
// places lower. Any difference means the source matters. For 0xF0 the XOR is 0xCC, and masked with
// 0x33 that is 0: no source needed.
bool RopUsesSource(DWORD rop) {
    return ((Op(rop) >> 2) ^ Op(rop)) & 0x33;
}
// The same comparison for the pattern bit, whose twins lie four places apart. 0xCC gives 0xC0,
// masked with 0x0F that is 0, so a plain copy ignores the brush.
bool RopUsesPattern(DWORD rop) {
    return ((Op(rop) >> 4) ^ Op(rop)) & 0x0F;
}

// Works on all bits of a pixel at once. Cases that invert or XOR clear the unused top byte; the
// others return their inputs unmasked, so callers pass values with that byte already clear.
std::uint32_t Rop3(DWORD rop, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    switch (Op(rop)) {
    case 0xCC:
        return s;
    case 0xEE:
        return s | d;
    case 0x88:
        return s & d;
    case 0x66:
        return (s ^ d) & 0x00FFFFFF;
    case 0x44:
        return s & ~d & 0x00FFFFFF;
    case 0x33:
        return ~s & 0x00FFFFFF;
    case 0x11:
        return ~(s | d) & 0x00FFFFFF;
    case 0xC0:
        return p & s;
    case 0xBB:
        return (~s | d) & 0x00FFFFFF;
    case 0xF0:
        return p;
    case 0xFB:
        return (p | ~s | d) & 0x00FFFFFF;
    case 0x5A:
        return (p ^ d) & 0x00FFFFFF;
    case 0x55:
        return ~d & 0x00FFFFFF;
    case 0x00:
        return 0;
    case 0xFF:
        return 0x00FFFFFF;
    case 0xAA:
        return d;
    default: {
        std::uint8_t op = Op(rop);
        std::uint32_t r = 0;
        // Adds up the truth-table entries that are set, each selecting the bits where p, s and d
        // match its number. For 0xCA, entries 1, 3, 6 and 7 yield s where p is set and d
        // elsewhere.
        for (int i = 0; i < 8; ++i)
            if ((op >> i) & 1)
                r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
        return r & 0x00FFFFFF;
    }
    }
}

namespace {

// Each of `pairs` source pixels written twice, the unused byte cleared: a video picture doubled in width.
// Four pixels a step where the processor has 128-bit integer registers.
void DoublePixels(const std::uint32_t* __restrict from, std::uint32_t* __restrict to, int pairs) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    // Stops while fewer than four pixels remain, so neither the read nor the eight-pixel write
    // runs past its span.
    for (; i + 4 <= pairs; i += 4) {
        // Unaligned load and store, since a clipped span can start at any pixel.
        const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), mask);
        // Pixels a b c d become a a b b here and c c d d in the next store.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i), _mm_unpacklo_epi32(v, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i + 4), _mm_unpackhi_epi32(v, v));
    }
#endif
    // Finishes the last one to three pixels, or does the whole run in a build without SSE2.
    for (; i < pairs; ++i) {
        const std::uint32_t v = from[i] & 0x00FFFFFF;
        to[2 * i] = v;
        to[2 * i + 1] = v;
    }
}

} // namespace

// Destination x and y are passed through the painter, but sx and sy must already be surface
// coordinates. True also covers the cases where nothing needed drawing; false means the operation
// needs a source and got none. Without stretch, sw and sh are ignored and the source takes the
// destination's size.
bool BlitInternal(DCObj* dc, int x, int y, int w, int h, const BlitSource* src, int sx, int sy, int sw, int sh,
                  DWORD rop, bool stretch, const COLORREF* transparent) {
    if (!stretch) {
        if (w <= 0 || h <= 0)
            return true;
        sw = w;
        sh = h;
    }
    // Besides being empty, a zero destination extent would make srcIndex divide by zero.
    if (w == 0 || h == 0 || sw == 0 || sh == 0)
        return true;
    bool useSrc = RopUsesSource(rop);
    if (useSrc && (!src || !src->surface))
        return Fail<bool>(ERROR_INVALID_PARAMETER, false);
    Painter painter(dc);
    // A painter with nothing to draw on counts as success, not as an error.
    if (!painter.Ready())
        return true;
    Surface* target = painter.Target();
    bool dstMono = dc->Mono();

    Range dx = Extent(painter.X(x), w), dy = Extent(painter.Y(y), h);
    Range rsx = Extent(sx, sw), rsy = Extent(sy, sh);
    {
        const RECT box = painter.Clip().Box();
        // Only the overlap of the destination and the clip's bounding box is reported as touched.
        target->Damage(std::max<int>(box.left, dx.start), std::max<int>(box.top, dy.start),
                       std::min<int>(box.right, dx.start + dx.count), std::min<int>(box.bottom, dy.start + dy.count));
    }
    // Two negative extents on one axis cancel out; the picture is flipped only when the signs
    // differ.
    bool mirrorX = dx.mirror != rsx.mirror, mirrorY = dy.mirror != rsy.mirror;

    // Reading and writing one surface: read from a copy of the source rectangle.
    std::unique_ptr<Surface> copy;
    const Surface* source = useSrc ? src->surface : nullptr;
    int srcOffX = 0, srcOffY = 0;
    // Without the copy, overlapping areas would read pixels this same call had already
    // overwritten, and the memcpy calls below would get overlapping memory.
    if (source && source == target) {
        // The copy is cut to the part of the source that exists on the surface, since Row and
        // memcpy must stay inside it.
        int l = std::max(0, rsx.start), t = std::max(0, rsy.start);
        int r = std::min(source->Width(), rsx.start + rsx.count), b = std::min(source->Height(), rsy.start + rsy.count);
        if (r <= l || b <= t)
            return true;
        copy = std::make_unique<Surface>(r - l, b - t);
        for (int row = t; row < b; ++row)
            std::memcpy(copy->Row(row - t), source->Row(row) + l, static_cast<size_t>(r - l) * 4);
        source = copy.get();
        // The copy's column 0 is the surface's column l, so later lookups subtract this. With l at
        // 20, source column 25 is read from column 5.
        srcOffX = l;
        srcOffY = t;
    }

    Paint pattern;
    // The brush is only looked up when the operation depends on it, so a null brush does not stop
    // a plain copy.
    if (RopUsesPattern(rop)) {
        pattern = BrushPaint(dc, static_cast<HBRUSH>(dc->st.brush));
        if (pattern.none)
            return true; // a null brush paints nothing
    }
    // Used when a mono source meets a colour target: zero pixels take the target DC's text colour,
    // the others its background colour.
    const std::uint32_t monoFg = PixelFromColor(dc->st.textColor), monoBg = PixelFromColor(dc->st.bkColor);
    const std::uint32_t srcBk = src ? PixelFromColor(src->bkColor) : 0;
    // The mask drops a palette tag in the top byte, because source pixels are compared with that
    // byte cleared.
    const std::uint32_t key = transparent ? PixelFromColor(*transparent & 0x00FFFFFF) : 0;
    // Averaging applies only if at least one axis shrinks; a pure enlargement picks single pixels
    // even in this mode.
    const bool halftone =
        stretch && dc->st.stretchMode == HALFTONE && useSrc && (rsx.count > dx.count || rsy.count > dy.count);
    // Same format on both sides and no key means rows can be copied as they are.
    const bool plainCopy = !stretch && Op(rop) == 0xCC && !transparent && src && src->mono == dstMono;

    // Source coordinate (relative to the source rectangle) of destination index i.
    auto srcIndex = [](int i, int dstCount, int srcCount, bool mirror) {
        // Samples at pixel centres, the floor of (i + 0.5) * srcCount / dstCount in whole numbers.
        // Shrinking 4 to 2 picks columns 1 and 3; growing 2 to 4 picks 0, 0, 1, 1. The 64-bit
        // product keeps large extents from overflowing.
        int s = static_cast<int>((static_cast<long long>(i) * srcCount * 2 + srcCount) / (2LL * dstCount));
        return mirror ? srcCount - 1 - s : s;
    };

    // A stretched colour copy: each destination column's source column is worked out once, not per pixel.
    std::vector<int> columns;
    bool columnsInside = true; // every destination column has its source column: a repeated row is a copy
    bool doubled = false;      // destination columns 2i and 2i + 1 both take source column columns[0] + i
    // Other operations, keys, averaging and mono conversion need work on each pixel, so columns
    // stays empty for them and the general loop runs.
    if (stretch && Op(rop) == 0xCC && !transparent && !halftone && src && !src->mono && !dstMono) {
        columns.resize(static_cast<size_t>(dx.count));
        for (int ix = 0; ix < dx.count; ++ix) {
            const int scol = rsx.start + srcIndex(ix, dx.count, rsx.count, mirrorX) - srcOffX;
            columns[static_cast<size_t>(ix)] = scol;
            columnsInside = columnsInside && scol >= 0 && scol < source->Width();
        }
        // The width test alone is not enough: a mirrored copy also has twice the columns but runs
        // backwards, so the loop below checks the real mapping and stops at the first mismatch.
        doubled = columnsInside && dx.count == 2 * rsx.count;
        for (int ix = 0; doubled && ix < dx.count; ++ix)
            doubled = columns[static_cast<size_t>(ix)] == columns[0] + ix / 2;
    }

    for (const Band& band : painter.Clip().Bands()) {
        int y0 = std::max<int>(band.top, dy.start), y1 = std::min<int>(band.bottom, dy.start + dy.count);
        // Reset for each band, because bands differ in their spans: row y0 - 1 may not have been
        // drawn where this band draws. Starting at y0 - 2 keeps the first row from being taken for
        // a repeat.
        int lastRow = y0 - 2, lastSrow = -1;
        for (int row = y0; row < y1; ++row) {
            int iy = row - dy.start;
            int syRel = stretch ? srcIndex(iy, dy.count, rsy.count, mirrorY) : iy;
            int srow = rsy.start + syRel - srcOffY;
            // Destination rows whose source row lies off the surface are left unchanged, and
            // lastRow then stays behind, so the row after the gap is drawn afresh.
            if (useSrc && (srow < 0 || srow >= source->Height()))
                continue;
            const std::uint32_t* sline = useSrc ? source->Row(srow) : nullptr;
            std::uint32_t* dline = target->Row(row);
            // When stretching upwards, neighbouring rows often share a source row. The row above
            // is in the same band with the same spans, so its finished pixels can be copied.
            if (!columns.empty() && columnsInside && srow == lastSrow && row == lastRow + 1) {
                const std::uint32_t* above = target->Row(row - 1);
                for (const Span& span : band.spans) {
                    int x0 = std::max<int>(span.left, dx.start), x1 = std::min<int>(span.right, dx.start + dx.count);
                    if (x0 < x1)
                        std::memcpy(dline + x0, above + x0, static_cast<size_t>(x1 - x0) * 4);
                }
                lastRow = row;
                continue;
            }
            lastRow = row;
            lastSrow = srow;
            for (const Span& span : band.spans) {
                int x0 = std::max<int>(span.left, dx.start), x1 = std::min<int>(span.right, dx.start + dx.count);
                if (x0 >= x1)
                    continue;
                if (plainCopy) {
                    int a = x0, b = x1;
                    int s0 = rsx.start + (a - dx.start) - srcOffX;
                    // Source columns left of the surface are skipped, not filled. An s0 of -3
                    // moves the first written pixel three to the right and reading starts at
                    // column 0.
                    if (s0 < 0) {
                        a -= s0;
                        s0 = 0;
                    }
                    // Cuts the run on the right where the source surface ends, which may leave
                    // nothing to copy.
                    b = std::min(b, a + (source->Width() - s0));
                    if (b > a)
                        std::memcpy(dline + a, sline + s0, static_cast<size_t>(b - a) * 4);
                    continue;
                }
                if (doubled) {
                    // The picture doubled in width, as a video window shows it: each source pixel written twice.
                    int ix = x0 - dx.start;
                    const int end = x1 - dx.start;
                    const std::uint32_t* from = sline + columns[0];
                    std::uint32_t* to = dline + x0; // destination index ix is to[ix - first]
                    const int first = ix;
                    // A span starting at an odd index begins with the second half of a pair. Index
                    // 5 writes from[2] once, and pairs start at index 6.
                    if (ix & 1) {
                        to[ix - first] = from[ix / 2] & 0x00FFFFFF;
                        ++ix;
                    }
                    DoublePixels(from + ix / 2, to + (ix - first), (end - ix) / 2);
                    // Advances past the whole pairs; at most one pixel is left, the first half of
                    // a pair cut by the span's end.
                    ix += (end - ix) / 2 * 2;
                    if (ix < end)
                        to[ix - first] = from[ix / 2] & 0x00FFFFFF;
                    continue;
                }
                if (!columns.empty() && columnsInside) {
                    const int* table = columns.data() + (x0 - dx.start);
                    // No bounds test in this loop: columnsInside has already proved every table
                    // entry to be within the source row.
                    for (int col = x0; col < x1; ++col)
                        dline[col] = sline[*table++] & 0x00FFFFFF;
                    continue;
                }
                if (!columns.empty()) {
                    const int width = source->Width();
                    for (int col = x0; col < x1; ++col) {
                        const int scol = columns[static_cast<size_t>(col - dx.start)];
                        // Columns without a source pixel keep what the destination had.
                        if (scol >= 0 && scol < width)
                            dline[col] = sline[scol] & 0x00FFFFFF;
                    }
                    continue;
                }
                for (int col = x0; col < x1; ++col) {
                    int ix = col - dx.start;
                    std::uint32_t s = 0;
                    if (useSrc) {
                        int scol = rsx.start + (stretch ? srcIndex(ix, dx.count, rsx.count, mirrorX) : ix) - srcOffX;
                        if (scol < 0 || scol >= source->Width())
                            continue;
                        if (halftone) {
                            // Average the source pixels that fold onto this one.
                            auto lo = [](int i, int dn, int sn) {
                                return static_cast<int>(static_cast<long long>(i) * sn / dn);
                            };
                            // The source columns from ax up to bx fold onto this pixel: shrinking
                            // 5 to 2 gives 0 to 1 and 2 to 4. The max keeps at least one column
                            // when this axis is not the one that shrinks.
                            int ax = lo(ix, dx.count, rsx.count),
                                bx = std::max(ax + 1, lo(ix + 1, dx.count, rsx.count));
                            int ay = lo(iy, dy.count, rsy.count),
                                by = std::max(ay + 1, lo(iy + 1, dy.count, rsy.count));
                            unsigned long r = 0, g = 0, bl = 0, n = 0;
                            for (int yy = ay; yy < by; ++yy) {
                                int sr = rsy.start + (mirrorY ? rsy.count - 1 - yy : yy) - srcOffY;
                                // Pixels outside the surface are left out of both the sum and n,
                                // so edges are averaged over real pixels only and not darkened.
                                if (sr < 0 || sr >= source->Height())
                                    continue;
                                for (int xx = ax; xx < bx; ++xx) {
                                    int sc = rsx.start + (mirrorX ? rsx.count - 1 - xx : xx) - srcOffX;
                                    if (sc < 0 || sc >= source->Width())
                                        continue;
                                    std::uint32_t v = source->Row(sr)[sc];
                                    r += (v >> 16) & 0xFF;
                                    g += (v >> 8) & 0xFF;
                                    bl += v & 0xFF;
                                    ++n;
                                }
                            }
                            if (n)
                                s = static_cast<std::uint32_t>((r / n) << 16 | (g / n) << 8 | (bl / n));
                        } else {
                            s = sline[scol] & 0x00FFFFFF;
                        }
                        // The key is compared before any mono conversion, so it refers to the
                        // source's own colour. A match leaves the destination pixel alone.
                        if (transparent && s == key)
                            continue;
                        // Mono to colour maps zero to the text colour and the rest to the
                        // background colour. Colour to mono turns pixels equal to the source DC's
                        // background white and all others black.
                        if (src->mono && !dstMono)
                            s = s ? monoBg : monoFg;
                        else if (!src->mono && dstMono)
                            s = s == srcBk ? 0x00FFFFFFu : 0u;
                    }
                    std::uint32_t p = 0;
                    // Where the pattern yields no colour at this position, the destination's own
                    // pixel stands in for it, so PATCOPY leaves such pixels unchanged.
                    if (RopUsesPattern(rop) && !pattern.At(col, row, p))
                        p = dline[col] & 0x00FFFFFF;
                    std::uint32_t v = Rop3(rop, p, s, dline[col] & 0x00FFFFFF);
                    // A mono target must hold only its own two pixel values, so the combined
                    // colour is converted before it is stored.
                    dline[col] = dstMono ? MonoPixel(v) : v;
                }
            }
        }
    }
    return true;
}

} // namespace telvio::gdi

using namespace telvio::gdi;

namespace {

// Fills src only when the operation reads a source. Otherwise it succeeds with srcDc null,
// whatever handle was passed. The surface pointer in src is borrowed from the DC and must not
// outlive it.
bool SourceOf(HDC hdcSrc, DWORD rop, BlitSource& src, DCObj*& srcDc) {
    srcDc = nullptr;
    if (!RopUsesSource(rop))
        return true;
    srcDc = FindDC(hdcSrc);
    if (!srcDc)
        return false;
    // Runs before the surface is taken, so the blit reads the bitmap's pixels after this step.
    if (BitmapObj* b = srcDc->Bitmap())
        b->SyncIn();
    src = BlitSource{srcDc->surface.get(), srcDc->Mono(), srcDc->st.bkColor};
    if (!src.surface)
        return Fail<bool>(ERROR_INVALID_PARAMETER, false);
    return true;
}

// Shared path of the four public calls. The source must be resolved first because the offset and
// the page record below both depend on it.
BOOL Transfer(HDC hdcDest, int x, int y, int w, int h, HDC hdcSrc, int sx, int sy, int sw, int sh, DWORD rop,
              bool stretch, const COLORREF* transparent) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdcDest);
    if (!dc)
        return FALSE;
    BlitSource src{nullptr, false, 0};
    DCObj* srcDc;
    if (!SourceOf(hdcSrc, rop, src, srcDc))
        return FALSE;
    if (srcDc) {
        // Only the source is shifted here; the destination is mapped inside BlitInternal by the
        // painter, and shifting it twice would misplace the picture.
        sx += srcDc->OffX();
        sy += srcDc->OffY();
    }
    DrawScope scope(dc);
    const bool done = BlitInternal(dc, x, y, w, h, srcDc ? &src : nullptr, sx, sy, sw, sh, rop, stretch, transparent);
    // A printed page keeps a plain copy of a picture as the picture.
    if (done && RecordingPage(dc) && rop == SRCCOPY && !transparent && src.surface && w > 0 && h > 0 && sw > 0 &&
        sh > 0 && sx >= 0 && sy >= 0 && sx + sw <= src.surface->Width() && sy + sh <= src.surface->Height()) {
        Painter painter(dc);
        if (painter.Ready()) {
            PageOp op;
            op.kind = PageOp::Image;
            // Built from w and h, the size on the page, while the pixels below keep the source's
            // size, so a stretched picture is recorded unscaled.
            op.box = RECT{painter.X(x), painter.Y(y), painter.X(x) + w, painter.Y(y) + h};
            op.clip = PageClip(painter.Clip().Box(), nullptr);
            // A private copy of the pixels, so drawing on the source later does not alter the
            // recorded page. The condition above has confirmed that the whole source rectangle
            // lies on the surface, which the row copies rely on.
            op.pixels = std::make_shared<Surface>(sw, sh);
            for (int row = 0; row < sh; ++row)
                std::copy(src.surface->Row(sy + row) + sx, src.surface->Row(sy + row) + sx + sw, op.pixels->Row(row));
            // The operation is moved into the list and must not be used after this line.
            RecordingPage(dc)->ops.push_back(std::move(op));
            Recorded(dc);
        }
    }
    return done;
}

} // namespace

// Passes the same extents for source and destination. With stretch off, a zero or negative size
// draws nothing and still succeeds.
BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    return Transfer(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop, false, nullptr);
}

// Negative extents are allowed on either side and mirror the picture if the signs differ.
BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
    return Transfer(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, rop, true, nullptr);
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    // There is no source DC to read, so SRCCOPY and its like are refused, while PATCOPY,
    // DSTINVERT, BLACKNESS and WHITENESS pass.
    if (RopUsesSource(rop))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Negative extents run from the other corner.
    if (w < 0) {
        // Here x becomes the left edge and the old x is left out: x 10 with w -4 covers 6 to 9.
        // The flip must happen before Transfer, whose unstretched path ignores negative sizes.
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    return Transfer(hdc, x, y, w, h, nullptr, 0, 0, w, h, rop, false, nullptr);
}

BOOL TransparentBlt(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                    int yoriginSrc, int wSrc, int hSrc, UINT crTransparent) {
    // Mirroring is not offered here, unlike StretchBlt; zero sizes pass this test and draw
    // nothing.
    if (wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // A local copy gives the key an address to pass on, since a null pointer is how the other
    // calls say there is no key.
    COLORREF key = crTransparent;
    return Transfer(hdcDest, xoriginDest, yoriginDest, wDest, hDest, hdcSrc, xoriginSrc, yoriginSrc, wSrc, hSrc,
                    SRCCOPY, true, &key);
}
