// The kernel's processor thread and worker thread: interrupts, DPCs, timer expiry and work items.
//
// One processor thread serves the machine's interrupts and DPCs, one thing at a time: a pending interrupt line
// first (lowest line, highest IRQL), then the DPC queue in order, then due timers (one expiry time at a time).
// An interrupt raised while a DPC runs is taken after that DPC, before the next one; a device that wants each
// interrupt's DPCs done before its next interrupt paces itself with RaiseInterruptAndWait. The worker thread
// runs work items and deferred closes at PASSIVE_LEVEL.
#include "internal.h"

#include <dlfcn.h>

#include "ntkernel/hal.h"
#include "win32/clock.h"

#include <array>
#include <cstdlib>
#include <deque>
#include <set>
#include <thread>
#include <vector>

// Runs the drivers' interrupt routines, DPCs, timers and work items on two threads that share one
// Core, guarded by the kernel lock. Raising a line, queuing a DPC or arming a timer only records
// the request; ProcessorMain picks it up, one piece per pass, and lets the lock go while driver
// code runs. QueueWork feeds WorkerMain in the same way. Functions whose names end in Locked
// expect the caller to hold the lock. EnsureKernelStarted creates both threads on first need, and
// StopKernel ends them at exit.
struct _KINTERRUPT {
    PKSERVICE_ROUTINE ServiceRoutine;
    PVOID ServiceContext;
    KSPIN_LOCK OwnLock;
    PKSPIN_LOCK Lock;
    ULONG Vector;
    ULONG Line;
    KIRQL Irql;
    KIRQL SynchronizeIrql;
    KINTERRUPT_MODE Mode;
    BOOLEAN Shared;
};

