// Small helpers of the kit's filters.
#pragma once

#include <windows.h>

#include <string>

namespace telvio::codeckit {
inline std::u16string WideName(const WCHAR* name) {
    std::u16string out;
    for (; name && *name; ++name)
        out += *name;
    return out;
}
// Code page 1252 covers the names the system uses; others become '?'.
inline std::string NarrowName(const std::u16string& name) {
    std::string out;
    for (char16_t c : name)
        out += c < 256 ? static_cast<char>(c) : '?';
    return out;
}
} // namespace telvio::codeckit
