#include "stretch.h"

#include <libyuv.h>
#include <libyuv/scale_row.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace telvio::ddraw {
namespace {

struct Scratches {
    std::vector<std::uint8_t> argb, picture, row, planes;
    std::vector<int> held;
};

// This thread's scratch memory, found once per call: a shared library's thread-local costs a call at each use,
// and the compiler makes that call again rather than keep the address.
[[gnu::noinline]] Scratches& ThreadScratches() {
    thread_local Scratches scratches;
    return scratches;
}

std::uint8_t* Scratch(std::vector<std::uint8_t>& v, std::size_t bytes) {
    if (v.size() < bytes)
        v.resize(bytes);
    return v.data();
}

// Samples [first, first + n) of a row of `sw` stretched to `dw` by libyuv's linear filter, as its ScalePlane makes
// them, written at out + first: the columns a repaint needs cost what they are, not the whole row. Its two-times
// and one-sample cases take the whole row.
void StretchSamples(const std::uint8_t* in, int sw, std::uint8_t* out, int dw, int first, int n) {
    if (sw == dw) {
        std::memcpy(out + first, in + first, static_cast<std::size_t>(n));
        return;
    }
    if (sw < 2 || dw < 2 || (dw + 1) / 2 == sw || sw >= 32768) {
        thread_local std::vector<std::uint8_t> row;
        std::uint8_t* whole = Scratch(row, static_cast<std::size_t>(dw));
        libyuv::ScalePlane(in, sw, sw, 1, whole, dw, dw, 1, libyuv::kFilterBilinear);
        std::memcpy(out + first, whole + first, static_cast<std::size_t>(n));
        return;
    }
    int x = 0, y = 0, dx = 0, dy = 0;
    libyuv::ScaleSlope(sw, 1, dw, 1, libyuv::kFilterLinear, &x, &y, &dx, &dy);
    auto* columns = libyuv::ScaleFilterCols_C;
#ifdef HAS_SCALEFILTERCOLS_SSSE3
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3))
        columns = libyuv::ScaleFilterCols_SSSE3;
#endif
    columns(out + first, in, n, x + first * dx, dx);
}

// The source samples [first, end) that StretchSamples reads for its samples [first, first + n): the filter's
// reach, or the whole row where it takes it.
std::pair<int, int> SourceReach(int sw, int dw, int first, int n) {
    if (sw == dw)
        return {first, first + n};
    if (sw < 2 || dw < 2 || (dw + 1) / 2 == sw || sw >= 32768)
        return {0, sw};
    int x = 0, y = 0, dx = 0, dy = 0;
    libyuv::ScaleSlope(sw, 1, dw, 1, libyuv::kFilterLinear, &x, &y, &dx, &dy);
    const long long lo = (x + static_cast<long long>(first) * dx) >> 16;
    const long long hi = ((x + static_cast<long long>(first + n - 1) * dx) >> 16) + 2;
    return {static_cast<int>(std::max(0LL, lo - 1)), static_cast<int>(std::min<long long>(sw, hi + 1))};
}

} // namespace

int NearestSource(long long k, long long sourceCount, long long count) {
    return NearestSteps(sourceCount, count)(k);
}

