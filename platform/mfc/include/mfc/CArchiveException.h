// CArchiveException: an archive could not be read or written as asked.
#pragma once

#include "mfc/CException.h"
#include "mfc/CString.h"

class CArchiveException : public CException {
    DECLARE_DYNAMIC(CArchiveException)
public:
    enum {
        none,
        genericException,
        readOnly,      // a store into a loading archive
        endOfFile,     // the data ended early
        writeOnly,     // a load from a storing archive
        badIndex,      // a reference to a class or object not in the archive
        badClass,      // an unknown class, or one not of the class asked for
        badSchema,     // the stored schema is not the class's
        bufferFull = 9 // unused
    };

    explicit CArchiveException(int cause = none, LPCTSTR lpszArchiveName = nullptr)
        : m_cause(cause), m_strFileName(lpszArchiveName) {}
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;

    int m_cause;
    CString m_strFileName;
};

[[noreturn]] void AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName = nullptr);
