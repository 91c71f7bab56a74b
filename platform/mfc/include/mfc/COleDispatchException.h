// COleDispatchException: an automation member failed; the caller gets DISP_E_EXCEPTION with these texts.
#pragma once

#include "mfc/CException.h"
#include "mfc/CString.h"

#include "com/oleauto.h"

class COleDispatchException : public CException {
    DECLARE_DYNAMIC(COleDispatchException)
public:
    COleDispatchException(LPCSTR lpszDescription, UINT nHelpID, WORD wCode);
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;

    WORD m_wCode;    // an error code of the object's own, or 0 when m_scError says it
    SCODE m_scError; // 0 when m_wCode says it
    CString m_strSource;
    CString m_strDescription;
    DWORD m_dwHelpContext;
};

[[noreturn]] void AfxThrowOleDispatchException(WORD wCode, LPCSTR lpszDescription, UINT nHelpID = 0);
[[noreturn]] void AfxThrowOleDispatchException(WORD wCode, UINT nDescriptionID, UINT nHelpID = UINT(-1));
