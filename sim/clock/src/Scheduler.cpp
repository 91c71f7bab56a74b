/*
 * Runs one-shot and periodic callbacks on one thread per scheduler, in real time or in virtual
 * time that tests move. At and Every put events into a queue ordered by due time; Loop takes the
 * earliest, calls it with the lock released and puts a periodic one back for its next tick. An
 * advance of virtual time reaches CatchUp through the process-wide Registry and waits there until
 * nothing due is left. Impl::lock guards the queue and the running state.
 */
#include "sim/clock/Scheduler.h"

#include "win32/clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace telvio::sim {

namespace clk = telvio::win32::clock;

namespace {

// A real-time scheduler this far behind gives up the missed ticks instead of firing them in a burst.
constexpr std::int64_t kMaxRealTimeLagNanoseconds = 1'000'000'000;
// Upper bound of one real-time sleep, so that a switch to virtual time is noticed.
constexpr std::int64_t kMaxRealTimeSleepNanoseconds = 200'000'000;

// Each due time is computed from the origin, so rounding never adds up: a period of 10/3 ns from
// origin 0 gives 3, 6 and 10 for ticks 1 to 3. The 128-bit product keeps a long run from
// overflowing.
std::int64_t TickDue(std::int64_t origin, std::int64_t numerator, std::int64_t denominator, std::uint64_t tick) {
    __int128 offset = static_cast<__int128>(tick) * numerator / denominator;
    return origin + static_cast<std::int64_t>(offset);
}

} // namespace

struct Scheduler::Impl {
    struct Event {
        TimerId id = 0;
        Callback once;
        TickCallback tick;
        std::int64_t origin = 0;
        std::int64_t numerator = 0;
        std::int64_t denominator = 1;
        std::uint64_t nextTick = 0;
    };
    using Key = std::pair<std::int64_t, std::uint64_t>; // due time, then order of insertion

    mutable std::mutex lock;
    std::condition_variable wake;     // tells the thread that the queue or the time changed
    std::condition_variable progress; // tells waiters that the thread finished an event
    std::map<Key, Event> queue;
    // Finds the queue entry of an id for Cancel. An event whose callback is running is in neither
    // map.
    std::unordered_map<TimerId, Key> keys;
    std::uint64_t nextSequence = 1;
    TimerId nextId = 1;
    TimerId running = 0;
    bool runningPeriodic = false;
    // Set by Cancel during a callback; it keeps Loop from queueing the next tick.
    bool runningCancelled = false;
    bool stop = false;
    std::thread thread;
    std::thread::id threadId;

    // The caller holds lock. Only a new earliest event wakes the thread, since its present sleep
    // ends in time for a later one.
    void Insert(std::int64_t due, Event event) {
        Key key{due, nextSequence++};
        keys[event.id] = key;
        bool earliest = queue.empty() || key < queue.begin()->first;
        queue.emplace(key, std::move(event));
        if (earliest)
            wake.notify_all();
    }

    void Loop() {
        std::unique_lock<std::mutex> guard(lock);
        while (!stop) {
            if (queue.empty()) {
                wake.wait(guard);
                continue;
            }
            auto it = queue.begin();
            std::int64_t due = it->first.first;
            std::int64_t now = Scheduler::Now();
            bool virtualTime = clk::IsVirtualTime();
            if (due > now) {
                // Virtual time moves only by an advance, whose CatchUp notifies wake, so no
                // timeout is needed. After any wake-up the loop looks at the queue and the clock
                // afresh.
                if (virtualTime)
                    wake.wait(guard);
                else
                    wake.wait_for(guard, std::chrono::nanoseconds(std::min(due - now, kMaxRealTimeSleepNanoseconds)));
                continue;
            }
            Event event = std::move(it->second);
            queue.erase(it);
            keys.erase(event.id);
            // With a 10 ms period from origin 0, tick 5 found at 2055 ms is 2005 ms late: elapsed
            // gives 205, so the callback runs once as tick 205, due at 2050 ms, and ticks 5 to 204
            // are dropped. Virtual time skips nothing, so tests see every tick.
            if (event.tick && !virtualTime && now - due > kMaxRealTimeLagNanoseconds) {
                __int128 elapsed = static_cast<__int128>(now - event.origin) * event.denominator / event.numerator;
                event.nextTick = std::max<std::uint64_t>(event.nextTick, static_cast<std::uint64_t>(elapsed));
                due = TickDue(event.origin, event.numerator, event.denominator, event.nextTick);
            }
            running = event.id;
            runningPeriodic = static_cast<bool>(event.tick);
            runningCancelled = false;
            // Callbacks run unlocked so that they can call At, Every and Cancel, which take this
            // lock.
            guard.unlock();
            if (event.tick)
                event.tick(event.nextTick, due);
            else
                event.once();
            guard.lock();
            // Queued again only after the callback has returned, so a slow tick never overlaps the
            // next one.
            if (event.tick && !runningCancelled && !stop) {
                ++event.nextTick;
                std::int64_t nextDue = TickDue(event.origin, event.numerator, event.denominator, event.nextTick);
                Insert(nextDue, std::move(event));
            }
            running = 0;
            runningPeriodic = false;
            progress.notify_all();
        }
        progress.notify_all();
    }

