/*
 * Wraps a trackbar window by sending one or two messages per call. Position, range, step sizes and
 * ticks are all held by the control, so the window must exist before any of them is set or read.
 */
#include "mfc/CSliderCtrl.h"

IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)

CSliderCtrl::~CSliderCtrl() {
    DestroyWindow();
}

BOOL CSliderCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(TRACKBAR_CLASSA, nullptr, dwStyle, rect, pParentWnd, nID);
}

int CSliderCtrl::GetPos() const {
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETPOS, 0, 0));
}

// TRUE asks for a redraw at once. The control brings a position outside its range to the nearest
// end.
void CSliderCtrl::SetPos(int nPos) {
    ::SendMessageA(m_hWnd, TBM_SETPOS, TRUE, nPos);
}

// Asks for the two ends in separate messages, each with a full int result.
void CSliderCtrl::GetRange(int& nMin, int& nMax) const {
    nMin = GetRangeMin();
    nMax = GetRangeMax();
}

int CSliderCtrl::GetRangeMin() const {
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETRANGEMIN, 0, 0));
}

int CSliderCtrl::GetRangeMax() const {
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETRANGEMAX, 0, 0));
}

// The first message suppresses redrawing, so the slider is painted at most once, with both ends
// already in place.
void CSliderCtrl::SetRange(int nMin, int nMax, BOOL bRedraw) {
    ::SendMessageA(m_hWnd, TBM_SETRANGEMIN, FALSE, nMin);
    ::SendMessageA(m_hWnd, TBM_SETRANGEMAX, bRedraw, nMax);
}

void CSliderCtrl::SetRangeMin(int nMin, BOOL bRedraw) {
    ::SendMessageA(m_hWnd, TBM_SETRANGEMIN, bRedraw, nMin);
}

void CSliderCtrl::SetRangeMax(int nMax, BOOL bRedraw) {
    ::SendMessageA(m_hWnd, TBM_SETRANGEMAX, bRedraw, nMax);
}

int CSliderCtrl::GetLineSize() const {
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETLINESIZE, 0, 0));
}

// Returns the previous step, the distance moved by an arrow key.
int CSliderCtrl::SetLineSize(int nSize) {
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_SETLINESIZE, 0, nSize));
}

int CSliderCtrl::GetPageSize() const {
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETPAGESIZE, 0, 0));
}

// Returns the previous step, the distance moved by Page Up, Page Down or a click in the channel.
int CSliderCtrl::SetPageSize(int nSize) {
    return static_cast<int>(::SendMessageA(m_hWnd, TBM_SETPAGESIZE, 0, nSize));
}

// Takes effect only on a slider created with TBS_AUTOTICKS; a frequency of 5 on a range of 0 to 20
// marks every fifth position.
void CSliderCtrl::SetTicFreq(int nFreq) {
    ::SendMessageA(m_hWnd, TBM_SETTICFREQ, static_cast<WPARAM>(nFreq), 0);
}

void CSliderCtrl::GetThumbRect(LPRECT lprc) const {
    ::SendMessageA(m_hWnd, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(lprc));
}

void CSliderCtrl::GetChannelRect(LPRECT lprc) const {
    ::SendMessageA(m_hWnd, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(lprc));
}
