// The audio, video window and picture calls the graph forwards to its renderers.
#include "FilterGraph.h"

#include "FilterRegistry.h"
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

// Forwards audio, video window and picture calls to the first filter in the graph that offers the
// wanted interface. CallRenderer finds that filter through FindRendererInterface, makes the call
// on it and releases it; when there is none, the caller's chosen code comes back: E_NOTIMPL for
// audio, E_NOINTERFACE for video. The video methods are generated by two macros from a list of
// entries. Volume and balance are range-checked first.
STDMETHODIMP CFilterGraph::put_Volume(LONG lVolume) {
    if (lVolume < -10000 || lVolume > 0)
        return E_INVALIDARG;
    HRESULT hr = CallRenderer<IBasicAudio>(IID_IBasicAudio, E_NOTIMPL,
                                           [&](IBasicAudio* audio) { return audio->put_Volume(lVolume); });
    // The graph's own copy changes after the renderer has accepted the value, so a refused or
    // unsupported volume leaves m_volume as it was.
    if (SUCCEEDED(hr))
        m_volume = lVolume;
    return hr;
}

STDMETHODIMP CFilterGraph::get_Volume(LONG* plVolume) {
    if (!plVolume)
        return E_POINTER;
    return CallRenderer<IBasicAudio>(IID_IBasicAudio, E_NOTIMPL,
                                     [&](IBasicAudio* audio) { return audio->get_Volume(plVolume); });
}

STDMETHODIMP CFilterGraph::put_Balance(LONG lBalance) {
    // Both ends are allowed: -10000 and 10000 pass, 10001 is refused before a renderer is looked
    // up.
    if (lBalance < -10000 || lBalance > 10000)
        return E_INVALIDARG;
    HRESULT hr = CallRenderer<IBasicAudio>(IID_IBasicAudio, E_NOTIMPL,
                                           [&](IBasicAudio* audio) { return audio->put_Balance(lBalance); });
    if (SUCCEEDED(hr))
        m_balance = lBalance;
    return hr;
}

STDMETHODIMP CFilterGraph::get_Balance(LONG* plBalance) {
    if (!plBalance)
        return E_POINTER;
    return CallRenderer<IBasicAudio>(IID_IBasicAudio, E_NOTIMPL,
                                     [&](IBasicAudio* audio) { return audio->get_Balance(plBalance); });
}

// ---- video window and picture ----

template <class I> HRESULT CFilterGraph::FindRendererInterface(REFIID riid, I** pp) {
    // The lock covers the walk over m_filters and ends on return. The reference gained by
    // QueryInterface keeps the target alive afterwards, so CallRenderer makes its call without
    // m_lock held.
    CAutoLock lock(&m_lock);
    *pp = nullptr;
    for (const Node& n : m_filters) {
        if (SUCCEEDED(n.filter->QueryInterface(riid, reinterpret_cast<void**>(pp))))
            return S_OK;
    }
    return E_NOINTERFACE;
}

// The result of the call is passed on unchanged; missing stands in for it when no filter answers
// the query.
template <class I, class F> HRESULT CFilterGraph::CallRenderer(REFIID riid, HRESULT missing, F call) {
    I* target = nullptr;
    if (FAILED(FindRendererInterface(riid, &target)))
        return missing;
    HRESULT hr = call(target);
    target->Release();
    return hr;
}

// Both params and args carry their own parentheses, so an entry with (long v) and (v) becomes a
// method taking v that calls target->name(v).
#define TELVIO_GRAPH_VW(name, params, args)                                                                            \
    STDMETHODIMP CFilterGraph::name params {                                                                           \
        return CallRenderer<IVideoWindow>(IID_IVideoWindow, E_NOINTERFACE,                                             \
                                          [&](IVideoWindow* target) { return target->name args; });                    \
    }
#define TELVIO_GRAPH_BV(name, params, args)                                                                            \
    STDMETHODIMP CFilterGraph::name params {                                                                           \
        return CallRenderer<IBasicVideo>(IID_IBasicVideo, E_NOINTERFACE,                                               \
                                         [&](IBasicVideo* target) { return target->name args; });                      \
    }
#include "GraphForwards.inc"
#undef TELVIO_GRAPH_VW
#undef TELVIO_GRAPH_BV
