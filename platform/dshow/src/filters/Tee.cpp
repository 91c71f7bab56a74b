/*
 * Hands what arrives on one input to the connected outputs, on the upstream thread. The input's
 * media type rules: outputs offer and accept only that type and are reconnected when the input
 * changes it. DecideAllocator settles whether an output shares the input's allocator and forwards
 * the sample itself or copies into its own pool; Active, Inactive, BreakConnect and DeliverSample
 * follow the m_bShared flag it leaves. Samples and end of stream are serialised by m_csReceive,
 * flushes and growth of the pin list by m_csFilter.
 */
#include "Tee.h"

#include "dshow/sysfilters.h"
#include "dshow/uuids.h"

#include <cstring>
#include <string>

namespace {
const AMOVIESETUP_MEDIATYPE kAnyType[] = {{&GUID_NULL, &GUID_NULL}};
const AMOVIESETUP_PIN kSmartPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAnyType},
    {const_cast<LPWSTR>(u"Capture"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAnyType},
    {const_cast<LPWSTR>(u"Preview"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAnyType},
};
// The last TRUE is bMany: the output is registered once, although the filter makes as many
// numbered instances as are needed.
const AMOVIESETUP_PIN kInfPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAnyType},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, TRUE, &GUID_NULL, nullptr, 1, kAnyType},
};
} // namespace

// The tees are inserted by the capture graph builder or by name, never by intelligent connect.
const AMOVIESETUP_FILTER g_SmartTeeSetup = {&CLSID_SmartTee, u"Smart Tee", MERIT_DO_NOT_USE, 3, kSmartPins, nullptr};
const AMOVIESETUP_FILTER g_InfTeeSetup = {&CLSID_InfTee, u"Infinite Pin Tee Filter", MERIT_DO_NOT_USE, 2, kInfPins,
                                          nullptr};

CUnknown* CreateSmartTee(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CTeeFilter(pUnk, phr, true);
}

CUnknown* CreateInfTee(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CTeeFilter(pUnk, phr, false);
}

// ---- input ----

CTeeInputPin::CTeeInputPin(CTeeFilter* pFilter, HRESULT* phr)
    : CBaseInputPin("Tee input", pFilter, &pFilter->m_csFilter, phr, u"Input"), m_pTee(pFilter) {}

// Asking the peers now lets CompleteConnect move their connections to this type later. Anything
// but S_OK counts as a refusal, and with no output connected any type passes.
HRESULT CTeeInputPin::CheckMediaType(const CMediaType* pmt) {
    // Every connected output must be able to take the type too.
    for (CTeeOutputPin* out : m_pTee->Outputs()) {
        IPin* peer = out->GetConnected();
        if (peer && peer->QueryAccept(pmt) != S_OK)
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

// Runs the base class first, so outputs are touched only when the input's own connection holds.
// Outputs that already have this type are left alone, so reconnecting with the same type does not
// disturb them.
HRESULT CTeeInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    // Outputs connected with another type follow the input.
    for (CTeeOutputPin* out : m_pTee->Outputs())
        if (out->IsConnected() && !(out->CurrentMediaType() == m_mt))
            m_pTee->ReconnectPin(out, &m_mt);
    return S_OK;
}

// The outputs keep their peers while the input is unconnected; CompleteConnect brings them to the
// new type on the next connection.
HRESULT CTeeInputPin::BreakConnect() {
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CTeeInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pTee->m_csReceive);
    // The base class checks the pin's state first, for instance that no flush is under way; a
    // sample it does not accept with S_OK reaches no output.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    HRESULT result = S_OK;
    int delivered = 0, connected = 0;
    for (CTeeOutputPin* out : m_pTee->Outputs()) {
        if (!out->IsConnected())
            continue;
        ++connected;
        // S_FALSE, such as a dropped preview frame, counts neither as delivered nor as failed.
        // Results of S_OK and E_FAIL give S_OK in the end; E_FAIL alone gives E_FAIL; a lone
        // S_FALSE leaves result at S_OK and the stream goes on. Of several failures the first is
        // returned.
        HRESULT r = out->DeliverSample(pSample);
        if (r == S_OK)
            ++delivered;
        else if (FAILED(r) && SUCCEEDED(result))
            result = r;
    }
    // One output refusing must not stop the others; only when all fail does the stream stop.
    return connected == 0 || delivered > 0 ? S_OK : result;
}

