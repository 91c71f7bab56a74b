/*
 * Registers CUIntArray as a serializable runtime class with schema number 1.
 */
#include "mfc/CUIntArray.h"

IMPLEMENT_SERIAL(CUIntArray, CObject, 1)
