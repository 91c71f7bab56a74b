/*
 * Keeps events, mutexes, semaphores, threads and processes as records in a segment shared between
 * processes. A handle is first resolved to a KernelRef, then the segment lock is taken and the
 * index and generation are checked again before the object is used. State changes lead to
 * SignalLocked, which hands objects to linked waiters and has them woken. References are counted
 * per object and per holding process, so what a dead process held can be taken back by another
 * one. Functions whose names end in Locked expect the caller to hold the segment lock.
 */
#include "objects.h"

#include "objects_futex.h"
#include "objects_thread.h"
#include "win32/errors.h"
#include "win32/handles.h"
#include "win32/sync.h"
#include "win32/testhooks_objects.h"
#include "win32/thread.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace telvio::win32::detail {
namespace {

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericExecute = 0x20000000u;
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kMaximumAllowed = 0x02000000u;

// The pseudo handles of GetCurrentProcess and GetCurrentThread. They stand for whoever makes the
// call, so ResolveKernelHandle deals with them before any table lookup.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// The step at which a test wants this process stopped inside the lock, and the file that says it got there.
MutexStep g_stopStep = MutexStep::None;
char g_stopMarker[4096];

// Does not return when the step matches: the process then sits inside the segment lock with a
// mutex half changed until it is killed. The marker file is created first, so the test knows when
// that point is reached.
void MaybeStopInStep(MutexStep step) {
    if (g_stopStep != step)
        return;
    int fd = ::open(g_stopMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // pause returns after a handled signal, so it has to be repeated.
    for (;;)
        ::pause();
}

// Asks whether the object is free for anybody. For a mutex this leaves out the owner's right to
// take it again, which CanTakeLocked adds.
bool StillSignalled(const SharedObject& o) {
    switch (o.kind) {
    case Kind::Event:
        return o.signalled != 0;
    case Kind::Semaphore:
        return o.count > 0;
    case Kind::Mutex:
        return o.ownerThread == 0;
    case Kind::Thread:
    case Kind::Process:
        return o.ended != 0;
    case Kind::Free:
        break;
    }
    return false;
}

// Destroys an object nobody refers to or waits on any more.
void MaybeDestroyLocked(ObjectSegment& s, std::uint32_t index) {
    SharedObject& o = s.object(index);
    if (o.kind == Kind::Free || o.refs != 0 || o.waitHead != 0)
        return;
    s.RemoveName(index);
    SegmentHeader& h = s.header();
    switch (o.kind) {
    case Kind::Mutex:
        // An owned mutex is still on the owned list, and freeing it there would leave the list
        // running through a free slot.
        if (o.ownerThread != 0)
            s.ListRemove(h.ownedMutexes, index);
        break;
    case Kind::Process:
        s.ListRemove(h.processes, index);
        // Thread objects can outlive their process object through their own references. Their back
        // link is cleared so that destroying them later does not touch whatever process takes this
        // slot next.
        while (o.threads != 0) {
            std::uint32_t t = o.threads;
            s.ListRemove(o.threads, t);
            s.object(t).process = 0;
        }
        break;
    case Kind::Thread:
        if (o.process != 0 && s.object(o.process).kind == Kind::Process)
            s.ListRemove(s.object(o.process).threads, index);
        break;
    default:
        break;
    }
    s.FreeObject(index);
}

// There is at most one record for each pair of object and process, with a count inside it. Index 0
// means none, here as in the other lists of the segment.
std::uint32_t FindRecord(ObjectSegment& s, std::uint32_t object, std::uint32_t process) {
    for (std::uint32_t r = s.object(object).refHead; r != 0; r = s.ref(r).objectNext) {
        if (s.ref(r).process == process)
            return r;
    }
    return 0;
}

// Each record sits on two lists at once, the object's holders and the process's holdings, and must
// leave both before it is freed. A previous index of 0 marks the head, so the list head is moved
// instead of a neighbour.
void UnlinkRecord(ObjectSegment& s, std::uint32_t r) {
    RefRecord& rec = s.ref(r);
    SharedObject& o = s.object(rec.object);
    if (rec.objectPrev != 0)
        s.ref(rec.objectPrev).objectNext = rec.objectNext;
    else
        o.refHead = rec.objectNext;
    if (rec.objectNext != 0)
        s.ref(rec.objectNext).objectPrev = rec.objectPrev;
    SharedObject& p = s.object(rec.process);
    if (rec.processPrev != 0)
        s.ref(rec.processPrev).processNext = rec.processNext;
    else
        p.heldRefs = rec.processNext;
    if (rec.processNext != 0)
        s.ref(rec.processNext).processPrev = rec.processPrev;
    s.FreeRef(r);
}

// Unlinking comes first and may destroy objects the waiter was the last to keep, so callers must
// look at an object's kind again afterwards.
void CompleteWaiterLocked(ObjectSegment& s, std::uint32_t w, std::uint32_t result) {
    UnlinkWaiterLocked(s, w);
    SharedWaiter& waiter = s.waiter(w);
    waiter.result = result;
    // The result is written before the state is released: a thread that reads state 1 with acquire
    // order also sees the result. The changed sequence number keeps a waiter that is just going to
    // sleep on the old value from missing the wake.
    waiter.state.store(1, std::memory_order_release);
    waiter.seq.fetch_add(1, std::memory_order_release);
    s.WakeAfterUnlock(waiter);
}

// Tries to finish one wait completely. Returns false with nothing taken when the wait cannot be
// met yet.
bool TrySatisfyLocked(ObjectSegment& s, std::uint32_t w) {
    SharedWaiter& waiter = s.waiter(w);
    // A wait for all checks every object before it takes the first, so it never holds a part of
    // them. The lock keeps the objects unchanged between the two passes.
    if (waiter.waitAll) {
        for (std::uint32_t i = 0; i < waiter.count; ++i) {
            if (!CanTakeLocked(s.object(waiter.blocks[i].object), waiter.process, waiter.thread))
                return false;
        }
        std::uint32_t result = WAIT_OBJECT_0;
        for (std::uint32_t i = 0; i < waiter.count; ++i) {
            // The take must stay the left operand, so that it happens for every object even once
            // an abandoned mutex is found. The first abandoned one sets the result: if that is
            // object 1 of three, the wait returns WAIT_ABANDONED_0 + 1.
            if (TakeLocked(s, waiter.blocks[i].object, waiter.process, waiter.thread) && result == WAIT_OBJECT_0)
                result = WAIT_ABANDONED_0 + i;
        }
        CompleteWaiterLocked(s, w, result);
        return true;
    }
    // A wait for any takes the lowest index that is available and leaves the others untouched.
    for (std::uint32_t i = 0; i < waiter.count; ++i) {
        if (CanTakeLocked(s.object(waiter.blocks[i].object), waiter.process, waiter.thread)) {
            bool abandoned = TakeLocked(s, waiter.blocks[i].object, waiter.process, waiter.thread);
            CompleteWaiterLocked(s, w, (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
            return true;
        }
    }
    return false;
}

// Used when nobody could report the real exit status. A requested termination outranks the code
// the process noted on its own way out, and without either the answer is 0.
std::uint32_t ExitCodeOf(const SharedObject& p) {
    if (p.terminateRequested)
        return p.terminateCode;
    if (p.exitHintSet)
        return p.exitHint;
    return 0;
}

// The reaper is stored as a slot index, and the slot may have been given to another object since.
// The generation tells the two apart.
bool ReaperAliveLocked(ObjectSegment& s, const SharedObject& p) {
    if (p.reaper == 0)
        return false;
    const SharedObject& r = s.object(p.reaper);
    if (r.kind != Kind::Process || r.generation != p.reaperGeneration || r.cleaned)
        return false;
    return ProcessAliveLocked(s, p.reaper);
}

// Reads until end of file because files under /proc do not report a usable size. A file that
// cannot be opened gives an empty string.
std::string ReadFile(const char* path) {
    std::string out;
    FILE* f = std::fopen(path, "re");
    if (!f)
        return out;
    char buf[1024];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

} // namespace

// --- references -----------------------------------------------------------------------------------------------

bool AddRefLocked(ObjectSegment& s, std::uint32_t object, std::uint32_t process) {
    std::uint32_t r = FindRecord(s, object, process);
    if (r == 0) {
        r = s.AllocateRef();
        if (r == 0)
            return false;
        RefRecord& rec = s.ref(r);
        rec.object = object;
        rec.process = process;
        SharedObject& o = s.object(object);
        // The new record goes to the head of both lists. Its two previous indexes are not written
        // here, so they must be 0 when AllocateRef hands it out.
        rec.objectNext = o.refHead;
        if (o.refHead != 0)
            s.ref(o.refHead).objectPrev = r;
        o.refHead = r;
        SharedObject& p = s.object(process);
        rec.processNext = p.heldRefs;
        if (p.heldRefs != 0)
            s.ref(p.heldRefs).processPrev = r;
        p.heldRefs = r;
    }
    ++s.ref(r).count;
    ++s.object(object).refs;
    return true;
}

void ReleaseRefLocked(ObjectSegment& s, std::uint32_t object, std::uint32_t process) {
    std::uint32_t r = FindRecord(s, object, process);
    if (r == 0)
        return; // taken back already (the process is on its way out)
    // The record goes when its own count is used up, while the object's total also covers other
    // processes and may stay above 0.
    if (--s.ref(r).count == 0)
        UnlinkRecord(s, r);
    --s.object(object).refs;
    MaybeDestroyLocked(s, object);
}

// A slot can be reused after its object is destroyed. The generation stored in the reference then
// no longer matches, so an old handle does not reach the new object.
bool RefIsLive(ObjectSegment& s, const KernelRef& ref) {
    if (ref.index == 0 || ref.index >= kMaxObjects)
        return false;
    const SharedObject& o = s.object(ref.index);
    return o.kind != Kind::Free && o.generation == ref.generation;
}

// --- signalling -----------------------------------------------------------------------------------------------

bool CanTakeLocked(const SharedObject& o, std::uint32_t process, std::uint32_t thread) {
    // The owning thread may take its mutex again, which is what makes it recursive. Process and
    // thread must both match.
    if (o.kind == Kind::Mutex)
        return o.ownerThread == 0 || (o.ownerProcess == process && o.ownerThread == thread);
    return StillSignalled(o);
}

// Changes the object as a successful wait does, without checking that it may: CanTakeLocked must
// have said yes under the same lock. Returns true only for a mutex whose last owner ended without
// releasing it.
bool TakeLocked(ObjectSegment& s, std::uint32_t index, std::uint32_t process, std::uint32_t thread) {
    SharedObject& o = s.object(index);
    switch (o.kind) {
    case Kind::Event:
        if (!o.manualReset)
            o.signalled = 0;
        return false;
    case Kind::Semaphore:
        --o.count;
        return false;
    case Kind::Mutex:
        // Since CanTakeLocked passed, an owner here is the calling thread itself, and only the
        // depth grows.
        if (o.ownerThread != 0) {
            ++o.recursion;
            return false;
        } else {
            o.ownerProcess = process;
            o.ownerThread = thread;
            o.recursion = 1;
            // The owner is written before the mutex is linked. If the process dies in between,
            // RepairAfterDeathLocked still finds the mutex by its owner and puts it on the list.
            s.ListPush(s.header().ownedMutexes, index);
            MaybeStopInStep(MutexStep::Taking);
            bool abandoned = o.abandoned != 0;
            o.abandoned = 0;
            // Waiters in other processes must now watch this owner: let them look.
            for (std::uint32_t b = o.waitHead; b != 0; b = s.block(b).next) {
                SharedWaiter& other = s.waiter(BlockWaiter(b));
                if (other.process != process) {
                    other.seq.fetch_add(1, std::memory_order_release);
                    s.WakeAfterUnlock(other);
                }
            }
            return abandoned;
        }
    default:
        return false;
    }
}

// An auto-reset event is cleared by the first waiter that takes it, so one wait is released. With
// nobody able to take it, the event stays signalled for a later wait.
void SetEventLocked(ObjectSegment& s, std::uint32_t event) {
    s.object(event).signalled = 1;
    SignalLocked(s, event);
}

void PulseEventLocked(ObjectSegment& s, std::uint32_t event) {
    // Releases whoever waits right now (one waiter for an auto-reset event, all for a manual one), then resets.
    s.object(event).signalled = 1;
    SignalLocked(s, event);
    // A waiter for all that still lacks another object is not released by the pulse and goes on
    // waiting.
    s.object(event).signalled = 0;
}

DWORD ReleaseMutexLocked(ObjectSegment& s, std::uint32_t mutex, std::uint32_t process, std::uint32_t thread) {
    SharedObject& o = s.object(mutex);
    if (o.ownerThread == 0 || o.ownerThread != thread || o.ownerProcess != process)
        return ERROR_NOT_OWNER;
    // Each release undoes one take: at depth 2 the first leaves the mutex owned and only the
    // second frees it.
    if (--o.recursion == 0) {
        // The mutex leaves the list while its owner fields are still set. A process that dies
        // between the two steps still counts as the owner, and the mutex is abandoned rather than
        // lost.
        s.ListRemove(s.header().ownedMutexes, mutex);
        MaybeStopInStep(MutexStep::Releasing);
        o.ownerThread = 0;
        o.ownerProcess = 0;
        SignalLocked(s, mutex);
    }
    return 0;
}

DWORD ReleaseSemaphoreLocked(ObjectSegment& s, std::uint32_t semaphore, LONG count, LONG* previous) {
    SharedObject& o = s.object(semaphore);
    if (count <= 0)
        return ERROR_INVALID_PARAMETER;
    // Written as a subtraction so that the sum cannot overflow. With a maximum of 10 and a count
    // of 8, releasing 2 is accepted and releasing 3 is refused without changing the count.
    if (count > o.maximum - o.count)
        return ERROR_TOO_MANY_POSTS;
    if (previous)
        *previous = o.count;
    o.count += count;
    // The whole amount is added first, then waiters take from it one by one; what is left stays in
    // the count.
    SignalLocked(s, semaphore);
    return 0;
}

// Takes a waiter off the lists of all its objects. A second call does nothing, so a wait that was
// completed and one that is cleaned up may both come here.
void UnlinkWaiterLocked(ObjectSegment& s, std::uint32_t w) {
    SharedWaiter& waiter = s.waiter(w);
    if (!waiter.linked)
        return;
    // Cleared before the first block moves: if this process dies halfway, the repair drops the
    // remaining blocks of this waiter.
    waiter.linked = 0;
    for (std::uint32_t i = 0; i < waiter.count; ++i) {
        WaitBlock& b = waiter.blocks[i];
        SharedObject& o = s.object(b.object);
        if (b.prev != 0)
            s.block(b.prev).next = b.next;
        else
            o.waitHead = b.next;
        if (b.next != 0)
            s.block(b.next).prev = b.prev;
        else
            o.waitTail = b.prev;
        b.next = b.prev = 0;
    }
    // Done only when all blocks are out, as an object whose handles are closed may have lived on
    // just for this wait.
    for (std::uint32_t i = 0; i < waiter.count; ++i)
        MaybeDestroyLocked(s, waiter.blocks[i].object);
}

// Offers the object to its waiters in list order until it is no longer signalled or nobody left
// can take it. With a semaphore count of 2 and three single waits, the first two are served and
// the third stays linked.
void SignalLocked(ObjectSegment& s, std::uint32_t index) {
    SharedObject& o = s.object(index);
    std::uint32_t b = o.waitHead;
    // Serving a waiter can remove the last thing that kept the object, so the kind is checked
    // before its state is used.
    while (b != 0 && o.kind != Kind::Free && StillSignalled(o)) {
        // Only followed when the attempt failed, in which case the list has not changed and this
        // index still holds.
        std::uint32_t next = s.block(b).next;
        if (TrySatisfyLocked(s, BlockWaiter(b)))
            b = o.kind == Kind::Free ? 0 : o.waitHead; // the list changed: start over
        else
            b = next;
    }
}

// Thread 0 stands for all threads of the process. A freed mutex is offered to its waiters at once,
// and the next taker learns from the abandoned flag that the data it guards may be half changed.
void AbandonMutexesLocked(ObjectSegment& s, std::uint32_t process, std::uint32_t thread) {
    // Restart after each one: handing a mutex on can change the owned list.
    for (bool found = true; found;) {
        found = false;
        for (std::uint32_t m = s.header().ownedMutexes; m != 0; m = s.object(m).listNext) {
            SharedObject& o = s.object(m);
            if (o.ownerProcess != process || (thread != 0 && o.ownerThread != thread))
                continue;
            s.ListRemove(s.header().ownedMutexes, m);
            o.ownerProcess = 0;
            o.ownerThread = 0;
            o.recursion = 0;
            o.abandoned = 1;
            // The taker may be another thread of the same process. When the whole process is being
            // given up, that mutex is found and abandoned again; each round uses up a waiter, so
            // the loop ends.
            SignalLocked(s, m);
            found = true;
            break;
        }
    }
}

// --- processes and threads ------------------------------------------------------------------------------------

bool HostProcessInfo(pid_t pid, std::uint64_t& startTime, bool& ended, bool* unreaped) {
    std::string stat = ReadFile(("/proc/" + std::to_string(pid) + "/stat").c_str());
    // The command name may itself contain spaces and parentheses, as in "12 (a) b) S 1", so the
    // fields are counted from the last closing one.
    auto close = stat.rfind(')');
    if (close == std::string::npos) {
        // Signal 0 only tests for existence. EPERM means the process is there but belongs to
        // somebody else.
        if (::kill(pid, 0) == 0 || errno == EPERM) {
            startTime = 0;
            ended = false;
            return true;
        }
        return false;
    }
    // Fields after the command: state is the first, start time the twentieth.
    const char* p = stat.c_str() + close + 1;
    int field = 0;
    char state = '?';
    startTime = 0;
    while (*p) {
        while (*p == ' ')
            ++p;
        if (!*p)
            break;
        if (field == 0)
            state = *p;
        // Field 0 here is the third of the whole line, so the start time, the twenty-second, is at
        // 22 - 3 = 19.
        if (field == 19) {
            startTime = std::strtoull(p, nullptr, 10);
            break;
        }
        while (*p && *p != ' ')
            ++p;
        ++field;
    }
    ended = state == 'Z' || state == 'X' || state == 'x';
    // A zombie has ended but still waits for its parent to collect its status; the other ended
    // states have nothing left to collect.
    if (unreaped)
        *unreaped = state == 'Z';
    return true;
}

// The host reuses process ids, so the start time must agree as well. A start time of 0 on either
// side is unknown and counts as a match.
bool ProcessAliveLocked(ObjectSegment& s, std::uint32_t process) {
    const SharedObject& p = s.object(process);
    if (p.kind != Kind::Process || p.cleaned)
        return false;
    if (p.id == static_cast<std::uint32_t>(::getpid()))
        return true;
    std::uint64_t startTime = 0;
    bool ended = false;
    if (!HostProcessInfo(static_cast<pid_t>(p.id), startTime, ended))
        return false;
    if (ended)
        return false;
    return startTime == 0 || p.startTime == 0 || startTime == p.startTime;
}

// True while the process has ended and its parent has not yet waited for it. The start time is
// compared so that a zombie with a reused id is not mistaken for it.
bool HostUnreapedLocked(const SharedObject& p) {
    std::uint64_t startTime = 0;
    bool ended = false, unreaped = false;
    return HostProcessInfo(static_cast<pid_t>(p.id), startTime, ended, &unreaped) && unreaped &&
           (startTime == 0 || p.startTime == 0 || startTime == p.startTime);
}

// Entries that were already cleaned up are passed over unless orEnded asks for them. Returns 0
// when the table is full. No reference is added here; AttachProcessLocked does that for the
// calling process.
std::uint32_t FindOrCreateProcessLocked(ObjectSegment& s, pid_t pid, std::uint64_t startTime, bool orEnded) {
    for (std::uint32_t i = s.header().processes; i != 0; i = s.object(i).listNext) {
        const SharedObject& p = s.object(i);
        if (p.id == static_cast<std::uint32_t>(pid) && p.startTime == startTime && (orEnded || !p.cleaned))
            return i;
    }
    std::uint32_t index = s.AllocateObject(Kind::Process);
    if (index == 0)
        return 0;
    SharedObject& p = s.object(index);
    p.id = static_cast<std::uint32_t>(pid);
    p.startTime = startTime;
    p.exitCode = STILL_ACTIVE;
    s.ListPush(s.header().processes, index);
    return index;
}

std::uint32_t FindOrCreateThreadLocked(ObjectSegment& s, std::uint32_t process, std::uint32_t thread) {
    SharedObject& p = s.object(process);
    for (std::uint32_t t = p.threads; t != 0; t = s.object(t).listNext) {
        const SharedObject& o = s.object(t);
        // An ended thread may still be held by an open handle while the host gives its id to a new
        // thread. The new one must get its own object.
        if (o.id == thread && !o.ended)
            return t;
    }
    std::uint32_t index = s.AllocateObject(Kind::Thread);
    if (index == 0)
        return 0;
    SharedObject& o = s.object(index);
    o.process = process;
    o.id = thread;
    o.exitCode = STILL_ACTIVE;
    s.ListPush(p.threads, index);
    return index;
}

// Retires a process in up to two visits: one by whoever notices its death, and one by the parent
// that collected its status (reaped, with the real exit code). The cleaned flag makes the taking
// back happen once, while the later visit can still signal the object or correct its code.
void ProcessEndedLocked(ObjectSegment& s, std::uint32_t process, bool reaped, std::uint32_t exitCode) {
    SharedObject& p = s.object(process);
    if (p.kind != Kind::Process)
        return;
    ++p.refs; // keep it while taking back what it held
    std::uint32_t code = reaped ? exitCode : ExitCodeOf(p);
    if (!p.cleaned) {
        p.cleaned = 1;
        AbandonMutexesLocked(s, process, 0);
        // Restart after each one: waking a waiter can destroy thread objects of the list.
        for (bool found = true; found;) {
            found = false;
            for (std::uint32_t t = p.threads; t != 0; t = s.object(t).listNext) {
                SharedObject& o = s.object(t);
                if (o.ended)
                    continue;
                o.ended = 1;
                o.exitCode = code;
                SignalLocked(s, t);
                found = true;
                break;
            }
        }
        // A dead waiter left on a list could still take a semaphore count or an auto-reset event
        // that nobody would then use.
        for (std::uint32_t w = 1; w < s.header().waiterHighWater; ++w) {
            SharedWaiter& waiter = s.waiter(w);
            if (waiter.inUse && waiter.process == process) {
                UnlinkWaiterLocked(s, w);
                s.FreeWaiter(w);
            }
        }
        // Children of this process lose their reaper, so their end can be announced without
        // waiting for a report that will not come.
        for (std::uint32_t i = s.header().processes; i != 0; i = s.object(i).listNext) {
            if (s.object(i).reaper == process)
                s.object(i).reaper = 0;
        }
        // The whole count is returned at once: a record for three handles lowers the object's
        // total by 3. Index and count are copied first because unlinking frees the record.
        while (p.heldRefs != 0) {
            std::uint32_t r = p.heldRefs;
            std::uint32_t object = s.ref(r).object;
            std::uint32_t count = s.ref(r).count;
            UnlinkRecord(s, r);
            s.object(object).refs -= count;
            MaybeDestroyLocked(s, object);
        }
    }
    // Until its host parent has waited for it, the parent may not yet have recorded it, and its object is the
    // only place its whole exit code is kept.
    if (p.selfRef && (reaped || !HostUnreapedLocked(p))) {
        p.selfRef = 0;
        --p.refs;
    }
    // While a living reaper has still to report, the object is not signalled, so no waiter reads
    // an exit code that is only assumed. Without a reaper, the code from ExitCodeOf has to do.
    if (!p.ended && (reaped || !ReaperAliveLocked(s, p))) {
        p.ended = 1;
        p.exitCode = code;
        SignalLocked(s, process);
    } else if (reaped) {
        // The end was announced earlier with an assumed code, which the collected one now
        // replaces.
        p.exitCode = code;
    }
    --p.refs;
    MaybeDestroyLocked(s, process);
}

// Brings the segment back into order after a lock holder died in the middle of a change. The lists
// come first, because retiring dead processes walks and edits them; handing out objects and waking
// waiters come last, when owners and links are right again.
void RepairAfterDeathLocked(ObjectSegment& s) {
    SegmentHeader& h = s.header();
    // The owned list is rebuilt from the owners the mutexes name: the dead process may have been linking one in
    // or out, and a mutex missing from the list would never be abandoned.
    h.ownedMutexes = 0;
    // Runs from the highest slot in use down to 1; slot 0 is not an object. With a high water mark
    // of 4 it visits 3, 2 and 1.
    for (std::uint32_t i = h.objectHighWater; i-- > 1;) {
        SharedObject& o = s.object(i);
        if (o.kind != Kind::Mutex)
            continue;
        o.listNext = o.listPrev = 0;
        if (o.ownerThread == 0) {
            // Finishes a release that had cleared the thread but not yet the rest.
            o.ownerProcess = 0;
            o.recursion = 0;
        } else {
            if (o.recursion == 0)
                o.recursion = 1;
            s.ListPush(h.ownedMutexes, i);
        }
    }
    // Wait lists are rebuilt the same way, from their heads: only blocks of waiters that finished linking in
    // stay (a dead thread may have been linking its blocks in or out).
    const std::uint32_t maxSteps = kMaxWaiters * kMaxWaitObjects;
    for (std::uint32_t i = 1; i < h.objectHighWater; ++i) {
        SharedObject& o = s.object(i);
        std::uint32_t b = o.waitHead, last = 0, steps = 0;
        o.waitHead = o.waitTail = 0;
        if (o.kind == Kind::Free)
            continue;
        for (; b != 0 && BlockWaiter(b) < kMaxWaiters && steps < maxSteps; ++steps) {
            WaitBlock& block = s.block(b);
            // Read before the links of this block are rewritten below.
            const std::uint32_t next = block.next;
            const SharedWaiter& waiter = s.waiter(BlockWaiter(b));
            // A block stays only if its waiter is in use, completely linked, counts this slot and
            // names this very object.
            if (waiter.inUse && waiter.linked && BlockSlot(b) < waiter.count && block.object == i) {
                block.prev = last;
                block.next = 0;
                if (last != 0)
                    s.block(last).next = b;
                else
                    o.waitHead = b;
                o.waitTail = b;
                last = b;
            }
            b = next;
        }
    }
    // Needs the rebuilt lists: it abandons the dead owner's mutexes and unlinks its waiters.
    CollectDeadProcessesLocked(s);
    // A release or set that stopped before handing the object on, and wakes that were owed when the lock
    // holder died: hand out what is free and let every waiter look again.
    for (std::uint32_t i = 1; i < h.objectHighWater; ++i) {
        if (s.object(i).kind != Kind::Free && s.object(i).waitHead != 0)
            SignalLocked(s, i);
    }
    for (std::uint32_t w = 1; w < h.waiterHighWater; ++w) {
        SharedWaiter& waiter = s.waiter(w);
        if (waiter.inUse) {
            // Waiters may wake without a result here. The new sequence number only makes them look
            // at their wait again.
            waiter.seq.fetch_add(1, std::memory_order_release);
            s.WakeAfterUnlock(waiter);
        }
    }
}

// Retires processes that died without cleaning up after themselves. Each change can free entries
// of the list being walked, so the walk starts again from the head, and it ends after a pass that
// changed nothing.
void CollectDeadProcessesLocked(ObjectSegment& s) {
    const auto self = static_cast<std::uint32_t>(::getpid());
    for (bool found = true; found;) {
        found = false;
        for (std::uint32_t i = s.header().processes; i != 0; i = s.object(i).listNext) {
            SharedObject& p = s.object(i);
            if (p.id == self)
                continue;
            if (p.cleaned) {
                // Kept while unreaped; its parent has waited for it, or has ended, since.
                if (p.selfRef && !HostUnreapedLocked(p)) {
                    p.selfRef = 0;
                    --p.refs;
                    MaybeDestroyLocked(s, i);
                    found = true;
                    break;
                }
                continue;
            }
            if (!ProcessAliveLocked(s, i)) {
                ProcessEndedLocked(s, i, false, 0);
                found = true;
                break;
            }
        }
    }
}

std::uint32_t AttachProcessLocked(ObjectSegment& s) {
    // Slots of dead processes are given back first, so that there may be room for this one.
    CollectDeadProcessesLocked(s);
    pid_t pid = ::getpid();
    std::uint64_t startTime = 0;
    bool ended = false;
    HostProcessInfo(pid, startTime, ended);
    std::uint32_t index = FindOrCreateProcessLocked(s, pid, startTime);
    if (index == 0)
        return 0;
    SharedObject& p = s.object(index);
    if (!p.selfRef) {
        // The process holds its own object once, however often it attaches, so the object lasts as
        // long as the process even without a handle to it.
        p.selfRef = 1;
        ++p.refs;
    }
    return index;
}

// Gives a process killed by a host signal the exit code that a Windows program failing in the same
// way would leave. Signals without a counterpart give 1.
std::uint32_t ExitCodeForSignal(int signal) {
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return 0xC0000005u; // access violation
    case SIGILL:
        return 0xC000001Du; // illegal instruction
    case SIGFPE:
        return 0xC0000094u; // integer division by zero
    case SIGABRT:
        return 3; // what abort() leaves on Windows
    default:
        return 1;
    }
}

// --- handles --------------------------------------------------------------------------------------------------

DWORD FullAccess(Kind kind) {
    switch (kind) {
    case Kind::Event:
        return EVENT_ALL_ACCESS;
    case Kind::Mutex:
        return MUTEX_ALL_ACCESS;
    case Kind::Semaphore:
        return SEMAPHORE_ALL_ACCESS;
    default:
        return STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;
    }
}

DWORD MapGenericAccess(Kind kind, DWORD access) {
    const DWORD full = FullAccess(kind);
    // Asking for everything, or for the most that can be had, both give full access, as no finer
    // permissions are kept per object.
    if (access & (kGenericAll | kMaximumAllowed))
        return full;
    DWORD modify = kind == Kind::Mutex ? MUTEX_MODIFY_STATE : (kind == Kind::Event ? EVENT_MODIFY_STATE : 0x0002);
    // Specific rights pass through and generic ones are translated to them: generic write plus
    // generic execute on an event gives EVENT_MODIFY_STATE and SYNCHRONIZE. Bits the kind does not
    // know are dropped.
    DWORD out = access & full;
    if (access & kGenericRead)
        out |= READ_CONTROL | 0x0001;
    if (access & kGenericWrite)
        out |= modify;
    if (access & kGenericExecute)
        out |= SYNCHRONIZE;
    return out & full;
}

// Turns a handle into a reference and checks its rights, setting the last error on failure. The
// segment is not locked on return, so the object may go away meanwhile; callers must lock and test
// RefIsLive, as LockedObject does.
bool ResolveKernelHandle(HANDLE handle, DWORD requiredAccess, KernelRef& ref) {
    if (handle == kCurrentProcess) {
        ObjectSegment* s = ObjectSegment::Current();
        if (!s) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        SegmentLock lock(*s);
        std::uint32_t self = s->SelfLocked();
        if (self == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // A pseudo handle carries full access, so the required rights need no check on this path.
        ref = KernelRef{s, self, s->object(self).generation, FullAccess(Kind::Process)};
        return true;
    }
    if (handle == kCurrentThread) {
        ThreadState& ts = CurrentThreadState();
        if (!EnsureOwnThreadObject(ts)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        ref = ts.self;
        ref.access = FullAccess(Kind::Thread);
        return true;
    }
    if (!LookupKernelObject(handle, ref)) {
        // Some handles belong to a local object that is waited on through a kernel object of its
        // own. The second lookup uses that handle instead.
        auto local = LookupLocalObject(handle);
        HANDLE wait = local && local->IsWaitable() ? local->WaitHandle() : nullptr;
        if (!wait || wait == handle || !LookupKernelObject(wait, ref)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    }
    // Every required bit must have been granted: a handle opened with SYNCHRONIZE alone can be
    // waited on, but an operation that also needs a modify right is refused.
    if ((requiredAccess & ~ref.access) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// On success the segment stays locked until the destructor runs, so the object cannot change or
// vanish in between. On failure nothing stays locked, segment_ is not set and the last error tells
// why.
LockedObject::LockedObject(HANDLE handle, Kind kind, DWORD requiredAccess) {
    KernelRef ref;
    if (!ResolveKernelHandle(handle, requiredAccess, ref))
        return;
    ref.segment->Lock();
    // Another thread may have closed the handle between the lookup and the lock, so the reference
    // is tested again here.
    if (!RefIsLive(*ref.segment, ref) || ref.segment->object(ref.index).kind != kind) {
        ref.segment->Unlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return;
    }
    segment_ = ref.segment;
    ref_ = ref;
}

LockedObject::~LockedObject() {
    if (segment_)
        segment_->Unlock();
}

// Only enters the object in the handle table. The reference that belongs to the handle must
// already have been added with AddRefLocked.
HANDLE NewHandleLocked(ObjectSegment& s, std::uint32_t object, DWORD access) {
    return InsertKernelObject(KernelRef{&s, object, s.object(object).generation, access});
}

// Counts one more handle of this process on the object. It fails if the object has gone since the
// reference was copied.
bool AddHandleReference(const KernelRef& ref) {
    SegmentLock lock(*ref.segment);
    std::uint32_t self = ref.segment->SelfLocked();
    if (self == 0 || !RefIsLive(*ref.segment, ref)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!AddRefLocked(*ref.segment, ref.index, self)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

void ReleaseHandleReference(const KernelRef& ref) {
    SegmentLock lock(*ref.segment);
    std::uint32_t self = ref.segment->SelfLocked();
    // Does nothing when the object is gone or its slot has a new owner, so a late close cannot
    // take a reference from somebody else.
    if (self != 0 && RefIsLive(*ref.segment, ref))
        ReleaseRefLocked(*ref.segment, ref.index, self);
}

namespace {

// Strips the namespace prefix and checks the name; an empty result means unnamed.
bool NormaliseName(LPCSTR name, std::string& out, DWORD& error) {
    out.clear();
    if (!name || !*name)
        return true;
    std::string s = name;
    // Both prefixes are dropped regardless of case, so "Global\A" and "Local\A" name the same
    // object. Only one is removed: "Global\Local\A" keeps a backslash and is refused below.
    for (const char* ns : {"Global\\", "Local\\"}) {
        std::size_t n = std::strlen(ns);
        if (s.size() >= n && strncasecmp(s.c_str(), ns, n) == 0) {
            s.erase(0, n);
            break;
        }
    }
    // A prefix with nothing after it is an error, unlike an empty name, which means unnamed.
    if (s.empty()) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    if (s.find('\\') != std::string::npos) {
        error = ERROR_PATH_NOT_FOUND; // no object folders below the namespace
        return false;
    }
    if (s.size() > kMaxNameLength) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    out = std::move(s);
    return true;
}

} // namespace

// Creates an object or, if the name is taken by one of the same kind, opens that one and sets
// ERROR_ALREADY_EXISTS. In the second case the wanted state, counts and ownership are ignored.
HANDLE CreateKernelObject(const NewObject& wanted, LPCSTR name) {
    std::string normalised;
    DWORD error = 0;
    if (!NormaliseName(name, normalised, error)) {
        SetLastError(error);
        return nullptr;
    }
    if (wanted.kind == Kind::Semaphore &&
        (wanted.maximumCount <= 0 || wanted.initialCount < 0 || wanted.initialCount > wanted.maximumCount)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectSegment* s = ObjectSegment::Current();
    if (!s) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ThreadState& ts = CurrentThreadState();
    ThreadState::SegmentSlot& slot = ts.SlotFor(*s);
    bool existed = false;
    KernelRef ref{s, 0, 0, FullAccess(wanted.kind)};
    {
        SegmentLock lock(*s);
        std::uint32_t self = s->SelfLocked();
        if (self == 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::uint32_t index = normalised.empty() ? 0 : s->FindName(normalised.c_str());
        if (index != 0) {
            // All kinds share one set of names, so an event cannot be created under the name of a
            // mutex.
            if (s->object(index).kind != wanted.kind) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            existed = true;
        } else {
            index = s->AllocateObject(wanted.kind);
            if (index == 0) {
                // The table may be full of objects that only dead processes hold. They are
                // collected and the allocation is tried once more.
                CollectDeadProcessesLocked(*s);
                index = s->AllocateObject(wanted.kind);
            }
            if (index == 0) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            SharedObject& o = s->object(index);
            o.manualReset = wanted.manualReset ? 1 : 0;
            o.signalled = wanted.initialState ? 1 : 0;
            o.count = wanted.initialCount;
            o.maximum = wanted.maximumCount;
            if (!normalised.empty())
                s->InsertName(index, normalised.c_str());
        }
        if (!AddRefLocked(*s, index, self)) {
            // A new object has no reference yet and is removed again; an existing one is kept by
            // its other holders.
            MaybeDestroyLocked(*s, index);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        // Ownership is taken under the same lock that made the object visible by name, so no other
        // process can get in first. Opening an existing mutex does not make the caller its owner.
        if (!existed && wanted.kind == Kind::Mutex && wanted.initialOwner) {
            TakeLocked(*s, index, self, ts.tid);
            slot.mutexes = true;
        }
        ref.index = index;
        ref.generation = s->object(index).generation;
    }
    // The lock is already released; the reference added above keeps the object alive until the
    // handle exists.
    HANDLE h = InsertKernelObject(ref);
    // Success is set explicitly as well, since callers test for ERROR_ALREADY_EXISTS and must not
    // see an old value.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// Opens by name and never creates. The handle gets only the rights asked for, while
// CreateKernelObject grants full access.
HANDLE OpenKernelObject(Kind kind, DWORD desiredAccess, LPCSTR name) {
    std::string normalised;
    DWORD error = 0;
    if (!name || !NormaliseName(name, normalised, error) || normalised.empty()) {
        // No error has been set when the name is null or empty; both are reported as an invalid
        // parameter.
        SetLastError(error != 0 ? error : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectSegment* s = ObjectSegment::Current();
    if (!s) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    KernelRef ref{s, 0, 0, MapGenericAccess(kind, desiredAccess)};
    {
        SegmentLock lock(*s);
        std::uint32_t self = s->SelfLocked();
        std::uint32_t index = s->FindName(normalised.c_str());
        if (index == 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (s->object(index).kind != kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (self == 0 || !AddRefLocked(*s, index, self)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        ref.index = index;
        ref.generation = s->object(index).generation;
    }
    return InsertKernelObject(ref);
}

// --- the end of this process ----------------------------------------------------------------------------------

namespace {

void ReleaseSegmentOnExit(ObjectSegment& s, void* context) {
    int exitCode = *static_cast<int*>(context);
    SegmentLock lock(s);
    // Only a process attached in this very process (not its parent before a fork).
    std::uint32_t self = 0;
    // The entry is looked up by process id rather than attached, so a segment this process never
    // used is left alone.
    for (std::uint32_t i = s.header().processes; i != 0; i = s.object(i).listNext) {
        const SharedObject& p = s.object(i);
        if (p.id == static_cast<std::uint32_t>(::getpid()) && !p.cleaned)
            self = i;
    }
    if (self == 0)
        return;
    SharedObject& p = s.object(self);
    // Noted for ExitCodeOf, which uses it when the end of the process is seen but nobody can
    // report its status.
    p.exitHintSet = 1;
    p.exitHint = static_cast<std::uint32_t>(exitCode);
    AbandonMutexesLocked(s, self, 0);
    // Handles and thread holds go now, so named objects vanish with the process as they should; the object of
    // the process itself and the slots of threads still blocked go when the process is seen ended.
    ++p.refs;
    while (p.heldRefs != 0) {
        std::uint32_t r = p.heldRefs;
        std::uint32_t object = s.ref(r).object;
        std::uint32_t count = s.ref(r).count;
        UnlinkRecord(s, r);
        s.object(object).refs -= count;
        MaybeDestroyLocked(s, object);
    }
    // The object itself stays on the process list with its exit hint; it is neither marked ended
    // nor destroyed here, because the process is still running.
    --p.refs;
}

} // namespace

void ReleaseProcessOnExit(int exitCode) {
    // A parent learns only 8 bits from the host; a larger code goes through this process's object.
    if ((static_cast<unsigned>(exitCode) & ~0xFFu) != 0) {
        if (ObjectSegment* s = ObjectSegment::Current()) {
            SegmentLock lock(*s);
            // The call matters for its effect, not its result: this process must have an object
            // that can carry the code. An exit code of 256, for example, would reach the parent as
            // 0 through the host alone.
            s->SelfLocked();
        }
    }
    DropKernelHandles();
    ObjectSegment::ForEach(&ReleaseSegmentOnExit, &exitCode);
}

} // namespace telvio::win32::detail

namespace telvio::win32 {

// The path is written before the step is armed, so a stop finds the marker name complete. A null
// path is stored as an empty one.
void StopInMutexStepForTesting(MutexStep step, const char* markerPath) {
    std::snprintf(detail::g_stopMarker, sizeof detail::g_stopMarker, "%s", markerPath ? markerPath : "");
    detail::g_stopStep = step;
}

std::vector<PrefixProcess> RunningPrefixProcessesForTesting() {
    std::vector<PrefixProcess> running;
    detail::ObjectSegment::ForEach(
        [](detail::ObjectSegment& s, void* context) {
            // ForEach takes a plain function and a context pointer, so the lambda captures nothing
            // and reaches the vector through the context.
            auto& found = *static_cast<std::vector<PrefixProcess>*>(context);
            const auto self = static_cast<std::uint32_t>(::getpid());
            detail::SegmentLock lock(s);
            for (std::uint32_t i = s.header().processes; i != 0; i = s.object(i).listNext) {
                const detail::SharedObject& p = s.object(i);
                // An entry can outlive its process until somebody collects it, so the host is
                // asked as well. The start time is returned with the id because ids are reused.
                if (p.id != self && !p.ended && detail::ProcessAliveLocked(s, i))
                    found.push_back(PrefixProcess{p.id, p.startTime});
            }
        },
        &running);
    return running;
}

// Gives one prefix for each segment that ForEach visits, in that order.
std::vector<std::string> UsedPrefixesForTesting() {
    std::vector<std::string> prefixes;
    detail::ObjectSegment::ForEach(
        [](detail::ObjectSegment& s, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(s.prefix());
        },
        &prefixes);
    return prefixes;
}

} // namespace telvio::win32
