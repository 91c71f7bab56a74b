#include "win32/clock.h"
#include "drivetable.h"

#include "clock_waiters.h"

#include "win32/timeapi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace telvio::win32::clock {
namespace {

std::int64_t RealNanoseconds(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Immortal: sleepers and the exit path of detached threads read it until the very end of the process.
struct VirtualClock {
    std::atomic<bool> enabled{false};
    // Real monotonic time plus this is the process's monotonic time outside virtual time: after virtual time
    // ends, the clock goes on from where virtual time stood, never back.
    std::atomic<std::int64_t> realOffset{0};
    std::atomic<std::int64_t> monotonic{0};
    std::atomic<std::int64_t> wall{0};
    std::mutex lock; // serialises advances and guards the sleepers
    // The sleepers by deadline: an advance wakes those whose deadline it reached, and takes them out.
    struct Sleeper {
        std::condition_variable woken;
        bool listed = false;
    };
    std::multimap<std::int64_t, Sleeper*> sleepers;

    // The threads inside a listener's calls; a removal waits until no other thread is, so the listener's
    // context may go once RemoveAdvanceListener returns. No lock is held during a call.
    struct Listener {
        AdvanceListener function;
        NextDeadline nextDeadline;
        void* context;
        std::vector<std::thread::id> callers;
    };
    std::mutex listenerLock;
    std::condition_variable listenerIdle;
    std::map<int, std::shared_ptr<Listener>> listeners;
    int nextListener = 1;
};

VirtualClock& Virtual() {
    static VirtualClock* clock = new VirtualClock;
    return *clock;
}

// Made when the library loads, so no thread is ever inside the first call's initialisation: a thread that
// SuspendThread stopped there would block every other reader of the clock.
[[maybe_unused]] const bool g_clockReady = (Virtual(), true);

// Calls each listener that has the given function, with the calling thread among its callers meanwhile.
template <class Call> void ForEachListener(bool (*has)(const VirtualClock::Listener&), Call call) {
    auto& v = Virtual();
    std::vector<std::pair<int, std::shared_ptr<VirtualClock::Listener>>> listeners;
    {
        std::lock_guard<std::mutex> guard(v.listenerLock);
        for (auto& [id, entry] : v.listeners)
            if (has(*entry))
                listeners.push_back({id, entry});
    }
    const std::thread::id self = std::this_thread::get_id();
    for (auto& [id, entry] : listeners) {
        {
            std::lock_guard<std::mutex> guard(v.listenerLock);
            if (!v.listeners.count(id))
                continue; // removed meanwhile
            entry->callers.push_back(self);
        }
        call(*entry);
        {
            std::lock_guard<std::mutex> guard(v.listenerLock);
            entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), self));
        }
        v.listenerIdle.notify_all();
    }
}

} // namespace

namespace {
std::atomic<int> g_virtualWaiters{0};
} // namespace

void CountVirtualTimeWaiter(int delta) {
    g_virtualWaiters.fetch_add(delta, std::memory_order_acq_rel);
}

int VirtualTimeWaitersForTesting() {
    return g_virtualWaiters.load(std::memory_order_acquire);
}

std::int64_t MonotonicNanoseconds() {
    auto& v = Virtual();
    if (v.enabled.load(std::memory_order_acquire))
        return v.monotonic.load(std::memory_order_acquire);
    return RealNanoseconds(CLOCK_MONOTONIC) + v.realOffset.load(std::memory_order_acquire);
}

std::int64_t SystemMonotonicFrom(std::int64_t monotonicNanoseconds) {
    return monotonicNanoseconds - Virtual().realOffset.load(std::memory_order_acquire);
}

std::int64_t WallNanoseconds() {
    auto& v = Virtual();
    if (v.enabled.load(std::memory_order_acquire))
        return v.wall.load(std::memory_order_acquire);
    return RealNanoseconds(CLOCK_REALTIME);
}

void EnableVirtualTimeForTesting(std::int64_t wallStartNanoseconds, std::int64_t monotonicStartNanoseconds) {
    auto& v = Virtual();
    std::lock_guard<std::mutex> guard(v.lock);
    if (!v.enabled.load())
        v.monotonic.store(monotonicStartNanoseconds != 0 ? monotonicStartNanoseconds
                                                         : RealNanoseconds(CLOCK_MONOTONIC) + v.realOffset.load());
    v.wall.store(wallStartNanoseconds != 0 ? wallStartNanoseconds
                                           : (v.enabled.load() ? v.wall.load() : RealNanoseconds(CLOCK_REALTIME)));
    v.enabled.store(true, std::memory_order_release);
}

