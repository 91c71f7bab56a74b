/*
 * Wraps the system animation control: the constructor registers its window class, and playback is
 * driven by ACM_ messages sent to m_hWnd.
 */
#include "mfc/CAnimateCtrl.h"

#include "mfc/AfxGlobals.h"

IMPLEMENT_DYNAMIC(CAnimateCtrl, CWnd)

CAnimateCtrl::CAnimateCtrl() {
    // Create can only name ANIMATE_CLASSA once the class is registered.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_ANIMATE_CLASS};
    InitCommonControlsEx(&icc);
}

CAnimateCtrl::~CAnimateCtrl() {
    DestroyWindow();
}

BOOL CAnimateCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create(ANIMATE_CLASSA, nullptr, dwStyle, rect, pParentWnd, nID);
}

// The module handle goes along because the name may be a resource id.
BOOL CAnimateCtrl::Open(LPCTSTR lpszFileName) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, ACM_OPENA, reinterpret_cast<WPARAM>(AfxGetResourceHandle()),
                                            reinterpret_cast<LPARAM>(lpszFileName)));
}

BOOL CAnimateCtrl::Open(UINT nID) {
    return Open(MAKEINTRESOURCEA(nID));
}

// The cast through int sign-extends nRep, so that -1 (repeat without end) stays -1 in a 64-bit
// WPARAM.
BOOL CAnimateCtrl::Play(UINT nFrom, UINT nTo, UINT nRep) {
    return static_cast<BOOL>(::SendMessageA(
        m_hWnd, ACM_PLAY, static_cast<WPARAM>(static_cast<INT_PTR>(static_cast<int>(nRep))), MAKELONG(nFrom, nTo)));
}

BOOL CAnimateCtrl::Stop() {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, ACM_STOP, 0, 0));
}

BOOL CAnimateCtrl::Close() {
    return Open(static_cast<LPCTSTR>(nullptr));
}

// Plays a range of one frame, once.
BOOL CAnimateCtrl::Seek(UINT nTo) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, ACM_PLAY, 1, MAKELONG(nTo, nTo)));
}

BOOL CAnimateCtrl::IsPlaying() const {
    return ::SendMessageA(m_hWnd, ACM_ISPLAYING, 0, 0) != 0;
}
