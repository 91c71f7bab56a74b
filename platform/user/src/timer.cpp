// Timers: WM_TIMER is synthesised by the owning thread's queue when a timer is due (see queue.cpp), so timers
// follow the process's clock, virtual time included.
#include "wm.h"

#include "user/testhooks_user.h"
#include "win32/thread.h"

#include <algorithm>

using namespace telvio::user;

namespace telvio::user {
// Creates, re-arms and removes entries in the timer list of a thread's queue, under the window
// manager's lock. A window timer goes to the window's own queue, and a timer without a window to
// the calling thread's queue. Each entry carries its interval, callback and due time, and nothing
// is fired here. A shared test switch makes SetTimer fail once its window checks have passed.
void SetTimerFailureForTesting(bool fail) {
    wm::Lock lock;
    wm::M().failTimers = fail;
}
} // namespace telvio::user

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    std::shared_ptr<wm::ThreadQueue> q;
    if (!hwnd)
        q = wm::CurrentQueue();
    wm::Lock lock;
    auto& m = wm::M();
    if (hwnd) {
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
        q = w->queue;
    }
    if (m.failTimers) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
    }
    elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    // Milliseconds become nanoseconds: an interval of 10 is due 10,000,000 ns from now. Widening
    // first keeps the product from overflowing 32 bits.
    const std::int64_t due = wm::NowNs() + static_cast<std::int64_t>(elapse) * 1000000;
    // A match is re-armed in place. Without a window, id 0 matches nothing and so asks for a new
    // timer.
    auto existing = std::find_if(q->timers.begin(), q->timers.end(),
                                 [&](const wm::Timer& t) { return t.hwnd == hwnd && t.id == id && (hwnd || id != 0); });
    if (existing != q->timers.end()) {
        existing->interval = elapse;
        existing->proc = proc;
        existing->due = due;
        // Zero means failure to the caller, so a window timer with id 0 reports 1, though its
        // stored id stays 0.
        return hwnd ? (id ? id : 1) : id;
    }
    if (!hwnd) {
        // A thread timer gets a fresh id; ids of live timers are never handed out twice.
        do {
            id = m.nextThreadTimer++;
            if (m.nextThreadTimer > 0x7FFF)
                m.nextThreadTimer = 1;
        } while (
            std::any_of(q->timers.begin(), q->timers.end(), [&](const wm::Timer& t) { return !t.hwnd && t.id == id; }));
    }
    wm::Timer t;
    t.hwnd = hwnd;
    t.id = id;
    t.interval = elapse;
    t.proc = proc;
    t.due = due;
    q->timers.push_back(t);
    return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<wm::ThreadQueue> q;
    if (!hwnd)
        q = wm::CurrentQueue();
    wm::Lock lock;
    if (hwnd) {
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = w->queue;
    }
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const wm::Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == q->timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    q->timers.erase(it);
    return TRUE;
}
