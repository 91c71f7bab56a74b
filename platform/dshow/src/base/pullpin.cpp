// CPullPin: the reading thread of a parser's input.
#include "dshow/pullpin.h"

CPullPin::CPullPin(bool keepCommittedAcrossPause) : m_bKeepCommitted(keepCommittedAcrossPause) {}

CPullPin::~CPullPin() {
    Disconnect();
}

HRESULT CPullPin::Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync) {
    // Held across the whole connection. The failure paths call Disconnect, which takes the same
    // lock again on this thread, so the lock must be re-entrant.
    CAutoLock lock(&m_StateLock);
    if (m_pReader)
        return VFW_E_ALREADY_CONNECTED;
    if (!pUnk)
        return E_POINTER;
    HRESULT hr = pUnk->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_pReader));
    if (FAILED(hr)) {
        // Cleared so that a later Connect does not take the pin for connected.
        m_pReader = nullptr;
        return hr;
    }
    hr = DecideAllocator(pAlloc, nullptr);
    if (FAILED(hr)) {
        Disconnect();
        return hr;
    }
    LONGLONG total = 0, avail = 0;
    hr = m_pReader->Length(&total, &avail);
    if (FAILED(hr)) {
        Disconnect();
        return hr;
    }
    CAutoLock times(&m_TimesLock);
    // Positions are byte offsets scaled by UNITS, not clock times: a 1000-byte source has a
    // duration of 1000 * UNITS. Process divides by UNITS to get bytes back.
    m_tDuration = total * UNITS;
    m_tStop = m_tDuration;
    m_tStart = 0;
    m_bSync = bSync;
    return S_OK;
}

HRESULT CPullPin::Disconnect() {
    CAutoLock lock(&m_StateLock);
    // The thread uses both the reader and the allocator, so it must have ended before either is
    // released.
    StopThread();
    if (m_pReader) {
        m_pReader->Release();
        m_pReader = nullptr;
    }
    if (m_pAlloc) {
        m_pAlloc->Release();
        m_pAlloc = nullptr;
    }
    return S_OK;
}

HRESULT CPullPin::DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    ALLOCATOR_PROPERTIES request;
    // With no properties given, three buffers of 64 KiB are requested, with no particular
    // alignment or prefix.
    if (!pProps) {
        request.cBuffers = 3;
        request.cbBuffer = 64 * 1024;
        request.cbAlign = 0;
        request.cbPrefix = 0;
        pProps = &request;
    }
    IMemAllocator* actual = nullptr;
    HRESULT hr = m_pReader->RequestAllocator(pAlloc, pProps, &actual);
    if (FAILED(hr))
        return hr;
    // The old allocator is released only once the reader has supplied a new one, so a failed
    // request leaves the current one in place.
    if (m_pAlloc)
        m_pAlloc->Release();
    m_pAlloc = actual;
    return S_OK;
}

HRESULT CPullPin::Duration(REFERENCE_TIME* ptDuration) {
    if (!ptDuration)
        return E_POINTER;
    CAutoLock lock(&m_TimesLock);
    *ptDuration = m_tDuration;
    return S_OK;
}

HRESULT CPullPin::Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop, bool restart, bool* paused) {
    CAutoLock lock(&m_StateLock);
    const bool running = m_State == TS_Running;
    // Tells the caller that the thread was running and is now left paused, so Restart is needed
    // before data flows again.
    if (paused)
        *paused = running && !restart;
    if (running) {
        // The flush surrounds the pause so that a worker held up in delivery can return and answer
        // the pause command. Once the worker has answered, the new range can be set without the
        // old run delivering more data.
        BeginFlush();
        PauseThread();
        EndFlush();
    }
    {
        // Process takes only this lock, not m_StateLock, which control calls hold while they wait
        // for the worker to answer.
        CAutoLock times(&m_TimesLock);
        m_tStart = tStart;
        m_tStop = tStop;
    }
    if (running && restart)
        return StartThread();
    return S_OK;
}

HRESULT CPullPin::Restart() {
    CAutoLock lock(&m_StateLock);
    return StartThread();
}

HRESULT CPullPin::Active() {
    CAutoLock lock(&m_StateLock);
    return StartThread();
}

HRESULT CPullPin::Inactive() {
    CAutoLock lock(&m_StateLock);
    return StopThread();
}

HRESULT CPullPin::StartThread() {
    if (!m_pAlloc || !m_pReader)
        return E_UNEXPECTED;
    // A paused thread still exists and PauseThread has committed its allocator again, so only a
    // new thread needs the commit.
    if (!ThreadExists()) {
        HRESULT hr = m_pAlloc->Commit();
        if (FAILED(hr))
            return hr;
        if (!Create())
            return E_FAIL;
    }
    m_State = TS_Running;
    // CallWorker waits for the reply, which ThreadProc sends before it enters Process. The call
    // therefore returns once reading is about to start, not when it ends.
    CallWorker(TM_Start);
    return S_OK;
}

