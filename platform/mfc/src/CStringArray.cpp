/*
 * Registers CStringArray as a serializable runtime class with schema number 1.
 */
#include "mfc/CStringArray.h"

IMPLEMENT_SERIAL(CStringArray, CObject, 1)
