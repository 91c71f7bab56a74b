// Drives of the test's prefix, seen by every process of it.
#pragma once

#include "win32/testhooks_files.h"

#include <cstdint>
#include <string>

namespace telvio::testing {

// Makes a drive letter (not C: or Z:) the host folder in the prefix's drive table; an empty folder removes it.
inline bool MapDriveForTesting(char driveLetter, const std::string& hostFolder, UINT driveType = 3,
                               const std::string& label = {}, bool readOnly = false) {
    return telvio::win32::MapDriveForTesting(driveLetter, hostFolder, driveType, label, readOnly);
}

// The drive reports `freeBytes` free to every process of the prefix, writes using it up, until cleared.
inline void SetDiskFreeSpaceForTesting(char driveLetter, std::uint64_t freeBytes) {
    telvio::win32::SetDiskFreeSpaceForTesting(driveLetter, freeBytes);
}
inline void ClearDiskFreeSpaceForTesting(char driveLetter) {
    telvio::win32::ClearDiskFreeSpaceForTesting(driveLetter);
}

} // namespace telvio::testing
