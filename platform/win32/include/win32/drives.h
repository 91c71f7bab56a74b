// Drives of the prefix, their volumes, the C runtime's current drive and directory per drive, and the
// version of the system.
//
// The drive table lives in the prefix, so every process sees the same drives; `telvio-setup --drive` sets and
// lists it. C: is always the prefix's drive_c and Z: the host root.
#pragma once

#include "win32/types.h"

#include <string>
#include <vector>

namespace telvio::win32 {

struct DriveConfig {
    char letter = 0;
    std::string hostFolder;
    UINT type = 3; // DRIVE_FIXED, DRIVE_REMOVABLE, DRIVE_REMOTE, DRIVE_CDROM
    std::string label;
    bool readOnly = false;
};

// Adds or replaces a drive (not C: or Z:); an empty host folder removes it. False for a bad letter or text.
bool ConfigureDrive(const DriveConfig& drive);
// The configured drives, in the table's order.
std::vector<DriveConfig> ConfiguredDrives();

} // namespace telvio::win32

// The volume's label (the table's, "" for C: unless set), a serial number from the host file system, names
// up to 255 characters, and the flags of a case-preserving file system ("NTFS"); FILE_READ_ONLY_VOLUME for a
// read-only drive.
#define FILE_CASE_PRESERVED_NAMES 0x00000002
#define FILE_READ_ONLY_VOLUME 0x00080000
BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                           LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize);
inline BOOL GetVolumeInformation(LPCSTR root, LPSTR name, DWORD nameSize, LPDWORD serial, LPDWORD maxComponent,
                                 LPDWORD flags, LPSTR fsName, DWORD fsNameSize) {
    return GetVolumeInformationA(root, name, nameSize, serial, maxComponent, flags, fsName, fsNameSize);
}

// The C runtime's drive functions: drive 1 is A:. Each drive keeps its own current directory.
int _getdrive();
// 0 when the drive exists and its current directory became the process's; -1 (errno EACCES) otherwise.
int _chdrive(int drive);
// The current directory of a drive (0: the current drive) into buffer (allocated with malloc when null);
// null with errno ENODEV for a missing drive, ERANGE for a short buffer.
char* _getdcwd(int drive, char* buffer, int maxlen);
// Changes the current directory, and the current drive when the path names one; -1 with errno ENOENT.
int _chdir(const char* dirname);

// The system's version: the 98 family unless the machine's "family = nt" (prefix/signal/machine.ini) makes it NT.
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using OSVERSIONINFO = OSVERSIONINFOA;
using LPOSVERSIONINFO = OSVERSIONINFOA*;
// Low word: major, minor; high word: the build, with bit 31 set on the 95 family.
DWORD GetVersion();
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
inline BOOL GetVersionEx(LPOSVERSIONINFOA info) {
    return GetVersionExA(info);
}
