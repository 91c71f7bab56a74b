#include "CaptureRequest.h"

#include "win32/virtualmem.h"

#include <new>

CCaptureRequest* CCaptureRequest::Create(IMediaSample* sample) {
    void* memory = VirtualAlloc(nullptr, sizeof(CCaptureRequest), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (memory == nullptr)
        return nullptr;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        VirtualFree(memory, 0, MEM_RELEASE);
        return nullptr;
    }
    auto* request = new (memory) CCaptureRequest{};
    request->sample = sample;
    request->event = event;
    request->overlapped.hEvent = event;
    return request;
}

void CCaptureRequest::Destroy(CCaptureRequest* request) {
    if (request == nullptr)
        return;
    if (request->sample != nullptr)
        request->sample->Release();
    CloseHandle(request->event);
    request->~CCaptureRequest();
    VirtualFree(request, 0, MEM_RELEASE);
}

CCaptureRequestPool::CCaptureRequestPool() {
    InitializeCriticalSection(&m_lock);
}

CCaptureRequestPool::~CCaptureRequestPool() {
    Clear();
    DeleteCriticalSection(&m_lock);
}

CCaptureRequest* CCaptureRequestPool::Take(IMediaSample* sample) {
    EnterCriticalSection(&m_lock);
    CCaptureRequest* request = m_count > 0 ? m_free[--m_count] : nullptr;
    LeaveCriticalSection(&m_lock);
    if (request == nullptr)
        return CCaptureRequest::Create(sample);
    HANDLE event = request->event;
    ResetEvent(event);
    *request = CCaptureRequest{};
    request->sample = sample;
    request->event = event;
    request->overlapped.hEvent = event;
    return request;
}

void CCaptureRequestPool::Give(CCaptureRequest* request) {
    if (request == nullptr)
        return;
    if (request->sample != nullptr)
        request->sample->Release();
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
