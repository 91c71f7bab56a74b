/*
 * Throws CUserException as a heap pointer, so handlers catch a pointer.
 */
#include "mfc/CUserException.h"

IMPLEMENT_DYNAMIC(CUserException, CException)

void AfxThrowUserException() {
    throw new CUserException;
}
