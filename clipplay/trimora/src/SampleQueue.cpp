/*
 * A locked first-in, first-out queue of sample pointers with two signals for waiting threads:
 * m_hasItems is set while samples are queued, m_isEmpty while none are. Both change under the same
 * lock as the list, so they agree with it whenever the lock is free.
 */
#include "trimora/SampleQueue.h"

CSampleQueue::CSampleQueue() {
    m_isEmpty.Set();
}

CSampleQueue::~CSampleQueue() {
    CAutoLock lock(&m_lock);
    m_samples.clear();
}

void CSampleQueue::Push(IMediaSample* pSample) {
    CAutoLock lock(&m_lock);
    m_samples.push_back(pSample);
    m_hasItems.Set();
    m_isEmpty.Reset();
}

void CSampleQueue::PushAll(IMediaSample* const* ppSamples, size_t count) {
    // Without this return, an empty batch on an empty queue would signal items that are not there.
    if (!count)
        return;
    CAutoLock lock(&m_lock);
    const bool wasEmpty = m_samples.empty();
    m_samples.insert(m_samples.end(), ppSamples, ppSamples + count);
    if (wasEmpty) {
        m_hasItems.Set();
        m_isEmpty.Reset();
    }
}

bool CSampleQueue::Pop(IMediaSample** ppSample) {
    CAutoLock lock(&m_lock);
    if (m_samples.empty())
        return false;
    *ppSample = m_samples.front();
    m_samples.pop_front();
    if (m_samples.empty()) {
        m_hasItems.Reset();
        m_isEmpty.Set();
    }
    return true;
}

void CSampleQueue::PopAll(std::vector<IMediaSample*>* pSamples) {
    CAutoLock lock(&m_lock);
    if (m_samples.empty())
        return;
    pSamples->insert(pSamples->end(), m_samples.begin(), m_samples.end());
    m_samples.clear();
    m_hasItems.Reset();
    m_isEmpty.Set();
}

void CSampleQueue::ReleaseAll() {
    IMediaSample* sample = nullptr;
    // Pop drops the lock before Release runs, so samples pushed meanwhile are released too, until
    // Pop finds the queue empty.
    while (Pop(&sample))
        sample->Release();
}

LONG CSampleQueue::Count() {
    CAutoLock lock(&m_lock);
    return static_cast<LONG>(m_samples.size());
}
