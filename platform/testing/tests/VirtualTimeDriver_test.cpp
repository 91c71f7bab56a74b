// The virtual-time driver: it moves time only once every other thread has settled, straight to each deadline
// of whatever kind, and never while a thread is busy.
#include "testing/VirtualTimeDriver.h"

#include "ntkernel/kernel.h"
#include "sim/clock/Scheduler.h"
#include "win32/clock.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace vclock = telvio::win32::clock;
using telvio::testing::VirtualTimeDriver;
using telvio::testing::VirtualTimeDriverOptions;

constexpr std::int64_t kMs = 1'000'000;

// The virtual time after each advance, as the advancing thread sees it.
class AdvanceLog {
public:
    AdvanceLog() {
        vclock::EnableVirtualTimeForTesting();
        id_ = vclock::AddAdvanceListener(
            [](void* context) {
                auto* log = static_cast<AdvanceLog*>(context);
                std::lock_guard<std::mutex> guard(log->lock_);
                log->times_.push_back(vclock::MonotonicNanoseconds());
                log->changed_.notify_all();
            },
            this);
    }
    ~AdvanceLog() { vclock::RemoveAdvanceListener(id_); }
    AdvanceLog(const AdvanceLog&) = delete;
    AdvanceLog& operator=(const AdvanceLog&) = delete;

    // The advances after from, up to and including until.
    std::vector<std::int64_t> Between(std::int64_t from, std::int64_t until) {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::int64_t> between;
        for (std::int64_t t : times_)
            if (t > from && t <= until)
                between.push_back(t);
        return between;
    }
    // Blocks, with no virtual deadline, until there were count advances.
    std::vector<std::int64_t> AwaitCount(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return times_.size() >= count; });
        return times_;
    }

private:
    int id_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::int64_t> times_;
};

// When two deadlines of one kind were set, 250 ms after a start and 1 s after the first was reached, and when
// each was reached, in virtual time.
struct Deadlines {
    std::int64_t start = 0;
    std::int64_t first = 0;
    std::int64_t second = 0;
};

struct DpcDeadlines {
    Deadlines times;
    KTIMER timer;
    KDPC dpc;
    std::promise<void> done;
};

void TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* d = static_cast<DpcDeadlines*>(context);
    if (d->times.first == 0) {
        d->times.first = vclock::MonotonicNanoseconds();
        LARGE_INTEGER due;
        due.QuadPart = -1000 * 10'000LL;
        KeSetTimer(&d->timer, due, &d->dpc);
        return;
    }
    d->times.second = vclock::MonotonicNanoseconds();
    d->done.set_value();
}

// Each kind sets its two deadlines and returns once the second was reached.
const struct Kind {
    const char* name;
    std::function<Deadlines()> run;
} kKinds[] = {
    {"Sleep",
     [] {
         Deadlines d;
         d.start = vclock::MonotonicNanoseconds();
         Sleep(250);
         d.first = vclock::MonotonicNanoseconds();
         Sleep(1000);
         d.second = vclock::MonotonicNanoseconds();
         return d;
     }},
    {"a wait with a time-out",
     [] {
         HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
         Deadlines d;
         d.start = vclock::MonotonicNanoseconds();
         EXPECT_EQ(WaitForSingleObject(never, 250), static_cast<DWORD>(WAIT_TIMEOUT));
         d.first = vclock::MonotonicNanoseconds();
         EXPECT_EQ(WaitForSingleObject(never, 1000), static_cast<DWORD>(WAIT_TIMEOUT));
         d.second = vclock::MonotonicNanoseconds();
         CloseHandle(never);
         return d;
     }},
    {"a kernel wait with a time-out",
     [] {
         KEVENT never;
         KeInitializeEvent(&never, NotificationEvent, FALSE);
         Deadlines d;
         LARGE_INTEGER timeout;
         d.start = vclock::MonotonicNanoseconds();
         timeout.QuadPart = -250 * 10'000LL;
         EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
         d.first = vclock::MonotonicNanoseconds();
         timeout.QuadPart = -1000 * 10'000LL;
         EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &timeout), STATUS_TIMEOUT);
         d.second = vclock::MonotonicNanoseconds();
         return d;
     }},
    {"a kernel timer",
     [] {
         DpcDeadlines d;
         KeInitializeTimer(&d.timer);
         KeInitializeDpc(&d.dpc, TimerDpc, &d);
         std::future<void> done = d.done.get_future();
         // Kernel timers count in 100 ns.
         vclock::AdvanceVirtualTimeForTesting((100 - vclock::MonotonicNanoseconds() % 100) % 100);
         d.times.start = vclock::MonotonicNanoseconds();
         LARGE_INTEGER due;
         due.QuadPart = -250 * 10'000LL;
         KeSetTimer(&d.timer, due, &d.dpc);
         done.wait();
         return d.times;
     }},
    {"a simulator event",
     [] {
         telvio::sim::Scheduler scheduler;
         Deadlines d;
         std::promise<void> done;
         d.start = vclock::MonotonicNanoseconds();
         scheduler.At(d.start + 250 * kMs, [&] {
             d.first = telvio::sim::Scheduler::Now();
             scheduler.After(1000 * kMs, [&] {
                 d.second = telvio::sim::Scheduler::Now();
                 done.set_value();
             });
         });
         done.get_future().wait();
         return d;
     }},
};

