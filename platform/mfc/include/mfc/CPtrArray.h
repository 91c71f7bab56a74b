// CPtrArray: an array of untyped pointers (not serializable).
#pragma once

#include "mfc/CArray.h"

class CPtrArray : public CArray<void*, void*> {
    DECLARE_DYNAMIC(CPtrArray)
public:
    CPtrArray() = default;
};
