// The prefix's shared segment of kernel objects (internal to platform/win32).
//
// Every kernel object (event, mutex, semaphore, thread, process) of every process of a prefix is a slot in one
// POSIX shared-memory segment, named after a hash of the prefix path. One process-shared robust mutex guards
// all of it. A blocked thread owns a waiter slot with its own futex word: whoever signals an object hands it to
// the waiters it satisfies (the NT way) and wakes exactly those, so a wake costs one futex call and PulseEvent,
// auto-reset events and wait-all keep their meaning. Indices are 32-bit, 0 is "none" in every table.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <string>

namespace telvio::win32::detail {

inline constexpr std::uint32_t kMaxObjects = 16384;
inline constexpr std::uint32_t kMaxWaiters = 4096;
inline constexpr std::uint32_t kMaxRefRecords = 32768;
inline constexpr std::uint32_t kNameBuckets = 4096;
inline constexpr std::uint32_t kMaxWaitObjects = 64;
inline constexpr std::uint32_t kMaxNameLength = 260;

enum class Kind : std::uint32_t { Free = 0, Event = 1, Mutex = 2, Semaphore = 3, Thread = 4, Process = 5 };

struct SharedObject {
    Kind kind;
    std::uint32_t generation; // changes each time the slot is freed, so stale handles are caught
    std::uint32_t refs;       // handles in every process, plus a running thread's hold on its own object
    std::uint32_t nameHash;
    std::uint32_t nameNext; // chain of the name bucket
    std::uint32_t waitHead; // FIFO of wait blocks
    std::uint32_t waitTail;
    std::uint32_t refHead;  // reference records: which processes hold it
    std::uint32_t listNext; // free list, owned-mutex list, process list or a process's thread list
    std::uint32_t listPrev;
    // event
    std::uint32_t manualReset;
    std::uint32_t signalled;
    // mutex
    std::uint32_t ownerProcess;
    std::uint32_t ownerThread;
    std::uint32_t recursion;
    std::uint32_t abandoned;
    // semaphore
    std::int32_t count;
    std::int32_t maximum;
    // thread: its process object and priority; thread and process: id, exit code, end
    std::uint32_t process;
    std::int32_t priority;
    std::uint32_t id;
    std::uint32_t exitCode;
    std::uint32_t ended;
    // process
    std::uint64_t startTime; // host start time, tells a reused pid apart
    std::uint32_t threads;   // its thread objects
    std::uint32_t heldRefs;  // reference records it holds
    std::uint32_t reaper;    // process object of the parent that collects its exit status
    std::uint32_t reaperGeneration;
    std::uint32_t terminateRequested;
    std::uint32_t terminateCode;
    std::uint32_t exitHintSet; // the code it passed to exit, recorded on its way out
    std::uint32_t exitHint;
    std::uint32_t cleaned; // its handles, waits and mutexes were taken back
    std::uint32_t selfRef; // the process holds its own object while it runs
    char name[kMaxNameLength + 1];
};

struct WaitBlock {
    std::uint32_t object;
    std::uint32_t next;
    std::uint32_t prev;
};

struct SharedWaiter {
    std::atomic<std::uint32_t> seq;   // futex word: bumped on every wake
    std::atomic<std::uint32_t> state; // 0 waiting, 1 satisfied
    std::uint32_t result;
    std::uint32_t inUse;
    std::uint32_t linked;
    std::uint32_t process;
    std::uint32_t thread;
    std::uint32_t count;
    std::uint32_t waitAll;
    std::uint32_t nextFree;
    WaitBlock blocks[kMaxWaitObjects];
};

struct RefRecord {
    std::uint32_t object;
    std::uint32_t process;
    std::uint32_t count;
    std::uint32_t objectNext;
    std::uint32_t objectPrev;
    std::uint32_t processNext;
    std::uint32_t processPrev;
    std::uint32_t nextFree;
};

struct SegmentHeader {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t totalSize;
    std::atomic<std::uint32_t> ready;
    char prefix[4096];
    pthread_mutex_t lock;
    std::uint32_t objectHighWater;
    std::uint32_t objectFree;
    std::uint32_t waiterHighWater;
    std::uint32_t waiterFree;
    std::uint32_t refHighWater;
    std::uint32_t refFree;
    std::uint32_t ownedMutexes;
    std::uint32_t processes;
    std::uint32_t buckets[kNameBuckets];
};

inline std::uint32_t BlockId(std::uint32_t waiter, std::uint32_t slot) {
    return waiter * kMaxWaitObjects + slot;
}
inline std::uint32_t BlockWaiter(std::uint32_t id) {
    return id / kMaxWaitObjects;
}
inline std::uint32_t BlockSlot(std::uint32_t id) {
    return id % kMaxWaitObjects;
}

// Changes in a child made by fork(): the child is a new process that must not act for its parent.
std::uint64_t ForkEpoch();

class ObjectSegment {
public:
    // The segment of the current prefix (re-opened when the prefix changes). Null only when shared memory is
    // unavailable, with the error in `error`.
    static ObjectSegment* Current();
    // Every segment this process has mapped (old prefixes stay mapped: handles into them stay valid).
    static void ForEach(void (*fn)(ObjectSegment&, void*), void* context);

