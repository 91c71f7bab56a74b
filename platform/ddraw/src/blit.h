// The pixel work of a blit or a fill between planes, and the rectangle arithmetic around it.
#pragma once

#include "formats.h"
#include "stretch.h"

#include "gdi/surface.h"

#include <algorithm>

namespace telvio::ddraw {

inline RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}
inline bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}
inline bool Inside(const RECT& r, int w, int h) {
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && !Empty(r);
}
inline RECT Offset(RECT r, LONG dx, LONG dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

struct BlitPlan {
    RECT dst{}, clip{}, src{};
    BlitKeys keys;                                 // as RGB
    int rowPhase = -1;                             // 0 or 1: only the even or odd rows of dst (a field into a frame)
    StretchFilter filter = StretchFilter::Nearest; // the blitter's: the nearest pixel
};

// Copies (stretching, keyed, one field of rows when asked) the plan's source rectangle into the destination.
void Blit(const Plane& d, const Plane& source, const BlitPlan& b);
void Fill(const Plane& d, RECT area, DWORD value);
// A 32-bit GDI surface as a plane.
Plane PlaneOf(gdi::Surface& s);

} // namespace telvio::ddraw
