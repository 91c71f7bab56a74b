// CBaseRenderer: presents samples at their time; CBaseVideoRenderer adds frame counts and quality.
#include "dshow/renbase.h"
#include "dshow/testhooks_video.h"

#include "dshow/evcode.h"
#include "graph/SystemClock.h"
#include "win32/clock.h"

#include <algorithm>

using telvio::dshow::WideCompare;

// ---- input pin ----

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name)
    : CBaseInputPin("Renderer pin", pRenderer, &pRenderer->m_InterfaceLock, phr, Name), m_pRenderer(pRenderer) {}

// The caller receives its own allocated string from AMGetWideString and frees it. The text is the
// same "In" that FindPin compares with, so an id taken here finds the pin again.
STDMETHODIMP CRendererInputPin::QueryId(LPWSTR* Id) {
    return AMGetWideString(u"In", Id);
}

// The base pin checks the sample first. Testing for S_OK rather than success matters, because
// S_FALSE, the answer during a flush, must also keep the sample from the renderer. The call then
// blocks in CBaseRenderer::Receive until the sample is drawn or dropped, which paces the upstream
// thread.
STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_pRenderer->Receive(pSample);
}

STDMETHODIMP CRendererInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_pRenderer->EndOfStream();
}

// The pin is put into its flushing state before the renderer wakes a held sample, so that upstream
// cannot slip another one in between.
STDMETHODIMP CRendererInputPin::BeginFlush() {
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

// This runs in the reverse order of BeginFlush. The renderer clears m_bAbort before the pin
// accepts data again, since otherwise the first new sample would be swallowed with S_OK.
STDMETHODIMP CRendererInputPin::EndFlush() {
    HRESULT hr = m_pRenderer->EndFlush();
    if (SUCCEEDED(hr))
        hr = CBaseInputPin::EndFlush();
    return hr;
}

// The renderer is asked first, and a failure there leaves the pin's own connection state
// untouched.
HRESULT CRendererInputPin::BreakConnect() {
    HRESULT hr = m_pRenderer->BreakConnect();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

// The base pin stores the type before the renderer hears of it, so a renderer that reads the pin's
// current type sees the new one.
HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr))
        return hr;
    return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) {
    return m_pRenderer->CheckMediaType(pmt);
}

HRESULT CRendererInputPin::Active() {
    HRESULT hr = CBaseInputPin::Active();
    if (FAILED(hr))
        return hr;
    return m_pRenderer->Active();
}

// The renderer's result is not looked at, so the pin goes inactive whatever the renderer answers.
HRESULT CRendererInputPin::Inactive() {
    m_pRenderer->Inactive();
    return CBaseInputPin::Inactive();
}

// ---- renderer ----

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass) {
    // The callback gets a raw pointer to this object, which is why the destructor takes the
    // listener away before anything else.
    m_advanceListener = telvio::win32::clock::AddAdvanceListener(&CBaseRenderer::OnClockAdvance, this);
    // A new filter is stopped and has no transition pending, so GetState must not wait.
    Ready();
    m_pInputPin = new CRendererInputPin(this, phr, u"In");
    // The pass-through is built with this filter's owner as its outer object, so an ordinary
    // AddRef on it would count on the filter itself and keep it alive for good. The reference is
    // therefore taken on the object's own count, and the destructor gives it back the same way.
    m_pPosition = new CRendererPosPassThru("Renderer position", GetOwner(), phr, m_pInputPin);
    m_pPosition->NonDelegatingAddRef();
    m_pPositionUnk = m_pPosition->GetInner();
}

CBaseRenderer::~CBaseRenderer() {
    telvio::win32::clock::RemoveAdvanceListener(m_advanceListener);
    if (m_pMediaSample)
        m_pMediaSample->Release();
    if (m_pPosition)
        m_pPosition->NonDelegatingRelease();
    // The pin goes last because the position object was built on it.
    delete m_pInputPin;
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // Seeking calls are answered by the pass-through, reached through its inner interface; its
    // other interfaces are reached through the filter as usual.
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IMediaSeeking))
        return m_pPositionUnk->QueryInterface(riid, ppv);
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags))
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CBaseRenderer::GetPin(int n) {
    return n == 0 ? m_pInputPin : nullptr;
}

STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin || !Id)
        return E_POINTER;
    if (WideCompare(Id, u"In") == 0) {
        *ppPin = m_pInputPin;
        // The caller owns this reference and must release it.
        m_pInputPin->AddRef();
        return S_OK;
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseRenderer::BreakConnect() {
    return S_OK;
}

// Returns the held sample with a reference for the caller, or null when none is held. The lock
// keeps Receive from releasing the sample between the test and the AddRef.
IMediaSample* CBaseRenderer::GetCurrentSample() {
    CAutoLock lock(&m_RendererLock);
    if (m_pMediaSample)
        m_pMediaSample->AddRef();
    return m_pMediaSample;
}

// Decides whether a pause is complete. Without a connection, or after end of stream, no sample
// will come, so there is nothing to wait for. Otherwise S_FALSE with the event cleared means the
// transition is pending until Receive gets a sample and calls Ready.
HRESULT CBaseRenderer::CompleteStateChange(FILTER_STATE OldState) {
    if (!m_pInputPin->IsConnected() || m_bEOS) {
        Ready();
        return S_OK;
    }
    // A sample still held from running or from an earlier pause already serves as the cued frame.
    if (m_pMediaSample && OldState != State_Stopped) {
        Ready();
        return S_OK;
    }
    NotReady();
    return S_FALSE;
}

// Takes the interface lock first and the renderer lock inside it, the order that Pause and Run
// also use. Keep it, or two threads can block each other.
STDMETHODIMP CBaseRenderer::Stop() {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped)
        return S_OK;
    HRESULT hr = CBaseFilter::Stop();
    {
        CAutoLock lock2(&m_RendererLock);
        m_bEOS = FALSE;
        m_bEOSDelivered = FALSE;
        // The state is already stopped here, so a Receive blocked in WaitForRenderTime wakes, sees
        // that and drops its sample without drawing.
        m_ThreadSignal.Set();
        // Zeroing the cookie under the lock tells the waiting thread that the advise request is
        // already cancelled, so it does not cancel it twice.
        if (m_dwAdvise && m_pClock) {
            m_pClock->Unadvise(m_dwAdvise);
            m_dwAdvise = 0;
        }
    }
    if (m_bStreaming) {
        m_bStreaming = FALSE;
        OnStopStreaming();
    }
    m_pPosition->ResetMediaTime();
    Ready();
    return hr;
}

STDMETHODIMP CBaseRenderer::Pause() {
    CAutoLock lock(&m_InterfaceLock);
    FILTER_STATE old = m_State;
    // A repeated pause changes nothing but reports again whether a sample has been cued.
    if (old == State_Paused)
        return CompleteStateChange(State_Paused);
    // End of stream and abort flags belong to the previous run and are cleared before samples can
    // flow. A pause from running keeps them, because the same stream goes on.
    if (old == State_Stopped) {
        CAutoLock lock2(&m_RendererLock);
        m_bEOS = FALSE;
        m_bEOSDelivered = FALSE;
        m_bAbort = FALSE;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    // Streaming starts with the pause that leaves the stopped state and lasts until Stop, so
    // switching between paused and running does not call OnStartStreaming again.
    if (old == State_Stopped && !m_bStreaming) {
        m_bStreaming = TRUE;
        OnStartStreaming();
    }
    CAutoLock lock2(&m_RendererLock);
    m_ThreadSignal.Set();
    return CompleteStateChange(old);
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
    CAutoLock lock(&m_InterfaceLock);
    FILTER_STATE old = m_State;
    if (old == State_Running)
        return S_OK;
    HRESULT hr = CBaseFilter::Run(StartTime);
    if (FAILED(hr))
        return hr;
    CAutoLock lock2(&m_RendererLock);
    // A sample held during the pause waits on this signal; once woken it works out its due time
    // from the new start time.
    m_ThreadSignal.Set();
    Ready();
    // An end of stream that arrived while paused was only noted by EndOfStream, so it is reported
    // now.
    if (m_bEOS && !m_pMediaSample)
        SendEndOfStream();
    return S_OK;
}

STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    if (!State)
        return E_POINTER;
    // The wait is done without a lock, so the streaming thread can finish the transition
    // meanwhile. On a timeout the target state is still returned, marked as intermediate.
    if (WaitForSingleObject(m_evComplete, dwMSecs) == WAIT_TIMEOUT) {
        *State = m_State;
        return VFW_S_STATE_INTERMEDIATE;
    }
    *State = m_State;
    return S_OK;
}

// S_OK means the sample is to be timed. S_FALSE means it has no usable time or there is no clock,
// and WaitForRenderTime then draws it at once.
HRESULT CBaseRenderer::GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime) {
    HRESULT hr = pMediaSample->GetTime(pStartTime, pEndTime);
    if (FAILED(hr))
        return S_FALSE;
    if (!m_pClock)
        return S_FALSE;
    return S_OK;
}

