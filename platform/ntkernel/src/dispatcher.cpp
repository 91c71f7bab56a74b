// Dispatcher objects and waits: events, mutexes, semaphores, timers, threads and fast mutexes.
//
// Kernel objects keep their state in their DISPATCHER_HEADER under the kernel lock; every change wakes the
// waiters, which re-check. An event that stands for a user event handle is waited on and signalled through
// platform/win32 instead.
#include "internal.h"

#include "win32/clock.h"
#include "win32/sync.h"

#include <vector>

using namespace telvio::ntkernel::detail;

namespace {

// Tells the two kinds of event apart by the header type alone, so the object must begin with a
// DISPATCHER_HEADER that has been initialised.
UserEventObject* AsUserEvent(PVOID object) {
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    return header->Type == kUserEventObjectType ? static_cast<UserEventObject*>(object) : nullptr;
}

// Tests without changing anything, which lets a WaitAll check all its objects before it takes one.
// The caller holds the kernel lock.
bool SignalledLocked(DISPATCHER_HEADER* h, PKTHREAD me) {
    switch (h->Type) {
    case kEventNotificationObject:
    case kEventSynchronizationObject:
    case kSemaphoreObject:
    case kThreadObject:
    case kTimerNotificationObject:
    case kTimerSynchronizationObject:
        return h->SignalState > 0;
    case kMutantObject:
        // The owner may take its mutex again even though SignalState is then 0 or less; any other
        // thread has to wait for 1.
        return h->SignalState > 0 || reinterpret_cast<PKMUTANT>(h)->OwnerThread == me;
    default:
        BugCheck(kInvalidDataAccessTrap, "wait on an object that is not a dispatcher object",
                 reinterpret_cast<ULONG_PTR>(h), h->Type);
    }
}

// Takes a signalled object for the waiter; true when it was an abandoned mutex.
bool TakeLocked(DISPATCHER_HEADER* h, PKTHREAD me) {
    switch (h->Type) {
    case kEventSynchronizationObject:
    case kTimerSynchronizationObject:
        h->SignalState = 0;
        return false;
    case kSemaphoreObject:
        // One waiter takes one unit: a semaphore at 3 lets three waits through before it blocks.
        h->SignalState--;
        return false;
    case kMutantObject: {
        auto* m = reinterpret_cast<PKMUTANT>(h);
        // The state counts downwards with ownership: 1 is free, 0 is held once, -1 is held twice
        // by the same thread. KeReleaseMutex counts back up.
        h->SignalState--;
        m->OwnerThread = me;
        bool abandoned = m->Abandoned != 0;
        // Cleared on taking, so only the first waiter after the abandonment is told about it.
        m->Abandoned = FALSE;
        return abandoned;
    }
    default:
        // Notification events, notification timers and threads stay signalled, so one signal
        // releases every waiter.
        return false;
    }
}

// Deadline in monotonic ns for a kernel time-out; -1 for none.
std::int64_t DeadlineFor(PLARGE_INTEGER timeout) {
    if (timeout == nullptr)
        return -1;
    std::int64_t now = telvio::win32::clock::MonotonicNanoseconds();
    // In 100 ns units from now, capped so that nothing overflows (a century is "for ever" enough).
    constexpr LONGLONG kMax = 100LL * 365 * 24 * 3600 * 10'000'000;
    LONGLONG t = timeout->QuadPart;
    // Negative values are relative and positive ones absolute system time: -10000 becomes 10000
    // units, or 1 ms from now. The test against -kMax comes first because negating the smallest
    // LONGLONG would overflow.
    LONGLONG relative = t < -kMax ? kMax : t <= 0 ? -t : t - RawSystemTime100ns();
    if (relative > kMax)
        relative = kMax;
    // An absolute time that has already passed becomes a deadline of now.
    if (relative < 0)
        relative = 0;
    return now + relative * 100;
}

DWORD MillisecondsFor(PLARGE_INTEGER timeout) {
    std::int64_t deadline = DeadlineFor(timeout);
    if (deadline < 0)
        return INFINITE;
    std::int64_t left = deadline - telvio::win32::clock::MonotonicNanoseconds();
    if (left <= 0)
        return 0;
    // Rounds up, so that the wait does not end early: 1.2 ms left becomes 2 ms.
    std::int64_t ms = (left + 999'999) / 1'000'000;
    // INFINITE is reserved for a missing time-out, so a very long finite wait is capped one below
    // it.
    return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Every object must stand for a user event, which the caller has checked; AsUserEvent would
// otherwise return null here.
NTSTATUS WaitUserEvents(ULONG count, PVOID objects[], WAIT_TYPE type, PLARGE_INTEGER timeout) {
    std::vector<HANDLE> handles;
    for (ULONG i = 0; i < count; ++i)
        handles.push_back(AsUserEvent(objects[i])->handle);
    DWORD r = WaitForMultipleObjects(count, handles.data(), type == WaitAll, MillisecondsFor(timeout));
    if (r == WAIT_TIMEOUT)
        return STATUS_TIMEOUT;
    // WAIT_OBJECT_0 and STATUS_WAIT_0 are both 0, so the index carries over: the third handle
    // gives STATUS_WAIT_0 + 2. Other results, such as WAIT_FAILED, become STATUS_INVALID_HANDLE.
    if (r < WAIT_OBJECT_0 + count)
        return static_cast<NTSTATUS>(STATUS_WAIT_0 + r);
    return STATUS_INVALID_HANDLE;
}

} // namespace

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER Timeout, PKWAIT_BLOCK WaitBlockArray) {
    // Beyond THREAD_WAIT_OBJECTS the caller must supply wait blocks, as the kernel interface
    // demands; here the array is only checked for null.
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS || (Count > THREAD_WAIT_OBJECTS && WaitBlockArray == nullptr))
        BugCheck(0x0C, "KeWaitForMultipleObjects with too many objects", Count);
    // A zero time-out only polls and never blocks, so it is exempt from the IRQL limit.
    bool zeroTimeout = Timeout != nullptr && Timeout->QuadPart == 0;
    if (!zeroTimeout)
        RequireIrqlAtMost(APC_LEVEL, "wait with a time-out above APC_LEVEL");

