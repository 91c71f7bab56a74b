// CUserException: an operation stopped because of the user (a rejected entry); the user has already been told,
// so catchers show nothing.
#pragma once

#include "mfc/CException.h"

class CUserException : public CException {
    DECLARE_DYNAMIC(CUserException)
public:
    CUserException() = default;
};

[[noreturn]] void AfxThrowUserException();
