/*
 * Creates, recycles and frees capture requests, each holding one reference on its media sample.
 * Take pops the request given back last and fits it with the new sample, or creates one when the
 * free list is empty. Give releases the sample and keeps the request while m_free has room, else
 * destroys it. In both, the lock covers only the free list.
 */
#include "CaptureRequest.h"

#include "vtfilters/LowArenaRequest.h"

CCaptureRequest* CCaptureRequest::Create(IMediaSample* sample) {
    return vtfilters::CreateLowArenaRequest<CCaptureRequest>(sample);
}

void CCaptureRequest::Destroy(CCaptureRequest* request) {
    if (request != nullptr && request->sample != nullptr)
        request->sample->Release();
    vtfilters::DestroyLowArenaRequest(request);
}

CCaptureRequestPool::CCaptureRequestPool() {
    InitializeCriticalSection(&m_lock);
}

CCaptureRequestPool::~CCaptureRequestPool() {
    // Clear enters the lock, so it must run before the section is deleted.
    Clear();
    DeleteCriticalSection(&m_lock);
}

CCaptureRequest* CCaptureRequestPool::Take(IMediaSample* sample) {
    EnterCriticalSection(&m_lock);
    CCaptureRequest* request = m_count > 0 ? m_free[--m_count] : nullptr;
    LeaveCriticalSection(&m_lock);
    if (request == nullptr)
        return CCaptureRequest::Create(sample);
    return vtfilters::ReuseLowArenaRequest(request, sample);
}

void CCaptureRequestPool::Give(CCaptureRequest* request) {
    if (request == nullptr)
        return;
    if (request->sample != nullptr)
        request->sample->Release();
    // Cleared so that a later Destroy, from here or from Clear, does not release the sample twice.
    request->sample = nullptr;
    EnterCriticalSection(&m_lock);
    const bool kept = m_count < static_cast<int>(sizeof m_free / sizeof m_free[0]);
    if (kept)
        m_free[m_count++] = request;
    LeaveCriticalSection(&m_lock);
    if (!kept)
        CCaptureRequest::Destroy(request);
}

void CCaptureRequestPool::Clear() {
    EnterCriticalSection(&m_lock);
    while (m_count > 0)
        CCaptureRequest::Destroy(m_free[--m_count]);
    LeaveCriticalSection(&m_lock);
}
