// Registration of filter modules: COM classes and the filter data the mapper and the device enumerator read.
//
// Filter data lives under HKCR\CLSID\{category}\Instance\{instance}: "FriendlyName", "CLSID", "Merit", and a
// "Pins" key with one subkey per pin ("Direction", "Rendered", "Many", "Zero", "Category", and "Types\<n>"
// with "MajorType" and "SubType").
#include "dshow/combase.h"

#include "com/oleauto.h"
#include "com/server.h"
#include "dshow/uuids.h"
#include "win32/registry.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace telvio::dshow {

namespace {

std::string Narrow(LPCWSTR s) {
    return s ? telvio::com::WideToAnsi(std::u16string_view(s)) : std::string();
}

// A key as registration wants it. Registration makes the registry match it: values that already hold what
// they should are left alone, and only what is missing, different or no longer wanted is written or deleted,
// so registering again what is registered changes nothing.
struct WantedKey {
    std::string name; // its name under its parent
    std::vector<std::pair<std::string, std::pair<DWORD, std::vector<BYTE>>>> values;
    std::vector<WantedKey> subkeys; // a vector of the type being defined is allowed; a pair of it is not

    // Stores the text with its terminating zero, which REG_SZ data counts in its size: "abc"
    // becomes four bytes.
    void String(const char* name, const std::string& value) {
        values.push_back({name, {REG_SZ, std::vector<BYTE>(value.begin(), value.end())}});
        values.back().second.second.push_back(0);
    }
    // Copies the value's bytes in memory order, the form RegSetValueExA expects for REG_DWORD.
    void Dword(const char* name, DWORD value) {
        const BYTE* p = reinterpret_cast<const BYTE*>(&value);
        values.push_back({name, {REG_DWORD, std::vector<BYTE>(p, p + sizeof value)}});
    }
    // The reference points into the subkeys vector, so another Subkey call on the same parent may
    // invalidate it. Finish with one child before adding its sibling; adding children below the
    // returned key is fine.
    WantedKey& Subkey(const std::string& subkeyName) {
        subkeys.push_back(WantedKey{});
        subkeys.back().name = subkeyName;
        return subkeys.back();
    }
};

// Registry names ignore case. An exact comparison would make Sync treat an existing "merit" as
// stale and delete the value it had just written as "Merit".
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Removes the key with everything below it, children first, because RegDeleteKeyA refuses a key
// that still has subkeys. A key that cannot be opened yields ERROR_FILE_NOT_FOUND, which
// UnregisterFilterData counts as success.
LONG DeleteTree(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return ERROR_FILE_NOT_FOUND;
    for (;;) {
        char name[260];
        // The call overwrites the length with that of the name found, so it is reset on each pass.
        DWORD len = sizeof name;
        // The index stays 0 because deleting a child moves the next one to the front.
        if (RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        DeleteTree(key, name);
    }
    RegCloseKey(key);
    return RegDeleteKeyA(root, path.c_str());
}

// Creates or opens the key, sets its wanted values, removes values and subkeys that are not
// wanted, then does the same for each wanted subkey. The path may have several levels, as the one
// from InstanceKey does, since RegCreateKeyExA creates the levels in between. False means that the
// key could not be opened or that a wanted value or subkey failed.
bool Sync(HKEY parent, const std::string& path, const WantedKey& wanted) {
    HKEY key;
    if (RegCreateKeyExA(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto& [name, value] : wanted.values)
        ok = ok && RegSetValueExA(key, name.c_str(), 0, value.first, value.second.data(),
                                  static_cast<DWORD>(value.second.size())) == ERROR_SUCCESS;
    // Names are collected first and deleted afterwards. Deleting during the enumeration would
    // shift the indexes and make it skip entries.
    std::vector<std::string> staleValues, staleKeys;
    char name[260];
    for (DWORD i = 0;; ++i) {
        DWORD len = sizeof name;
        if (RegEnumValueA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (std::none_of(wanted.values.begin(), wanted.values.end(),
                         [&](const auto& v) { return SameName(v.first, name); }))
            staleValues.emplace_back(name);
    }
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        if (std::none_of(wanted.subkeys.begin(), wanted.subkeys.end(),
                         [&](const WantedKey& k) { return SameName(k.name, name); }))
            staleKeys.emplace_back(name);
    }
    for (const auto& v : staleValues)
        RegDeleteValueA(key, v.c_str());
    // An unwanted subkey goes with its whole subtree, such as the key of a pin that the filter no
    // longer declares.
    for (const auto& k : staleKeys)
        DeleteTree(key, k);
    for (const WantedKey& want : wanted.subkeys)
        ok = ok && Sync(key, want.name, want);
    RegCloseKey(key);
    return ok;
}

// Builds the path under HKEY_CLASSES_ROOT. Without a category the legacy filter category is used,
// and without an instance name the class id names the instance. Registering and unregistering must
// pass the same three arguments to reach the same key.
std::string InstanceKey(REFCLSID clsid, const CLSID* category, LPCWSTR instance) {
    std::string key =
        "CLSID\\" + telvio::com::GuidToString(category ? *category : CLSID_LegacyAmFilterCategory) + "\\Instance\\";
    key += instance ? Narrow(instance) : telvio::com::GuidToString(clsid);
    return key;
}

void WantPin(WantedKey& pins, int index, BOOL output, BOOL rendered, BOOL zero, BOOL many, LPCWSTR name,
             const CLSID* category, UINT nTypes, const REGPINTYPES* types) {
    // A pin without a name is named by its position, so the first becomes "Pin 0". Pins from
    // version 2 data take this path, as RegisterFilterData passes no name for them.
    std::string pinName = name && *name ? Narrow(name) : "Pin " + std::to_string(index);
    WantedKey& pin = pins.Subkey(pinName);
    pin.Dword("Direction", output ? 1 : 0);
    pin.Dword("Rendered", rendered ? 1 : 0);
    pin.Dword("Zero", zero ? 1 : 0);
    pin.Dword("Many", many ? 1 : 0);
    // Keeps the pin's position in the declaration, which the key names alone do not give.
    pin.Dword("Order", static_cast<DWORD>(index));
    if (category)
        pin.String("Category", telvio::com::GuidToString(*category));
    // With no types the "Types" key is left out of the wanted tree, so Sync removes one left by an
    // earlier registration.
    if (nTypes == 0)
        return;
    WantedKey& typesKey = pin.Subkey("Types");
    for (UINT t = 0; t < nTypes; ++t) {
        WantedKey& type = typesKey.Subkey(std::to_string(t));
        // A missing major or minor type is written as GUID_NULL, so each type key has both values.
        const GUID& major = types[t].clsMajorType ? *types[t].clsMajorType : GUID_NULL;
        const GUID& minor = types[t].clsMinorType ? *types[t].clsMinorType : GUID_NULL;
        type.String("MajorType", telvio::com::GuidToString(major));
        type.String("SubType", telvio::com::GuidToString(minor));
    }
}

} // namespace

HRESULT RegisterFilterData(REFCLSID clsid, LPCWSTR name, DWORD merit, const CLSID* category, LPCWSTR instance,
                           const REGFILTER2* rf2) {
    WantedKey wanted;
    wanted.String("FriendlyName", Narrow(name));
    wanted.String("CLSID", telvio::com::GuidToString(clsid));
    // The merit inside rf2 takes precedence; the merit parameter counts only when rf2 is null.
    wanted.Dword("Merit", rf2 ? rf2->dwMerit : merit);
    if (rf2) {
        WantedKey& pins = wanted.Subkey("Pins");
        // The version decides which pin array is read. Version 2 packs the pin properties into
        // flag bits and can carry a category; any other version is read as the older layout, with
        // separate BOOL fields and a name.
        if (rf2->dwVersion == 2) {
            for (ULONG i = 0; i < rf2->cPins2; ++i) {
                const REGFILTERPINS2& p = rf2->rgPins2[i];
                WantPin(pins, static_cast<int>(i), (p.dwFlags & REG_PINFLAG_B_OUTPUT) != 0,
                        (p.dwFlags & REG_PINFLAG_B_RENDERER) != 0, (p.dwFlags & REG_PINFLAG_B_ZERO) != 0,
                        (p.dwFlags & REG_PINFLAG_B_MANY) != 0, nullptr, p.clsPinCategory, p.nMediaTypes, p.lpMediaType);
            }
        } else {
            for (ULONG i = 0; i < rf2->cPins; ++i) {
                const REGFILTERPINS& p = rf2->rgPins[i];
                WantPin(pins, static_cast<int>(i), p.bOutput, p.bRendered, p.bZero, p.bMany, p.strName, nullptr,
                        p.nMediaTypes, p.lpMediaType);
            }
        }
    }
    return Sync(HKEY_CLASSES_ROOT, InstanceKey(clsid, category, instance), wanted) ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT UnregisterFilterData(REFCLSID clsid, const CLSID* category, LPCWSTR instance) {
    LONG r = DeleteTree(HKEY_CLASSES_ROOT, InstanceKey(clsid, category, instance));
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : REGDB_E_WRITEREGDB;
}

// Handles each template even after one has failed, and returns the first failure. An empty table
// gives S_OK.
HRESULT RegisterTemplates(const void* addressInModule, const CFactoryTemplate* templates, int count, BOOL bRegister) {
    HRESULT result = S_OK;
    for (int i = 0; i < count; ++i) {
        const CFactoryTemplate& t = templates[i];
        // Must outlive reg, which is given a pointer to its characters.
        std::string name = Narrow(t.m_Name);
        telvio::com::ClassRegistration reg{*t.m_ClsID, name.c_str(), nullptr, nullptr, "Both"};
        const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
        HRESULT hr;
        if (bRegister) {
            hr = telvio::com::RegisterInprocServer(addressInModule, reg);
            // Filter data is written only when the class registration succeeded and the template
            // describes a filter; other templates get just the COM class.
            if (SUCCEEDED(hr) && setup) {
                // The setup data uses the older pin layout, so it is wrapped as version 1 and its
                // pin array is passed on as it is.
                REGFILTER2 rf2{};
                rf2.dwVersion = 1;
                rf2.dwMerit = setup->dwMerit;
                rf2.cPins = setup->nPins;
                rf2.rgPins = setup->lpPin;
                hr = RegisterFilterData(*setup->clsID, setup->strName, setup->dwMerit, setup->clsCategory, nullptr,
                                        &rf2);
            }
        } else {
            hr = setup ? UnregisterFilterData(*setup->clsID, setup->clsCategory, nullptr) : S_OK;
            // The class is unregistered even if removing the filter data failed; the earlier error
            // is the one kept.
            HRESULT hr2 = telvio::com::UnregisterInprocServer(reg);
            if (SUCCEEDED(hr))
                hr = hr2;
        }
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

} // namespace telvio::dshow
