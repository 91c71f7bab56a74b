/*
 * Gives CPtrList its run-time class information, with CObject as base.
 */
#include "mfc/CPtrList.h"

IMPLEMENT_DYNAMIC(CPtrList, CObject)
