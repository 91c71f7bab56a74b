/*
 * Supplies CObList's runtime class and serialization support under schema 1.
 */
#include "mfc/CObList.h"

IMPLEMENT_SERIAL(CObList, CObject, 1)
