/*
 * Remembers which dialog control a data exchange is working on, so that Fail can return the user
 * to it and abandon the exchange by throwing.
 */
#include "mfc/CDataExchange.h"

#include "mfc/CNotSupportedException.h"
#include "mfc/CUserException.h"
#include "mfc/CWnd.h"

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND control = m_pDlgWnd ? ::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), nIDC) : nullptr;
    if (!control)
        AfxThrowNotSupportedException();
    // Reached after a successful lookup, so a missing control leaves the previous one remembered.
    m_hWndLastControl = control;
    m_idLastControl = nIDC;
    m_bEditLastControl = FALSE;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
    HWND control = PrepareCtrl(nIDC);
    // Must follow PrepareCtrl, which clears this flag on success.
    m_bEditLastControl = TRUE;
    return control;
}

void CDataExchange::Fail() {
    // Only a failed save puts the user back on the control; showing data has nobody to correct it.
    if (m_bSaveAndValidate && m_hWndLastControl && ::IsWindow(m_hWndLastControl)) {
        ::SetFocus(m_hWndLastControl);
        if (m_bEditLastControl)
            ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    AfxThrowUserException();
}
