// Execution: IRQL and spin locks, DPCs, kernel timers and waits in virtual time, dispatcher objects, user
// events referenced by handle, system threads, work items and the kernel's clock.
#include "ntkernel/kernel.h"

#include "win32/clock.h"
#include "win32/debug.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

using namespace telvio::ntkernel;
namespace vclock = telvio::win32::clock;

namespace {

// The virtual clock counts nanoseconds, so this is one millisecond of it. Kernel due times below
// count units of 100 ns instead, where a millisecond is 10'000.
constexpr std::int64_t kMs = 1'000'000;

TEST(Irql, SpinLocksRaiseToDispatchAndKeepOtherProcessorsOut) {
    KSPIN_LOCK a, b;
    KeInitializeSpinLock(&a);
    KeInitializeSpinLock(&b);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeAcquireSpinLock(&a, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // This variant leaves the IRQL alone and needs a caller already at DISPATCH_LEVEL, which
    // taking a has provided. For the same reason b is released before a, whose release lowers the
    // IRQL again.
    KeAcquireSpinLockAtDpcLevel(&b);
    // Another thread plays the other processor. It raises its own IRQL before trying the lock, and
    // is joined while b is still held here, so the attempt must fail.
    std::thread([&] {
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        EXPECT_FALSE(KeTryToAcquireSpinLockAtDpcLevel(&b)) << "held by another processor";
        KeLowerIrql(irql);
    }).join();
    KeReleaseSpinLockFromDpcLevel(&b);
    KeReleaseSpinLock(&a, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KeRaiseIrql(APC_LEVEL, &old);
    EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
    KeLowerIrql(old);

    // A plain long on purpose: without mutual exclusion, increments from the two threads could be
    // lost and the sum would fall short of 2 * 20000 = 40000.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            KIRQL irql;
            KeAcquireSpinLock(&a, &irql);
            ++counter;
            KeReleaseSpinLock(&a, irql);
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(counter, 40000);
}

// The BOOLEAN fields start as the opposite of what the test expects, and irql starts at -1, so a
// routine that never ran cannot pass for one that did. The counters are atomic because a DPC can
// run on a thread other than the test's.
struct DpcRecord {
    std::atomic<int> runs{0};
    std::atomic<int> irql{-1};
    KDPC* other = nullptr;
    KDPC* removed = nullptr;
    BOOLEAN firstInsert = FALSE, secondInsert = TRUE, removeResult = FALSE;
};

void CountingDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* r = static_cast<DpcRecord*>(context);
    r->irql = KeGetCurrentIrql();
    r->runs++;
}

// Does its queueing from inside a DPC, where the order of events is certain: a DPC queued from
// here cannot start before this one returns. The results go into the record because the
// expectations are checked later by the test.
void QueueingDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* r = static_cast<DpcRecord*>(context);
    // Nothing else runs on the processor until this returns, so both stay queued here.
    r->firstInsert = KeInsertQueueDpc(r->other, nullptr, nullptr);
    // The DPC object is still in the queue from the insertion before, so this one is refused and
    // adds no second run.
    r->secondInsert = KeInsertQueueDpc(r->other, nullptr, nullptr);
    KeInsertQueueDpc(r->removed, nullptr, nullptr);
    // Taken out before it had a chance to run, so the call reports TRUE and its run count stays 0.
    r->removeResult = KeRemoveQueueDpc(r->removed);
}

TEST(Dpc, AQueuedDpcIsNotQueuedTwiceAndRemovedOnesDoNotRun) {
    DpcRecord other, removed, record;
    KDPC queueing, otherDpc, removedDpc;
    KeInitializeDpc(&otherDpc, CountingDpc, &other);
    KeInitializeDpc(&removedDpc, CountingDpc, &removed);
    KeInitializeDpc(&queueing, QueueingDpc, &record);
    record.other = &otherDpc;
    record.removed = &removedDpc;
    EXPECT_TRUE(KeInsertQueueDpc(&queueing, nullptr, nullptr));
    // The records and DPC objects are locals of this test, so the DPCs must be over before they
    // are read and before the function returns.
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_TRUE(record.firstInsert);
    EXPECT_FALSE(record.secondInsert);
    EXPECT_TRUE(record.removeResult);
    EXPECT_EQ(other.runs.load(), 1);
    EXPECT_EQ(other.irql.load(), DISPATCH_LEVEL);
    EXPECT_EQ(removed.runs.load(), 0);
    // Running takes a DPC out of the queue, so nothing is left to remove and the result is FALSE.
    EXPECT_FALSE(KeRemoveQueueDpc(&otherDpc)) << "it ran";
}

// The handshake between test and DPC: the routine sets started, the test answers with release, and
// the routine sets finished as its last act.
struct HeldDpc {
    std::atomic<bool> started{false}, release{false}, finished{false};
};

// Occupies the DPC processor until the test sets release, which holds back the DPCs queued behind
// it.
void HoldingDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* h = static_cast<HeldDpc*>(context);
    h->started = true;
    while (!h->release)
        std::this_thread::yield();
    h->finished = true;
}

