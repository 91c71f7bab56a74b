/*
 * Wraps an up-down control and its link to a buddy window, which can display the value. Calls
 * become messages to the control, in 16-bit and 32-bit forms: the short forms pack values into
 * message words, and the 32-bit forms are needed for anything beyond the range of a short.
 */
#include "mfc/CSpinButtonCtrl.h"

IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)

CSpinButtonCtrl::~CSpinButtonCtrl() {
    DestroyWindow();
}

BOOL CSpinButtonCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(UPDOWN_CLASSA, nullptr, dwStyle, rect, pParentWnd, nID);
}

// The message wants the upper limit in the low word, hence the swapped order.
void CSpinButtonCtrl::SetRange(short nLower, short nUpper) {
    ::SendMessageA(m_hWnd, UDM_SETRANGE, 0, MAKELPARAM(nUpper, nLower));
}

void CSpinButtonCtrl::SetRange32(int nLower, int nUpper) {
    ::SendMessageA(m_hWnd, UDM_SETRANGE32, static_cast<WPARAM>(nLower), nUpper);
}

void CSpinButtonCtrl::GetRange32(int& nLower, int& nUpper) const {
    ::SendMessageA(m_hWnd, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&nLower), reinterpret_cast<LPARAM>(&nUpper));
}

// The reply carries the previous position in its low word, and the cast to short restores its
// sign: 0xFFFB becomes -5.
int CSpinButtonCtrl::SetPos(int nPos) {
    return static_cast<short>(LOWORD(::SendMessageA(m_hWnd, UDM_SETPOS, 0, MAKELPARAM(nPos, 0))));
}

int CSpinButtonCtrl::SetPos32(int nPos) {
    return static_cast<int>(::SendMessageA(m_hWnd, UDM_SETPOS32, 0, nPos));
}

int CSpinButtonCtrl::GetPos() const {
    return static_cast<int>(::SendMessageA(m_hWnd, UDM_GETPOS, 0, 0));
}

// The control stores a nonzero value through lpbError when the position could not be read.
int CSpinButtonCtrl::GetPos32(LPBOOL lpbError) const {
    return static_cast<int>(::SendMessageA(m_hWnd, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(lpbError)));
}

// A null pWndBuddy is sent as a null handle. The result wraps the previous buddy.
CWnd* CSpinButtonCtrl::SetBuddy(CWnd* pWndBuddy) {
    HWND old = reinterpret_cast<HWND>(::SendMessageA(
        m_hWnd, UDM_SETBUDDY, reinterpret_cast<WPARAM>(pWndBuddy ? pWndBuddy->GetSafeHwnd() : nullptr), 0));
    return CWnd::FromHandle(old);
}

CWnd* CSpinButtonCtrl::GetBuddy() const {
    return CWnd::FromHandle(reinterpret_cast<HWND>(::SendMessageA(m_hWnd, UDM_GETBUDDY, 0, 0)));
}

// The base is 10 or 16; the reply is the previous base, or 0 if the new one is refused.
int CSpinButtonCtrl::SetBase(int nBase) {
    return static_cast<int>(::SendMessageA(m_hWnd, UDM_SETBASE, static_cast<WPARAM>(nBase), 0));
}

UINT CSpinButtonCtrl::GetBase() const {
    return static_cast<UINT>(::SendMessageA(m_hWnd, UDM_GETBASE, 0, 0));
}
