// Free space of a drive as the disk-space test hook reports it (internal to platform/win32).
//
// The hook is a small counter file per drive in the prefix, so that every process of the prefix sees the same
// free space; writes take from it and deletions give back, under the file's lock.
#pragma once

#include <cstdint>
#include <optional>

namespace telvio::win32::detail {

// The free space the hook reports for a drive, or nothing when the drive has no hook.
std::optional<std::uint64_t> HookedFreeSpace(char drive);

// Takes `bytes` from a hooked drive's free space. False (and nothing taken) when less is left; true for a
// drive without a hook.
bool TakeDiskSpace(char drive, std::uint64_t bytes);

// Gives bytes back to a hooked drive (a file shrank or was deleted).
void ReturnDiskSpace(char drive, std::uint64_t bytes);

// Whether the prefix has a folder of file hooks (free space, write faults) at all. Without it no drive has a
// hook, so a write needs to look for none; a hook made later, by any process, makes the folder first.
bool FileHooksPresent();

} // namespace telvio::win32::detail
