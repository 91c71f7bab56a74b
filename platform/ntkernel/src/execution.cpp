// The processor side of a thread: IRQL, spin locks, bug checks, the kernel's clock and stalls.
#include "internal.h"

#include "win32/clock.h"
#include "win32/debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <set>

namespace telvio::ntkernel::detail {
namespace {

// Tags start at 1 because 0 has two other meanings: a ThreadState that has no tag yet, and a spin
// lock that nobody holds.
std::atomic<ULONG> g_nextThreadTag{1};

// A thread reading an unchanged clock this often is busy-waiting on it; in virtual time that moves it on.
constexpr unsigned kBusyWaitReads = 32;
// 10,000 ns is 100 units of the 100 ns clock, so one step is enough to change the value that a
// polling loop compares.
constexpr std::int64_t kBusyWaitStepNs = 10'000;

// Stalls from this long on give the processor away at passive level; shorter ones spin for their precision.
constexpr std::int64_t kSleepingStallNs = 1'000'000;

// 1601-01-01 to 1970-01-01 in 100 ns units.
constexpr LONGLONG kEpochDifference100ns = 116444736000000000LL;

// Counts how often this thread reads the same value in virtual time, where a loop polling the
// clock would otherwise never see it move. The first read of a new value resets the count, and 32
// further equal reads then push the clock on by 10 microseconds. The count is per thread, so
// several threads reading now and then do not add up to a busy wait.
void NoteClockRead(ULONGLONG value) {
    if (!win32::clock::IsVirtualTime())
        return;
    ThreadState& t = CurrentThreadState();
    if (value != t.lastClockRead) {
        t.lastClockRead = value;
        t.sameClockReads = 0;
        return;
    }
    if (++t.sameClockReads >= kBusyWaitReads) {
        t.sameClockReads = 0;
        AdvanceForStall(kBusyWaitStepNs);
    }
}

} // namespace

// Ends the process through abort, so no destructors run and held locks stay held. Callers rely on
// it not returning: the checks in this code have no path for continuing after a failure. Text
// beyond the 512-byte buffer is cut off.
[[noreturn]] void BugCheck(ULONG code, const char* what, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
    char text[512];
    std::snprintf(text, sizeof text, "*** STOP: 0x%08X (0x%016llX, 0x%016llX, 0x%016llX, 0x%016llX) %s\n",
                  static_cast<unsigned>(code), static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
                  static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4), what);
    OutputDebugStringA(text);
    std::fputs(text, stderr);
    // abort need not flush stdio streams, so the message is flushed first.
    std::fflush(stderr);
    std::abort();
}

// Gives each host thread its own state, created on first use. The tag is drawn once and then
// identifies the thread as the owner in every spin lock it takes.
ThreadState& CurrentThreadState() {
    thread_local ThreadState state;
    if (state.tag == 0)
        state.tag = g_nextThreadTag.fetch_add(1);
    return state;
}

// Equality passes; one level above the limit already stops the process. The bug check carries the
// current level first and the allowed one second.
void RequireIrqlAtMost(KIRQL most, const char* what) {
    KIRQL irql = CurrentThreadState().irql;
    if (irql > most)
        BugCheck(kIrqlNotLessOrEqual, what, irql, most);
}

// The mutex is allocated once and not destroyed, so threads still running during process exit can
// keep using it. It is not recursive: code that holds it must not call anything that takes it
// again, such as WakeWaiters or NextWaitDeadline.
std::mutex& KernelLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// One condition variable serves all kernel waits, so a wakeup does not say whose condition
// changed. Waiters have to check their own condition again under KernelLock.
std::condition_variable& KernelWake() {
    static std::condition_variable* wake = new std::condition_variable;
    return *wake;
}

ULONGLONG InterruptTime100ns() {
    ULONGLONG value = static_cast<ULONGLONG>(win32::clock::MonotonicNanoseconds() / 100);
    NoteClockRead(value);
    // The clock is read again because NoteClockRead may just have advanced virtual time; returning
    // the first value would hide that step from the caller.
    return static_cast<ULONGLONG>(win32::clock::MonotonicNanoseconds() / 100);
}

// The interrupt time is read for its side effect: it makes a loop polling the system time count as
// a busy wait too. RawSystemTime100ns skips this and so does not move virtual time.
LONGLONG SystemTime100ns() {
    InterruptTime100ns();
    return RawSystemTime100ns();
}

// Turns nanoseconds since 1970 into 100 ns units since 1601. One second after the start of 1970
// gives 10,000,000 + 116444736000000000 = 116444736010000000.
LONGLONG RawSystemTime100ns() {
    return win32::clock::WallNanoseconds() / 100 + kEpochDifference100ns;
}

