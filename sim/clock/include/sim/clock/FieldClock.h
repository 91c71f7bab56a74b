// The field clock of the simulated video: one event per field at the field rate of the line standard,
// with alternating parity, on a scheduler's thread.
#pragma once

#include "sim/clock/Scheduler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace telvio::sim {

// Fields per second as an exact fraction.
struct FieldRate {
    std::int64_t numerator;
    std::int64_t denominator;
    friend bool operator==(const FieldRate&, const FieldRate&) = default;
};

inline constexpr FieldRate kFieldRate525{60000, 1001}; // 59.94 fields per second
inline constexpr FieldRate kFieldRate625{50, 1};

inline constexpr FieldRate FieldRateForLines(int lines) {
    return lines == 625 ? kFieldRate625 : kFieldRate525;
}

struct Field {
    std::uint64_t index;         // fields since the clock first started, counting from 0
    int parity;                  // index % 2: 0 the first (odd) field of a frame, 1 the second (even)
    std::int64_t dueNanoseconds; // monotonic time of the field's start
};

class FieldClock {
public:
    using Callback = std::function<void(const Field&)>;

    explicit FieldClock(Scheduler& scheduler);
    ~FieldClock();
    FieldClock(const FieldClock&) = delete;
    FieldClock& operator=(const FieldClock&) = delete;

    // Starts delivering fields, the first one period after now. A restarted clock goes on counting from
    // the index it stopped at, so parity keeps alternating. Start, Stop and SetRate may be called from the
    // field callback itself, as long as no other thread changes the clock at the same time.
    void Start(FieldRate rate, Callback callback);
    void Stop();

    // Changes the rate from the last field on, without a gap in the counting.
    void SetRate(FieldRate rate);

    bool IsRunning() const;
    FieldRate Rate() const;
    // The index the next field will carry.
    std::uint64_t NextIndex() const;

    // Length of one field in nanoseconds, as a fraction: numerator / denominator.
    static std::int64_t PeriodNumerator(FieldRate rate) { return 1'000'000'000LL * rate.denominator; }
    static std::int64_t PeriodDenominator(FieldRate rate) { return rate.numerator; }

private:
    void Schedule(std::int64_t origin); // control lock held

    Scheduler& scheduler_;
    std::mutex control_;       // serialises Start, Stop and SetRate; the tick never takes it
    mutable std::mutex state_; // guards the fields below; held only briefly, also by the tick
    std::shared_ptr<const Callback> callback_;
    FieldRate rate_ = kFieldRate525;
    Scheduler::TimerId timer_ = 0;
    std::uint64_t nextIndex_ = 0;
    std::int64_t origin_ = 0; // start of the current timer
    std::int64_t lastDue_ = 0;
    bool haveLastDue_ = false;
};

} // namespace telvio::sim