void StretchRect(const Plane& d, const RECT& dst, const RECT& area, int rowPhase, const Plane& s, const RECT& src,
                 const BlitKeys& keys, StretchFilter filter) {
    const libyuv::FilterMode mode = filter == StretchFilter::Display ? libyuv::kFilterBilinear : libyuv::kFilterNone;
    const int sw = src.right - src.left, sh = src.bottom - src.top, dw = dst.right - dst.left;
    const int dh = dst.bottom - dst.top;
    const int rows = rowPhase < 0 ? dh : (dh - rowPhase + 1) / 2; // the picture's rows
    if (sw <= 0 || sh <= 0 || dw <= 0 || rows <= 0)
        return;
    // The destination rows written: from the first of the right parity, every row or every other.
    int firstY = area.top;
    if (rowPhase >= 0 && ((firstY - dst.top) & 1) != rowPhase)
        ++firstY;
    const int step = rowPhase < 0 ? 1 : 2;
    if (firstY >= area.bottom || area.right <= area.left)
        return;
    const int n = (area.bottom - firstY + step - 1) / step;
    const int k0 = rowPhase < 0 ? firstY - dst.top : (firstY - dst.top) / 2; // the picture's first row written
    const int c0 = area.left - dst.left, count = area.right - area.left;
    std::uint8_t* const out = d.Row(firstY);
    const std::ptrdiff_t outPitch = d.pitch * step;
    const bool keyed = keys.source || keys.destination;
    const bool scaled = sw != dw || sh != rows;

    Scratches& scratch = ThreadScratches();
    auto& argbScratch = scratch.argb;
    auto& pictureScratch = scratch.picture;
    auto& rowScratch = scratch.row;
    auto& planeScratch = scratch.planes;
    // The picture's part this blit writes, as 32-bit RGB rows (`picture`, `picturePitch`) unless it went straight
    // into the destination.
    const std::uint8_t* picture = nullptr;
    std::ptrdiff_t picturePitch = 0;
    const bool direct = d.format == Format::Rgb32 && !keyed; // the picture can be made in the destination

    if (!scaled && !keyed) {
        const int sx = src.left + c0, sy = src.top + k0;
        if (s.format == Format::Rgb32) {
            FromArgb(d.format, s.Row(sy) + 4 * sx, s.pitch, out, outPitch, area.left, count, n);
        } else if (direct) {
            ToArgb(s.format, s.Row(sy), s.pitch, sx, count, n, out + 4 * area.left, outPitch);
        } else {
            std::uint8_t* line = Scratch(rowScratch, 4 * static_cast<std::size_t>(count));
            for (int i = 0; i < n; ++i) {
                ToArgb(s.format, s.Row(sy + i), s.pitch, sx, count, 1, line, 0);
                FromArgb(d.format, line, 0, out + i * outPitch, outPitch, area.left, count, 1);
            }
        }
        return;
    }

    if (IsPackedYuv(s.format) && !(src.left & 1) && scaled) {
        // Packed YUV stretched as its planes, luma and chroma each by nearest pixel as a YUV scaler does: the
        // columns stretched once per source row, each destination row then made from its source row. A source row
        // that repeats the one above (a picture's bars) is converted and stretched once, and a destination row
        // made from the same row as the one before it is a copy of it: `held[k]` is source row k's row in the
        // planes. Rows of the planes start on 32 bytes, as libyuv's vector rows like them.
        const auto aligned = [](int n) { return (n + 31) & ~31; };
        const int cw = (sw + 1) / 2, dcw = (dw + 1) / 2;
        const int ys = aligned(sw), cs = aligned(cw), dys = aligned(dw), dcs = aligned(dcw);
        // Only the source rows the written rows show are read: [kFirst, kLast], as rows map in order.
        const NearestSteps sourceOf(sh, rows);
        const int kFirst = sourceOf(k0), kLast = sourceOf(k0 + n - 1);
        const int used = kLast - kFirst + 1;
        // Only the source pairs [pairLo, pairHi) the written columns read are converted (and compared): a narrow
        // band costs its width, not the picture's.
        const int first = c0 & ~1, luma = c0 + count - first;
        const int chroma = (luma + 1) / 2;
        int pairLo = 0, pairHi = cw;
        if (sw == dw) {
            pairLo = first / 2;
            pairHi = std::min(cw, pairLo + chroma);
        } else if (mode == libyuv::kFilterBilinear) {
            const auto [yLo, yHi] = SourceReach(sw, dw, first, luma);
            const auto [cLo, cHi] = SourceReach(cw, dcw, first / 2, chroma);
            pairLo = std::min(yLo / 2, cLo);
            pairHi = std::min(cw, std::max((yHi + 1) / 2, cHi));
        }
        const int convertLo = 2 * pairLo, convertWidth = std::min(sw, 2 * pairHi) - convertLo;
        std::vector<int>& held = scratch.held;
        held.resize(static_cast<std::size_t>(used));
        const std::size_t sourceRow = 4 * static_cast<std::size_t>(pairHi - pairLo);
        int distinct = 0;
        for (int k = 0; k < used; ++k) {
            const std::uint8_t* r = s.Row(src.top + kFirst + k) + 2 * src.left + 4 * pairLo;
            const bool repeat = k > 0 && std::memcmp(r, r - s.pitch, sourceRow) == 0;
            held[static_cast<std::size_t>(k)] = repeat ? distinct - 1 : distinct++;
        }
        const std::size_t rowsIn = static_cast<std::size_t>(distinct);
        const std::size_t planes = static_cast<std::size_t>(ys + 2 * cs) * rowsIn;
        const std::size_t stretched = sw == dw ? 0 : static_cast<std::size_t>(dys + 2 * dcs) * rowsIn;
        std::uint8_t* memory = Scratch(planeScratch, planes + stretched + 32);
        memory += (32 - reinterpret_cast<std::uintptr_t>(memory) % 32) % 32;
        std::uint8_t* y = memory;
        std::uint8_t* u = y + static_cast<std::size_t>(ys) * rowsIn;
        std::uint8_t* v = u + static_cast<std::size_t>(cs) * rowsIn;
        for (int k = 0; k < used; ++k)
            if (k == 0 || held[static_cast<std::size_t>(k)] != held[static_cast<std::size_t>(k) - 1]) {
                const std::size_t at = static_cast<std::size_t>(held[static_cast<std::size_t>(k)]);
                libyuv::YUY2ToI422(s.Row(src.top + kFirst + k) + 2 * (src.left + convertLo), 0, y + at * ys + convertLo,
                                   0, u + at * cs + pairLo, 0, v + at * cs + pairLo, 0, convertWidth, 1);
            }
        const std::uint8_t *py = y, *pu = u, *pv = v;
        int yPitch = ys, cPitch = cs;
        if (sw != dw) {
            // The same height in and out: each row stretched along itself only.
            std::uint8_t* y2 = memory + planes;
            std::uint8_t* u2 = y2 + static_cast<std::size_t>(dys) * rowsIn;
            std::uint8_t* v2 = u2 + static_cast<std::size_t>(dcs) * rowsIn;
            if (mode == libyuv::kFilterBilinear) {
                // Filtered along the rows only: each plane's row stretched across the written columns alone
                // (from the pair before an odd first column).
                for (int k = 0; k < distinct; ++k) {
                    const auto at = static_cast<std::size_t>(k);
                    StretchSamples(y + at * ys, sw, y2 + at * dys, dw, first, luma);
                    StretchSamples(u + at * cs, cw, u2 + at * dcs, dcw, first / 2, chroma);
                    StretchSamples(v + at * cs, cw, v2 + at * dcs, dcw, first / 2, chroma);
                }
            } else {
                libyuv::ScalePlane(y, ys, sw, distinct, y2, dys, dw, distinct, mode);
                libyuv::ScalePlane(u, cs, cw, distinct, u2, dcs, dcw, distinct, mode);
                libyuv::ScalePlane(v, cs, cw, distinct, v2, dcs, dcw, distinct, mode);
            }
            py = y2;
            pu = u2;
            pv = v2;
            yPitch = dys;
            cPitch = dcs;
        }
        // From an even column the rows start on a pair; from an odd one, on the pair before.
        const int e = c0 & ~1, lead = c0 & 1;
        struct Planes {
            const std::uint8_t *y, *u, *v;
            int held;
        };
        const auto row = [&](int i) {
            const int k = held[static_cast<std::size_t>(sourceOf(k0 + i) - kFirst)];
            const auto at = static_cast<std::size_t>(k);
            return Planes{py + at * yPitch + e, pu + at * cPitch + e / 2, pv + at * cPitch + e / 2, k};
        };
        int previous = -1; // the planes' row the last destination row was made from
        if (IsPackedYuv(d.format) && !keyed) {
            const bool whole = !lead && !(area.left & 1) && !(count & 1);
            std::uint8_t* line = Scratch(rowScratch, 4 * ((static_cast<std::size_t>(count) + lead + 1) / 2));
            for (int i = 0; i < n; ++i) {
                const Planes p = row(i);
                std::uint8_t* to = out + i * outPitch + 2 * area.left;
                if (whole) {
                    if (p.held == previous)
                        std::memcpy(to, to - outPitch, 2 * static_cast<std::size_t>(count));
                    else
                        libyuv::I422ToYUY2(p.y, 0, p.u, 0, p.v, 0, to, 0, count, 1);
                    previous = p.held;
                    continue;
                }
                libyuv::I422ToYUY2(p.y, 0, p.u, 0, p.v, 0, line, 0, count + lead, 1);
                StoreYuvPixels(out + i * outPitch, area.left, count, line, lead);
            }
            return;
        }
        if (direct && !lead) {
            for (int i = 0; i < n; ++i) {
                const Planes p = row(i);
                std::uint8_t* to = out + i * outPitch + 4 * area.left;
                if (p.held == previous)
                    std::memcpy(to, to - outPitch, 4 * static_cast<std::size_t>(count));
                else
                    libyuv::I422ToARGB(p.y, 0, p.u, 0, p.v, 0, to, 0, count, 1);
                previous = p.held;
            }
            return;
        }
        const std::size_t pitch = 4 * (static_cast<std::size_t>(count) + lead);
        std::uint8_t* rgb = Scratch(pictureScratch, pitch * n);
        for (int i = 0; i < n; ++i) {
            const Planes p = row(i);
            if (p.held == previous)
                std::memcpy(rgb + i * pitch, rgb + (i - 1) * pitch, pitch);
            else
                libyuv::I422ToARGB(p.y, 0, p.u, 0, p.v, 0, rgb + i * pitch, 0, count + lead, 1);
            previous = p.held;
        }
        picture = rgb + 4 * lead;
        picturePitch = static_cast<std::ptrdiff_t>(pitch);
    } else {
        // Through 32-bit RGB: the source rectangle converted, then stretched.
        const std::uint8_t* from = nullptr;
        std::ptrdiff_t fromPitch = 0;
        if (s.format == Format::Rgb32) {
            from = s.Row(src.top) + 4 * src.left;
            fromPitch = s.pitch;
        } else {
            std::uint8_t* a = Scratch(argbScratch, 4 * static_cast<std::size_t>(sw) * sh);
            ToArgb(s.format, s.Row(src.top), s.pitch, src.left, sw, sh, a, 4 * sw);
            from = a;
            fromPitch = 4 * sw;
        }
        if (!scaled) {
            picture = from + k0 * fromPitch + 4 * c0;
            picturePitch = fromPitch;
        } else if (direct && c0 == 0 && count == dw && k0 == 0 && n == rows) {
            libyuv::ARGBScale(from, static_cast<int>(fromPitch), sw, sh, out + 4 * area.left,
                              static_cast<int>(outPitch), dw, rows, mode);
            return;
        } else {
            std::uint8_t* whole = Scratch(pictureScratch, 4 * static_cast<std::size_t>(dw) * rows);
            libyuv::ARGBScale(from, static_cast<int>(fromPitch), sw, sh, whole, 4 * dw, dw, rows, mode);
            picture = whole + (static_cast<std::size_t>(k0) * dw + c0) * 4;
            picturePitch = 4 * dw;
        }
    }

    if (!keyed) {
        FromArgb(d.format, picture, picturePitch, out, outPitch, area.left, count, n);
        return;
    }
    // Keys: the destination is read where it may show through, and each pixel is the source's or stays.
    std::uint8_t* line = Scratch(rowScratch, 4 * static_cast<std::size_t>(count));
    auto* merged = reinterpret_cast<std::uint32_t*>(line);
    const std::uint32_t sourceKey = keys.source.value_or(0), destinationKey = keys.destination.value_or(0);
    for (int i = 0; i < n; ++i) {
        std::uint8_t* row = out + i * outPitch;
        ToArgb(d.format, row, 0, area.left, count, 1, line, 0);
        const std::uint8_t* p = picture + i * picturePitch;
        for (int x = 0; x < count; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, p + 4 * x, 4);
            if (keys.source && (pixel & 0xFFFFFF) == sourceKey)
                continue;
            if (keys.destination && (merged[x] & 0xFFFFFF) != destinationKey)
                continue;
            merged[x] = pixel;
        }
        FromArgb(d.format, line, 0, row, 0, area.left, count, 1);
    }
}

} // namespace telvio::ddraw
