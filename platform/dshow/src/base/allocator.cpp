// Media samples and the allocators.
#include "dshow/amfilter.h"

#include "win32/virtualmem.h"

#include <cstring>

// ---- CMediaSample ----

CMediaSample::CMediaSample(LPCTSTR, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_pBuffer(pBuffer), m_lActual(length), m_cbBuffer(length), m_pAllocator(pAllocator) {
    if (length < 0 && phr)
        *phr = VFW_E_BUFFER_OVERFLOW;
}

// The sample owns its media type but not its buffer, which stays with whoever supplied it; for
// CMemAllocator that is one block shared by the pool.
CMediaSample::~CMediaSample() {
    if (m_pMediaType)
        DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

// The last release does not delete the sample; it returns it to the allocator's free list for the
// next GetBuffer.
STDMETHODIMP_(ULONG) CMediaSample::Release() {
    // Kept in a local because ReleaseBuffer may let another thread reuse the sample, or drop the
    // allocator's last reference and so delete it, before the return.
    LONG left = --m_cRef;
    if (left == 0) {
        // Has to come before ReleaseBuffer, or it could wipe properties that the next user has
        // already set.
        ResetProperties();
        m_pAllocator->ReleaseBuffer(this);
    }
    return static_cast<ULONG>(left);
}

void CMediaSample::ResetProperties() {
    // Times, sync point, preroll, discontinuity and type change are all bits here, so zeroing the
    // word drops them together; m_Start and m_End keep stale values that GetTime will not hand
    // out.
    m_dwFlags = 0;
    m_bMediaTimeValid = false;
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
}

HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
    if (cBytes < 0)
        return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() {
    return m_cbBuffer;
}

// A start without a stop still gives a usable interval: start 500 returns 500 to 501 with
// VFW_S_NO_STOP_TIME, which is a success code.
STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd)
        return E_POINTER;
    if (!(m_dwFlags & AM_SAMPLE_TIMEVALID))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_Start;
    if (m_dwFlags & AM_SAMPLE_STOPVALID) {
        *pTimeEnd = m_End;
        return S_OK;
    }
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (!pTimeStart) {
        m_dwFlags &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= AM_SAMPLE_TIMEVALID;
    if (pTimeEnd) {
        m_End = *pTimeEnd;
        m_dwFlags |= AM_SAMPLE_STOPVALID;
    } else {
        m_dwFlags &= ~AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() {
    return (m_dwFlags & AM_SAMPLE_SPLICEPOINT) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
    if (bIsSyncPoint)
        m_dwFlags |= AM_SAMPLE_SPLICEPOINT;
    else
        m_dwFlags &= ~AM_SAMPLE_SPLICEPOINT;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() {
    return (m_dwFlags & AM_SAMPLE_PREROLL) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
    if (bIsPreroll)
        m_dwFlags |= AM_SAMPLE_PREROLL;
    else
        m_dwFlags &= ~AM_SAMPLE_PREROLL;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() {
    return m_lActual;
}

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (!ppMediaType)
        return E_POINTER;
    // S_FALSE with a null pointer means no format change travels with this sample; otherwise the
    // caller receives a copy it must free.
    if (!(m_dwFlags & AM_SAMPLE_TYPECHANGED) || !m_pMediaType) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    if (m_pMediaType) {
        DeleteMediaType(m_pMediaType);
        m_pMediaType = nullptr;
    }
    if (!pMediaType) {
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    if (!m_pMediaType) {
        // The previous type is already freed, so the flag must go too, or it would announce a
        // change with no type behind it.
        m_dwFlags &= ~AM_SAMPLE_TYPECHANGED;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() {
    return (m_dwFlags & AM_SAMPLE_DATADISCONTINUITY) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
    if (bDiscontinuity)
        m_dwFlags |= AM_SAMPLE_DATADISCONTINUITY;
    else
        m_dwFlags &= ~AM_SAMPLE_DATADISCONTINUITY;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart || !pTimeEnd)
        return E_POINTER;
    if (!m_bMediaTimeValid)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (!pTimeStart) {
        m_bMediaTimeValid = false;
        return S_OK;
    }
    // Unlike SetTime, a start needs an end here, because one flag covers both values.
    if (!pTimeEnd)
        return E_POINTER;
    m_MediaStart = *pTimeStart;
    m_MediaEnd = *pTimeEnd;
    m_bMediaTimeValid = true;
    return S_OK;
}

// ---- CBaseAllocator ----

CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*, BOOL, BOOL) : CUnknown(pName, pUnk) {}

CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IMemAllocator))
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

LONG CBaseAllocator::Outstanding() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lAllocated - m_lFree;
}

// Call with m_mutex held, as ReleaseBuffer and CMemAllocator::Alloc do. The list is last in, first
// out and runs through the samples' own m_pNext.
void CBaseAllocator::AddFree(CMediaSample* pSample) {
    pSample->m_pNext = m_pFreeList;
    m_pFreeList = pSample;
    ++m_lFree;
}

CMediaSample* CBaseAllocator::RemoveFree() {
    CMediaSample* s = m_pFreeList;
    if (s) {
        m_pFreeList = s->m_pNext;
        s->m_pNext = nullptr;
        --m_lFree;
    }
    return s;
}

bool CBaseAllocator::RemoveFree(CMediaSample* pSample) {
    // link addresses either m_pFreeList or the previous sample's m_pNext, so removing the head
    // needs no special case.
    for (CMediaSample** link = &m_pFreeList; *link; link = &(*link)->m_pNext) {
        if (*link == pSample) {
            *link = pSample->m_pNext;
            pSample->m_pNext = nullptr;
            --m_lFree;
            return true;
        }
    }
    return false;
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual)
        return E_POINTER;
    // The order is m_cObjectLock before m_mutex, as in Commit and Decommit; reversing it in one
    // place could deadlock.
    CAutoLock lock(&m_cObjectLock);
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    // Being decommitted is not enough: with 4 allocated and 3 free, one sample still points into
    // the old block.
    if (m_lAllocated != m_lFree)
        return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cBuffers <= 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0 || pRequest->cbAlign <= 0)
        return E_INVALIDARG;
    m_lCount = pRequest->cBuffers;
    m_lSize = pRequest->cbBuffer;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    *pActual = *pRequest;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps)
        return E_POINTER;
    CAutoLock lock(&m_cObjectLock);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Alloc() {
    // Buffers of no bytes are allowed: links that carry no data (overlay connections) still commit.
    if (m_lCount <= 0 || m_lSize < 0 || m_lAlignment <= 0)
        return VFW_E_SIZENOTSET;
    // S_FALSE passes a FAILED test and tells an overriding Alloc that the buffers it already has
    // still fit the properties.
    if (!m_bChanged)
        return S_FALSE;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
    CAutoLock lock(&m_cObjectLock);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_bCommitted)
            return S_OK;
        if (m_bDecommitInProgress) {
            // Samples still out from the last commit: take the pool back as it is.
            m_bDecommitInProgress = FALSE;
            m_bCommitted = TRUE;
            return S_OK;
        }
    }
    if (m_lSize < 0 || m_lCount <= 0)
        return VFW_E_SIZENOTSET;
    // Runs without m_mutex because CMemAllocator::Alloc takes it and std::mutex is not recursive;
    // m_cObjectLock still keeps SetProperties out.
    HRESULT hr = Alloc();
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bCommitted = TRUE;
    return S_OK;
}