namespace telvio::ntkernel::detail {
namespace {

constexpr ULONG kVectorBase = 0x30;
constexpr unsigned kStormLimit = 10000;

struct Line {
    // A flag, not a count: edges raised before the delivery starts merge into one.
    bool edgePending = false;
    bool asserted = false; // level
    bool masked = false;   // level line that no ISR claimed, until it drops
    bool delivering = false;
    unsigned consecutive = 0;
    ULONG dropNext = 0;
    ULONG dropped = 0;
    std::vector<PKINTERRUPT> interrupts; // in connection order
};

struct Core {
    bool started = false;
    bool stopping = false;
    std::thread processor;
    std::thread worker;
    std::thread::id processorId;
    // Set while an ISR or a DPC runs without the lock, when the queues alone would look idle.
    bool processorBusy = false;
    bool processorStopped = false;
    bool workerBusy = false;
    bool workerStopped = false;
    LIST_ENTRY dpcQueue;
    std::set<const void*> heldModules; // DPCs whose routine lies in these modules stay queued (a test's hold)
    // Ordered by due time, so the first entry is the next to expire. The pointer in the key lets
    // several timers share one time.
    std::set<std::pair<ULONGLONG, PKTIMER>> timers;
    std::array<Line, hal::kInterruptLines> lines;
    std::deque<std::function<void()>> work;
    // The worker waits on its own condition: it cares only for new work and the stop, not for every interrupt,
    // DPC and wait of the kernel that the shared wake announces.
    std::condition_variable workQueued;
    std::condition_variable idle; // processor or worker went idle
};

// The core is not deleted, so StopKernel and a thread it had to detach can still use it during
// exit.
Core& TheCore() {
    static Core* core = [] {
        auto* c = new Core;
        InitializeListHead(&c->dpcQueue);
        return c;
    }();
    return *core;
}

// dladdr gives the load address of the module a routine lies in, which is what heldModules stores.
// A routine it cannot place counts as not held, and the empty test spares a lookup for each DPC.
bool HeldLocked(const Core& c, const KDPC* dpc) {
    if (c.heldModules.empty())
        return false;
    Dl_info info;
    return ::dladdr(reinterpret_cast<void*>(dpc->DeferredRoutine), &info) != 0 &&
           c.heldModules.count(info.dli_fbase) != 0;
}

// The first queued DPC that may run now; null when none.
PKDPC NextDpcLocked(Core& c) {
    for (PLIST_ENTRY e = c.dpcQueue.Flink; e != &c.dpcQueue; e = e->Flink) {
        auto* dpc = CONTAINING_RECORD(e, KDPC, DpcListEntry);
        if (!HeldLocked(c, dpc))
            return dpc;
    }
    return nullptr;
}

bool AnyLinePendingLocked(const Core& c) {
    for (const Line& l : c.lines)
        if (l.edgePending || (l.asserted && !l.masked))
            return true;
    return false;
}

bool TimerDueLocked(const Core& c, ULONGLONG now) {
    return !c.timers.empty() && c.timers.begin()->first <= now;
}

ULONGLONG Now100ns() {
    return static_cast<ULONGLONG>(win32::clock::MonotonicNanoseconds() / 100);
}

bool InsertDpcLocked(PRKDPC dpc, PVOID a1, PVOID a2) {
    Core& c = TheCore();
    // DpcData doubles as the mark of a queued DPC. A second insert is refused and leaves the first
    // call's arguments in place. High importance goes to the head, so two such DPCs run in reverse
    // order of insertion.
    if (dpc->DpcData != nullptr)
        return false;
    dpc->SystemArgument1 = a1;
    dpc->SystemArgument2 = a2;
    dpc->DpcData = &c.dpcQueue;
    if (dpc->Importance == HighImportance)
        InsertHeadList(&c.dpcQueue, &dpc->DpcListEntry);
    else
        InsertTailList(&c.dpcQueue, &dpc->DpcListEntry);
    KernelWake().notify_all();
    return true;
}

// Delivers one interrupt of a line: its ISRs in order until one claims it. Runs without the kernel lock.
bool DeliverLine(ULONG line, const std::vector<PKINTERRUPT>& interrupts) {
    for (PKINTERRUPT i : interrupts) {
        KIRQL old;
        // KeSynchronizeExecution uses the same IRQL and lock, which keeps its routine and the ISR
        // from overlapping. The lock is taken after the raise and released before the IRQL goes
        // down.
        KeRaiseIrql(i->SynchronizeIrql, &old);
        KeAcquireSpinLockAtDpcLevel(i->Lock);
        BOOLEAN claimed = FALSE;
        try {
            claimed = i->ServiceRoutine(i, i->ServiceContext);
        } catch (const KernelException& e) {
            BugCheck(kKmodeExceptionNotHandled, "exception in an interrupt service routine",
                     static_cast<ULONG>(e.Code()), line);
        }
        KeReleaseSpinLockFromDpcLevel(i->Lock);
        if (KeGetCurrentIrql() != i->SynchronizeIrql)
            BugCheck(kIrqlNotLessOrEqual, "ISR returned at another IRQL", KeGetCurrentIrql(), i->SynchronizeIrql);
        KeLowerIrql(old);
        if (claimed)
            return true;
    }
    return false;
}

void ProcessorMain() {
    Core& c = TheCore();
    std::unique_lock<std::mutex> lock(KernelLock());
    while (!c.stopping) {
        // Interrupts first.
        ULONG line = hal::kInterruptLines;
        for (ULONG i = 0; i < hal::kInterruptLines; ++i) {
            Line& l = c.lines[i];
            if (l.edgePending || (l.asserted && !l.masked)) {
                line = i;
                break;
            }
        }
        if (line < hal::kInterruptLines) {
            Line& l = c.lines[line];
            bool level = !l.edgePending;
            // Cleared before the ISRs run, so an edge raised meanwhile leads to another delivery.
            l.edgePending = false;
            l.delivering = true;
            c.processorBusy = true;
            // A copy, because IoConnectInterrupt may add to the list while the lock is released.
            std::vector<PKINTERRUPT> interrupts = l.interrupts;
            lock.unlock();
            bool claimed = !interrupts.empty() && DeliverLine(line, interrupts);
            lock.lock();
            l.delivering = false;
            c.processorBusy = false;
            if (level) {
                // An unclaimed level interrupt is masked at once, a claimed one at the 10000th
                // delivery without a drop. Left unmasked, a line that stays asserted would be
                // chosen again on each pass, and the DPCs would get no turn.
                if (!claimed || ++l.consecutive >= kStormLimit) {
                    if (claimed)
                        DbgPrint("interrupt line %u stays asserted; masked until it drops\n", line);
                    l.masked = true;
                    l.consecutive = 0;
                }
            }
            KernelWake().notify_all();
            continue;
        }
        // DPCs.
        if (PKDPC dpc = NextDpcLocked(c)) {
            RemoveEntryList(&dpc->DpcListEntry);
            // Unlinked and marked free before it runs, so the routine may queue the same DPC
            // again.
            dpc->DpcData = nullptr;
            // Copied under the lock because, once it is released, another insert may change the
            // arguments or the routine may free the DPC.
            PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
            PVOID context = dpc->DeferredContext;
            PVOID a1 = dpc->SystemArgument1;
            PVOID a2 = dpc->SystemArgument2;
            c.processorBusy = true;
            lock.unlock();
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            try {
                routine(dpc, context, a1, a2);
            } catch (const KernelException& e) {
                BugCheck(kKmodeExceptionNotHandled, "exception in a DPC", static_cast<ULONG>(e.Code()),
                         reinterpret_cast<ULONG_PTR>(routine));
            }
            if (KeGetCurrentIrql() != DISPATCH_LEVEL)
                BugCheck(kIrqlNotLessOrEqual, "DPC returned at another IRQL", KeGetCurrentIrql(),
                         reinterpret_cast<ULONG_PTR>(routine));
            KeLowerIrql(old);
            lock.lock();
            c.processorBusy = false;
            KernelWake().notify_all();
            continue;
        }
        // Due timers, one expiry time at a time so that the DPCs of each run before the next expiry (time may have
        // moved on by a long step): signal, re-arm periodic ones, queue their DPCs.
        ULONGLONG now = Now100ns();
        if (TimerDueLocked(c, now)) {
            ULONGLONG batch = c.timers.begin()->first;
            while (!c.timers.empty() && c.timers.begin()->first == batch) {
                PKTIMER t = c.timers.begin()->second;
                // Taken out of the set before DueTime changes: the time is part of the key, and
                // DisarmTimerLocked could not find an entry whose time had moved.
                c.timers.erase(c.timers.begin());
                t->Header.Inserted = FALSE;
                t->Header.SignalState = 1;
                if (t->Period > 0) {
                    // Period is in milliseconds, DueTime in units of 100 ns. Counting from the
                    // expiry and not from now avoids drift: expiry 1000000 with period 10 gives
                    // 1100000. After a long step the missed expiries follow one by one, since the
                    // new time is later than batch and waits for another pass.
                    t->DueTime.QuadPart = batch + static_cast<ULONGLONG>(t->Period) * 10'000;
                    ArmTimerLocked(t);
                }
                if (t->Dpc != nullptr) {
                    LARGE_INTEGER when;
                    when.QuadPart = RawSystemTime100ns();
                    // Does nothing when the DPC is still queued from an earlier expiry, so the two
                    // expiries run it once.
                    InsertDpcLocked(t->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(when.LowPart)),
                                    reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(static_cast<ULONG>(when.HighPart))));
                }
            }
            KernelWake().notify_all();
            continue;
        }
        // Converts the due time to nanoseconds: 25000 units become 2500000. Minus one stands for
        // no timer to wait for.
        std::int64_t deadline = c.timers.empty() ? -1 : static_cast<std::int64_t>(c.timers.begin()->first) * 100;
        WaitLocked(lock, deadline);
    }
    c.processorStopped = true;
    KernelWake().notify_all();
}

