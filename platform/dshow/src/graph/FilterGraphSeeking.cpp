// Seeking and position, passed to the renderers that seek.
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

// Spreads seeking calls over the connected renderers that offer IMediaSeeking and merges their
// answers into one. SeekingRenderers collects them with a reference on each; its callers hold
// m_lock and must hand the vector to ReleaseSeeking. Setters go to all of these renderers, while
// duration, stop position and capabilities are combined and other queries take the first success.
// The IMediaPosition methods sit on top: they turn seconds into the current time format and call
// the IMediaSeeking ones. m_timeFormat, m_rate and the stream time kept for a pause are the state
// shared here.
std::vector<IMediaSeeking*> CFilterGraph::SeekingRenderers() {
    std::vector<IMediaSeeking*> result;
    for (const Node& n : m_filters) {
        // A renderer without a connected input gets no data, so its answers would distort the
        // merged duration and capabilities.
        if (!IsRenderer(n.filter) || !HasConnectedInput(n.filter))
            continue;
        IMediaSeeking* ms = nullptr;
        // A successful query adds a reference, which the vector now owns until ReleaseSeeking
        // drops it.
        if (SUCCEEDED(n.filter->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&ms))))
            result.push_back(ms);
    }
    return result;
}

namespace {
// Clearing the vector after the releases leaves no stale pointers behind for the caller.
void ReleaseSeeking(std::vector<IMediaSeeking*>& v) {
    for (IMediaSeeking* s : v)
        s->Release();
    v.clear();
}
} // namespace

// The graph can do what all answering renderers can do, so the masks are combined with AND: 0x7
// from one and 0x5 from another give 0x5. Renderers whose call fails are left out; if none
// answers, the result is E_NOTIMPL.
STDMETHODIMP CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    if (renderers.empty())
        return E_NOTIMPL;
    // All bits set is the neutral start for AND, so the first answer passes through whole. The
    // flag tells this start value apart from a real answer.
    DWORD caps = 0xFFFFFFFF;
    bool any = false;
    for (IMediaSeeking* s : renderers) {
        DWORD c = 0;
        if (SUCCEEDED(s->GetCapabilities(&c))) {
            caps &= c;
            any = true;
        }
    }
    ReleaseSeeking(renderers);
    *pCapabilities = any ? caps : 0;
    return any ? S_OK : E_NOTIMPL;
}

// Narrows the caller's mask to what is available. Asking for 0x3 when 0x1 is there writes 0x1 and
// returns S_FALSE; with no bit left the answer is E_FAIL. A request of 0 equals its own result and
// gives S_OK.
STDMETHODIMP CFilterGraph::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    DWORD have = 0;
    HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr))
        return hr;
    DWORD asked = *pCapabilities;
    *pCapabilities = asked & have;
    if (*pCapabilities == asked)
        return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
}

STDMETHODIMP CFilterGraph::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    // Media time is accepted without asking a renderer, so this holds even for a graph that has
    // none.
    if (IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME))
        return S_OK;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    HRESULT result = S_FALSE;
    // One renderer that knows the format is enough here, whereas SetTimeFormat needs every one of
    // them to accept it.
    for (IMediaSeeking* s : renderers)
        if (s->IsFormatSupported(pFormat) == S_OK)
            result = S_OK;
    ReleaseSeeking(renderers);
    return result;
}

STDMETHODIMP CFilterGraph::QueryPreferredFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetTimeFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *pFormat = m_timeFormat;
    return S_OK;
}

STDMETHODIMP CFilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    return IsEqualGUID(*pFormat, m_timeFormat) ? S_OK : S_FALSE;
}

// The renderers must agree on one format, since the positions passed to them are all in the same
// units. The change is therefore made on all of them or taken back, and is allowed only while the
// graph is stopped.
STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    auto renderers = SeekingRenderers();
    HRESULT result = S_OK;
    for (IMediaSeeking* s : renderers) {
        HRESULT hr = s->SetTimeFormat(pFormat);
        if (FAILED(hr))
            result = hr;
    }
    // m_timeFormat still holds the former format at this point, which is what makes the way back
    // possible; it is replaced only on success. With no renderers the loop is empty and the format
    // is simply stored.
    if (FAILED(result))
        for (IMediaSeeking* s : renderers)
            s->SetTimeFormat(&m_timeFormat);
    else
        m_timeFormat = *pFormat;
    ReleaseSeeking(renderers);
    return result;
}

// Tries the renderers in graph order and returns the first success, otherwise the last failure, or
// E_NOTIMPL without any renderer. It declares locals and ends in a return, so it has to be the
// last thing in a method body.
#define GRAPH_FIRST_RENDERER(call)                                                                                     \
    CAutoLock lock(&m_lock);                                                                                           \
    auto renderers = SeekingRenderers();                                                                               \
    HRESULT hr = E_NOTIMPL;                                                                                            \
    for (IMediaSeeking * s : renderers) {                                                                              \
        hr = s->call;                                                                                                  \
        if (SUCCEEDED(hr))                                                                                             \
            break;                                                                                                     \
    }                                                                                                                  \
    ReleaseSeeking(renderers);                                                                                         \
    return hr;

