/*
 * Wraps a scroll bar that is a window in its own right, which is why each call passes SB_CTL
 * rather than naming a window's built-in horizontal or vertical bar. Position, range and page live
 * in the control, and nothing is cached here.
 */
#include "mfc/CScrollBar.h"

IMPLEMENT_DYNAMIC(CScrollBar, CWnd)

CScrollBar::~CScrollBar() {
    DestroyWindow();
}

BOOL CScrollBar::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create("SCROLLBAR", nullptr, dwStyle, rect, pParentWnd, nID);
}

int CScrollBar::GetScrollPos() const {
    return ::GetScrollPos(m_hWnd, SB_CTL);
}

int CScrollBar::SetScrollPos(int nPos, BOOL bRedraw) {
    return ::SetScrollPos(m_hWnd, SB_CTL, nPos, bRedraw);
}

void CScrollBar::GetScrollRange(LPINT lpMinPos, LPINT lpMaxPos) const {
    ::GetScrollRange(m_hWnd, SB_CTL, lpMinPos, lpMaxPos);
}

void CScrollBar::SetScrollRange(int nMinPos, int nMaxPos, BOOL bRedraw) {
    ::SetScrollRange(m_hWnd, SB_CTL, nMinPos, nMaxPos, bRedraw);
}

void CScrollBar::ShowScrollBar(BOOL bShow) {
    ::ShowScrollBar(m_hWnd, SB_CTL, bShow);
}

BOOL CScrollBar::EnableScrollBar(UINT nArrowFlags) {
    return ::EnableScrollBar(m_hWnd, SB_CTL, nArrowFlags);
}

// The system call returns the thumb position, where 0 is a valid answer, so success is judged by
// clearing the last error before the call and reading it after. The caller's cbSize is
// overwritten.
BOOL CScrollBar::SetScrollInfo(LPSCROLLINFO lpScrollInfo, BOOL bRedraw) {
    if (!lpScrollInfo)
        return FALSE;
    lpScrollInfo->cbSize = sizeof(SCROLLINFO);
    ::SetLastError(ERROR_SUCCESS);
    ::SetScrollInfo(m_hWnd, SB_CTL, lpScrollInfo, bRedraw);
    return ::GetLastError() == ERROR_SUCCESS;
}

BOOL CScrollBar::GetScrollInfo(LPSCROLLINFO lpScrollInfo, UINT nMask) {
    if (!lpScrollInfo)
        return FALSE;
    lpScrollInfo->cbSize = sizeof(SCROLLINFO);
    lpScrollInfo->fMask = nMask;
    return ::GetScrollInfo(m_hWnd, SB_CTL, lpScrollInfo);
}

// Gives the highest position the thumb can reach: with nMax 99 and a page of 10 it is 99 - 9 = 90.
// A page of 0 or 1 takes nothing off, and a failed query gives 0.
int CScrollBar::GetScrollLimit() {
    SCROLLINFO info{};
    info.fMask = SIF_RANGE | SIF_PAGE;
    if (!GetScrollInfo(&info, info.fMask))
        return 0;
    int page = static_cast<int>(info.nPage);
    return info.nMax - (page > 1 ? page - 1 : 0);
}
