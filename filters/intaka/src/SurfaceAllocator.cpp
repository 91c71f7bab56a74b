/*
 * Builds media samples directly over surfaces obtained from the card. SetProperties settles count
 * and size, SetPicture the dimensions and kind, and the next commit runs Alloc, which makes the
 * surfaces and puts their samples on the base class's free list. m_bChanged links these steps:
 * while it is set, a commit builds anew instead of reusing what exists.
 */
#include "SurfaceAllocator.h"

#include "CardApi.h"
#include "vtfilters/LinkType.h"

CSurfaceAllocator::CSurfaceAllocator(DWORD context, DWORD fourcc, LONG width, LONG height, HRESULT* phr)
    : CBaseAllocator(NAME("Card surface allocator"), nullptr, phr), m_Context(context), m_Width(width),
      m_Height(height), m_Kind(fourcc == FOURCC_YUY2 ? 0 : 1) {}

CSurfaceAllocator::~CSurfaceAllocator() {
    // The base destructor can no longer reach this class's Free, so the surfaces have to be given
    // back here.
    FreeSurfaces();
}

void CSurfaceAllocator::SetPicture(DWORD fourcc, LONG width, LONG height) {
    CAutoLock lock(&m_cObjectLock);
    if (m_Width != width || m_Height != height || m_Kind != (fourcc == FOURCC_YUY2 ? 0 : 1))
        m_bChanged = TRUE;
    m_Width = width;
    m_Height = height;
    m_Kind = fourcc == FOURCC_YUY2 ? 0 : 1;
}

STDMETHODIMP CSurfaceAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual)
        return E_POINTER;
    // The alignment must divide the allocation granularity evenly; testing for zero or less first
    // also keeps the remainder from dividing by zero.
    if (pRequest->cbAlign <= 0 || (TELVIO_ALLOC_GRANULARITY % pRequest->cbAlign) != 0)
        return VFW_E_BADALIGN;
    ALLOCATOR_PROPERTIES request = *pRequest;
    if (request.cBuffers < 4)
        request.cBuffers = 4;
    // Prefix and buffer are rounded up together, in 64 bits so the sum cannot overflow. With
    // buffer 1000, prefix 4 and alignment 16, 1004 becomes 1008 and the buffer 1004.
    LONGLONG size = static_cast<LONGLONG>(request.cbBuffer) + request.cbPrefix;
    const LONGLONG remainder = size % request.cbAlign;
    if (remainder != 0)
        size += request.cbAlign - remainder;
    if (size - request.cbPrefix > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    request.cbBuffer = static_cast<LONG>(size - request.cbPrefix);
    return CBaseAllocator::SetProperties(&request, pActual);
}

HRESULT CSurfaceAllocator::Alloc() {
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    // S_FALSE from the base class means nothing has changed, so existing surfaces are kept.
    if (hr == S_FALSE && !m_Surfaces.empty())
        return S_OK;
    FreeSurfaces();
    if (m_Width <= 0 || m_Height <= 0)
        return E_OUTOFMEMORY;
    // Extra lines make room for the prefix. At width 720 a line has 1440 bytes, so a prefix of
    // 3000 gives 2 + 1 = 3 lines, or 4320 bytes.
    const LONG extraLines = m_lPrefix / (m_Width * 2) + 1;
    // A surface must hold the prefix and the whole buffer.
    if (static_cast<LONGLONG>(m_Width) * 2 * (m_Height + extraLines) < static_cast<LONGLONG>(m_lPrefix) + m_lSize)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < m_lCount; ++i) {
        DWORD address = 0;
        LONG pitch = 0;
        const LONG status =
            g_card.AllocYUY2Surface(m_Context, static_cast<DWORD>(m_Width), static_cast<DWORD>(m_Height + extraLines),
                                    m_Kind, &address, &pitch);
        if (status != VTAPI_OK || address == 0) {
            FreeSurfaces();
            return E_OUTOFMEMORY;
        }
        // The card reaches its surfaces through 32-bit addresses; one it cannot reach is never used.
        if (address > 0xFFFFFFFFu - static_cast<DWORD>(m_lPrefix + m_lSize)) {
            g_card.FreeYUY2Surface(m_Context, address);
            FreeSurfaces();
            return E_OUTOFMEMORY;
        }
        HRESULT shr = S_OK;
        auto* sample = new CMediaSample(NAME("Card surface sample"), this, &shr,
                                        reinterpret_cast<LPBYTE>(static_cast<ULONG_PTR>(address)) + m_lPrefix, m_lSize);
        if (FAILED(shr)) {
            delete sample;
            g_card.FreeYUY2Surface(m_Context, address);
            FreeSurfaces();
            return E_OUTOFMEMORY;
        }
        m_Surfaces.emplace_back(sample, address);
        // The lock covers only the list update. FreeSurfaces takes the same non-recursive mutex,
        // so the failure paths above must run without holding it.
        std::lock_guard<std::mutex> guard(m_mutex);
        AddFree(sample);
        ++m_lAllocated;
    }
    // FreeSurfaces has set this flag, and it is cleared only once all surfaces exist; after a
    // failure the next commit therefore tries again.
    m_bChanged = FALSE;
    return S_OK;
}

void CSurfaceAllocator::Free() {
    FreeSurfaces();
}

void CSurfaceAllocator::FreeSurfaces() {
    std::lock_guard<std::mutex> guard(m_mutex);
    for (auto& [sample, address] : m_Surfaces) {
        // The sample leaves the free list before it is deleted, so the list never points to a dead
        // sample.
        RemoveFree(sample);
        g_card.FreeYUY2Surface(m_Context, address);
        delete sample;
        --m_lAllocated;
    }
    m_Surfaces.clear();
    // Surfaces are made again at the next commit.
    m_bChanged = TRUE;
}
