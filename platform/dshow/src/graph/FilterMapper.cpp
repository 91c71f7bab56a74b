/*
 * Keeps filter and category registrations in the registry under CLSID\{category}\Instance and
 * hands them back as monikers. The mapper leaves the writing of a filter to RegisterFilterData,
 * then reads the entries back through ReadRegisteredFilters and narrows them by merit, pin
 * direction, category and media type. The device enumerator goes straight to the registry key of
 * the category it is given. Neither class holds data of its own between calls, so the registry
 * layout is what ties them together, and a path built here has to match the one used for writing.
 */
#include "FilterMapper.h"

#include "FilterRegistry.h"
#include "com/guid.h"
#include "com/oleauto.h"
#include "dshow/uuids.h"
#include "mm/mmsystem.h"
#include "win32/registry.h"

#include <string>
#include <vector>

STDMETHODIMP CFilterMapper2::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // The cast picks the base whose vtable the caller expects; an IID not handled here, IUnknown
    // included, goes on to CUnknown.
    if (IsEqualIID(riid, IID_IFilterMapper2))
        return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFilterMapper2::CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) {
    // A category is itself stored as an instance, under CLSID_ActiveMovieCategories, so
    // enumerating that class lists the categories.
    std::string path = "CLSID\\" + telvio::com::GuidToString(CLSID_ActiveMovieCategories) + "\\Instance\\" +
                       telvio::com::GuidToString(clsidCategory);
    HKEY key;
    // An existing key is opened rather than refused, so creating a category twice rewrites its
    // three values.
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return REGDB_E_WRITEREGDB;
    // A null description still writes FriendlyName, as an empty string.
    std::string name = Description ? telvio::com::WideToAnsi(std::u16string_view(Description)) : std::string();
    std::string clsid = telvio::com::GuidToString(clsidCategory);
    // The size of a REG_SZ value counts its terminating null: a five-letter name is stored as 6
    // bytes.
    RegSetValueExA(key, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>(name.size() + 1));
    RegSetValueExA(key, "CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                   static_cast<DWORD>(clsid.size() + 1));
    RegSetValueExA(key, "Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwCategoryMerit), sizeof(DWORD));
    RegCloseKey(key);
    return S_OK;
}

STDMETHODIMP CFilterMapper2::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) {
    return telvio::dshow::UnregisterFilterData(Filter, pclsidCategory, szInstance);
}

STDMETHODIMP CFilterMapper2::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                            const CLSID* pclsidCategory, LPCOLESTR szInstance, const REGFILTER2* prf2) {
    if (!prf2)
        return E_POINTER;
    // The version is checked before anything is written, so a rejected structure leaves no trace
    // in the registry.
    if (prf2->dwVersion != 1 && prf2->dwVersion != 2)
        return E_INVALIDARG;
    HRESULT hr = telvio::dshow::RegisterFilterData(clsidFilter, Name, prf2->dwMerit, pclsidCategory, szInstance, prf2);
    // The moniker is optional. With a null ppMoniker the call ends here with the registration
    // done.
    if (FAILED(hr) || !ppMoniker)
        return hr;
    // Both defaults matter: without a category the legacy filter category is used, as in
    // ReadRegisteredFilters, and without an instance name the filter's CLSID names the key. The
    // moniker has to point at the key the registration went to.
    std::string path = "CLSID\\" +
                       telvio::com::GuidToString(pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory) +
                       "\\Instance\\" +
                       (szInstance ? telvio::com::WideToAnsi(std::u16string_view(szInstance))
                                   : telvio::com::GuidToString(clsidFilter));
    return telvio::com::CreateRegistryKeyMoniker(HKEY_CLASSES_ROOT, path.c_str(), ppMoniker);
}