// The graph lasts as long as its longest stream: with 600000000 and 598000000 the answer is
// 600000000. If no renderer answers, 0 is written along with E_NOTIMPL.
STDMETHODIMP CFilterGraph::GetDuration(LONGLONG* pDuration) {
    if (!pDuration)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    HRESULT result = E_NOTIMPL;
    LONGLONG longest = 0;
    for (IMediaSeeking* s : renderers) {
        LONGLONG d;
        if (SUCCEEDED(s->GetDuration(&d))) {
            longest = std::max(longest, d);
            result = S_OK;
        }
    }
    ReleaseSeeking(renderers);
    *pDuration = longest;
    return result;
}

// Merged like the duration: the latest stop position counts, as the graph is not done before that
// renderer is.
STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG* pStop) {
    if (!pStop)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    HRESULT result = E_NOTIMPL;
    LONGLONG latest = 0;
    for (IMediaSeeking* s : renderers) {
        LONGLONG d;
        if (SUCCEEDED(s->GetStopPosition(&d))) {
            latest = std::max(latest, d);
            result = S_OK;
        }
    }
    ReleaseSeeking(renderers);
    *pStop = latest;
    return result;
}

STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent)
        return E_POINTER;
    GRAPH_FIRST_RENDERER(GetCurrentPosition(pCurrent))
}

STDMETHODIMP CFilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
    if (!pTarget)
        return E_POINTER;
    // A null format pointer stands for the graph's current format, so two null pointers compare
    // equal and the value is copied without a renderer.
    const GUID& target = pTargetFormat ? *pTargetFormat : m_timeFormat;
    const GUID& source = pSourceFormat ? *pSourceFormat : m_timeFormat;
    if (IsEqualGUID(target, source)) {
        *pTarget = Source;
        return S_OK;
    }
    GRAPH_FIRST_RENDERER(ConvertTimeFormat(pTarget, &target, Source, &source))
}

// Sends the same seek to each seeking renderer. All of them are tried even after a failure, and
// the first error is the one returned. A negative absolute start is refused before the graph is
// touched.
STDMETHODIMP CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    if (pCurrent && (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning &&
        *pCurrent < 0)
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    if (renderers.empty())
        return E_NOTIMPL;
    FILTER_STATE old = m_state;
    // A running graph pauses for the seek and runs again from the new position.
    if (old == State_Running)
        PauseInternal();
    HRESULT result = S_OK;
    for (IMediaSeeking* s : renderers) {
        // Each renderer works on local copies, so a value it writes back reaches the caller only
        // when the call succeeded and the matching ReturnTime flag was given.
        LONGLONG cur = pCurrent ? *pCurrent : 0, stop = pStop ? *pStop : 0;
        HRESULT hr = s->SetPositions(pCurrent ? &cur : nullptr, dwCurrentFlags, pStop ? &stop : nullptr, dwStopFlags);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
        if (SUCCEEDED(hr) && pCurrent && (dwCurrentFlags & AM_SEEKING_ReturnTime))
            *pCurrent = cur;
        if (SUCCEEDED(hr) && pStop && (dwStopFlags & AM_SEEKING_ReturnTime))
            *pStop = stop;
    }
    ReleaseSeeking(renderers);
    // After a move of the current position stream time starts again at 0, and completions noted
    // before the seek must not count for the new position. A change of the stop position alone
    // skips this.
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning) {
        m_tPausedStream = 0;
        // The guard ends with this block, before Run below. Run can enter PauseInternal, which
        // takes the same non-recursive mutex and would wait for itself.
        std::lock_guard<std::mutex> guard(m_eventMutex);
        m_completed.clear();
        m_completeSeen = false;
        ResetEvent(m_hComplete);
    }
    if (old == State_Running) {
        REFERENCE_TIME now = 0;
        if (m_pClock)
            m_pClock->GetTime(&now);
        // After a seek m_tPausedStream is 0 and the start time is now. Without one, a pause at
        // 20000000 and a clock at 50000000 give a start of 30000000, so stream time goes on at
        // 20000000. Run takes m_lock again on the same thread, so the lock has to allow nesting.
        Run(now - m_tPausedStream);
    }
    return result;
}

STDMETHODIMP CFilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (!pCurrent || !pStop)
        return E_POINTER;
    HRESULT hr = GetCurrentPosition(pCurrent);
    if (FAILED(hr))
        return hr;
    // The current position has already been written by now, even if this second query fails.
    return GetStopPosition(pStop);
}

STDMETHODIMP CFilterGraph::GetAvailable(LONGLONG* pEarliest,
                                        LONGLONG* pLatest){GRAPH_FIRST_RENDERER(GetAvailable(pEarliest, pLatest))}

