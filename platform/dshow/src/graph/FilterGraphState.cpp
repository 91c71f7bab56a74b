// Running the graph: filters in stream order, the reference clock, and the pause, run and stop transitions.
#include "FilterGraph.h"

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

// Moves the filters between stopped, paused and running, and keeps the reference clock they share.
// SortedFilters orders them so that a filter comes after those it feeds: for source, decoder and
// renderer the order is renderer, decoder, source. Pause, run and stop all walk that order, so
// receivers change state before their senders. Running from stopped goes through PauseInternal
// first, and m_tStart with m_tPausedStream carries stream time across a pause. State changes hold
// m_lock, while GetState waits without it.
std::vector<IBaseFilter*> CFilterGraph::SortedFilters() {
    std::vector<IBaseFilter*> all;
    for (const Node& n : m_filters)
        all.push_back(n.filter);
    std::map<IBaseFilter*, std::vector<IBaseFilter*>> downstream;
    for (IBaseFilter* f : all) {
        std::vector<IPin*> outs = PinsOf(f, PINDIR_OUTPUT, false);
        for (IPin* p : outs) {
            IPin* peer = nullptr;
            if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
                IBaseFilter* d = FilterOfPin(peer);
                if (d) {
                    downstream[f].push_back(d);
                    // The reference can go at once, as the pointer is used below only to identify
                    // the filter.
                    d->Release();
                }
                peer->Release();
            }
        }
        ReleaseAll(outs);
    }
    std::vector<IBaseFilter*> order;
    std::set<IBaseFilter*> placed;
    while (order.size() < all.size()) {
        bool progress = false;
        for (IBaseFilter* f : all) {
            if (placed.count(f))
                continue;
            bool ready = true;
            // A filter waits until those it feeds are placed. Peers that are not in this graph are
            // ignored, since they will never be placed.
            for (IBaseFilter* d : downstream[f])
                if (!placed.count(d) && InGraph(d))
                    ready = false;
            if (ready) {
                order.push_back(f);
                placed.insert(f);
                progress = true;
            }
        }
        // Each pass must place something or the outer loop would not end; filters in a cycle wait
        // for each other, so the rest is added as it stands.
        if (!progress) {
            // A cycle: the rest in any order.
            for (IBaseFilter* f : all)
                if (!placed.count(f)) {
                    order.push_back(f);
                    placed.insert(f);
                }
        }
    }
    return order;
}

int CFilterGraph::CountRenderers() {
    int count = 0;
    for (const Node& n : m_filters)
        if (IsRenderer(n.filter) && HasConnectedInput(n.filter))
            ++count;
    return count;
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
    CAutoLock lock(&m_lock);
    HRESULT hr = S_OK;
    CSystemClock* clock = new CSystemClock(nullptr, &hr);
    IReferenceClock* rc = nullptr;
    // A temporary reference brackets the query, so that afterwards the clock lives on the
    // reference in rc, which m_pClock takes over.
    clock->NonDelegatingAddRef();
    clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&rc));
    clock->NonDelegatingRelease();
    if (FAILED(hr)) {
        rc->Release();
        return hr;
    }
    SafeRelease(m_pClock);
    m_pClock = rc;
    m_clockSetByUser = false;
    for (const Node& n : m_filters)
        n.filter->SetSyncSource(m_pClock);
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // The new clock is referenced before the old one is released, so setting the same clock again
    // does not destroy it in between.
    if (pClock)
        pClock->AddRef();
    SafeRelease(m_pClock);
    m_pClock = pClock;
    // Set for a null clock too, which tells PauseInternal that running without a clock was asked
    // for and that no default is to be created.
    m_clockSetByUser = true;
    for (const Node& n : m_filters)
        n.filter->SetSyncSource(m_pClock);
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *pClock = m_pClock;
    // With no clock set the caller gets null and S_OK.
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetClassID(CLSID* pClassID) {
    if (!pClassID)
        return E_POINTER;
    *pClassID = CLSID_FilterGraph;
    return S_OK;
}

// Serves both the way up from stopped and the way back from running; the callers hold m_lock.
HRESULT CFilterGraph::PauseInternal() {
    if (m_state == State_Stopped) {
        if (!m_pClock && !m_clockSetByUser)
            SetDefaultSyncSource();
        // A fresh start forgets the completions of the last run before any filter can deliver data
        // and report new ones.
        std::lock_guard<std::mutex> guard(m_eventMutex);
        m_completed.clear();
        m_renderers = CountRenderers();
        m_completeSeen = false;
        ResetEvent(m_hComplete);
    } else if (m_state == State_Running && m_pClock) {
        REFERENCE_TIME now = 0;
        m_pClock->GetTime(&now);
        // Notes how far the stream has come: with the clock at 70000000 and a start at 50000000 it
        // is 20000000.
        m_tPausedStream = now - m_tStart;
    }
    HRESULT result = S_OK;
    for (IBaseFilter* f : SortedFilters()) {
        HRESULT hr = f->Pause();
        // A graph is not left half paused: one failure stops all filters, including those that had
        // already paused.
        if (FAILED(hr)) {
            for (IBaseFilter* g : SortedFilters())
                g->Stop();
            m_state = State_Stopped;
            return hr;
        }
        // S_FALSE means the filter is still completing its pause, so the graph as a whole says the
        // same.
        if (hr == S_FALSE)
            result = S_FALSE;
    }
    m_state = State_Paused;
    return result;
}

