// CBaseStreamConfig: the checks and copies of IAMStreamConfig around a pin's own format rules.
#include "dshow/strmcfg.h"

STDMETHODIMP CBaseStreamConfig::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    // The pin's rules work on a copy, so the caller's structure stays unchanged and still belongs
    // to the caller. SetConfigFormat is reached only after CheckConfigFormat has accepted it.
    CMediaType mt(*pmt);
    HRESULT hr = CheckConfigFormat(&mt);
    if (FAILED(hr))
        return hr;
    return SetConfigFormat(&mt);
}

// The caller gets an allocated copy and must free it with its format block.
STDMETHODIMP CBaseStreamConfig::GetFormat(AM_MEDIA_TYPE** ppmt) {
    if (!ppmt)
        return E_POINTER;
    CMediaType mt;
    HRESULT hr = GetConfigFormat(&mt);
    if (FAILED(hr))
        return hr;
    *ppmt = CreateMediaType(&mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseStreamConfig::GetNumberOfCapabilities(int* piCount, int* piSize) {
    if (!piCount || !piSize)
        return E_POINTER;
    *piCount = GetConfigCapsCount();
    *piSize = m_cbCaps;
    return S_OK;
}

STDMETHODIMP CBaseStreamConfig::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
    if (!ppmt || !pSCC)
        return E_POINTER;
    if (iIndex < 0 || iIndex >= GetConfigCapsCount())
        return S_FALSE;
    // Every index returns the current format; only the capability block differs. The caller's
    // buffer must hold the size that GetNumberOfCapabilities reports.
    HRESULT hr = GetFormat(ppmt);
    if (FAILED(hr))
        return hr;
    GetConfigCaps(iIndex, pSCC);
    return S_OK;
}
