// CPullPin: reads an upstream IAsyncReader on a worker thread and hands the samples to its owner's
// callbacks (a splitter's input pin). Times are byte positions x 10,000,000.
#pragma once

#include "dshow/amfilter.h"

class CPullPin : public CAMThread {
public:
    CPullPin();
    ~CPullPin() override;

    // Takes IAsyncReader from pUnk (the upstream output pin), decides the allocator and reads the length;
    // VFW_E_ALREADY_CONNECTED when connected, E_POINTER without a pin.
    HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync);
    HRESULT Disconnect();
    // The reader's allocator choice for our properties (3 x 64 KiB unless given).
    virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);
    // Restarts a running thread at the new range.
    HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
    HRESULT Duration(REFERENCE_TIME* ptDuration);
    HRESULT Active();
    HRESULT Inactive();

    LONGLONG AlignDown(LONGLONG ll, LONG lAlign) { return ll & ~static_cast<LONGLONG>(lAlign - 1); }
    LONGLONG AlignUp(LONGLONG ll, LONG lAlign) { return (ll + (lAlign - 1)) & ~static_cast<LONGLONG>(lAlign - 1); }
    IAsyncReader* GetReader() {
        if (m_pReader)
            m_pReader->AddRef();
        return m_pReader;
    }

    // Pieces of the connection that a pull pin with its own thread and seek rules shares with this one.
    // The upstream pin's IAsyncReader (E_POINTER without a pin); *ppReader stays null on failure.
    static HRESULT QueryReader(IUnknown* pUnk, IAsyncReader** ppReader);
    // The reader's allocator choice for pRequest, held in *ppAlloc in place of the one held before.
    static HRESULT RequestAllocator(IAsyncReader* pReader, IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest,
                                    IMemAllocator** ppAlloc);
    // Releases the reader and the allocator held, and clears both.
    static void ReleaseConnection(IAsyncReader** ppReader, IMemAllocator** ppAlloc);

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
    void Process();
    void ProcessSync();
    void ProcessAsync();
    void CleanupCancelled();

    IMemAllocator* m_pAlloc = nullptr;
    IAsyncReader* m_pReader = nullptr;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    REFERENCE_TIME m_tDuration = 0;
    BOOL m_bSync = FALSE;
    ThreadState m_State = TS_Stopped;
    CCritSec m_AccessLock;
};
