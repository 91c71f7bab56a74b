// The filter graph manager's structure: its identity, the running-object table entry, and adding, removing,
// finding and directly connecting filters.
#include "FilterGraph.h"

#include "EnumFiltersSnapshot.h"
#include "FilterRegistry.h"
#include "GraphPins.h"
#include "SystemClock.h"
#include "com/oleauto.h"
#include "dshow/amfilter.h"
#include "dshow/ctlutil.h"
#include "dshow/evcode.h"
#include "dshow/uuids.h"
#include "user/winuser.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/timeapi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using namespace telvio::dshow;

using telvio::dshow::FilterOfPin;
using telvio::dshow::PinsOf;
using telvio::dshow::ReleaseAll;

// The running-object table keeps a strong reference to what it holds; it holds this stand-in, which answers
// for the graph while the graph lives, so that the registration does not keep the graph alive.
struct CFilterGraph::RotEntry final : IUnknown {
    explicit RotEntry(CFilterGraph* g) : graph(g) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        // Detach takes the same mutex, so it waits for a query in progress, and the graph pointer
        // is not used once Detach has returned. Every query goes to the graph's owner, IUnknown
        // included, so the client receives the graph's identity and not that of this entry.
        std::lock_guard<std::mutex> lock(mutex);
        if (!graph) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return graph->GetOwner()->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG left = --refs;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    void Detach() {
        std::lock_guard<std::mutex> lock(mutex);
        graph = nullptr;
    }
    std::mutex mutex;
    CFilterGraph* graph;
    std::atomic<LONG> refs{1};
};

// Publishes the graph so that tools in other processes can find it. It is a convenience: a failure
// leaves m_rotEntry null, and the graph works without the registration.
void CFilterGraph::RegisterInRot() {
    IRunningObjectTable* rot = nullptr;
    if (FAILED(GetRunningObjectTable(0, &rot)))
        return;
    char item[64];
    // The name is made unique by the object's address and the process id; process 1234 gives "pid
    // 000004d2". With a 16-digit address the text takes 41 characters and the terminator, which
    // fits the buffer.
    std::snprintf(item, sizeof item, "FilterGraph %08llx pid %08x",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)),
                  static_cast<unsigned>(GetCurrentProcessId()));
    std::u16string wide(item, item + std::strlen(item));
    IMoniker* moniker = nullptr;
    if (SUCCEEDED(CreateItemMoniker(u"!", wide.c_str(), &moniker))) {
        // The entry starts with one reference, which belongs to m_rotEntry. If registering fails,
        // releasing it deletes the entry, and the null pointer tells RevokeFromRot that there is
        // nothing to do.
        m_rotEntry = new RotEntry(this);
        if (FAILED(rot->Register(0, m_rotEntry, moniker, &m_rotCookie))) {
            m_rotEntry->Release();
            m_rotEntry = nullptr;
            m_rotCookie = 0;
        }
        moniker->Release();
    }
    rot->Release();
}

void CFilterGraph::RevokeFromRot() {
    if (!m_rotEntry)
        return;
    // Detaching comes first, so that even if the table cannot be reached, or a client still holds
    // the entry, it no longer leads to this graph.
    m_rotEntry->Detach();
    IRunningObjectTable* rot = nullptr;
    if (SUCCEEDED(GetRunningObjectTable(0, &rot))) {
        rot->Revoke(m_rotCookie);
        rot->Release();
    }
    m_rotEntry->Release();
    m_rotEntry = nullptr;
}

CFilterGraph::CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("Filter graph", pUnk) {
    m_timeFormat = TIME_FORMAT_MEDIA_TIME;
    // Both events are manual-reset and start unsignalled, so they stay set until reset explicitly
    // and can release several waiting threads.
    m_hEventReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hComplete = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if ((!m_hEventReady || !m_hComplete) && phr)
        *phr = E_OUTOFMEMORY;
    RegisterInRot();
}