// A driver that takes its DPC out of the queue while it may be running waits for it with KeFlushQueuedDpcs.
TEST(Dpc, FlushingWaitsForTheRunningDpcAndTheQueuedOnes) {
    HeldDpc held;
    DpcRecord queued;
    KDPC holding, counting;
    KeInitializeDpc(&holding, HoldingDpc, &held);
    KeInitializeDpc(&counting, CountingDpc, &queued);
    ASSERT_TRUE(KeInsertQueueDpc(&holding, nullptr, nullptr));
    // Once started is set, the first DPC is running and no longer merely queued. The flush then
    // has both kinds to wait for: one running and one in the queue.
    while (!held.started)
        std::this_thread::yield();
    ASSERT_TRUE(KeInsertQueueDpc(&counting, nullptr, nullptr));
    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        KeFlushQueuedDpcs();
        flushed = true;
    });
    // However long the flusher is given, it cannot return while the DPC runs.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(flushed.load());
    held.release = true;
    flusher.join();
    // The join proves that the flush returned, so finished must already be set by then, with no
    // further wait for idle.
    EXPECT_TRUE(held.finished.load());
    EXPECT_EQ(queued.runs.load(), 1) << "the DPC queued behind it ran too";
}

TEST(Timers, FireTheirDpcsInVirtualTime) {
    // From here timers expire only when the test advances the clock, which makes the run counts
    // below exact however slow the machine is.
    vclock::EnableVirtualTimeForTesting();
    DpcRecord oneShot, periodic, absolute;
    KDPC oneShotDpc, periodicDpc, absoluteDpc;
    KeInitializeDpc(&oneShotDpc, CountingDpc, &oneShot);
    KeInitializeDpc(&periodicDpc, CountingDpc, &periodic);
    KeInitializeDpc(&absoluteDpc, CountingDpc, &absolute);
    KTIMER t1, t2, t3;
    // A timer made this way is a notification timer: once expired it stays signalled, which the
    // checks on t1 further down rely on.
    KeInitializeTimer(&t1);
    KeInitializeTimerEx(&t2, SynchronizationTimer);
    KeInitializeTimer(&t3);
    LARGE_INTEGER due;
    // A negative due time is relative to now, in units of 100 ns: -10 * 10'000 is 100'000 units
    // ahead.
    due.QuadPart = -10 * 10'000; // 10 ms
    EXPECT_FALSE(KeSetTimer(&t1, due, &oneShotDpc));
    due.QuadPart = -4 * 10'000;
    EXPECT_FALSE(KeSetTimerEx(&t2, due, 5, &periodicDpc)); // 4 ms, then every 5 ms
    // A positive due time is an absolute system time, so the third timer is set to the current
    // time plus 70'000 units, which is 7 ms.
    KeQuerySystemTime(&due);
    due.QuadPart += 7 * 10'000;
    KeSetTimer(&t3, due, &absoluteDpc);

    // Stops at 9.9 ms, just short of the one-shot timer's 10 ms, but past the absolute one at 7 ms
    // and two periods of the other.
    vclock::AdvanceVirtualTimeForTesting(9 * kMs + 900'000);
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_EQ(oneShot.runs.load(), 0);
    EXPECT_FALSE(KeReadStateTimer(&t1));
    EXPECT_EQ(periodic.runs.load(), 2); // 4 and 9 ms
    EXPECT_EQ(absolute.runs.load(), 1);
    // The missing 0.1 ms brings the clock to exactly 10 ms, the due time itself. The periodic
    // timer is next due at 14 ms, so its count does not move.
    vclock::AdvanceVirtualTimeForTesting(100'000);
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_EQ(oneShot.runs.load(), 1);
    EXPECT_TRUE(KeReadStateTimer(&t1));
    // A zero timeout polls: the wait returns at once and succeeds only if the timer is signalled
    // already.
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&t1, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);

    // A periodic timer sets itself again after each expiry, so it still counts as set and
    // cancelling it returns TRUE. The one-shot timer left the timer queue when it fired.
    EXPECT_TRUE(KeCancelTimer(&t2));
    EXPECT_FALSE(KeCancelTimer(&t1)) << "it has fired";
    // Left running, the periodic timer would have fired at 14, 19, 24 and 29 ms within this
    // advance to 30 ms.
    vclock::AdvanceVirtualTimeForTesting(20 * kMs);
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_EQ(periodic.runs.load(), 2);
    EXPECT_EQ(oneShot.runs.load(), 1);
}

TEST(Waits, TimeOutsFollowVirtualTimeAndObjectsKeepTheirRules) {
    vclock::EnableVirtualTimeForTesting();
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    // STATUS_PENDING marks a wait that has not returned yet; neither a timeout nor a success would
    // leave it there.
    std::atomic<NTSTATUS> result{STATUS_PENDING};
    std::thread waiter([&] {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -50 * 10'000;
        result = KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
    });
    // A sleep in real time lets the waiter enter its wait first, because its 50 ms are relative
    // and count from the virtual time at which the wait begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    vclock::AdvanceVirtualTimeForTesting(49 * kMs);
    // Real time again, so that a wait ended too early by the 49 ms would have stored its result
    // before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), STATUS_PENDING);
    vclock::AdvanceVirtualTimeForTesting(1 * kMs);
    waiter.join();
    EXPECT_EQ(result.load(), STATUS_TIMEOUT);

    // The order of set and wait does not matter: the event stays signalled until a wait takes it.
    // The successful wait resets it, so the poll that follows times out.
    std::thread setter([&] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); });
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    setter.join();
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT) << "auto-reset";

    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 1, 2);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    PVOID both[2] = {&semaphore, &mutex};
    // WaitAll takes both objects together or none. Afterwards the semaphore's count has gone from
    // 1 to 0 and this thread owns the mutex.
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr), STATUS_WAIT_1)
        << "the semaphore is taken, the owner takes its mutex again";
    // A free mutex reads 1 and each acquisition takes one off: two by the same owner give -1. It
    // therefore needs two releases to be free again.
    EXPECT_EQ(KeReadStateMutex(&mutex), -1);
    KeReleaseMutex(&mutex, FALSE);
    KeReleaseMutex(&mutex, FALSE);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    // The return value is the count before the release, 0. The count is now 2, the limit set at
    // initialization.
    EXPECT_EQ(KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 2, FALSE), 0);
    bool raised = false;
    // Exceeding the limit is reported by a raised exception, not by a return value: 2 + 1 is more
    // than 2.
    __try {
        KeReleaseSemaphore(&semaphore, IO_NO_INCREMENT, 1, FALSE);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        raised = GetExceptionCode() == STATUS_SEMAPHORE_LIMIT_EXCEEDED;
    }
    EXPECT_TRUE(raised);
}