// Walks the legacy category's filters in the order ReadRegisteredFilters gives, highest merit
// first, and keeps that order in the enumerator. The flags and both pin mediums are unnamed
// because they play no part in the choice.
STDMETHODIMP CFilterMapper2::EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL bExactMatch, DWORD dwMerit,
                                                 BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                                 const REGPINMEDIUM*, const CLSID* pPinCategoryIn, BOOL bRender,
                                                 BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                                 const REGPINMEDIUM*, const CLSID* pPinCategoryOut) {
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = nullptr;
    // The types come as a flat array of major/subtype pairs, so count is the number of pairs: a
    // count of 2 reads four GUIDs, with the second pair at indexes 2 and 3.
    auto matches = [&](const telvio::dshow::RegisteredPin& pin, DWORD count, const GUID* types) {
        if (count == 0 || !types)
            return true;
        for (DWORD i = 0; i < count; ++i) {
            const GUID& major = types[2 * i];
            const GUID& sub = types[2 * i + 1];
            for (const auto& t : pin.types) {
                // In a loose match GUID_NULL on either side fits anything; in an exact match it
                // equals only itself. A pin registered as (video, GUID_NULL) thus takes a request
                // for (video, RGB24) only when bExactMatch is false.
                bool m = bExactMatch ? IsEqualGUID(t.first, major) : telvio::dshow::GuidMatches(t.first, major);
                bool s = bExactMatch ? IsEqualGUID(t.second, sub) : telvio::dshow::GuidMatches(t.second, sub);
                if (m && s)
                    return true;
            }
            // A pin registered without types takes any request in a loose match and none in an
            // exact one.
            if (pin.types.empty() && !bExactMatch)
                return true;
        }
        return false;
    };
    std::string base = "CLSID\\" + telvio::com::GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance\\";
    std::vector<IMoniker*> monikers;
    for (const auto& f : telvio::dshow::ReadRegisteredFilters(nullptr)) {
        // The limit is inclusive: a filter whose merit equals dwMerit stays in.
        if (f.merit < dwMerit)
            continue;
        // A side that is not needed starts out satisfied and its pins cannot change that. A needed
        // side is satisfied by a single matching pin.
        bool inOk = !bInputNeeded, outOk = !bOutputNeeded;
        for (const auto& pin : f.pins) {
            if (!pin.output) {
                // When a renderer is wanted, only input pins registered as rendered count towards
                // the input side.
                if (bRender && !pin.rendered)
                    continue;
                if (pPinCategoryIn && !IsEqualGUID(*pPinCategoryIn, pin.category))
                    continue;
                if (matches(pin, cInputTypes, pInputTypes))
                    inOk = true;
            } else {
                if (pPinCategoryOut && !IsEqualGUID(*pPinCategoryOut, pin.category))
                    continue;
                if (matches(pin, cOutputTypes, pOutputTypes))
                    outOk = true;
            }
        }
        if (!inOk || !outOk)
            continue;
        IMoniker* m = nullptr;
        // An instance whose moniker cannot be made is left out without failing the whole search.
        if (SUCCEEDED(telvio::com::CreateRegistryKeyMoniker(HKEY_CLASSES_ROOT, (base + f.instance).c_str(), &m)))
            monikers.push_back(m);
    }
    HRESULT hr = telvio::com::CreateMonikerEnumerator(monikers.data(), static_cast<ULONG>(monikers.size()), ppEnum);
    // The references collected above are dropped whether or not the enumerator was made, so the
    // enumerator has to hold its own.
    for (IMoniker* m : monikers)
        m->Release();
    return hr;
}

STDMETHODIMP CSystemDeviceEnum::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_ICreateDevEnum))
        return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSystemDeviceEnum::CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD) {
    if (!ppEnumMoniker)
        return E_POINTER;
    *ppEnumMoniker = nullptr;
    // The audio input devices are the machine's wave-in devices: none without a sound card.
    if (IsEqualGUID(clsidDeviceClass, CLSID_AudioInputDeviceCategory) && waveInGetNumDevs() == 0)
        return S_FALSE;
    // The path stops at Instance, without a trailing separator, because the enumerator lists the
    // keys below it.
    std::string path = "CLSID\\" + telvio::com::GuidToString(clsidDeviceClass) + "\\Instance";
    HRESULT hr = telvio::com::CreateRegistryKeyEnumerator(HKEY_CLASSES_ROOT, path.c_str(), ppEnumMoniker);
    if (FAILED(hr))
        return hr;
    // A call that succeeds without giving an enumerator becomes S_FALSE with a null pointer.
    // Callers must compare with S_OK, since SUCCEEDED would let the null through.
    return *ppEnumMoniker ? S_OK : S_FALSE;
}
