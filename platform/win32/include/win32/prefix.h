// The prefix: the host folder that holds the Windows world (drives, registry hives, shared objects).
#pragma once

#include <string>

namespace telvio::win32 {

// Absolute host path of the prefix: $TELVIO_PREFIX, else $XDG_DATA_HOME/telvio, else ~/.local/share/telvio.
// Created on first use.
const std::string& PrefixRoot();

// Host folder of one drive letter: C: is prefix/drive_c, Z: is the host root "/" (so every host file has a
// Windows name), other letters are prefix/drive_<letter> when that folder exists or is configured.
std::string DriveRoot(char driveLetter);

// Windows name of a host path, through drive Z: ("/tmp/a b" -> "Z:\tmp\a b").
std::string WindowsPathFromHost(const std::string& hostPath);

// Host path of a Windows path (absolute, drive-relative or relative to the current directory), the components
// that exist matched case-insensitively. False, with the Win32 error, when it is not a valid Windows path.
bool HostPathFromWindows(const char* windowsPath, std::string& hostPath, unsigned& error);

// Points this process at another prefix (and sets TELVIO_PREFIX for the children it starts). Every module that
// caches prefix state registers a listener and drops that state when the prefix changes.
void SetPrefixRootForTesting(const std::string& hostPath);
using PrefixListener = void (*)();
void AddPrefixListener(PrefixListener listener);

} // namespace telvio::win32