// A thread that sleeps 250 ms and then 1 s, or the same with a timed wait, a kernel timer or a simulator
// event: the driver reaches each deadline exactly, in one step each.
TEST(VirtualTimeDriver, StepsStraightToEachDeadlineOfEveryKind) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        AdvanceLog advances;
        VirtualTimeDriver driver;
        driver.Start();
        Deadlines d;
        std::thread waiter([&] { d = kind.run(); });
        waiter.join();
        driver.Stop();
        EXPECT_EQ(d.first - d.start, 250 * kMs);
        EXPECT_EQ(d.second - d.first, 1000 * kMs);
        EXPECT_EQ(advances.Between(d.start, d.second), (std::vector<std::int64_t>{d.first, d.second}));
    }
}

// The grain of time a caller chooses: every step of it with fixed steps, and each step when no deadline is
// waited for at all.
TEST(VirtualTimeDriver, MovesTheChosenStepWhenAskedToOrWhenNothingWaits) {
    {
        SCOPED_TRACE("fixed steps of 1 ms");
        AdvanceLog advances;
        VirtualTimeDriverOptions o;
        o.fixedSteps = true;
        o.onlyWhileWaited = true;
        VirtualTimeDriver driver(o);
        driver.Start();
        Deadlines d;
        std::thread waiter([&] { d = kKinds[0].run(); });
        waiter.join();
        driver.Stop();
        EXPECT_EQ(d.first - d.start, 250 * kMs);
        EXPECT_EQ(d.second - d.first, 1000 * kMs);
        const std::vector<std::int64_t> steps = advances.Between(d.start, d.second);
        ASSERT_EQ(steps.size(), 1250u);
        for (size_t i = 0; i < steps.size(); ++i)
            EXPECT_EQ(steps[i], d.start + static_cast<std::int64_t>(i + 1) * kMs) << i;
    }
    {
        SCOPED_TRACE("steps of 3 ms with no deadline");
        AdvanceLog advances;
        VirtualTimeDriverOptions o;
        o.stepNanoseconds = 3 * kMs;
        VirtualTimeDriver driver(o);
        const std::int64_t start = vclock::MonotonicNanoseconds();
        driver.Start();
        const std::vector<std::int64_t> steps = advances.AwaitCount(5);
        driver.Stop();
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(steps[i], start + static_cast<std::int64_t>(i + 1) * 3 * kMs) << i;
    }
}

// Work between two waits: computing, yielding, or two threads handing a token back and forth (each blocked
// in turn, neither on the clock). Virtual time stands still from each wake-up until the next wait.
TEST(VirtualTimeDriver, NeverMovesTimeWhileAThreadIsBusy) {
    const struct {
        const char* name;
        std::function<void()> work;
    } kinds[] = {
        {"computing",
         [] {
             volatile std::uint64_t x = 1;
             for (int i = 0; i < 5'000'000; ++i)
                 x = x * 6364136223846793005ULL + 1442695040888963407ULL;
         }},
        {"yielding",
         [] {
             for (int i = 0; i < 20'000; ++i)
                 std::this_thread::yield();
         }},
        {"handing a token to another thread",
         [] {
             std::mutex lock;
             std::condition_variable turn;
             int token = 0;
             std::thread other([&] {
                 std::unique_lock<std::mutex> guard(lock);
                 for (int i = 0; i < 2'000; ++i) {
                     turn.wait(guard, [&] { return token % 2 == 1; });
                     ++token;
                     turn.notify_all();
                 }
             });
             std::unique_lock<std::mutex> guard(lock);
             for (int i = 0; i < 2'000; ++i) {
                 ++token;
                 turn.notify_all();
                 turn.wait(guard, [&] { return token % 2 == 0; });
             }
             guard.unlock();
             other.join();
         }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        vclock::EnableVirtualTimeForTesting();
        VirtualTimeDriver driver; // steps whenever all is still, waiters or not
        driver.Start();
        std::thread worker([&] {
            for (int round = 0; round < 10; ++round) {
                const std::int64_t before = vclock::MonotonicNanoseconds();
                Sleep(5);
                const std::int64_t woken = vclock::MonotonicNanoseconds();
                kind.work();
                EXPECT_EQ(vclock::MonotonicNanoseconds(), woken) << "round " << round;
                EXPECT_EQ(woken - before, 5 * kMs) << "round " << round;
            }
        });
        worker.join();
        driver.Stop();
    }
}

// A thread that ends while another starts leaves the count of threads as it was: the new one is looked at all
// the same, busy from its start, and time stands still while it computes. The driver looks without pause, so
// that many of its looks fall between an end and a start.
TEST(VirtualTimeDriver, NeverMovesTimeWhileAThreadThatReplacedAnotherIsBusy) {
    vclock::EnableVirtualTimeForTesting();
    VirtualTimeDriverOptions o;
    o.yieldsBeforeSleep = 1 << 30;
    VirtualTimeDriver driver(o);
    driver.Start();
    std::promise<void> release;
    std::thread ending([future = release.get_future()] { future.wait(); });
    int moved = 0;
    for (int round = 0; round < 2000; ++round) {
        release.set_value();
        ending.join();
        std::promise<void> next;
        std::thread busy([&moved, round, future = next.get_future()] {
            const std::int64_t start = vclock::MonotonicNanoseconds();
            volatile std::uint64_t x = 1;
            for (int i = 0; i < 200'000; ++i)
                x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            if (vclock::MonotonicNanoseconds() != start) {
                ++moved;
                ADD_FAILURE() << "time moved in round " << round;
            }
            future.wait();
        });
        release = std::move(next);
        ending = std::move(busy);
        if (moved >= 3)
            break;
    }
    release.set_value();
    ending.join();
    driver.Stop();
    EXPECT_EQ(moved, 0);
}

} // namespace
