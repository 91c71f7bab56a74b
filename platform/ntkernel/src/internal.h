// Internals shared by the parts of the kernel stand-in.
#pragma once

#include "ntkernel/kernel.h"
#include "ntkernel/ntddk.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvio::ntkernel::detail {

// A pool tag from its four characters in memory order ("Ddk " is 0x206B6444).
constexpr ULONG PoolTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<unsigned char>(text[0])) |
           static_cast<ULONG>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<unsigned char>(text[3])) << 24;
}

// The tag of the I/O manager's buffers of buffered requests.
constexpr ULONG kIrpBufferTag = PoolTag("IrpB");

// --- bug checks -----------------------------------------------------------------------------------------------

constexpr ULONG kIrqlNotGreaterOrEqual = 0x09;
constexpr ULONG kIrqlNotLessOrEqual = 0x0A;
constexpr ULONG kSpinLockAlreadyOwned = 0x0F;
constexpr ULONG kSpinLockNotOwned = 0x10;
constexpr ULONG kKmodeExceptionNotHandled = 0x1E;
constexpr ULONG kNoMoreIrpStackLocations = 0x35;
constexpr ULONG kInvalidProcessAttach = 0x05;
constexpr ULONG kMultipleIrpCompleteRequests = 0x44;
constexpr ULONG kIrqlGtZeroAtSystemService = 0x4A;
constexpr ULONG kPfnListCorrupt = 0x4E;
constexpr ULONG kMutexLevelNumberViolation = 0x0D;
constexpr ULONG kDriverCorruptedMmPool = 0xD0;
constexpr ULONG kBadPoolCaller = 0xC2;
constexpr ULONG kCancelStateInCompletedIrp = 0x48;
constexpr ULONG kInvalidDataAccessTrap = 0x04;
constexpr ULONG kDriverInvalidStackAccess = 0xDC;
constexpr ULONG kDriverUnmappingInvalidView = 0x76;

[[noreturn]] void BugCheck(ULONG code, const char* what, ULONG_PTR p1 = 0, ULONG_PTR p2 = 0, ULONG_PTR p3 = 0,
                           ULONG_PTR p4 = 0);

// --- the current thread as a processor ------------------------------------------------------------------------

struct ThreadState {
    KIRQL irql = PASSIVE_LEVEL;
    ULONG tag = 0;               // non-zero id of the thread, the owner word of its spin locks
    PKTHREAD thread = nullptr;   // its thread object, made on first use
    ULONGLONG lastClockRead = 0; // clock reads that found no change (a busy-wait in virtual time)
    unsigned sameClockReads = 0;
    bool advancingTime = false;
};
ThreadState& CurrentThreadState();
void RequireIrqlAtMost(KIRQL most, const char* what);

// --- the kernel's lock and wake-up, for waits, DPCs, interrupts and timers -------------------------------------

std::mutex& KernelLock();
std::condition_variable& KernelWake();
// Starts the processor and worker threads and the time listener, once.
void EnsureKernelStarted();
// Monotonic time in 100 ns units (KeQueryInterruptTime) and the system time; both note busy-waits.
ULONGLONG InterruptTime100ns();
LONGLONG SystemTime100ns();
// The same without noting a read, for the kernel's own use.
LONGLONG RawSystemTime100ns();
// Waits on KernelWake until the monotonic deadline (ns; < 0: none), in real or virtual time.
void WaitLocked(std::unique_lock<std::mutex>& lock, std::int64_t deadlineNs);
// Moves virtual time on from driver code (stalls, busy-waits); nothing in real time.
void AdvanceForStall(std::int64_t nanoseconds);

// --- DPCs, timers, interrupts and the worker (processor.cpp) -------------------------------------------------

void ArmTimerLocked(PKTIMER timer);    // DueTime set; inserts in the timer queue
bool DisarmTimerLocked(PKTIMER timer); // true when it was queued
// The worker thread runs tasks at PASSIVE_LEVEL in order.
void QueueWork(std::function<void()> task);
bool OnProcessorThread();
// The DPCs of the module loaded at `moduleBase` stay queued while held.
void HoldModuleDpcsForTesting(const void* moduleBase, bool hold);