void CBaseRenderer::OnClockAdvance(void* context) {
    auto* self = static_cast<CBaseRenderer*>(context);
    // Every change of the flag is a read-modify-write, so either the waiter's setting of it comes after this
    // and it reads the new time, or this sees it set and wakes the wait.
    if (self->m_timedWait.fetch_add(0, std::memory_order_acq_rel))
        self->m_ThreadSignal.Set();
}

// Blocks the streaming thread until the sample is due. S_OK means draw it, S_FALSE means drop it
// because of a stop or flush. Each pass decides under the renderer lock how to wait, waits without
// the lock, and then judges the state afresh, so pause, run and flush can all interrupt it.
HRESULT CBaseRenderer::WaitForRenderTime(IMediaSample* pSample) {
    HANDLE adviseEvent = m_RenderEvent;
    // A timed wait that ran out with the clock still short of the time: the clock is asked to advise instead.
    bool ranOut = false, askClock = false;
    for (;;) {
        enum class Wait { Hold, Timed, Advise } wait = Wait::Hold;
        DWORD timeout = INFINITE;
        {
            CAutoLock lock(&m_RendererLock);
            // The reset happens under the lock and before the state is read. Stop, Pause, Run and
            // BeginFlush set the signal under the same lock, so a change made after this point
            // still ends the wait below.
            m_ThreadSignal.Reset();
            if (m_bAbort || m_State == State_Stopped)
                return S_FALSE;
            if (m_State == State_Running) {
                REFERENCE_TIME start = 0, end = 0;
                HRESULT hr = GetSampleTimes(pSample, &start, &end);
                if (hr == S_FALSE)
                    return S_OK;
                if (FAILED(hr))
                    return S_FALSE;
                // Sample times count from the start of the run. With a run started at clock time
                // 50,000,000 and a sample at 4,000,000, the sample is due at 54,000,000.
                const REFERENCE_TIME due = m_tStartShared.load() + start;
                // The system clock is the platform's monotonic clock, on which the wait functions time out.
                const bool systemClock = dynamic_cast<CSystemClock*>(m_pClock) != nullptr;
                // A time the system clock would not advise (before the stream's start or the clock's) is now.
                if (systemClock && (start < 0 || due <= 0))
                    return S_OK;
                const bool timed = systemClock && !askClock;
                if (timed)
                    m_timedWait.exchange(1, std::memory_order_acq_rel);
                REFERENCE_TIME now = 0;
                // A late sample is not dropped here; it is drawn at once, and SendQuality reports
                // the lateness.
                if (SUCCEEDED(m_pClock->GetTime(&now)) && now >= due) {
                    m_timedWait.exchange(0, std::memory_order_acq_rel);
                    return S_OK;
                }
                if (timed && ranOut) {
                    m_timedWait.exchange(0, std::memory_order_acq_rel);
                    askClock = true;
                } else if (timed) {
                    // Rounding up keeps the wait from ending just short of the due time. The cap
                    // on the next line keeps a very long wait from turning into INFINITE; such a
                    // wait runs out early and the loop looks again.
                    const REFERENCE_TIME ms = (due - now + MILLISECONDS - 1) / MILLISECONDS;
                    timeout = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
                    wait = Wait::Timed;
                }
                if (wait != Wait::Timed) {
                    // A signal left over from an earlier request would end the new wait too soon,
                    // so the event is cleared before the clock is asked.
                    m_RenderEvent.Reset();
                    DWORD_PTR cookie = 0;
                    hr = m_pClock->AdviseTime(m_tStartShared.load(), start, reinterpret_cast<HEVENT>(adviseEvent),
                                              &cookie);
                    // If the clock refuses the request nothing would ever set the event, so the
                    // sample is drawn now rather than held forever.
                    if (FAILED(hr))
                        return S_OK;
                    m_dwAdvise = cookie;
                    wait = Wait::Advise;
                }
            }
        }
        if (wait == Wait::Timed) {
            // Woken early by a state change, a flush or an advance of virtual time: look again.
            ranOut = WaitForSingleObject(m_ThreadSignal, timeout) == WAIT_TIMEOUT;
            m_timedWait.exchange(0, std::memory_order_acq_rel);
            continue;
        }
        ranOut = false;
        if (wait == Wait::Advise) {
            HANDLE handles[2] = {adviseEvent, m_ThreadSignal};
            DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            CAutoLock lock(&m_RendererLock);
            // Stop may have cancelled the request already and zeroed the cookie. If the signal
            // rather than the clock ended the wait, the loop goes round and asks anew.
            if (m_dwAdvise && m_pClock)
                m_pClock->Unadvise(m_dwAdvise);
            m_dwAdvise = 0;
            if (w == WAIT_OBJECT_0)
                return S_OK;
        } else {
            // Paused: hold the sample until the state changes.
            WaitForSingleObject(m_ThreadSignal, INFINITE);
        }
    }
}

