/*
 * Judges a proposed output type by the first 32 bits of its subtype alone. Until the input has
 * accepted a type, the value compared against is zero.
 */
#include "ForceBppOutputPin.h"

#include "ForceBppFilter.h"

CForceBppOutputPin::CForceBppOutputPin(CForceBppFilter* pFilter, HRESULT* phr)
    : CTransInPlaceOutputPin(TEXT("ForceBpp output pin"), pFilter, phr, u"Output"), m_pForceBpp(pFilter) {}

HRESULT CForceBppOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt)
        return E_POINTER;
    return pmt->Subtype()->Data1 == m_pForceBpp->ForcedSubtype().Data1 ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CForceBppOutputPin::QueryId(LPWSTR* Id) {
    return AMGetWideString(u"Out", Id);
}
