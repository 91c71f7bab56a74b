// CBaseRenderer: a filter with one input pin that presents samples at their time on the reference clock.
// While paused it holds the first sample (shown at once, the graph counts as cued once it has one); while
// running each sample waits for its start time; end of stream sends EC_COMPLETE once the last sample is
// rendered. CBaseVideoRenderer adds frame statistics and quality messages.
#pragma once

#include "dshow/amfilter.h"
#include "dshow/ctlutil.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name);
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP Receive(IMediaSample* pMediaSample) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags {
public:
    CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseRenderer() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME StartTime) override;
    // VFW_S_STATE_INTERMEDIATE while paused and still waiting for a first sample after the time-out.
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;

    virtual HRESULT CheckMediaType(const CMediaType*) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
    virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    // A sample arrived while paused: a video renderer shows it.
    virtual void OnReceiveFirstSample(IMediaSample*) {}
    virtual void OnRenderStart(IMediaSample*) {}
    virtual void OnRenderEnd(IMediaSample*) {}
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { return S_OK; }
    // The reference times between which to render the sample; S_OK to schedule, S_FALSE to render now, an
    // error to drop it.
    virtual HRESULT GetSampleTimes(IMediaSample* pMediaSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime);

    // The streaming entry points from the pin.
    virtual HRESULT Receive(IMediaSample* pMediaSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();

    // Sends EC_COMPLETE once (when running and nothing is waiting).
    virtual HRESULT SendEndOfStream();
    void SendNotifyWindow(IPin*, HWND) {}
    BOOL IsEndOfStream() const { return m_bEOS; }
    BOOL IsStreaming() const { return m_bStreaming; }
    // The sample being held (paused) or waited on; with a reference.
    IMediaSample* GetCurrentSample();
    CCritSec* RendererLock() { return &m_RendererLock; }
    CCritSec* InterfaceLock() { return &m_InterfaceLock; }
    LONG SamplesRendered() const { return m_cRendered; }

protected:
    // Waits for the sample's time (or an abort); S_OK to render, S_FALSE when aborted. On the system clock the
    // streaming thread waits itself, with a time-out to the sample's time; other clocks are asked to advise.
    HRESULT WaitForRenderTime(IMediaSample* pSample);
    void Ready() { m_evComplete.Set(); }
    void NotReady() { m_evComplete.Reset(); }
    HRESULT CompleteStateChange(FILTER_STATE OldState);

    CRendererPosPassThru* m_pPosition = nullptr;
    IUnknown* m_pPositionUnk = nullptr;
    CAMEvent m_RenderEvent{TRUE};  // set when a held sample may go on (run, stop, flush)
    CAMEvent m_ThreadSignal{TRUE}; // set to abort a wait, or to look at the clock again
    CAMEvent m_evComplete{TRUE};   // set when the state change is complete (cued)
    BOOL m_bAbort = FALSE;
    BOOL m_bStreaming = FALSE;
    DWORD_PTR m_dwAdvise = 0;
    HANDLE m_hAdviseEvent = nullptr;
    IMediaSample* m_pMediaSample = nullptr;
    BOOL m_bEOS = FALSE;
    BOOL m_bEOSDelivered = FALSE;
    CRendererInputPin* m_pInputPin = nullptr;
    CCritSec m_InterfaceLock;
    CCritSec m_RendererLock;
    std::atomic<LONG> m_cRendered{0};
    BOOL m_bRepaintStatus = TRUE;

private:
    // In virtual time a timed wait computed from the clock's reading could miss an advance made meanwhile;
    // every advance wakes a timed wait to read the clock again.
    static void OnClockAdvance(void* context);
    std::atomic<int> m_timedWait{0}; // 1 while the streaming thread waits with a time-out
    int m_advanceListener = 0;

    friend class CRendererInputPin;
};

class CBaseVideoRenderer : public CBaseRenderer, public IQualityControl {
public:
    CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    HRESULT Receive(IMediaSample* pMediaSample) override;
    void OnRenderStart(IMediaSample* pMediaSample) override;
    void OnRenderEnd(IMediaSample* pMediaSample) override;
    HRESULT OnStartStreaming() override;

    LONG FramesDrawn() const { return m_cFramesDrawn; }
    LONG FramesDropped() const { return m_cFramesDropped; }

protected:
    // Tells the source how late the frame about to be drawn is, so it can skip; and once frames are on time
    // again, that it may stop skipping.
    void SendQuality(IMediaSample* pSample);

    IQualityControl* m_pQSink = nullptr;
    REFERENCE_TIME StreamClockTime(); // the graph clock's time, -1 without one

    bool m_bLateNoticeSent = false;     // streaming thread only
    REFERENCE_TIME m_rtDrawStart = -1;  // streaming thread only
    REFERENCE_TIME m_rtAverageDraw = 0; // streaming thread only: how long drawing a frame takes, smoothed
    std::atomic<LONG> m_cFramesDrawn{0};
    std::atomic<LONG> m_cFramesDropped{0};
};
