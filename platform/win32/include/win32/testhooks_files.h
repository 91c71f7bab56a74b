// Test controls of the file layer: drives, their free space, and the overlapped I/O workers.
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <string>

namespace telvio::win32 {

// Makes a drive letter (not C: or Z:) a link to a host folder, for every process of the prefix; an empty folder
// removes the drive. The drive type (DRIVE_FIXED, DRIVE_REMOVABLE ...) is what GetDriveTypeA answers in this
// process.
bool MapDriveForTesting(char driveLetter, const std::string& hostFolder, UINT driveType = 3);

// From now on the drive reports `freeBytes` free, to every process of the prefix. Writes that grow files on the
// drive use it up, and a write that needs more than is left fails with ERROR_DISK_FULL without writing; files
// that shrink or are deleted give their bytes back.
void SetDiskFreeSpaceForTesting(char driveLetter, std::uint64_t freeBytes);
// The drive reports the host's free space again.
void ClearDiskFreeSpaceForTesting(char driveLetter);

// While paused, overlapped requests stay queued (pending) until resumed, so that tests can see them pending and
// cancel them.
void SetOverlappedWorkersPausedForTesting(bool paused);
// Overlapped requests complete inside the call (it returns TRUE) instead of on a worker.
void SetOverlappedImmediateCompletionForTesting(bool immediate);

} // namespace telvio::win32
