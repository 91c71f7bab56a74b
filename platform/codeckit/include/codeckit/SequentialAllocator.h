// The kit's sequential allocator: its buffers lie one after the other in a single block and are handed out
// strictly in that order, so that consecutive samples are consecutive in memory. GetBuffer waits for the next
// buffer in order even when others have come back; samples may be released in any order.
#pragma once

#include "dshow/amfilter.h"

#include <vector>

// {6F3B2D81-4A7C-4E59-9C1D-3B8E5A0F7D24}
TELVIO_DS_IID(IID_ISequentialAllocator, 0x6F3B2D81, 0x4A7C, 0x4E59, 0x9C, 0x1D, 0x3B, 0x8E, 0x5A, 0x0F, 0x7D, 0x24)

struct ISequentialAllocator : public IUnknown {
    // The size of every buffer in KiB (1 to 16384); 0 gives the size asked through SetProperties. A request
    // for more bytes than the property still gets them. Refused while committed.
    STDMETHOD(SetBufferSize)(LONG kib) PURE;
    STDMETHOD(GetBufferSize)(LONG* kib) PURE;

protected:
    ~ISequentialAllocator() = default;
};

class CSequentialAllocator : public CBaseAllocator, public ISequentialAllocator {
public:
    static constexpr LONG kMaxBuffers = 1024;
    static constexpr LONG kMaxBufferKib = 16384;

    CSequentialAllocator(LPUNKNOWN pUnk, HRESULT* phr);
    ~CSequentialAllocator() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Count 1 to kMaxBuffers; alignment non-zero and dividing the allocation granularity (VFW_E_BADALIGN);
    // prefix plus buffer rounded up to the alignment.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

    STDMETHODIMP SetBufferSize(LONG kib) override;
    STDMETHODIMP GetBufferSize(LONG* kib) override;

protected:
    HRESULT Alloc() override;
    void Free() override;
    CMediaSample* TakeFree() override;

private:
    void ReallyFree();

    std::vector<CMediaSample*> m_samples; // in memory order
    size_t m_next = 0;                    // the one GetBuffer hands out next (guarded by m_mutex)
    LPBYTE m_pBlock = nullptr;
    SIZE_T m_cbBlock = 0;
    LONG m_lBufferKib = 0;
};

// A new sequential allocator with a reference, as IMemAllocator.
HRESULT CreateSequentialAllocator(IMemAllocator** ppAllocator);
