// CTransInPlaceFilter: samples pass through with one allocator where both neighbours agree.
#include "dshow/transip.h"

#include <cstring>

// Runs each sample through a transform in its own buffer when both pins use one allocator, and on
// a copy when they do not. The input pin offers upstream the allocator of the downstream peer, and
// the output pin offers downstream the one the input was given; Receive compares the two for each
// sample. Media types are handled in the same spirit: each pin enumerates the types of the peer on
// the filter's other side, and a changed input type reconnects the output. GetPin must have
// created the pins before the allocator and streaming methods run.
CTransInPlaceInputPin::CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                             LPCWSTR pName)
    : CTransformInputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    // Handing out the downstream allocator lets upstream write straight into buffers that
    // downstream will accept, which saves the copy. If the peer has no IMemInputPin or gives no
    // allocator, the pin's own choice is used.
    if (out && out->IsConnected()) {
        IPin* peer = out->GetConnected();
        IMemInputPin* downstream = nullptr;
        if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&downstream)))) {
            HRESULT hr = downstream->GetAllocator(ppAllocator);
            downstream->Release();
            if (SUCCEEDED(hr))
                return hr;
        }
    }
    return CTransformInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // A filter that writes into samples cannot work on read-only buffers in place.
    if (bReadOnly && m_pTIPFilter->m_bModifiesData) {
        CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
        // Refused only when the output already uses this very allocator. While the two differ,
        // Receive transforms a copy and the read-only buffer is not written.
        if (out && out->PeekAllocator() == pAllocator)
            return VFW_E_READ_ONLY;
    }
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

// The types listed are those of the downstream peer, since whatever comes in here leaves the
// filter with the same type.
STDMETHODIMP CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    if (!out || !out->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return out->GetConnected()->EnumMediaTypes(ppEnum);
}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt) {
    HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
    if (hr != S_OK)
        return hr;
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    // Both connections carry one type, so the downstream peer is asked directly instead of going
    // through CheckTransform as the base pin does.
    if (out && out->IsConnected())
        return out->GetConnected()->QueryAccept(pmt);
    return S_OK;
}

CTransInPlaceOutputPin::CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                               LPCWSTR pName)
    : CTransformOutputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

STDMETHODIMP CTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    CTransInPlaceInputPin* in = m_pTIPFilter->InputPin();
    if (!in || !in->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return in->GetConnected()->EnumMediaTypes(ppEnum);
}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt) {
    CTransInPlaceInputPin* in = m_pTIPFilter->InputPin();
    if (!in || !in->IsConnected())
        return E_UNEXPECTED;
    // Whatever reason the filter has, S_FALSE included, becomes one refusal code.
    if (m_pTIPFilter->CheckInputType(pmt) != S_OK)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // The input must be able to take the same type (it usually has it already).
    if (!(in->CurrentMediaType() == *pmt))
        return in->GetConnected()->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// Tries the upstream allocator first, passing on its read-only state. If the input has none yet or
// downstream rejects it, the base class negotiates another one, and Receive then copies.
HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    *ppAlloc = nullptr;
    CTransInPlaceInputPin* in = m_pTIPFilter->InputPin();
    IMemAllocator* upstream = in ? in->PeekAllocator() : nullptr;
    if (upstream) {
        ALLOCATOR_PROPERTIES props{}, actual{};
        upstream->GetProperties(&props);
        HRESULT hr = pPin->NotifyAllocator(upstream, in->IsReadOnly());
        if (SUCCEEDED(hr)) {
            // PeekAllocator lends its pointer, while the caller of this method expects a reference
            // of its own.
            upstream->AddRef();
            *ppAlloc = upstream;
            (void)actual;
            return S_OK;
        }
    }
    return CTransformOutputPin::DecideAllocator(pPin, ppAlloc);
}

CTransInPlaceFilter::CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT*, bool bModifiesData)
    : CTransformFilter(pName, pUnk, clsid), m_bModifiesData(bModifiesData) {}

