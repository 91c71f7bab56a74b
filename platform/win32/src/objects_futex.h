// Futex calls on 32-bit words (internal to platform/win32). Shared words live in the prefix's segment and are
// woken from other processes; private ones (critical sections, suspension) stay in this process.
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace telvio::win32::detail {

// Sleeps while *word == expected, until woken or the absolute CLOCK_MONOTONIC deadline (null: none). It may
// also come back early (-1, EAGAIN), as when the word changed: callers look again.
inline long FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* deadline, bool shared) {
    int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer runs a signal's handler only once the thread that took the signal enters a call it
    // intercepts, which a raw futex wait is not: a thread waiting for good (a message loop's GetMessage) would
    // hold SIGTERM's handler, and so the session's end, for good. Here a wait wakes now and then and passes
    // through an intercepted call.
    constexpr long kSliceNs = 100'000'000;
    timespec slice{};
    ::clock_gettime(CLOCK_MONOTONIC, &slice);
    slice.tv_nsec += kSliceNs;
    if (slice.tv_nsec >= 1'000'000'000) {
        slice.tv_nsec -= 1'000'000'000;
        ++slice.tv_sec;
    }
    const bool sliced = !deadline || slice.tv_sec < deadline->tv_sec ||
                        (slice.tv_sec == deadline->tv_sec && slice.tv_nsec < deadline->tv_nsec);
    const long result = ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, expected,
                                  sliced ? &slice : deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    if (result != 0 && errno == ETIMEDOUT && sliced) {
        ::usleep(0);
        errno = EAGAIN;
    }
    return result;
#else
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, expected, deadline, nullptr,
                     FUTEX_BITSET_MATCH_ANY);
#endif
}

inline void FutexWake(std::atomic<std::uint32_t>* word, int count, bool shared) {
    int op = FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, count, nullptr, nullptr, 0);
}

inline timespec ToTimespec(std::int64_t nanoseconds) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    ts.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    return ts;
}

} // namespace telvio::win32::detail
