/*
 * Gives CPtrArray its run-time class information, with CObject as base.
 */
#include "mfc/CPtrArray.h"

IMPLEMENT_DYNAMIC(CPtrArray, CObject)
