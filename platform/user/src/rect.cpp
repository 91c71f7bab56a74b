// The rectangle helpers. A rectangle is empty when it has no width or no height.
#include "user/winuser.h"

#include <algorithm>

namespace {
// Plain arithmetic on rectangles with right and bottom edges that lie outside them. The functions
// refuse null pointers by returning FALSE, and those that combine two rectangles share this test
// for emptiness, which also counts inverted edges as empty. An empty result is stored as four
// zeros and reported as FALSE.
bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}
} // namespace

BOOL SetRect(LPRECT r, int left, int top, int right, int bottom) {
    if (!r)
        return FALSE;
    *r = {left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT r) {
    if (!r)
        return FALSE;
    *r = {0, 0, 0, 0};
    return TRUE;
}

BOOL CopyRect(LPRECT dst, const RECT* src) {
    if (!dst || !src)
        return FALSE;
    *dst = *src;
    return TRUE;
}

// A null rectangle counts as empty, so here a null pointer gives TRUE.
BOOL IsRectEmpty(const RECT* r) {
    return !r || Empty(*r);
}

// Compares edges and not areas: two empty rectangles at different places are not equal.
BOOL EqualRect(const RECT* a, const RECT* b) {
    if (!a || !b)
        return FALSE;
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL PtInRect(const RECT* r, POINT p) {
    if (!r)
        return FALSE;
    // Left and top belong to the rectangle, right and bottom do not, so a point on a shared edge
    // lies in just one neighbour.
    return p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

BOOL OffsetRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left += dx;
    r->right += dx;
    r->top += dy;
    r->bottom += dy;
    return TRUE;
}

// Each side moves, so the width changes by twice dx. Negative values shrink and can turn the
// rectangle inside out, which then counts as empty.
BOOL InflateRect(LPRECT r, int dx, int dy) {
    if (!r)
        return FALSE;
    r->left -= dx;
    r->right += dx;
    r->top -= dy;
    r->bottom += dy;
    return TRUE;
}

BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b)
        return FALSE;
    // Built in a local first, so dst may be the same rectangle as a or b. Rectangles that only
    // touch give an empty result.
    const RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                 std::min(a->bottom, b->bottom)};
    if (Empty(*a) || Empty(*b) || Empty(r)) {
        *dst = {0, 0, 0, 0};
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b)
        return FALSE;
    if (Empty(*a) && Empty(*b)) {
        *dst = {0, 0, 0, 0};
        return FALSE;
    }
    if (Empty(*a)) {
        *dst = *b;
        return TRUE;
    }
    if (Empty(*b)) {
        *dst = *a;
        return TRUE;
    }
    *dst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
            std::max(a->bottom, b->bottom)};
    return TRUE;
}

// The part of a that b does not cover, when that part is a rectangle (b spans a fully in one direction);
// otherwise a itself. Empty result: FALSE.
BOOL SubtractRect(LPRECT dst, const RECT* a, const RECT* b) {
    if (!dst || !a || !b)
        return FALSE;
    RECT r = *a;
    if (Empty(r)) {
        *dst = {0, 0, 0, 0};
        return FALSE;
    }
    RECT overlap{};
    if (IntersectRect(&overlap, a, b)) {
        // Taking {0,0,4,10} from {0,0,10,10} leaves {4,0,10,10}. If b covers all of a, left moves
        // to the right edge and the result is empty.
        if (overlap.top == r.top && overlap.bottom == r.bottom) {
            if (overlap.left == r.left)
                r.left = overlap.right;
            else if (overlap.right == r.right)
                r.right = overlap.left;
        } else if (overlap.left == r.left && overlap.right == r.right) {
            if (overlap.top == r.top)
                r.top = overlap.bottom;
            else if (overlap.bottom == r.bottom)
                r.bottom = overlap.top;
        }
    }
    if (Empty(r)) {
        *dst = {0, 0, 0, 0};
        return FALSE;
    }
    *dst = r;
    return TRUE;
}
