// The splitter base's input pin: pulls the stream from an upstream IAsyncReader on its own thread, or through a
// puller that a splitter built on the base sets.
#pragma once

#include "codeckit/SplitterPull.h"
#include "dshow/amfilter.h"
#include "dshow/wxutil.h"

class CBaseSplitterFilter;

class CSplitterInputPin : public CBasePin, public CAMThread {
public:
    CSplitterInputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr);
    ~CSplitterInputPin() override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    // Starts the pull thread (the filter does so when it leaves the stopped state).
    HRESULT StartPull();
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    IAsyncReader* Reader() const { return m_pReader; }
    // Replaces the pin's pull thread (set before the pin connects; the puller outlives the pin's use of it).
    void SetPull(CSplitterPull* pull) { m_pPull = pull; }
    CSplitterPull* Pull() const { return m_pPull; }
    // A seek in two steps, so that nothing is read between the outputs' flush and their new segment: the first
    // stops a running reader and sets the position; the second starts it again there. `reading` says whether the
    // filter has left the stopped state.
    void StopForSeek(LONGLONG position, bool reading);
    HRESULT ResumeAfterSeek();
    LONGLONG Position() const { return m_llStart; }

private:
    enum Command { CMD_STOP, CMD_RUN, CMD_EXIT };
    DWORD ThreadProc() override;
    void Pull();
    bool UpstreamGrowing();

    CBaseSplitterFilter* m_splitter;
    IAsyncReader* m_pReader = nullptr;
    LONGLONG m_llStart = 0;
    CSplitterPull* m_pPull = nullptr;
    bool m_bResume = false; // set by StopForSeek: ResumeAfterSeek starts the reader again
};
