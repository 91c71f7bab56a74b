/*
 * Reports an unavailable resource with a fixed text; the exception is thrown as a heap pointer, so
 * its catcher must release it.
 */
#include "mfc/CResourceException.h"

IMPLEMENT_DYNAMIC(CResourceException, CException)

BOOL CResourceException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext)
        *pnHelpContext = 0;
    return CopyMessage("A required resource was unavailable.", lpszError, nMaxError);
}

void AfxThrowResourceException() {
    throw new CResourceException;
}
