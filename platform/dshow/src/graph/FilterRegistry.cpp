/*
 * Loads a category's registrations from the registry into plain structures and tests pins against
 * media types. The reader descends from the category through its instances to their pins and the
 * types of each pin, passing over a key it cannot open instead of giving up. The small helpers
 * replace a missing or wrongly typed value with an empty string or a fallback. Filters are sorted
 * by merit and pins by their stored order, both stably, so equal entries stay as the registry
 * listed them.
 */
#include "FilterRegistry.h"

#include "com/guid.h"
#include "dshow/uuids.h"
#include "win32/registry.h"

#include <algorithm>

namespace telvio::dshow {

namespace {

std::string ReadString(HKEY key, const char* name) {
    char buf[512];
    // One byte is held back for a terminator, because a registry string may be stored without one.
    // A value longer than 511 bytes fails the query and reads as empty.
    DWORD type = 0, size = sizeof buf - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    // The index stays inside the buffer: at most 511 bytes were read, so the last place written is
    // buf[511].
    buf[size < sizeof buf ? size : sizeof buf - 1] = 0;
    return buf;
}

// A value of another type counts as missing, even if it is four bytes long.
DWORD ReadDword(HKEY key, const char* name, DWORD fallback) {
    DWORD value = 0, type = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return fallback;
    return value;
}

// Takes all names before the caller opens any of them. The first error, normally the end of the
// list, stops the loop.
std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[260];
        // The length goes in as the buffer size and comes back as the name's length, so it has to
        // be set again for every key.
        DWORD len = sizeof name;
        if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, len);
    }
    return names;
}

// Starts from GUID_NULL, the value by which ReadRegisteredFilters recognises an entry without a
// usable CLSID.
GUID ParseGuid(const std::string& text) {
    GUID g = GUID_NULL;
    telvio::com::GuidFromString(text, &g);
    return g;
}

} // namespace

std::vector<RegisteredFilter> ReadRegisteredFilters(const CLSID* category) {
    std::vector<RegisteredFilter> result;
    std::string path =
        "CLSID\\" + telvio::com::GuidToString(category ? *category : CLSID_LegacyAmFilterCategory) + "\\Instance";
    HKEY instances;
    // A category that does not exist gives the same empty list as one without filters.
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &instances) != ERROR_SUCCESS)
        return result;
    for (const std::string& inst : SubKeys(instances)) {
        HKEY key;
        if (RegOpenKeyExA(instances, inst.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        RegisteredFilter f;
        f.instance = inst;
        f.clsid = ParseGuid(ReadString(key, "CLSID"));
        std::string name = ReadString(key, "FriendlyName");
        f.name.assign(name.begin(), name.end());
        f.merit = ReadDword(key, "Merit", MERIT_NORMAL);
        HKEY pins;
        // Pins are optional: a filter without the key is still listed, with an empty pin list.
        if (RegOpenKeyExA(key, "Pins", 0, KEY_READ, &pins) == ERROR_SUCCESS) {
            std::vector<std::pair<DWORD, RegisteredPin>> ordered;
            for (const std::string& pinName : SubKeys(pins)) {
                HKEY pk;
                if (RegOpenKeyExA(pins, pinName.c_str(), 0, KEY_READ, &pk) != ERROR_SUCCESS)
                    continue;
                RegisteredPin p;
                p.output = ReadDword(pk, "Direction", 0) != 0;
                p.rendered = ReadDword(pk, "Rendered", 0) != 0;
                p.category = ParseGuid(ReadString(pk, "Category"));
                HKEY types;
                // Without a Types key the list stays empty, which PinTakes reads as accepting
                // everything.
                if (RegOpenKeyExA(pk, "Types", 0, KEY_READ, &types) == ERROR_SUCCESS) {
                    for (const std::string& t : SubKeys(types)) {
                        HKEY tk;
                        if (RegOpenKeyExA(types, t.c_str(), 0, KEY_READ, &tk) != ERROR_SUCCESS)
                            continue;
                        p.types.emplace_back(ParseGuid(ReadString(tk, "MajorType")),
                                             ParseGuid(ReadString(tk, "SubType")));
                        RegCloseKey(tk);
                    }
                    RegCloseKey(types);
                }
                // Order has to be read while pk is still open. A pin without the value gets 0 and
                // sorts to the front.
                ordered.emplace_back(ReadDword(pk, "Order", 0), std::move(p));
                RegCloseKey(pk);
            }
            // Pins with orders 1, 0, 0 come out as the two zeros in their listed order, followed
            // by the 1.
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& o : ordered)
                f.pins.push_back(std::move(o.second));
            RegCloseKey(pins);
        }
        RegCloseKey(key);
        // The key is closed before the test, so a dropped entry leaks no handle.
        if (!IsEqualGUID(f.clsid, GUID_NULL))
            result.push_back(std::move(f));
    }
    RegCloseKey(instances);
    // Merits 5, 9, 5 come out as 9, then the first 5, then the second.
    std::stable_sort(result.begin(), result.end(),
                     [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
    return result;
}

// Both halves must match within one registered pair; a major type from one pair and a subtype from
// another do not combine. The pin's direction is not looked at, so the caller has to choose pins
// of the right one.
bool PinTakes(const RegisteredPin& pin, REFGUID major, REFGUID sub) {
    if (pin.types.empty())
        return true;
    for (const auto& t : pin.types)
        if (GuidMatches(t.first, major) && GuidMatches(t.second, sub))
            return true;
    return false;
}

} // namespace telvio::dshow
