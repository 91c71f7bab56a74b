// CAsyncReader: IAsyncReader over a CAsyncStream, with a worker that serves queued requests in order.
#include "dshow/asyncrdr.h"

#include <cstring>

using telvio::dshow::WideCompare;

// ---- memory stream ----

CMemoryStream::CMemoryStream(const BYTE* pbData, LONGLONG llLength, DWORD) : m_pbData(pbData), m_llLength(llLength) {}

// A position equal to the length is accepted, and a read there yields zero bytes. Outside the
// range the answer is S_FALSE, a success code, which is why Execute compares with S_OK.
HRESULT CMemoryStream::SetPointer(LONGLONG llPos) {
    if (llPos < 0 || llPos > m_llLength)
        return S_FALSE;
    m_llPosition = llPos;
    return S_OK;
}

HRESULT CMemoryStream::Read(PBYTE pbBuffer, DWORD dwBytesToRead, BOOL, LPDWORD pdwBytesRead) {
    CAutoLock lock(&m_csLock);
    LONGLONG left = m_llLength - m_llPosition;
    // Clips to what is left. With length 100 and position 90, a request for 20 copies 10 and
    // returns S_FALSE.
    DWORD n = left < static_cast<LONGLONG>(dwBytesToRead) ? static_cast<DWORD>(left < 0 ? 0 : left) : dwBytesToRead;
    if (n)
        std::memcpy(pbBuffer, m_pbData + m_llPosition, n);
    m_llPosition += n;
    *pdwBytesRead = n;
    return n == dwBytesToRead ? S_OK : S_FALSE;
}

LONGLONG CMemoryStream::Size(LONGLONG* pSizeAvailable) {
    if (pSizeAvailable)
        *pSizeAvailable = m_llLength;
    return m_llLength;
}

// ---- request queue ----

CAsyncIo::CAsyncIo(CAsyncStream* pStream) : m_pStream(pStream), m_worker([this] { Worker(); }) {}

CAsyncIo::~CAsyncIo() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that the worker cannot miss it between testing its condition and
        // going to sleep. Requests still pending are not run; a read in progress is finished
        // before join returns.
        m_bStop = true;
    }
    m_workSignal.notify_all();
    m_worker.join();
}

HRESULT CAsyncIo::Execute(Job& r) {
    // SetPointer and Read form one step under the stream's lock. The worker and the synchronous
    // readers share one stream position, so without it one could move the position before the
    // other reads.
    m_pStream->Lock();
    HRESULT hr = m_pStream->SetPointer(r.pos);
    DWORD got = 0;
    if (hr == S_OK)
        hr = m_pStream->Read(r.buffer, static_cast<DWORD>(r.length), FALSE, &got);
    else
        hr = E_FAIL;
    m_pStream->Unlock();
    r.actual = static_cast<LONG>(got);
    return hr;
}

void CAsyncIo::Worker() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_workSignal.wait(lock, [this] { return m_bStop || !m_pending.empty(); });
        if (m_bStop)
            return;
        Job r = m_pending.front();
        m_pending.pop_front();
        // While it runs, the job is in neither list; m_busy accounts for it so that WaitForNext
        // and EndFlush know a result is still to come.
        ++m_busy;
        lock.unlock();
        r.hr = Execute(r);
        lock.lock();
        --m_busy;
        m_done.push_back(r);
        // Both WaitForNext and EndFlush sleep on this signal with different conditions, so waking
        // one thread might pick the wrong one.
        m_doneSignal.notify_all();
    }
}

