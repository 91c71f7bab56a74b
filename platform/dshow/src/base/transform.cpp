// CTransformFilter and its pins.
#include "dshow/transfrm.h"

#include <new>

#include "dshow/evcode.h"

using telvio::dshow::WideCompare;

// ---- input pin ----

CTransformInputPin::CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// This id must stay equal to the string FindPin compares with. The caller gets its own copy in
// task memory and frees it with CoTaskMemFree.
STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* Id) {
    return AMGetWideString(u"In", Id);
}

// The filter can refuse the peer first; the base checks run only when it does not.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
    HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
    // Compared with S_OK rather than tested with FAILED, so a filter that answers S_FALSE also
    // refuses the type.
    if (hr != S_OK)
        return hr;
    // With the output already connected, the new input type must also convert to the type the
    // output carries now, or the two connections would no longer fit together.
    CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
    if (out && out->IsConnected())
        return m_pTransformFilter->CheckTransform(pmt, &out->CurrentMediaType());
    return hr;
}

// The base records the type on the pin before the filter hears of it, so the filter's hook can
// already read it there.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
    HRESULT hr = CBasePin::SetMediaType(mt);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

// Without a connected output a sample has nowhere to go, so streaming is refused here before the
// base looks at its own state.
HRESULT CTransformInputPin::CheckStreaming() {
    if (!m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
    // Held through the whole transform and delivery. Stop takes the same lock, and so waits until
    // the sample in progress is finished.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // A success code other than S_OK, such as S_FALSE while flushing, means the sample is not to
    // be processed; it goes back to the caller as it is.
    if (hr == S_OK)
        hr = m_pTransformFilter->Receive(pSample);
    return hr;
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
    // The receive lock keeps the end of stream behind a sample still being transformed on another
    // thread.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr == S_OK)
        hr = m_pTransformFilter->EndOfStream();
    return hr;
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
    // The filter lock, not the receive lock: a Receive blocked downstream holds the receive lock,
    // and it is this flush that must get past it and release it.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // This pin starts refusing samples before the flush goes downstream, so no new one slips in
    // behind it.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The reverse order of BeginFlush: downstream leaves its flush before this pin accepts samples
    // again.
    HRESULT hr = m_pTransformFilter->EndFlush();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // The pin keeps the segment values for itself, then the filter hands the same values
    // downstream.
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---- output pin ----

CTransformOutputPin::CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// The pass-through object exists only if somebody asked for seeking or position; the pin holds one
// reference to it.
CTransformOutputPin::~CTransformOutputPin() {
    if (m_pPosition)
        m_pPosition->Release();
}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // The filter does not seek by itself. Both interfaces come from one pass-through object that
    // forwards to whatever feeds the input pin; it is made on the first request and kept for later
    // ones.
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IMediaSeeking)) {
        // Stops two simultaneous first requests from each creating an object.
        CAutoLock lock(m_pLock);
        if (!m_pPosition) {
            HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_pTransformFilter->m_pInput, &m_pPosition);
            if (FAILED(hr))
                return hr;
        }
        return m_pPosition->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* Id) {
    return AMGetWideString(u"Out", Id);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    CTransformInputPin* in = m_pTransformFilter->m_pInput;
    // The input has to be connected first, because the output types are judged against the input's
    // current type.
    if (!in || !in->IsConnected())
        return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

// An output type has no validity of its own: it is checked as the second half of a pair with the
// input's current type.
HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmtOut) {
    CTransformInputPin* in = m_pTransformFilter->m_pInput;
    if (!in || !in->IsConnected())
        return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), pmtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmtOut) {
    HRESULT hr = CBasePin::SetMediaType(pmtOut);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmtOut);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    CTransformInputPin* in = m_pTransformFilter->m_pInput;
    // Without an input there is nothing to derive types from, so the enumeration simply ends
    // instead of failing.
    if (!in || !in->IsConnected())
        return VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // S_FALSE means the filter did not deal with the quality message, which then travels upstream
    // through the input pin. Any other result, failures included, ends the matter here.
    if (hr != S_FALSE)
        return hr;
    if (!m_pTransformFilter->m_pInput)
        return VFW_E_NOT_FOUND;
    return m_pTransformFilter->m_pInput->PassNotify(q);
}

// ---- filter ----

CTransformFilter::CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

CTransformInputPin* CTransformFilter::MakeInputPin(HRESULT* phr) {
    // A failed allocation gives null instead of an exception; GetPin tests for it.
    return new (std::nothrow) CTransformInputPin("Transform input pin", this, phr, u"XForm In");
}

CTransformOutputPin* CTransformFilter::MakeOutputPin(HRESULT* phr) {
    return new (std::nothrow) CTransformOutputPin("Transform output pin", this, phr, u"XForm Out");
}

// Pins are created on the first call, whichever index is asked for, because a virtual call to
// MakeInputPin or MakeOutputPin from the constructor would not reach a derived class.
CBasePin* CTransformFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        CTransformInputPin* in = MakeInputPin(&hr);
        CTransformOutputPin* out = in && SUCCEEDED(hr) ? MakeOutputPin(&hr) : nullptr;
        // Both pins or neither: a constructor can also fail through hr while its object exists, so
        // both pointers are deleted. The members are set only afterwards, and Stop and Pause rely
        // on a non-null m_pInput implying a non-null m_pOutput.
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

