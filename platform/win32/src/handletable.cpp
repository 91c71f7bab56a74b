// The process's handle table, CloseHandle, DuplicateHandle and the pseudo handles.
#include "handletable.h"

#include "objects.h"
#include "shm_segment.h"
#include "win32/errors.h"
#include "win32/handles.h"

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

struct Table {
    std::mutex lock;
    std::vector<Entry> entries;
    std::uint32_t freeHead = kNoEntry;
};

Table& Handles() {
    // Immortal: static destructors and threads still running at exit close handles until the very end.
    static Table* table = new Table;
    return *table;
}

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
        t.entries[i] = Entry{};
        t.entries[i].nextFree = t.freeHead;
        t.freeHead = i;
    }
}

void BeforeFork() { Handles().lock.lock(); }
void AfterForkParent() { Handles().lock.unlock(); }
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
    Entry e;
    if (!Lookup(handle, e) || e.kind != Entry::Kind::Kernel)
        return false;
    ref = e.kernel;
    return true;
}

void DropKernelHandles() {
    auto& t = Handles();
    InternalLock<std::mutex> guard(t.lock);
    DropKernelHandlesUnlocked(t);
}

} // namespace telvio::win32::detail

using namespace telvio::win32::detail;

HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }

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
