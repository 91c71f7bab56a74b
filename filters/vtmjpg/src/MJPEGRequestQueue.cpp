/*
 * Keeps the frames in the driver's hands as a linked list, with three events that mirror its
 * count, and a short list of finished requests for reuse. A request goes from NewRequest to
 * Append, leaves through RemoveHead and comes back by Recycle. One critical section guards both
 * lists, and the events change while it is held, so they agree with the count whenever it is free.
 * Append does not block at the limit: the producer has to wait on BelowLimitEvent itself.
 */
#include "MJPEGRequestQueue.h"

#include "vtfilters/LowArenaRequest.h"

CMJPEGRequest* CMJPEGRequest::Create(IMediaSample* sample) {
    return vtfilters::CreateLowArenaRequest<CMJPEGRequest>(sample);
}

void CMJPEGRequest::Destroy(CMJPEGRequest* request) {
    vtfilters::DestroyLowArenaRequest(request);
}

// All three events are manual-reset and start in the state of an empty queue: no items, empty,
// below the limit.
CMJPEGRequestQueue::CMJPEGRequestQueue()
    : m_hasItems(CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_empty(CreateEventA(nullptr, TRUE, TRUE, nullptr)),
      m_belowLimit(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {
    InitializeCriticalSection(&m_lock);
}

CMJPEGRequestQueue::~CMJPEGRequestQueue() {
    // Nothing is queued by now: the filter drains the queue before the completion thread ends.
    while (CMJPEGRequest* r = m_spare) {
        m_spare = r->next;
        CMJPEGRequest::Destroy(r);
    }
    for (HANDLE h : {m_hasItems, m_empty, m_belowLimit})
        if (h != nullptr)
            CloseHandle(h);
    DeleteCriticalSection(&m_lock);
}

namespace {

// Playing, a frame finishes for each that comes, so a few spares carry it; what a flush finishes beyond them is
// freed.
constexpr LONG kSparesKept = 8;

} // namespace

CMJPEGRequest* CMJPEGRequestQueue::NewRequest(IMediaSample* sample) {
    EnterCriticalSection(&m_lock);
    CMJPEGRequest* request = m_spare;
    if (request != nullptr) {
        m_spare = request->next;
        --m_spareCount;
    }
    LeaveCriticalSection(&m_lock);
    // The request is off the spare list by now, so it is created or made ready outside the lock.
    if (request == nullptr)
        return CMJPEGRequest::Create(sample);
    return vtfilters::ReuseLowArenaRequest(request, sample);
}

void CMJPEGRequestQueue::Recycle(CMJPEGRequest* request) {
    if (request == nullptr)
        return;
    EnterCriticalSection(&m_lock);
    const bool keep = m_spareCount < kSparesKept;
    if (keep) {
        // Only forgets the pointer; the sample's reference is not released here.
        request->sample = nullptr;
        request->next = m_spare;
        m_spare = request;
        ++m_spareCount;
    }
    LeaveCriticalSection(&m_lock);
    if (!keep)
        CMJPEGRequest::Destroy(request);
}

// With limit 3, the third Append resets the event and the RemoveHead that brings the count to 2
// sets it again. The event is worked out anew here because the count may already be at or over the
// new limit.
void CMJPEGRequestQueue::SetLimit(LONG limit) {
    EnterCriticalSection(&m_lock);
    m_limit = limit;
    if (m_limit > 0 && m_count >= m_limit)
        ResetEvent(m_belowLimit);
    else
        SetEvent(m_belowLimit);
    LeaveCriticalSection(&m_lock);
}

void CMJPEGRequestQueue::Append(CMJPEGRequest* request) {
    EnterCriticalSection(&m_lock);
    request->next = nullptr;
    if (m_tail != nullptr)
        m_tail->next = request;
    else
        m_head = request;
    m_tail = request;
    ++m_count;
    if (m_limit > 0 && m_count >= m_limit)
        ResetEvent(m_belowLimit);
    SetEvent(m_hasItems);
    ResetEvent(m_empty);
    LeaveCriticalSection(&m_lock);
}

CMJPEGRequest* CMJPEGRequestQueue::RemoveHead() {
    EnterCriticalSection(&m_lock);
    CMJPEGRequest* request = m_head;
    if (request != nullptr) {
        m_head = request->next;
        if (m_head == nullptr)
            m_tail = nullptr;
        request->next = nullptr;
        --m_count;
        if (m_count == 0) {
            ResetEvent(m_hasItems);
            SetEvent(m_empty);
        }
        if (m_limit <= 0 || m_count < m_limit)
            SetEvent(m_belowLimit);
    }
    LeaveCriticalSection(&m_lock);
    return request;
}

CMJPEGRequest* CMJPEGRequestQueue::Head() {
    EnterCriticalSection(&m_lock);
    CMJPEGRequest* request = m_head;
    LeaveCriticalSection(&m_lock);
    return request;
}

IMediaSample* CMJPEGRequestQueue::HeadSample() {
    EnterCriticalSection(&m_lock);
    IMediaSample* sample = m_head != nullptr ? m_head->sample : nullptr;
    // The reference is added under the lock, or the consumer could take the request off and let go
    // of the sample in between.
    if (sample != nullptr)
        sample->AddRef();
    LeaveCriticalSection(&m_lock);
    return sample;
}

LONG CMJPEGRequestQueue::Count() {
    EnterCriticalSection(&m_lock);
    const LONG count = m_count;
    LeaveCriticalSection(&m_lock);
    return count;
}

// In units of 100 ns: three queued frames of 333667 each give 1001001. The lock is held for the
// whole walk so that no request is unlinked under it.
REFERENCE_TIME CMJPEGRequestQueue::Latency() {
    REFERENCE_TIME sum = 0;
    EnterCriticalSection(&m_lock);
    for (CMJPEGRequest* r = m_head; r != nullptr; r = r->next) {
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(r->sample->GetTime(&start, &stop)))
            sum += stop - start;
    }
    LeaveCriticalSection(&m_lock);
    return sum;
}
