// Windows paths onto the host file system (internal to platform/win32).
//
// "C:\Program Files\X.exe", "c:/program files/x.EXE" and a relative name against the current directory all
// resolve to one host path: the drive root of the prefix, then each component matched case-insensitively
// against what exists (case-preserving: a component that does not exist keeps the case it was given).
#pragma once

#include <string>

namespace telvio::win32::detail {

struct HostPath {
    bool ok = false;       // false: the name is not a valid Windows path (the error is in `error`)
    unsigned error = 0;    // Win32 error code when !ok
    std::string path;      // host path, the existing prefix of it matched case-insensitively
};

// Maps a Windows path (absolute, drive-relative or relative to the current directory) to a host path.
HostPath MapWindowsPath(const char* windowsPath);

// The absolute Windows form of a path ("C:\Dir\File"), with "." and ".." resolved, as GetFullPathName gives it.
std::string FullWindowsPath(const char* windowsPath);

} // namespace telvio::win32::detail
