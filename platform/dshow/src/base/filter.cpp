// CBaseFilter and the pin and media-type enumerators.
#include "dshow/amfilter.h"
#include "dshow/evcode.h"

using telvio::dshow::WideCompare;
using telvio::dshow::WideCopy;
using telvio::dshow::WideDuplicate;

// Drives a filter's state, clock, graph membership and pin lookup, and walks pins and media types
// through two enumerators. Stop, Pause and Run take m_pLock and call Inactive, Active or Run on
// the connected pins, with Run going through Pause first when the filter is stopped.
// JoinFilterGraph supplies the graph and the event sink that ReconnectPin and NotifyEvent use
// later. Each enumerator holds a reference on its filter or pin and saves a version number, so
// that it can refuse to go on after a change until Reset.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    if (m_pClock)
        m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IBaseFilter))
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaFilter))
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (IsEqualIID(riid, IID_IPersist))
        return GetInterface(static_cast<IPersist*>(this), ppv);
    if (IsEqualIID(riid, IID_IAMovieSetup))
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    if (!pClsID)
        return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

// The timeout is ignored because a successful Stop, Pause or Run has set m_State before it
// returns, which leaves no pending transition to wait for.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
    if (!State)
        return E_POINTER;
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the clock already
    // held can't destroy it in between.
    if (pClock)
        pClock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    // The caller must release this reference. A filter without a clock still answers S_OK, with a
    // null pointer.
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hrResult = S_OK;
    if (m_State != State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Inactive();
                // The first failure is kept and the loop goes on, so one pin's error doesn't leave
                // later pins active. If the second and third pins fail, the second one's code is
                // returned.
                if (FAILED(hr) && SUCCEEDED(hrResult))
                    hrResult = hr;
            }
        }
    }
    // Set even when a pin failed: the filter counts as stopped and the error is only reported.
    m_State = State_Stopped;
    return hrResult;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way out of State_Stopped. Pausing a running filter changes
    // nothing but m_State.
    if (m_State == State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    // Stored before any pin runs, because StreamTime reads this copy without taking m_pLock.
    m_tStartShared = tStart;
    if (m_State == State_Stopped) {
        // Pause takes m_pLock a second time on the same thread, so the lock has to be recursive.
        // After a failed Pause no pin is told to run.
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(tStart);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    REFERENCE_TIME now;
    HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr))
        return hr;
    // Stream time is the clock's time less the start given to Run. A clock at 50,000,000 and a
    // start of 30,000,000 give 20,000,000, which is two seconds in 100-nanosecond units. Before
    // the start time is reached the result is negative.
    rtStream = now - m_tStartShared.load();
    return S_OK;
}

BOOL CBaseFilter::IsActive() const {
    return m_State == State_Paused || m_State == State_Running;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = new CEnumPins(this, nullptr);
    return S_OK;
}

// Compares Id with what each pin's QueryId returns, which for CBasePin is the pin's name. The
// first match wins, so the pins of one filter need distinct names to be found.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin || !Id)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        if (!pin)
            continue;
        LPWSTR id = nullptr;
        if (SUCCEEDED(pin->QueryId(&id))) {
            bool match = WideCompare(id, Id) == 0;
            // QueryId hands out task memory. It is freed before the result is tested, so a match
            // and a miss both release it.
            CoTaskMemFree(id);
            if (match) {
                *ppPin = pin;
                pin->AddRef();
                return S_OK;
            }
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo)
        return E_POINTER;
    WideCopy(pInfo->achName, MAX_FILTER_NAME, m_pName);
    pInfo->pGraph = m_pGraph;
    // The caller gets its own reference on the graph and must release it. pGraph is null while the
    // filter belongs to no graph.
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

// A null pGraph means leaving the graph: the graph and sink pointers are cleared, and from then on
// NotifyEvent and ReconnectPin return errors. The name is copied, so pName need not outlive the
// call.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph) {
        // Not kept as a reference: the graph holds the filter and outlives its membership.
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
            m_pSink->Release();
    }
    delete[] m_pName;
    m_pName = pName ? WideDuplicate(pName) : nullptr;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    REGFILTER2 rf2{};
    // Version 1 of REGFILTER2 describes the pins through cPins and rgPins, which are filled in
    // below.
    rf2.dwVersion = 1;
    rf2.dwMerit = setup->dwMerit;
    rf2.cPins = setup->nPins;
    rf2.rgPins = setup->lpPin;
    return telvio::dshow::RegisterFilterData(*setup->clsID, setup->strName, setup->dwMerit, setup->clsCategory, nullptr,
                                             &rf2);
}

