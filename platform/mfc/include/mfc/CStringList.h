// CStringList: a list of CStrings.
#pragma once

#include "mfc/CList.h"

class CStringList : public CList<CString, const CString&> {
    DECLARE_SERIAL(CStringList)
public:
    CStringList() = default;
};
