// CForceBppOutputPin, "Output" (id "Out"): takes a type only with the subtype the input accepted.
#pragma once

#include "dshow/transip.h"

class CForceBppFilter;

class CForceBppOutputPin : public CTransInPlaceOutputPin {
public:
    CForceBppOutputPin(CForceBppFilter* pFilter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;

private:
    CForceBppFilter* m_pForceBpp;
};
