// The process's time source: real time, or virtual time that tests advance by hand.
//
// Everything in the platform layer that measures or waits for time reads it here: GetTickCount, Sleep,
// QueryPerformanceCounter, the time-outs of the wait functions, GetLocalTime/GetSystemTime and the
// simulator's field clock. In virtual time nothing moves until AdvanceVirtualTimeForTesting is called; a
// thread blocked in Sleep or in a wait with a time-out wakes when virtual time passes its deadline.
#pragma once

#include <cstdint>

namespace telvio::win32::clock {

// Monotonic time in nanoseconds since an arbitrary origin.
std::int64_t MonotonicNanoseconds();

// Wall-clock time in nanoseconds since 1970-01-01 UTC.
std::int64_t WallNanoseconds();

// Switches this process to virtual time, starting at the current real wall-clock time (or the given one, in
// nanoseconds since 1970 UTC, when non-zero). Monotonic time continues from where it was, or, when the process
// was not in virtual time yet and a monotonic start is given (non-zero), starts there: a process that takes
// over the virtual time of the one that started it reads the same tick counts.
void EnableVirtualTimeForTesting(std::int64_t wallStartNanoseconds = 0, std::int64_t monotonicStartNanoseconds = 0);
bool IsVirtualTime();
// Switches this process back to real time, as a test that turned virtual time on leaves the process: monotonic
// time goes on from where virtual time stood (never back), wall-clock time is the real one again, and every
// thread sleeping or waiting for a virtual deadline waits for it in real time from now on.
void DisableVirtualTimeForTesting();

// The system's CLOCK_MONOTONIC reading at which this process's monotonic clock reads the given time (outside
// virtual time), for waits that the system times.
std::int64_t SystemMonotonicFrom(std::int64_t monotonicNanoseconds);

// Moves virtual time forward and wakes every sleeper and waiter whose deadline has passed.
void AdvanceVirtualTimeForTesting(std::int64_t nanoseconds);

// Threads of this process blocked now, in virtual time, in Sleep or in a wait with a time-out (their deadline
// is fixed): a test advances time once the thread it watches is in place, so what that thread measures does
// not depend on when it was scheduled.
int VirtualTimeWaitersForTesting();

// No thread waits for a virtual deadline.
inline constexpr std::int64_t kNoVirtualDeadline = INT64_MAX;

// The earliest monotonic time that something in this process waits for in virtual time: a Sleep, a wait with
// a time-out, or a deadline an advance listener keeps (the simulator's events, the kernel's timers);
// kNoVirtualDeadline when there is none. Once every thread is blocked, nothing can happen before it, so time
// may move straight there.
std::int64_t NextVirtualDeadlineForTesting();

// Blocks the calling thread until monotonic time reaches the deadline (real or virtual).
void SleepUntil(std::int64_t monotonicDeadlineNanoseconds);

// Observers of virtual-time advances (the wait functions and the simulator's schedulers use this to re-check
// their deadlines). Called after each advance, on the advancing thread, without internal locks held; once
// RemoveAdvanceListener returns, no call of that listener runs on another thread. A listener that keeps
// deadlines of its own tells the earliest (or kNoVirtualDeadline) through nextDeadline, which is called the
// same way from NextVirtualDeadlineForTesting.
using AdvanceListener = void (*)(void* context);
using NextDeadline = std::int64_t (*)(void* context);
int AddAdvanceListener(AdvanceListener listener, void* context, NextDeadline nextDeadline = nullptr);
void RemoveAdvanceListener(int id);

} // namespace telvio::win32::clock
