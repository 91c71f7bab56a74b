// The object manager: referenced objects, kernel handles, user events referenced by handle, system threads.
//
// An object is a block of the arena: a header (magic, kind, references, destroy routine) and the body that
// drivers see. The last ObDereferenceObject runs the destroy routine, which frees the memory when it is done.
#include "internal.h"

#include "win32/handles.h"
#include "win32/registry.h"
#include "win32/sync.h"

#include <atomic>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace telvio::ntkernel::detail {
namespace {

// Keeps kernel objects alive by reference count and gives drivers pointers and handles to them.
// ObjectCreate hands the first reference to its caller; the reference functions step back from the
// body to the header and check the block before they touch the count. A process-wide table with
// its own lock maps handle values to objects or registry keys, and ZwClose gives up what an entry
// holds. Thread objects are signalled under the kernel lock, and only then does the ending thread
// drop its own reference.
constexpr ULONG kObjectMagic = 0x6A624F4B; // "KObj"

// Drivers get the address just past this header, so a body at 0x1020 has its header at 0x1000. The
// magic marks a live object, and the reserved field fills the header up to 32 bytes.
struct ObjectHeader {
    ULONG magic;
    ObjectKind kind;
    std::atomic<LONG_PTR> references;
    ObjectDestroy destroy;
    void* reserved;
};
static_assert(sizeof(ObjectHeader) == 32, "object bodies stay 16-byte aligned");

ObjectHeader* HeaderOf(void* body, const char* what) {
    auto start = reinterpret_cast<std::uintptr_t>(body) - sizeof(ObjectHeader);
    BlockInfo info;
    // The arena is asked about the address before the magic is read, so a stray pointer is
    // reported rather than followed. The block kind alone does not settle it: IoConnectInterrupt
    // allocates blocks of this kind without a header, which the magic test tells apart.
    if (body == nullptr || !ArenaBlockAt(start, &info) || info.kind != BlockKind::Object)
        BugCheck(kInvalidDataAccessTrap, what, reinterpret_cast<ULONG_PTR>(body));
    auto* h = reinterpret_cast<ObjectHeader*>(start);
    if (h->magic != kObjectMagic)
        BugCheck(kInvalidDataAccessTrap, what, reinterpret_cast<ULONG_PTR>(body));
    return h;
}

struct HandleEntry {
    KernelHandleKind kind;
    void* value;
};

struct HandleTable {
    std::mutex lock;
    std::map<std::uintptr_t, HandleEntry> entries;
    std::uintptr_t next = 1;
};

HandleTable& Handles() {
    static HandleTable* table = new HandleTable;
    return *table;
}

constexpr std::uintptr_t kKernelHandleBits = 0xFFFFFFFF80000000ull;

} // namespace

// The one reference belongs to the caller, who also fills in the body. The destroy routine has to
// end in ObjectFreeMemory, or the block stays allocated. Null means the arena had no room.
void* ObjectCreate(ObjectKind kind, SIZE_T bodySize, ULONG tag, ObjectDestroy destroy) {
    void* block = ArenaAllocate(sizeof(ObjectHeader) + bodySize, BlockKind::Object, tag, 16, true);
    if (block == nullptr)
        return nullptr;
    auto* h = new (block) ObjectHeader;
    h->magic = kObjectMagic;
    h->kind = kind;
    h->references.store(1);
    h->destroy = destroy;
    h->reserved = nullptr;
    return static_cast<char*>(block) + sizeof(ObjectHeader);
}

ObjectKind ObjectKindOf(void* body) {
    return HeaderOf(body, "not an object")->kind;
}

bool IsObject(void* body) {
    if (body == nullptr)
        return false;
    auto start = reinterpret_cast<std::uintptr_t>(body) - sizeof(ObjectHeader);
    BlockInfo info;
    return ArenaBlockAt(start, &info) && info.kind == BlockKind::Object &&
           reinterpret_cast<ObjectHeader*>(start)->magic == kObjectMagic;
}

void ObjectFreeMemory(void* body) {
    ObjectHeader* h = HeaderOf(body, "freeing what is not an object");
    // Clearing the magic first makes a stale pointer fail the magic test in IsObject and HeaderOf.
    h->magic = 0;
    h->~ObjectHeader();
    ArenaFree(h, nullptr);
}

