/*
 * Creates the filter and its pair of pins, and holds the media type through which the two pins
 * agree. The input pin stores each type it accepts with SetForcedType, and the output pin compares
 * a proposed type with ForcedSubtype. That type has its own lock, m_csSettings, so these two calls
 * do not take the filter lock. The same object answers the settings interface and names the
 * property page.
 */
#include "ForceBppFilter.h"

#include "ForceBppInputPin.h"
#include "ForceBppOutputPin.h"

#include <new>

namespace {

const AMOVIESETUP_MEDIATYPE kAnyType[] = {{&GUID_NULL, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", 1, kAnyType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"Input", 1, kAnyType},
};

} // namespace

// Below the merit graph building uses: only a graph that adds it gets it.
const AMOVIESETUP_FILTER g_ForceBppSetup = {&CLSID_ForceBpp, u"Vorkel ForceBpp", 0x00200000, 2, kPins, nullptr};

CUnknown* CForceBppFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* filter = new (std::nothrow) CForceBppFilter(pUnk, phr);
    if (!filter && phr)
        *phr = E_OUTOFMEMORY;
    return filter;
}

CForceBppFilter::CForceBppFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransInPlaceFilter(TEXT("Vorkel ForceBpp"), pUnk, CLSID_ForceBpp, phr, false) {}

STDMETHODIMP CForceBppFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IForceBppSettings))
        return GetInterface(static_cast<IForceBppSettings*>(this), ppv);
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CForceBppFilter::GetPin(int n) {
    CAutoLock lock(&m_csFilter);
    // Both pins are made on the first call and stored together, so m_pInput alone tells whether
    // they exist. If an allocation or a constructor fails, both are deleted and nothing is stored,
    // so a later call tries again.
    if (!m_pInput) {
        HRESULT hr = S_OK;
        auto* in = new (std::nothrow) CForceBppInputPin(this, &hr);
        auto* out = new (std::nothrow) CForceBppOutputPin(this, &hr);
        if (!in || !out || FAILED(hr)) {
            delete in;
            delete out;
            return nullptr;
        }
        m_pInput = in;
        m_pOutput = out;
    }
    if (n == 0)
        return m_pInput;
    if (n == 1)
        return m_pOutput;
    return nullptr;
}

void CForceBppFilter::SetForcedType(const CMediaType& mt) {
    CAutoLock lock(&m_csSettings);
    m_mtForced = mt;
}

GUID CForceBppFilter::ForcedSubtype() {
    CAutoLock lock(&m_csSettings);
    return m_mtForced.subtype;
}

// An unconnected input gives S_OK with a null pin; otherwise the caller gets a reference that it
// must release.
STDMETHODIMP CForceBppFilter::get_IPin(IPin** ppPin) {
    if (!ppPin)
        return E_POINTER;
    CAutoLock lock(&m_csSettings);
    *ppPin = nullptr;
    if (m_pInput && m_pInput->IsConnected()) {
        *ppPin = m_pInput->GetConnected();
        (*ppPin)->AddRef();
    }
    return S_OK;
}

STDMETHODIMP CForceBppFilter::get_State(FILTER_STATE* pState) {
    if (!pState)
        return E_POINTER;
    CAutoLock lock(&m_csSettings);
    *pState = m_State;
    return S_OK;
}

STDMETHODIMP CForceBppFilter::GetPages(CAUUID* pPages) {
    if (!pPages)
        return E_POINTER;
    // The count stays 0 until the array exists, so a failed allocation leaves an empty list. The
    // caller frees the array with CoTaskMemFree.
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems)
        return E_OUTOFMEMORY;
    pPages->cElems = 1;
    pPages->pElems[0] = CLSID_ForceBppPropertyPage;
    return S_OK;
}
