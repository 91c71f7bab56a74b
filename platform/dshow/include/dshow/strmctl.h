// CBaseStreamControl: IAMStreamControl for a pin. The pin asks CheckStreamState for every sample whether it
// flows; the filter tells it the state changes, the clock and the graph's event sink. Starting and stopping
// send EC_STREAM_CONTROL_STARTED and EC_STREAM_CONTROL_STOPPED with the cookies given.
#pragma once

#include "dshow/axextend.h"
#include "dshow/evcode.h"
#include "dshow/wxutil.h"

class CBaseStreamControl : public IAMStreamControl {
public:
    enum StreamControlState { STREAM_FLOWING = 0x1000, STREAM_DISCARDING };

    CBaseStreamControl(HRESULT* phr = nullptr);
    virtual ~CBaseStreamControl();

    STDMETHODIMP StartAt(const REFERENCE_TIME* ptStart, DWORD dwCookie) override;
    STDMETHODIMP StopAt(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) override;
    STDMETHODIMP GetInfo(AM_STREAM_INFO* pInfo) override;

    // For every sample, before it is delivered.
    StreamControlState CheckStreamState(IMediaSample* pSample);
    void NotifyFilterState(FILTER_STATE new_state, REFERENCE_TIME tStart = 0);
    void SetSyncSource(IReferenceClock* pRefClock);
    void SetFilterGraph(IMediaEventSink* pSink);
    void Flushing(BOOL bInProgress);

protected:
    void ExecuteStop();
    void ExecuteStart();
    void CancelStop() { m_tStopTime = MAX_TIME; }
    void CancelStart() { m_tStartTime = MAX_TIME; }

    CCritSec m_CritSec;
    REFERENCE_TIME m_tStartTime = MAX_TIME;
    REFERENCE_TIME m_tStopTime = MAX_TIME;
    DWORD m_dwStartCookie = 0;
    DWORD m_dwStopCookie = 0;
    BOOL m_bStopSendExtra = FALSE;
    BOOL m_bStopExtraSent = FALSE;
    BOOL m_bIsFlushing = FALSE;
    StreamControlState m_StreamState = STREAM_FLOWING;
    StreamControlState m_StreamStateOnStop = STREAM_FLOWING;
    FILTER_STATE m_FilterState = State_Stopped;
    REFERENCE_TIME m_tRunStart = 0;
    IReferenceClock* m_pRefClock = nullptr;
    IMediaEventSink* m_pSink = nullptr;
};