// For an object, the table takes over one reference from the caller, which ZwClose later drops.
HANDLE InsertKernelHandle(KernelHandleKind kind, void* value) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    std::uintptr_t n = t.next++;
    // The shift leaves the low two bits clear: the first handle is 0xFFFFFFFF80000004, the second
    // 0xFFFFFFFF80000008.
    std::uintptr_t handle = kKernelHandleBits | (n << 2);
    t.entries[handle] = HandleEntry{kind, value};
    return reinterpret_cast<HANDLE>(handle);
}

bool IsKernelHandle(HANDLE handle) {
    auto h = reinterpret_cast<std::uintptr_t>(handle);
    // Minus one has all these bits set too, but it is the Win32 pseudo handle of the current
    // process and is refused here. Minus two passes this test and then fails the lookup, since
    // table values have their low two bits clear.
    if ((h & kKernelHandleBits) != kKernelHandleBits || h == ~std::uintptr_t{0})
        return false;
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.entries.count(h) != 0;
}

bool LookupKernelHandle(HANDLE handle, KernelHandleKind kind, void** value) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.entries.end() || it->second.kind != kind)
        return false;
    *value = it->second.value;
    return true;
}

// Finds and erases under one lock, so of two threads closing the same handle only one gets the
// value. Releasing it is left to the caller, outside the table lock.
bool RemoveKernelHandle(HANDLE handle, KernelHandleKind* kind, void** value) {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.entries.end())
        return false;
    *kind = it->second.kind;
    *value = it->second.value;
    t.entries.erase(it);
    return true;
}

} // namespace telvio::ntkernel::detail

using namespace telvio::ntkernel::detail;

// --- object types -----------------------------------------------------------------------------------------------

struct _OBJECT_TYPE {
    const char* Name;
};

namespace {
_OBJECT_TYPE g_eventType{"Event"};
_OBJECT_TYPE g_semaphoreType{"Semaphore"};
_OBJECT_TYPE g_fileType{"File"};
_OBJECT_TYPE g_threadType{"Thread"};
POBJECT_TYPE g_eventTypePointer = &g_eventType;
POBJECT_TYPE g_semaphoreTypePointer = &g_semaphoreType;
POBJECT_TYPE g_fileTypePointer = &g_fileType;
POBJECT_TYPE g_threadTypePointer = &g_threadType;

// A null type accepts any body. Otherwise the body must already be known as an object, because
// ObjectKindOf stops on anything else. The semaphore type matches no kind here and ends in false.
bool TypeMatches(POBJECT_TYPE type, void* body) {
    if (type == nullptr)
        return true;
    ObjectKind kind = ObjectKindOf(body);
    if (type == &g_eventType)
        return kind == ObjectKind::UserEvent;
    if (type == &g_fileType)
        return kind == ObjectKind::File;
    if (type == &g_threadType)
        return kind == ObjectKind::Thread;
    return false;
}

void DestroyUserEvent(void* body) {
    auto* e = static_cast<UserEventObject*>(body);
    CloseHandle(e->handle);
    ObjectFreeMemory(body);
}

void DestroyThread(void* body) {
    ObjectFreeMemory(body);
}

// Thrown by PsTerminateSystemThread to unwind the driver's frames and caught at the bottom of the
// thread, in PsCreateSystemThread, which takes the exit status from it.
struct SystemThreadExit {
    NTSTATUS status;
};

// The thread object of a thread the kernel did not start, signalled and released when the thread ends.
struct ThreadObjectHolder {
    PKTHREAD thread = nullptr;
    ~ThreadObjectHolder() {
        if (thread == nullptr)
            return;
        {
            // Signalling under the kernel lock keeps a waiter from testing the state and then
            // missing the wake. The lock is let go before the dereference, which may run the
            // destroy routine.
            std::lock_guard<std::mutex> lock(KernelLock());
            thread->Header.SignalState = 1;
            KernelWake().notify_all();
        }
        ObfDereferenceObject(thread);
    }
};

PKTHREAD NewThreadObject(bool system) {
    auto* t = static_cast<PKTHREAD>(ObjectCreate(ObjectKind::Thread, sizeof(_KTHREAD), PoolTag("Thre"), DestroyThread));
    if (t == nullptr)
        BugCheck(0x7D, "out of memory for a thread object");
    t->Header.Type = kThreadObject;
    t->Header.Size = sizeof(_KTHREAD) / sizeof(LONG);
    InitializeListHead(&t->Header.WaitListHead);
    t->System = system ? TRUE : FALSE;
    return t;
}

// Only the address counts: every caller of PsGetCurrentProcess gets this one. It has no
// ObjectHeader in front of it, unlike a thread object.
struct _KPROCESS_BODY {
    int unused;
} g_process;

} // namespace

