/*
 * Reports an unsupported operation as a heap-allocated exception thrown by pointer, with fixed
 * text and a zero help context.
 */
#include "mfc/CNotSupportedException.h"

IMPLEMENT_DYNAMIC(CNotSupportedException, CException)

BOOL CNotSupportedException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext)
        *pnHelpContext = 0;
    return CopyMessage("An unsupported operation was attempted.", lpszError, nMaxError);
}

void AfxThrowNotSupportedException() {
    throw new CNotSupportedException;
}
