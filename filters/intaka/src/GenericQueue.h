// CGenericQueue: a FIFO of capture requests between the queue thread and the completion thread, with a
// has-items event and an empty event (both manual-reset).
#pragma once

#include "windows.h"

#include <deque>
#include <stdexcept>

struct CCaptureRequest;

class CGenericQueueException : public std::runtime_error {
public:
    CGenericQueueException() : std::runtime_error("CGenericQueue: no event") {}
};

class CGenericQueue {
public:
    CGenericQueue();
    ~CGenericQueue();
    CGenericQueue(const CGenericQueue&) = delete;
    CGenericQueue& operator=(const CGenericQueue&) = delete;

    void Push(CCaptureRequest* request);
    // Null when empty.
    CCaptureRequest* Pop();
    CCaptureRequest* Peek();
    LONG Count();

    HANDLE HasItemsEvent() const { return m_hasItems; }
    HANDLE EmptyEvent() const { return m_empty; }

private:
    CRITICAL_SECTION m_lock;
    HANDLE m_hasItems = nullptr;
    HANDLE m_empty = nullptr;
    std::deque<CCaptureRequest*> m_items;
};
