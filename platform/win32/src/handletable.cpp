// The process's handle table, CloseHandle, DuplicateHandle and the pseudo handles.
#include "handletable.h"

#include "objects.h"
#include "shm_segment.h"
#include "win32/errors.h"
#include "win32/handles.h"

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace telvio::win32::detail {
namespace {

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;

struct Entry {
    enum class Kind : std::uint8_t { Free, Local, Kernel };
    Kind kind = Kind::Free;
    std::shared_ptr<LocalObject> local;
    KernelRef kernel;
    std::uint32_t nextFree = kNoEntry;
};

// Kernel-object handles are looked up on every wait and signal, by every thread: they are mirrored in slots
// that readers check without taking the table's lock (a sequence count per slot, written under the lock).
struct KernelSlot {
    std::atomic<std::uint32_t> version{0}; // odd while being written
    std::atomic<ObjectSegment*> segment{nullptr};
    std::atomic<std::uint32_t> index{0};
    std::atomic<std::uint32_t> generation{0};
    std::atomic<std::uint32_t> access{0};
};
constexpr std::uint32_t kSlotsPerPage = 4096;
constexpr std::uint32_t kSlotPages = 1024;

struct Table {
    std::mutex lock;
    std::vector<Entry> entries;
    std::uint32_t freeHead = kNoEntry;
    std::atomic<KernelSlot*> pages[kSlotPages] = {};
};

// Lock held.
void Mirror(Table& t, std::uint32_t index, const KernelRef* ref) {
    std::uint32_t page = index / kSlotsPerPage;
    if (page >= kSlotPages)
        return;
    KernelSlot* slots = t.pages[page].load(std::memory_order_relaxed);
    if (!slots) {
        if (!ref)
            return;
        slots = new KernelSlot[kSlotsPerPage]; // never freed: readers may hold it without the lock
        t.pages[page].store(slots, std::memory_order_release);
    }
    KernelSlot& k = slots[index % kSlotsPerPage];
    std::uint32_t v = k.version.load(std::memory_order_relaxed);
    k.version.store(v + 1, std::memory_order_relaxed);
    // Release stores instead of a fence (which the thread sanitizer cannot follow): a reader that sees any new
    // field also sees the odd version before it, and tries again.
    k.segment.store(ref ? ref->segment : nullptr, std::memory_order_release);
    k.index.store(ref ? ref->index : 0, std::memory_order_release);
    k.generation.store(ref ? ref->generation : 0, std::memory_order_release);
    k.access.store(ref ? ref->access : 0, std::memory_order_release);
    k.version.store(v + 2, std::memory_order_release);
}

Table& Handles() {
    // Immortal: static destructors and threads still running at exit close handles until the very end.
    static Table* table = new Table;
    return *table;
}

[[maybe_unused]] const bool g_handlesReady = (Handles(), true); // see g_clockReady in clock.cpp

// Handles are multiples of four from 4 up, as on Windows.
HANDLE ToHandle(std::uint32_t index) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(index + 1) * 4);
}

bool ToIndex(HANDLE h, std::uint32_t& index) {
    auto v = reinterpret_cast<std::uintptr_t>(h);
    if (v == 0 || (v & 3) != 0 || v / 4 > 0xFFFFFFFFu)
        return false;
    index = static_cast<std::uint32_t>(v / 4 - 1);
    return true;
}

HANDLE Insert(Entry entry) {
    auto& t = Handles();
    InternalLock<std::mutex> guard(t.lock);
    std::uint32_t index;
    if (t.freeHead != kNoEntry) {
        index = t.freeHead;
        t.freeHead = t.entries[index].nextFree;
        t.entries[index] = std::move(entry);
    } else {
        index = static_cast<std::uint32_t>(t.entries.size());
        t.entries.push_back(std::move(entry));
    }
    t.entries[index].nextFree = kNoEntry;
    if (t.entries[index].kind == Entry::Kind::Kernel)
        Mirror(t, index, &t.entries[index].kernel);
    return ToHandle(index);
}

// Takes the entry out of the table; false when the handle is not live.
bool Remove(HANDLE h, Entry& out) {
    std::uint32_t index;
    if (!ToIndex(h, index))
        return false;
    auto& t = Handles();
    InternalLock<std::mutex> guard(t.lock);
    if (index >= t.entries.size() || t.entries[index].kind == Entry::Kind::Free)
        return false;
    out = std::move(t.entries[index]);
    if (out.kind == Entry::Kind::Kernel)
        Mirror(t, index, nullptr);
    t.entries[index] = Entry{};
    t.entries[index].nextFree = t.freeHead;
    t.freeHead = index;
    return true;
}

bool Lookup(HANDLE h, Entry& out) {
    std::uint32_t index;
    if (!ToIndex(h, index))
        return false;
    auto& t = Handles();
    InternalLock<std::mutex> guard(t.lock);
    if (index >= t.entries.size() || t.entries[index].kind == Entry::Kind::Free)
        return false;
    out = t.entries[index];
    return true;
}

void DropKernelHandlesUnlocked(Table& t) {
    for (std::uint32_t i = 0; i < t.entries.size(); ++i) {
        if (t.entries[i].kind != Entry::Kind::Kernel)
            continue;
        Mirror(t, i, nullptr);
        t.entries[i] = Entry{};
        t.entries[i].nextFree = t.freeHead;
        t.freeHead = i;
    }
}