STDMETHODIMP CFilterGraph::SetRate(double dRate) {
    if (dRate <= 0)
        return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    auto renderers = SeekingRenderers();
    // The rate is remembered only if there is at least one renderer and none of them refuses; the
    // first refusal is what the caller sees.
    HRESULT result = renderers.empty() ? E_NOTIMPL : S_OK;
    for (IMediaSeeking* s : renderers) {
        HRESULT hr = s->SetRate(dRate);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    ReleaseSeeking(renderers);
    if (SUCCEEDED(result))
        m_rate = dRate;
    return result;
}

STDMETHODIMP CFilterGraph::GetRate(double* pdRate) {
    if (!pdRate)
        return E_POINTER;
    CAutoLock lock(&m_lock);
    *pdRate = m_rate;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll)
        return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

// ---- IMediaPosition ----

namespace {
// Converts 100-nanosecond units to seconds: 15000000 becomes 1.5.
REFTIME Seconds(LONGLONG t) {
    return static_cast<double>(t) / static_cast<double>(UNITS);
}
LONGLONG Units(REFTIME s) {
    // The cast cuts towards zero, so half a unit is added in the direction of the sign to round to
    // nearest: 1.6 units become 2.1 and then 2, and -1.6 become -2.1 and then -2.
    return static_cast<LONGLONG>(s * static_cast<double>(UNITS) + (s >= 0 ? 0.5 : -0.5));
}
} // namespace

STDMETHODIMP CFilterGraph::get_Duration(REFTIME* plength) {
    if (!plength)
        return E_POINTER;
    LONGLONG d;
    HRESULT hr = GetDuration(&d);
    if (FAILED(hr))
        return hr;
    // Seconds expects media time, but GetDuration answers in the graph's current format. The
    // source value is passed by copy, so d can serve as input and target at once.
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&d, &TIME_FORMAT_MEDIA_TIME, d, &m_timeFormat);
    *plength = Seconds(d);
    return S_OK;
}

STDMETHODIMP CFilterGraph::put_CurrentPosition(REFTIME llTime) {
    // Not a number, endless or before the start: no position (and no conversion of it to a count).
    if (!std::isfinite(llTime) || llTime < 0)
        return E_INVALIDARG;
    // Units yields media time; SetPositions takes the graph's current format, hence the conversion
    // after it.
    LONGLONG t = Units(llTime);
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&t, &m_timeFormat, t, &TIME_FORMAT_MEDIA_TIME);
    return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP CFilterGraph::get_CurrentPosition(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    LONGLONG t;
    HRESULT hr = GetCurrentPosition(&t);
    if (FAILED(hr))
        return hr;
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&t, &TIME_FORMAT_MEDIA_TIME, t, &m_timeFormat);
    *pllTime = Seconds(t);
    return S_OK;
}

STDMETHODIMP CFilterGraph::get_StopTime(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    LONGLONG t;
    HRESULT hr = GetStopPosition(&t);
    if (FAILED(hr))
        return hr;
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&t, &TIME_FORMAT_MEDIA_TIME, t, &m_timeFormat);
    *pllTime = Seconds(t);
    return S_OK;
}

STDMETHODIMP CFilterGraph::put_StopTime(REFTIME llTime) {
    if (!std::isfinite(llTime) || llTime < 0)
        return E_INVALIDARG;
    LONGLONG t = Units(llTime);
    if (!IsEqualGUID(m_timeFormat, TIME_FORMAT_MEDIA_TIME))
        ConvertTimeFormat(&t, &m_timeFormat, t, &TIME_FORMAT_MEDIA_TIME);
    // The current position is marked as not moving, so SetPositions keeps the paused stream time
    // and the completion state. A running graph still pauses and runs again around the change.
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}

STDMETHODIMP CFilterGraph::get_PrerollTime(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    *pllTime = 0;
    return S_OK;
}

STDMETHODIMP CFilterGraph::put_PrerollTime(REFTIME) {
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::put_Rate(double dRate) {
    return SetRate(dRate);
}

STDMETHODIMP CFilterGraph::get_Rate(double* pdRate) {
    return GetRate(pdRate);
}

// A failed capability query is reported as "cannot seek" with S_OK, not as an error. As the
// capabilities are an intersection, one answering renderer without the bit is enough for OAFALSE.
STDMETHODIMP CFilterGraph::CanSeekForward(LONG* pCanSeekForward) {
    if (!pCanSeekForward)
        return E_POINTER;
    DWORD caps = 0;
    *pCanSeekForward = SUCCEEDED(GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekForwards) ? OATRUE : OAFALSE;
    return S_OK;
}

STDMETHODIMP CFilterGraph::CanSeekBackward(LONG* pCanSeekBackward) {
    if (!pCanSeekBackward)
        return E_POINTER;
    DWORD caps = 0;
    *pCanSeekBackward = SUCCEEDED(GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekBackwards) ? OATRUE : OAFALSE;
    return S_OK;
}