HRESULT CAsyncIo::Request(LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer, LPVOID pContext,
                          DWORD_PTR dwUser) {
    // Checked before clipping, because the clipped length at the end of the stream need not be
    // aligned.
    if (bAligned && (!IsAligned(llPos) || !IsAligned(lLength)))
        return VFW_E_BADALIGN;
    LONGLONG total = 0, avail = 0;
    Length(&total, &avail);
    if (llPos + lLength > total) {
        // Clip to the end, so that the last buffer of a file reads what is there.
        LONGLONG clipped = total - llPos;
        // With total 1000, a request for 200 at 900 becomes 100; one starting at 1000 or beyond
        // has nothing to read.
        if (clipped <= 0)
            return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
        lLength = static_cast<LONG>(clipped);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refusing here keeps m_pending empty after BeginFlush, which lets waiters and EndFlush come
    // to an end.
    if (m_bFlushing)
        return VFW_E_WRONG_STATE;
    m_pending.push_back({llPos, lLength, pBuffer, pContext, dwUser, S_OK, 0});
    m_workSignal.notify_one();
    return S_OK;
}

HRESULT CAsyncIo::WaitForNext(DWORD dwTimeout, LPVOID* ppContext, DWORD_PTR* pdwUser, LONG* pcbActual) {
    *ppContext = nullptr;
    std::unique_lock<std::mutex> lock(m_mutex);
    // During a flush, a wait also ends when nothing is left to complete; otherwise an INFINITE
    // wait would never return.
    auto ready = [this] { return !m_done.empty() || (m_bFlushing && m_pending.empty() && m_busy == 0); };
    if (dwTimeout == INFINITE)
        m_doneSignal.wait(lock, ready);
    else if (!m_doneSignal.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready))
        return VFW_E_TIMEOUT;
    if (m_done.empty())
        return VFW_E_WRONG_STATE;
    Job r = m_done.front();
    m_done.pop_front();
    *ppContext = r.context;
    *pdwUser = r.user;
    *pcbActual = r.actual;
    // A read that succeeded before or during the flush is reported as cancelled, but its context
    // is still returned so that the caller gets its sample back.
    if (m_bFlushing && SUCCEEDED(r.hr))
        return VFW_E_WRONG_STATE;
    return r.hr;
}

HRESULT CAsyncIo::SyncReadAligned(LONGLONG llPos, LONG lLength, BYTE* pBuffer, LONG* pcbActual, PVOID) {
    if (!IsAligned(llPos) || !IsAligned(lLength))
        return VFW_E_BADALIGN;
    // Runs on the caller's thread, past the queue, so it does not wait for pending requests, only
    // for the stream lock.
    Job r{llPos, lLength, pBuffer, nullptr, 0, S_OK, 0};
    HRESULT hr = Execute(r);
    *pcbActual = r.actual;
    return hr;
}

HRESULT CAsyncIo::SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer) {
    Job r{llPos, lLength, pBuffer, nullptr, 0, S_OK, 0};
    return Execute(r);
}

HRESULT CAsyncIo::Length(LONGLONG* pllTotal, LONGLONG* pllAvailable) {
    *pllTotal = m_pStream->Size(pllAvailable);
    return S_OK;
}

HRESULT CAsyncIo::Alignment(LONG* pAlignment) {
    *pAlignment = static_cast<LONG>(m_pStream->Alignment());
    return S_OK;
}

HRESULT CAsyncIo::BeginFlush() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFlushing = true;
        // Requests not started yet complete as cancelled.
        while (!m_pending.empty()) {
            Job r = m_pending.front();
            m_pending.pop_front();
            r.hr = VFW_E_WRONG_STATE;
            r.actual = 0;
            m_done.push_back(r);
        }
    }
    m_doneSignal.notify_all();
    return S_OK;
}

HRESULT CAsyncIo::EndFlush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_busy cannot rise again here, because BeginFlush emptied m_pending and Request refuses new
    // work until the flag is cleared.
    m_doneSignal.wait(lock, [this] { return m_busy == 0; });
    m_bFlushing = false;
    return S_OK;
}

// ---- output pin ----