HRESULT CPullPin::PauseThread() {
    if (!ThreadExists())
        return E_UNEXPECTED;
    // Flush first, so that a thread waiting on a read returns; a decommit frees one waiting for a buffer.
    m_pReader->BeginFlush();
    if (!m_bKeepCommitted)
        m_pAlloc->Decommit();
    m_State = TS_Paused;
    CallWorker(TM_Pause);
    m_pReader->EndFlush();
    if (!m_bKeepCommitted)
        m_pAlloc->Commit();
    return S_OK;
}

HRESULT CPullPin::StopThread() {
    if (!ThreadExists())
        return S_FALSE;
    // As in PauseThread, blocked reads and buffer waits are released before the command is sent;
    // otherwise the worker might not get back to GetRequest to answer it.
    m_pReader->BeginFlush();
    if (!m_bKeepCommitted)
        m_pAlloc->Decommit();
    m_State = TS_Stopped;
    CallWorker(TM_Exit);
    m_pReader->EndFlush();
    Close();
    // In keep-committed mode the decommit skipped above happens here, after the thread has gone.
    if (m_bKeepCommitted)
        m_pAlloc->Decommit();
    return S_OK;
}

DWORD CPullPin::ThreadProc() {
    for (;;) {
        DWORD cmd = GetRequest();
        switch (cmd) {
        case TM_Exit:
            Reply(S_OK);
            return 0;
        case TM_Pause:
            Reply(S_OK);
            break;
        case TM_Start:
            Reply(S_OK);
            Process();
            break;
        default:
            Reply(static_cast<DWORD>(E_NOTIMPL));
            break;
        }
        // Runs after a start, pause or unknown command, so samples still queued in the reader are
        // released before the next command is taken. Exit returns before reaching it.
        CleanupCancelled();
    }
}

void CPullPin::Process() {
    REFERENCE_TIME start, stop;
    {
        CAutoLock lock(&m_TimesLock);
        start = m_tStart;
        // A stop beyond the end is cut to the duration. If the range is then empty, end of stream
        // is signalled without a read.
        stop = m_tStop > m_tDuration ? m_tDuration : m_tStop;
    }
    if (stop <= start) {
        EndOfStream();
        return;
    }
    ALLOCATOR_PROPERTIES props{};
    HRESULT hr = m_pAlloc->GetProperties(&props);
    if (FAILED(hr)) {
        OnError(hr);
        return;
    }
    // An alignment of zero or less counts as 1, so AlignDown and AlignUp get a positive divisor.
    LONG align = props.cbAlign > 0 ? props.cbAlign : 1;
    REFERENCE_TIME tCurrent = AlignDown(start / UNITS, align) * UNITS;
    REFERENCE_TIME tAlignStop = AlignUp(stop / UNITS, align) * UNITS;
    bool first = true;
    while (tCurrent < tAlignStop) {
        DWORD request;
        // A waiting command ends the run without end of stream. The command is only peeked at
        // here; ThreadProc fetches and answers it.
        if (CheckRequest(&request))
            return;
        IMediaSample* sample = nullptr;
        hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            OnError(hr);
            return;
        }
        // Each read covers one buffer, and the last is cut at the aligned stop. With 65536-byte
        // buffers and an aligned stop of 150000 bytes, starting at 0, the reads end at 65536,
        // 131072 and 150000, each times UNITS.
        LONGLONG stopThis = tCurrent + static_cast<LONGLONG>(sample->GetSize()) * UNITS;
        if (stopThis > tAlignStop)
            stopThis = tAlignStop;
        sample->SetTime(&tCurrent, &stopThis);
        // The first sample of each run is marked as a break, since it may not follow the data
        // delivered before a seek or restart.
        if (first) {
            sample->SetDiscontinuity(TRUE);
            first = false;
        }
        tCurrent = stopThis;
        if (m_bSync) {
            hr = m_pReader->SyncReadAligned(sample);
        } else {
            // The request takes our reference; the wait hands the sample back with it.
            hr = m_pReader->Request(sample, 0);
            if (SUCCEEDED(hr)) {
                sample = nullptr;
                DWORD_PTR user = 0;
                hr = m_pReader->WaitForNext(INFINITE, &sample, &user);
            }
        }
        if (FAILED(hr)) {
            if (sample)
                sample->Release();
            OnError(hr);
            return;
        }
        hr = Receive(sample);
        sample->Release();
        // A success code other than S_OK also ends the run, but quietly: neither OnError nor
        // EndOfStream is called.
        if (hr != S_OK) {
            if (FAILED(hr))
                OnError(hr);
            return;
        }
    }
    EndOfStream();
}

// Synchronous reads leave nothing queued: the flush only cancels a read in progress.
void CPullPin::CleanupCancelled() {
    m_pReader->BeginFlush();
    for (;;) {
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        HRESULT hr = m_pReader->WaitForNext(0, &sample, &user);
        // Each sample handed back carries a reference, which is dropped here without delivering
        // the data. The zero timeout keeps the loop from waiting once the queue is empty.
        if (sample)
            sample->Release();
        if (!sample || FAILED(hr))
            break;
    }
    m_pReader->EndFlush();
}