STDMETHODIMP CTeeInputPin::EndOfStream() {
    // The same lock as in Receive, so the end of the stream cannot overtake a sample still being
    // handed out.
    CAutoLock lock(&m_pTee->m_csReceive);
    for (CTeeOutputPin* out : m_pTee->Outputs())
        if (out->IsConnected())
            out->DeliverEndOfStream();
    return S_OK;
}

STDMETHODIMP CTeeInputPin::BeginFlush() {
    // Must not take m_csReceive: Receive may hold it while blocked downstream or waiting for a
    // buffer, and this flush is what frees it. The input is marked as flushing before the outputs
    // are told, so no new sample slips in behind the flush.
    CAutoLock lock(&m_pTee->m_csFilter);
    CBaseInputPin::BeginFlush();
    for (CTeeOutputPin* out : m_pTee->Outputs())
        if (out->IsConnected())
            out->DeliverBeginFlush();
    return S_OK;
}

STDMETHODIMP CTeeInputPin::EndFlush() {
    // The reverse order of BeginFlush: the outputs leave the flush first, and only then does the
    // input accept samples again.
    CAutoLock lock(&m_pTee->m_csFilter);
    for (CTeeOutputPin* out : m_pTee->Outputs())
        if (out->IsConnected())
            out->DeliverEndFlush();
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTeeInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    for (CTeeOutputPin* out : m_pTee->Outputs())
        if (out->IsConnected())
            out->DeliverNewSegment(tStart, tStop, dRate);
    return S_OK;
}

// ---- outputs ----

CTeeOutputPin::CTeeOutputPin(CTeeFilter* pFilter, HRESULT* phr, LPCWSTR pName, const GUID& category, bool preview)
    : CBaseOutputPin("Tee output", pFilter, &pFilter->m_csFilter, phr, pName), m_pTee(pFilter), m_category(category),
      m_bPreview(preview) {}

// Only pins with a category show the property set: the Smart Tee's two outputs do, while those of
// the Infinite Pin Tee are built with GUID_NULL and do not.
STDMETHODIMP CTeeOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IKsPropertySet) && !IsEqualGUID(m_category, GUID_NULL))
        return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTeeOutputPin::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData, DWORD cbPropData,
                                DWORD* pcbReturned) {
    if (!IsEqualGUID(guidPropSet, AMPROPSETID_Pin))
        return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    // A caller may ask for the size alone by passing no data buffer. The 16 bytes needed are
    // reported before the buffer is checked, so a caller whose buffer is too small learns the size
    // as well.
    if (!pPropData && !pcbReturned)
        return E_POINTER;
    if (pcbReturned)
        *pcbReturned = sizeof(GUID);
    if (!pPropData)
        return S_OK;
    if (cbPropData < sizeof(GUID))
        return E_UNEXPECTED;
    std::memcpy(pPropData, &m_category, sizeof(GUID));
    return S_OK;
}

