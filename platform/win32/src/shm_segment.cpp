/*
 * Holds a prefix's kernel objects, waiters and reference records in fixed tables in shared memory,
 * and the lock around them. Map lays the tables over the segment; slots name each other by index,
 * since each process may map the segment at another address, and index 0 means none. The
 * allocators and the name and list methods take no lock themselves, so callers go through Lock
 * first. Lock also repairs the tables after a process died inside, and Unlock sends the wakes
 * queued meanwhile.
 */
#include "shm_segment.h"

#include "objects.h"
#include "objects_thread.h"
#include "win32/prefix.h"
#include "win32/sharedsegment.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/futex.h>
#include <mutex>
#include <sys/syscall.h>
#include <vector>

namespace telvio::win32::detail {
namespace {

constexpr std::uint32_t kMagic = 0x4B4F4254; // "TBOK"
constexpr std::uint32_t kVersion = 1;

constexpr std::size_t Align(std::size_t n) {
    // Rounds up to a multiple of 64: 1 and 64 give 64, 65 gives 128.
    return (n + 63) & ~std::size_t{63};
}
constexpr std::size_t kObjectsOffset = Align(sizeof(SegmentHeader));
constexpr std::size_t kWaitersOffset = kObjectsOffset + Align(sizeof(SharedObject) * kMaxObjects);
constexpr std::size_t kRefsOffset = kWaitersOffset + Align(sizeof(SharedWaiter) * kMaxWaiters);
constexpr std::size_t kTotalSize = kRefsOffset + Align(sizeof(RefRecord) * kMaxRefRecords);

static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "futex words must be plain words");
static_assert(sizeof(std::atomic<std::uint32_t>) == 4, "futex words are 32-bit");

// Goes up in each forked child, so an identity cached before the fork no longer matches there.
std::atomic<std::uint64_t> g_forkEpoch{0};

// Locks this thread is inside, nested ones included; a pending suspension runs when it is back at
// 0.
thread_local int t_lockDepth __attribute__((tls_model("initial-exec"))) = 0;

// Wakes owed by the calling thread, done when it releases the segment lock.
constexpr int kMaxPendingWakes = 64;
thread_local SharedWaiter* t_pendingWakes[kMaxPendingWakes] __attribute__((tls_model("initial-exec")));
thread_local int t_pendingWakeCount __attribute__((tls_model("initial-exec"))) = 0;

// No FUTEX_PRIVATE_FLAG: the waiter may be a thread of another process.
void WakeNow(SharedWaiter& waiter) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&waiter.seq), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

std::uint32_t Hash32(const char* s) {
    std::uint32_t h = 2166136261u;
    for (; *s; ++s) {
        h ^= static_cast<unsigned char>(*s);
        h *= 16777619u;
    }
    return h;
}

void Initialise(void* base, const std::string& prefix) {
    auto* h = static_cast<SegmentHeader*>(base);
    h->magic = kMagic;
    h->version = kVersion;
    h->totalSize = kTotalSize;
    std::snprintf(h->prefix, sizeof h->prefix, "%s", prefix.c_str());
    shm::InitRobustMutex(h->lock);
    // Slot 0 is never handed out, because index 0 ends the lists.
    h->objectHighWater = 1;
    h->waiterHighWater = 1;
    h->refHighWater = 1;
    // Stored last: a creator that dies earlier leaves 0, and the next process to map the segment
    // starts over.
    h->ready.store(1);
}

shm::Found Validate(const void* base, const std::string& prefix) {
    const auto* h = static_cast<const SegmentHeader*>(base);
    // Checked first, since the other fields may be half written while it is 0.
    if (h->ready.load() == 0)
        return shm::Found::Unfinished;
    if (h->magic != kMagic || h->version != kVersion || std::strncmp(h->prefix, prefix.c_str(), sizeof h->prefix) != 0)
        return shm::Found::Foreign;
    return shm::Found::Ours;
}

std::string PrefixOf(const void* header) {
    const auto* h = static_cast<const SegmentHeader*>(header);
    return h->magic == kMagic ? std::string(h->prefix, strnlen(h->prefix, sizeof h->prefix)) : std::string();
}

constexpr shm::SegmentLayout kLayout{"k1", kTotalSize, sizeof(SegmentHeader), &Initialise, &Validate, &PrefixOf};

void RemoveStaleSegments() {
    shm::RemoveStaleNowAndThen(kLayout);
}

void OnForkChild() {
    g_forkEpoch.fetch_add(1);
}

[[maybe_unused]] const bool s_atfork = [] {
    ::pthread_atfork(nullptr, nullptr, &OnForkChild);
    return true;
}();

} // namespace

