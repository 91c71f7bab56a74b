// CSource and CSourceStream: pins with their own streaming threads.
#include "dshow/source.h"

#include "dshow/evcode.h"

#include <algorithm>

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT*)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid) {}

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid) : CBaseFilter(pName, lpunk, &m_cStateLock, clsid) {}

CSource::~CSource() {
    // Each pin removes itself from the array as it goes.
    while (m_iPins > 0)
        delete m_paStreams[m_iPins - 1];
    // RemovePin shrinks only the count, so the array itself is still there to free.
    delete[] m_paStreams;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n >= 0 && n < m_iPins)
        return m_paStreams[n];
    return nullptr;
}

// The array grows by one for each pin, and the pin's position in it is its number. Raising the pin
// version tells enumerators that their list is out of date.
HRESULT CSource::AddPin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    auto** streams = new CSourceStream*[m_iPins + 1];
    for (int i = 0; i < m_iPins; ++i)
        streams[i] = m_paStreams[i];
    streams[m_iPins] = pStream;
    delete[] m_paStreams;
    m_paStreams = streams;
    ++m_iPins;
    IncrementPinVersion();
    return S_OK;
}

// Closes the gap so that the remaining pins keep their order, which moves later pins down one
// number. S_FALSE means the pin was not listed, as when its constructor gave up before AddPin.
HRESULT CSource::RemovePin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; ++i) {
        if (m_paStreams[i] == pStream) {
            for (int j = i; j + 1 < m_iPins; ++j)
                m_paStreams[j] = m_paStreams[j + 1];
            --m_iPins;
            IncrementPinVersion();
            return S_OK;
        }
    }
    return S_FALSE;
}

STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
    return CBaseFilter::FindPin(Id, ppPin);
}

int CSource::FindPinNumber(IPin* iPin) {
    CAutoLock lock(&m_cStateLock);
    // The cast is needed because a stream has several base classes, so its IPin address can differ
    // from the address of the object.
    for (int i = 0; i < m_iPins; ++i)
        if (static_cast<IPin*>(m_paStreams[i]) == iPin)
            return i;
    return -1;
}

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* ps, LPCWSTR pPinName)
    : CAMThread(phr), CBaseOutputPin(pObjectName, ps, ps->pStateLock(), phr, pPinName), m_pFilter(ps) {
    // After a failure in a base class the pin is not added to the filter.
    if (phr && FAILED(*phr))
        return;
    HRESULT hr = m_pFilter->AddPin(this);
    if (phr && FAILED(hr))
        *phr = hr;
}

// Stop has to come before exit, because the processing loop leaves only on CMD_STOP and answers
// CMD_EXIT with E_UNEXPECTED. Close then waits for the thread to end before the pin goes away.
CSourceStream::~CSourceStream() {
    if (CAMThread::ThreadExists()) {
        CallWorker(CMD_STOP);
        CallWorker(CMD_EXIT);
        Close();
    }
    m_pFilter->RemovePin(this);
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) {
    return AMGetWideString(Name(), Id);
}

// Accepts only a type equal to the single one that GetMediaType offers. A stream with several
// types needs its own check.
HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    HRESULT hr = GetMediaType(&mt);
    if (FAILED(hr))
        return hr;
    return mt == *pMediaType ? S_OK : E_FAIL;
}

// Offers one type, at position 0; higher positions end the enumeration.
HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pMediaType);
}

// A derived class must override this or the indexed form, since the default offers no type at all.
HRESULT CSourceStream::GetMediaType(CMediaType*) {
    return E_UNEXPECTED;
}

// The steps depend on each other: the base class readies the allocator, Create starts the thread,
// Init waits for the result of OnThreadCreate, and Pause sends the command that starts the
// processing loop. An unconnected pin gets no thread and counts as success.
HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive())
        return S_FALSE;
    if (!IsConnected())
        return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    if (!Create())
        return E_FAIL;
    hr = Init();
    if (FAILED(hr))
        return hr;
    return Pause();
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected())
        return S_OK;
    // Decommit first: a thread blocked on a buffer then sees the failure and takes the stop command.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (CAMThread::ThreadExists()) {
        // The first failure is the one returned, but the remaining steps still run so that the
        // thread is closed in any case.
        HRESULT hrStop = Stop();
        if (FAILED(hrStop) && SUCCEEDED(hr))
            hr = hrStop;
        HRESULT hrExit = Exit();
        if (FAILED(hrExit) && SUCCEEDED(hr))
            hr = hrExit;
        Close();
    }
    return hr;
}

// Looks for a command without blocking and does not answer it. The command stays pending, and its
// sender waits, until Reply is called.
BOOL CSourceStream::CheckRequest(Command* pCom) {
    DWORD param;
    if (!CAMThread::CheckRequest(&param))
        return FALSE;
    *pCom = static_cast<Command>(param);
    return TRUE;
}

// The worker's command loop. It takes nothing but CMD_INIT first, then serves commands until
// CMD_EXIT. Each command needs exactly one Reply, because the sender blocks until it comes.
DWORD CSourceStream::ThreadProc() {
    Command com;
    do {
        com = GetRequest();
        if (com != CMD_INIT)
            Reply(static_cast<DWORD>(E_UNEXPECTED));
    } while (com != CMD_INIT);

    // The reply waits until setup is done, so that Init returns the real result to Active.
    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(S_OK);

    do {
        com = GetRequest();
        switch (com) {
        case CMD_EXIT:
        case CMD_STOP:
            Reply(S_OK);
            break;
        case CMD_RUN:
        case CMD_PAUSE:
            // Replies before entering the loop, since otherwise the caller of Run or Pause would
            // be blocked for as long as the stream lasts.
            Reply(S_OK);
            DoBufferProcessingLoop();
            break;
        default:
            Reply(static_cast<DWORD>(E_NOTIMPL));
            break;
        }
    } while (com != CMD_EXIT);

    OnThreadDestroy();
    return 0;
}

// Fills and delivers samples until a stop command, the end of the data or an error. After the last
// two the thread goes back to ThreadProc and waits there for its next command.
HRESULT CSourceStream::DoBufferProcessingLoop() {
    Command com;
    OnThreadStartPlay();
    do {
        while (!CheckRequest(&com)) {
            IMediaSample* pSample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // Decommitted: wait for the command that follows (stop), without spinning.
                WaitForSingleObject(GetRequestHandle(), 1);
                continue;
            }
            hr = FillBuffer(pSample);
            if (hr == S_OK) {
                hr = Deliver(pSample);
                pSample->Release();
                // Downstream wants no more data, as in a flush or after an error, so the loop ends
                // without sending end of stream.
                if (hr != S_OK)
                    return S_OK;
            } else if (hr == S_FALSE) {
                // S_FALSE from FillBuffer marks the end of the data; the unfilled buffer goes back
                // without being delivered.
                pSample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                pSample->Release();
                // End of stream goes out even on an error, so that downstream does not wait for
                // more, and the graph is then told to abort.
                DeliverEndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // Run and pause make no difference to a loop already under way and are just acknowledged.
        // A stop is deliberately not answered here: it stays pending, so GetRequest in ThreadProc
        // returns it again and replies there.
        if (com == CMD_RUN || com == CMD_PAUSE)
            Reply(S_OK);
        else if (com != CMD_STOP) {
            Reply(static_cast<DWORD>(E_UNEXPECTED));
        }
    } while (com != CMD_STOP);
    return S_FALSE;
}