POBJECT_TYPE* ExEventObjectType = &g_eventTypePointer;
POBJECT_TYPE* ExSemaphoreObjectType = &g_semaphoreTypePointer;
POBJECT_TYPE* IoFileObjectType = &g_fileTypePointer;
POBJECT_TYPE* PsThreadType = &g_threadTypePointer;

// --- references -------------------------------------------------------------------------------------------------

LONG_PTR ObfReferenceObject(PVOID Object) {
    auto* header = reinterpret_cast<ObjectHeader*>(static_cast<char*>(Object) - sizeof(ObjectHeader));
    if (!IsObject(Object))
        BugCheck(kInvalidDataAccessTrap, "ObReferenceObject of what is not an object",
                 reinterpret_cast<ULONG_PTR>(Object));
    LONG_PTR before = header->references.fetch_add(1);
    // A count of zero means the destroy routine has been called, and a new reference cannot bring
    // the object back. Normally a count of 1 becomes 2, and 2 is returned.
    if (before <= 0)
        BugCheck(0x18, "reference of an object that is gone", reinterpret_cast<ULONG_PTR>(Object));
    return before + 1;
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
    if (!IsObject(Object))
        BugCheck(kInvalidDataAccessTrap, "ObDereferenceObject of what is not an object",
                 reinterpret_cast<ULONG_PTR>(Object));
    auto* header = reinterpret_cast<ObjectHeader*>(static_cast<char*>(Object) - sizeof(ObjectHeader));
    LONG_PTR after = header->references.fetch_sub(1) - 1;
    // Reached only while the destroy routine has not yet freed the block; after that, the IsObject
    // test above catches the extra call.
    if (after < 0)
        BugCheck(0x18, "object dereferenced once too often", reinterpret_cast<ULONG_PTR>(Object));
    if (after == 0)
        header->destroy(Object);
    return after;
}

NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK, POBJECT_TYPE ObjectType, KPROCESSOR_MODE) {
    // Comes first because TypeMatches would bug check on a bad pointer, while this call answers
    // with a status.
    if (!IsObject(Object))
        return STATUS_INVALID_PARAMETER;
    if (!TypeMatches(ObjectType, Object))
        return STATUS_OBJECT_TYPE_MISMATCH;
    ObfReferenceObject(Object);
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
    if (Object == nullptr)
        return STATUS_INVALID_PARAMETER;
    *Object = nullptr;
    if (IsKernelHandle(Handle)) {
        void* body = nullptr;
        if (AccessMode == UserMode || !LookupKernelHandle(Handle, KernelHandleKind::Object, &body))
            return STATUS_INVALID_HANDLE;
        if (!TypeMatches(ObjectType, body))
            return STATUS_OBJECT_TYPE_MISMATCH;
        ObfReferenceObject(body);
        *Object = body;
    } else {
        // A handle of the process's own table: only events are handed to drivers this way.
        if (ObjectType != nullptr && ObjectType != *ExEventObjectType)
            return STATUS_OBJECT_TYPE_MISMATCH;
        switch (telvio::win32::KindOfHandle(Handle)) {
        case telvio::win32::HandleKind::Event:
            break;
        case telvio::win32::HandleKind::Invalid:
            return STATUS_INVALID_HANDLE;
        default:
            return STATUS_OBJECT_TYPE_MISMATCH;
        }
        // The object gets a handle of its own, so it keeps working after the application closes
        // the one it passed.
        HANDLE duplicate = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), Handle, GetCurrentProcess(), &duplicate, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return STATUS_INVALID_HANDLE;
        // Each call makes a new object, even for the same handle, so two results for one event are
        // different pointers. The first reference goes to the caller.
        auto* e = static_cast<UserEventObject*>(
            ObjectCreate(ObjectKind::UserEvent, sizeof(UserEventObject), PoolTag("Even"), DestroyUserEvent));
        if (e == nullptr) {
            CloseHandle(duplicate);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        e->event.Header.Type = kUserEventObjectType;
        e->event.Header.Size = sizeof(KEVENT) / sizeof(LONG);
        InitializeListHead(&e->event.Header.WaitListHead);
        e->handle = duplicate;
        *Object = e;
    }
    if (HandleInformation != nullptr) {
        HandleInformation->HandleAttributes = 0;
        // The access asked for is reported as granted; nothing above compares it with the handle's
        // rights.
        HandleInformation->GrantedAccess = DesiredAccess;
    }
    return STATUS_SUCCESS;
}

