// The wait functions over the object model.
#include "objects.h"

#include "clock_waiters.h"
#include "objects_futex.h"
#include "objects_thread.h"
#include "win32/clock.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/sync.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace telvio::win32::detail {
namespace {

// How often a waiter checks that the owner of a mutex in another process still runs (a process killed
// outright cannot abandon its mutexes itself). Only waits on such mutexes do this.
constexpr std::int64_t kForeignOwnerPollNanoseconds = 50'000'000;

// How long a waiter spins for its signal before it sleeps.
constexpr std::int64_t kSpinNanoseconds = 30'000;
constexpr unsigned kSpinMissesTolerated = 4;
constexpr unsigned kWaitsBetweenSpinTrials = 32;

// Read when the library loads: a first-call initialisation in the wait path could be where SuspendThread
// stops a thread, and every other waiter would then block on it.
const bool g_multiprocessor = ::sysconf(_SC_NPROCESSORS_ONLN) > 1;

bool SpinBeforeSleeping() {
    return g_multiprocessor;
}

std::int64_t RealMonotonic() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Waiters of this process with a deadline in virtual time, by deadline: an advance of the clock wakes those
// whose deadline it reached to look (the others would only go back to sleep).
struct TimedWaiters {
    std::mutex lock;
    std::multimap<std::int64_t, SharedWaiter*> waiters;
    bool listening = false;
};

TimedWaiters& Timed() {
    static TimedWaiters* timed = new TimedWaiters; // immortal, like the clock that calls it
    return *timed;
}

[[maybe_unused]] const bool g_timedReady = (Timed(), true); // see g_clockReady in clock.cpp

void OnVirtualAdvance(void*) {
    auto& t = Timed();
    // Once virtual time ended, every such waiter looks again, to wait on in real time.
    const std::int64_t now = clock::IsVirtualTime() ? clock::MonotonicNanoseconds() : clock::kNoVirtualDeadline;
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto it = t.waiters.begin(); it != t.waiters.end() && it->first <= now; ++it) {
        it->second->seq.fetch_add(1, std::memory_order_release);
        FutexWake(&it->second->seq, 1, true);
    }
}

std::int64_t EarliestTimedWait(void*) {
    auto& t = Timed();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.waiters.empty() ? clock::kNoVirtualDeadline : t.waiters.begin()->first;
}

class TimedRegistration {
public:
    TimedRegistration(SharedWaiter* w, std::int64_t deadline) {
        auto& t = Timed();
        std::lock_guard<std::mutex> guard(t.lock);
        if (!t.listening) {
            t.listening = true;
            clock::AddAdvanceListener(&OnVirtualAdvance, nullptr, &EarliestTimedWait);
        }
        entry_ = t.waiters.emplace(deadline, w);
        clock::CountVirtualTimeWaiter(1);
    }
    ~TimedRegistration() {
        auto& t = Timed();
        std::lock_guard<std::mutex> guard(t.lock);
        t.waiters.erase(entry_);
        clock::CountVirtualTimeWaiter(-1);
    }
    TimedRegistration(const TimedRegistration&) = delete;
    TimedRegistration& operator=(const TimedRegistration&) = delete;

private:
    std::multimap<std::int64_t, SharedWaiter*>::iterator entry_;
};

// The signalling half of SignalObjectAndWait; false with the last error set when it is refused.
bool SignalOneLocked(ObjectSegment& s, const KernelRef& ref, std::uint32_t self, std::uint32_t thread) {
    DWORD error = 0;
    switch (s.object(ref.index).kind) {
    case Kind::Event:
        if ((ref.access & EVENT_MODIFY_STATE) == 0)
            error = ERROR_ACCESS_DENIED;
        else
            SetEventLocked(s, ref.index);
        break;
    case Kind::Semaphore:
        if ((ref.access & SEMAPHORE_MODIFY_STATE) == 0)
            error = ERROR_ACCESS_DENIED;
        else
            error = ReleaseSemaphoreLocked(s, ref.index, 1, nullptr);
        break;
    case Kind::Mutex:
        error = ReleaseMutexLocked(s, ref.index, self, thread);
        break;
    default:
        error = ERROR_INVALID_HANDLE;
        break;
    }
    if (error != 0)
        SetLastError(error);
    return error == 0;
}