    ObjectSegment(const ObjectSegment&) = delete;
    ObjectSegment& operator=(const ObjectSegment&) = delete;

    const std::string& prefix() const { return prefix_; }

    void Lock();
    void Unlock();
    // Wakes a waiter's futex once the lock is released (a thread woken inside the lock would only block on
    // it). Lock held.
    void WakeAfterUnlock(SharedWaiter& waiter);

    SegmentHeader& header() { return *header_; }
    SharedObject& object(std::uint32_t index) { return objects_[index]; }
    SharedWaiter& waiter(std::uint32_t index) { return waiters_[index]; }
    RefRecord& ref(std::uint32_t index) { return refs_[index]; }
    WaitBlock& block(std::uint32_t id) { return waiters_[BlockWaiter(id)].blocks[BlockSlot(id)]; }

    // The process object of this process, attached on first use (after a fork, the child's own). Lock held.
    std::uint32_t SelfLocked();

    // Slot tables; lock held. Allocation returns 0 when the table is full.
    std::uint32_t AllocateObject(Kind kind);
    void FreeObject(std::uint32_t index);
    std::uint32_t AllocateWaiter(std::uint32_t process, std::uint32_t thread);
    void FreeWaiter(std::uint32_t index);
    std::uint32_t AllocateRef();
    void FreeRef(std::uint32_t index);

    // Named objects; lock held.
    std::uint32_t FindName(const char* name) const;
    void InsertName(std::uint32_t index, const char* name);
    void RemoveName(std::uint32_t index);

    // Doubly linked lists through listNext/listPrev; lock held.
    void ListPush(std::uint32_t& head, std::uint32_t index);
    void ListRemove(std::uint32_t& head, std::uint32_t index);

private:
    ObjectSegment() = default;
    static ObjectSegment* OpenForPrefix(const std::string& prefix);
    bool Map(const std::string& prefix);
    std::uint32_t AttachSelfLocked();

    std::string prefix_;
    std::string shmName_;
    SegmentHeader* header_ = nullptr;
    SharedObject* objects_ = nullptr;
    SharedWaiter* waiters_ = nullptr;
    RefRecord* refs_ = nullptr;
    std::uint32_t self_ = 0;
    std::uint32_t selfGeneration_ = 0;
    std::uint64_t selfEpoch_ = ~0ull;
    bool collecting_ = false;
};

// Scoped lock of a segment.
class SegmentLock {
public:
    explicit SegmentLock(ObjectSegment& segment) : segment_(segment) { segment_.Lock(); }
    ~SegmentLock() { segment_.Unlock(); }
    SegmentLock(const SegmentLock&) = delete;
    SegmentLock& operator=(const SegmentLock&) = delete;

private:
    ObjectSegment& segment_;
};

// How deep the calling thread is inside the platform's internal locks (the segment's, the handle table's ...).
// SuspendThread never stops a thread inside one: it stops as it leaves the last, so suspending a thread cannot
// wedge the platform for everyone else.
int SegmentLockDepth();
void EnterInternalLock();
void LeaveInternalLock();

template <class Mutex> class InternalLock {
public:
    explicit InternalLock(Mutex& m) : m_(m) {
        EnterInternalLock();
        m_.lock();
    }
    ~InternalLock() {
        m_.unlock();
        LeaveInternalLock();
    }
    InternalLock(const InternalLock&) = delete;
    InternalLock& operator=(const InternalLock&) = delete;

private:
    Mutex& m_;
};

} // namespace telvio::win32::detail
