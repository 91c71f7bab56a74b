// CPullPin: reads an upstream IAsyncReader on a worker thread and hands the samples to its owner's
// callbacks (a splitter's input pin). Times are byte positions x 10,000,000.
#pragma once

#include "dshow/amfilter.h"

#include <atomic>

class CPullPin : public CAMThread {
public:
    // A pin whose owner holds samples across a pause (a reader that resumes where a seek put it) keeps the
    // allocator committed there, and decommits it at a stop only once the worker is gone.
    explicit CPullPin(bool keepCommittedAcrossPause = false);
    ~CPullPin() override;

    // Takes IAsyncReader from pUnk (the upstream output pin), decides the allocator and reads the length;
    // VFW_E_ALREADY_CONNECTED when connected, E_POINTER without a pin.
    HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync);
    HRESULT Disconnect();
    // The reader's allocator choice for our properties (3 x 64 KiB unless given).
    virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);
    // A running thread is flushed and paused, then restarted at the new range; with restart false it stays
    // paused (*paused tells) until Restart.
    HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop, bool restart = true, bool* paused = nullptr);
    HRESULT Restart();
    HRESULT Duration(REFERENCE_TIME* ptDuration);
    HRESULT Active();
    HRESULT Inactive();
    bool IsRunning() const { return m_State == TS_Running; }
    REFERENCE_TIME StartTime() {
        CAutoLock lock(&m_TimesLock);
        return m_tStart;
    }

    LONGLONG AlignDown(LONGLONG ll, LONG lAlign) { return ll & ~static_cast<LONGLONG>(lAlign - 1); }
    LONGLONG AlignUp(LONGLONG ll, LONG lAlign) { return (ll + (lAlign - 1)) & ~static_cast<LONGLONG>(lAlign - 1); }
    IAsyncReader* GetReader() {
        if (m_pReader)
            m_pReader->AddRef();
        return m_pReader;
    }

    virtual HRESULT Receive(IMediaSample*) = 0;
    virtual HRESULT EndOfStream() = 0;
    // Called for read and delivery failures (VFW_E_WRONG_STATE included).
    virtual void OnError(HRESULT hr) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;

protected:
    enum ThreadMsg { TM_Pause, TM_Start, TM_Exit };
    enum ThreadState { TS_Paused, TS_Running, TS_Stopped };

    DWORD ThreadProc() override;
    HRESULT StartThread();
    HRESULT PauseThread();
    HRESULT StopThread();
    // One reading pass, on the worker, from the start to the stop; a pending command ends it.
    virtual void Process();
    // After each command: cancels what the reader still holds and collects what it had queued.
    void CleanupCancelled();

    IMemAllocator* m_pAlloc = nullptr;
    IAsyncReader* m_pReader = nullptr;
    // Start, stop and duration are also read by the worker and by other threads while a command waits.
    CCritSec m_TimesLock;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    REFERENCE_TIME m_tDuration = 0;
    BOOL m_bSync = FALSE;
    std::atomic<ThreadState> m_State{TS_Stopped};
    CCritSec m_StateLock;

private:
    const bool m_bKeepCommitted;
};