// Replaces the base version to create in-place pins. Their display names are "Input" and "Output",
// but QueryId is inherited, so FindPin still knows them as "In" and "Out".
CBasePin* CTransInPlaceFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new CTransInPlaceInputPin("TransInPlace input pin", this, &hr, u"Input");
        m_pOutput = new CTransInPlaceOutputPin("TransInPlace output pin", this, &hr, u"Output");
        if (FAILED(hr)) {
            delete m_pInput;
            delete m_pOutput;
            m_pInput = nullptr;
            m_pOutput = nullptr;
            return nullptr;
        }
    }
    if (n == 0)
        return m_pInput;
    if (n == 1)
        return m_pOutput;
    return nullptr;
}

// Starts from the upstream allocator's properties so that a copied sample fits its new buffer,
// then fills the gaps. With no upstream allocator the request starts at zero and becomes one
// buffer.
HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    ALLOCATOR_PROPERTIES request{}, actual{};
    IMemAllocator* upstream = InputPin()->PeekAllocator();
    if (upstream)
        upstream->GetProperties(&request);
    if (request.cBuffers < 1)
        request.cBuffers = 1;
    if (request.cbBuffer < 1) {
        // The type's fixed sample size serves when upstream named no size: 4608 gives 4608-byte
        // buffers. A size of 0 means the type has none, and 65536 is used.
        ULONG size = InputPin()->CurrentMediaType().GetSampleSize();
        request.cbBuffer = size ? static_cast<LONG>(size) : 65536;
    }
    if (request.cbAlign < 1)
        request.cbAlign = pprop && pprop->cbAlign > 0 ? pprop->cbAlign : 1;
    HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties can succeed and still grant less than was asked. A smaller buffer is refused;
    // fewer buffers are accepted as long as there is one.
    if (actual.cbBuffer < request.cbBuffer || actual.cBuffers < 1)
        return E_FAIL;
    return S_OK;
}

HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) {
    // A new input type reconnects the output so that both carry the same type.
    if (dir == PINDIR_INPUT && m_pOutput && m_pOutput->IsConnected()) {
        // Equal types need no reconnection, so an input reconnected with the same type leaves the
        // output alone.
        if (!(m_pOutput->CurrentMediaType() == m_pInput->CurrentMediaType()))
            return ReconnectPin(m_pOutput, &m_pInput->CurrentMediaType());
    }
    (void)pReceivePin;
    return S_OK;
}

bool CTransInPlaceFilter::UsingDifferentAllocators() const {
    return InputPin()->PeekAllocator() != OutputPin()->PeekAllocator();
}

// Returns a new sample owned by the caller, or null when no buffer could be had or the data does
// not fit. Time stamps and flags come from InitializeOutputSample.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* pSource) {
    IMediaSample* out = nullptr;
    if (FAILED(InitializeOutputSample(pSource, &out)))
        return nullptr;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    pSource->GetPointer(&src);
    out->GetPointer(&dst);
    LONG len = pSource->GetActualDataLength();
    if (len > out->GetSize()) {
        out->Release();
        return nullptr;
    }
    if (len > 0)
        std::memcpy(dst, src, static_cast<size_t>(len));
    out->SetActualDataLength(len);
    AM_MEDIA_TYPE* pmt = nullptr;
    // S_OK means the sample carries a type change of its own, which has to travel with the copy.
    // The record received is a separate allocation and is freed here.
    if (pSource->GetMediaType(&pmt) == S_OK) {
        out->SetMediaType(pmt);
        DeleteMediaType(pmt);
    }
    return out;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample) {
    HRESULT hr;
    // Checked for each sample, so a newly negotiated allocator takes effect without further steps.
    if (UsingDifferentAllocators()) {
        IMediaSample* out = Copy(pSample);
        if (!out)
            return E_UNEXPECTED;
        // The transform works on the copy, so the upstream buffer keeps its contents.
        hr = Transform(out);
        if (hr == S_OK)
            hr = m_pOutput->Deliver(out);
        else if (hr == S_FALSE)
            hr = S_OK;
        out->Release();
        return hr;
    }
    hr = Transform(pSample);
    if (hr == S_OK)
        return m_pOutput->Deliver(pSample);
    // S_FALSE drops the sample, and upstream hears S_OK so that it keeps sending. There is no
    // Release on this path because the sample belongs to the caller.
    return hr == S_FALSE ? S_OK : hr;
}
