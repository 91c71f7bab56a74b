// CPullPin: the reading thread of a parser's input.
#include "dshow/pullpin.h"

CPullPin::CPullPin() = default;

CPullPin::~CPullPin() {
    Disconnect();
}

HRESULT CPullPin::Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync) {
    CAutoLock lock(&m_AccessLock);
    if (m_pReader)
        return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = QueryReader(pUnk, &m_pReader);
    if (FAILED(hr))
        return hr;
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
    m_tDuration = total * UNITS;
    m_tStop = m_tDuration;
    m_tStart = 0;
    m_bSync = bSync;
    return S_OK;
}

HRESULT CPullPin::Disconnect() {
    CAutoLock lock(&m_AccessLock);
    StopThread();
    ReleaseConnection(&m_pReader, &m_pAlloc);
    return S_OK;
}

HRESULT CPullPin::DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    ALLOCATOR_PROPERTIES* pRequest = pProps;
    ALLOCATOR_PROPERTIES request;
    if (!pRequest) {
        request.cBuffers = 3;
        request.cbBuffer = 64 * 1024;
        request.cbAlign = 0;
        request.cbPrefix = 0;
        pRequest = &request;
    }
    return RequestAllocator(m_pReader, pAlloc, pRequest, &m_pAlloc);
}

HRESULT CPullPin::QueryReader(IUnknown* pUnk, IAsyncReader** ppReader) {
    *ppReader = nullptr;
    if (!pUnk)
        return E_POINTER;
    HRESULT hr = pUnk->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(ppReader));
    if (FAILED(hr))
        *ppReader = nullptr;
    return hr;
}

HRESULT CPullPin::RequestAllocator(IAsyncReader* pReader, IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest,
                                   IMemAllocator** ppAlloc) {
    IMemAllocator* actual = nullptr;
    HRESULT hr = pReader->RequestAllocator(pAlloc, pRequest, &actual);
    if (FAILED(hr))
        return hr;
    if (*ppAlloc)
        (*ppAlloc)->Release();
    *ppAlloc = actual;
    return S_OK;
}

void CPullPin::ReleaseConnection(IAsyncReader** ppReader, IMemAllocator** ppAlloc) {
    if (*ppReader) {
        (*ppReader)->Release();
        *ppReader = nullptr;
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
}

HRESULT CPullPin::Duration(REFERENCE_TIME* ptDuration) {
    if (!ptDuration)
        return E_POINTER;
    *ptDuration = m_tDuration;
    return S_OK;
}

HRESULT CPullPin::Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
    CAutoLock lock(&m_AccessLock);
    ThreadState old = m_State;
    if (old == TS_Running)
        PauseThread();
    m_tStart = tStart;
    m_tStop = tStop;
    if (old == TS_Running)
        return StartThread();
    return S_OK;
}

HRESULT CPullPin::Active() {
    CAutoLock lock(&m_AccessLock);
    return StartThread();
}

HRESULT CPullPin::Inactive() {
    CAutoLock lock(&m_AccessLock);
    return StopThread();
}

HRESULT CPullPin::StartThread() {
    if (!m_pAlloc || !m_pReader)
        return E_UNEXPECTED;
    if (!ThreadExists()) {
        HRESULT hr = m_pAlloc->Commit();
        if (FAILED(hr))
            return hr;
        if (!Create())
            return E_FAIL;
    }
    m_State = TS_Running;
    CallWorker(TM_Start);
    return S_OK;
}

HRESULT CPullPin::PauseThread() {
    if (!ThreadExists())
        return E_UNEXPECTED;
    // Flush first, so that a thread waiting on a read returns.
    m_pReader->BeginFlush();
    m_pAlloc->Decommit();
    m_State = TS_Paused;
    CallWorker(TM_Pause);
    m_pReader->EndFlush();
    m_pAlloc->Commit();
    return S_OK;
}

HRESULT CPullPin::StopThread() {
    if (!ThreadExists())
        return S_FALSE;
    m_pReader->BeginFlush();
    m_pAlloc->Decommit();
    m_State = TS_Stopped;
    CallWorker(TM_Exit);
    m_pReader->EndFlush();
    Close();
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
        if (!m_bSync)
            CleanupCancelled();
    }
}