CAsyncOutputPin::CAsyncOutputPin(HRESULT* phr, CAsyncReader* pReader, CAsyncIo* pIo, CCritSec* pLock)
    : CBasePin("Async output pin", pReader, pLock, phr, u"Output", PINDIR_OUTPUT), m_pReader(pReader), m_pIo(pIo) {}

CAsyncOutputPin::~CAsyncOutputPin() = default;

STDMETHODIMP CAsyncOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IAsyncReader)) {
        // CompleteConnect takes this as proof that the other pin can pull data; BreakConnect
        // clears it so that the next connection has to ask again.
        m_bQueriedForAsyncReader = TRUE;
        return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAsyncOutputPin::QueryId(LPWSTR* Id) {
    return AMGetWideString(u"Output", Id);
}

STDMETHODIMP CAsyncOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    return CBasePin::Connect(pReceivePin, pmt);
}

HRESULT CAsyncOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pMediaType = *m_pReader->LoadType();
    return S_OK;
}

HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* pType) {
    CAutoLock lock(m_pLock);
    const CMediaType* mine = m_pReader->LoadType();
    // The major types must be equal; a GUID_NULL subtype on the reader's side accepts any proposed
    // subtype, but not the other way round.
    if (IsEqualGUID(mine->majortype, pType->majortype) &&
        (IsEqualGUID(mine->subtype, GUID_NULL) || IsEqualGUID(mine->subtype, pType->subtype)))
        return S_OK;
    return S_FALSE;
}

HRESULT CAsyncOutputPin::CompleteConnect(IPin* pReceivePin) {
    // The parser downstream must pull through IAsyncReader.
    if (!m_bQueriedForAsyncReader)
        return VFW_E_NO_TRANSPORT;
    return CBasePin::CompleteConnect(pReceivePin);
}

HRESULT CAsyncOutputPin::BreakConnect() {
    m_bQueriedForAsyncReader = FALSE;
    return CBasePin::BreakConnect();
}

HRESULT CAsyncOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    return CreateMemoryAllocator(ppAlloc);
}

STDMETHODIMP CAsyncOutputPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                               IMemAllocator** ppActual) {
    if (!pProps || !ppActual)
        return E_POINTER;
    *ppActual = nullptr;
    LONG align = 1;
    m_pIo->Alignment(&align);
    // A zero alignment would make CMemAllocator::SetProperties fail with VFW_E_BADALIGN.
    if (pProps->cbAlign == 0)
        pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    if (pPreferred) {
        HRESULT hr = pPreferred->SetProperties(pProps, &actual);
        // The caller's allocator is used only if its final alignment satisfies the stream;
        // otherwise control falls through to an allocator created here.
        if (SUCCEEDED(hr) && m_pIo->IsAligned(actual.cbAlign) && actual.cbAlign >= align) {
            // The caller gets a reference of its own; for the allocator made below, the one from
            // InitAllocator passes to it.
            pPreferred->AddRef();
            *ppActual = pPreferred;
            return S_OK;
        }
    }
    IMemAllocator* alloc = nullptr;
    HRESULT hr = InitAllocator(&alloc);
    if (FAILED(hr))
        return hr;
    if (pProps->cbAlign < align)
        pProps->cbAlign = align;
    hr = alloc->SetProperties(pProps, &actual);
    if (FAILED(hr)) {
        alloc->Release();
        return hr;
    }
    *ppActual = alloc;
    return S_OK;
}

STDMETHODIMP CAsyncOutputPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
    if (!pSample)
        return E_POINTER;
    REFERENCE_TIME tStart, tStop;
    HRESULT hr = pSample->GetTime(&tStart, &tStop);
    if (FAILED(hr))
        return hr;
    // Sample times carry byte positions multiplied by UNITS. A start of 512 * UNITS and a stop of
    // 1536 * UNITS ask for 1024 bytes at 512.
    LONGLONG pos = tStart / UNITS;
    LONG length = static_cast<LONG>((tStop - tStart) / UNITS);
    if (length > pSample->GetSize())
        return E_INVALIDARG;
    BYTE* buffer = nullptr;
    pSample->GetPointer(&buffer);
    // The sample travels as the context without an added reference, so the caller must keep its
    // own until WaitForNext returns it.
    return m_pIo->Request(pos, length, TRUE, buffer, pSample, dwUser);
}

