// CForceBppInputPin, "Input" (id "In"): takes RGB 5:6:5 only and remembers the type for the output.
#pragma once

#include "dshow/transip.h"

class CForceBppFilter;

class CForceBppInputPin : public CTransInPlaceInputPin {
public:
    CForceBppInputPin(CForceBppFilter* pFilter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;

private:
    CForceBppFilter* m_pForceBpp;
};