// Holds one sample at a time from arrival to release, on the caller's thread. A sample dropped by
// a stop or flush during the wait still gives S_OK, since that is no error for the source.
HRESULT CBaseRenderer::Receive(IMediaSample* pSample) {
    {
        CAutoLock lock(&m_RendererLock);
        if (m_State == State_Stopped)
            return VFW_E_WRONG_STATE;
        if (m_bEOS)
            return VFW_E_SAMPLE_REJECTED_EOS;
        if (m_bAbort)
            return S_OK;
        if (m_pMediaSample)
            return E_UNEXPECTED;
        // This reference keeps the sample alive while other threads reach it through
        // m_pMediaSample; it is given back at the end, drawn or not.
        pSample->AddRef();
        m_pMediaSample = pSample;
        // The first sample after a pause completes the transition that CompleteStateChange left
        // pending.
        if (m_State == State_Paused) {
            OnReceiveFirstSample(pSample);
            Ready();
        }
    }
    // The renderer lock must be free here, or Run, Stop and BeginFlush could not get in to end the
    // wait.
    HRESULT hr = WaitForRenderTime(pSample);
    if (hr == S_OK) {
        OnRenderStart(pSample);
        DoRenderSample(pSample);
        OnRenderEnd(pSample);
        REFERENCE_TIME start, stop;
        if (SUCCEEDED(pSample->GetTime(&start, &stop))) {
            // Sample times are relative to the pin's current start time, which is added to get the
            // position in the media. A sample from 1 s to 2 s after a start at 5 s is registered
            // as 6 s to 7 s.
            REFERENCE_TIME base = m_pInputPin->CurrentStartTime();
            m_pPosition->RegisterMediaTime(start + base, stop + base);
        }
        ++m_cRendered;
    }
    CAutoLock lock(&m_RendererLock);
    m_pMediaSample = nullptr;
    pSample->Release();
    return S_OK;
}

// While paused the end is only noted, and Ready completes the pause because no sample will follow.
// Run sends the notice later.
HRESULT CBaseRenderer::EndOfStream() {
    CAutoLock lock(&m_RendererLock);
    if (m_State == State_Stopped)
        return S_OK;
    m_bEOS = TRUE;
    Ready();
    if (m_State == State_Running && !m_pMediaSample)
        SendEndOfStream();
    return S_OK;
}

// m_bEOSDelivered limits EC_COMPLETE to one per stream, though both Run and EndOfStream can get
// here. Both call it with the renderer lock held. A stop, a flush or a fresh start arms it again.
HRESULT CBaseRenderer::SendEndOfStream() {
    if (m_bEOSDelivered)
        return S_OK;
    m_bEOSDelivered = TRUE;
    m_pPosition->EOS();
    return NotifyEvent(EC_COMPLETE, S_OK, 0);
}

// Makes a waiting Receive drop its sample and later ones return at once until EndFlush. End of
// stream is forgotten too, since new data may follow.
HRESULT CBaseRenderer::BeginFlush() {
    CAutoLock lock(&m_RendererLock);
    m_bAbort = TRUE;
    m_bEOS = FALSE;
    m_bEOSDelivered = FALSE;
    m_ThreadSignal.Set();
    // The cued sample is being thrown away, so the pause is incomplete until another one arrives.
    if (m_State == State_Paused)
        NotReady();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    CAutoLock lock(&m_RendererLock);
    m_bAbort = FALSE;
    m_pPosition->ResetMediaTime();
    return S_OK;
}

// ---- video renderer ----

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(RenderClass, pName, pUnk, phr) {}

STDMETHODIMP CBaseVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IQualityControl))
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

// A quality message goes to the sink if one was set, otherwise upstream through the input pin.
// SendQuality makes the same choice.
STDMETHODIMP CBaseVideoRenderer::Notify(IBaseFilter*, Quality q) {
    if (m_pQSink)
        return m_pQSink->Notify(this, q);
    return m_pInputPin->PassNotify(q);
}

