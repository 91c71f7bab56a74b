// CSampleQueue: a locked FIFO of media samples with a has-items event and an is-empty event.
#pragma once

#include "dshow/strmif.h"
#include "dshow/wxutil.h"

#include <deque>
#include <vector>

class CSampleQueue {
public:
    CSampleQueue();
    // Pops everything without releasing it.
    ~CSampleQueue();
    CSampleQueue(const CSampleQueue&) = delete;
    CSampleQueue& operator=(const CSampleQueue&) = delete;

    void Push(IMediaSample* pSample);
    // Appends a run of samples at once: one lock, one signal.
    void PushAll(IMediaSample* const* ppSamples, size_t count);
    bool Pop(IMediaSample** ppSample);
    // Moves every sample held to the end of *pSamples: one lock, one signal.
    void PopAll(std::vector<IMediaSample*>* pSamples);
    // Releases every sample held.
    void ReleaseAll();
    LONG Count();
    HANDLE HasItemsEvent() const { return m_hasItems; }
    HANDLE IsEmptyEvent() const { return m_isEmpty; }

private:
    CCritSec m_lock;
    CAMEvent m_hasItems{TRUE};
    CAMEvent m_isEmpty{TRUE};
    std::deque<IMediaSample*> m_samples;
};
