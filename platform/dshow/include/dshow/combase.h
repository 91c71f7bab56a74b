// The COM side of the base classes: the aggregatable CUnknown, the factory templates of a filter module and the
// setup records with which a module registers its filters.
#pragma once

#include "com/objbase.h"
#include "com/unknown.h"
#include "dshow/strmif.h"

#include <atomic>

struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Counts the live objects of the base classes in this process (DllCanUnloadNow answers S_OK only at 0).
class CBaseObject {
public:
    explicit CBaseObject(LPCTSTR pName);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    static LONG ObjectsActive();
};

// The inner (non-delegating) unknown owns the reference count; GetOwner is the aggregate's unknown when
// aggregated, else the inner one. Derived classes answer their interfaces in NonDelegatingQueryInterface and
// route IUnknown of their interfaces to GetOwner with DECLARE_IUNKNOWN.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
    ~CUnknown() override;

    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    // The non-delegating unknown as an IUnknown: what a factory hands out.
    LPUNKNOWN GetInner() { return &m_inner; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    std::atomic<LONG> m_cRef{0};

private:
    struct Inner final : IUnknown {
        explicit Inner(CUnknown* o) : owner(o) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            return owner->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return owner->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner->NonDelegatingRelease(); }
        CUnknown* owner;
    };
    Inner m_inner;
    LPUNKNOWN m_pUnknown;
};

// Hands out an interface with a reference (taken through the interface, so through the owner).
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

#define DECLARE_IUNKNOWN                                                                                               \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                                    \
        return GetOwner()->QueryInterface(riid, ppv);                                                                  \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) AddRef() override {                                                                           \
        return GetOwner()->AddRef();                                                                                   \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) Release() override {                                                                          \
        return GetOwner()->Release();                                                                                  \
    }

// Setup records: what a module registers for each filter.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN;
typedef struct _AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
    const CLSID* clsCategory; // null: the legacy filter category
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER;

typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// A filter module defines these two (its factory templates); the module entry points read them.
extern CFactoryTemplate g_Templates[] __attribute__((visibility("hidden")));
extern int g_cTemplates __attribute__((visibility("hidden")));

// In a filter module (from the dshow server entry library): registers (or removes) the COM class of every
// template (in-process, threading model "Both") and the filter data of those with setup records.
HRESULT AMovieDllRegisterServer2(BOOL bRegister) __attribute__((visibility("hidden")));
HRESULT AMovieDllRegisterServer() __attribute__((visibility("hidden")));
HRESULT AMovieDllUnregisterServer() __attribute__((visibility("hidden")));

// Creates the object of a template through a class factory (shared by the entry points of every module).
namespace telvio::dshow {
HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                                    void** ppv);
// Registers or removes the COM classes and filter data of a module's templates; addressInModule names the
// module whose path goes into InprocServer32.
HRESULT RegisterTemplates(const void* addressInModule, const CFactoryTemplate* templates, int count, BOOL bRegister);
// The filter data of one filter in a category (the legacy filter category when null), as the mapper writes it.
HRESULT RegisterFilterData(REFCLSID clsid, LPCWSTR name, DWORD merit, const CLSID* category, LPCWSTR instance,
                           const REGFILTER2* rf2);
HRESULT UnregisterFilterData(REFCLSID clsid, const CLSID* category, LPCWSTR instance);
} // namespace telvio::dshow
