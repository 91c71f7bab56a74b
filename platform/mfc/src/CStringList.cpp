/*
 * Registers CStringList as a serializable runtime class with schema number 1.
 */
#include "mfc/CStringList.h"

IMPLEMENT_SERIAL(CStringList, CObject, 1)
