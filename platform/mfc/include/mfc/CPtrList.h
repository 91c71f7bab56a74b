// CPtrList: a list of untyped pointers (not serializable).
#pragma once

#include "mfc/CList.h"

class CPtrList : public CList<void*, void*> {
    DECLARE_DYNAMIC(CPtrList)
public:
    CPtrList() = default;
};
