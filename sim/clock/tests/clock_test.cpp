/*
 * Tests the field clock and the scheduler, mostly in virtual time, where future events fire only
 * when the test advances the clock and the advance returns after their callbacks have run. Exact
 * counts and times can thus be checked without sleeping. FieldLog collects fields on the scheduler
 * thread for the test thread to read. The last test runs in real time and needs a process in which
 * virtual time is off.
 */
#include "sim/clock/FieldClock.h"
#include "sim/clock/Scheduler.h"

#include "win32/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telvio::sim {
namespace {

namespace clk = telvio::win32::clock;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

struct Recorded {
    Field field;
    std::int64_t now;
    bool onTestThread;
};

class FieldLog {
public:
    explicit FieldLog(std::thread::id testThread) : testThread_(testThread) {}
    FieldClock::Callback Callback() {
        // The function keeps a pointer to this log, so the log must exist whenever a field fires.
        // The lock is needed because fields arrive on the scheduler thread.
        return [this](const Field& f) {
            std::lock_guard<std::mutex> guard(lock_);
            fields_.push_back({f, Scheduler::Now(), std::this_thread::get_id() == testThread_});
        };
    }
    std::vector<Recorded> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        // The move leaves fields_ empty, so a second call would return only newer fields.
        return std::move(fields_);
    }

private:
    std::thread::id testThread_;
    std::mutex lock_;
    std::vector<Recorded> fields_;
};

TEST(FieldClock, VirtualMinuteHasTheExactCountAlternatingParityAndNoDrift) {
    clk::EnableVirtualTimeForTesting();
    struct Case {
        FieldRate rate;
        std::size_t fieldsInAMinute;
    };
    // A minute at 59.94 Hz holds 3596.4 periods, so 3596 whole ones. At 50 Hz the 3000th field
    // falls exactly on the end of the minute and still counts.
    for (Case c : {Case{kFieldRate525, 3596}, Case{kFieldRate625, 3000}}) {
        SCOPED_TRACE(std::to_string(c.rate.numerator) + "/" + std::to_string(c.rate.denominator));
        // New for each case, so that the field numbers start at 0 again.
        Scheduler scheduler;
        FieldClock clock(scheduler);
        FieldLog log(std::this_thread::get_id());
        std::int64_t start = Scheduler::Now();
        clock.Start(c.rate, log.Callback());
        AdvanceSimulatedTimeForTesting(60 * kSecond);
        auto fields = log.Take(); // everything due fired before the advance returned
        ASSERT_EQ(fields.size(), c.fieldsInAMinute);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto& r = fields[i];
            ASSERT_EQ(r.field.index, i);
            ASSERT_EQ(r.field.parity, static_cast<int>(i % 2));
            // Due times come from the start and the count: exact to the nanosecond, however long the run.
            __int128 exact = static_cast<__int128>(i + 1) * FieldClock::PeriodNumerator(c.rate) /
                             FieldClock::PeriodDenominator(c.rate);
            ASSERT_EQ(r.field.dueNanoseconds - start, static_cast<std::int64_t>(exact));
            ASSERT_EQ(r.now, r.field.dueNanoseconds); // the stepping advance stops at every field
            ASSERT_FALSE(r.onTestThread);
        }
        clock.Stop();
    }
}

TEST(FieldClock, RateChangeAndRestartKeepCountingWithoutAGap) {
    clk::EnableVirtualTimeForTesting();
    Scheduler scheduler;
    FieldClock clock(scheduler);
    FieldLog log(std::this_thread::get_id());
    clock.Start(kFieldRate525, log.Callback());
    AdvanceSimulatedTimeForTesting(kSecond);
    clock.SetRate(kFieldRate625);
    AdvanceSimulatedTimeForTesting(kSecond);
    clock.Stop();
    AdvanceSimulatedTimeForTesting(kSecond); // stopped: nothing
    clock.Start(kFieldRate625, log.Callback());
    AdvanceSimulatedTimeForTesting(100 * kMs);

    auto fields = log.Take();
    // The 59th field falls about 984.3 ms after the start. The new rate counts from there, so 50
    // periods of 20 ms fit before the stop at 2000 ms. The restart counts from its own moment, and
    // its fifth field lands exactly at the end of the 100 ms.
    ASSERT_EQ(fields.size(), 59u + 50u + 5u);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].field.index, i);
        EXPECT_EQ(fields[i].field.parity, static_cast<int>(i % 2));
    }
    // After the change the fields are 20 ms apart, counted from the last 59.94 Hz field.
    EXPECT_EQ(fields[59].field.dueNanoseconds - fields[58].field.dueNanoseconds, 20 * kMs);
    // Field 58 is the last at the old rate and field 108 the fiftieth at the new one.
    EXPECT_EQ(fields[108].field.dueNanoseconds - fields[58].field.dueNanoseconds, 50 * 20 * kMs);
}

