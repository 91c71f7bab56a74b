// The simulated machine's scheduler: one-shot and periodic events on a thread of their own.
//
// Time is the platform's monotonic clock, so events follow real time, or virtual time in tests. In virtual
// time nothing fires until the clock is advanced; an advance fires every event due within it, in order,
// before it returns. Periodic events are computed from their origin and a tick counter, never by adding
// rounded periods, so long runs do not drift.
//
// Callbacks run on the scheduler's thread, one at a time. They must not wait for virtual time to pass nor
// for the thread that advances it: that thread waits for them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace telvio::sim {

class Scheduler {
public:
    using TimerId = std::uint64_t;
    using Callback = std::function<void()>;
    // tick counts from 1; due is the tick's exact due time in nanoseconds of monotonic time.
    using TickCallback = std::function<void(std::uint64_t tick, std::int64_t dueNanoseconds)>;

    static constexpr std::int64_t kNever = INT64_MAX;

    Scheduler();
    // Stops the thread; events not yet fired are dropped.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Monotonic time in nanoseconds (the platform clock).
    static std::int64_t Now();

    // One-shot event at an absolute time, or after a delay from now. Returns 0 for an empty callback.
    TimerId At(std::int64_t dueNanoseconds, Callback callback);
    TimerId After(std::int64_t delayNanoseconds, Callback callback);

    // Periodic event: tick k (k = 1, 2, ...) is due at origin + k * periodNumerator / periodDenominator
    // nanoseconds, rounded down. The period is a fraction so that rates like 60000/1001 per second are exact.
    // In real time a scheduler that fell more than a second behind skips the missed ticks (the tick number
    // still tells how many periods passed); in virtual time every tick fires.
    TimerId Every(std::int64_t originNanoseconds, std::int64_t periodNumerator, std::int64_t periodDenominator,
                  TickCallback callback);

    // Removes an event. Returns true when it was still scheduled. When it returns, the callback is neither
    // running nor going to run, except when called from the scheduler's own thread (then the running
    // callback, if it is this one, finishes and is not repeated).
    bool Cancel(TimerId id);

    // Earliest due time of the scheduled events, or kNever.
    std::int64_t NextDue() const;

    bool IsSchedulerThread() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Advances virtual time by the given amount in steps, stopping at every event due on any scheduler of the
// process, so that each callback sees the clock at its own due time. The process must be in virtual time.
void AdvanceSimulatedTimeForTesting(std::int64_t nanoseconds);

} // namespace telvio::sim
