// Futex calls on 32-bit words (internal to platform/win32). Shared words live in the prefix's segment and are
// woken from other processes; private ones (critical sections, suspension) stay in this process.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace telvio::win32::detail {

// Sleeps while *word == expected, until woken or the absolute CLOCK_MONOTONIC deadline (null: none).
inline long FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected, const timespec* deadline, bool shared) {
    int op = FUTEX_WAIT_BITSET | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, expected, deadline, nullptr,
                     FUTEX_BITSET_MATCH_ANY);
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