// --- the low arena (arena.cpp) --------------------------------------------------------------------------------

enum class BlockKind : std::uint8_t { Pool, Contiguous, Device, Object };
struct BlockInfo {
    std::uintptr_t base = 0;
    SIZE_T size = 0;
    BlockKind kind = BlockKind::Pool;
    ULONG tag = 0;
    bool userAccessible = false;
};
// Memory below 4 GiB. `alignment` is a power of two (at least 16). Null when out of memory.
void* ArenaAllocate(SIZE_T size, BlockKind kind, ULONG tag, SIZE_T alignment, bool zero, bool userAccessible = false);
// False when p is not the start of a block in use (info then unset).
bool ArenaFree(void* p, BlockInfo* info);
bool ArenaBlockAt(std::uintptr_t start, BlockInfo* info);           // block starting exactly there
bool ArenaBlockContaining(std::uintptr_t address, BlockInfo* info); // block in use holding the address
// Whether any byte of the range is kernel memory (arena memory outside user-accessible blocks).
bool ArenaOverlapsKernel(std::uintptr_t address, SIZE_T length);
bool ArenaContains(std::uintptr_t address);
// A second mapping of arena pages for user mode, below 4 GiB; null when the range is not arena memory of one
// chunk. The alias is a different address for the same memory.
void* ArenaMapAlias(std::uintptr_t pageStart, SIZE_T length);
bool ArenaUnmapAlias(void* alias, SIZE_T length);
// The arena address behind an alias address, or the address itself.
std::uintptr_t ArenaPrimaryAddress(std::uintptr_t address);
// Address space below 4 GiB that faults on every access (register windows).
std::uintptr_t ReserveLowAddressSpace(SIZE_T size);
void ReleaseLowAddressSpace(std::uintptr_t base, SIZE_T size);
PoolUsage ArenaUsage(ULONG tag, bool poolOnly);
bool TakePoolFailure(); // a test asked for this allocation to fail

// --- access checks and safe copies (memory.cpp) ---------------------------------------------------------------

// Whether the range is mapped with read (and write) access; UserMode also refuses kernel memory.
bool AddressRangeAccessible(const void* address, SIZE_T length, bool write, KPROCESSOR_MODE mode);
// Not null, not wrapping and not kernel memory (a cheap check before a safe copy).
bool MayBeUserBuffer(const void* address, SIZE_T length);
// Copies that fail instead of faulting on memory the process may not read or write.
bool SafeCopyFromUser(void* destination, const void* userSource, SIZE_T length);
bool SafeCopyToUser(void* userDestination, const void* source, SIZE_T length);
// Pages locked by an MDL, for the DMA resolver.
bool LockedRangeCovers(std::uintptr_t address, SIZE_T length);
void UnlockMdlIfLocked(PMDL mdl);

// --- objects (objects.cpp) ------------------------------------------------------------------------------------

enum class ObjectKind : std::uint32_t { Device = 1, Driver, File, Thread, UserEvent, Adapter, WorkItem, Interrupt };
using ObjectDestroy = void (*)(void* body);
// A referenced object (1 reference) with a zeroed body in the arena.
void* ObjectCreate(ObjectKind kind, SIZE_T bodySize, ULONG tag, ObjectDestroy destroy);
ObjectKind ObjectKindOf(void* body);
bool IsObject(void* body);
void ObjectFreeMemory(void* body); // after the destroy routine is done with it

// Kernel handles (system threads, registry keys) in the process's kernel handle table.
enum class KernelHandleKind { Object, Key };
HANDLE InsertKernelHandle(KernelHandleKind kind, void* value);
bool LookupKernelHandle(HANDLE handle, KernelHandleKind kind, void** value);
bool IsKernelHandle(HANDLE handle);
bool RemoveKernelHandle(HANDLE handle, KernelHandleKind* kind, void** value);

