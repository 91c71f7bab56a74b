/*
 * Gives drawing access to a window's client area, or the whole screen for a null window, releasing
 * the DC on destruction.
 */
#include "mfc/CClientDC.h"

#include "mfc/CResourceException.h"
#include "mfc/CWnd.h"

IMPLEMENT_DYNAMIC(CClientDC, CDC)

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) {
    if (!Attach(::GetDC(m_hWnd)))
        AfxThrowResourceException();
}

CClientDC::~CClientDC() {
    ::ReleaseDC(m_hWnd, Detach());
}