void WorkerMain() {
    Core& c = TheCore();
    std::unique_lock<std::mutex> lock(KernelLock());
    while (!c.stopping) {
        if (c.work.empty()) {
            c.workQueued.wait(lock);
            continue;
        }
        // Taken out of the queue before unlocking, since QueueWork may add to it while the task
        // runs. Tasks still queued when the stop comes are not run.
        std::function<void()> task = std::move(c.work.front());
        c.work.pop_front();
        c.workerBusy = true;
        lock.unlock();
        task();
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            BugCheck(kIrqlGtZeroAtSystemService, "work item returned above PASSIVE_LEVEL", KeGetCurrentIrql());
        lock.lock();
        c.workerBusy = false;
        KernelWake().notify_all();
    }
    c.workerStopped = true;
    KernelWake().notify_all();
}

// An advance matters to the processor only once it makes a timer due.
void OnTimeAdvanced(void*) {
    // Takes the kernel lock, as NextTimerDue does, so the clock must not call either on a thread
    // that already holds it.
    std::lock_guard<std::mutex> lock(KernelLock());
    if (TimerDueLocked(TheCore(), Now100ns()))
        KernelWake().notify_all();
}

// The earliest timer, so that virtual time may move straight to it.
std::int64_t NextTimerDue(void*) {
    std::lock_guard<std::mutex> lock(KernelLock());
    const Core& c = TheCore();
    return c.timers.empty() ? win32::clock::kNoVirtualDeadline
                            : static_cast<std::int64_t>(c.timers.begin()->first) * 100;
}

