// CException: the base of the framework's exceptions. They are thrown as pointers and the catcher deletes them:
//
//   try { file.Write(data, size); } catch (CFileException* e) { ... e->Delete(); }
#pragma once

#include "mfc/CObject.h"

class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}

    // Deletes the exception when it was allocated by the thrower (m_bAutoDelete).
    void Delete();
    // Copies a text describing the error into the buffer (cut to fit, always terminated); FALSE when there is
    // none.
    virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const;

    BOOL m_bAutoDelete;

protected:
    static BOOL CopyMessage(LPCSTR text, LPTSTR lpszError, UINT nMaxError);
};