// The comparison is case-sensitive. On success the caller owns a reference to the pin; for an
// unknown id it gets a null pointer with the error.
STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin || !Id)
        return E_POINTER;
    CBasePin* pin = nullptr;
    if (WideCompare(Id, u"In") == 0)
        pin = GetPin(0);
    else if (WideCompare(Id, u"Out") == 0)
        pin = GetPin(1);
    *ppPin = pin;
    if (!pin)
        return VFW_E_NOT_FOUND;
    pin->AddRef();
    return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // Pause does not call StartStreaming unless both pins are connected, so here only the state
    // needs to change.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
        return S_OK;
    }
    // The input first, so that no new sample comes in while we wait for the receive lock.
    m_pInput->Inactive();
    // Lock order is filter lock, then receive lock. Waiting here lets a running Receive end before
    // the output is deactivated and StopStreaming frees what Transform may be using.
    CAutoLock lock2(&m_csReceive);
    m_pOutput->Inactive();
    HRESULT hr = StopStreaming();
    // If StopStreaming fails, the state is left unchanged and a later Stop runs the whole sequence
    // again.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = FALSE;
    }
    return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused)
        return S_OK;
    if (!m_pInput || !m_pInput->IsConnected()) {
        // With no input, no data will ever arrive, so downstream is told the stream has ended
        // rather than left waiting. The flag limits this to once until the next Stop.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = TRUE;
        }
        m_State = State_Paused;
        return S_OK;
    }
    if (!m_pOutput->IsConnected()) {
        m_State = State_Paused;
        return S_OK;
    }
    // Coming from running, streaming has already been started and must not be started twice.
    if (m_State == State_Stopped) {
        CAutoLock lock2(&m_csReceive);
        hr = StartStreaming();
    }
    // The base call activates the pins, so StartStreaming has finished before samples can flow.
    if (SUCCEEDED(hr))
        hr = CBaseFilter::Pause();
    m_bSampleSkipped = FALSE;
    m_bQualityChanged = FALSE;
    return hr;
}

// A filter overrides this, or replaces Receive so that it is not called, as CTransInPlaceFilter
// does.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) {
    return E_UNEXPECTED;
}

// Gets an empty buffer from the output pin and copies the sample's properties to it, but not its
// data. On success the caller owns the reference in *ppOutSample.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
    *ppOutSample = nullptr;
    IMediaSample* out = nullptr;
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (pSample->IsSyncPoint() != S_OK)
        flags |= AM_GBF_NOTASYNCPOINT;
    REFERENCE_TIME start = 0, stop = 0;
    // Three outcomes matter below: S_OK gives start and stop, another success code gives a start
    // only, and a failure means the sample has no time stamps.
    HRESULT thr = pSample->GetTime(&start, &stop);
    HRESULT hr =
        m_pOutput->GetDeliveryBuffer(&out, SUCCEEDED(thr) ? &start : nullptr, SUCCEEDED(thr) ? &stop : nullptr, flags);
    if (FAILED(hr))
        return hr;
    if (SUCCEEDED(thr))
        out->SetTime(&start, thr == S_OK ? &stop : nullptr);
    else
        out->SetTime(nullptr, nullptr);
    out->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
    out->SetPreroll(pSample->IsPreroll() == S_OK);
    // A skipped sample leaves a gap that downstream must know of, even when the input itself was
    // continuous.
    out->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped);
    LONGLONG mStart, mStop;
    if (pSample->GetMediaTime(&mStart, &mStop) == S_OK)
        out->SetMediaTime(&mStart, &mStop);
    else
        out->SetMediaTime(nullptr, nullptr);
    *ppOutSample = out;
    return S_OK;
}

// Transform's result decides: a failure goes upstream, S_OK delivers, and another success code
// drops the sample. For example, if the second of three samples gives S_FALSE, the third goes out
// marked as a discontinuity and the flag is then cleared.
HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(pSample, &out);
    if (FAILED(hr))
        return hr;
    hr = Transform(pSample, out);
    if (FAILED(hr)) {
        out->Release();
        return hr;
    }
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = FALSE;
    } else {
        // S_FALSE: the sample is skipped; the next one carries a discontinuity.
        m_bSampleSkipped = TRUE;
        // Upstream must not see S_FALSE, which as an answer to Receive means that no more samples
        // are wanted.
        hr = S_OK;
        // One event per run of streaming, however many samples are dropped; Pause clears the flag.
        if (!m_bQualityChanged) {
            NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
            m_bQualityChanged = TRUE;
        }
    }
    // Drops this method's own reference, whether the sample was delivered or skipped.
    out->Release();
    return hr;
}

// This class queues no samples, so the end can be forwarded at once. A filter that holds data back
// has to send it out first.
HRESULT CTransformFilter::EndOfStream() {
    if (!m_pOutput)
        return S_OK;
    return m_pOutput->DeliverEndOfStream();
}

HRESULT CTransformFilter::BeginFlush() {
    if (!m_pOutput)
        return S_OK;
    return m_pOutput->DeliverBeginFlush();
}

HRESULT CTransformFilter::EndFlush() {
    if (!m_pOutput)
        return S_OK;
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (!m_pOutput)
        return S_OK;
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}
