// CBasePin, CBaseOutputPin and CBaseInputPin: connection, allocator negotiation and delivery.
#include "dshow/amfilter.h"
#include "dshow/evcode.h"

#include <cstring>

using telvio::dshow::WideCopy;
using telvio::dshow::WideDuplicate;

// Connects pins, settles the media type and allocator, and passes samples and stream events
// between them. Connect tries types through AgreeMediaType, TryMediaTypes and AttemptConnection,
// which calls ReceiveConnection on the other pin; both sides then run CompleteConnect, where an
// output pin chooses the allocator. BreakConnect drops what CheckConnect and CompleteConnect
// acquired, after a failed attempt as well as on disconnection. While streaming, an output pin's
// Deliver calls the other pin's Receive, which first checks for stopped, flushing and error
// states. Connection changes are made under m_pLock.
CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT*, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
    m_pName = WideDuplicate(pName ? pName : u"");
}

CBasePin::~CBasePin() {
    delete[] m_pName;
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IPin))
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (IsEqualIID(riid, IID_IQualityControl))
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no count of its own: each reference on it is a reference on the filter. Holding a pin
// therefore keeps its filter alive, and releasing one doesn't destroy the pin by itself.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION pd;
    HRESULT hr = pPin->QueryDirection(&pd);
    if (FAILED(hr))
        return hr;
    if (pd == m_dir)
        return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = m_mt.Set(*pmt);
    return hr;
}

// The base class has no types to offer. CEnumMediaTypes::Next takes this error as the end of the
// list, so a pin that doesn't override the method enumerates nothing.
HRESULT CBasePin::GetMediaType(int, CMediaType*) {
    return E_UNEXPECTED;
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckMediaType(pmt);
    // S_FALSE is a refusal as well. It is turned into an error code because the callers test with
    // SUCCEEDED and would take it for a connection.
    if (hr != S_OK)
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    // Set before ReceiveConnection and CompleteConnect, so that the peer is already in place while
    // they run.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pReceivePin);
            if (SUCCEEDED(hr))
                return hr;
            // The other pin has already accepted, so it has to be told to undo that. What this pin
            // took in CheckConnect is kept, because TryMediaTypes may go on with another type;
            // Connect calls BreakConnect once everything has failed.
            pReceivePin->Disconnect();
        }
    }
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    return hr;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    HRESULT hr = pEnum->Reset();
    if (FAILED(hr))
        return hr;
    // Returned if no attempt gives a better reason. After VFW_E_TYPE_NOT_ACCEPTED,
    // VFW_E_NO_TRANSPORT and E_FAIL in turn, the result is VFW_E_NO_TRANSPORT; of several telling
    // codes the last one wins.
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* pMediaType = nullptr;
        ULONG fetched = 0;
        hr = pEnum->Next(1, &pMediaType, &fetched);
        if (hr != S_OK || fetched != 1)
            return hrFailure;
        CMediaType candidate(*pMediaType);
        // candidate has its own copy, so the enumerated type can be freed before the attempt,
        // whatever its outcome.
        DeleteMediaType(pMediaType);
        if (!pmt || candidate.MatchesPartial(pmt)) {
            hr = AttemptConnection(pReceivePin, &candidate);
            if (SUCCEEDED(hr))
                return hr;
            // Keep the most telling reason.
            if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
                hrFailure = hr;
        }
    }
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A type with its major and format GUIDs given is tried once, with no fallback to the lists. A
    // partial one only narrows the two lists below.
    if (pmt && !pmt->IsPartiallySpecified())
        return AttemptConnection(pReceivePin, pmt);
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int i = 0; i < 2; ++i) {
        // With m_bTryMyTypesFirst false, pass 0 compares true with false and takes the other pin's
        // list, and pass 1 takes this pin's. With it true, the order is reversed.
        bool theirs = (i == 0) != m_bTryMyTypesFirst;
        IEnumMediaTypes* pEnum = nullptr;
        HRESULT hr = theirs ? pReceivePin->EnumMediaTypes(&pEnum) : EnumMediaTypes(&pEnum);
        if (SUCCEEDED(hr) && pEnum) {
            hr = TryMediaTypes(pReceivePin, pmt, pEnum);
            pEnum->Release();
            if (SUCCEEDED(hr))
                return S_OK;
            if (hr != VFW_E_NO_ACCEPTABLE_TYPES)
                hrFailure = hr;
        }
    }
    return hrFailure;
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        // CheckConnect may already have acquired an interface, as CBaseOutputPin does, so even an
        // early failure goes through BreakConnect.
        BreakConnect();
        return hr;
    }
    CMediaType partial;
    const CMediaType* ptype = nullptr;
    if (pmt) {
        partial = *pmt;
        ptype = &partial;
    }
    hr = AgreeMediaType(pReceivePin, ptype);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive)
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    // The receiving side doesn't negotiate: it takes or refuses exactly the type offered, and
    // trying another is left to the connecting pin.
    CMediaType mt(*pmt);
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