STDMETHODIMP CFilterGraph::Pause() {
    CAutoLock lock(&m_lock);
    if (m_state == State_Paused)
        return S_OK;
    return PauseInternal();
}

STDMETHODIMP CFilterGraph::Run() {
    CAutoLock lock(&m_lock);
    if (m_state == State_Running)
        return S_OK;
    if (m_state == State_Stopped) {
        HRESULT hr = PauseInternal();
        if (FAILED(hr))
            return hr;
        m_tPausedStream = 0;
    }
    REFERENCE_TIME now = 0;
    if (m_pClock)
        m_pClock->GetTime(&now);
    // Choosing the start this way resumes where the pause left off. Paused at 20000000 and with
    // the clock now at 90000000, the start is 70000000, so stream time is 20000000 again. Without
    // a clock now stays 0.
    return Run(now - m_tPausedStream);
}

// Takes the start time as given and passes the same value to every filter, which is what keeps
// their streams in step.
STDMETHODIMP CFilterGraph::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_lock);
    if (m_state == State_Stopped) {
        HRESULT hr = PauseInternal();
        if (FAILED(hr))
            return hr;
    }
    m_tStart = tStart;
    for (IBaseFilter* f : SortedFilters()) {
        HRESULT hr = f->Run(m_tStart);
        if (FAILED(hr)) {
            for (IBaseFilter* g : SortedFilters())
                g->Stop();
            m_state = State_Stopped;
            return hr;
        }
    }
    m_state = State_Running;
    return S_OK;
}

STDMETHODIMP CFilterGraph::Stop() {
    CAutoLock lock(&m_lock);
    if (m_state == State_Stopped)
        return S_OK;
    HRESULT result = S_OK;
    // From run, the sources pause first, so that a live one hands on what it has recorded while the filters
    // after it still take data; then every filter stops, downstream first as always.
    if (m_state == State_Running)
        for (IBaseFilter* f : SortedFilters())
            if (!HasConnectedInput(f))
                f->Pause();
    // A failure does not end the loop: the remaining filters are still stopped, and the first
    // error is returned.
    for (IBaseFilter* f : SortedFilters()) {
        HRESULT hr = f->Stop();
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    m_state = State_Stopped;
    m_tPausedStream = 0;
    return result;
}

STDMETHODIMP CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
    if (!pfs)
        return E_POINTER;
    FILTER_STATE s;
    // A time-out of -1 turns into 0xFFFFFFFF, which is INFINITE.
    HRESULT hr = GetState(static_cast<DWORD>(msTimeout), &s);
    *pfs = s;
    return hr;
}

STDMETHODIMP CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
    if (!State)
        return E_POINTER;
    std::vector<IBaseFilter*> filters;
    {
        CAutoLock lock(&m_lock);
        *State = m_state;
        if (m_state == State_Stopped)
            return S_OK;
        // References are taken under the lock and the waiting is done outside it. Otherwise a long
        // wait would block a Stop from another thread, and without the references a filter removed
        // meanwhile could vanish.
        for (const Node& n : m_filters) {
            n.filter->AddRef();
            filters.push_back(n.filter);
        }
    }
    // A live source that cannot cue makes the renderers' wait pointless: the answer is then at once.
    for (IBaseFilter* f : filters) {
        FILTER_STATE fs;
        if (f->GetState(0, &fs) == VFW_S_CANT_CUE) {
            for (IBaseFilter* g : filters)
                g->Release();
            return VFW_S_CANT_CUE;
        }
    }
    // Each filter gets what is left of the time-out.
    DWORD begin = GetTickCount();
    HRESULT result = S_OK;
    for (IBaseFilter* f : filters) {
        DWORD left = dwMilliSecsTimeout;
        if (dwMilliSecsTimeout != INFINITE) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // it gives 32 ms.
            DWORD spent = GetTickCount() - begin;
            // The time-out is for the whole graph: of 1000 ms with 300 spent, the next filter gets
            // 700. Once it is used up, the others are asked with 0, not skipped.
            left = spent >= dwMilliSecsTimeout ? 0 : dwMilliSecsTimeout - spent;
        }
        FILTER_STATE fs;
        HRESULT hr = f->GetState(left, &fs);
        if (hr == VFW_S_STATE_INTERMEDIATE)
            result = VFW_S_STATE_INTERMEDIATE;
        else if (hr == VFW_S_CANT_CUE && result == S_OK)
            result = VFW_S_CANT_CUE;
        else if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    for (IBaseFilter* f : filters)
        f->Release();
    return result;
}

STDMETHODIMP CFilterGraph::get_FilterCollection(IDispatch**) {
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::get_RegFilterCollection(IDispatch**) {
    return E_NOTIMPL;
}

// Pausing first lets the renderers cue data from the current position before the stop. The wait is
// limited to 5000 ms and its result is not used, so the graph is stopped even if cueing did not
// finish.
STDMETHODIMP CFilterGraph::StopWhenReady() {
    HRESULT hr = Pause();
    if (FAILED(hr))
        return hr;
    FILTER_STATE s;
    GetState(static_cast<DWORD>(5000), &s);
    return Stop();
}