    // Called after every advance of virtual time: lets the thread run what fell due and waits for it.
    void CatchUp() {
        std::unique_lock<std::mutex> guard(lock);
        if (stop)
            return;
        wake.notify_all();
        // The scheduler thread would be waiting here for its own callback to end.
        if (std::this_thread::get_id() == threadId)
            return;
        std::int64_t target = Scheduler::Now();
        // A periodic event can come back still due, so it is not enough that nothing is running:
        // the front of the queue must also lie beyond target.
        progress.wait(guard,
                      [&] { return stop || ((queue.empty() || queue.begin()->first.first > target) && running == 0); });
    }
};

namespace {

// Every live scheduler of the process, for the advance listener and the stepping helper.
struct Registry {
    std::mutex lock;
    // Weak, so that the registry does not keep the state of a destroyed scheduler alive.
    std::vector<std::weak_ptr<Scheduler::Impl>> schedulers;

    int listenerId = 0;

    Registry() {
        listenerId = clk::AddAdvanceListener(
            [](void*) {
                for (auto& impl : Registry::Get().Snapshot())
                    impl->CatchUp();
            },
            nullptr, [](void*) { return Registry::Get().NextDue(); });
    }
    ~Registry() { clk::RemoveAdvanceListener(listenerId); }

    static Registry& Get() {
        static Registry registry;
        return registry;
    }

    // Returns strong references and releases lock, so a callback that CatchUp waits for can create
    // or destroy a scheduler, which needs this lock.
    std::vector<std::shared_ptr<Scheduler::Impl>> Snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::shared_ptr<Scheduler::Impl>> live;
        for (auto& weak : schedulers)
            if (auto impl = weak.lock())
                live.push_back(std::move(impl));
        return live;
    }

    // The earliest event of every scheduler, so that virtual time may move straight to it.
    std::int64_t NextDue() {
        std::int64_t next = Scheduler::kNever;
        for (auto& impl : Snapshot()) {
            std::lock_guard<std::mutex> guard(impl->lock);
            if (!impl->queue.empty())
                next = std::min(next, impl->queue.begin()->first.first);
        }
        return next;
    }

    void Add(const std::shared_ptr<Scheduler::Impl>& impl) {
        std::lock_guard<std::mutex> guard(lock);
        std::erase_if(schedulers, [](const auto& weak) { return weak.expired(); });
        schedulers.push_back(impl);
    }

    void Remove(const Scheduler::Impl* impl) {
        std::lock_guard<std::mutex> guard(lock);
        std::erase_if(schedulers, [impl](const auto& weak) {
            auto live = weak.lock();
            return !live || live.get() == impl;
        });
    }
};

} // namespace

Scheduler::Scheduler() : impl_(std::make_shared<Impl>()) {
    Registry::Get().Add(impl_);
    // Holds Loop back at its first lock until thread and threadId are both set.
    std::lock_guard<std::mutex> guard(impl_->lock);
    // The thread keeps the state alive, so a scheduler may even be destroyed from one of its callbacks.
    impl_->thread = std::thread([impl = impl_] { impl->Loop(); });
    impl_->threadId = impl_->thread.get_id();
}

Scheduler::~Scheduler() {
    Registry::Get().Remove(impl_.get());
    bool ownThread;
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->stop = true;
        // Pending events are dropped without being called.
        impl_->queue.clear();
        impl_->keys.clear();
        impl_->wake.notify_all();
        impl_->progress.notify_all();
        ownThread = std::this_thread::get_id() == impl_->threadId;
    }
    // A thread cannot join itself. Detached, it leaves Loop once the present callback returns,
    // because stop is set.
    if (ownThread)
        impl_->thread.detach();
    else
        impl_->thread.join();
}

