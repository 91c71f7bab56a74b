// Delete-on-close files that outlive their process (internal to platform/win32).
//
// prefix/doomed.txt lists every open delete-on-close file of the prefix with its process. When a process ends
// without closing (killed), the next process that opens a file, or its parent ending it, deletes what it left.
#pragma once

#include <cstdint>
#include <string>

namespace telvio::win32::detail {

struct FileIdentity;

void AddDoomed(const std::string& hostPath, const FileIdentity& file, char drive);
void RemoveDoomed(const std::string& hostPath, const FileIdentity& file);
// Deletes the files of processes that ended.
void SweepDoomed();

} // namespace telvio::win32::detail
