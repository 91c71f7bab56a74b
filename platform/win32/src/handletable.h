// The process's handle table (internal to platform/win32).
//
// Kernel objects (events, mutexes, semaphores, threads, processes) live in the prefix's shared segment and are
// managed by the object model. Objects that only this process can reach (open files, find handles, change
// notifications ...) are LocalObjects: the table holds a shared reference per handle, CloseHandle drops it and
// DuplicateHandle adds another handle to the same object (so duplicated file handles share one file pointer).
#pragma once

#include "win32/types.h"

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
};

// Inserts the object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE InsertLocalObject(std::shared_ptr<LocalObject> object);

// The object behind a handle, or null when the handle is not a live local object.
std::shared_ptr<LocalObject> LookupLocalObject(HANDLE handle);

template <class T> std::shared_ptr<T> LookupLocal(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupLocalObject(handle));
}

} // namespace telvio::win32::detail
