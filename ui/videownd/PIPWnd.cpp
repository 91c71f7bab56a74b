#include "videownd/PIPWnd.h"

// Clicks and wheel turns only: movement and the right button going up stay here.
BEGIN_MESSAGE_MAP(CPIPWnd, CWnd)
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_RBUTTONDOWN()
ON_WM_RBUTTONDBLCLK()
ON_WM_MOUSEWHEEL()
END_MESSAGE_MAP()

CPIPWnd::~CPIPWnd() {
    if (m_hWnd)
        DestroyWindow();
}

LRESULT CPIPWnd::Forward(UINT message, UINT nFlags, CPoint point) {
    if (!m_pTarget || !m_pTarget->GetSafeHwnd())
        return 0;
    // The point as this window got it: the target does not translate it either.
    return m_pTarget->SendMessage(message, nFlags, MAKELPARAM(point.x, point.y));
}

void CPIPWnd::OnLButtonDown(UINT nFlags, CPoint point) {
    Forward(WM_LBUTTONDOWN, nFlags, point);
}

void CPIPWnd::OnLButtonUp(UINT nFlags, CPoint point) {
    Forward(WM_LBUTTONUP, nFlags, point);
}

void CPIPWnd::OnLButtonDblClk(UINT nFlags, CPoint point) {
    Forward(WM_LBUTTONDBLCLK, nFlags, point);
}

void CPIPWnd::OnRButtonDown(UINT nFlags, CPoint point) {
    Forward(WM_RBUTTONDOWN, nFlags, point);
}

void CPIPWnd::OnRButtonDblClk(UINT nFlags, CPoint point) {
    Forward(WM_RBUTTONDBLCLK, nFlags, point);
}

BOOL CPIPWnd::OnMouseWheel(UINT nFlags, short zDelta, CPoint pt) {
    if (!m_pTarget || !m_pTarget->GetSafeHwnd())
        return FALSE;
    // The wheel's point is in screen coordinates already.
    const WPARAM wParam = MAKEWPARAM(nFlags, static_cast<WORD>(zDelta));
    return static_cast<BOOL>(m_pTarget->SendMessage(WM_MOUSEWHEEL, wParam, MAKELPARAM(pt.x, pt.y)));
}