void CPullPin::Process() {
    if (m_tStop <= m_tStart) {
        EndOfStream();
        return;
    }
    if (m_bSync)
        ProcessSync();
    else
        ProcessAsync();
}

void CPullPin::ProcessSync() {
    ALLOCATOR_PROPERTIES props{};
    HRESULT hr = m_pAlloc->GetProperties(&props);
    if (FAILED(hr)) {
        OnError(hr);
        return;
    }
    LONG align = props.cbAlign > 0 ? props.cbAlign : 1;
    REFERENCE_TIME tStart = AlignDown(m_tStart / UNITS, align) * UNITS;
    REFERENCE_TIME tCurrent = tStart;
    REFERENCE_TIME tStop = m_tStop;
    if (tStop > m_tDuration)
        tStop = m_tDuration;
    REFERENCE_TIME tAlignStop = AlignUp(tStop / UNITS, align) * UNITS;
    bool first = true;
    while (tCurrent < tAlignStop) {
        DWORD request;
        if (CheckRequest(&request))
            return;
        IMediaSample* sample = nullptr;
        hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            OnError(hr);
            return;
        }
        LONGLONG stopThis = tCurrent + static_cast<LONGLONG>(sample->GetSize()) * UNITS;
        if (stopThis > tAlignStop)
            stopThis = tAlignStop;
        sample->SetTime(&tCurrent, &stopThis);
        if (first) {
            sample->SetDiscontinuity(TRUE);
            first = false;
        }
        REFERENCE_TIME thisStart = tCurrent;
        tCurrent = stopThis;
        hr = m_pReader->SyncReadAligned(sample);
        if (FAILED(hr)) {
            sample->Release();
            OnError(hr);
            return;
        }
        (void)thisStart;
        hr = Receive(sample);
        sample->Release();
        if (hr != S_OK) {
            if (FAILED(hr))
                OnError(hr);
            return;
        }
    }
    EndOfStream();
}

void CPullPin::ProcessAsync() {
    ALLOCATOR_PROPERTIES props{};
    HRESULT hr = m_pAlloc->GetProperties(&props);
    if (FAILED(hr)) {
        OnError(hr);
        return;
    }
    LONG align = props.cbAlign > 0 ? props.cbAlign : 1;
    REFERENCE_TIME tCurrent = AlignDown(m_tStart / UNITS, align) * UNITS;
    REFERENCE_TIME tStop = m_tStop > m_tDuration ? m_tDuration : m_tStop;
    REFERENCE_TIME tAlignStop = AlignUp(tStop / UNITS, align) * UNITS;
    bool first = true;
    while (tCurrent < tAlignStop) {
        DWORD request;
        if (CheckRequest(&request))
            return;
        IMediaSample* sample = nullptr;
        hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            OnError(hr);
            return;
        }
        LONGLONG stopThis = tCurrent + static_cast<LONGLONG>(sample->GetSize()) * UNITS;
        if (stopThis > tAlignStop)
            stopThis = tAlignStop;
        sample->SetTime(&tCurrent, &stopThis);
        if (first) {
            sample->SetDiscontinuity(TRUE);
            first = false;
        }
        tCurrent = stopThis;
        hr = m_pReader->Request(sample, 0);
        if (FAILED(hr)) {
            sample->Release();
            OnError(hr);
            return;
        }
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        hr = m_pReader->WaitForNext(INFINITE, &done, &user);
        if (FAILED(hr)) {
            if (done)
                done->Release();
            OnError(hr);
            return;
        }
        hr = Receive(done);
        done->Release();
        if (hr != S_OK) {
            if (FAILED(hr))
                OnError(hr);
            return;
        }
    }
    EndOfStream();
}

void CPullPin::CleanupCancelled() {
    for (;;) {
        IMediaSample* sample = nullptr;
        DWORD_PTR user = 0;
        HRESULT hr = m_pReader->WaitForNext(0, &sample, &user);
        if (sample)
            sample->Release();
        if (!sample || FAILED(hr))
            break;
    }
}
