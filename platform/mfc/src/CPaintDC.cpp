/*
 * Ties BeginPaint and EndPaint to one object's lifetime, throwing when no DC is obtained.
 */
#include "mfc/CPaintDC.h"

#include "mfc/CResourceException.h"
#include "mfc/CWnd.h"

IMPLEMENT_DYNAMIC(CPaintDC, CDC)

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) {
    if (!Attach(::BeginPaint(m_hWnd, &m_ps)))
        AfxThrowResourceException();
}

CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
    // EndPaint has already released the DC, so the base class must not delete it.
    Detach();
}
