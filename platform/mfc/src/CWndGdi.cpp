// CWnd's DC and font members.
#include "mfc/CDC.h"
#include "mfc/CWnd.h"

CDC* CWnd::GetDC() {
    return CDC::FromHandle(::GetDC(m_hWnd));
}

CDC* CWnd::GetWindowDC() {
    return CDC::FromHandle(::GetWindowDC(m_hWnd));
}

// Takes DCs from both GetDC and GetWindowDC. A null or empty wrapper gives 0 without a system
// call.
int CWnd::ReleaseDC(CDC* pDC) {
    if (!pDC || !pDC->m_hDC)
        return 0;
    return ::ReleaseDC(m_hWnd, pDC->m_hDC);
}

// A null pFont sends a null handle, which puts the control back on the system font.
void CWnd::SetFont(CFont* pFont, BOOL bRedraw) {
    ::SendMessage(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(pFont ? pFont->m_hObject : nullptr), bRedraw);
}

CFont* CWnd::GetFont() const {
    return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessage(m_hWnd, WM_GETFONT, 0, 0)));
}