namespace {

// The deadlines of the waits now in WaitLocked in virtual time.
std::multiset<std::int64_t>& VirtualDeadlinesLocked() {
    // A multiset, since two threads may wait for the same deadline. The caller must hold
    // KernelLock.
    static auto* deadlines = new std::multiset<std::int64_t>;
    return *deadlines;
}

// Only a wait whose deadline the advance reached has anything to do: waking every kernel thread on every step
// of virtual time would keep the process from settling between steps.
void WakeWaiters(void*) {
    std::lock_guard<std::mutex> lock(KernelLock());
    const auto& deadlines = VirtualDeadlinesLocked();
    // The set is sorted, so if its first deadline is still ahead, none is due. The clock is read
    // directly here, which keeps this listener from counting as a busy wait.
    if (!deadlines.empty() && *deadlines.begin() <= win32::clock::MonotonicNanoseconds())
        KernelWake().notify_all();
}

// Reports the earliest pending deadline to the virtual clock, or kNoVirtualDeadline when no timed
// wait is pending.
std::int64_t NextWaitDeadline(void*) {
    std::lock_guard<std::mutex> lock(KernelLock());
    const auto& deadlines = VirtualDeadlinesLocked();
    return deadlines.empty() ? win32::clock::kNoVirtualDeadline : *deadlines.begin();
}

} // namespace

// Sleeps once on KernelWake and returns without saying why: a wakeup, the deadline, the cap or a
// spurious return all look alike. Callers must hold KernelLock through the lock argument and loop
// over their condition and deadline. A negative deadline means none. The advance listener is
// registered once, by the first timed wait in virtual time.
void WaitLocked(std::unique_lock<std::mutex>& lock, std::int64_t deadlineNs) {
    // Virtual time wakes waiters through the advance listener; the cap covers a switch of time source.
    std::int64_t cap = 100'000'000;
    std::int64_t wait = cap;
    const bool virtualTime = win32::clock::IsVirtualTime();
    if (deadlineNs >= 0 && !virtualTime) {
        // With 30 ms left the wait is 30 ms, with 250 ms left it is the 100 ms cap, and a deadline
        // already passed gives 0.
        std::int64_t left = deadlineNs - win32::clock::MonotonicNanoseconds();
        if (left < wait)
            wait = left > 0 ? left : 0;
    }
    if (deadlineNs < 0 || !virtualTime) {
        KernelWake().wait_for(lock, std::chrono::nanoseconds(wait));
        return;
    }
    // A timed wait wakes when an advance reaches its deadline, also before the kernel's threads run.
    [[maybe_unused]] static const bool listening =
        (win32::clock::AddAdvanceListener(&WakeWaiters, nullptr, &NextWaitDeadline), true);
    auto& deadlines = VirtualDeadlinesLocked();
    // The iterator is kept so that the erase after the wait removes just this thread's entry, even
    // when another has the same deadline. Both changes happen under the lock, which wait_for gives
    // up only while sleeping.
    const auto entry = deadlines.insert(deadlineNs);
    KernelWake().wait_for(lock, std::chrono::nanoseconds(wait));
    deadlines.erase(entry);
}

// Moves virtual time on by the given amount; in real time, or for zero and negative amounts, it
// does nothing. The per-thread flag stops recursion, as listeners run during an advance may read
// the clock and get back here through NoteClockRead.
void AdvanceForStall(std::int64_t nanoseconds) {
    if (!win32::clock::IsVirtualTime() || nanoseconds <= 0)
        return;
    ThreadState& t = CurrentThreadState();
    if (t.advancingTime)
        return; // an advance listener reading the clock
    t.advancingTime = true;
    win32::clock::AdvanceVirtualTimeForTesting(nanoseconds);
    t.advancingTime = false;
}

} // namespace telvio::ntkernel::detail

using namespace telvio::ntkernel::detail;

// --- IRQL -------------------------------------------------------------------------------------------------------

KIRQL KeGetCurrentIrql() {
    return CurrentThreadState().irql;
}

// Changes only the calling thread's own level; other threads keep running. Raising to the current
// level is allowed, and the old level is handed back for the matching KeLowerIrql.
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    ThreadState& t = CurrentThreadState();
    if (NewIrql < t.irql)
        BugCheck(kIrqlNotGreaterOrEqual, "KeRaiseIrql to a lower IRQL", t.irql, NewIrql);
    *OldIrql = t.irql;
    t.irql = NewIrql;
}

void KeLowerIrql(KIRQL NewIrql) {
    ThreadState& t = CurrentThreadState();
    if (NewIrql > t.irql)
        BugCheck(kIrqlNotLessOrEqual, "KeLowerIrql to a higher IRQL", t.irql, NewIrql);
    t.irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

// --- spin locks -------------------------------------------------------------------------------------------------

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    __atomic_store_n(SpinLock, 0u, __ATOMIC_RELEASE);
}

