/*
 * Gives CDWordArray its runtime class and serialization support, with schema number 1.
 */
#include "mfc/CDWordArray.h"

IMPLEMENT_SERIAL(CDWordArray, CObject, 1)
