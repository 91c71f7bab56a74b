// CMemoryException: an allocation failed.
#pragma once

#include "mfc/CException.h"

// Overrides how CException reports its message, and declares a helper that throws and never
// returns.
class CMemoryException : public CException {
    DECLARE_DYNAMIC(CMemoryException)
public:
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;
};

[[noreturn]] void AfxThrowMemoryException();
