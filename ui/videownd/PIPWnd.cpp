#include "videownd/PIPWnd.h"

CPIPWnd::~CPIPWnd() {
    if (m_hWnd)
        DestroyWindow();
}

LRESULT CPIPWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const bool mouse = message >= WM_MOUSEFIRST && message <= WM_MOUSELAST && message != WM_MOUSEWHEEL;
    if (mouse && m_pOwner && m_pOwner->GetSafeHwnd()) {
        // Client points of this window become client points of the owner.
        POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        ::ClientToScreen(m_hWnd, &p);
        ::ScreenToClient(m_pOwner->GetSafeHwnd(), &p);
        return m_pOwner->SendMessage(message, wParam, MAKELPARAM(p.x, p.y));
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
