// Test controls of the file layer: drives, their free space, and the overlapped I/O workers.
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <string>

namespace telvio::win32 {

// Makes a drive letter (not C: or Z:) a host folder in the prefix's drive table, for every process of the
// prefix; an empty folder removes the drive. The type (DRIVE_FIXED, DRIVE_REMOVABLE ...), the volume label and
// read-only are what GetDriveTypeA, GetVolumeInformationA and the file functions answer.
bool MapDriveForTesting(char driveLetter, const std::string& hostFolder, UINT driveType = 3,
                        const std::string& label = {}, bool readOnly = false);

// From now on, in every process of the prefix, writes on the drive go through until `afterBytes` more bytes
// were written; then each write fails with `error`, or with error 0 succeeds having written 0 bytes.
bool SetWriteFaultForTesting(char driveLetter, std::uint64_t afterBytes, DWORD error);
void ClearWriteFaultForTesting(char driveLetter);

// Sets the machine's family ("family = 98" or "family = nt" in prefix/signal/machine.ini, its other lines kept):
// GetVersion and GetVersionEx answer the 98 family (build 2222) or NT, and LoadLibrary("KERNEL32.DLL") offers what
// that family's system library does; for every process of the prefix.
void SetWindows95ForTesting(bool windows95);
// QueryPerformanceFrequency and QueryPerformanceCounter fail, as on a machine without the counter.
void SetPerformanceCounterMissingForTesting(bool missing);

// From now on the drive reports `freeBytes` free, to every process of the prefix. Writes that grow files on the
// drive use it up, and a write that needs more than is left fails with ERROR_DISK_FULL without writing; files
// that shrink or are deleted give their bytes back.
void SetDiskFreeSpaceForTesting(char driveLetter, std::uint64_t freeBytes);
// The drive reports the host's free space again.
void ClearDiskFreeSpaceForTesting(char driveLetter);

// The executable's Windows path (GetModuleFileNameA of the program, its folder for module and program
// searches) becomes this one, as for a program started from the prefix; an empty path restores the real one.
void SetExecutableWindowsPathForTesting(const std::string& windowsPath);

// While paused, overlapped requests stay queued (pending) until resumed, so that tests can see them pending and
// cancel them.
void SetOverlappedWorkersPausedForTesting(bool paused);
// Overlapped requests complete inside the call (it returns TRUE) instead of on a worker.
void SetOverlappedImmediateCompletionForTesting(bool immediate);

} // namespace telvio::win32
