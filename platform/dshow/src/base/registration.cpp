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

#include <string>

namespace telvio::dshow {

namespace {

std::string Narrow(LPCWSTR s) {
    return s ? telvio::com::WideToAnsi(std::u16string_view(s)) : std::string();
}

bool SetString(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

bool SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

LONG DeleteTree(HKEY root, const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return ERROR_FILE_NOT_FOUND;
    for (;;) {
        char name[260];
        DWORD len = sizeof name;
        if (RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        DeleteTree(key, name);
    }
    RegCloseKey(key);
    return RegDeleteKeyA(root, path.c_str());
}

std::string InstanceKey(REFCLSID clsid, const CLSID* category, LPCWSTR instance) {
    std::string key =
        "CLSID\\" + telvio::com::GuidToString(category ? *category : CLSID_LegacyAmFilterCategory) + "\\Instance\\";
    key += instance ? Narrow(instance) : telvio::com::GuidToString(clsid);
    return key;
}

bool WritePin(HKEY pins, int index, BOOL output, BOOL rendered, BOOL zero, BOOL many, LPCWSTR name,
              const CLSID* category, UINT nTypes, const REGPINTYPES* types) {
    std::string pinName = name && *name ? Narrow(name) : "Pin " + std::to_string(index);
    HKEY pin;
    if (RegCreateKeyExA(pins, pinName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &pin, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = SetDword(pin, "Direction", output ? 1 : 0) && SetDword(pin, "Rendered", rendered ? 1 : 0) &&
              SetDword(pin, "Zero", zero ? 1 : 0) && SetDword(pin, "Many", many ? 1 : 0) &&
              SetDword(pin, "Order", static_cast<DWORD>(index));
    if (ok && category)
        ok = SetString(pin, "Category", telvio::com::GuidToString(*category));
    for (UINT t = 0; ok && t < nTypes; ++t) {
        HKEY type;
        std::string typeKey = "Types\\" + std::to_string(t);
        if (RegCreateKeyExA(pin, typeKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &type, nullptr) !=
            ERROR_SUCCESS) {
            ok = false;
            break;
        }
        const GUID& major = types[t].clsMajorType ? *types[t].clsMajorType : GUID_NULL;
        const GUID& minor = types[t].clsMinorType ? *types[t].clsMinorType : GUID_NULL;
        ok = SetString(type, "MajorType", telvio::com::GuidToString(major)) &&
             SetString(type, "SubType", telvio::com::GuidToString(minor));
        RegCloseKey(type);
    }
    RegCloseKey(pin);
    return ok;
}

} // namespace

HRESULT RegisterFilterData(REFCLSID clsid, LPCWSTR name, DWORD merit, const CLSID* category, LPCWSTR instance,
                           const REGFILTER2* rf2) {
    std::string path = InstanceKey(clsid, category, instance);
    DeleteTree(HKEY_CLASSES_ROOT, path);
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return REGDB_E_WRITEREGDB;
    bool ok = SetString(key, "FriendlyName", Narrow(name)) &&
              SetString(key, "CLSID", telvio::com::GuidToString(clsid)) &&
              SetDword(key, "Merit", rf2 ? rf2->dwMerit : merit);
    if (ok && rf2) {
        HKEY pins;
        if (RegCreateKeyExA(key, "Pins", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &pins, nullptr) != ERROR_SUCCESS) {
            ok = false;
        } else {
            if (rf2->dwVersion == 2) {
                for (ULONG i = 0; ok && i < rf2->cPins2; ++i) {
                    const REGFILTERPINS2& p = rf2->rgPins2[i];
                    ok = WritePin(pins, static_cast<int>(i), (p.dwFlags & REG_PINFLAG_B_OUTPUT) != 0,
                                  (p.dwFlags & REG_PINFLAG_B_RENDERER) != 0, (p.dwFlags & REG_PINFLAG_B_ZERO) != 0,
                                  (p.dwFlags & REG_PINFLAG_B_MANY) != 0, nullptr, p.clsPinCategory, p.nMediaTypes,
                                  p.lpMediaType);
                }
            } else {
                for (ULONG i = 0; ok && i < rf2->cPins; ++i) {
                    const REGFILTERPINS& p = rf2->rgPins[i];
                    ok = WritePin(pins, static_cast<int>(i), p.bOutput, p.bRendered, p.bZero, p.bMany, p.strName,
                                  nullptr, p.nMediaTypes, p.lpMediaType);
                }
            }
            RegCloseKey(pins);
        }
    }
    RegCloseKey(key);
    return ok ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT UnregisterFilterData(REFCLSID clsid, const CLSID* category, LPCWSTR instance) {
    LONG r = DeleteTree(HKEY_CLASSES_ROOT, InstanceKey(clsid, category, instance));
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : REGDB_E_WRITEREGDB;
}

HRESULT RegisterTemplates(const void* addressInModule, const CFactoryTemplate* templates, int count, BOOL bRegister) {
    HRESULT result = S_OK;
    for (int i = 0; i < count; ++i) {
        const CFactoryTemplate& t = templates[i];
        std::string name = Narrow(t.m_Name);
        telvio::com::ClassRegistration reg{*t.m_ClsID, name.c_str(), nullptr, nullptr, "Both"};
        const AMOVIESETUP_FILTER* setup = t.m_pAMovieSetup_Filter;
        HRESULT hr;
        if (bRegister) {
            hr = telvio::com::RegisterInprocServer(addressInModule, reg);
            if (SUCCEEDED(hr) && setup) {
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