STDMETHODIMP CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    return telvio::dshow::UnregisterFilterData(*setup->clsID, setup->clsCategory, nullptr);
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink)
        return E_NOTIMPL;
    // EC_COMPLETE has to name the filter that finished, so whatever the caller passed as second
    // parameter is replaced by this filter's IBaseFilter pointer.
    if (EventCode == EC_COMPLETE)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(EventCode, EventParam1, EventParam2);
}

// The proposed media type is ignored: Reconnect takes only the pin, and the type is negotiated
// afresh.
HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE*) {
    if (!m_pGraph)
        return E_NOINTERFACE;
    return m_pGraph->Reconnect(pPin);
}

// ---- CEnumPins ----

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins) : m_pFilter(pFilter) {
    // Keeps the filter alive for as long as the enumerator exists, since GetPin is called on it
    // later.
    m_pFilter->AddRef();
    if (pEnumPins) {
        // A clone takes over the saved version and doesn't read the current one, so it goes out of
        // sync together with its source.
        m_Position = pEnumPins->m_Position;
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
    } else {
        m_PinCount = pFilter->GetPinCount();
        m_Version = pFilter->GetPinVersion();
    }
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumPins)) {
        *ppv = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
    LONG left = --m_cRef;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (!ppPins)
        return E_POINTER;
    // For one pin, S_OK or S_FALSE already tells how many came back. For more, the caller can't
    // know which slots were filled without pcFetched.
    if (cPins > 1 && !pcFetched)
        return E_INVALIDARG;
    if (pcFetched)
        *pcFetched = 0;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cPins && m_Position < m_PinCount) {
        // A null pin uses up a position but no slot in ppPins. If position 1 of 0, 1 and 2 is
        // null, a request for two pins returns those at 0 and 2 with S_OK.
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin)
            continue;
        ppPins[fetched] = pin;
        pin->AddRef();
        ++fetched;
    }
    if (pcFetched)
        *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // Skipping is all or nothing: with three positions left, Skip(4) returns S_FALSE and
    // m_Position stays put. Positions where GetPin gives null are counted here too.
    ULONG left = static_cast<ULONG>(m_PinCount - m_Position);
    if (cPins > left)
        return S_FALSE;
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

// Gets an enumerator that went out of sync going again, because it reads the count and the version
// anew.
STDMETHODIMP CEnumPins::Reset() {
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    if (AreWeOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new CEnumPins(m_pFilter, this);
    return S_OK;
}

// ---- CEnumMediaTypes ----

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes) : m_pPin(pPin) {
    m_pPin->AddRef();
    if (pEnumMediaTypes) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        // No count is saved as in CEnumPins; the end of the list is found by asking the pin.
        m_Version = pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumMediaTypes)) {
        *ppv = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    LONG left = --m_cRef;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
    if (!ppMediaTypes)
        return E_POINTER;
    if (cMediaTypes > 1 && !pcFetched)
        return E_INVALIDARG;
    if (pcFetched)
        *pcFetched = 0;
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType mt;
        HRESULT hr = m_pPin->GetMediaType(m_Position, &mt);
        // Anything other than S_OK ends the list, errors included. A pin that relies on
        // CBasePin::GetMediaType therefore yields no types.
        if (hr != S_OK)
            break;
        ++m_Position;
        // The caller gets a separate copy and must free it with DeleteMediaType, as
        // CBasePin::TryMediaTypes does. mt itself is destroyed at the end of each pass.
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        if (!copy)
            break;
        ppMediaTypes[fetched++] = copy;
    }
    if (pcFetched)
        *pcFetched = fetched;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (AreWeOutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // Unlike CEnumPins::Skip, this moves as far as it can: with two types left, Skip(5) advances
    // by two and then returns S_FALSE.
    while (cMediaTypes--) {
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK)
            return S_FALSE;
        ++m_Position;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    if (AreWeOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new CEnumMediaTypes(m_pPin, this);
    return S_OK;
}