void BeforeFork() {
    Handles().lock.lock();
}
void AfterForkParent() {
    Handles().lock.unlock();
}
void AfterForkChild() {
    // The child's kernel references would be the parent's: it starts without any.
    DropKernelHandlesUnlocked(Handles());
    Handles().lock.unlock();
}

[[maybe_unused]] const bool s_atfork = [] {
    ::pthread_atfork(&BeforeFork, &AfterForkParent, &AfterForkChild);
    return true;
}();

// Whether a process handle names this process; sets the error when it does not.
bool IsCurrentProcess(HANDLE h) {
    if (h == kCurrentProcess)
        return true;
    LockedObject process(h, Kind::Process, 0);
    if (!process)
        return false;
    if (process.index() != process.segment().SelfLocked()) {
        SetLastError(ERROR_NOT_SUPPORTED); // handles cannot move between processes
        return false;
    }
    return true;
}

} // namespace

HANDLE InsertLocalObject(std::shared_ptr<LocalObject> object) {
    if (object)
        object->handleCount.fetch_add(1, std::memory_order_relaxed);
    Entry e;
    e.kind = Entry::Kind::Local;
    e.local = std::move(object);
    return Insert(std::move(e));
}

std::shared_ptr<LocalObject> LookupLocalObject(HANDLE handle) {
    Entry e;
    if (!Lookup(handle, e) || e.kind != Entry::Kind::Local)
        return nullptr;
    return e.local;
}

HANDLE InsertKernelObject(const KernelRef& ref) {
    Entry e;
    e.kind = Entry::Kind::Kernel;
    e.kernel = ref;
    return Insert(std::move(e));
}

bool LookupKernelObject(HANDLE handle, KernelRef& ref) {
    std::uint32_t index;
    if (!ToIndex(handle, index) || index / kSlotsPerPage >= kSlotPages)
        return false;
    KernelSlot* slots = Handles().pages[index / kSlotsPerPage].load(std::memory_order_acquire);
    if (!slots)
        return false;
    const KernelSlot& k = slots[index % kSlotsPerPage];
    for (;;) {
        std::uint32_t v1 = k.version.load(std::memory_order_acquire);
        if (v1 & 1)
            continue; // a writer is in the middle: it takes a few instructions
        ref.segment = k.segment.load(std::memory_order_acquire);
        ref.index = k.index.load(std::memory_order_acquire);
        ref.generation = k.generation.load(std::memory_order_acquire);
        ref.access = k.access.load(std::memory_order_acquire);
        if (k.version.load(std::memory_order_relaxed) == v1)
            return ref.segment != nullptr;
    }
}

void DropKernelHandles() {
    auto& t = Handles();
    InternalLock<std::mutex> guard(t.lock);
    DropKernelHandlesUnlocked(t);
}

} // namespace telvio::win32::detail

using namespace telvio::win32::detail;

HANDLE GetCurrentProcess() {
    return kCurrentProcess;
}
HANDLE GetCurrentThread() {
    return kCurrentThread;
}

BOOL CloseHandle(HANDLE hObject) {
    if (hObject == kCurrentProcess || hObject == kCurrentThread)
        return TRUE;
    Entry e;
    if (!Remove(hObject, e)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (e.kind == Entry::Kind::Kernel)
        ReleaseHandleReference(e.kernel);
    if (e.local && e.local->handleCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        e.local->OnLastHandleClosed();
    e.local.reset(); // outside the table's lock: it may close handles of its own
    return TRUE;
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL, DWORD dwOptions) {
    if (!IsCurrentProcess(hSourceProcessHandle))
        return FALSE;
    const bool closeSource = (dwOptions & DUPLICATE_CLOSE_SOURCE) != 0;
    const bool sameAccess = (dwOptions & DUPLICATE_SAME_ACCESS) != 0;
    if (!IsCurrentProcess(hTargetProcessHandle)) {
        if (closeSource)
            CloseHandle(hSourceHandle);
        return FALSE;
    }
    Entry source;
    bool pseudo = hSourceHandle == kCurrentProcess || hSourceHandle == kCurrentThread;
    if (pseudo) {
        source.kind = Entry::Kind::Kernel;
        if (!ResolveKernelHandle(hSourceHandle, 0, source.kernel))
            return FALSE;
    } else if (!Lookup(hSourceHandle, source)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    BOOL ok = TRUE;
    if (lpTargetHandle) {
        if (source.kind == Entry::Kind::Local) {
            *lpTargetHandle = InsertLocalObject(source.local);
        } else {
            KernelRef ref = source.kernel;
            ObjectSegment& s = *ref.segment;
            {
                SegmentLock lock(s);
                std::uint32_t self = s.SelfLocked();
                if (!RefIsLive(s, ref)) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    ok = FALSE;
                } else if (self == 0 || !AddRefLocked(s, ref.index, self)) {
                    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                    ok = FALSE;
                } else if (!sameAccess) {
                    ref.access = MapGenericAccess(s.object(ref.index).kind, dwDesiredAccess);
                }
            }
            if (ok)
                *lpTargetHandle = InsertKernelObject(ref);
        }
    }
    if (closeSource && !pseudo)
        CloseHandle(hSourceHandle);
    return ok;
}
