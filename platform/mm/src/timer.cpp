// The multimedia timers: one-shot and periodic events on the module's thread, in the simulator's time (virtual
// in tests), and the timer resolution requests, which are counted and must pair up.
#include "mm_internal.h"

#include "win32/sync.h"

#include <map>
#include <mutex>

namespace telvio::mm {

// Keeps timers in a table by id and lets the module's scheduler call Fire, which looks the id up
// again before running the callback or signalling the event. One lock guards the timers, the id
// counter and the counted resolution requests; it is let go before a callback runs and before an
// event is cancelled. The scheduler is created on first use and shared with the wave devices.
sim::Scheduler& ModuleScheduler() {
    // Immortal: callbacks may still run while the process exits.
    static sim::Scheduler* scheduler = new sim::Scheduler;
    return *scheduler;
}

} // namespace telvio::mm

namespace {

constexpr UINT kMaxDelay = 1'000'000;
constexpr std::int64_t kMillisecond = 1'000'000;

struct Timer {
    telvio::sim::Scheduler::TimerId event = 0;
    bool periodic = false;
};

std::mutex g_lock;
std::map<UINT, Timer> g_timers;
UINT g_nextId = 1;
std::map<UINT, int> g_periods;

// A timer killed meanwhile is no longer in the table and does nothing. A one-shot leaves the table
// before its callback, so killing it from there gives MMSYSERR_INVALPARAM.
void Fire(UINT id, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags) {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_timers.find(id);
        if (it == g_timers.end())
            return;
        if (!it->second.periodic)
            g_timers.erase(it);
    }
    // With an event flag, proc is an event handle in the callback's place.
    if (flags & TIME_CALLBACK_EVENT_SET)
        SetEvent(reinterpret_cast<HANDLE>(proc));
    else if (flags & TIME_CALLBACK_EVENT_PULSE)
        PulseEvent(reinterpret_cast<HANDLE>(proc));
    else
        proc(id, 0, user, 0, 0);
}

} // namespace

MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc, DWORD_PTR dwUser, UINT fuEvent) {
    (void)uResolution;
    if (uDelay == 0 || uDelay > kMaxDelay || !lpTimeProc)
        return 0;
    if ((fuEvent & TIME_CALLBACK_EVENT_SET) && (fuEvent & TIME_CALLBACK_EVENT_PULSE))
        return 0;
    telvio::sim::Scheduler& scheduler = telvio::mm::ModuleScheduler();
    std::lock_guard<std::mutex> guard(g_lock);
    // 0 means failure to the caller, so the counter skips it when it wraps.
    UINT id = g_nextId++;
    if (g_nextId == 0)
        g_nextId = 1;
    Timer t;
    t.periodic = (fuEvent & TIME_PERIODIC) != 0;
    const std::int64_t period = std::int64_t{uDelay} * kMillisecond;
    if (t.periodic) {
        t.event = scheduler.Every(
            telvio::sim::Scheduler::Now(), period, 1,
            [id, lpTimeProc, dwUser, fuEvent](std::uint64_t, std::int64_t) { Fire(id, lpTimeProc, dwUser, fuEvent); });
    } else {
        t.event = scheduler.After(period, [id, lpTimeProc, dwUser, fuEvent] { Fire(id, lpTimeProc, dwUser, fuEvent); });
    }
    // The lock has been held since before the event was planned: a timer that comes due at once
    // waits in Fire until its entry is here.
    g_timers[id] = t;
    return id;
}

MMRESULT timeKillEvent(UINT uTimerID) {
    telvio::sim::Scheduler::TimerId event = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_timers.find(uTimerID);
        if (it == g_timers.end())
            return MMSYSERR_INVALPARAM;
        event = it->second.event;
        g_timers.erase(it);
    }
    // Outside the lock: a callback running now may take it before it ends.
    telvio::mm::ModuleScheduler().Cancel(event);
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT uPeriod) {
    if (uPeriod < 1 || uPeriod > kMaxDelay)
        return TIMERR_NOCANDO;
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_periods[uPeriod];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_periods.find(uPeriod);
    if (it == g_periods.end())
        return TIMERR_NOCANDO;
    // The entry goes with its last request, so one end too many gives TIMERR_NOCANDO.
    if (--it->second == 0)
        g_periods.erase(it);
    return TIMERR_NOERROR;
}

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
    if (!ptc || cbtc < sizeof(TIMECAPS))
        return TIMERR_NOCANDO;
    ptc->wPeriodMin = 1;
    ptc->wPeriodMax = kMaxDelay;
    return TIMERR_NOERROR;
}