STDMETHODIMP CBaseVideoRenderer::SetSink(IQualityControl* piqc) {
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBaseVideoRenderer::Receive(IMediaSample* pMediaSample) {
    return CBaseRenderer::Receive(pMediaSample);
}

namespace {
// These totals cover all video renderers in the process and are not reset by OnStartStreaming,
// unlike the counts in each object. They are atomic because renderers draw on different threads.
std::atomic<long> g_videoFramesDrawn{0};
std::atomic<long> g_videoQualityNotices{0};
} // namespace

long telvio::dshow::VideoFramesDrawnForTesting() {
    return g_videoFramesDrawn.load();
}

long telvio::dshow::VideoQualityNoticesForTesting() {
    return g_videoQualityNotices.load();
}

// The quality notice goes out before the draw start is read, so the time spent in the sink does
// not count as drawing time.
void CBaseVideoRenderer::OnRenderStart(IMediaSample* pMediaSample) {
    ++m_cFramesDrawn;
    ++g_videoFramesDrawn;
    SendQuality(pMediaSample);
    m_rtDrawStart = StreamClockTime();
}

void CBaseVideoRenderer::OnRenderEnd(IMediaSample*) {
    // A start of -1 means the clock could not be read, and a clock that went backwards gives no
    // usable length; both leave the average alone. Otherwise the new time weighs one eighth: from
    // an average of 0, a draw of 80,000 units gives 10,000.
    const REFERENCE_TIME end = StreamClockTime();
    if (m_rtDrawStart >= 0 && end >= m_rtDrawStart)
        m_rtAverageDraw = (7 * m_rtAverageDraw + (end - m_rtDrawStart)) / 8;
}

// Reads the reference clock itself, not the time since the run began, and gives -1 without a clock
// or on failure. The lock covers only taking a reference, so the clock is called without it and
// cannot vanish during the call.
REFERENCE_TIME CBaseVideoRenderer::StreamClockTime() {
    IReferenceClock* clock = nullptr;
    {
        CAutoLock lock(&m_RendererLock);
        if (!m_pClock)
            return -1;
        clock = m_pClock;
        clock->AddRef();
    }
    REFERENCE_TIME now = 0;
    const HRESULT hr = clock->GetTime(&now);
    clock->Release();
    return SUCCEEDED(hr) ? now : -1;
}

void CBaseVideoRenderer::SendQuality(IMediaSample* pSample) {
    REFERENCE_TIME start = 0, stop = 0;
    // Requires exactly S_OK, because a sample without a real stop time has no frame length to
    // measure lateness against.
    if (pSample->GetTime(&start, &stop) != S_OK || stop <= start)
        return;
    IReferenceClock* clock = nullptr;
    REFERENCE_TIME base = 0;
    {
        CAutoLock lock(&m_RendererLock);
        if (m_State != State_Running || !m_pClock)
            return;
        clock = m_pClock;
        clock->AddRef();
        base = m_tStartShared.load();
    }
    REFERENCE_TIME now = 0;
    const HRESULT hr = clock->GetTime(&now);
    clock->Release();
    if (FAILED(hr))
        return;
    // More than a frame behind is late; a notice of full quality follows the first frame on time again. The
    // lateness tells the source how far to jump; the proportion asks it to thin the stream only as far as
    // drawing itself takes longer than a frame lasts, so a machine that stalled once is not also thinned.
    const REFERENCE_TIME frame = stop - start, late = now - (base + start);
    Quality q{};
    q.Type = Famine;
    q.TimeStamp = start;
    if (late > frame) {
        // With a frame of 400,000 units and an average draw of 500,000, the proportion is 1000 *
        // 400,000 / 500,000 = 800. With a draw of 300,000 the divisor is the frame itself and the
        // result stays 1000. The lower bound of 1 keeps the request from reaching zero.
        q.Proportion =
            static_cast<LONG>(std::clamp<REFERENCE_TIME>(1000 * frame / std::max(frame, m_rtAverageDraw), 1, 1000));
        q.Late = late;
        m_bLateNoticeSent = true;
    } else if (m_bLateNoticeSent) {
        q.Proportion = 1000;
        q.Late = 0;
        m_bLateNoticeSent = false;
    } else {
        return;
    }
    ++g_videoQualityNotices;
    if (m_pQSink)
        m_pQSink->Notify(this, q);
    else
        m_pInputPin->PassNotify(q);
}

// Runs when the filter leaves the stopped state, so a pause in mid-stream keeps the counts and the
// average.
HRESULT CBaseVideoRenderer::OnStartStreaming() {
    m_bLateNoticeSent = false;
    m_rtAverageDraw = 0;
    m_rtDrawStart = -1;
    m_cFramesDrawn = 0;
    m_cFramesDropped = 0;
    return S_OK;
}
