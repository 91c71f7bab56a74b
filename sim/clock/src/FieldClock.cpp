/*
 * Turns a periodic scheduler timer into numbered fields of alternating parity, delivered on the
 * scheduler's thread. Start, Stop and SetRate run one at a time under control_ and cancel the old
 * timer; Start and SetRate then have Schedule make a new one. state_ guards the values that the
 * timer callback shares with callers. The index is not reset, so numbering runs on across restarts
 * and rate changes.
 */
#include "sim/clock/FieldClock.h"

namespace telvio::sim {

FieldClock::FieldClock(Scheduler& scheduler) : scheduler_(scheduler) {}

FieldClock::~FieldClock() {
    Stop();
}

void FieldClock::Schedule(std::int64_t origin) {
    std::uint64_t base;
    {
        std::lock_guard<std::mutex> guard(state_);
        base = nextIndex_;
        origin_ = origin;
    }
    auto callback = callback_;
    Scheduler::TimerId timer =
        scheduler_.Every(origin, PeriodNumerator(rate_), PeriodDenominator(rate_),
                         [this, callback, base](std::uint64_t tick, std::int64_t due) {
                             // Ticks count from 1, so base 59 and tick 1 give field 59 with parity
                             // 1. Ticks the scheduler skips leave a gap in the index.
                             Field field{base + tick - 1, static_cast<int>((base + tick - 1) & 1), due};
                             {
                                 std::lock_guard<std::mutex> guard(state_);
                                 nextIndex_ = field.index + 1;
                                 lastDue_ = due;
                                 haveLastDue_ = true;
                             }
                             (*callback)(field);
                         });
    std::lock_guard<std::mutex> guard(state_);
    timer_ = timer;
}

void FieldClock::Start(FieldRate rate, Callback callback) {
    std::lock_guard<std::mutex> control(control_);
    Scheduler::TimerId old;
    {
        std::lock_guard<std::mutex> guard(state_);
        old = timer_;
        timer_ = 0;
    }
    // Cancel may wait for a running callback, which itself takes state_, so that lock must be free
    // here.
    scheduler_.Cancel(old);
    // The old timer is already gone, so a bad rate or an empty callback acts as a stop.
    if (!callback || rate.numerator <= 0 || rate.denominator <= 0)
        return;
    {
        std::lock_guard<std::mutex> guard(state_);
        rate_ = rate;
        callback_ = std::make_shared<const Callback>(std::move(callback));
        haveLastDue_ = false;
    }
    Schedule(Scheduler::Now());
}

void FieldClock::Stop() {
    std::lock_guard<std::mutex> control(control_);
    Scheduler::TimerId old;
    {
        std::lock_guard<std::mutex> guard(state_);
        old = timer_;
        timer_ = 0;
    }
    scheduler_.Cancel(old);
}

void FieldClock::SetRate(FieldRate rate) {
    if (rate.numerator <= 0 || rate.denominator <= 0)
        return;
    std::lock_guard<std::mutex> control(control_);
    Scheduler::TimerId old;
    std::int64_t origin;
    {
        std::lock_guard<std::mutex> guard(state_);
        if (rate_ == rate && timer_ != 0)
            return;
        rate_ = rate;
        old = timer_;
        timer_ = 0;
    }
    if (old == 0)
        return;
    scheduler_.Cancel(old);
    {
        // Read only after Cancel: a field that was still running has stored lastDue_ by now, and
        // the new rate counts on from it.
        std::lock_guard<std::mutex> guard(state_);
        origin = haveLastDue_ ? lastDue_ : origin_;
    }
    Schedule(origin);
}

bool FieldClock::IsRunning() const {
    std::lock_guard<std::mutex> guard(state_);
    return timer_ != 0;
}

FieldRate FieldClock::Rate() const {
    std::lock_guard<std::mutex> guard(state_);
    return rate_;
}

std::uint64_t FieldClock::NextIndex() const {
    std::lock_guard<std::mutex> guard(state_);
    return nextIndex_;
}

} // namespace telvio::sim
