// CRectTracker: moves a rectangle with the mouse. Track runs its own message loop while the left button is
// held, keeping the rectangle inside the clip window's client area, and ends on the button's release (kept) or
// on Escape or a right button press (given up).
#pragma once

#include "mfc/CPoint.h"
#include "mfc/CRect.h"

class CWnd;

class CRectTracker {
public:
    enum StyleFlags {
        solidLine = 1,
        dottedLine = 2,
        hatchedBorder = 4,
        resizeInside = 8,
        resizeOutside = 16,
        hatchInside = 32
    };

    CRectTracker() = default;
    CRectTracker(LPCRECT lpSrcRect, UINT nStyle) : m_rect(*lpSrcRect), m_nStyle(nStyle) {}
    virtual ~CRectTracker() = default;

    // Point and m_rect are in pWnd's client coordinates; pWndClipTo (may be null: no limit) is the window the
    // rectangle stays in. TRUE when the rectangle moved and the drag was not given up.
    BOOL Track(CWnd* pWnd, CPoint point, BOOL bAllowInvert = FALSE, CWnd* pWndClipTo = nullptr);

    CRect m_rect{0, 0, 0, 0};
    UINT m_nStyle = 0;
};