// Header type of an event that stands for a user event handle.
constexpr UCHAR kUserEventObjectType = 0x40;
struct UserEventObject {
    KEVENT event;
    HANDLE handle; // a duplicate the kernel owns
};

// --- the I/O manager (iomanager.cpp) --------------------------------------------------------------------------

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT device, PIRP irp);
PDEVICE_OBJECT ResolveDeviceName(const std::u16string& name, std::u16string* remainder);
std::u16string CanonicalName(const std::u16string& name);
PDRIVER_OBJECT CreateDriverObject(const std::string& serviceName);
void DeleteDriverNames(PDRIVER_OBJECT driver); // after a failed DriverEntry
void FinishDriverInitialization(PDRIVER_OBJECT driver);
bool DriverHasOpenFiles(PDRIVER_OBJECT driver);

// Files: opening sends the create (synchronously) and keeps the device referenced; the last reference of the
// file object sends cleanup (when not sent yet) and close, at PASSIVE_LEVEL (deferred to the worker when the
// last reference goes at a higher IRQL or inside IoCompleteRequest).
NTSTATUS OpenFileObject(const std::u16string& name, KPROCESSOR_MODE mode, ACCESS_MASK access, ULONG share,
                        PFILE_OBJECT* file);
// The handle of a user open is closed: cleanup, cancel what is still outstanding, drop the open reference.
void CloseUserFile(PFILE_OBJECT file);

// A user-mode request in flight: the caller's OVERLAPPED (or none) and the waiter of a synchronous call.
struct UserRequest {
    OVERLAPPED* overlapped = nullptr;
    std::mutex lock;
    std::condition_variable done;
    bool completed = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
};
// Writes the result into the OVERLAPPED (byte count, then status), sets its event and wakes the waiter.
void CompleteUserRequest(UserRequest& request, NTSTATUS status, ULONG_PTR information);

// An IRP for a user request on the file, with its next stack location set for `major`; null when out of pool.
PIRP AllocateUserIrp(PFILE_OBJECT file, UCHAR major, std::shared_ptr<UserRequest> request);
// The I/O manager's own buffer of the IRP (freed at completion); `copyBack` receives up to `copyBackMax` bytes
// of it when the request succeeds.
void SetIrpBuffer(PIRP irp, void* systemBuffer, void* copyBack, ULONG copyBackMax);
// Frees an IRP that could not be sent, with its buffers.
void FreeUnsentIrp(PIRP irp);
// The outstanding user IRPs of a file (of one thread, when given), held so that they stay valid until released.
std::vector<PIRP> HoldFileIrps(PFILE_OBJECT file, PKTHREAD thread);
void ReleaseIrpHold(PIRP irp);

// --- strings ---------------------------------------------------------------------------------------------------

std::u16string FromUnicodeString(PCUNICODE_STRING s);
std::u16string Utf16FromCp1252(const std::string& s);
std::string Cp1252FromUtf16(const std::u16string& s); // characters without a 1252 form become '?'
char16_t UpcaseChar(char16_t c);

} // namespace telvio::ntkernel::detail

// The body of a thread object: waitable, signalled when a system thread ends.
struct _KTHREAD {
    DISPATCHER_HEADER Header;
    ULONG Tag;      // the thread's spin-lock owner word
    BOOLEAN System; // made by PsCreateSystemThread
    NTSTATUS ExitStatus;
};

// Dispatcher header types.
namespace telvio::ntkernel::detail {
constexpr UCHAR kEventNotificationObject = 0;
constexpr UCHAR kEventSynchronizationObject = 1;
constexpr UCHAR kMutantObject = 2;
constexpr UCHAR kSemaphoreObject = 5;
constexpr UCHAR kThreadObject = 6;
constexpr UCHAR kTimerNotificationObject = 8;
constexpr UCHAR kTimerSynchronizationObject = 9;
constexpr UCHAR kDpcObject = 0x13;
} // namespace telvio::ntkernel::detail