    ULONG userEvents = 0;
    for (ULONG i = 0; i < Count; ++i)
        if (AsUserEvent(Object[i]) != nullptr)
            ++userEvents;
    // User events are waited on through win32 handles and kernel objects under the kernel lock. No
    // single wait covers both, so a mixed list is refused.
    if (userEvents == Count)
        return WaitUserEvents(Count, Object, WaitType, Timeout);
    if (userEvents != 0) {
        DbgPrint("KeWaitForMultipleObjects: user events cannot be mixed with kernel objects\n");
        return STATUS_INVALID_PARAMETER;
    }

    PKTHREAD me = KeGetCurrentThread();
    // Fixed once before the loop, so wake-ups for other objects do not extend the time-out.
    std::int64_t deadline = DeadlineFor(Timeout);
    std::unique_lock<std::mutex> lock(KernelLock());
    // The objects are tested before the time-out on each pass, so one that is signalled at the
    // deadline still satisfies the wait. WaitLocked may return for an unrelated change, hence the
    // loop.
    for (;;) {
        if (WaitType == WaitAny) {
            for (ULONG i = 0; i < Count; ++i) {
                auto* h = static_cast<DISPATCHER_HEADER*>(Object[i]);
                if (SignalledLocked(h, me)) {
                    bool abandoned = TakeLocked(h, me);
                    KernelWake().notify_all();
                    // The index of the first signalled object is added to the base: an abandoned
                    // mutex at index 2 gives 0x80 + 2 = 0x82.
                    return static_cast<NTSTATUS>((abandoned ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0) + i);
                }
            }
        } else {
            bool all = true;
            // Nothing is taken until every object is signalled, and the lock is held from this
            // test through the taking. A thread therefore never keeps part of the set while it
            // sleeps.
            for (ULONG i = 0; i < Count && all; ++i)
                all = SignalledLocked(static_cast<DISPATCHER_HEADER*>(Object[i]), me);
            if (all) {
                bool abandoned = false;
                for (ULONG i = 0; i < Count; ++i)
                    abandoned |= TakeLocked(static_cast<DISPATCHER_HEADER*>(Object[i]), me);
                KernelWake().notify_all();
                return abandoned ? STATUS_ABANDONED_WAIT_0 : STATUS_WAIT_0;
            }
        }
        if (zeroTimeout)
            return STATUS_TIMEOUT;
        if (deadline >= 0 && telvio::win32::clock::MonotonicNanoseconds() >= deadline)
            return STATUS_TIMEOUT;
        WaitLocked(lock, deadline);
    }
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout) {
    // A wait for any of one object; the single entry needs no wait block array.
    PVOID objects[1] = {Object};
    return KeWaitForMultipleObjects(1, objects, WaitAny, WaitReason, WaitMode, Alertable, Timeout, nullptr);
}

// --- events -----------------------------------------------------------------------------------------------------

void KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    Event->Header.Type = Type == NotificationEvent ? kEventNotificationObject : kEventSynchronizationObject;
    Event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
    Event->Header.SignalState = State ? 1 : 0;
    InitializeListHead(&Event->Header.WaitListHead);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
    if (UserEventObject* u = AsUserEvent(Event)) {
        if (!SetEvent(u->handle))
            DbgPrint("KeSetEvent: the user event is gone\n");
        // The earlier state of a user event is not known here, so 0 is returned whatever it was.
        return 0;
    }
    std::lock_guard<std::mutex> lock(KernelLock());
    LONG previous = Event->Header.SignalState;
    // Set to 1 and not counted up: setting an event twice before a wait releases a synchronization
    // waiter only once.
    Event->Header.SignalState = 1;
    KernelWake().notify_all();
    return previous;
}

LONG KeResetEvent(PRKEVENT Event) {
    if (UserEventObject* u = AsUserEvent(Event)) {
        ResetEvent(u->handle);
        return 0;
    }
    std::lock_guard<std::mutex> lock(KernelLock());
    LONG previous = Event->Header.SignalState;
    // Wakes nobody, because clearing a signal cannot satisfy a wait.
    Event->Header.SignalState = 0;
    return previous;
}

void KeClearEvent(PRKEVENT Event) {
    KeResetEvent(Event);
}

LONG KeReadStateEvent(PRKEVENT Event) {
    if (UserEventObject* u = AsUserEvent(Event))
        return WaitForSingleObject(u->handle, 0) == WAIT_OBJECT_0 ? 1 : 0;
    std::lock_guard<std::mutex> lock(KernelLock());
    return Event->Header.SignalState;
}

// --- mutexes ----------------------------------------------------------------------------------------------------

void KeInitializeMutex(PRKMUTEX Mutex, ULONG) {
    Mutex->Header.Type = kMutantObject;
    Mutex->Header.Size = sizeof(KMUTEX) / sizeof(LONG);
    Mutex->Header.SignalState = 1;
    InitializeListHead(&Mutex->Header.WaitListHead);
    Mutex->OwnerThread = nullptr;
    Mutex->Abandoned = FALSE;
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN) {
    PKTHREAD me = KeGetCurrentThread();
    std::lock_guard<std::mutex> lock(KernelLock());
    // Ownership is tied to the thread, so a release from elsewhere is a fatal error and not a
    // status.
    if (Mutex->OwnerThread != me)
        BugCheck(0x11, "KeReleaseMutex by a thread that does not own the mutex", reinterpret_cast<ULONG_PTR>(Mutex));
    LONG previous = Mutex->Header.SignalState;
    // Only the outermost release frees the mutex: after two acquisitions the state goes from -1 to
    // 0, still owned, and then to 1, when the owner is cleared and waiters are woken.
    if (++Mutex->Header.SignalState == 1) {
        Mutex->OwnerThread = nullptr;
        KernelWake().notify_all();
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) {
    std::lock_guard<std::mutex> lock(KernelLock());
    return Mutex->Header.SignalState;
}

// --- semaphores -------------------------------------------------------------------------------------------------

void KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    Semaphore->Header.Type = kSemaphoreObject;
    Semaphore->Header.Size = sizeof(KSEMAPHORE) / sizeof(LONG);
    Semaphore->Header.SignalState = Count;
    InitializeListHead(&Semaphore->Header.WaitListHead);
    Semaphore->Limit = Limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN) {
    LONG previous;
    bool exceeded;
    {
        std::lock_guard<std::mutex> lock(KernelLock());
        previous = Semaphore->Header.SignalState;
        // Compares with the room left, because previous + Adjustment could overflow. With a limit
        // of 10 and a count of 8, adding 2 is accepted and adding 3 is refused with the count
        // unchanged.
        exceeded = Adjustment <= 0 || Adjustment > Semaphore->Limit - previous;
        if (!exceeded) {
            Semaphore->Header.SignalState = previous + Adjustment;
            KernelWake().notify_all();
        }
    }
    // Raised after the guard's scope has ended, so the exception does not leave with the kernel
    // lock held.
    if (exceeded)
        ExRaiseStatus(STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    // The count before the release, so 0 means that the semaphore was exhausted.
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
    std::lock_guard<std::mutex> lock(KernelLock());
    return Semaphore->Header.SignalState;
}

// --- timers -----------------------------------------------------------------------------------------------------

void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    // The type decides whether an expired timer stays signalled for all waiters or is reset by the
    // first one that takes it.
    Timer->Header.Type = Type == NotificationTimer ? kTimerNotificationObject : kTimerSynchronizationObject;
    Timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
    Timer->Header.SignalState = 0;
    Timer->Header.Inserted = FALSE;
    InitializeListHead(&Timer->Header.WaitListHead);
    Timer->DueTime.QuadPart = 0;
    InitializeListHead(&Timer->TimerListEntry);
    Timer->Dpc = nullptr;
    Timer->Period = 0;
}

