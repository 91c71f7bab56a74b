// CUIntArray: an array of UINTs.
#pragma once

#include "mfc/CArray.h"

class CUIntArray : public CArray<UINT, UINT> {
    DECLARE_SERIAL(CUIntArray)
public:
    CUIntArray() = default;
};