// At exit the threads stop (waiting a little for a DPC or work item to end) before other modules go away.
void StopKernel() {
    Core& c = TheCore();
    std::unique_lock<std::mutex> lock(KernelLock());
    c.stopping = true;
    c.workQueued.notify_one();
    KernelWake().notify_all();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The flags are watched with a deadline because join cannot give up: a DPC or task that hangs
    // would hold the exit for good.
    while (!(c.processorStopped && c.workerStopped) && std::chrono::steady_clock::now() < until)
        KernelWake().wait_until(lock, until);
    bool stopped = c.processorStopped && c.workerStopped;
    // Released before the join, because a thread on its way out may run the destructor of
    // ThreadObjectHolder, which takes this lock.
    lock.unlock();
    if (stopped) {
        c.processor.join();
        c.worker.join();
    } else {
        c.processor.detach();
        c.worker.detach();
    }
}

} // namespace

void EnsureKernelStarted() {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(KernelLock());
    if (c.started)
        return;
    c.started = true;
    win32::clock::AddAdvanceListener(&OnTimeAdvanced, nullptr, &NextTimerDue);
    // The new threads take the kernel lock first, so they stand still until this function has
    // stored processorId and returned.
    c.processor = std::thread(ProcessorMain);
    c.processorId = c.processor.get_id();
    c.worker = std::thread(WorkerMain);
    std::atexit(StopKernel);
}

bool OnProcessorThread() {
    // Before the start processorId is the empty id, which equals no running thread, so the answer
    // is false.
    return std::this_thread::get_id() == TheCore().processorId;
}

void ArmTimerLocked(PKTIMER timer) {
    // DueTime must be set beforehand and stay unchanged while the timer is armed, as it is half of
    // the key. The processor thread is not woken here; arming from another thread takes a
    // KernelWake notify for it to see an earlier deadline.
    TheCore().timers.insert({timer->DueTime.QuadPart, timer});
    timer->Header.Inserted = TRUE;
}

bool DisarmTimerLocked(PKTIMER timer) {
    if (!timer->Header.Inserted)
        return false;
    TheCore().timers.erase({timer->DueTime.QuadPart, timer});
    timer->Header.Inserted = FALSE;
    return true;
}

void QueueWork(std::function<void()> task) {
    EnsureKernelStarted();
    std::lock_guard<std::mutex> lock(KernelLock());
    TheCore().work.push_back(std::move(task));
    TheCore().workQueued.notify_one();
    KernelWake().notify_all();
}

} // namespace telvio::ntkernel::detail

using namespace telvio::ntkernel::detail;

// --- DPCs -------------------------------------------------------------------------------------------------------

void KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    Dpc->Type = kDpcObject;
    Dpc->Importance = MediumImportance;
    Dpc->Number = 0;
    Dpc->DpcListEntry.Flink = Dpc->DpcListEntry.Blink = nullptr;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
    // Marks the DPC as not queued. Initialising one that is still queued would let it be linked a
    // second time.
    Dpc->DpcData = nullptr;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    if (Dpc->Type != kDpcObject)
        BugCheck(kInvalidDataAccessTrap, "KeInsertQueueDpc on an uninitialised DPC");
    // Called before the lock is taken, because it locks the same mutex itself.
    EnsureKernelStarted();
    std::lock_guard<std::mutex> lock(KernelLock());
    return InsertDpcLocked(Dpc, SystemArgument1, SystemArgument2) ? TRUE : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    std::lock_guard<std::mutex> lock(KernelLock());
    // Also null once the processor thread has taken the DPC, so FALSE can mean that its routine is
    // running right now.
    if (Dpc->DpcData == nullptr)
        return FALSE;
    RemoveEntryList(&Dpc->DpcListEntry);
    Dpc->DpcData = nullptr;
    return TRUE;
}

// Returns once every DPC queued when it was called has run and none is running: the processor thread's queue
// is empty and it is not busy. Called at PASSIVE_LEVEL (never from a DPC, which would wait for itself).
VOID KeFlushQueuedDpcs(VOID) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "KeFlushQueuedDpcs above PASSIVE_LEVEL");
    Core& c = TheCore();
    std::unique_lock<std::mutex> lock(KernelLock());
    // Looks at the whole queue, held DPCs included, so a hold keeps this waiting until it is
    // lifted. processorBusy covers a DPC already unlinked but still running.
    while (!c.stopping && (!IsListEmpty(&c.dpcQueue) || c.processorBusy))
        WaitLocked(lock, -1);
}