TEST(Waits, UserEventReferencedByHandleOutlivesTheHandle) {
    // Manual reset, so a successful wait leaves the event set and both polls below, one from the
    // user side and one from the kernel side, can see the same signal.
    HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE observer;
    // A second handle to the same event lets the user side watch it after the first handle is
    // closed.
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &observer, 0, FALSE, DUPLICATE_SAME_ACCESS));
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, EVENT_ALL_ACCESS, *ExEventObjectType, UserMode, &object, nullptr),
              STATUS_SUCCESS);
    // From here the pointer is kept valid by the object reference and not by this handle. The
    // reference is given back with ObDereferenceObject after the last use.
    CloseHandle(handle);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(WaitForSingleObject(observer, 0), WAIT_OBJECT_0);
    LARGE_INTEGER zero{};
    EXPECT_EQ(KeWaitForSingleObject(object, Executive, UserMode, FALSE, &zero), STATUS_SUCCESS);
    KeResetEvent(static_cast<PKEVENT>(object));
    EXPECT_EQ(WaitForSingleObject(observer, 0), WAIT_TIMEOUT);
    ObDereferenceObject(object);

    // The handle is valid but names an event, so asking for a thread fails on the type.
    EXPECT_EQ(ObReferenceObjectByHandle(observer, 0, *PsThreadType, UserMode, &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    // The closed handle value is looked up again on purpose: it must fail as an invalid handle,
    // not as a type mismatch.
    CloseHandle(observer);
    EXPECT_EQ(ObReferenceObjectByHandle(observer, 0, *ExEventObjectType, UserMode, &object, nullptr),
              STATUS_INVALID_HANDLE);
    // A handle of another kind is refused as an event.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    EXPECT_EQ(ObReferenceObjectByHandle(mutex, 0, *ExEventObjectType, UserMode, &object, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    CloseHandle(mutex);
}

// Shared by the system thread and the work routine. An irql of -1 means that the routine never
// ran.
struct ThreadRecord {
    std::atomic<int> irql{-1};
    std::atomic<bool> afterTerminate{false};
};

void SystemThreadMain(PVOID context) {
    auto* r = static_cast<ThreadRecord*>(context);
    r->irql = KeGetCurrentIrql();
    // Does not return on a system thread, so the store after it must not happen; the test checks
    // that afterTerminate stays false.
    PsTerminateSystemThread(STATUS_SUCCESS);
    r->afterTerminate = true;
}

void WorkRoutine(PVOID context) {
    static_cast<ThreadRecord*>(context)->irql = KeGetCurrentIrql();
}

TEST(Threads, SystemThreadsAreWaitableAndWorkItemsRunAtPassiveLevel) {
    ThreadRecord r;
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, SystemThreadMain, &r),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, UserMode, &thread, nullptr),
              STATUS_INVALID_HANDLE)
        << "a kernel handle is not the user's";
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    // The thread object is still referenced, so it can be waited on without its handle.
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    // A thread object becomes signalled when its thread ends. After this wait r has its final
    // contents and the thread no longer uses it.
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
    EXPECT_EQ(r.irql.load(), PASSIVE_LEVEL);
    EXPECT_FALSE(r.afterTerminate.load()) << "PsTerminateSystemThread ends the thread";
    EXPECT_EQ(PsTerminateSystemThread(STATUS_SUCCESS), STATUS_INVALID_PARAMETER) << "not a system thread";

    ThreadRecord work;
    WORK_QUEUE_ITEM item;
    ExInitializeWorkItem(&item, WorkRoutine, &work);
    KIRQL old;
    // Queued at DISPATCH_LEVEL to show that the routine runs at the worker's own PASSIVE_LEVEL and
    // not at the level of whoever queued it.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    ExQueueWorkItem(&item, DelayedWorkQueue);
    KeLowerIrql(old);
    ASSERT_TRUE(WaitForIdleForTesting());
    EXPECT_EQ(work.irql.load(), PASSIVE_LEVEL);
}

