/*
 * Drags m_rect with the mouse in a message loop of its own, which runs until the button is
 * released or the drag is cancelled. Each mouse message computes the rectangle afresh from its
 * starting place. The result is TRUE only when the release leaves the rectangle somewhere else,
 * and a cancelled drag puts the starting rectangle back.
 */
#include "mfc/CRectTracker.h"

#include "mfc/CWnd.h"

BOOL CRectTracker::Track(CWnd* pWnd, CPoint point, BOOL, CWnd* pWndClipTo) {
    if (!pWnd || !pWnd->GetSafeHwnd())
        return FALSE;
    const HWND hwnd = pWnd->GetSafeHwnd();
    const CRect start = m_rect;
    // The limit, in pWnd's client coordinates.
    CRect limit;
    const bool clipped = pWndClipTo && pWndClipTo->GetSafeHwnd();
    if (clipped) {
        ::GetClientRect(pWndClipTo->GetSafeHwnd(), &limit);
        ::ClientToScreen(pWndClipTo->GetSafeHwnd(), reinterpret_cast<POINT*>(&limit.left));
        ::ClientToScreen(pWndClipTo->GetSafeHwnd(), reinterpret_cast<POINT*>(&limit.right));
        ::ScreenToClient(hwnd, reinterpret_cast<POINT*>(&limit.left));
        ::ScreenToClient(hwnd, reinterpret_cast<POINT*>(&limit.right));
    }
    // Offsets start rather than the last position, so pushing against the limit builds up no
    // error: grabbed at x 10, a cursor at x 25 means 15 right of start.
    auto place = [&](CPoint cursor) {
        m_rect = start;
        m_rect.OffsetRect(cursor.x - point.x, cursor.y - point.y);
        if (!clipped)
            return;
        if (m_rect.right > limit.right)
            m_rect.OffsetRect(limit.right - m_rect.right, 0);
        if (m_rect.bottom > limit.bottom)
            m_rect.OffsetRect(0, limit.bottom - m_rect.bottom);
        // Left and top come last, so a rectangle larger than the limit ends up aligned with its
        // top left corner.
        if (m_rect.left < limit.left)
            m_rect.OffsetRect(limit.left - m_rect.left, 0);
        if (m_rect.top < limit.top)
            m_rect.OffsetRect(0, limit.top - m_rect.top);
    };
    ::SetCapture(hwnd);
    BOOL kept = FALSE;
    MSG msg;
    for (;;) {
        if (!::GetMessageA(&msg, nullptr, 0, 0)) {
            // WM_QUIT belongs to the caller's loop.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            m_rect = start;
            break;
        }
        // Losing the capture cancels the drag, but the message already taken from the queue still
        // has to be delivered.
        if (::GetCapture() != hwnd) {
            m_rect = start;
            ::DispatchMessageA(&msg);
            break;
        }
        if (msg.message == WM_MOUSEMOVE || msg.message == WM_LBUTTONUP) {
            // The casts to short keep the sign, as a captured mouse can be left of or above the
            // window: 0xFFFB is -5, not 65531.
            CPoint cursor(static_cast<short>(LOWORD(msg.lParam)), static_cast<short>(HIWORD(msg.lParam)));
            if (msg.hwnd != hwnd) {
                ::ClientToScreen(msg.hwnd, &cursor);
                ::ScreenToClient(hwnd, &cursor);
            }
            place(cursor);
            if (msg.message == WM_LBUTTONUP) {
                kept = m_rect != start;
                break;
            }
            continue;
        }
        if ((msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) || msg.message == WM_RBUTTONDOWN) {
            m_rect = start;
            break;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    if (::GetCapture() == hwnd)
        ::ReleaseCapture();
    return kept;
}