// Takes no lock and doesn't check the state; Disconnect does both before calling it. S_FALSE means
// there was no connection to undo.
HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected)
        return S_FALSE;
    // BreakConnect runs while m_Connected is still set and can stop the disconnection: if it
    // fails, the pin stays connected.
    HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
    if (!pPin)
        return E_POINTER;
    IPin* connected = m_Connected;
    *pPin = connected;
    if (!connected)
        return VFW_E_NOT_CONNECTED;
    connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The caller owns the copied format block and has to free it. An unconnected pin gives the
    // empty defaults, with no block to free.
    if (IsConnected())
        return CopyMediaType(pmt, &m_mt);
    std::memset(pmt, 0, sizeof *pmt);
    pmt->lSampleSize = 1;
    pmt->bFixedSizeSamples = TRUE;
    pmt->pbFormat = nullptr;
    pmt->cbFormat = 0;
    pmt->pUnk = nullptr;
    return VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo)
        return E_POINTER;
    pInfo->pFilter = m_pFilter;
    // The caller must release pFilter.
    m_pFilter->AddRef();
    WideCopy(pInfo->achName, MAX_PIN_NAME, m_pName);
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir)
        return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

// The name doubles as the identifier that CBaseFilter::FindPin compares. The string is a copy that
// the caller frees with CoTaskMemFree.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    return AMGetWideString(m_pName, Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt)
        return E_POINTER;
    CMediaType mt(*pmt);
    HRESULT hr = CheckMediaType(&mt);
    // The question is a plain yes or no, so errors from CheckMediaType also become S_FALSE.
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = new CEnumMediaTypes(this, nullptr);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    // By DirectShow convention this answer means that each input pin of the filter is connected to
    // each of its output pins.
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    // Stored without a reference, so the sink has to stay alive while it is set.
    // CBaseInputPin::PassNotify prefers it to the connected pin.
    m_pQSink = piqc;
    return S_OK;
}

// ---- CBaseOutputPin ----

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
    // m_pInputPin comes from CheckConnect, which must have succeeded first.
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    // Samples are handed over through IMemInputPin, so a pin without it can't be connected. The
    // reference is kept until BreakConnect.
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    if (FAILED(hr))
        return VFW_E_NO_TRANSPORT;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        // The allocator is decommitted before it is let go. If that fails, the method returns with
        // both the allocator and m_pInputPin still held, and DisconnectInternal leaves the
        // connection standing.
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return CreateMemoryAllocator(ppAlloc);
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin)
        return E_POINTER;
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop{};
    // The result is ignored because a pin may have no requirements; CBaseInputPin returns
    // E_NOTIMPL. prop then stays zeroed, and only the alignment needs a minimum of 1.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0)
        prop.cbAlign = 1;

    // The receiving pin's own allocator is tried first. It has to be obtained, sized by
    // DecideBufferSize and then accepted through NotifyAllocator. On success its reference stays
    // in *ppAlloc, which is m_pAllocator when called from CompleteConnect.
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }

    // The second choice is an allocator made by this pin, put through the same steps. If this
    // fails too, its error is returned and not that of the first attempt.
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                          DWORD dwFlags) {
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Calls straight into the downstream pin on the caller's thread. Its result comes back unchanged,
// so a caller sees the S_FALSE that CBaseInputPin gives while flushing.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    // An allocator hands out buffers only while committed, so this must happen before
    // GetDeliveryBuffer can succeed.
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = false;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    // Decommitting makes a GetBuffer call that is waiting for a free sample fail, so that a
    // blocked streaming thread can finish.
    return m_pAllocator->Decommit();
}

