// Completion of OVERLAPPED requests (internal to platform/win32).
//
// Every overlapped request, whatever does the work (a file read on a worker, a device request completed later
// by its driver), goes the same way: Begin marks the OVERLAPPED pending and resets its event; Complete stores
// the status (an NTSTATUS, in Internal) and the byte count (InternalHigh), sets the event and wakes the
// threads waiting in GetOverlappedResult.
#pragma once

#include "win32/types.h"

#include <cstddef>
#include <functional>
#include <memory>

namespace telvio::win32::detail {

// NTSTATUS values kept in OVERLAPPED.Internal.
constexpr DWORD kStatusSuccess = 0x00000000;
constexpr DWORD kStatusPending = 0x00000103;
constexpr DWORD kStatusEndOfFile = 0xC0000011;
constexpr DWORD kStatusCancelled = 0xC0000120;

// The NTSTATUS that stands for a Win32 error, and back (a status without a Win32 counterpart gives
// ERROR_GEN_FAILURE).
DWORD NtStatusFromWin32(DWORD error);
DWORD Win32FromNtStatus(DWORD status);

void BeginOverlapped(OVERLAPPED* overlapped);
void CompleteOverlapped(OVERLAPPED* overlapped, DWORD ntStatus, std::size_t bytes);
bool OverlappedPending(const OVERLAPPED* overlapped);
// Blocks until the request has completed.
void WaitForOverlapped(const OVERLAPPED* overlapped);

struct OverlappedOutcome {
    DWORD ntStatus = kStatusSuccess;
    std::size_t bytes = 0;
};

// Starts a request that `work` carries out: Begin, then the work on a worker thread (or at once when the test
// switch says so), then Complete. `owner` is kept alive until the request is done; `key` identifies the handle
// for CancelIo. `handleEvent` (may be null) is the event of the handle itself, reset at the start and set at
// the end like the OVERLAPPED's. Returns true when the request already completed.
bool SubmitOverlapped(std::shared_ptr<void> owner, const void* key, HANDLE handleEvent, OVERLAPPED* overlapped,
                      std::function<OverlappedOutcome()> work);

// Completes the requests that the calling thread submitted for `key` and that have not started, with
// STATUS_CANCELLED. Returns how many.
std::size_t CancelOverlapped(const void* key);

} // namespace telvio::win32::detail
