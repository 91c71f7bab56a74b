// Helpers shared by the AVI-side filters.
#pragma once

#include "win32/types.h"

#include <string>

namespace telvio::dshow::avifilters {

// A wide file name in the ANSI code page (characters outside it become '?').
inline std::string NarrowName(const WCHAR* name) {
    std::string out;
    for (; name && *name; ++name)
        out += *name < 256 ? static_cast<char>(*name) : '?';
    return out;
}

inline std::u16string WideName(const WCHAR* name) {
    std::u16string out;
    for (; name && *name; ++name)
        out += *name;
    return out;
}

} // namespace telvio::dshow::avifilters
