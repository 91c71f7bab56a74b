// The kit's sequential allocator.
#include "codeckit/SequentialAllocator.h"

#include "dshow/vfwmsgs.h"

#include "win32/virtualmem.h"

#include <windows.h>

// Hands out samples strictly in the order in which their buffers lie in one contiguous block.
// SetProperties rounds the sizes so that each buffer plus prefix fills an aligned stride, Alloc
// cuts the block into samples on commit, and TakeFree walks them round robin through m_next. Block
// and samples outlive a decommit: Free does nothing, and ReallyFree releases them when Alloc has
// to rebuild or the allocator is destroyed.
CSequentialAllocator::CSequentialAllocator(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(TEXT("Sequential allocator"), pUnk, phr) {}

// ReallyFree has to be called here because the Free that a decommit leads to keeps the memory.
CSequentialAllocator::~CSequentialAllocator() {
    Decommit();
    ReallyFree();
}

STDMETHODIMP CSequentialAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_ISequentialAllocator))
        return GetInterface(static_cast<ISequentialAllocator*>(this), ppv);
    return CBaseAllocator::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSequentialAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual)
        return E_POINTER;
    // The alignment must divide the allocation granularity, so a block that starts on a
    // granularity boundary is aligned as well. The sign test comes first and keeps zero out of the
    // modulo.
    if (pRequest->cbAlign <= 0 || (TELVIO_ALLOC_GRANULARITY % pRequest->cbAlign) != 0)
        return VFW_E_BADALIGN;
    if (pRequest->cBuffers <= 0 || pRequest->cBuffers > kMaxBuffers || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0)
        return E_INVALIDARG;
    ALLOCATOR_PROPERTIES req = *pRequest;
    LONGLONG size = req.cbBuffer;
    {
        // The size from SetBufferSize is a floor: it raises a smaller request and leaves a larger
        // one alone. Zero means no floor.
        CAutoLock lock(&m_cObjectLock);
        if (m_lBufferKib > 0 && size < static_cast<LONGLONG>(m_lBufferKib) * 1024)
            size = static_cast<LONGLONG>(m_lBufferKib) * 1024;
    }
    size += req.cbPrefix;
    // Prefix and buffer are rounded up together, and the padding goes to the buffer. With cbBuffer
    // 1000, cbPrefix 4 and cbAlign 16, 1004 becomes 1008, so cbBuffer is passed on as 1004.
    if (LONGLONG remainder = size % req.cbAlign)
        size += req.cbAlign - remainder;
    if ((size * req.cBuffers) > 0x7FFFFFFFLL)
        return E_OUTOFMEMORY;
    req.cbBuffer = static_cast<LONG>(size - req.cbPrefix);
    return CBaseAllocator::SetProperties(&req, pActual);
}

STDMETHODIMP CSequentialAllocator::SetBufferSize(LONG kib) {
    if (kib < 0 || kib > kMaxBufferKib)
        return E_INVALIDARG;
    CAutoLock lock(&m_cObjectLock);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    m_lBufferKib = kib;
    return S_OK;
}

STDMETHODIMP CSequentialAllocator::GetBufferSize(LONG* kib) {
    if (!kib)
        return E_POINTER;
    CAutoLock lock(&m_cObjectLock);
    *kib = m_lBufferKib;
    return S_OK;
}

HRESULT CSequentialAllocator::Alloc() {
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    // S_FALSE from the base means unchanged properties, so the old block serves again. The
    // m_pBlock test forces a rebuild if an earlier attempt left no block.
    if (hr == S_FALSE && m_pBlock)
        return S_OK;
    // The properties changed with every sample back (SetProperties refuses otherwise): a new block.
    ReallyFree();
    LONGLONG stride = static_cast<LONGLONG>(m_lSize) + m_lPrefix;
    LONGLONG total = stride * m_lCount;
    if (total < 0 || total > 0x7FFFFFFFLL)
        return E_OUTOFMEMORY;
    // With zero-sized buffers and no prefix the total is 0, which VirtualAlloc would reject, so
    // one alignment unit is allocated instead.
    m_cbBlock = static_cast<SIZE_T>(total > 0 ? total : m_lAlignment);
    m_pBlock = static_cast<LPBYTE>(VirtualAlloc(nullptr, m_cbBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!m_pBlock) {
        m_cbBlock = 0;
        return E_OUTOFMEMORY;
    }
    std::lock_guard<std::mutex> guard(m_mutex);
    m_samples.reserve(static_cast<size_t>(m_lCount));
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT shr = S_OK;
        auto* sample =
            new CMediaSample("Sequential media sample", this, &shr, m_pBlock + stride * i + m_lPrefix, m_lSize);
        m_samples.push_back(sample);
        AddFree(sample);
        ++m_lAllocated;
    }
    m_next = 0;
    m_bChanged = FALSE;
    return S_OK;
}

// Returns null unless the sample at m_next itself is free, even if others are. With three samples,
// m_next runs 0, 1, 2, 0. The empty test also protects the modulo below.
CMediaSample* CSequentialAllocator::TakeFree() {
    if (m_samples.empty())
        return nullptr;
    CMediaSample* sample = m_samples[m_next];
    if (!RemoveFree(sample))
        return nullptr; // the next in order is still out: wait for it
    m_next = (m_next + 1) % m_samples.size();
    // A release of the one after may have woken nobody while this one was missing.
    m_freeSignal.notify_one();
    return sample;
}

void CSequentialAllocator::Free() {
    // The block is kept for the next commit; it goes when the properties change or with the allocator.
}

void CSequentialAllocator::ReallyFree() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only samples on the free list are deleted, so all of them must be back before this runs;
    // their buffers go with the block.
    while (CMediaSample* s = RemoveFree()) {
        delete s;
        --m_lAllocated;
    }
    m_samples.clear();
    m_next = 0;
    if (m_pBlock) {
        VirtualFree(m_pBlock, 0, MEM_RELEASE);
        m_pBlock = nullptr;
        m_cbBlock = 0;
    }
}

HRESULT CreateSequentialAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator)
        return E_POINTER;
    HRESULT hr = S_OK;
    auto* alloc = new CSequentialAllocator(nullptr, &hr);
    // A new object starts with a count of zero. This reference keeps it alive through the query;
    // after the release the caller holds the only one, or the object is gone if the query failed.
    alloc->NonDelegatingAddRef();
    hr = alloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
    alloc->NonDelegatingRelease();
    return hr;
}
