// COM classes in tests: a class whose module is not registered, as on a machine where it was never installed.
#pragma once

#include <windows.h>

#include "win32/registry.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace telvio::testing {

// Empties the class's InprocServer32 path under HKEY_CLASSES_ROOT, so that making the class fails, until
// Restore() or the end of the object gives the path back.
class ScopedServerUnregistered {
public:
    explicit ScopedServerUnregistered(const GUID& clsid) {
        char name[96];
        std::snprintf(name, sizeof name, "CLSID\\{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\\InprocServer32",
                      static_cast<unsigned long>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1],
                      clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, name, 0, KEY_ALL_ACCESS, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        char path[MAX_PATH] = {};
        DWORD size = sizeof path;
        if (RegQueryValueExA(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) == ERROR_SUCCESS &&
            Set(""))
            path_ = path;
        else
            Close();
    }
    ~ScopedServerUnregistered() { Restore(); }
    ScopedServerUnregistered(const ScopedServerUnregistered&) = delete;
    ScopedServerUnregistered& operator=(const ScopedServerUnregistered&) = delete;

    // Whether the class's path was found and emptied.
    bool Unregistered() const { return key_ != nullptr; }
    // Gives the path back: true when it is registered again.
    bool Restore() {
        if (!key_)
            return false;
        const bool restored = Set(path_.c_str());
        Close();
        return restored;
    }

private:
    bool Set(const char* value) {
        return RegSetValueExA(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
    }
    void Close() {
        RegCloseKey(key_);
        key_ = nullptr;
    }

    HKEY key_ = nullptr;
    std::string path_;
};

} // namespace telvio::testing
