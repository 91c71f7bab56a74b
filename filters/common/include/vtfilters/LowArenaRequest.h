// A frame request the card's drivers read and write through 32-bit addresses: the record lives in the low arena
// (VirtualAlloc), with a manual-reset event of its own as its overlapped record's event. T has the members
// sample, event and overlapped.
#pragma once

#include "win32/virtualmem.h"
#include "windows.h"

#include <new>

namespace vtfilters {

// A request for the sample (no reference taken), or null when memory or the event cannot be had.
template <class T, class Sample> T* CreateLowArenaRequest(Sample* sample) {
    void* memory = VirtualAlloc(nullptr, sizeof(T), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (memory == nullptr)
        return nullptr;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        VirtualFree(memory, 0, MEM_RELEASE);
        return nullptr;
    }
    auto* request = new (memory) T{};
    request->sample = sample;
    request->event = event;
    request->overlapped.hEvent = event;
    return request;
}

// A kept request made ready for the sample as a new one is: its records cleared, its own event kept and reset.
template <class T, class Sample> T* ReuseLowArenaRequest(T* request, Sample* sample) {
    const HANDLE event = request->event;
    ResetEvent(event);
    *request = T{};
    request->sample = sample;
    request->event = event;
    request->overlapped.hEvent = event;
    return request;
}

// Closes the request's event and frees it; the sample is not touched.
template <class T> void DestroyLowArenaRequest(T* request) {
    if (request == nullptr)
        return;
    CloseHandle(request->event);
    request->~T();
    VirtualFree(request, 0, MEM_RELEASE);
}

} // namespace vtfilters