// The kernel table is tried first, and a handle it does not hold goes to CloseHandle. An entry
// that is not an object is closed as a registry key.
NTSTATUS ZwClose(HANDLE Handle) {
    KernelHandleKind kind;
    void* value = nullptr;
    if (RemoveKernelHandle(Handle, &kind, &value)) {
        if (kind == KernelHandleKind::Object)
            ObfDereferenceObject(value);
        else
            RegCloseKey(static_cast<HKEY>(value));
        return STATUS_SUCCESS;
    }
    return CloseHandle(Handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

// --- threads and processes --------------------------------------------------------------------------------------

PKTHREAD KeGetCurrentThread() {
    ThreadState& state = CurrentThreadState();
    if (state.thread == nullptr) {
        // System threads have state.thread set before their routine runs, so they do not come here
        // while it runs. The holder is thread-local: its destructor signals and releases the
        // object when this very thread ends.
        thread_local ThreadObjectHolder holder;
        holder.thread = NewThreadObject(false);
        holder.thread->Tag = state.tag;
        state.thread = holder.thread;
    }
    return state.thread;
}

PETHREAD PsGetCurrentThread() {
    return KeGetCurrentThread();
}

PEPROCESS PsGetCurrentProcess() {
    return reinterpret_cast<PEPROCESS>(&g_process);
}

PEPROCESS IoGetCurrentProcess() {
    return PsGetCurrentProcess();
}

HANDLE PsGetCurrentProcessId() {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(getpid()));
}

HANDLE PsGetCurrentThreadId() {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(gettid()));
}

ULONG KeGetCurrentProcessorNumber() {
    return OnProcessorThread() ? 0 : CurrentThreadState().tag;
}

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID ClientId,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread above PASSIVE_LEVEL");
    if (ThreadHandle == nullptr || StartRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The first reference passes to the handle at the end. The second must be taken before the
    // thread starts, because a short routine could finish and drop its own before this function
    // goes on.
    PKTHREAD thread = NewThreadObject(true);
    ObfReferenceObject(thread); // the running thread's own reference
    try {
        std::thread([thread, StartRoutine, StartContext] {
            ThreadState& state = CurrentThreadState();
            state.thread = thread;
            thread->Tag = state.tag;
            NTSTATUS status = STATUS_SUCCESS;
            try {
                StartRoutine(StartContext);
            } catch (const SystemThreadExit& exit) {
                status = exit.status;
            } catch (const telvio::ntkernel::KernelException& e) {
                BugCheck(kKmodeExceptionNotHandled, "exception in a system thread", static_cast<ULONG>(e.Code()));
            }
            if (state.irql != PASSIVE_LEVEL)
                BugCheck(0xCF, "system thread ended above PASSIVE_LEVEL", state.irql);
            {
                std::lock_guard<std::mutex> lock(KernelLock());
                // The status is stored before the signal and under the same lock, so a waiter that
                // sees the signal also sees the status.
                thread->ExitStatus = status;
                thread->Header.SignalState = 1;
                KernelWake().notify_all();
            }
            state.thread = nullptr;
            ObfDereferenceObject(thread);
        }).detach();
    } catch (const std::system_error&) {
        // No thread came into being, so both references are dropped here; the second brings the
        // count from 1 to 0 and destroys the object.
        ObfDereferenceObject(thread);
        ObfDereferenceObject(thread);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *ThreadHandle = InsertKernelHandle(KernelHandleKind::Object, thread);
    if (ClientId != nullptr) {
        ClientId->UniqueProcess = PsGetCurrentProcessId();
        ClientId->UniqueThread = reinterpret_cast<HANDLE>(thread);
    }
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
    ThreadState& state = CurrentThreadState();
    // Only system threads have the catch for the exception below. For them this call does not
    // return.
    if (state.thread == nullptr || !state.thread->System)
        return STATUS_INVALID_PARAMETER;
    throw SystemThreadExit{ExitStatus};
}