TEST(Scheduler, PlainAdvanceFiresExactlyTheDueEventsInOrder) {
    clk::EnableVirtualTimeForTesting();
    Scheduler scheduler;
    std::mutex lock;
    std::vector<std::string> fired;
    auto note = [&](std::string name) {
        // The name is copied, because the parameter is gone by the time the event fires.
        return [&, name] {
            std::lock_guard<std::mutex> guard(lock);
            fired.push_back(name);
        };
    };
    auto taken = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return fired;
    };
    std::int64_t t0 = Scheduler::Now();
    scheduler.At(t0 + 30 * kMs, note("30"));
    scheduler.At(t0 + 10 * kMs, note("10a"));
    scheduler.At(t0 + 5 * kMs, note("5"));
    scheduler.At(t0 + 10 * kMs, note("10b")); // same time: in the order they were added
    auto dropped = scheduler.At(t0 + 20 * kMs, note("20"));
    EXPECT_TRUE(scheduler.Cancel(dropped));
    EXPECT_FALSE(scheduler.Cancel(dropped));
    // Checked before the past event is added: after that, the front of the queue depends on
    // whether the thread has already run it.
    EXPECT_EQ(scheduler.NextDue(), t0 + 5 * kMs);
    scheduler.At(t0 - kMs, note("past")); // already due: fires at once, before the others

    clk::AdvanceVirtualTimeForTesting(10 * kMs);
    EXPECT_EQ(taken(), (std::vector<std::string>{"past", "5", "10a", "10b"}));
    clk::AdvanceVirtualTimeForTesting(19 * kMs);
    // At 29 ms neither the cancelled event at 20 nor the one at 30 has fired.
    EXPECT_EQ(taken().size(), 4u);
    clk::AdvanceVirtualTimeForTesting(1 * kMs);
    EXPECT_EQ(taken(), (std::vector<std::string>{"past", "5", "10a", "10b", "30"}));
    EXPECT_EQ(scheduler.NextDue(), Scheduler::kNever);
}

TEST(Scheduler, CallbacksCanScheduleAndCancelFromTheSchedulerThread) {
    clk::EnableVirtualTimeForTesting();
    Scheduler scheduler;
    std::atomic<int> ticks{0};
    std::atomic<bool> chained{false};
    std::atomic<bool> onSchedulerThread{false};
    Scheduler::TimerId periodic = 0;
    // The callback reads periodic by reference. Virtual time stands still until the advance below,
    // so the id is stored before the first tick.
    periodic = scheduler.Every(Scheduler::Now(), 10 * kMs, 1, [&](std::uint64_t tick, std::int64_t) {
        ++ticks;
        onSchedulerThread = scheduler.IsSchedulerThread();
        if (tick == 3) {
            scheduler.Cancel(periodic); // stops itself after this tick
            // With no delay this is due at the present 30 ms, so the advance runs it before moving
            // on.
            scheduler.After(0, [&] { chained = true; });
        }
    });
    AdvanceSimulatedTimeForTesting(100 * kMs);
    EXPECT_EQ(ticks.load(), 3);
    EXPECT_TRUE(chained.load());
    EXPECT_TRUE(onSchedulerThread.load());
    EXPECT_FALSE(scheduler.IsSchedulerThread());
}

// An advance waits for the scheduler thread to run what fell due; an event cancelled in that time must still
// let the advance return (the scheduler thread then finds nothing to run and says nothing).
TEST(Scheduler, AnEventCancelledWhileAnAdvanceWaitsForItLetsTheAdvanceReturn) {
    clk::EnableVirtualTimeForTesting();
    Scheduler scheduler;
    // Many rounds, since the cancel may land before, during or after the time the advance waits
    // for the event.
    for (int round = 0; round < 3000; ++round) {
        const Scheduler::TimerId id = scheduler.After(kMs, [] {});
        // A thread of its own is forced here; a deferred call would not start until the future was
        // asked for its result.
        auto advance = std::async(std::launch::async, [] { clk::AdvanceVirtualTimeForTesting(kMs); });
        scheduler.Cancel(id);
        if (advance.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the advance of round " << round << " never returned";
            // Leaves without running destructors, because the future's destructor would block on
            // that thread.
            std::_Exit(1); // its thread waits for ever
        }
    }
}

TEST(Scheduler, RealTimeOneShotFiresOnTheSchedulerThread) {
    ASSERT_FALSE(clk::IsVirtualTime());
    Scheduler scheduler;
    std::mutex lock;
    std::condition_variable done;
    bool fired = false;
    std::thread::id firedOn;
    std::int64_t start = Scheduler::Now();
    scheduler.After(5 * kMs, [&] {
        std::lock_guard<std::mutex> guard(lock);
        fired = true;
        firedOn = std::this_thread::get_id();
        done.notify_all();
    });
    // The callback may have run already; the predicate on fired then ends the wait at once.
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(5), [&] { return fired; }));
    // Loop calls nothing before its due time, so the lower bound is firm, while the delay beyond
    // it depends on the machine's load.
    EXPECT_GE(Scheduler::Now() - start, 5 * kMs);
    EXPECT_NE(firedOn, std::this_thread::get_id());
}

} // namespace
} // namespace telvio::sim