CFilterGraph::~CFilterGraph() {
    // The graph is withdrawn from the table before anything is taken apart, so that no client can
    // reach it there during the teardown.
    RevokeFromRot();
    Stop();
    CAutoLock lock(&m_lock);
    // Break every connection first, so that no filter is released while another still points at it.
    for (Node& n : m_filters) {
        for (PIN_DIRECTION dir : {PINDIR_OUTPUT, PINDIR_INPUT}) {
            std::vector<IPin*> pins = PinsOf(n.filter, dir, false);
            for (IPin* p : pins) {
                IPin* peer = nullptr;
                if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                    peer->Disconnect();
                    peer->Release();
                }
                p->Disconnect();
            }
            ReleaseAll(pins);
        }
    }
    for (Node& n : m_filters) {
        // A filter may outlive the graph when an application still holds it. Its clock and its
        // pointer back to the graph are therefore cleared before the graph's reference is dropped.
        n.filter->SetSyncSource(nullptr);
        n.filter->JoinFilterGraph(nullptr, nullptr);
        n.filter->Release();
    }
    m_filters.clear();
    SafeRelease(m_pClock);
    // Events no one took still carry memory of their own.
    for (const Event& e : m_events)
        FreeEventParams(e.code, e.p1, e.p2);
    m_events.clear();
    if (m_hEventReady)
        CloseHandle(m_hEventReady);
    if (m_hComplete)
        CloseHandle(m_hComplete);
}

CUnknown* CFilterGraph::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CFilterGraph(pUnk, phr);
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IFilterGraph) || IsEqualIID(riid, IID_IGraphBuilder))
        return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
    // Several of the implemented interfaces derive from IDispatch, so one has to be chosen to
    // answer for it. COM expects the same pointer each time, and IMediaControl supplies it.
    if (IsEqualIID(riid, IID_IMediaControl) || IsEqualIID(riid, IID_IDispatch))
        return GetInterface(static_cast<IMediaControl*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaEvent) || IsEqualIID(riid, IID_IMediaEventEx))
        return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaEventSink))
        return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaPosition))
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    if (IsEqualIID(riid, IID_IVideoWindow))
        return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    if (IsEqualIID(riid, IID_IBasicVideo))
        return GetInterface(static_cast<IBasicVideo*>(this), ppv);
    if (IsEqualIID(riid, IID_IBasicAudio))
        return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IPersist))
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- structure ----

bool CFilterGraph::InGraph(IBaseFilter* f) {
    // Filters are compared by interface pointer, so the same IBaseFilter pointer that was added
    // must be passed in.
    for (const Node& n : m_filters)
        if (n.filter == f)
            return true;
    return false;
}

bool CFilterGraph::InGraph(IPin* pin) {
    // FilterOfPin returns the owner with a reference, which is released once the list has been
    // searched.
    IBaseFilter* f = FilterOfPin(pin);
    if (!f)
        return false;
    bool in = InGraph(f);
    f->Release();
    return in;
}

