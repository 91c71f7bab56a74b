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
