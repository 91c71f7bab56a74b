// A pull pin over an upstream IAsyncReader that treats the input as a file that keeps growing: it re-reads the
// length before and during each request, waits in 60 ms steps while the bytes of the next buffer are not
// there yet, and ends the stream only when the length is still the one seen at connection.
#pragma once

#include "dshow/strmif.h"
#include "dshow/wxutil.h"
#include "timeshift/MotivaTSSplitter.h"

#include <atomic>

class CZedevPullPin : public CAMThread {
public:
    static constexpr DWORD kWaitMs = 60;

    CZedevPullPin();
    ~CZedevPullPin() override;

    HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync);
    HRESULT Disconnect();
    virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);
    // The byte time (bytes × 10,000,000) of the upstream length now; the stop follows it.
    HRESULT Duration(REFERENCE_TIME* pDuration);
    // With restart false a running thread stays paused after the seek (*paused tells) until Restart.
    HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop, bool restart = true, bool* paused = nullptr);
    HRESULT Restart() { return StartThread(); }
    HRESULT Active();
    HRESULT Inactive();
    IAsyncReader* GetReader() const { return m_pReader; }
    IMemAllocator* GetAllocator() const { return m_pAlloc; }
    int ThreadState() const { return m_State; }
    REFERENCE_TIME StartTime() {
        CAutoLock lock(&m_TimesLock);
        return m_tStart;
    }
    // A wait that returns when the source has grown (none: the length is polled every kWaitMs).
    void SetGrowthWait(TS_GROWTH_WAIT wait, void* context) {
        CAutoLock lock(&m_TimesLock);
        m_growthWait = wait;
        m_growthContext = context;
    }

    // The callbacks of the pin that holds this one.
    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual void OnError(HRESULT hr) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    // A reading pass starts at this byte.
    virtual void PassStarting(LONGLONG) {}

protected:
    DWORD ThreadProc() override;

private:
    enum Command { CMD_EXIT, CMD_PAUSE, CMD_START };
    enum ThreadState { TM_Paused, TM_Running, TM_Stopped };
    HRESULT StartThread();
    HRESULT PauseThread();
    HRESULT StopThread();
    void Process();
    void CleanupCancelled();

    CCritSec m_StateLock;
    CCritSec m_TimesLock;
    IAsyncReader* m_pReader = nullptr;
    IMemAllocator* m_pAlloc = nullptr;
    std::atomic<int> m_State{TM_Stopped};
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    REFERENCE_TIME m_tDuration = 0;
    REFERENCE_TIME m_tConnectLength = 0;
    BOOL m_bSync = FALSE;
    LONG m_lUnused = 512;
    TS_GROWTH_WAIT m_growthWait = nullptr;
    void* m_growthContext = nullptr;
};
