// The splitter base's output pins: media type, allocator, and delivery through the pin's queue.
#include "codeckit/SplitterOutputPin.h"

#include "SplitterDeliveryQueue.h"
#include "SplitterLimits.h"

#include "codeckit/BaseSplitter.h"
#include "codeckit/SequentialAllocator.h"
#include "dshow/vfwmsgs.h"

#include <algorithm>

using telvio::codeckit::splitter::kReadSize;

namespace {

// Connects one elementary stream to a downstream filter and decouples it from the reading thread.
// Payloads, end of stream and new segments go into the CDeliveryQueue, whose thread copies
// payloads into samples and sends everything on in order. The pin prefers its own sequential
// allocator and falls back to the base negotiation. The queue thread runs from Active to Inactive,
// and a flush must pass through queue and downstream in a fixed order.
constexpr LONG kOutputBuffers = 16;
constexpr LONG kOutputBufferKib = 64;

} // namespace

CSplitterOutputPin::CSplitterOutputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                       const CMediaType& mt)
    : CBaseOutputPin(TEXT("splitter output"), filter, lock, phr, name), m_splitter(filter), m_type(mt),
      m_queue(std::make_unique<CDeliveryQueue>(this)) {}

CSplitterOutputPin::~CSplitterOutputPin() {
    // The queue goes first, which joins its thread while the pin that the thread delivers through
    // is still whole.
    m_queue.reset();
    if (m_pPosition)
        m_pPosition->Release();
}

STDMETHODIMP CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        // The seeking object is created on the first request and kept until the destructor. Both
        // interfaces are served by this one object.
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            m_pPosition = m_splitter->CreateSeeking(this, GetOwner(), &hr);
            if (!m_pPosition)
                return E_OUTOFMEMORY;
        }
        return m_pPosition->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Only major type and subtype are compared, so a proposal that differs in its format block is
// still accepted.
HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
    return *pmt->Type() == *m_type.Type() && *pmt->Subtype() == *m_type.Subtype() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
}

HRESULT CSplitterOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    HRESULT hr = CreateSequentialAllocator(ppAlloc);
    if (FAILED(hr))
        return hr;
    ISequentialAllocator* props = nullptr;
    if (SUCCEEDED((*ppAlloc)->QueryInterface(IID_ISequentialAllocator, reinterpret_cast<void**>(&props)))) {
        // Sets a floor of 64 KiB, or 65536 bytes, per buffer, the same as kReadSize. The floor is
        // an extra: an allocator without this interface is still returned as a success.
        props->SetBufferSize(kOutputBufferKib);
        props->Release();
    }
    return S_OK;
}

HRESULT CSplitterOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc)
        return E_POINTER;
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop{};
    // The result may be ignored: an input pin without requirements leaves the zeroed structure,
    // and DecideBufferSize raises those zeros to usable values.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0)
        prop.cbAlign = 1;
    // The pin's own allocator is offered before any of the downstream pin's. If sizing or
    // NotifyAllocator fails, it is released and the pointer cleared, so that the base starts from
    // nothing.
    HRESULT hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr))
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
        if (SUCCEEDED(hr))
            return S_OK;
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    // Downstream wishes can raise these values but not lower them. A request for 4 buffers of
    // 100000 bytes becomes 16 of 100000; an empty request becomes 16 of 65536.
    pProps->cBuffers = std::max<LONG>(pProps->cBuffers, kOutputBuffers);
    pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, kReadSize);
    pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    // Judges what the allocator granted, not what was asked: buffers under 2048 bytes fail the
    // negotiation.
    return FAILED(hr) ? hr : actual.cbBuffer < 2048 ? E_FAIL : S_OK;
}

HRESULT CSplitterOutputPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    // Started only after the base has committed the allocator, since the thread needs it to get
    // delivery buffers.
    m_queue->Start();
    return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
    // The decommit releases the thread where it waits for a buffer; the join then waits only for a delivery
    // that downstream, stopped first, has already let go.
    HRESULT hr = CBaseOutputPin::Inactive();
    m_queue->Stop();
    return hr;
}

HRESULT CSplitterOutputPin::BreakConnect() {
    // Does nothing if Inactive has already stopped the queue; otherwise the thread must be gone
    // before the connection is taken down.
    m_queue->Stop();
    return CBaseOutputPin::BreakConnect();
}

HRESULT CSplitterOutputPin::DeliverPayload(const BYTE* data, size_t size, REFERENCE_TIME start, bool timed,
                                           bool discontinuity) {
    // An unconnected pin reports success, so a stream nobody listens to does not halt the others.
    if (!IsConnected())
        return S_OK;
    // May block until the queue has room. S_OK means queued, not delivered: a refusal from
    // downstream shows up in the result of a later payload.
    return m_queue->Payload(data, size, start, timed, discontinuity);
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
    CDeliveryQueue::Item item;
    item.kind = CDeliveryQueue::Item::kEnd;
    HRESULT hr = S_OK;
    // Queued behind the waiting payloads, so the end cannot overtake them. Control returns false
    // when the thread is not running, and the call then goes straight downstream.
    return m_queue->Control(std::move(item), &hr) ? hr : CBaseOutputPin::DeliverEndOfStream();
}

HRESULT CSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CDeliveryQueue::Item item;
    item.kind = CDeliveryQueue::Item::kSegment;
    item.start = tStart;
    item.stop = tStop;
    item.rate = dRate;
    HRESULT hr = S_OK;
    return m_queue->Control(std::move(item), &hr) ? hr : CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
    // The order matters. The queue first drops its items and releases a waiting reader, then
    // downstream flushes and lets go of a blocked delivery, and only then is it sound to wait for
    // the thread. Waiting before the downstream flush could hang.
    m_queue->BeginFlush();
    HRESULT hr = CBaseOutputPin::DeliverBeginFlush();
    m_queue->WaitIdle();
    return hr;
}

HRESULT CSplitterOutputPin::DeliverEndFlush() {
    // Nothing reaches downstream between its end of flush and the queue's: the reading thread is stopped
    // during a seek, and the delivery thread was idle and has found the queue empty.
    m_queue->WaitIdle();
    HRESULT hr = CBaseOutputPin::DeliverEndFlush();
    // This also clears the stored refusal, so payloads after the seek are accepted again.
    m_queue->EndFlush();
    return hr;
}

// Counts the payload still waiting; an item leaves the count when the thread takes it, before its
// delivery is done.
size_t CSplitterOutputPin::QueuedBytes() const {
    return m_queue->Bytes();
}