// Stops new buffers at once but frees only when the last sample is home. With 4 allocated and 2
// out, m_bDecommitInProgress is set and the second ReleaseBuffer finishes the job.
STDMETHODIMP CBaseAllocator::Decommit() {
    CAutoLock lock(&m_cObjectLock);
    bool freeNow = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_bCommitted)
            return S_OK;
        m_bCommitted = FALSE;
        if (m_lFree == m_lAllocated)
            freeNow = true;
        else
            m_bDecommitInProgress = TRUE;
    }
    // Wakes all the threads blocked in GetBuffer, so that they see m_bCommitted cleared and return
    // VFW_E_NOT_COMMITTED instead of waiting on.
    m_freeSignal.notify_all();
    if (freeNow)
        Free();
    return S_OK;
}

// Takes only m_mutex, which the wait gives up, so Decommit and ReleaseBuffer can run while a
// caller is blocked here.
STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags) {
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* sample = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Tested again after each wake, since the pool may have been decommitted meanwhile or
            // another thread may have taken the sample.
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            sample = TakeFree();
            if (sample)
                break;
            if (dwFlags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            m_freeSignal.wait(lock);
        }
        sample->m_cRef = 1;
    }
    // The allocator stays alive while any of its samples is out.
    AddRef();
    *ppBuffer = sample;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (!pBuffer)
        return E_POINTER;
    // The cast holds only for samples of this class, and the free count only for samples this
    // allocator handed out.
    auto* sample = static_cast<CMediaSample*>(pBuffer);
    bool freeNow = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        AddFree(sample);
        if (m_bDecommitInProgress && m_lFree == m_lAllocated) {
            m_bDecommitInProgress = FALSE;
            freeNow = true;
        }
    }
    m_freeSignal.notify_one();
    if (freeNow)
        Free();
    // Balances the AddRef in GetBuffer and comes last, because it may destroy the allocator.
    Release();
    return S_OK;
}

