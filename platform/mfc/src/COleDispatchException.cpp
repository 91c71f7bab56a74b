/*
 * Carries an automation error with its code, description and help context, and throws it as a heap
 * object that the catcher must delete.
 */
#include "mfc/COleDispatchException.h"

#include "mfc/AfxGlobals.h"

IMPLEMENT_DYNAMIC(COleDispatchException, CException)

COleDispatchException::COleDispatchException(LPCSTR lpszDescription, UINT nHelpID, WORD wCode)
    : m_wCode(wCode), m_scError(0), m_strDescription(lpszDescription), m_dwHelpContext(nHelpID) {}

BOOL COleDispatchException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    // The help context is set even when there is no description and the call returns FALSE.
    if (pnHelpContext)
        *pnHelpContext = m_dwHelpContext;
    if (m_strDescription.IsEmpty())
        return FALSE;
    return CopyMessage(m_strDescription, lpszError, nMaxError);
}

void AfxThrowOleDispatchException(WORD wCode, LPCSTR lpszDescription, UINT nHelpID) {
    throw new COleDispatchException(lpszDescription, nHelpID, wCode);
}

void AfxThrowOleDispatchException(WORD wCode, UINT nDescriptionID, UINT nHelpID) {
    // Starts out empty, so that a string that cannot be loaded gives an empty description.
    char text[512] = "";
    LoadStringA(AfxGetResourceHandle(), nDescriptionID, text, sizeof text);
    // A help ID of -1 means that the description's ID serves as the help context as well.
    throw new COleDispatchException(text, nHelpID == UINT(-1) ? nDescriptionID : nHelpID, wCode);
}