std::int64_t Scheduler::Now() {
    return clk::MonotonicNanoseconds();
}

Scheduler::TimerId Scheduler::At(std::int64_t dueNanoseconds, Callback callback) {
    if (!callback)
        return 0;
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (impl_->stop)
        return 0;
    // Ids start at 1, which leaves 0 to mean that nothing was scheduled.
    Impl::Event event;
    event.id = impl_->nextId++;
    event.once = std::move(callback);
    TimerId id = event.id;
    impl_->Insert(dueNanoseconds, std::move(event));
    return id;
}

Scheduler::TimerId Scheduler::After(std::int64_t delayNanoseconds, Callback callback) {
    return At(Now() + std::max<std::int64_t>(0, delayNanoseconds), std::move(callback));
}

Scheduler::TimerId Scheduler::Every(std::int64_t originNanoseconds, std::int64_t periodNumerator,
                                    std::int64_t periodDenominator, TickCallback callback) {
    // A numerator of 0 would make Loop divide by zero when it works out the ticks to skip.
    if (!callback || periodNumerator <= 0 || periodDenominator <= 0)
        return 0;
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (impl_->stop)
        return 0;
    Impl::Event event;
    event.id = impl_->nextId++;
    event.tick = std::move(callback);
    event.origin = originNanoseconds;
    event.numerator = periodNumerator;
    event.denominator = periodDenominator;
    // The first tick falls one period after the origin, not on it.
    event.nextTick = 1;
    TimerId id = event.id;
    impl_->Insert(TickDue(originNanoseconds, periodNumerator, periodDenominator, 1), std::move(event));
    return id;
}

// Returns true if it prevented a later call: a one-shot that is already running gives false, a
// running periodic event gives true the first time. Called from another thread, it also waits
// until the running callback is over or the scheduler stops; on the scheduler thread that wait
// would never end, so it is left out.
bool Scheduler::Cancel(TimerId id) {
    if (id == 0)
        return false;
    std::unique_lock<std::mutex> guard(impl_->lock);
    bool scheduled = false;
    if (auto found = impl_->keys.find(id); found != impl_->keys.end()) {
        impl_->queue.erase(found->second);
        impl_->keys.erase(found);
        scheduled = true;
        // A catch-up may be waiting for this event to run: it is done with it now.
        impl_->progress.notify_all();
    }
    if (impl_->running == id) {
        scheduled = scheduled || (impl_->runningPeriodic && !impl_->runningCancelled);
        impl_->runningCancelled = true;
        if (std::this_thread::get_id() != impl_->threadId)
            impl_->progress.wait(guard, [&] { return impl_->running != id || impl_->stop; });
    }
    return scheduled;
}

std::int64_t Scheduler::NextDue() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->queue.empty() ? kNever : impl_->queue.begin()->first.first;
}

bool Scheduler::IsSchedulerThread() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return std::this_thread::get_id() == impl_->threadId;
}

// Moves time from event to event, so that callbacks see Now() at their own due time. With a 10 ms
// period and an advance of 25 ms it stops at 10 and 20, and the last step covers the remaining 5.
void AdvanceSimulatedTimeForTesting(std::int64_t nanoseconds) {
    if (!clk::IsVirtualTime()) {
        std::fprintf(stderr, "AdvanceSimulatedTimeForTesting: the process is not in virtual time\n");
        std::abort();
    }
    const std::int64_t target = Scheduler::Now() + std::max<std::int64_t>(0, nanoseconds);
    for (;;) {
        // Looked up anew in each round, because callbacks may have added events or schedulers.
        auto schedulers = Registry::Get().Snapshot();
        std::int64_t next = Scheduler::kNever;
        for (auto& impl : schedulers) {
            std::lock_guard<std::mutex> guard(impl->lock);
            if (!impl->queue.empty())
                next = std::min(next, impl->queue.begin()->first.first);
        }
        if (next > target)
            break;
        std::int64_t now = Scheduler::Now();
        if (next > now) {
            clk::AdvanceVirtualTimeForTesting(next - now);
        } else {
            // The event is due without any move of time, so the threads only have to be waited
            // for.
            for (auto& impl : schedulers)
                impl->CatchUp();
        }
    }
    std::int64_t now = Scheduler::Now();
    if (target > now)
        clk::AdvanceVirtualTimeForTesting(target - now);
}

} // namespace telvio::sim