// Returns the given name when it is free. Otherwise a four-digit number is added: a second "Mux"
// becomes "Mux 0001", and a third "Mux 0002". A null or empty name gives just "0001" and does not
// count as a duplicate. Callers hold m_lock, so the name is still free when it is stored.
std::u16string CFilterGraph::UniqueName(LPCWSTR pName, bool* duplicate) {
    *duplicate = false;
    auto taken = [this](const std::u16string& n) {
        for (const Node& node : m_filters)
            if (node.name == n)
                return true;
        return false;
    };
    std::u16string base = pName && *pName ? std::u16string(pName) : std::u16string();
    if (!base.empty() && !taken(base))
        return base;
    if (!base.empty())
        *duplicate = true;
    for (int i = 1;; ++i) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", i % 10000);
        std::u16string suffix(digits, digits + 4);
        std::u16string candidate = base.empty() ? suffix : base + u" " + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (!pFilter)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (InGraph(pFilter))
        return E_INVALIDARG;
    bool duplicate;
    std::u16string name = UniqueName(pName, &duplicate);
    // The filter is told before it is recorded, so one that refuses to join leaves the list and
    // the version unchanged.
    HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(static_cast<IGraphBuilder*>(this)), name.c_str());
    if (FAILED(hr))
        return hr;
    pFilter->AddRef();
    m_filters.push_back({pFilter, name});
    ++m_version;
    // A filter that joins after the clock was chosen gets it now, so that it runs on the same time
    // as the others.
    if (m_pClock)
        pFilter->SetSyncSource(m_pClock);
    // The filter has been added in both cases; the duplicate code only tells the caller that the
    // name was changed.
    return duplicate ? VFW_S_DUPLICATE_NAME : S_OK;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (!pFilter)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const Node& n) { return n.filter == pFilter; });
    if (it == m_filters.end())
        return VFW_E_NOT_FOUND;
    // While the graph is paused or running, the filter is stopped before its connections are
    // broken, since pins normally refuse to disconnect while streaming.
    if (m_state != State_Stopped)
        pFilter->Stop();
    for (PIN_DIRECTION dir : {PINDIR_OUTPUT, PINDIR_INPUT}) {
        std::vector<IPin*> pins = PinsOf(pFilter, dir, false);
        for (IPin* p : pins) {
            IPin* peer = nullptr;
            if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                // A connection is recorded at both ends, and disconnecting one pin does not clear
                // the other, so the peer is disconnected as well.
                peer->Disconnect();
                peer->Release();
                p->Disconnect();
            }
        }
        ReleaseAll(pins);
    }
    // The pointer is copied because erase destroys the node. The reference taken by AddFilter is
    // released last, after the filter has been told to leave.
    IBaseFilter* f = it->filter;
    m_filters.erase(it);
    ++m_version;
    f->SetSyncSource(nullptr);
    f->JoinFilterGraph(nullptr, nullptr);
    f->Release();
    return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (!ppEnum)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    std::vector<IBaseFilter*> filters;
    for (const Node& n : m_filters)
        filters.push_back(n.filter);
    *ppEnum = new CEnumFiltersSnapshot(std::move(filters));
    return S_OK;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (!ppFilter || !pName)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    for (const Node& n : m_filters) {
        // The comparison is exact, including upper and lower case. A filter whose name was changed
        // on adding is found only under the changed name.
        if (n.name == pName) {
            *ppFilter = n.filter;
            n.filter->AddRef();
            return S_OK;
        }
    }
    *ppFilter = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (!ppinOut || !ppinIn)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    // Both pins must belong to filters in this graph. Otherwise a connection could reach outside
    // it, where the graph would neither start and stop the filter nor disconnect it on teardown.
    if (!InGraph(ppinOut) || !InGraph(ppinIn))
        return VFW_E_NOT_IN_GRAPH;
    PIN_DIRECTION dOut, dIn;
    if (FAILED(ppinOut->QueryDirection(&dOut)) || FAILED(ppinIn->QueryDirection(&dIn)))
        return E_FAIL;
    if (dOut != PINDIR_OUTPUT || dIn != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    // The output pin leads the negotiation. A null media type leaves the choice to the two pins,
    // and no filter is inserted when they cannot agree.
    return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
    if (!ppin)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    // Only this end is disconnected; the caller must make a second call for the peer.
    return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin) {
    if (!ppin)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    IPin* peer = nullptr;
    if (FAILED(ppin->ConnectedTo(&peer)) || !peer)
        return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION dir;
    ppin->QueryDirection(&dir);
    IPin* out = dir == PINDIR_OUTPUT ? ppin : peer;
    IPin* in = dir == PINDIR_OUTPUT ? peer : ppin;
    // Both pins are held across the disconnection, which drops the references they have on each
    // other. After that the reference from ConnectedTo is no longer needed.
    out->AddRef();
    in->AddRef();
    peer->Release();
    out->Disconnect();
    in->Disconnect();
    // No media type is passed, so the pins negotiate afresh and may settle on a different one. If
    // that fails, both are left disconnected and the error is returned.
    HRESULT hr = out->Connect(in, nullptr);
    out->Release();
    in->Release();
    return hr;
}

STDMETHODIMP CFilterGraph::SetLogFile(DWORD_PTR) {
    return S_OK;
}

STDMETHODIMP CFilterGraph::Abort() {
    return S_OK;
}

STDMETHODIMP CFilterGraph::ShouldOperationContinue() {
    return S_OK;
}

// ---- IDispatch ----

STDMETHODIMP CFilterGraph::GetTypeInfoCount(UINT* pctinfo) {
    return telvio::dshow::NoTypeInfo(pctinfo);
}
STDMETHODIMP CFilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}
STDMETHODIMP CFilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
// Late-bound calls are refused here, as are the name lookups above, so clients have to call the
// interfaces directly through their vtables.
STDMETHODIMP CFilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}