// ---- CMemAllocator ----

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, FALSE) {}

CMemAllocator::~CMemAllocator() {
    Decommit();
    // Free keeps the block, so Decommit alone would leave the samples and memory behind.
    ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CMemAllocator("CMemAllocator", pUnk, phr);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual)
        return E_POINTER;
    // The alignment must divide the granularity, so that a block starting on a granularity
    // boundary is itself aligned.
    if (pRequest->cbAlign == 0 || pRequest->cbAlign < 0 || (TELVIO_ALLOC_GRANULARITY % pRequest->cbAlign) != 0)
        return VFW_E_BADALIGN;
    ALLOCATOR_PROPERTIES req = *pRequest;
    // Buffer plus prefix is rounded up to the alignment, in 64 bits to avoid overflow. With
    // cbBuffer 1000, cbPrefix 4 and cbAlign 16, 1004 becomes 1008 and cbBuffer becomes 1004, so
    // pActual reports more than was asked for.
    LONGLONG size = static_cast<LONGLONG>(req.cbBuffer) + req.cbPrefix;
    LONGLONG remainder = size % req.cbAlign;
    if (remainder)
        size += req.cbAlign - remainder;
    if (size - req.cbPrefix > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    req.cbBuffer = static_cast<LONG>(size - req.cbPrefix);
    return CBaseAllocator::SetProperties(&req, pActual);
}

HRESULT CMemAllocator::Alloc() {
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE && m_pBuffer)
        return S_OK;
    // The pool changed: every sample is back (SetProperties refuses otherwise), so the old block can go.
    ReallyFree();
    LONGLONG stride = static_cast<LONGLONG>(m_lSize) + m_lPrefix;
    LONGLONG total = stride * m_lCount;
    if (total < 0 || total > 0x7FFFFFFFLL)
        return E_OUTOFMEMORY;
    // A pool of empty buffers still gets a block, since a null m_pBuffer means there is no pool.
    if (total == 0)
        total = m_lAlignment;
    m_cbBlock = static_cast<SIZE_T>(total);
    m_pBuffer = static_cast<LPBYTE>(VirtualAlloc(nullptr, m_cbBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!m_pBuffer) {
        m_cbBlock = 0;
        return E_OUTOFMEMORY;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT shr = S_OK;
        // m_lPrefix bytes lie in front of each buffer. With m_lSize 1004 and prefix 4 the stride
        // is 1008 and the buffers start at offsets 4, 1012 and 2020.
        auto* sample =
            new CMediaSample("Default memory media sample", this, &shr, m_pBuffer + stride * i + m_lPrefix, m_lSize);
        AddFree(sample);
        ++m_lAllocated;
    }
    m_bChanged = FALSE;
    return S_OK;
}

void CMemAllocator::Free() {
    // The block is kept for the next commit; ReallyFree releases it when the properties change or at the end.
}

// Deletes only samples in the free list, so none may be out when it is called, and the caller must
// not hold m_mutex.
void CMemAllocator::ReallyFree() {
    std::lock_guard<std::mutex> guard(m_mutex);
    while (CMediaSample* s = RemoveFree()) {
        delete s;
        --m_lAllocated;
    }
    if (m_pBuffer) {
        VirtualFree(m_pBuffer, 0, MEM_RELEASE);
        m_pBuffer = nullptr;
        m_cbBlock = 0;
    }
}

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator)
        return E_POINTER;
    HRESULT hr = S_OK;
    auto* alloc = new CMemAllocator("CMemAllocator", nullptr, &hr);
    // A temporary reference keeps the object alive through the query; if the query fails, the
    // release below deletes it.
    alloc->NonDelegatingAddRef();
    hr = alloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
    alloc->NonDelegatingRelease();
    return hr;
}
