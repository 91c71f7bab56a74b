// The filter mapper (registration of filters with their pins and types, categories, matching) and the system
// device enumerator (the monikers of a category's registered instances).
#pragma once

#include "dshow/combase.h"

// Has no data members: each call works on the registry directly, so two instances see the same
// registrations.
class CFilterMapper2 : public CUnknown, public IFilterMapper2 {
public:
    // Nothing here can fail, so phr is left untouched and the caller's initial value stands.
    CFilterMapper2(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("Filter mapper", pUnk) { (void)phr; }
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) { return new CFilterMapper2(pUnk, phr); }
    // Routes the public IUnknown methods to the owner, which is the outer object when aggregated;
    // the class itself answers only through NonDelegatingQueryInterface.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override;
    STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override;
    STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                                LPCOLESTR szInstance, const REGFILTER2* prf2) override;
    // Of these parameters dwFlags, pMedIn and pMedOut have no effect on the result.
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                     BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                     const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                     BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                     const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) override;
};

// Serves any category by its CLSID, including those made with CFilterMapper2::CreateCategory,
// because it needs only the category's Instance key.
class CSystemDeviceEnum : public CUnknown, public ICreateDevEnum {
public:
    CSystemDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("System device enumerator", pUnk) { (void)phr; }
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) { return new CSystemDeviceEnum(pUnk, phr); }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Returns S_FALSE and a null enumerator when there is nothing to list; dwFlags is ignored.
    STDMETHODIMP CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) override;
};
