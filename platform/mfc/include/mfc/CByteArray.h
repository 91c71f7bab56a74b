// CByteArray: an array of BYTEs.
#pragma once

#include "mfc/CArray.h"

class CByteArray : public CArray<BYTE, BYTE> {
    DECLARE_SERIAL(CByteArray)
public:
    CByteArray() = default;
};
