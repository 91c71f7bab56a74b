// CUnknown, the object count and the class factory over the factory templates.
#include "dshow/combase.h"

#include "com/refcounted.h"

namespace {
// Keeps one atomic total of live CBaseObject instances, class factories and LockServer(TRUE) calls
// not yet undone, which ObjectsActive reports. GetClassObjectFromTemplates matches a class id
// against the template table and wraps the entry in a CClassFactory, whose CreateInstance builds a
// CUnknown from it. CUnknown keeps its own counting and interface lookup, the NonDelegating
// methods, apart from m_pUnknown, so that it can be aggregated.
std::atomic<LONG> g_cActiveObjects{0};

class CClassFactory final : public telvio::com::RefCounted<telvio::com::Answers<IClassFactory, IID_IClassFactory>> {
public:
    explicit CClassFactory(const CFactoryTemplate* t) : m_pTemplate(t) { ++g_cActiveObjects; }
    ~CClassFactory() override { --g_cActiveObjects; }

    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override {
        if (!pv)
            return E_POINTER;
        *pv = nullptr;
        // An outer object needs the inner IUnknown to control the part it aggregates, so
        // aggregated creation accepts no other interface.
        if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown))
            return E_NOINTERFACE;
        HRESULT hr = S_OK;
        CUnknown* pObj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
        if (!pObj)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete pObj;
            return hr;
        }
        // The reference held across the query lets one release settle both outcomes: after a
        // success the caller's reference remains, after a failure nothing holds the object.
        pObj->NonDelegatingAddRef();
        hr = pObj->NonDelegatingQueryInterface(riid, pv);
        pObj->NonDelegatingRelease();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL fLock) override {
        if (fLock)
            ++g_cActiveObjects;
        else
            --g_cActiveObjects;
        return S_OK;
    }

private:
    const CFactoryTemplate* m_pTemplate;
};
} // namespace

// The name is for a debugger's eye only; nothing here reads it.
CBaseObject::CBaseObject(LPCTSTR /*pName*/) {
    ++g_cActiveObjects;
}

CBaseObject::~CBaseObject() {
    --g_cActiveObjects;
}

LONG CBaseObject::ObjectsActive() {
    return g_cActiveObjects.load();
}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*)
    : CBaseObject(pName), m_inner(this), m_pUnknown(pUnk ? pUnk : &m_inner) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // Hands out m_inner and not m_pUnknown: with an outer object, m_pUnknown would send the caller
    // back to that outer object.
    if (IsEqualIID(riid, IID_IUnknown))
        return GetInterface(&m_inner, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    LONG left = --m_cRef;
    if (left == 0) {
        // A destructor that hands out and drops references must not come back here.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

namespace telvio::dshow {

HRESULT GetClassObjectFromTemplates(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                                    void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    // The first matching entry wins. The factory keeps a pointer into the table, so the table has
    // to outlive it.
    for (int i = 0; i < count; ++i) {
        if (templates[i].IsClassID(rclsid))
            return telvio::com::QueryNewObject(new CClassFactory(&templates[i]), riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace telvio::dshow