// The lock word holds 0 when free and the owner's tag when taken. The exchange writes this
// thread's tag only over a 0, and its acquire order makes the previous owner's writes visible.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    ThreadState& t = CurrentThreadState();
    if (t.irql < DISPATCH_LEVEL)
        BugCheck(kIrqlNotGreaterOrEqual, "spin lock taken below DISPATCH_LEVEL", t.irql, DISPATCH_LEVEL);
    unsigned spins = 0;
    for (;;) {
        ULONG expected = 0;
        if (__atomic_compare_exchange_n(SpinLock, &expected, t.tag, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        // A failed exchange leaves the current owner in expected. If that is this thread, waiting
        // could never end, so it is a bug check instead of a hang.
        if (expected == t.tag)
            BugCheck(kSpinLockAlreadyOwned, "spin lock already owned by this processor",
                     reinterpret_cast<ULONG_PTR>(SpinLock));
        // The owner is an ordinary host thread that may have been descheduled, so every 64th
        // failed try yields to let it run and release the lock.
        if (++spins % 64 == 0)
            sched_yield();
        else
            __builtin_ia32_pause();
    }
}

// Makes a single attempt. The exchange is the strong form, which does not fail spuriously, so
// FALSE means that another thread held the lock at that moment. Trying a lock this thread already
// owns is still a bug check.
BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    ThreadState& t = CurrentThreadState();
    if (t.irql < DISPATCH_LEVEL)
        BugCheck(kIrqlNotGreaterOrEqual, "spin lock taken below DISPATCH_LEVEL", t.irql, DISPATCH_LEVEL);
    ULONG expected = 0;
    if (__atomic_compare_exchange_n(SpinLock, &expected, t.tag, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return TRUE;
    if (expected == t.tag)
        BugCheck(kSpinLockAlreadyOwned, "spin lock already owned by this processor",
                 reinterpret_cast<ULONG_PTR>(SpinLock));
    return FALSE;
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    ThreadState& t = CurrentThreadState();
    // A relaxed load is enough for the ownership check: only this thread stores its own tag, and
    // it sees its own writes in order.
    ULONG owner = __atomic_load_n(SpinLock, __ATOMIC_RELAXED);
    if (owner != t.tag)
        BugCheck(kSpinLockNotOwned, "spin lock released by a processor that does not own it",
                 reinterpret_cast<ULONG_PTR>(SpinLock), owner, t.tag);
    // The release store publishes everything written under the lock to the next thread that
    // acquires it.
    __atomic_store_n(SpinLock, 0u, __ATOMIC_RELEASE);
}

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    ThreadState& t = CurrentThreadState();
    if (t.irql > DISPATCH_LEVEL)
        BugCheck(kIrqlNotLessOrEqual, "KeAcquireSpinLock above DISPATCH_LEVEL", t.irql, DISPATCH_LEVEL);
    // The level goes up before the lock is taken, because KeAcquireSpinLockAtDpcLevel refuses
    // callers below DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
    KeAcquireSpinLockAtDpcLevel(SpinLock);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    KIRQL old;
    KeAcquireSpinLock(SpinLock, &old);
    return old;
}

// Undoes KeAcquireSpinLock in reverse order, so the lock is not held below DISPATCH_LEVEL. NewIrql
// should be the level the acquire handed back; a higher one than the current is a bug check.
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    KeReleaseSpinLockFromDpcLevel(SpinLock);
    KeLowerIrql(NewIrql);
}

// --- interlocked lists ------------------------------------------------------------------------------------------

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock) {
    KIRQL old;
    KeAcquireSpinLock(Lock, &old);
    PLIST_ENTRY first = IsListEmpty(ListHead) ? nullptr : ListHead->Flink;
    InsertHeadList(ListHead, ListEntry);
    KeReleaseSpinLock(Lock, old);
    return first;
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock) {
    KIRQL old;
    KeAcquireSpinLock(Lock, &old);
    // The old tail has to be read before the insertion, after which Blink would point to ListEntry
    // itself.
    PLIST_ENTRY last = IsListEmpty(ListHead) ? nullptr : ListHead->Blink;
    InsertTailList(ListHead, ListEntry);
    KeReleaseSpinLock(Lock, old);
    return last;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock) {
    KIRQL old;
    KeAcquireSpinLock(Lock, &old);
    PLIST_ENTRY entry = IsListEmpty(ListHead) ? nullptr : RemoveHeadList(ListHead);
    KeReleaseSpinLock(Lock, old);
    return entry;
}

// --- time -------------------------------------------------------------------------------------------------------

void KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = SystemTime100ns();
}

ULONGLONG KeQueryInterruptTime() {
    return InterruptTime100ns();
}

