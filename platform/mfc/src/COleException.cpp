/*
 * Wraps an OLE status code in an exception thrown by pointer, and words it as text: E_INVALIDARG
 * reads "OLE error 0x80070057."
 */
#include "mfc/COleException.h"

#include <cstdio>

IMPLEMENT_DYNAMIC(COleException, CException)

BOOL COleException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext)
        *pnHelpContext = 0;
    char text[64];
    std::snprintf(text, sizeof text, "OLE error 0x%08X.", static_cast<unsigned>(m_sc));
    return CopyMessage(text, lpszError, nMaxError);
}

void AfxThrowOleException(LONG sc) {
    throw new COleException(sc);
}