STDMETHODIMP CTeeOutputPin::QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) {
    if (!IsEqualGUID(guidPropSet, AMPROPSETID_Pin))
        return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    // Read only, in keeping with Set, which returns E_NOTIMPL.
    if (pTypeSupport)
        *pTypeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

// Since the type must equal the input's, no output can be connected before the input is.
HRESULT CTeeOutputPin::CheckMediaType(const CMediaType* pmt) {
    CTeeInputPin* in = m_pTee->Input();
    if (!in->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return in->CurrentMediaType() == *pmt ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTeeOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    CTeeInputPin* in = m_pTee->Input();
    if (iPosition < 0)
        return E_INVALIDARG;
    if (!in->IsConnected() || iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pMediaType = in->CurrentMediaType();
    return S_OK;
}

HRESULT CTeeOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    *ppAlloc = nullptr;
    // Cleared before the choice, so that a flag from an earlier connection cannot outlive it. If
    // the peer refuses the upstream allocator, the pin falls back to a pool of its own.
    m_bShared = false;
    // The capture side passes the input's buffers on read-only; the preview always copies, so that a slow
    // preview never holds the capture's buffers.
    IMemAllocator* upstream = m_pTee->Input()->PeekAllocator();
    if (upstream && !m_bPreview && SUCCEEDED(pPin->NotifyAllocator(upstream, TRUE))) {
        // This reference belongs to whoever receives ppAlloc; for a shared allocator BreakConnect
        // gives it back.
        upstream->AddRef();
        *ppAlloc = upstream;
        m_bShared = true;
        return S_OK;
    }
    return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
}

// Sizes the pool for copies. If the peer asks for nothing and upstream has 4 buffers of 1036800
// bytes, a preview gets 2 such buffers and any other copying output gets 4. With no upstream size
// either, the type's sample size is used, or 65536 for types of variable size.
HRESULT CTeeOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    ALLOCATOR_PROPERTIES request = *pProp, actual{};
    IMemAllocator* upstream = m_pTee->Input()->PeekAllocator();
    ALLOCATOR_PROPERTIES up{};
    if (upstream)
        upstream->GetProperties(&up);
    if (request.cBuffers < 1)
        request.cBuffers = m_bPreview ? 2 : (up.cBuffers > 0 ? up.cBuffers : 1);
    if (request.cbBuffer < up.cbBuffer)
        request.cbBuffer = up.cbBuffer;
    if (request.cbBuffer < 1) {
        ULONG size = m_pTee->Input()->CurrentMediaType().GetSampleSize();
        request.cbBuffer = size ? static_cast<LONG>(size) : 65536;
    }
    if (request.cbAlign < 1)
        request.cbAlign = 1;
    HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant less than was asked; smaller buffers would cut samples short, so the
    // connection fails instead.
    return actual.cbBuffer < request.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CTeeOutputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr))
        m_pTee->OutputConnected();
    return hr;
}

HRESULT CTeeOutputPin::BreakConnect() {
    HRESULT hr;
    // The base class would decommit the allocator and so starve the other outputs that share it;
    // here only the two references are dropped. m_bShared is cleared after the branch, because it
    // chooses the path.
    if (m_bShared && m_pAllocator) {
        // Not ours to decommit: the input's side does that.
        m_pAllocator->Release();
        m_pAllocator = nullptr;
        if (m_pInputPin) {
            m_pInputPin->Release();
            m_pInputPin = nullptr;
        }
        hr = S_OK;
    } else {
        hr = CBaseOutputPin::BreakConnect();
    }
    m_bShared = false;
    m_pTee->OutputDisconnected();
    return hr;
}

HRESULT CTeeOutputPin::Active() {
    // The input's side commits and decommits a shared allocator. Inactive keeps to the same rule,
    // so stopping this pin does not take buffers away from the rest.
    if (m_bShared)
        return S_OK;
    return CBaseOutputPin::Active();
}

HRESULT CTeeOutputPin::Inactive() {
    if (m_bShared)
        return S_OK;
    return CBaseOutputPin::Inactive();
}

