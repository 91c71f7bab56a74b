// An output pin of the splitter base: "Video" or "Audio", delivering through a queue and a thread of its own.
#pragma once

#include "dshow/amfilter.h"

#include <memory>

class CBaseSplitterFilter;

class CSplitterOutputPin : public CBaseOutputPin {
public:
    CSplitterOutputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& mt);
    ~CSplitterOutputPin() override;
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    // The splitter's own sequential allocator first; the downstream pin's only when that is refused.
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    // Start and stop the delivery thread (with the allocator's commit and decommit).
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT BreakConnect() override;
    // Queues a copy of the payload; the delivery thread copies it into samples (split when larger than a
    // buffer). S_FALSE while flushing, VFW_E_WRONG_STATE when stopped, or what downstream last refused with.
    HRESULT DeliverPayload(const BYTE* data, size_t size, REFERENCE_TIME start, bool timed, bool discontinuity);
    // Queued behind the payloads while the thread runs; directly downstream otherwise.
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    // Passed downstream at once; what waits in the queue is dropped.
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;

    // The reading thread waits while a pin's queue spans more than this much stream time: more than the sound
    // lies behind the pictures in a multiplex, and little enough that the reading does not run far ahead of
    // playback (a reader that caught up with a growing file before it grew would take it for a whole one).
    static constexpr REFERENCE_TIME kQueueSpan = 10000000;
    // ... or holds this many bytes of payload (streams without times).
    static constexpr size_t kQueueLimit = 4 << 20;
    // What the queue holds now (bytes of payload).
    size_t QueuedBytes() const;

    class CDeliveryQueue;

private:
    CBaseSplitterFilter* m_splitter;
    CMediaType m_type;
    IUnknown* m_pPosition = nullptr;
    std::unique_ptr<CDeliveryQueue> m_queue;
};