// Objects whose end only a look at the host process can tell: mutexes owned in other processes, and processes
// that no thread of this process reaps.
bool NeedsWatch(ObjectSegment& s, std::uint32_t index, std::uint32_t self) {
    const SharedObject& o = s.object(index);
    if (o.kind == Kind::Mutex)
        return o.ownerThread != 0 && o.ownerProcess != self;
    if (o.kind == Kind::Process)
        return !o.ended && index != self && o.reaper != self;
    return false;
}

bool AnyNeedsWatch(ObjectSegment& s, const std::uint32_t* objects, std::uint32_t count, std::uint32_t self) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (NeedsWatch(s, objects[i], self))
            return true;
    }
    return false;
}

// Takes back what owners that are gone held; true when any was.
bool CheckForeignOwnersLocked(ObjectSegment& s, const std::uint32_t* objects, std::uint32_t count, std::uint32_t self) {
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!NeedsWatch(s, objects[i], self))
            continue;
        const SharedObject& o = s.object(objects[i]);
        std::uint32_t owner = o.kind == Kind::Mutex ? o.ownerProcess : objects[i];
        if (!ProcessAliveLocked(s, owner)) {
            ProcessEndedLocked(s, owner, false, 0);
            any = true;
        }
    }
    return any;
}

} // namespace
DWORD WaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, HANDLE signalFirst) {
    if (count == 0 || count > kMaxWaitObjects || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    KernelRef refs[kMaxWaitObjects];
    std::uint32_t objects[kMaxWaitObjects];
    for (DWORD i = 0; i < count; ++i) {
        if (!ResolveKernelHandle(handles[i], SYNCHRONIZE, refs[i]))
            return WAIT_FAILED;
        if (refs[i].segment != refs[0].segment) {
            SetLastError(ERROR_NOT_SUPPORTED); // objects of two prefixes
            return WAIT_FAILED;
        }
        objects[i] = refs[i].index;
    }
    KernelRef signalRef;
    if (signalFirst && !ResolveKernelHandle(signalFirst, 0, signalRef))
        return WAIT_FAILED;
    if (signalFirst && signalRef.segment != refs[0].segment) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            for (DWORD j = i + 1; j < count; ++j) {
                if (objects[i] == objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
    }

    const bool infinite = milliseconds == INFINITE;
    const std::int64_t deadline =
        infinite ? 0 : clock::MonotonicNanoseconds() + static_cast<std::int64_t>(milliseconds) * 1000000;

    ObjectSegment& s = *refs[0].segment;
    ThreadState& ts = CurrentThreadState();
    ThreadState::SegmentSlot& slot = ts.SlotFor(s);
    const std::uint32_t thread = ts.tid;
    std::uint32_t w = 0;
    std::uint32_t seq = 0;
    bool foreign = false;
    std::uint32_t self = 0;
    {
        SegmentLock lock(s);
        self = s.SelfLocked();
        if (self == 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return WAIT_FAILED;
        }
        bool anyMutex = false;
        for (DWORD i = 0; i < count; ++i) {
            if (!RefIsLive(s, refs[i])) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            anyMutex |= s.object(objects[i]).kind == Kind::Mutex;
        }
        if (signalFirst) {
            if (!RefIsLive(s, signalRef)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            if (!SignalOneLocked(s, signalRef, self, thread))
                return WAIT_FAILED;
        }
        if (anyMutex)
            slot.mutexes = true;

        // Ready now?
        if (waitAll) {
            bool all = true;
            for (DWORD i = 0; i < count && all; ++i)
                all = CanTakeLocked(s.object(objects[i]), self, thread);
            if (all) {
                DWORD result = WAIT_OBJECT_0;
                for (DWORD i = 0; i < count; ++i) {
                    if (TakeLocked(s, objects[i], self, thread) && result == WAIT_OBJECT_0)
                        result = WAIT_ABANDONED_0 + i;
                }
                return result;
            }
        } else {
            for (DWORD i = 0; i < count; ++i) {
                if (CanTakeLocked(s.object(objects[i]), self, thread))
                    return (TakeLocked(s, objects[i], self, thread) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
            }
        }
        if (milliseconds == 0) {
            if (AnyNeedsWatch(s, objects, count, self) && CheckForeignOwnersLocked(s, objects, count, self)) {
                // An owner was gone: its mutex is abandoned now, look again.
            } else {
                return WAIT_TIMEOUT;
            }
        }

        w = slot.waiter;
        if (w != 0 && !(s.waiter(w).inUse && s.waiter(w).process == self && s.waiter(w).thread == thread))
            w = 0;
        if (w == 0) {
            w = s.AllocateWaiter(self, thread);
            if (w == 0) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return WAIT_FAILED;
            }
            slot.waiter = w;
        }
        SharedWaiter& waiter = s.waiter(w);
        waiter.state.store(0, std::memory_order_relaxed);
        waiter.count = count;
        waiter.waitAll = waitAll ? 1 : 0;
        waiter.result = WAIT_FAILED;
        for (DWORD i = 0; i < count; ++i) {
            WaitBlock& b = waiter.blocks[i];
            SharedObject& o = s.object(objects[i]);
            std::uint32_t id = BlockId(w, i);
            b.object = objects[i];
            b.next = 0;
            b.prev = o.waitTail;
            if (o.waitTail != 0)
                s.block(o.waitTail).next = id;
            else
                o.waitHead = id;
            o.waitTail = id;
        }
        waiter.linked = 1;
        if (milliseconds == 0) {
            // Polling after a dead owner's mutexes were taken back: hand out what is free now, else time out.
            for (DWORD i = 0; i < count; ++i)
                SignalLocked(s, objects[i]);
            if (waiter.state.load(std::memory_order_relaxed) == 1)
                return waiter.result;
            UnlinkWaiterLocked(s, w);
            return WAIT_TIMEOUT;
        }
        foreign = AnyNeedsWatch(s, objects, count, self);
        seq = waiter.seq.load(std::memory_order_relaxed);
    }

    SharedWaiter& waiter = s.waiter(w);
    bool virtualTime = clock::IsVirtualTime();
    std::unique_ptr<TimedRegistration> timed;
    if (!infinite && virtualTime)
        timed = std::make_unique<TimedRegistration>(&waiter, deadline);
    std::int64_t nextPoll = foreign ? RealMonotonic() + kForeignOwnerPollNanoseconds : 0;
    // Waking a sleeping thread on another processor costs far more than a signal that comes within a few
    // microseconds, so spin briefly before sleeping when another processor can run the signaller. A thread
    // whose spins keep missing (a poll that times out, a signal that comes late) stops spinning, and tries
    // again now and then.
    if (!virtualTime && SpinBeforeSleeping() &&
        (ts.spinMisses < kSpinMissesTolerated || ++ts.waitsWithoutSpin >= kWaitsBetweenSpinTrials)) {
        ts.waitsWithoutSpin = 0;
        const std::int64_t spinUntil = RealMonotonic() + kSpinNanoseconds;
        bool satisfied = true;
        for (unsigned i = 1; waiter.state.load(std::memory_order_acquire) != 1; ++i) {
            __builtin_ia32_pause();
            if ((i & 63) == 0 && RealMonotonic() >= spinUntil) {
                satisfied = false;
                break;
            }
        }
        ts.spinMisses = satisfied ? 0 : std::min(ts.spinMisses + 1, kSpinMissesTolerated);
    }
    for (;;) {
        if (waiter.state.load(std::memory_order_acquire) == 1)
            return waiter.result;
        if (!infinite && clock::MonotonicNanoseconds() >= deadline) {
            SegmentLock lock(s);
            if (waiter.state.load(std::memory_order_acquire) == 1)
                return waiter.result;
            UnlinkWaiterLocked(s, w);
            return WAIT_TIMEOUT;
        }
        virtualTime = virtualTime && clock::IsVirtualTime(); // virtual time may end, never begin, during a wait
        std::int64_t wake = 0;                               // absolute real monotonic time, 0 for none
        if (!infinite && !virtualTime)
            wake = std::max<std::int64_t>(1, clock::SystemMonotonicFrom(deadline));
        if (foreign && (wake == 0 || nextPoll < wake))
            wake = nextPoll;
        timespec until = ToTimespec(wake);
        FutexWait(&waiter.seq, seq, wake != 0 ? &until : nullptr, true);
        seq = waiter.seq.load(std::memory_order_acquire);
        if (waiter.state.load(std::memory_order_acquire) == 1)
            continue;
        // Not satisfied: the owner of a mutex may have moved to another process, or a watched owner may be gone.
        const std::int64_t now = RealMonotonic();
        if (!foreign || now >= nextPoll) {
            SegmentLock lock(s);
            if (waiter.state.load(std::memory_order_acquire) == 0) {
                if (foreign)
                    CheckForeignOwnersLocked(s, objects, count, self);
                foreign = AnyNeedsWatch(s, objects, count, self);
            }
            nextPoll = now + kForeignOwnerPollNanoseconds;
        }
    }
}

} // namespace telvio::win32::detail