void DisableVirtualTimeForTesting() {
    auto& v = Virtual();
    {
        std::lock_guard<std::mutex> guard(v.lock);
        if (!v.enabled.load())
            return;
        v.realOffset.store(v.monotonic.load() - RealNanoseconds(CLOCK_MONOTONIC));
        v.enabled.store(false, std::memory_order_release);
        // Every sleeper looks again, and sleeps on in real time.
        for (auto& [deadline, sleeper] : v.sleepers) {
            sleeper->listed = false;
            sleeper->woken.notify_one();
        }
        v.sleepers.clear();
    }
    // The waits with a virtual deadline (the listeners') look again the same way.
    ForEachListener([](const VirtualClock::Listener& l) { return l.function != nullptr; },
                    [](const VirtualClock::Listener& l) { l.function(l.context); });
}

bool IsVirtualTime() {
    return Virtual().enabled.load(std::memory_order_acquire);
}

void AdvanceVirtualTimeForTesting(std::int64_t nanoseconds) {
    auto& v = Virtual();
    if (nanoseconds <= 0 || !v.enabled.load())
        return;
    {
        std::lock_guard<std::mutex> guard(v.lock);
        const std::int64_t now = v.monotonic.fetch_add(nanoseconds, std::memory_order_acq_rel) + nanoseconds;
        v.wall.fetch_add(nanoseconds, std::memory_order_acq_rel);
        // Under the lock: a sleeper leaves, and its condition goes, as soon as it may take the lock.
        auto it = v.sleepers.begin();
        for (; it != v.sleepers.end() && it->first <= now; ++it) {
            it->second->listed = false;
            it->second->woken.notify_one();
        }
        v.sleepers.erase(v.sleepers.begin(), it);
    }
    ForEachListener([](const VirtualClock::Listener& l) { return l.function != nullptr; },
                    [](const VirtualClock::Listener& l) { l.function(l.context); });
}

std::int64_t NextVirtualDeadlineForTesting() {
    auto& v = Virtual();
    std::int64_t next = kNoVirtualDeadline;
    {
        std::lock_guard<std::mutex> guard(v.lock);
        if (!v.sleepers.empty())
            next = v.sleepers.begin()->first;
    }
    ForEachListener([](const VirtualClock::Listener& l) { return l.nextDeadline != nullptr; },
                    [&](const VirtualClock::Listener& l) { next = std::min(next, l.nextDeadline(l.context)); });
    return next;
}

void SleepUntil(std::int64_t monotonicDeadlineNanoseconds) {
    auto& v = Virtual();
    if (v.enabled.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> guard(v.lock);
        CountVirtualTimeWaiter(1);
        VirtualClock::Sleeper self;
        std::multimap<std::int64_t, VirtualClock::Sleeper*>::iterator entry;
        while (v.enabled.load() && v.monotonic.load() < monotonicDeadlineNanoseconds) {
            if (!self.listed) {
                entry = v.sleepers.emplace(monotonicDeadlineNanoseconds, &self);
                self.listed = true;
            }
            self.woken.wait(guard);
        }
        if (self.listed)
            v.sleepers.erase(entry); // woken spuriously just as the deadline came
        CountVirtualTimeWaiter(-1);
        if (v.enabled.load())
            return;
        // Virtual time ended meanwhile: the rest of the sleep is real.
    }
    const std::int64_t until = std::max<std::int64_t>(0, SystemMonotonicFrom(monotonicDeadlineNanoseconds));
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(until / 1000000000);
    ts.tv_nsec = static_cast<long>(until % 1000000000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int AddAdvanceListener(AdvanceListener listener, void* context, NextDeadline nextDeadline) {
    auto& v = Virtual();
    std::lock_guard<std::mutex> guard(v.listenerLock);
    int id = v.nextListener++;
    v.listeners[id] =
        std::make_shared<VirtualClock::Listener>(VirtualClock::Listener{listener, nextDeadline, context, {}});
    return id;
}

void RemoveAdvanceListener(int id) {
    auto& v = Virtual();
    std::unique_lock<std::mutex> guard(v.listenerLock);
    auto it = v.listeners.find(id);
    if (it == v.listeners.end())
        return;
    std::shared_ptr<VirtualClock::Listener> entry = it->second;
    v.listeners.erase(it);
    // A listener removing itself from inside its own call does not wait for itself.
    const std::thread::id self = std::this_thread::get_id();
    v.listenerIdle.wait(guard, [&] {
        return std::all_of(entry->callers.begin(), entry->callers.end(), [&](std::thread::id t) { return t == self; });
    });
}

} // namespace telvio::win32::clock

DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}

ULONGLONG GetTickCount64() {
    return static_cast<ULONGLONG>(telvio::win32::clock::MonotonicNanoseconds() / 1000000);
}

DWORD timeGetTime() {
    return GetTickCount();
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount)
        return FALSE;
    if (telvio::win32::PerformanceCounterMissing()) {
        lpPerformanceCount->QuadPart = 0;
        return FALSE;
    }
    lpPerformanceCount->QuadPart = telvio::win32::clock::MonotonicNanoseconds() / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency)
        return FALSE;
    if (telvio::win32::PerformanceCounterMissing()) {
        lpFrequency->QuadPart = 0;
        return FALSE;
    }
    lpFrequency->QuadPart = 10000000;
    return TRUE;
}
