/*
 * Gives exceptions thrown by pointer their shared behaviour: self-deletion when m_bAutoDelete is
 * set, a default without message text, and a bounded copy for derived classes.
 */
#include "mfc/CException.h"

#include <algorithm>
#include <cstring>

IMPLEMENT_DYNAMIC(CException, CObject)

void CException::Delete() {
    if (m_bAutoDelete)
        delete this;
}

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext)
        *pnHelpContext = 0;
    if (lpszError && nMaxError)
        *lpszError = '\0';
    return FALSE;
}

BOOL CException::CopyMessage(LPCSTR text, LPTSTR lpszError, UINT nMaxError) {
    if (!lpszError || nMaxError == 0)
        return FALSE;
    // One place is kept for the terminator: a size of 5 holds four characters.
    const size_t length = std::min<size_t>(std::strlen(text), nMaxError - 1);
    std::memcpy(lpszError, text, length);
    lpszError[length] = '\0';
    return TRUE;
}
