/*
 * Turns an archive failure code into a message and throws it as a heap object, which the handler
 * that ends the exception frees with Delete.
 */
#include "mfc/CArchiveException.h"

IMPLEMENT_DYNAMIC(CArchiveException, CException)

BOOL CArchiveException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    // Indexed by m_cause, so the order has to follow the cause constants, with badSchema last.
    static const char* const kTexts[] = {
        "No error occurred.",
        "An unspecified error occurred while accessing the archive.",
        "An attempt was made to write to an archive opened for loading.",
        "An attempt was made to read past the end of the archive.",
        "An attempt was made to read from an archive opened for storing.",
        "The archive is in an invalid format.",
        "The archive contains an unexpected object.",
        "The archive contains an unexpected schema.",
    };
    if (pnHelpContext)
        *pnHelpContext = 0;
    // Causes outside the table get the general text.
    const char* text = m_cause >= 0 && m_cause <= badSchema ? kTexts[m_cause] : kTexts[genericException];
    return CopyMessage(text, lpszError, nMaxError);
}

void AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName) {
    throw new CArchiveException(cause, lpszArchiveName);
}
