// Windows paths onto the host file system (internal to platform/win32).
//
// "C:\Program Files\X.exe", "c:/program files/x.EXE" and a relative name against the current directory all
// resolve to one host path: the drive root of the prefix, then each component matched case-insensitively
// against what exists (case-preserving: a component that does not exist keeps the case it was given).
#pragma once

#include "win32/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace telvio::win32::detail {

struct HostPath {
    bool ok = false;    // false: the name is not a valid Windows path (the error is in `error`)
    unsigned error = 0; // Win32 error code when !ok
    std::string path;   // host path, the existing prefix of it matched case-insensitively
};

// Maps a Windows path (absolute, drive-relative or relative to the current directory) to a host path.
HostPath MapWindowsPath(const char* windowsPath);

// The absolute Windows form of a path ("C:\Dir\File"), with "." and ".." resolved, as GetFullPathName gives it.
std::string FullWindowsPath(const char* windowsPath);

// --- The detailed form the file functions use ---

struct PathOptions {
    std::size_t maxLength = MAX_PATH - 1; // longest accepted name and full path (ERROR_FILENAME_EXCED_RANGE)
};

struct ResolvedPath {
    bool ok = false;
    DWORD error = 0;                // Win32 error when !ok
    std::string windows;            // full Windows path as given, normalised ("C:\Dir\File"; a root keeps its "\")
    char drive = 0;                 // upper-case drive letter
    std::string host;               // host path (existing components in their host case, the rest as given)
    std::string hostParent;         // host path of the folder that holds the last component (the root for a root)
    std::string lastName;           // the last component as given (code page 1252), empty for a root
    bool isRoot = false;            // the path is a drive root
    bool exists = false;            // the host path exists (stat)
    bool isDirectory = false;       // ... and is a directory
    bool parentExists = false;      // the folder of the last component exists and is a directory
    bool trailingSeparator = false; // the name was given with a trailing backslash
};

ResolvedPath ResolveWindowsPath(const char* windowsPath, const PathOptions& options = {});

// The Windows name of a host path: through the drive whose host folder holds it (C: for prefix/drive_c ...),
// else through Z:.
std::string WindowsPathForHost(const std::string& hostPath);

// Host folder of a drive letter, or empty when the drive does not exist. C: always exists, Z: is "/", another
// letter exists while prefix/drive_<letter> is a folder (or a link to one).
std::string DriveHostRoot(char driveLetter);
// The same through a drive table read before (for a look at every letter).
struct DriveEntry;
std::string DriveHostRoot(char driveLetter, const std::vector<DriveEntry>& table);

// The remembered current directory of a drive ("X:\" when none was set).
std::string CurrentDirectoryOfDrive(char driveLetter);

// The process's current directory ("C:\" until set; a process started in a folder of a drive starts there).
std::string CurrentDirectory();
// Sets it (a full Windows path of an existing folder) and remembers it as that drive's current directory.
void SetCurrentDirectoryPath(const std::string& fullWindowsPath, const std::string& hostPath);

// Code page 1252 <-> UTF-8 (host file names are UTF-8).
std::string Cp1252ToUtf8(std::string_view text);
std::string Utf8ToCp1252(std::string_view text);
// ERROR_INVALID_NAME when a file name holds a character Windows refuses in names (wildcards allowed or not).
DWORD ValidateName(std::string_view name, bool wildcards);

// Upper case of a code page 1252 character, as file names compare.
char FoldCase(char c);
bool EqualNoCase(std::string_view a, std::string_view b);

// Win32 error for a host errno.
DWORD Win32ErrorFromErrno(int error);

} // namespace telvio::win32::detail