void KeInitializeTimer(PKTIMER Timer) {
    KeInitializeTimerEx(Timer, NotificationTimer);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "KeSetTimer above DISPATCH_LEVEL");
    EnsureKernelStarted();
    LONGLONG now = telvio::win32::clock::MonotonicNanoseconds() / 100;
    LARGE_INTEGER due = DueTime;
    // Turns the due time into monotonic time in 100 ns units. An absolute time is converted once,
    // here, so later changes to the system clock do not move the timer.
    LONGLONG expiry = DeadlineFor(&due) / 100;
    if (expiry < now)
        expiry = now;
    std::lock_guard<std::mutex> lock(KernelLock());
    // An armed timer is taken out before its fields change and is then armed afresh, all under one
    // lock. The return value says whether it was armed.
    BOOLEAN was = DisarmTimerLocked(Timer) ? TRUE : FALSE;
    Timer->Header.SignalState = 0;
    Timer->DueTime.QuadPart = static_cast<ULONGLONG>(expiry);
    // A negative period is stored as 0, the value that KeSetTimer passes for a timer that expires
    // once.
    Timer->Period = Period > 0 ? Period : 0;
    Timer->Dpc = Dpc;
    ArmTimerLocked(Timer);
    KernelWake().notify_all();
    return was;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    // Uses the same lock as arming, so a cancel cannot interleave with KeSetTimerEx; FALSE means
    // the timer was not armed.
    std::lock_guard<std::mutex> lock(KernelLock());
    return DisarmTimerLocked(Timer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    std::lock_guard<std::mutex> lock(KernelLock());
    return Timer->Header.SignalState > 0 ? TRUE : FALSE;
}

// --- fast mutexes -----------------------------------------------------------------------------------------------

void ExInitializeFastMutex(PFAST_MUTEX FastMutex) {
    // Count is 1 when free and 0 when held; unlike a kernel mutex, it does not go lower for
    // repeated acquisition.
    FastMutex->Count = 1;
    FastMutex->Owner = nullptr;
    FastMutex->Contention = 0;
    KeInitializeEvent(&FastMutex->Event, SynchronizationEvent, FALSE);
    FastMutex->OldIrql = 0;
}

void ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
    RequireIrqlAtMost(APC_LEVEL, "ExAcquireFastMutex above APC_LEVEL");
    PKTHREAD me = KeGetCurrentThread();
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    std::unique_lock<std::mutex> lock(KernelLock());
    // The owner would otherwise wait for itself for ever, as a fast mutex cannot be taken
    // recursively.
    if (FastMutex->Owner == me)
        BugCheck(0x11, "fast mutex acquired twice by one thread");
    while (FastMutex->Count <= 0) {
        // Counts passes through the loop, so one acquisition adds more than 1 if it wakes and
        // finds the mutex still taken.
        FastMutex->Contention++;
        WaitLocked(lock, -1);
    }
    FastMutex->Count--;
    FastMutex->Owner = me;
    // Stored only once the mutex is held: until then the field still belongs to the previous
    // owner, whose release reads it.
    FastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) {
    RequireIrqlAtMost(APC_LEVEL, "ExTryToAcquireFastMutex above APC_LEVEL");
    PKTHREAD me = KeGetCurrentThread();
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    std::lock_guard<std::mutex> lock(KernelLock());
    if (FastMutex->Count <= 0) {
        KeLowerIrql(old);
        return FALSE;
    }
    FastMutex->Count--;
    FastMutex->Owner = me;
    FastMutex->OldIrql = old;
    return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
    KIRQL old;
    {
        std::lock_guard<std::mutex> lock(KernelLock());
        if (FastMutex->Owner != KeGetCurrentThread())
            BugCheck(0x11, "fast mutex released by another thread");
        FastMutex->Owner = nullptr;
        FastMutex->Count++;
        // Copied under the lock, because the next owner overwrites OldIrql as soon as it gets in.
        // The IRQL is lowered from the copy after the lock is released.
        old = static_cast<KIRQL>(FastMutex->OldIrql);
        KernelWake().notify_all();
    }
    KeLowerIrql(old);
}
