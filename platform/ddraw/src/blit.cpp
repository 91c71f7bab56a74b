/*
 * Moves pixels between planes. Blit clips the destination, sets aside a copy of the source when
 * the two overlap in one piece of memory, then either hands the work to StretchRect or copies the
 * rows itself. Fill writes one raw value over a clipped area, and PlaneOf lets a GDI surface take
 * part as a plane.
 */
#include "blit.h"

#include <cstring>

namespace telvio::ddraw {

void Blit(const Plane& d, const Plane& source, const BlitPlan& b) {
    const RECT area = Intersect(Intersect(b.dst, b.clip), RECT{0, 0, d.width, d.height});
    if (Empty(area))
        return;
    RECT src = b.src;
    const long long sw = src.right - src.left, sh = src.bottom - src.top;
    const long long dw = b.dst.right - b.dst.left, dh = b.dst.bottom - b.dst.top;
    // The number of destination rows really written. With dh 5, phase 0 gives (5 - 0 + 1) / 2 = 3
    // rows (0, 2, 4) and phase 1 gives 2 (1, 3).
    const long long rows = b.rowPhase < 0 ? dh : (dh - b.rowPhase + 1) / 2;
    if (sw <= 0 || sh <= 0 || rows <= 0)
        return;
    // A copy within one piece of memory reads its source as it was before the copy began.
    Plane s = source;
    std::vector<std::uint8_t> before;
    const auto pairs = [&](RECT r) { // a packed-YUV pixel shares its pair's chroma
        if (IsPackedYuv(s.format))
            r = RECT{r.left & ~1, r.top, (r.right + 1) & ~1, r.bottom};
        return r;
    };
    // With pairs, columns 3 to 5 widen to 2 to 6, so rectangles that meet only inside a shared
    // pair still count as overlapping.
    if (s.base == d.base && s.pitch == d.pitch && !Empty(Intersect(pairs(src), pairs(area)))) {
        const std::size_t rowBytes = IsPackedYuv(s.format)
                                         ? 4 * ((static_cast<std::size_t>(s.width) + 1) / 2)
                                         : static_cast<std::size_t>(s.width) * BytesPerPixel(s.format);
        // Rows are kept at full width, so the columns of src stay valid and only its rows are
        // renumbered from 0.
        before.resize(rowBytes * static_cast<std::size_t>(sh));
        for (long long y = 0; y < sh; ++y)
            std::memcpy(before.data() + y * rowBytes, s.Row(static_cast<int>(src.top + y)), rowBytes);
        s = Plane{s.format, before.data(), static_cast<std::ptrdiff_t>(rowBytes), s.width, static_cast<int>(sh)};
        src = RECT{src.left, 0, src.right, static_cast<LONG>(sh)};
    }
    const bool keyed = b.keys.source || b.keys.destination;
    // One layout on both sides (the same format, or the packed YUV formats among themselves) and no stretch of
    // the columns: the rows are copied, not converted.
    const bool sameLayout = d.format == s.format || (IsPackedYuv(d.format) && IsPackedYuv(s.format));
    if (keyed || !sameLayout || sw != dw) {
        StretchRect(d, b.dst, area, b.rowPhase, s, src, b.keys, b.filter);
        return;
    }
    const int bpp = BytesPerPixel(d.format);
    // What the clip cut off on the left is skipped in the source too: dst.left -10, area.left 0
    // and src.left 4 start at source column 14.
    const long long sx = src.left + (area.left - b.dst.left);
    // Whole pairs in place: each row is its source row's bytes.
    const bool bytes =
        !IsPackedYuv(d.format) || (sx % 2 == 0 && area.left % 2 == 0 && (area.right - area.left) % 2 == 0);
    for (LONG y = area.top; y < area.bottom; ++y) {
        // Counted from the unclipped top, so clipping does not shift the field's parity. In phase
        // 1, rows k = 1 and 3 become field rows 0 and 1.
        long long k = y - b.dst.top;
        if (b.rowPhase >= 0) {
            if ((k & 1) != b.rowPhase)
                continue;
            k /= 2;
        }
        const std::uint8_t* from = s.Row(src.top + NearestSource(k, sh, rows));
        if (bytes)
            std::memcpy(d.Row(y) + area.left * bpp, from + sx * bpp,
                        static_cast<std::size_t>(area.right - area.left) * bpp);
        else
            StoreYuvPixels(d.Row(y), area.left, area.right - area.left, from, static_cast<int>(sx));
    }
}

// The value is written as raw bits of the plane's format, lowest byte first; no colour conversion
// happens here.
void Fill(const Plane& d, RECT area, DWORD value) {
    area = Intersect(area, RECT{0, 0, d.width, d.height});
    for (LONG y = area.top; y < area.bottom; ++y) {
        std::uint8_t* row = d.Row(y);
        for (LONG x = area.left; x < area.right; ++x) {
            switch (BytesPerPixel(d.format)) {
            case 1:
                row[x] = static_cast<std::uint8_t>(value);
                break;
            case 3:
                row[3 * x] = value & 0xFF;
                row[3 * x + 1] = (value >> 8) & 0xFF;
                row[3 * x + 2] = (value >> 16) & 0xFF;
                break;
            case 4:
                std::memcpy(row + 4 * x, &value, 4);
                break;
            default:
                if (IsPackedYuv(d.format)) {
                    std::memcpy(row + 4 * (x / 2), &value, 4); // a macropixel per pair
                } else {
                    const auto v = static_cast<std::uint16_t>(value);
                    std::memcpy(row + 2 * x, &v, 2);
                }
            }
        }
    }
}

Plane PlaneOf(gdi::Surface& s) {
    Plane p;
    p.format = Format::Rgb32;
    p.base = reinterpret_cast<std::uint8_t*>(s.Row(0));
    // The pitch is measured between two rows, so it holds whatever the surface's layout is; a
    // single row has no neighbour to measure against.
    p.pitch = s.Height() > 1 ? reinterpret_cast<std::uint8_t*>(s.Row(1)) - p.base : s.Width() * 4;
    p.width = s.Width();
    p.height = s.Height();
    return p;
}

} // namespace telvio::ddraw
