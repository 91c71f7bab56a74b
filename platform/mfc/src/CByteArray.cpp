/*
 * Gives CByteArray its run-time class and archive support.
 */
#include "mfc/CByteArray.h"

IMPLEMENT_SERIAL(CByteArray, CObject, 1)