// The tick length in 100 ns units, 15.625 ms, which makes 64 ticks a second.
ULONG KeQueryTimeIncrement() {
    return 156250;
}

// Ticks are derived from the interrupt time and rounded down: one second is 10,000,000 / 156250 =
// 64. Polling the tick count therefore also moves virtual time on.
void KeQueryTickCount(PLARGE_INTEGER TickCount) {
    TickCount->QuadPart = static_cast<LONGLONG>(InterruptTime100ns() / KeQueryTimeIncrement());
}

// The counter is the interrupt time itself, hence the fixed frequency of 10 MHz, one count per 100
// ns. The frequency pointer may be null.
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
    if (PerformanceFrequency != nullptr)
        PerformanceFrequency->QuadPart = 10'000'000;
    LARGE_INTEGER counter;
    counter.QuadPart = static_cast<LONGLONG>(InterruptTime100ns());
    return counter;
}

void ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime) {
    // The machine's time zone is UTC.
    LocalTime->QuadPart = SystemTime->QuadPart;
}

void KeStallExecutionProcessor(ULONG MicroSeconds) {
    // Widened before multiplying: 5,000,000 microseconds are 5,000,000,000 ns, which does not fit
    // in 32 bits.
    std::int64_t ns = static_cast<std::int64_t>(MicroSeconds) * 1000;
    if (telvio::win32::clock::IsVirtualTime()) {
        AdvanceForStall(ns);
        return;
    }
    std::int64_t end = telvio::win32::clock::MonotonicNanoseconds() + ns;
    // A long stall at passive level waits on the clock: the board changes nothing a spinning processor would see
    // sooner, and the drivers' settle waits of 50 to 100 ms would otherwise take a core each time.
    if (ns >= kSleepingStallNs && CurrentThreadState().irql == PASSIVE_LEVEL) {
        telvio::win32::clock::SleepUntil(end);
        return;
    }
    while (telvio::win32::clock::MonotonicNanoseconds() < end)
        __builtin_ia32_pause();
}

// Zero or negative intervals are relative, positive ones are absolute system times. An interval of
// -10,000 sleeps 1 ms, and an absolute time already past returns at once.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval) {
    RequireIrqlAtMost(APC_LEVEL, "KeDelayExecutionThread above APC_LEVEL");
    std::int64_t now = telvio::win32::clock::MonotonicNanoseconds();
    // One hundred years in 100 ns units, about 3.15e16. Times 100 that still fits in 64-bit
    // nanoseconds, and testing against -kMax first avoids negating the smallest 64-bit value.
    constexpr LONGLONG kMax = 100LL * 365 * 24 * 3600 * 10'000'000;
    LONGLONG interval = Interval->QuadPart;
    LONGLONG relative = interval < -kMax ? kMax : interval <= 0 ? -interval : interval - RawSystemTime100ns();
    if (relative > kMax)
        relative = kMax;
    if (relative > 0)
        telvio::win32::clock::SleepUntil(now + relative * 100);
    return STATUS_SUCCESS;
}

// --- bug checks and debug output -------------------------------------------------------------------------------

void KeBugCheckEx(ULONG BugCheckCode, ULONG_PTR P1, ULONG_PTR P2, ULONG_PTR P3, ULONG_PTR P4) {
    BugCheck(BugCheckCode, "KeBugCheckEx", P1, P2, P3, P4);
}

void KeBugCheck(ULONG BugCheckCode) {
    BugCheck(BugCheckCode, "KeBugCheck");
}

namespace {
// The 0 tells the compiler that the arguments come as a va_list and cannot be checked against the
// format. The attribute needs this separate declaration, as GCC does not accept it there on a
// definition.
ULONG VDbgPrint(PCSTR format, va_list args) __attribute__((format(printf, 1, 0)));
// Output longer than the 1024-byte buffer is cut off, and the result is STATUS_SUCCESS regardless.
ULONG VDbgPrint(PCSTR format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    OutputDebugStringA(text);
    return STATUS_SUCCESS;
}
} // namespace

ULONG DbgPrint(PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    ULONG r = VDbgPrint(Format, args);
    va_end(args);
    return r;
}

// The first two arguments are ignored, so no message is filtered out by them.
ULONG DbgPrintEx(ULONG, ULONG, PCSTR Format, ...) {
    va_list args;
    va_start(args, Format);
    ULONG r = VDbgPrint(Format, args);
    va_end(args);
    return r;
}

// --- exceptions -------------------------------------------------------------------------------------------------

namespace telvio::ntkernel {
KernelException::~KernelException() = default;
} // namespace telvio::ntkernel

// Raises the status as a C++ exception. The throw itself neither lowers the IRQL nor releases spin
// locks; code that catches it has to restore them.
void ExRaiseStatus(NTSTATUS Status) {
    throw telvio::ntkernel::KernelException(Status);
}