// A shared sample goes on untouched, with its times and flags. Otherwise it is copied into a
// buffer of this pin's pool, and everything the receiver needs has to be copied with it by hand.
HRESULT CTeeOutputPin::DeliverSample(IMediaSample* pSample) {
    if (m_bShared)
        return Deliver(pSample);
    IMediaSample* out = nullptr;
    // The preview never waits for a buffer: when none is free the frame is dropped.
    HRESULT hr = GetDeliveryBuffer(&out, nullptr, nullptr, m_bPreview ? AM_GBF_NOWAIT : 0);
    // S_FALSE marks a dropped preview frame, which Receive does not count as a failure; an output
    // that is no preview reports the real error.
    if (FAILED(hr))
        return m_bPreview ? S_FALSE : hr;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    pSample->GetPointer(&src);
    out->GetPointer(&dst);
    // A sample longer than the pool's buffer is cut to the buffer's size, so the copy cannot run
    // over.
    LONG len = pSample->GetActualDataLength();
    if (len > out->GetSize())
        len = out->GetSize();
    if (len > 0)
        std::memcpy(dst, src, static_cast<size_t>(len));
    out->SetActualDataLength(len);
    if (m_bPreview) {
        // Untimed: the preview renders at once instead of waiting for (or dropping behind) the capture clock.
        out->SetTime(nullptr, nullptr);
    } else {
        REFERENCE_TIME start, stop;
        // GetTime can succeed with a start time but no stop time; the stop variable is then
        // meaningless and null is passed on instead.
        HRESULT th = pSample->GetTime(&start, &stop);
        if (SUCCEEDED(th))
            out->SetTime(&start, th == S_OK ? &stop : nullptr);
        LONGLONG ms, me;
        if (pSample->GetMediaTime(&ms, &me) == S_OK)
            out->SetMediaTime(&ms, &me);
    }
    // These getters answer S_FALSE for no, which SUCCEEDED would take for yes, hence the
    // comparison with S_OK.
    out->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK);
    out->SetPreroll(pSample->IsPreroll() == S_OK);
    AM_MEDIA_TYPE* pmt = nullptr;
    // S_OK means this sample brings a change of format, which must travel with the copy. The
    // returned type is the caller's to free.
    if (pSample->GetMediaType(&pmt) == S_OK) {
        out->SetMediaType(pmt);
        DeleteMediaType(pmt);
    }
    hr = Deliver(out);
    out->Release();
    return hr;
}

// ---- filter ----

CTeeFilter::CTeeFilter(LPUNKNOWN pUnk, HRESULT* phr, bool smart)
    : CBaseFilter(smart ? "Smart Tee" : "Infinite Pin Tee", pUnk, &m_csFilter, smart ? CLSID_SmartTee : CLSID_InfTee),
      m_bSmart(smart) {
    m_pInput = new CTeeInputPin(this, phr);
    if (smart) {
        m_outputs.push_back(new CTeeOutputPin(this, phr, u"Capture", PIN_CATEGORY_CAPTURE, false));
        m_outputs.push_back(new CTeeOutputPin(this, phr, u"Preview", PIN_CATEGORY_PREVIEW, true));
    } else {
        m_outputs.push_back(new CTeeOutputPin(this, phr, u"Output1", GUID_NULL, false));
        // Output1 exists already, so the first output added by OutputConnected is named Output2.
        m_nextOutput = 2;
    }
}

CTeeFilter::~CTeeFilter() {
    delete m_pInput;
    for (CTeeOutputPin* p : m_outputs)
        delete p;
}

int CTeeFilter::GetPinCount() {
    CAutoLock lock(&m_csFilter);
    return 1 + static_cast<int>(m_outputs.size());
}

// Pin 0 is the input and pin n is m_outputs[n - 1]; the lock keeps the vector still while
// OutputConnected may be growing it.
CBasePin* CTeeFilter::GetPin(int n) {
    CAutoLock lock(&m_csFilter);
    if (n == 0)
        return m_pInput;
    if (n > 0 && n <= static_cast<int>(m_outputs.size()))
        return m_outputs[static_cast<size_t>(n - 1)];
    return nullptr;
}

// Keeps a spare output available: as long as one is free nothing is added. When Output1 is
// connected and no other is left, Output2 appears and m_nextOutput moves to 3, so names are not
// used twice.
void CTeeFilter::OutputConnected() {
    if (m_bSmart)
        return;
    CAutoLock lock(&m_csFilter);
    for (CTeeOutputPin* p : m_outputs)
        if (!p->IsConnected() && p != nullptr)
            return;
    std::string name = "Output" + std::to_string(m_nextOutput++);
    std::u16string wide(name.begin(), name.end());
    HRESULT hr = S_OK;
    m_outputs.push_back(new CTeeOutputPin(this, &hr, wide.c_str(), GUID_NULL, false));
    // Tells pin enumerators that the list has changed, so that they start afresh and find the new
    // pin.
    IncrementPinVersion();
}

// A disconnected output becomes a spare itself, so OutputConnected adds no further one until it is
// in use again.
void CTeeFilter::OutputDisconnected() {
    if (m_bSmart)
        return;
    // The unconnected spare stays; nothing is removed while enumerators may hold positions.
}
