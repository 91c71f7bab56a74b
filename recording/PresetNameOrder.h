// Preset names in byte order, letter case counting (upper-case names before lower-case ones).
#pragma once

#include "mfc/CString.h"

#include <cstring>

struct CPresetNameOrder {
    bool operator()(const CString& a, const CString& b) const { return std::strcmp(a, b) < 0; }
};