void KeSetImportanceDpc(PRKDPC Dpc, KDPC_IMPORTANCE Importance) {
    // Read only at insertion, so a DPC already queued keeps its place.
    Dpc->Importance = static_cast<UCHAR>(Importance);
}

// --- interrupts -------------------------------------------------------------------------------------------------

ULONG HalGetInterruptVector(INTERFACE_TYPE InterfaceType, ULONG BusNumber, ULONG BusInterruptLevel, ULONG, PKIRQL Irql,
                            PKAFFINITY Affinity) {
    bool bus = InterfaceType == Internal || InterfaceType == Isa || InterfaceType == Eisa || InterfaceType == PCIBus;
    if (!bus || BusNumber > 255 || BusInterruptLevel >= telvio::ntkernel::hal::kInterruptLines)
        return 0;
    *Irql = static_cast<KIRQL>(26 - BusInterruptLevel);
    *Affinity = 1;
    return kVectorBase + BusInterruptLevel;
}

NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine, PVOID ServiceContext,
                            PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql, KIRQL SynchronizeIrql,
                            KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector, KAFFINITY, BOOLEAN) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoConnectInterrupt above PASSIVE_LEVEL");
    // SynchronizeIrql may lie above Irql but not below it, because it is the level at which
    // DeliverLine runs the ISR.
    if (Vector < kVectorBase || Vector >= kVectorBase + telvio::ntkernel::hal::kInterruptLines ||
        ServiceRoutine == nullptr || SynchronizeIrql < Irql || Irql <= DISPATCH_LEVEL)
        return STATUS_INVALID_PARAMETER;
    EnsureKernelStarted();
    auto* i =
        static_cast<PKINTERRUPT>(ArenaAllocate(sizeof(_KINTERRUPT), BlockKind::Object, PoolTag("Intr"), 16, true));
    if (i == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    i->ServiceRoutine = ServiceRoutine;
    i->ServiceContext = ServiceContext;
    i->Lock = SpinLock != nullptr ? SpinLock : &i->OwnLock;
    i->Vector = Vector;
    i->Line = Vector - kVectorBase;
    i->Irql = Irql;
    i->SynchronizeIrql = SynchronizeIrql;
    i->Mode = InterruptMode;
    i->Shared = ShareVector;
    std::lock_guard<std::mutex> lock(KernelLock());
    Line& l = TheCore().lines[i->Line];
    // A line is shared only when every connection asks for it and has the same mode. The first on
    // a line is accepted either way.
    for (PKINTERRUPT other : l.interrupts) {
        if (!other->Shared || !ShareVector || other->Mode != InterruptMode) {
            ArenaFree(i, nullptr);
            return STATUS_INVALID_PARAMETER;
        }
    }
    // The list and the caller's pointer are both set under the lock, so the pointer is there
    // before the ISR can run.
    l.interrupts.push_back(i);
    *InterruptObject = i;
    return STATUS_SUCCESS;
}

void IoDisconnectInterrupt(PKINTERRUPT InterruptObject) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "IoDisconnectInterrupt above PASSIVE_LEVEL");
    {
        std::unique_lock<std::mutex> lock(KernelLock());
        Line& l = TheCore().lines[InterruptObject->Line];
        // The processor thread works from a copy of the list, so the object must not be freed
        // until the delivery is over. On that thread itself the wait would not end.
        while (l.delivering && !OnProcessorThread())
            WaitLocked(lock, -1);
        bool found = false;
        for (auto it = l.interrupts.begin(); it != l.interrupts.end(); ++it) {
            if (*it == InterruptObject) {
                l.interrupts.erase(it);
                found = true;
                break;
            }
        }
        if (!found)
            BugCheck(kInvalidDataAccessTrap, "IoDisconnectInterrupt of an interrupt that is not connected");
    }
    ArenaFree(InterruptObject, nullptr);
}

BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                               PVOID SynchronizeContext) {
    KIRQL old;
    KeRaiseIrql(Interrupt->SynchronizeIrql, &old);
    KeAcquireSpinLockAtDpcLevel(Interrupt->Lock);
    // Runs with the interrupt's lock held, so the routine must not acquire that lock again.
    BOOLEAN result = SynchronizeRoutine(SynchronizeContext);
    KeReleaseSpinLockFromDpcLevel(Interrupt->Lock);
    KeLowerIrql(old);
    return result;
}

// The returned IRQL has to go back to KeReleaseInterruptSpinLock, which undoes the two steps in
// reverse order.
KIRQL KeAcquireInterruptSpinLock(PKINTERRUPT Interrupt) {
    KIRQL old;
    KeRaiseIrql(Interrupt->SynchronizeIrql, &old);
    KeAcquireSpinLockAtDpcLevel(Interrupt->Lock);
    return old;
}

