// Threads: creation, suspension, priorities, exit codes, the per-thread state of the object model, sleeping.
#include "win32/thread.h"

#include "objects.h"
#include "objects_futex.h"
#include "objects_thread.h"
#include "win32/clock.h"
#include "win32/errors.h"
#include "win32/sync.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace telvio::win32::detail {
namespace {

// Runs Win32 threads on detached pthreads and ties each to a thread object in the shared segment.
// StartThread creates the object and waits until ThreadMain has published its id; FinishThread
// later gives back the thread's mutexes and waiter slots and signals the object. SuspendThread
// raises a count in the target's ThreadControl and interrupts it with a signal, whose handler
// sleeps on that count until ResumeThread brings it to zero. A map from thread object to
// ThreadState, under its own lock, lets both find their target and keeps that state alive while
// they use it.
thread_local std::uint32_t t_tid __attribute__((tls_model("initial-exec"))) = 0;
// Read by the signal handler. The initial-exec model reaches the variable at a fixed offset from
// the thread pointer, with no lazy allocation that would be unsafe inside a handler.
thread_local ThreadControl* t_control __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local int t_suspendPending __attribute__((tls_model("initial-exec"))) = 0;

int SuspendSignal() {
    return SIGRTMIN + 6;
}

// The child's only thread has a new kernel id, so the cached one is dropped and CurrentThreadId
// asks again.
void OnForkChild() {
    t_tid = 0;
}

[[maybe_unused]] const bool s_atfork = [] {
    ::pthread_atfork(nullptr, nullptr, &OnForkChild);
    return true;
}();

// Threads of this process that have a thread object, by that object: how SuspendThread finds its target.
struct Suspendable {
    std::mutex lock;
    // Keyed by segment and index together, since the same index can occur in the segments of two
    // prefixes.
    std::map<std::pair<ObjectSegment*, std::uint32_t>, ThreadState*> threads;
};

Suspendable& Targets() {
    static Suspendable* targets = new Suspendable; // immortal: threads end after static destruction
    return *targets;
}

[[maybe_unused]] const bool g_targetsReady = (Targets(), true); // see g_clockReady in clock.cpp

void Register(ThreadState& state) {
    auto& t = Targets();
    InternalLock<std::mutex> guard(t.lock);
    t.threads[{state.self.segment, state.self.index}] = &state;
}

// Searches by value, not by key: EnsureOwnThreadObject can register a thread again under a new
// object, so one state may have several entries and `self` names only the latest.
void Unregister(ThreadState& state) {
    auto& t = Targets();
    InternalLock<std::mutex> guard(t.lock);
    for (auto it = t.threads.begin(); it != t.threads.end();) {
        if (it->second == &state)
            it = t.threads.erase(it);
        else
            ++it;
    }
}

// Blocks the calling thread while its suspend count is above zero. Async-signal-safe.
void StopWhileSuspended(ThreadControl& c) {
    // If the count changes between the load and the wait, the futex call returns at once and the
    // loop reads it again. A wake alone proves nothing; only a count of zero lets the thread go
    // on.
    for (;;) {
        std::uint32_t n = c.suspendCount.load(std::memory_order_acquire);
        if (n == 0)
            return;
        FutexWait(&c.suspendCount, n, nullptr, false);
    }
}

void Acknowledge(ThreadControl& c) {
    c.stopAck.fetch_add(1, std::memory_order_acq_rel);
    FutexWake(&c.stopAck, INT_MAX, false);
}

// Runs on the target thread. It acknowledges before it sleeps, because the suspender waits for
// that and would otherwise sit out its whole time limit. errno is put back since the futex calls
// may change it under the interrupted code.
void OnSuspendSignal(int) {
    int saved = errno;
    if (ThreadControl* c = t_control) {
        if (SegmentLockDepth() > 0) {
            t_suspendPending = 1; // never stop inside the shared lock: every process would stall
            Acknowledge(*c);
        } else {
            Acknowledge(*c);
            StopWhileSuspended(*c);
        }
    }
    errno = saved;
}

// Has to run before the first signal is sent, because the default action of a real-time signal
// ends the process.
void InstallSuspendHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = &OnSuspendSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SuspendSignal(), &sa, nullptr);
    });
}

