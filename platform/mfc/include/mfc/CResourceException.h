// CResourceException: a Windows resource (a GDI object, a window class, a resource of a module) could not be
// made or loaded.
#pragma once

#include "mfc/CException.h"

class CResourceException : public CException {
    DECLARE_DYNAMIC(CResourceException)
public:
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;
};

[[noreturn]] void AfxThrowResourceException();
