// The placement arithmetic of windows that remember their position: keeping a rectangle inside a display's
// work area and lifting a popup off the task bar. Pure shifts over any rectangle with left, top, right and
// bottom members (RECT, CRect); the size never changes.
#pragma once

namespace autoposition {

template <class Rect> void Offset(Rect& r, long dx, long dy) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
}

// Shifts r into area, edge by edge in a fixed order (left, right, bottom, top): a rectangle wider than the
// area ends on its right edge, one taller than the area on its top edge.
template <class Rect> void MoveRectInsideArea(Rect& r, const Rect& area) {
    if (r.left < area.left)
        Offset(r, area.left - r.left, 0);
    if (r.right > area.right)
        Offset(r, area.right - r.right, 0);
    if (r.bottom > area.bottom)
        Offset(r, 0, area.bottom - r.bottom);
    if (r.top < area.top)
        Offset(r, 0, area.top - r.top);
}

template <class Rect> bool Intersects(const Rect& a, const Rect& b) {
    return a.left < a.right && a.top < a.bottom && b.left < b.right && b.top < b.bottom && a.left < b.right &&
           b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Moves r off the task bar tb when they overlap. The task bar's edge is told from its rectangle alone, which
// lies on the primary display, whose top-left corner is the origin.
template <class Rect> void MoveRectOffTaskBar(Rect& r, const Rect& tb) {
    if (!Intersects(r, tb))
        return;
    if (tb.top == tb.left && tb.right < tb.bottom) { // left edge
        if (r.left < tb.right)
            Offset(r, tb.right - r.left, 0);
    } else if (tb.top == tb.left && tb.bottom < tb.right) { // top edge
        if (r.top < tb.bottom)
            Offset(r, 0, tb.bottom - r.top);
    } else if (tb.left < tb.top) { // bottom edge
        if (tb.top < r.bottom)
            Offset(r, 0, tb.top - r.bottom);
    } else { // right edge
        if (tb.left < r.right)
            Offset(r, tb.left - r.right, 0);
    }
}

} // namespace autoposition