STDMETHODIMP CAsyncOutputPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
    if (!ppSample || !pdwUser)
        return E_POINTER;
    LONG actual = 0;
    void* context = nullptr;
    HRESULT hr = m_pIo->WaitForNext(dwTimeout, &context, pdwUser, &actual);
    auto* sample = static_cast<IMediaSample*>(context);
    *ppSample = sample;
    // Null after a timeout or a finished flush; a request cancelled in the queue still brings its
    // sample, with length 0.
    if (sample) {
        sample->SetActualDataLength(actual);
        REFERENCE_TIME tStart, tStop;
        if (SUCCEEDED(sample->GetTime(&tStart, &tStop))) {
            // The stop is moved to the bytes really read: 300 bytes from position 512 give a stop
            // of 812 * UNITS.
            tStop = tStart + static_cast<REFERENCE_TIME>(actual) * UNITS;
            sample->SetTime(&tStart, &tStop);
        }
    }
    return hr;
}

STDMETHODIMP CAsyncOutputPin::SyncReadAligned(IMediaSample* pSample) {
    if (!pSample)
        return E_POINTER;
    REFERENCE_TIME tStart, tStop;
    HRESULT hr = pSample->GetTime(&tStart, &tStop);
    if (FAILED(hr))
        return hr;
    LONGLONG pos = tStart / UNITS;
    LONG length = static_cast<LONG>((tStop - tStart) / UNITS);
    if (length > pSample->GetSize() || length < 0)
        return E_INVALIDARG;
    LONGLONG total = 0, avail = 0;
    m_pIo->Length(&total, &avail);
    if (pos + length > total)
        length = static_cast<LONG>(total > pos ? total - pos : 0);
    BYTE* buffer = nullptr;
    pSample->GetPointer(&buffer);
    // Starts at 0 because m_pIo leaves it unset when it refuses the alignment, and it is used
    // below in either case.
    LONG actual = 0;
    hr = m_pIo->SyncReadAligned(pos, length, buffer, &actual, pSample);
    pSample->SetActualDataLength(actual);
    tStop = tStart + static_cast<REFERENCE_TIME>(actual) * UNITS;
    pSample->SetTime(&tStart, &tStop);
    return hr;
}

STDMETHODIMP CAsyncOutputPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
    if (!pBuffer)
        return E_POINTER;
    if (llPosition < 0 || lLength < 0)
        return E_INVALIDARG;
    return m_pIo->SyncRead(llPosition, lLength, pBuffer);
}

STDMETHODIMP CAsyncOutputPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
    if (!pTotal || !pAvailable)
        return E_POINTER;
    return m_pIo->Length(pTotal, pAvailable);
}

// ---- filter ----

CAsyncReader::CAsyncReader(LPCTSTR pName, LPUNKNOWN pUnk, CAsyncStream* pStream, HRESULT* phr, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid), m_pStream(pStream), m_Io(pStream),
      m_OutputPin(phr, this, &m_Io, &m_csFilter) {}

// Destroying m_Io joins its worker, so this may wait for a read in progress.
CAsyncReader::~CAsyncReader() = default;

CBasePin* CAsyncReader::GetPin(int n) {
    return n == 0 ? &m_OutputPin : nullptr;
}

STDMETHODIMP CAsyncReader::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin || !Id)
        return E_POINTER;
    // The same text that QueryId returns, so a stored id finds its pin again.
    if (WideCompare(Id, u"Output") == 0) {
        *ppPin = &m_OutputPin;
        m_OutputPin.AddRef();
        return S_OK;
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}
