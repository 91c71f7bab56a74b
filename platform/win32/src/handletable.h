// The process's handle table (internal to platform/win32).
//
// Kernel objects (events, mutexes, semaphores, threads, processes) live in the prefix's shared segment and are
// managed by the object model. Objects that only this process can reach (open files, find handles, change
// notifications ...) are LocalObjects: the table holds a shared reference per handle, CloseHandle drops it and
// DuplicateHandle adds another handle to the same object (so duplicated file handles share one file pointer).
#pragma once

#include "win32/types.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace telvio::win32::detail {

class LocalObject {
public:
    virtual ~LocalObject() = default;
    // Short name of the kind, for diagnostics ("file", "find").
    virtual const char* KindName() const = 0;
    // A local object can be waitable (an overlapped file handle is signalled when its I/O completes). The
    // default is not waitable: WaitForSingleObject on it fails with ERROR_INVALID_HANDLE.
    virtual bool IsWaitable() const { return false; }
    // The last handle to the object closed (duplicates count as handles); calls still running on other threads
    // may hold the object a little longer. A device sends its cleanup request here.
    virtual void OnLastHandleClosed() {}

    // Handles in the table that name this object (kept by the handle table).
    std::atomic<int> handleCount{0};
    // A waitable object names the kernel event (a handle it owns) that the wait functions wait on for it.
    virtual HANDLE WaitHandle() const { return nullptr; }
};

// Inserts the object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE InsertLocalObject(std::shared_ptr<LocalObject> object);

// The object behind a handle, or null when the handle is not a live local object.
std::shared_ptr<LocalObject> LookupLocalObject(HANDLE handle);

template <class T> std::shared_ptr<T> LookupLocal(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupLocalObject(handle));
}

// Kernel objects: a handle names a slot of a prefix's shared segment (objects.h), with the access it grants.
class ObjectSegment;
struct KernelRef {
    ObjectSegment* segment = nullptr;
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
    DWORD access = 0;
};

// Inserts a handle for a kernel object the process already holds a reference for.
HANDLE InsertKernelObject(const KernelRef& ref);
// The kernel object behind a handle; false when the handle is not a live kernel-object handle.
bool LookupKernelObject(HANDLE handle, KernelRef& ref);
// Forgets every kernel-object handle of the table without releasing anything (the process is on its way out,
// or is the child of a fork whose references belong to the parent).
void DropKernelHandles();

} // namespace telvio::win32::detail
