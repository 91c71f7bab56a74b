// The kernel stand-in seen from the process: opening devices, loading drivers, and the test hooks.
//
// Drivers are loaded on the first open of a device name that no loaded driver has created: every service under
// HKLM\SYSTEM\CurrentControlSet\Services with Type 1 (kernel driver), a Start below 4 and an ImagePath is
// loaded once, by Start, then by its Group's place in Control\ServiceGroupOrder "List", then by Tag, then by
// name; a driver whose DriverEntry fails is tried again once others have loaded (its partners may come later in
// that order). DriverEntry gets "\Registry\Machine\System\CurrentControlSet\Services\<name>". Modules stay
// loaded.
#pragma once

#include "ntkernel/ntddk.h"
#include "win32/devices.h"

#include <memory>
#include <string>
#include <vector>

namespace telvio::ntkernel {

// The device opener of platform/win32 (CreateFileA of "\\.\NAME"), registered when this library is loaded.
// A device created exclusive admits one user open at a time in the whole prefix (kernel-mode opens are not
// counted). Errors: ERROR_FILE_NOT_FOUND (no such name), ERROR_ACCESS_DENIED (exclusive device in use, or
// being deleted), or the driver's create status as a Win32 error.
std::unique_ptr<win32::devices::DeviceHandle> OpenDevice(const std::string& name, DWORD access, DWORD share,
                                                         DWORD flags, DWORD* error);

// The Win32 error for a final NTSTATUS (ERROR_SUCCESS for success and information statuses).
DWORD Win32ErrorFromNtStatus(NTSTATUS status);

// Loads the services of the registry that are not loaded yet (see above); returns how many loaded.
int LoadDriversFromRegistry();

// --- test hooks ---------------------------------------------------------------------------------------------

// Loads a driver module by host path as service `serviceName` (its registry path names that service).
NTSTATUS LoadDriverForTesting(const std::string& serviceName, const std::string& hostPath);
// Calls the driver's DriverUnload (STATUS_INVALID_DEVICE_REQUEST without one, STATUS_DEVICE_BUSY while a file
// object of its devices is open); the module stays loaded.
NTSTATUS UnloadDriverForTesting(const std::string& serviceName);
// Unloads every loaded driver, the last loaded first, as a shutdown does, and forgets the services that failed
// to load, so that the registry's drivers load again on the next open. Stops at a driver that cannot go (an
// open handle, no unload routine), since those loaded before it may be its partners; returns why it stays
// ("vt2ctrl: a handle to its device is open"), empty when every driver is gone.
std::string UnloadDriversForTesting();
// The services whose drivers are loaded, in load order, with whether a handle to one of their devices is open.
struct LoadedService {
    std::string service;
    bool openHandles = false;
    bool operator==(const LoadedService&) const = default;
};
std::vector<LoadedService> LoadedDriversForTesting();

// Waits until no interrupt is pending, no DPC queued or running, no timer due and no work item queued or
// running; false when that did not happen within the (real-time) time-out.
bool WaitForIdleForTesting(DWORD timeoutMilliseconds = 5000);

// While held, the DPCs of the driver of service `serviceName` stay queued and do not run (as on a processor
// busy elsewhere); other DPCs run meanwhile. Released, they run. False for a driver that is not loaded.
bool HoldDriverDpcsForTesting(const std::string& serviceName, bool hold);

// The next `count` raises of the line are lost (the ISR does not run).
void DropInterruptsForTesting(ULONG line, ULONG count);
ULONG DroppedInterruptsForTesting(ULONG line);

struct DmaFault {
    ULONGLONG physical = 0;
    SIZE_T length = 0;
    bool deviceWrites = false;
};
std::vector<DmaFault> DmaFaultsForTesting();
void ClearDmaFaultsForTesting();

struct PoolUsage {
    SIZE_T blocks = 0;
    SIZE_T bytes = 0;
};
// Pool blocks in use with this tag (0: all tags).
PoolUsage PoolUsageForTesting(ULONG tag = 0);
// The next `count` pool allocations (ExAllocatePool*, contiguous memory, common buffers) fail.
void FailPoolAllocationsForTesting(ULONG count);

} // namespace telvio::ntkernel
