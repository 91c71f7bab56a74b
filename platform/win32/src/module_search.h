// Finding module files by their Windows names, and the Windows name of the executable (internal).
#pragma once

#include "win32/types.h"

#include <string>

namespace telvio::win32::detail {

// The executable: its host file (/proc/self/exe) and the Windows path it was started by (the one
// CreateProcessA was given, else its host start path through the prefix's drives or Z:).
std::string ExecutableHostPath();
std::string ExecutableWindowsPath();

// The Windows name of a host path without resolving links (a link in the prefix keeps its prefix name):
// through the drive whose folder holds it, else the Z:\ form.
std::string WindowsNameOfHostPath(const std::string& hostPath);

struct FoundFile {
    bool ok = false;
    DWORD error = 0;     // ERROR_MOD_NOT_FOUND or a path error when !ok
    std::string windows; // full Windows path, the file name in the case it has on disk
    std::string host;    // host path (links not resolved)
};

// A name with a folder is taken as it is; a bare name is searched in the application's folder, the system
// folder, the Windows folder and the current directory. ".dll" is appended to a name without extension.
FoundFile FindModuleFile(const char* name);

// Splits off the last component of a Windows path ("C:\A\b.dll" -> "b.dll").
std::string WindowsFileName(const std::string& windowsPath);

} // namespace telvio::win32::detail
