/*
 * Reads string values and deletes whole key trees, each function opening its own key handle and
 * closing it before it returns or recurses. Reading folds every failure into an empty optional,
 * while deletion passes the registry's error code on.
 */
#include "RegistryText.h"

#include "win32/errors.h"

#include <vector>

namespace telvio::com::detail {

std::optional<std::string> ReadString(HKEY root, const std::string& subKey, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::string> result;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        std::vector<BYTE> data(size + 1);
        if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            // Ends data stored without a terminator; the buffer is one byte larger for this.
            data[size] = 0;
            result = std::string(reinterpret_cast<const char*>(data.data()));
        }
    }
    RegCloseKey(key);
    return result;
}

LONG DeleteTree(HKEY root, const std::string& subKey) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Names are collected before anything is deleted, because removing subkeys during the
    // enumeration would shift the indexes. RegDeleteKeyA refuses a key that has subkeys, so
    // children go first.
    std::vector<std::string> children;
    char name[256];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i)
        children.emplace_back(name);
    RegCloseKey(key);
    for (const auto& child : children) {
        rc = DeleteTree(root, subKey + "\\" + child);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    return RegDeleteKeyA(root, subKey.c_str());
}

} // namespace telvio::com::detail
