// CObList: a list of CObject pointers; it does not own them and stores them as objects.
#pragma once

#include "mfc/CList.h"

class CObList : public CList<CObject*, CObject*> {
    DECLARE_SERIAL(CObList)
public:
    CObList() = default;
};
