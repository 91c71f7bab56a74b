// COleException: an OLE or automation call failed; m_sc is its status code.
#pragma once

#include "mfc/CException.h"

class COleException : public CException {
    DECLARE_DYNAMIC(COleException)
public:
    explicit COleException(LONG sc = 0) : m_sc(sc) {}
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;

    LONG m_sc;
};

[[noreturn]] void AfxThrowOleException(LONG sc);