// In real time a long stall at passive level lasts its time without taking the processor for it.
TEST(Clock, ALongStallAtPassiveLevelWaitsWithoutSpinning) {
    // Virtual time may already be on when this test starts, and then a stall moves the clock
    // without any real waiting to measure.
    if (vclock::IsVirtualTime())
        GTEST_SKIP() << "real time only";
    // Counts only the processor time of the calling thread, so the work of other threads does not
    // blur the result.
    auto threadCpuNs = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    };
    const std::int64_t start = vclock::MonotonicNanoseconds(), cpu = threadCpuNs();
    // The argument is in microseconds: 100'000 of them are 100 ms, or the 100'000'000 ns expected
    // at least. Spinning would use about as much processor time, hence the limit of 30 ms.
    KeStallExecutionProcessor(100'000);
    EXPECT_GE(vclock::MonotonicNanoseconds() - start, 100'000'000);
    EXPECT_LT(threadCpuNs() - cpu, 30'000'000);
}

TEST(Clock, BusyWaitsAndStallsMoveVirtualTime) {
    vclock::EnableVirtualTimeForTesting();
    std::int64_t start = vclock::MonotonicNanoseconds();
    KeStallExecutionProcessor(50);
    EXPECT_EQ(vclock::MonotonicNanoseconds() - start, 50'000);

    // A driver's 83.33 ms wait polling the system time ends.
    LARGE_INTEGER begin, now;
    // Nothing else advances the clock in this loop, so reading the time must itself move it or the
    // loop would not end. The bound of 833'300 units of 100 ns is 83'330'000 ns.
    KeQuerySystemTime(&begin);
    do
        KeQuerySystemTime(&now);
    while (now.QuadPart - begin.QuadPart < 833'300);
    EXPECT_GE(vclock::MonotonicNanoseconds() - start, 83'330'000);

    LARGE_INTEGER frequency;
    // The counter itself is the return value, ignored here; the frequency comes back through the
    // pointer. At 10 MHz one tick is 100 ns.
    KeQueryPerformanceCounter(&frequency);
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    // System time is the wall clock in units of 100 ns plus a constant offset. The tolerance of
    // 2e6 units is 0.2 s, since the two clocks are read at different moments.
    EXPECT_NEAR(static_cast<double>(now.QuadPart), vclock::WallNanoseconds() / 100.0 + 116444736000000000.0, 2e6);

    DbgPrint("ntkernel %s %d\n", "debug", 7);
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find("ntkernel debug 7"), std::string::npos);
}

} // namespace
