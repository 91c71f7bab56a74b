// Helpers of the kernel-object tests: scoped handles, and waiting until threads are blocked on an object (read
// from the object model itself, so a test can act exactly when a waiter is in place).
#pragma once

#include "objects.h"
#include "win32/handles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace telvio::testing {

class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE h = nullptr) : h_(h) {}
    ~ScopedHandle() {
        if (h_)
            CloseHandle(h_);
    }
    ScopedHandle(ScopedHandle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle& operator=(ScopedHandle&&) = delete;
    HANDLE get() const { return h_; }
    operator HANDLE() const { return h_; }

private:
    HANDLE h_;
};

// Threads (of any process) blocked on the object right now.
inline int WaitersOn(HANDLE h) {
    using namespace telvio::win32::detail;
    KernelRef ref;
    if (!ResolveKernelHandle(h, 0, ref))
        return -1;
    SegmentLock lock(*ref.segment);
    int n = 0;
    for (std::uint32_t b = ref.segment->object(ref.index).waitHead; b != 0; b = ref.segment->block(b).next)
        ++n;
    return n;
}

// Blocks until `count` threads wait on the object; fails the test after ten seconds.
inline void AwaitWaiters(HANDLE h, int count) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (WaitersOn(h) < count) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "waiters never arrived";
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace telvio::testing
