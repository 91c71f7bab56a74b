/*
 * Lets the input accept a type only if its subtype is RGB565, and hands each accepted type to the
 * filter, where the output pin's check finds it.
 */
#include "ForceBppInputPin.h"

#include "ForceBppFilter.h"

CForceBppInputPin::CForceBppInputPin(CForceBppFilter* pFilter, HRESULT* phr)
    : CTransInPlaceInputPin(TEXT("ForceBpp input pin"), pFilter, phr, u"Input"), m_pForceBpp(pFilter) {}

HRESULT CForceBppInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt)
        return E_POINTER;
    if (!IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_RGB565))
        return S_FALSE;
    m_pForceBpp->SetForcedType(*pmt);
    return S_OK;
}

STDMETHODIMP CForceBppInputPin::QueryId(LPWSTR* Id) {
    return AMGetWideString(u"In", Id);
}
