/*
 * Puts the pin "Out" on top of CBaseOutputPin and leaves the choice of media types to the filter.
 * The filter hears of a connection or its end only after the base class has succeeded, and its
 * answer becomes the result.
 */
#include "PreviewPin.h"

#include "VideoInputFilter.h"

CPreviewPin::CPreviewPin(CVideoInputFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Out"), filter, lock, phr, u"Out"), m_pVideoFilter(filter) {}

HRESULT CPreviewPin::CheckMediaType(const CMediaType* pmt) {
    return m_pVideoFilter->CheckOutType(pmt);
}

HRESULT CPreviewPin::GetMediaType(int iPosition, CMediaType* pmt) {
    return m_pVideoFilter->GetOutType(iPosition, pmt);
}

HRESULT CPreviewPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) {
    // Replaces the peer's wishes with a token buffer, enough to give the connection a working
    // allocator. The actual values are checked as well, because an allocator may succeed with
    // other figures.
    request->cBuffers = 1;
    request->cbBuffer = 2;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < 1 || actual.cbBuffer < 2)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CPreviewPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return m_pVideoFilter->OutConnected();
}

HRESULT CPreviewPin::BreakConnect() {
    const HRESULT hr = CBaseOutputPin::BreakConnect();
    if (FAILED(hr))
        return hr;
    return m_pVideoFilter->OutDisconnected();
}

HRESULT CPreviewPin::Active() {
    // A repeated call ends here without reaching the base class. A new pin holds 0, so its first
    // call goes through either way, and a failed call leaves the state unchanged so it can be
    // tried again.
    if (m_Activity == 1)
        return S_OK;
    const HRESULT hr = CBaseOutputPin::Active();
    if (SUCCEEDED(hr))
        m_Activity = 1;
    return hr;
}

HRESULT CPreviewPin::Inactive() {
    if (m_Activity == 2)
        return S_OK;
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (SUCCEEDED(hr))
        m_Activity = 2;
    return hr;
}
