// A caller's buffer locked for the driver: the pages probed for the access the driver makes, locked, and mapped
// into system space, so that the driver reaches them from any context until it unlocks them.
#pragma once

#include "ntkernel/ntddk.h"

struct LOCKED_BUFFER {
    PMDL Mdl = nullptr;
    PVOID System = nullptr; // the buffer's system-space address
};

// Locks `length` bytes at the caller's 32-bit `address`. STATUS_INVALID_PARAMETER for a null or empty buffer,
// STATUS_ACCESS_VIOLATION when the probe fails (the caller may not make that access there),
// STATUS_INSUFFICIENT_RESOURCES when no MDL or mapping can be had. On failure nothing stays allocated and `out`
// is empty.
inline NTSTATUS LockCallerBuffer(ULONG address, ULONG length, KPROCESSOR_MODE mode, LOCK_OPERATION operation,
                                 LOCKED_BUFFER* out) {
    *out = LOCKED_BUFFER{};
    if (address == 0 || length == 0)
        return STATUS_INVALID_PARAMETER;
    PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(address)), length, FALSE, FALSE, nullptr);
    if (mdl == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    __try {
        MmProbeAndLockPages(mdl, mode, operation);
    } __except (EXCEPTION_EXECUTE_HANDLER) {
        IoFreeMdl(mdl);
        return STATUS_ACCESS_VIOLATION;
    }
    PVOID system = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
    if (system == nullptr) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *out = LOCKED_BUFFER{mdl, system};
    return STATUS_SUCCESS;
}

// Unlocks what LockCallerBuffer locked (nothing for a null MDL).
inline void UnlockCallerBuffer(PMDL mdl) {
    if (mdl == nullptr)
        return;
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}