void KeReleaseInterruptSpinLock(PKINTERRUPT Interrupt, KIRQL OldIrql) {
    KeReleaseSpinLockFromDpcLevel(Interrupt->Lock);
    KeLowerIrql(OldIrql);
}

// --- the hardware's side of the lines ---------------------------------------------------------------------------

namespace telvio::ntkernel::hal {

bool RaiseInterrupt(ULONG line) {
    if (line >= kInterruptLines)
        return false;
    EnsureKernelStarted();
    std::lock_guard<std::mutex> lock(KernelLock());
    Line& l = TheCore().lines[line];
    if (l.dropNext > 0) {
        l.dropNext--;
        l.dropped++;
        return false;
    }
    l.edgePending = true;
    KernelWake().notify_all();
    return true;
}

void RaiseInterruptAndWait(ULONG line) {
    if (!RaiseInterrupt(line) || OnProcessorThread())
        return;
    Core& c = TheCore();
    std::unique_lock<std::mutex> lock(KernelLock());
    Line& l = c.lines[line];
    // Waits for all runnable DPCs, not just those of this interrupt. NextDpcLocked skips held
    // ones, so they do not keep it waiting.
    while (l.edgePending || l.delivering || c.processorBusy || NextDpcLocked(c) != nullptr)
        WaitLocked(lock, -1);
}

void SetInterruptLine(ULONG line, bool asserted) {
    if (line >= kInterruptLines)
        return;
    EnsureKernelStarted();
    std::lock_guard<std::mutex> lock(KernelLock());
    Line& l = TheCore().lines[line];
    // Only a rise from low to high can be dropped. The line then stays low, so asserting it again
    // counts as a new rise: with dropNext at 1 the first call is lost and the second gets through.
    if (asserted && !l.asserted && l.dropNext > 0) {
        l.dropNext--;
        l.dropped++;
        return;
    }
    l.asserted = asserted;
    if (!asserted) {
        l.masked = false;
        l.consecutive = 0;
    }
    KernelWake().notify_all();
}

} // namespace telvio::ntkernel::hal

// --- work items -------------------------------------------------------------------------------------------------

void ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE) {
    RequireIrqlAtMost(DISPATCH_LEVEL, "ExQueueWorkItem above DISPATCH_LEVEL");
    // Copied now, so the item may be freed or queued again once this returns, even from its own
    // routine. The queue type is ignored; work runs in order on one worker.
    PWORKER_THREAD_ROUTINE routine = WorkItem->WorkerRoutine;
    PVOID parameter = WorkItem->Parameter;
    QueueWork([routine, parameter] { routine(parameter); });
}

// --- test hooks -------------------------------------------------------------------------------------------------

namespace telvio::ntkernel {

bool WaitForIdleForTesting(DWORD timeoutMilliseconds) {
    Core& c = TheCore();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    std::unique_lock<std::mutex> lock(KernelLock());
    for (;;) {
        // Held DPCs, masked lines and timers not yet due do not count as busy.
        bool busy = c.processorBusy || c.workerBusy || !c.work.empty() || NextDpcLocked(c) != nullptr ||
                    AnyLinePendingLocked(c) || TimerDueLocked(c, Now100ns());
        if (!busy)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // Looks again after 5 ms at the latest, since a timer can become due without a wake.
        KernelWake().wait_for(lock, std::chrono::milliseconds(5));
    }
}

void detail::HoldModuleDpcsForTesting(const void* moduleBase, bool hold) {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(KernelLock());
    if (hold)
        c.heldModules.insert(moduleBase);
    else
        c.heldModules.erase(moduleBase);
    // Lifting a hold may leave runnable DPCs in the queue, so the processor thread is woken to
    // look.
    KernelWake().notify_all();
}

void DropInterruptsForTesting(ULONG line, ULONG count) {
    if (line >= hal::kInterruptLines)
        return;
    std::lock_guard<std::mutex> lock(KernelLock());
    // Replaces the count rather than adding to it, so 0 cancels drops still to come.
    TheCore().lines[line].dropNext = count;
}

ULONG DroppedInterruptsForTesting(ULONG line) {
    if (line >= hal::kInterruptLines)
        return 0;
    std::lock_guard<std::mutex> lock(KernelLock());
    return TheCore().lines[line].dropped;
}

} // namespace telvio::ntkernel