std::uint64_t ForkEpoch() {
    return g_forkEpoch.load(std::memory_order_relaxed);
}

int SegmentLockDepth() {
    return t_lockDepth;
}

void EnterInternalLock() {
    ++t_lockDepth;
}

// With nested locks, leaving the inner one takes the depth from 2 to 1 and nothing runs; a thread
// suspended there would keep the outer lock.
void LeaveInternalLock() {
    if (--t_lockDepth == 0)
        RunPendingSuspension();
}

ObjectSegment* ObjectSegment::Current() {
    return shm::PerPrefix<ObjectSegment>::Current(&OpenForPrefix, &RemoveStaleSegments);
}

void ObjectSegment::ForEach(void (*fn)(ObjectSegment&, void*), void* context) {
    for (ObjectSegment* s : shm::PerPrefix<ObjectSegment>::All())
        fn(*s, context);
}

ObjectSegment* ObjectSegment::OpenForPrefix(const std::string& prefix) {
    std::unique_ptr<ObjectSegment> segment(new ObjectSegment);
    if (!segment->Map(prefix)) {
        std::fprintf(stderr, "telvio: cannot map the kernel-object segment of %s: %s\n", prefix.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    return segment.release();
}

bool ObjectSegment::Map(const std::string& prefix) {
    void* p = shm::Map(kLayout, prefix, &shmName_);
    if (!p)
        return false;
    auto* base = static_cast<char*>(p);
    header_ = static_cast<SegmentHeader*>(p);
    objects_ = reinterpret_cast<SharedObject*>(base + kObjectsOffset);
    waiters_ = reinterpret_cast<SharedWaiter*>(base + kWaitersOffset);
    refs_ = reinterpret_cast<RefRecord*>(base + kRefsOffset);
    prefix_ = prefix;
    return true;
}

// The depth is raised before the mutex is taken, so the thread never holds it at depth 0.
void ObjectSegment::Lock() {
    EnterInternalLock();
    // collecting_ keeps a repair from starting a second one inside it.
    if (shm::LockRobustMutex(header_->lock, "kernel-object") && !collecting_) {
        // A process died inside the lock: repair what it left half done and take back what it held.
        collecting_ = true;
        RepairAfterDeathLocked(*this);
        collecting_ = false;
    }
}

// Wakes go out after the mutex is released, so a woken thread does not run straight into it. The
// suspension check comes last, or a suspended thread would keep others waiting for their wakes.
void ObjectSegment::Unlock() {
    ::pthread_mutex_unlock(&header_->lock);
    const int n = t_pendingWakeCount;
    t_pendingWakeCount = 0;
    for (int i = 0; i < n; ++i)
        WakeNow(*t_pendingWakes[i]);
    LeaveInternalLock();
}

// Needs the lock held, as Unlock empties the queue. Once 64 wakes wait, further ones are sent at
// once, under the lock.
void ObjectSegment::WakeAfterUnlock(SharedWaiter& waiter) {
    // A wake is harmless to whoever uses the slot by then: futex waiters always check their word again.
    if (t_pendingWakeCount == kMaxPendingWakes)
        WakeNow(waiter);
    else
        t_pendingWakes[t_pendingWakeCount++] = &waiter;
}

// Uses the cached index when no fork came between, the slot was not reused and it still holds a
// process; otherwise attaches again. 0 means that failed.
std::uint32_t ObjectSegment::SelfLocked() {
    if (self_ != 0 && selfEpoch_ == ForkEpoch() && objects_[self_].generation == selfGeneration_ &&
        objects_[self_].kind == Kind::Process)
        return self_;
    return AttachSelfLocked();
}

std::uint32_t ObjectSegment::AttachSelfLocked() {
    selfEpoch_ = ForkEpoch();
    self_ = 0;
    std::uint32_t index = AttachProcessLocked(*this);
    if (index != 0) {
        self_ = index;
        selfGeneration_ = objects_[index].generation;
    }
    return index;
}

// Takes a freed slot first, then one never used before; 0 means the table is full. AllocateWaiter
// and AllocateRef work the same way.
std::uint32_t ObjectSegment::AllocateObject(Kind kind) {
    SegmentHeader& h = *header_;
    std::uint32_t index = h.objectFree;
    if (index != 0) {
        h.objectFree = objects_[index].listNext;
    } else if (h.objectHighWater < kMaxObjects) {
        index = h.objectHighWater++;
    } else {
        return 0;
    }
    SharedObject& o = objects_[index];
    // The generation outlives the clearing: a slot freed at 4 goes to 5 and is handed out again at
    // 6, so a holder of index and generation can notice the reuse.
    std::uint32_t generation = o.generation;
    // Clears up to the first byte of the name, which makes it empty; a field placed after name
    // would keep its old value.
    std::memset(static_cast<void*>(&o), 0, offsetof(SharedObject, name) + 1);
    o.generation = generation + 1;
    o.kind = kind;
    return index;
}

// Does not unlink the object: it must already be out of its name bucket and lists, since listNext
// now links the free slots.
void ObjectSegment::FreeObject(std::uint32_t index) {
    SharedObject& o = objects_[index];
    o.kind = Kind::Free;
    ++o.generation;
    o.listNext = header_->objectFree;
    header_->objectFree = index;
}

std::uint32_t ObjectSegment::AllocateWaiter(std::uint32_t process, std::uint32_t thread) {
    SegmentHeader& h = *header_;
    std::uint32_t index = h.waiterFree;
    if (index != 0) {
        h.waiterFree = waiters_[index].nextFree;
    } else if (h.waiterHighWater < kMaxWaiters) {
        index = h.waiterHighWater++;
    } else {
        return 0;
    }
    SharedWaiter& w = waiters_[index];
    w.state.store(0);
    w.inUse = 1;
    w.linked = 0;
    w.process = process;
    w.thread = thread;
    w.count = 0;
    w.nextFree = 0;
    return index;
}

void ObjectSegment::FreeWaiter(std::uint32_t index) {
    SharedWaiter& w = waiters_[index];
    w.inUse = 0;
    w.linked = 0;
    w.nextFree = header_->waiterFree;
    header_->waiterFree = index;
}

std::uint32_t ObjectSegment::AllocateRef() {
    SegmentHeader& h = *header_;
    std::uint32_t index = h.refFree;
    if (index != 0) {
        h.refFree = refs_[index].nextFree;
    } else if (h.refHighWater < kMaxRefRecords) {
        index = h.refHighWater++;
    } else {
        return 0;
    }
    refs_[index] = RefRecord{};
    return index;
}

void ObjectSegment::FreeRef(std::uint32_t index) {
    refs_[index].object = 0;
    refs_[index].nextFree = header_->refFree;
    header_->refFree = index;
}

std::uint32_t ObjectSegment::FindName(const char* name) const {
    std::uint32_t hash = Hash32(name);
    for (std::uint32_t i = header_->buckets[hash % kNameBuckets]; i != 0; i = objects_[i].nameNext) {
        const SharedObject& o = objects_[i];
        if (o.nameHash == hash && std::strcmp(o.name, name) == 0)
            return i;
    }
    return 0;
}

// Does not look for a duplicate; the newest entry of a bucket is found first. The hash is of the
// stored copy, which snprintf may have cut.
void ObjectSegment::InsertName(std::uint32_t index, const char* name) {
    SharedObject& o = objects_[index];
    std::snprintf(o.name, sizeof o.name, "%s", name);
    o.nameHash = Hash32(o.name);
    std::uint32_t& head = header_->buckets[o.nameHash % kNameBuckets];
    o.nameNext = head;
    head = index;
}

void ObjectSegment::RemoveName(std::uint32_t index) {
    SharedObject& o = objects_[index];
    if (o.name[0] == '\0')
        return;
    // link points at the index to rewrite, so the bucket head needs no case of its own. In 7, 4,
    // 2, removing 4 stops at slot 7's nameNext and sets it to 2.
    std::uint32_t* link = &header_->buckets[o.nameHash % kNameBuckets];
    while (*link != 0 && *link != index)
        link = &objects_[*link].nameNext;
    if (*link == index)
        *link = o.nameNext;
    o.name[0] = '\0';
    o.nameNext = 0;
}

// An object already in a list must be removed first, as both links are overwritten.
void ObjectSegment::ListPush(std::uint32_t& head, std::uint32_t index) {
    SharedObject& o = objects_[index];
    o.listPrev = 0;
    o.listNext = head;
    if (head != 0)
        objects_[head].listPrev = index;
    head = index;
}

// An object without links that is not the head changes nothing, so a second removal has no effect.
void ObjectSegment::ListRemove(std::uint32_t& head, std::uint32_t index) {
    SharedObject& o = objects_[index];
    if (o.listPrev != 0)
        objects_[o.listPrev].listNext = o.listNext;
    else if (head == index)
        head = o.listNext;
    if (o.listNext != 0)
        objects_[o.listNext].listPrev = o.listPrev;
    o.listNext = o.listPrev = 0;
}

} // namespace telvio::win32::detail
