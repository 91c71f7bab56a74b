// The drive table of the prefix and the per-drive write-fault hook (internal to platform/win32).
//
// prefix/drives.txt holds one line per configured drive, tab-separated: letter, host folder, type
// (fixed, removable, remote, cdrom), volume label, "ro" or "rw". Every process of the prefix reads it; a
// process re-reads it when the file changed. C: and Z: need no line (C: is prefix/drive_c, Z: the host root).
#pragma once

#include "win32/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvio::win32::detail {

struct DriveEntry {
    char letter = 0;  // upper case
    std::string host; // host folder
    UINT type = 3;    // DRIVE_FIXED ...
    std::string label;
    bool readOnly = false;
};

// The table's entry for a letter, or nothing.
std::optional<DriveEntry> LookupDriveEntry(char letter);
std::vector<DriveEntry> ReadDriveTable();
// The table's text and back: at most 26 entries; lines that name no letter or no folder are skipped, and a
// letter's last line counts.
std::vector<DriveEntry> ParseDriveTable(std::string_view text);
std::string SerializeDriveTable(const std::vector<DriveEntry>& entries);
// Replaces (or with an empty host folder removes) a letter's entry, atomically for every process.
bool StoreDriveEntry(const DriveEntry& entry);

// Whether the drive takes no writes (its table entry says so).
bool DriveIsReadOnly(char letter);

// The write-fault hook: how much of a write of `count` bytes on the drive may go through. Without a hook all
// of it. With one, writes pass until the drive's byte budget is used up; the write that does not fit passes
// nothing and gets `error` (0: it succeeds having written 0 bytes).
struct WriteAllowance {
    DWORD allowed = 0;
    DWORD error = 0;
};
WriteAllowance TakeWriteAllowance(char letter, DWORD count);

// The host's I/O block size for a drive (what unbuffered handles align to), at least 512.
std::uint32_t DriveSectorSize(char letter);

} // namespace telvio::win32::detail

namespace telvio::win32 {
// The performance-counter test hook is set.
bool PerformanceCounterMissing();
} // namespace telvio::win32
