// CRect: a RECT with the usual members. Right and bottom are exclusive; a rectangle is empty when its width or
// height is not positive. IntersectRect and UnionRect return FALSE for an empty result and leave it all zero.
#pragma once

#include "mfc/CPoint.h"

#include <algorithm>

// Holds a rectangle as four edges and does arithmetic on it: moving, growing, intersecting,
// joining and comparing. The edges inherited from RECT are its only state, so the LPRECT and
// LPCRECT conversions can hand out the object itself. Members such as OffsetRect, InflateRect and
// IntersectRect change the object in place; the compound operators forward to them, and the binary
// arithmetic operators run them on a separate CRect and return that. Constructors and SetRect
// store the edges as given, so a rectangle that may be inverted needs NormalizeRect before it is
// tested or combined.
class CRect : public tagRECT {
public:
    CRect() : tagRECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : tagRECT{l, t, r, b} {}
    CRect(const RECT& srcRect) : tagRECT(srcRect) {}
    CRect(LPCRECT lpSrcRect) : tagRECT(*lpSrcRect) {}
    // The size is added to the point: (10, 20) with size 30 x 40 gives right 40 and bottom 60.
    CRect(POINT point, SIZE size) : tagRECT{point.x, point.y, point.x + size.cx, point.y + size.cy} {}
    CRect(POINT topLeft, POINT bottomRight) : tagRECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y} {}

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    // Views left and top in place as a CPoint, so writing through the reference moves that corner
    // of this rectangle. It relies on the two fields lying next to each other in the order of
    // POINT's x and y.
    CPoint& TopLeft() { return *reinterpret_cast<CPoint*>(&left); }
    CPoint& BottomRight() { return *reinterpret_cast<CPoint*>(&right); }
    const CPoint& TopLeft() const { return *reinterpret_cast<const CPoint*>(&left); }
    const CPoint& BottomRight() const { return *reinterpret_cast<const CPoint*>(&right); }
    // Integer division drops the fraction toward zero: edges 0 and 5 give 2, edges -5 and 0 give
    // -2.
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }

    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }

    // An inverted rectangle counts as empty too. (5, 5, 5, 5) is empty but not null, since
    // IsRectNull wants all four edges zero.
    BOOL IsRectEmpty() const { return left >= right || top >= bottom; }
    BOOL IsRectNull() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    BOOL PtInRect(POINT point) const {
        return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
    }
    BOOL EqualRect(LPCRECT lpRect) const {
        return left == lpRect->left && top == lpRect->top && right == lpRect->right && bottom == lpRect->bottom;
    }

    void SetRect(int x1, int y1, int x2, int y2) { left = x1, top = y1, right = x2, bottom = y2; }
    void SetRect(POINT topLeft, POINT bottomRight) { SetRect(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y); }
    void SetRectEmpty() { SetRect(0, 0, 0, 0); }
    void CopyRect(LPCRECT lpSrcRect) { *static_cast<RECT*>(this) = *lpSrcRect; }

    // Each side moves, so a width of 10 inflated by 3 becomes 16.
    void InflateRect(int x, int y) { left -= x, top -= y, right += x, bottom += y; }
    void InflateRect(SIZE size) { InflateRect(size.cx, size.cy); }
    // The members of lpRect are four separate amounts, one for each edge, not a position.
    void InflateRect(LPCRECT lpRect) {
        left -= lpRect->left, top -= lpRect->top, right += lpRect->right, bottom += lpRect->bottom;
    }
    void InflateRect(int l, int t, int r, int b) { left -= l, top -= t, right += r, bottom += b; }
    // Nothing stops at zero size: edges 0 and 10 deflated by 6 become 6 and 4, an inverted
    // rectangle.
    void DeflateRect(int x, int y) { InflateRect(-x, -y); }
    void DeflateRect(SIZE size) { InflateRect(-size.cx, -size.cy); }
    void DeflateRect(LPCRECT lpRect) {
        left += lpRect->left, top += lpRect->top, right -= lpRect->right, bottom -= lpRect->bottom;
    }
    void DeflateRect(int l, int t, int r, int b) { InflateRect(-l, -t, -r, -b); }

    void OffsetRect(int x, int y) { left += x, top += y, right += x, bottom += y; }
    void OffsetRect(POINT point) { OffsetRect(point.x, point.y); }
    void OffsetRect(SIZE size) { OffsetRect(size.cx, size.cy); }
    // The right edge must be set first, because Width() still needs the old left. Moving edges 10
    // and 30 to 50 gives right 70, then left 50; in the other order the width would come out as
    // -20.
    void MoveToX(int x) { right = x + Width(), left = x; }
    void MoveToY(int y) { bottom = y + Height(), top = y; }
    void MoveToXY(int x, int y) { MoveToX(x), MoveToY(y); }
    void MoveToXY(POINT point) { MoveToXY(point.x, point.y); }

    // Swaps the edges of an inverted rectangle.
    void NormalizeRect() {
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    }

    BOOL IntersectRect(LPCRECT lpRect1, LPCRECT lpRect2) {
        // Working on copies lets either argument be this rectangle, as operator&= passes it.
        const RECT a = *lpRect1, b = *lpRect2;
        SetRect(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom));
        // Rectangles that only touch end here: edges 0-10 and 10-20 give left 10 and right 10,
        // which is empty and is zeroed.
        if (IsRectEmpty()) {
            SetRectEmpty();
            return FALSE;
        }
        return TRUE;
    }
    BOOL UnionRect(LPCRECT lpRect1, LPCRECT lpRect2) {
        const CRect a(lpRect1), b(lpRect2);
        // An empty operand is left out, so its coordinates cannot stretch the result. Otherwise
        // the outermost edges win: (0, 0, 10, 10) with (20, 5, 30, 40) gives (0, 0, 30, 40).
        if (a.IsRectEmpty())
            *this = b;
        else if (b.IsRectEmpty())
            *this = a;
        else
            SetRect(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                    std::max(a.bottom, b.bottom));
        // Reached with an empty result only when both operands were empty; the copied b may still
        // hold nonzero edges, so they are cleared.
        if (IsRectEmpty()) {
            SetRectEmpty();
            return FALSE;
        }
        return TRUE;
    }

    BOOL operator==(const RECT& rect) const { return EqualRect(&rect); }
    BOOL operator!=(const RECT& rect) const { return !EqualRect(&rect); }
    // Exact matches for two CRects, so C++20 finds no equally good reversed candidate among the members above.
    friend BOOL operator==(const CRect& a, const CRect& b) { return a.EqualRect(&b); }
    friend BOOL operator!=(const CRect& a, const CRect& b) { return !a.EqualRect(&b); }
    void operator+=(POINT point) { OffsetRect(point); }
    void operator+=(SIZE size) { OffsetRect(size); }
    // The operand's type picks the operation: a point or size moves the rectangle, while a RECT
    // pointer grows it edge by edge.
    void operator+=(LPCRECT lpRect) { InflateRect(lpRect); }
    void operator-=(POINT point) { OffsetRect(-point.x, -point.y); }
    void operator-=(SIZE size) { OffsetRect(-size.cx, -size.cy); }
    void operator-=(LPCRECT lpRect) { DeflateRect(lpRect); }
    void operator&=(const RECT& rect) { IntersectRect(this, &rect); }
    void operator|=(const RECT& rect) { UnionRect(this, &rect); }

    CRect operator+(POINT point) const { return Offset(point.x, point.y); }
    CRect operator-(POINT point) const { return Offset(-point.x, -point.y); }
    CRect operator+(SIZE size) const { return Offset(size.cx, size.cy); }
    CRect operator-(SIZE size) const { return Offset(-size.cx, -size.cy); }
    CRect operator+(LPCRECT lpRect) const {
        CRect rect(*this);
        rect.InflateRect(lpRect);
        return rect;
    }
    CRect operator-(LPCRECT lpRect) const {
        CRect rect(*this);
        rect.DeflateRect(lpRect);
        return rect;
    }
    CRect operator&(const RECT& rect2) const {
        CRect rect;
        rect.IntersectRect(this, &rect2);
        return rect;
    }
    CRect operator|(const RECT& rect2) const {
        CRect rect;
        rect.UnionRect(this, &rect2);
        return rect;
    }

private:
    CRect Offset(int x, int y) const {
        CRect rect(*this);
        rect.OffsetRect(x, y);
        return rect;
    }
};

// TopLeft and BottomRight cast edge pairs to CPoint, so a data member or virtual function added to
// these classes would break that layout.
static_assert(sizeof(CRect) == sizeof(RECT) && sizeof(CPoint) == sizeof(POINT) && sizeof(CSize) == sizeof(SIZE),
              "the value classes are their Win32 structures");
