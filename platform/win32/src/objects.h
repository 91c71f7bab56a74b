// The kernel-object model (internal to platform/win32): events, mutexes, semaphores, threads and processes in
// the prefix's shared segment, their references, signalling, waits, abandonment and the end of processes.
//
// Functions named ...Locked run with the segment's lock held; the others take it themselves and set the last
// error when they fail.
#pragma once

#include "handletable.h"
#include "shm_segment.h"
#include "win32/types.h"

#include <cstdint>
#include <sys/types.h>

namespace telvio::win32::detail {

// --- with the lock held ---------------------------------------------------------------------------------------

// Finds or creates the process object of the calling process and takes its own hold on it.
std::uint32_t AttachProcessLocked(ObjectSegment& segment);
// Takes back what processes that are gone held (their handles, waits and mutexes).
void CollectDeadProcessesLocked(ObjectSegment& segment);
// After a process died holding the lock: makes the owned-mutex list whole again, takes back what the dead held,
// hands on what is free and wakes every waiter to look again.
void RepairAfterDeathLocked(ObjectSegment& segment);

// A reference of `process` to `object` (a handle, or a running thread's hold on its own object).
bool AddRefLocked(ObjectSegment& segment, std::uint32_t object, std::uint32_t process);
void ReleaseRefLocked(ObjectSegment& segment, std::uint32_t object, std::uint32_t process);

// Hands a newly signalled object to the waiters it satisfies, first come first served.
void SignalLocked(ObjectSegment& segment, std::uint32_t object);
// Abandons the mutexes a thread (0: any thread) of the process owns.
void AbandonMutexesLocked(ObjectSegment& segment, std::uint32_t process, std::uint32_t thread);
// Unlinks a waiter from every object it waits on.
void UnlinkWaiterLocked(ObjectSegment& segment, std::uint32_t waiter);

// Whether a thread can take the object now, and taking it (true when it was an abandoned mutex).
bool CanTakeLocked(const SharedObject& object, std::uint32_t process, std::uint32_t thread);
bool TakeLocked(ObjectSegment& segment, std::uint32_t object, std::uint32_t process, std::uint32_t thread);

// The signalling operations; each returns 0 or the Win32 error that refused it.
void SetEventLocked(ObjectSegment& segment, std::uint32_t event);
void PulseEventLocked(ObjectSegment& segment, std::uint32_t event);
DWORD ReleaseMutexLocked(ObjectSegment& segment, std::uint32_t mutex, std::uint32_t process, std::uint32_t thread);
DWORD ReleaseSemaphoreLocked(ObjectSegment& segment, std::uint32_t semaphore, LONG count, LONG* previous);

// The process with this host identity, created when missing; with `orEnded` also one already taken back.
std::uint32_t FindOrCreateProcessLocked(ObjectSegment& segment, pid_t pid, std::uint64_t startTime,
                                        bool orEnded = false);
// The thread object of a running thread of a process, created when missing.
std::uint32_t FindOrCreateThreadLocked(ObjectSegment& segment, std::uint32_t process, std::uint32_t thread);
// A process ended: takes back everything it held and, when it was collected by its reaper (`reaped`, with
// the exit code from its status) or has no live reaper, signals its object.
void ProcessEndedLocked(ObjectSegment& segment, std::uint32_t process, bool reaped, std::uint32_t exitCode);
// Its host process still runs (a zombie counts as ended).
bool ProcessAliveLocked(ObjectSegment& segment, std::uint32_t process);

// Validates a reference under the lock: the slot still holds the object the handle was made for.
bool RefIsLive(ObjectSegment& segment, const KernelRef& ref);

// --- host processes -------------------------------------------------------------------------------------------

// Start time of a host process (clock ticks since boot) and whether it already ended (zombie); false when it
// does not exist. `unreaped`: it ended and its parent has not waited for it yet.
bool HostProcessInfo(pid_t pid, std::uint64_t& startTime, bool& ended, bool* unreaped = nullptr);
// The host process of this object ended and its parent has not waited for it yet.
bool HostUnreapedLocked(const SharedObject& process);

// --- handles --------------------------------------------------------------------------------------------------

// Resolves a handle (pseudo handles included) to a kernel object with the access asked for. A waitable local
// object resolves to its wait handle. Fails with ERROR_INVALID_HANDLE or ERROR_ACCESS_DENIED.
bool ResolveKernelHandle(HANDLE handle, DWORD requiredAccess, KernelRef& ref);
// Resolves, takes the lock and checks the object's kind; the lock is held on success.
class LockedObject {
public:
    LockedObject(HANDLE handle, Kind kind, DWORD requiredAccess);
    ~LockedObject();
    LockedObject(const LockedObject&) = delete;
    LockedObject& operator=(const LockedObject&) = delete;

    explicit operator bool() const { return segment_ != nullptr; }
    ObjectSegment& segment() { return *segment_; }
    SharedObject& object() { return segment_->object(ref_.index); }
    std::uint32_t index() const { return ref_.index; }
    const KernelRef& ref() const { return ref_; }

private:
    ObjectSegment* segment_ = nullptr;
    KernelRef ref_;
};

// A new handle of the calling process to an object it already holds a reference for.
HANDLE NewHandleLocked(ObjectSegment& segment, std::uint32_t object, DWORD access);
// Adds a reference for a duplicated handle / drops the reference of a closed one.
bool AddHandleReference(const KernelRef& ref);
void ReleaseHandleReference(const KernelRef& ref);

// Parameters of a new event, mutex or semaphore.
struct NewObject {
    Kind kind = Kind::Event;
    bool manualReset = false;
    bool initialState = false;
    bool initialOwner = false;
    LONG initialCount = 0;
    LONG maximumCount = 0;
};
HANDLE CreateKernelObject(const NewObject& wanted, LPCSTR name);
HANDLE OpenKernelObject(Kind kind, DWORD desiredAccess, LPCSTR name);

// Maps generic rights (GENERIC_READ ...) to the object's specific ones.
DWORD MapGenericAccess(Kind kind, DWORD access);
DWORD FullAccess(Kind kind);

// The wait functions. `signalFirst`, when not null, is signalled in the same step (SignalObjectAndWait).
DWORD WaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, HANDLE signalFirst);

// Takes back what this process holds, on its way out (exit or TerminateProcess of itself).
void ReleaseProcessOnExit(int exitCode);

// Exit code of a process ended by a host signal, the Windows way where there is one.
std::uint32_t ExitCodeForSignal(int signal);

} // namespace telvio::win32::detail