// Resolves a thread handle to its live thread object of this process.
bool ResolveOwnThread(HANDLE hThread, KernelRef& ref, bool& ended) {
    LockedObject lo(hThread, Kind::Thread, 0);
    if (!lo)
        return false;
    // Suspension works through a ThreadState pointer and a signal within this process, so a thread
    // of another process is refused.
    if (lo.object().process != lo.segment().SelfLocked()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    ref = lo.ref();
    ended = lo.object().ended != 0;
    return true;
}

bool ValidPriority(int p) {
    switch (p) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

// Carries the start data from creator to new thread; one of the two routines is set. The creator
// owns it and frees it when StartThread returns, so the new thread may touch it only until the
// creator sees `ready`.
struct StartBlock {
    LPTHREAD_START_ROUTINE routine = nullptr;
    unsigned(WINAPI* crtRoutine)(void*) = nullptr;
    void* parameter = nullptr;
    KernelRef object;
    bool suspended = false;
    std::atomic<std::uint32_t> ready{0};
    std::uint32_t tid = 0;
};

// Finishes the thread both when the routine returns and when pthread_exit unwinds the stack. The
// destructor of ThreadState calls FinishThread again later, which the `finished` flag turns into a
// no-op.
struct FinishOnExit {
    ThreadState& state;
    ~FinishOnExit() { FinishThread(state); }
};

void* ThreadMain(void* arg) {
    auto* block = static_cast<StartBlock*>(arg);
    const LPTHREAD_START_ROUTINE routine = block->routine;
    const auto crtRoutine = block->crtRoutine;
    void* const parameter = block->parameter;
    ThreadState& ts = CurrentThreadState();
    ts.self = block->object;
    // Takes over the second of the two references StartThread added; FinishThread gives it back.
    ts.holdsSelf = true;
    ts.control.suspendCount.store(block->suspended ? 1 : 0);
    {
        SegmentLock lock(*ts.self.segment);
        ts.self.segment->object(ts.self.index).id = ts.tid;
    }
    // Registered before `ready` is set, so the creator can suspend or resume the thread as soon as
    // it has the handle.
    Register(ts);
    block->tid = ts.tid;
    block->ready.store(1, std::memory_order_release);
    FutexWake(&block->ready, 1, false); // the block belongs to the creator from here on

    // Set before the count is checked. A suspender that still sees false sends no signal and
    // relies on the check below; one that sees true sends the signal. A thread created suspended
    // stops here, before its routine runs.
    ts.control.running.store(true);
    StopWhileSuspended(ts.control);
    FinishOnExit finish{ts};
    ts.exitCode = routine ? routine(parameter) : crtRoutine(parameter);
    return nullptr;
}

// Shared by CreateThread and _beginthreadex, which each pass one routine and leave the other null.
// Returns null with the last error set if arguments, memory or pthread_create fail.
HANDLE StartThread(SIZE_T stackSize, LPTHREAD_START_ROUTINE routine, unsigned(WINAPI* crtRoutine)(void*),
                   void* parameter, DWORD flags, std::uint32_t* threadId) {
    if (!routine && !crtRoutine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectSegment* s = ObjectSegment::Current();
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto block = std::make_unique<StartBlock>();
    block->routine = routine;
    block->crtRoutine = crtRoutine;
    block->parameter = parameter;
    block->suspended = (flags & CREATE_SUSPENDED) != 0;
    std::uint32_t self = 0;
    {
        SegmentLock lock(*s);
        self = s->SelfLocked();
        // Without a process object there is nothing to attach the thread to, so this counts as a
        // full table.
        std::uint32_t index = self != 0 ? s->AllocateObject(Kind::Thread) : 0;
        if (index == 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        SharedObject& o = s->object(index);
        o.process = self;
        o.exitCode = STILL_ACTIVE;
        s->ListPush(s->object(self).threads, index);
        // One reference for the handle, one the thread holds while it runs.
        if (!AddRefLocked(*s, index, self) || !AddRefLocked(*s, index, self)) {
            ReleaseRefLocked(*s, index, self);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        block->object = KernelRef{s, index, o.generation, FullAccess(Kind::Thread)};
    }

    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        // Windows rounds tiny stacks up; so do we, and leave room for the sanitizers.
        SIZE_T size = std::max<SIZE_T>(stackSize, 256 * 1024);
        // Rounds up to a multiple of 64 KiB: 300000 becomes 327680, while a request of 1000 was
        // already raised to 262144 and stays there. A size of 0 skips this and keeps the pthread
        // default.
        size = (size + 65535) & ~SIZE_T{65535};
        ::pthread_attr_setstacksize(&attr, size);
    }
    pthread_t thread;
    int rc = ::pthread_create(&thread, &attr, &ThreadMain, block.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        SegmentLock lock(*s);
        // No thread exists to give back its own reference, so both are released here.
        ReleaseRefLocked(*s, block->object.index, self);
        ReleaseRefLocked(*s, block->object.index, self);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // `block` is freed on return, so leaving before the new thread is done with it would pull it
    // from under that thread. The wait also guarantees that `tid` is filled in.
    while (block->ready.load(std::memory_order_acquire) == 0)
        FutexWait(&block->ready, 0, nullptr, false);
    if (threadId)
        *threadId = block->tid;
    // A short routine may have finished by now and dropped the thread's own reference. The one
    // taken for the handle still keeps the object's slot, and with it the exit code.
    return InsertKernelObject(block->object);
}

} // namespace

// --- per-thread state -----------------------------------------------------------------------------------------

ThreadState::ThreadState() : tid(CurrentThreadId()), epoch(ForkEpoch()) {
    // Until this is set the signal handler finds null and does nothing.
    t_control = &control;
}

ThreadState::~ThreadState() {
    FinishThread(*this);
    if (t_control == &control)
        t_control = nullptr;
}

// Finds this thread's record for one segment, or adds an empty one with no waiter slot and no
// mutexes. FinishThread walks these records to know where it must clean up.
ThreadState::SegmentSlot& ThreadState::SlotFor(ObjectSegment& segment) {
    for (auto& slot : slots) {
        if (slot.segment == &segment)
            return slot;
    }
    slots.push_back(SegmentSlot{&segment, 0, false});
    return slots.back();
}

// The state is built on a thread's first call. After a fork it is reset rather than cleaned up,
// since releasing the copied references and slots would take them from the parent.
ThreadState& CurrentThreadState() {
    thread_local ThreadState state;
    if (state.epoch != ForkEpoch()) {
        // The child of a fork: what the state names belongs to the parent.
        state.epoch = ForkEpoch();
        state.tid = CurrentThreadId();
        state.slots.clear();
        state.self = KernelRef{};
        state.holdsSelf = false;
        // The forking thread may have been finished or suspended on paper; in the child it is
        // running and must be able to finish once more.
        state.finished = false;
        state.control.suspendCount.store(0);
        state.control.running.store(true);
    }
    return state;
}

std::uint32_t CurrentThreadId() {
    // Zero is never a valid thread id on Linux, so it marks an empty cache.
    if (t_tid == 0)
        t_tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return t_tid;
}

// Gives the calling thread an object if it has none, as with the main thread or one not made by
// StartThread. A stored reference is used again only while it is live; otherwise the object is
// looked up by thread id or created in the current prefix's segment.
bool EnsureOwnThreadObject(ThreadState& ts) {
    if (ts.self.segment) {
        SegmentLock lock(*ts.self.segment);
        if (RefIsLive(*ts.self.segment, ts.self))
            return true;
    }
    ObjectSegment* s = ObjectSegment::Current();
    if (!s)
        return false;
    {
        SegmentLock lock(*s);
        std::uint32_t self = s->SelfLocked();
        std::uint32_t index = self != 0 ? FindOrCreateThreadLocked(*s, self, ts.tid) : 0;
        if (index == 0 || !AddRefLocked(*s, index, self))
            return false;
        ts.self = KernelRef{s, index, s->object(index).generation, FullAccess(Kind::Thread)};
        ts.holdsSelf = true;
    }
    ts.control.running.store(true);
    // Done after the segment lock is released, so that lock and the target map's lock aren't held
    // together.
    Register(ts);
    return true;
}

void FinishThread(ThreadState& ts) {
    // Also returns if the state predates a fork, because its slots and object then belong to the
    // parent.
    if (ts.finished || ts.epoch != ForkEpoch())
        return;
    ts.finished = true;
    // SuspendThread and ResumeThread hold the map's lock while they use a ThreadState. Once this
    // returns neither can still hold a pointer to it, so the state may be destroyed.
    Unregister(ts);
    // On Linux the main thread's id equals the process id.
    const bool mainThread = ts.tid == static_cast<std::uint32_t>(::getpid());
    for (auto& slot : ts.slots) {
        ObjectSegment& s = *slot.segment;
        SegmentLock lock(s);
        std::uint32_t self = s.SelfLocked();
        if (self == 0)
            continue;
        if (slot.mutexes)
            AbandonMutexesLocked(s, self, ts.tid);
        if (slot.waiter != 0) {
            SharedWaiter& w = s.waiter(slot.waiter);
            // The slot may have been taken back and given to another thread meanwhile, so it is
            // freed only if it still names this process and thread.
            if (w.inUse && w.process == self && w.thread == ts.tid) {
                UnlinkWaiterLocked(s, slot.waiter);
                s.FreeWaiter(slot.waiter);
            }
            slot.waiter = 0;
        }
    }
    // The main thread's object ends with the process, with the process's exit code.
    if (ts.self.segment && !mainThread) {
        ObjectSegment& s = *ts.self.segment;
        SegmentLock lock(s);
        std::uint32_t self = s.SelfLocked();
        if (RefIsLive(s, ts.self)) {
            SharedObject& o = s.object(ts.self.index);
            // The end flag and exit code are written before the object is signalled, under one
            // lock, so a woken waiter reads the final code. The reference goes last because
            // releasing it may free the slot.
            o.ended = 1;
            o.exitCode = ts.exitCode;
            SignalLocked(s, ts.self.index);
            if (ts.holdsSelf && self != 0)
                ReleaseRefLocked(s, ts.self.index, self);
        }
        ts.holdsSelf = false;
    }
}

void RunPendingSuspension() {
    if (t_suspendPending == 0)
        return;
    // Cleared before stopping, so a later signal can set it again. If the thread was resumed in
    // the meantime the count is zero and it doesn't stop at all.
    t_suspendPending = 0;
    if (ThreadControl* c = t_control)
        StopWhileSuspended(*c);
}

} // namespace telvio::win32::detail

using namespace telvio::win32::detail;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    return StartThread(dwStackSize, lpStartAddress, nullptr, lpParameter, dwCreationFlags, lpThreadId);
}

std::uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned(WINAPI* startAddress)(void*), void* argList,
                              unsigned initFlag, unsigned* threadAddress) {
    // Checked here as well as in StartThread because callers of this function also expect errno,
    // and 0 rather than a null handle.
    if (!startAddress) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    HANDLE h = StartThread(stackSize, nullptr, startAddress, argList, initFlag, threadAddress);
    if (!h)
        errno = EAGAIN;
    return reinterpret_cast<std::uintptr_t>(h);
}

void _endthreadex(unsigned returnValue) {
    ExitThread(returnValue);
}

void ExitThread(DWORD dwExitCode) {
    // Stored first, since pthread_exit doesn't return and the cleanup it sets off passes this
    // value to the thread object.
    CurrentThreadState().exitCode = dwExitCode;
    ::pthread_exit(nullptr);
}

// Returns the count before the call, or 0xFFFFFFFF on failure. The map's lock stays held until the
// target has answered, which keeps its ThreadState from going away.
DWORD SuspendThread(HANDLE hThread) {
    KernelRef ref;
    bool ended = false;
    if (!ResolveOwnThread(hThread, ref, ended))
        return 0xFFFFFFFFu;
    auto& targets = Targets();
    // The depth is raised before the lock is taken, and InternalLock does the same. A target
    // blocked on this very lock therefore counts as inside: it acknowledges and stops later,
    // instead of stopping while it waits for the lock.
    EnterInternalLock();
    targets.lock.lock();
    auto leave = [&] {
        targets.lock.unlock();
        LeaveInternalLock();
    };
    auto it = targets.threads.find({ref.segment, ref.index});
    if (ended || it == targets.threads.end()) {
        leave();
        SetLastError(ERROR_ACCESS_DENIED); // the thread is ending
        return 0xFFFFFFFFu;
    }
    ThreadState& target = *it->second;
    ThreadControl& c = target.control;
    const std::uint32_t previous = c.suspendCount.load();
    if (previous >= MAXIMUM_SUSPEND_COUNT) {
        leave();
        SetLastError(ERROR_SIGNAL_REFUSED);
        return 0xFFFFFFFFu;
    }
    c.suspendCount.fetch_add(1);
    // A thread that suspends itself must drop the lock first, or ResumeThread could never get in
    // to wake it.
    if (previous == 0 && &target == &CurrentThreadState()) {
        leave();
        StopWhileSuspended(c);
        return previous;
    }
    // Only the step from 0 to 1 needs a signal; at a higher count the target is already stopped or
    // about to stop.
    if (previous == 0 && c.running.load()) {
        InstallSuspendHandler();
        // Read before the signal is sent. Read afterwards, it could already include the answer,
        // and the loop would wait for a second one.
        std::uint32_t ack = c.stopAck.load();
        if (::syscall(SYS_tgkill, ::getpid(), target.tid, SuspendSignal()) == 0) {
            // Wait until it stopped (or will stop as it leaves an internal lock); bounded, in case it has the
            // signal blocked for now (it stops once it unblocks it).
            timespec until{};
            ::clock_gettime(CLOCK_MONOTONIC, &until);
            until.tv_sec += 1;
            while (c.stopAck.load() == ack) {
                // On timeout the count stays raised and the call still succeeds.
                if (FutexWait(&c.stopAck, ack, &until, false) != 0 && errno == ETIMEDOUT)
                    break;
            }
        }
    }
    leave();
    return previous;
}

DWORD ResumeThread(HANDLE hThread) {
    KernelRef ref;
    bool ended = false;
    if (!ResolveOwnThread(hThread, ref, ended))
        return 0xFFFFFFFFu;
    auto& targets = Targets();
    InternalLock<std::mutex> guard(targets.lock);
    auto it = targets.threads.find({ref.segment, ref.index});
    if (it == targets.threads.end())
        return 0; // ended: nothing to resume
    ThreadControl& c = it->second->control;
    std::uint32_t previous = c.suspendCount.load();
    if (previous == 0)
        return 0;
    // Only the step from 1 to 0 wakes the thread: a count of 2 becomes 1, the call returns 2 and
    // the target sleeps on.
    if (c.suspendCount.fetch_sub(1) == 1)
        FutexWake(&c.suspendCount, INT_MAX, false);
    return previous;
}

BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    if (!ValidPriority(nPriority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LockedObject lo(hThread, Kind::Thread, 0);
    if (!lo)
        return FALSE;
    // Kept in the shared object, where GetThreadPriority reads it back.
    lo.object().priority = nPriority;
    return TRUE;
}

int GetThreadPriority(HANDLE hThread) {
    LockedObject lo(hThread, Kind::Thread, 0);
    if (!lo)
        return THREAD_PRIORITY_ERROR_RETURN;
    return lo.object().priority;
}

// Reports STILL_ACTIVE until FinishThread sets `ended`. A thread that itself returns that value
// looks as if it were still running.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LockedObject lo(hThread, Kind::Thread, 0);
    if (!lo)
        return FALSE;
    *lpExitCode = lo.object().ended ? lo.object().exitCode : STILL_ACTIVE;
    return TRUE;
}

DWORD GetCurrentThreadId() {
    return CurrentThreadId();
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        ::sched_yield();
        return;
    }
    // Tested before the conversion below, which would turn INFINITE into a finite sleep of about
    // 49.7 days.
    if (dwMilliseconds == INFINITE) {
        telvio::win32::clock::SleepUntil(INT64_MAX);
        return;
    }
    // Widened to 64 bits before the multiplication: 5000 ms is 5,000,000,000 ns, which doesn't fit
    // in 32 bits.
    telvio::win32::clock::SleepUntil(telvio::win32::clock::MonotonicNanoseconds() +
                                     static_cast<std::int64_t>(dwMilliseconds) * 1000000);
}

DWORD SleepEx(DWORD dwMilliseconds, BOOL) {
    Sleep(dwMilliseconds);
    return 0;
}
