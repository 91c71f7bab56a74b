// CBaseStreamControl: start and stop times for a pin's stream.
#include "dshow/strmctl.h"

CBaseStreamControl::CBaseStreamControl(HRESULT*) {}

CBaseStreamControl::~CBaseStreamControl() {
    if (m_pRefClock)
        m_pRefClock->Release();
}

// Plans when the stream starts to flow. A null time starts it at once and sends no event, MAX_TIME
// cancels a planned start, and another time is kept until CheckStreamState meets a sample that has
// reached it.
STDMETHODIMP CBaseStreamControl::StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) {
    CAutoLock lock(&m_CritSec);
    m_dwStartCookie = dwCookie;
    if (ptStart && *ptStart == MAX_TIME) {
        // Never: stop discarding plans, the stream stays as it is.
        m_tStartTime = MAX_TIME;
        return S_OK;
    }
    if (!ptStart || m_FilterState != State_Running) {
        // Now (or, when not running, as soon as the stream runs).
        m_tStartTime = ptStart ? *ptStart : 0;
        if (!ptStart) {
            m_StreamState = STREAM_FLOWING;
            m_tStartTime = MAX_TIME;
        }
        return S_OK;
    }
    m_tStartTime = *ptStart;
    return S_OK;
}

STDMETHODIMP CBaseStreamControl::StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) {
    CAutoLock lock(&m_CritSec);
    m_dwStopCookie = dwCookie;
    m_bStopSendExtra = bSendExtra;
    // Each new stop request may let its own extra sample through.
    m_bStopExtraSent = FALSE;
    if (ptStop && *ptStop == MAX_TIME) {
        m_tStopTime = MAX_TIME;
        return S_OK;
    }
    if (!ptStop) {
        // A stop planned earlier is dropped, or it would fire again after a later start. Stopping
        // at once does not use the extra sample.
        m_tStopTime = MAX_TIME;
        ExecuteStop();
        return S_OK;
    }
    m_tStopTime = *ptStop;
    return S_OK;
}

STDMETHODIMP CBaseStreamControl::GetInfo(AM_STREAM_INFO* pInfo) {
    if (!pInfo)
        return E_POINTER;
    CAutoLock lock(&m_CritSec);
    // MAX_TIME stands for no plan inside the class and is reported as 0. The flags below tell that
    // apart from a real time of 0.
    pInfo->tStart = m_tStartTime == MAX_TIME ? 0 : m_tStartTime;
    pInfo->tStop = m_tStopTime == MAX_TIME ? 0 : m_tStopTime;
    pInfo->dwStartCookie = m_dwStartCookie;
    pInfo->dwStopCookie = m_dwStopCookie;
    pInfo->dwFlags = (m_tStartTime != MAX_TIME ? AM_STREAM_INFO_START_DEFINED : 0) |
                     (m_tStopTime != MAX_TIME ? AM_STREAM_INFO_STOP_DEFINED : 0) |
                     (m_StreamState == STREAM_DISCARDING ? AM_STREAM_INFO_DISCARDING : 0) |
                     (m_bStopSendExtra ? AM_STREAM_INFO_STOP_SEND_EXTRA : 0);
    return S_OK;
}

// Does nothing when already discarding, so the sink gets one stopped event per change of state.
// ExecuteStart works the same way for flowing.
void CBaseStreamControl::ExecuteStop() {
    if (m_StreamState == STREAM_DISCARDING)
        return;
    m_StreamState = STREAM_DISCARDING;
    if (m_pSink)
        m_pSink->Notify(EC_STREAM_CONTROL_STOPPED, 0, m_dwStopCookie);
}

void CBaseStreamControl::ExecuteStart() {
    if (m_StreamState == STREAM_FLOWING)
        return;
    m_StreamState = STREAM_FLOWING;
    if (m_pSink)
        m_pSink->Notify(EC_STREAM_CONTROL_STARTED, 0, m_dwStartCookie);
}

// Called for each sample to decide its fate, and carries out planned starts and stops as their
// times are reached. Start is tested before stop, so if both are due at one sample the stream ends
// up stopped.
CBaseStreamControl::StreamControlState CBaseStreamControl::CheckStreamState(IMediaSample* pSample) {
    CAutoLock lock(&m_CritSec);
    // Returns before the planned times are looked at, so a flush does not use them up.
    if (m_bIsFlushing)
        return STREAM_DISCARDING;
    REFERENCE_TIME start = 0, stop = 0;
    bool timed = pSample && SUCCEEDED(pSample->GetTime(&start, &stop));
    if (!timed) {
        // Untimed samples follow the stream's clock time.
        if (m_pRefClock && m_FilterState == State_Running) {
            REFERENCE_TIME now;
            // With a run started at 50,000,000 and the clock at 70,000,000, an untimed sample
            // counts as 20,000,000. Without a running clock it counts as time 0.
            if (SUCCEEDED(m_pRefClock->GetTime(&now)))
                start = stop = now - m_tRunStart;
        }
    }
    if (m_tStartTime != MAX_TIME && start >= m_tStartTime) {
        // The plan is cleared as it is carried out, so each one acts once.
        m_tStartTime = MAX_TIME;
        ExecuteStart();
    }
    if (m_tStopTime != MAX_TIME && start >= m_tStopTime) {
        m_tStopTime = MAX_TIME;
        if (m_bStopSendExtra && !m_bStopExtraSent) {
            // One more sample goes through, then the stream stops.
            m_bStopExtraSent = TRUE;
            // The state turns to discarding now while this sample is still let through. With a
            // stop at 10,000,000, the sample starting there flows and the next one is dropped.
            ExecuteStop();
            return STREAM_FLOWING;
        }
        ExecuteStop();
    }
    return m_StreamState;
}

void CBaseStreamControl::NotifyFilterState(FILTER_STATE new_state, REFERENCE_TIME tStart) {
    CAutoLock lock(&m_CritSec);
    m_FilterState = new_state;
    // The start time is needed to turn clock time into stream time for untimed samples.
    if (new_state == State_Running)
        m_tRunStart = tStart;
    if (new_state == State_Stopped) {
        // Pending times are forgotten; a stopped stream that was told to stop stays stopped.
        m_tStartTime = MAX_TIME;
        m_tStopTime = MAX_TIME;
    }
}

void CBaseStreamControl::SetSyncSource(IReferenceClock* pRefClock) {
    CAutoLock lock(&m_CritSec);
    // The new clock is referenced before the old one is released, so setting the same clock twice
    // cannot destroy it in between.
    if (pRefClock)
        pRefClock->AddRef();
    if (m_pRefClock)
        m_pRefClock->Release();
    m_pRefClock = pRefClock;
}

void CBaseStreamControl::SetFilterGraph(IMediaEventSink* pSink) {
    CAutoLock lock(&m_CritSec);
    m_pSink = pSink;
}

void CBaseStreamControl::Flushing(BOOL bInProgress) {
    CAutoLock lock(&m_CritSec);
    m_bIsFlushing = bInProgress;
}
