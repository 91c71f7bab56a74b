/*
 * Passes requests between threads in first-in, first-out order, with two events that mirror
 * whether the queue holds anything. Push and Pop change the events inside the lock, so whenever
 * the lock is free exactly one of the two is set.
 */
#include "GenericQueue.h"

CGenericQueue::CGenericQueue() {
    InitializeCriticalSection(&m_lock);
    m_hasItems = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_empty = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // A constructor that throws gets no destructor call, so whatever was made so far is given back
    // here.
    if (m_hasItems == nullptr || m_empty == nullptr) {
        if (m_hasItems != nullptr)
            CloseHandle(m_hasItems);
        if (m_empty != nullptr)
            CloseHandle(m_empty);
        DeleteCriticalSection(&m_lock);
        throw CGenericQueueException();
    }
}

CGenericQueue::~CGenericQueue() {
    // Requests still queued are not destroyed; the queue holds bare pointers.
    CloseHandle(m_hasItems);
    CloseHandle(m_empty);
    DeleteCriticalSection(&m_lock);
}

void CGenericQueue::Push(CCaptureRequest* request) {
    EnterCriticalSection(&m_lock);
    m_items.push_back(request);
    SetEvent(m_hasItems);
    ResetEvent(m_empty);
    LeaveCriticalSection(&m_lock);
}

CCaptureRequest* CGenericQueue::Pop() {
    EnterCriticalSection(&m_lock);
    CCaptureRequest* head = nullptr;
    if (!m_items.empty()) {
        head = m_items.front();
        m_items.pop_front();
        if (m_items.empty()) {
            ResetEvent(m_hasItems);
            SetEvent(m_empty);
        }
    }
    LeaveCriticalSection(&m_lock);
    return head;
}

CCaptureRequest* CGenericQueue::Peek() {
    EnterCriticalSection(&m_lock);
    // The head stays queued, so another thread may pop it after this returns.
    CCaptureRequest* head = m_items.empty() ? nullptr : m_items.front();
    LeaveCriticalSection(&m_lock);
    return head;
}

LONG CGenericQueue::Count() {
    EnterCriticalSection(&m_lock);
    const LONG n = static_cast<LONG>(m_items.size());
    LeaveCriticalSection(&m_lock);
    return n;
}