// End-of-stream and flush calls travel downstream and arrive at input pins. An output pin sends
// them with the Deliver methods below and refuses them when it is the receiver.
STDMETHODIMP CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* peer = m_Connected;
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* peer = m_Connected;
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* peer = m_Connected;
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    IPin* peer = m_Connected;
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    return peer->NewSegment(tStart, tStop, dRate);
}

// ---- CBaseInputPin ----

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IMemInputPin))
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // Created on the first request and kept until NotifyAllocator replaces it. The pin holds one
    // reference and the caller gets another.
    if (!m_pAllocator) {
        HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
        if (FAILED(hr))
            return hr;
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    IMemAllocator* old = m_pAllocator;
    // The new allocator is referenced before the old one is released, because both can be the same
    // object: the one GetAllocator handed out.
    pAllocator->AddRef();
    m_pAllocator = pAllocator;
    if (old)
        old->Release();
    m_bReadOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

// Only S_OK lets a sample through. The order decides the answer: a stopped pin reports
// VFW_E_WRONG_STATE even while flushing, and a flush hides an earlier run-time error behind
// S_FALSE, which isn't a failure code.
HRESULT CBaseInputPin::CheckStreaming() {
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample)
        return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    AM_MEDIA_TYPE* pmt = nullptr;
    // A sample carries a type only when the format changes; otherwise the type agreed at
    // connection stays in force.
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
        CMediaType mt(*pmt);
        DeleteMediaType(pmt);
        if (CheckMediaType(&mt) != S_OK) {
            // From here CheckStreaming refuses samples with VFW_E_RUNTIME_ERROR until EndFlush,
            // Active or Inactive clears the flag. The stream is ended before the graph is told to
            // abort.
            m_bRunTimeError = true;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
        SetMediaType(&mt);
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed)
        return E_POINTER;
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    while (nSamples-- > 0) {
        // *nSamplesProcessed is also the index of the next sample. If the third of five is refused
        // with S_FALSE, the count stays at 2 and S_FALSE is returned.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK)
            break;
        ++*nSamplesProcessed;
    }
    return hr;
}

// S_FALSE promises that Receive won't block. It is given only if the filter has an output pin and
// each connected output's peer gives the same promise. Unconnected outputs don't count against it,
// and a filter with no outputs answers S_OK.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    int pins = m_pFilter->GetPinCount();
    int outputs = 0;
    for (int i = 0; i < pins; ++i) {
        CBasePin* pin = m_pFilter->GetPin(i);
        if (!pin)
            continue;
        PIN_DIRECTION dir;
        if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
            continue;
        ++outputs;
        IPin* peer = pin->GetConnected();
        if (!peer)
            continue;
        IMemInputPin* input = nullptr;
        if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
            HRESULT hr = input->ReceiveCanBlock();
            input->Release();
            // Errors are treated like S_OK here: anything short of a clear S_FALSE means that the
            // call may block.
            if (hr != S_FALSE)
                return S_OK;
        } else {
            return S_OK;
        }
    }
    return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    // From now on CheckStreaming answers S_FALSE, so samples still on their way are turned down
    // until EndFlush.
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    // A flush also ends the run-time error state, so receiving can start again without a stop.
    m_bRunTimeError = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

// Sends a quality message to the sink given to SetSink or, without one, to the connected pin
// upstream. VFW_E_NOT_FOUND means that neither could take it.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
    if (m_pQSink)
        return m_pQSink->Notify(m_pFilter, q);
    IPin* peer = m_Connected;
    if (!peer)
        return VFW_E_NOT_FOUND;
    IQualityControl* qc = nullptr;
    HRESULT hr = peer->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc));
    if (FAILED(hr))
        return VFW_E_NOT_FOUND;
    hr = qc->Notify(m_pFilter, q);
    qc->Release();
    return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
    // This also runs after connection attempts that failed before an allocator was set, so a null
    // pointer is normal here.
    if (m_pAllocator) {
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Active() {
    // Flags left from an earlier run would make CheckStreaming refuse the first sample.
    m_bRunTimeError = false;
    m_bFlushing = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    // CBaseFilter::Stop records this error but still goes on to the remaining pins.
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    m_bFlushing = FALSE;
    return m_pAllocator->Decommit();
}
