// CDWordArray: an array of DWORDs.
#pragma once

#include "mfc/CArray.h"

class CDWordArray : public CArray<DWORD, DWORD> {
    DECLARE_SERIAL(CDWordArray)
public:
    CDWordArray() = default;
};
