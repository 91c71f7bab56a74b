// Reads of the registration the install step writes under HKEY_CLASSES_ROOT, for the filters' registration
// tests: a missing key or value reads as a marker that names what is missing.
#pragma once

#include "win32/registry.h"
#include "windows.h"

#include <string>

namespace vtfilterstest {

// The string value (null name: the default value), "<no key>" or "<no value>".
inline std::string ReadString(const std::string& key, const char* name) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<no key>";
    char value[512] = {};
    DWORD size = sizeof value - 1, type = 0;
    const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(value) : "<no value>";
}

// The DWORD value, or 0xFFFFFFFF when the key or the value is missing.
inline DWORD ReadDword(const std::string& key, const char* name) {
    HKEY k;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    DWORD value = 0xFFFFFFFF, size = sizeof value, type = 0;
    RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(k);
    return value;
}

} // namespace vtfilterstest
