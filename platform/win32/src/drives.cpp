// The drive table's public side, volume information, the C runtime's drive functions and the system version.
#include "win32/drives.h"

#include "drivetable.h"
#include "pathmap.h"
#include "win32/errors.h"
#include "win32/paths.h"
#include "win32/prefix.h"
#include "win32/testhooks_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace telvio::win32::detail;

namespace {

// Converts ASCII letters only and ignores the locale. Anything outside a to z comes back
// unchanged, so callers still have to check the range.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only the existence of the file counts; its contents are not read. A hook set by one process is
// therefore seen by the other processes of the same prefix.
bool HookFilePresent(const char* name) {
    struct stat st;
    return ::stat((telvio::win32::PrefixRoot() + "/testhooks/" + name).c_str(), &st) == 0;
}

// Setting creates an empty file and clearing unlinks it. Both can be repeated: clearing a missing
// hook or setting a present one leaves HookFilePresent's answer as it was. Failures are not
// reported.
void SetHookFile(const char* name, bool present) {
    std::string folder = telvio::win32::PrefixRoot() + "/testhooks";
    std::string path = folder + "/" + name;
    if (!present) {
        ::unlink(path.c_str());
        return;
    }
    ::mkdir(folder.c_str(), 0777);
    if (FILE* f = std::fopen(path.c_str(), "w"))
        std::fclose(f);
}

// The machine's settings file, shared with the simulated card's "card =" line.
std::string MachineIniPath() {
    return telvio::win32::PrefixRoot() + "/signal/machine.ini";
}

// Whether a line of machine.ini is its "family = ..." line, with the value without spaces and in lower case.
bool FamilyLine(const std::string& line, std::string& value) {
    // Dropping blanks and carriage returns before comparing lets "Family = NT" with a DOS line end
    // become "family=nt", which gives the value "nt".
    std::string compact;
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r')
            compact += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Searching backwards from position 0 can match only at the very start, so a line such as ";
    // family = nt" is not taken for a setting.
    if (compact.rfind("family=", 0) != 0)
        return false;
    value = compact.substr(7);
    return true;
}

// The 98 family unless the machine says "family = nt": the program's guide and web-TV panels, its smaller
// capture sizes and its audio choices exist only there.
bool Windows98Family() {
    std::ifstream in(MachineIniPath());
    std::string line;
    // The first line with a known value decides. A missing file yields no lines at all and so
    // falls through to the 98 family.
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
        std::string value;
        if (!FamilyLine(line, value))
            continue;
        // A value other than nt, 98 or 95 decides nothing, and the search goes on with the next
        // line.
        if (value == "nt")
            return false;
        if (value == "98" || value == "95")
            return true;
    }
    return true;
}

// Rewrites the family line of machine.ini, keeping every other line.
void WriteFamily(bool windows98) {
    // The old lines are collected in memory and the input is closed before anything is written.
    // All existing family lines are dropped, so exactly one remains, at the end.
    std::string kept;
    {
        std::ifstream in(MachineIniPath());
        std::string line;
        std::string value;
        while (std::getline(in, line))
            if (!FamilyLine(line, value))
                kept += line + "\n";
    }
    ::mkdir((telvio::win32::PrefixRoot() + "/signal").c_str(), 0777);
    // The new text goes to a temporary file that is renamed over the old one, so a process reading
    // the settings meanwhile sees the old or the new file, not a half-written one.
    std::string tmp = MachineIniPath() + ".tmp";
    {
        // The stream's scope ends before the rename, which flushes and closes the file first.
        // Renaming earlier could put an incomplete file in place.
        std::ofstream out(tmp, std::ios::trunc);
        out << kept << "family = " << (windows98 ? "98" : "nt") << "\n";
    }
    ::rename(tmp.c_str(), MachineIniPath().c_str());
}

// The root of a drive given as "X:\" (or "X:" / "X:/"), or 0.
char RootLetter(LPCSTR root) {
    // A null root means the drive of the current directory, whose first three characters have the
    // "X:\" form.
    std::string r = root ? std::string(root) : CurrentDirectory().substr(0, 3);
    // Only two or three characters pass, so "D:" and "D:/" are accepted while "D:\DATA" or a share
    // name gives 0.
    if (r.size() < 2 || r.size() > 3 || r[1] != ':' || (r.size() == 3 && r[2] != '\\' && r[2] != '/'))
        return 0;
    char letter = Upper(r[0]);
    return (letter >= 'A' && letter <= 'Z') ? letter : 0;
}

} // namespace

namespace telvio::win32 {

bool ConfigureDrive(const DriveConfig& drive) {
    // Validation comes before any change on disk, so a refused drive leaves both the prefix folder
    // and the table untouched. C: and Z: are refused because their mapping is fixed.
    char letter = Upper(drive.letter);
    if (letter < 'A' || letter > 'Z' || letter == 'C' || letter == 'Z')
        return false;
    if (drive.type != DRIVE_FIXED && drive.type != DRIVE_REMOVABLE && drive.type != DRIVE_REMOTE &&
        drive.type != DRIVE_CDROM && drive.type != DRIVE_RAMDISK)
        return false;
    // A folder named drive_<letter> in the prefix would be the same letter a second way: the table wins.
    std::string link = DriveRoot(letter);
    struct stat st;
    // lstat looks at the link itself rather than its target, so only a symbolic link is removed. A
    // real folder of that name stays, with its files.
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(link.c_str());
    DriveEntry e;
    e.letter = letter;
    e.host = drive.hostFolder;
    e.type = drive.type;
    e.label = drive.label;
    e.readOnly = drive.readOnly;
    // An empty host folder passes the checks above and makes the store remove the letter's entry.
    return StoreDriveEntry(e);
}

std::vector<DriveConfig> ConfiguredDrives() {
    std::vector<DriveConfig> out;
    for (const DriveEntry& e : ReadDriveTable())
        out.push_back(DriveConfig{e.letter, e.host, e.type, e.label, e.readOnly});
    return out;
}

// Goes through ConfigureDrive, so the same letters and types are refused here, and the mapping
// stays in the prefix's table after the process ends.
bool MapDriveForTesting(char driveLetter, const std::string& hostFolder, UINT driveType, const std::string& label,
                        bool readOnly) {
    return ConfigureDrive(DriveConfig{driveLetter, hostFolder, driveType, label, readOnly});
}

// False writes "nt" rather than removing the line, since a missing line would mean the 98 family.
void SetWindows95ForTesting(bool windows95) {
    WriteFamily(windows95);
}

void SetPerformanceCounterMissingForTesting(bool missing) {
    SetHookFile("nocounter", missing);
}

bool PerformanceCounterMissing() {
    return HookFilePresent("nocounter");
}

} // namespace telvio::win32

// Checks the drive first, then fills the outputs in parameter order, skipping null pointers. A
// file system name buffer that is too small therefore fails after the label has already been
// written.
BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                           LPSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
    char letter = RootLetter(lpRootPathName);
    if (!letter) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    // A letter without a mapping and a letter whose host folder is gone both end as a path that
    // was not found. The stat result is kept as a fallback for the serial number.
    std::string host = DriveHostRoot(letter);
    struct stat st;
    if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // A drive without a table line, as C: and Z: normally are, has an empty label and is reported
    // as writable.
    auto entry = LookupDriveEntry(letter);
    std::string label = entry ? entry->label : std::string();
    const char* fsName = "NTFS";
    if (lpVolumeNameBuffer) {
        // The size must include the terminating zero: an empty label still needs 1 byte, and
        // "NTFS" below needs 5.
        if (nVolumeNameSize < label.size() + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(lpVolumeNameBuffer, label.c_str(), label.size() + 1);
    }
    if (lpFileSystemNameBuffer) {
        if (nFileSystemNameSize < std::strlen(fsName) + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::strcpy(lpFileSystemNameBuffer, fsName);
    }
    if (lpVolumeSerialNumber) {
        struct statvfs vfs;
        // The host's 64-bit file system id is folded to 32 bits by combining its halves. The
        // letter is mixed in so that two drives on the same host file system get different serial
        // numbers.
        std::uint64_t id = ::statvfs(host.c_str(), &vfs) == 0 ? vfs.f_fsid : st.st_dev;
        *lpVolumeSerialNumber = static_cast<DWORD>(id ^ (id >> 32) ^ static_cast<unsigned char>(letter));
    }
    if (lpMaximumComponentLength)
        *lpMaximumComponentLength = 255;
    if (lpFileSystemFlags)
        *lpFileSystemFlags = FILE_CASE_PRESERVED_NAMES | (entry && entry->readOnly ? FILE_READ_ONLY_VOLUME : 0);
    return TRUE;
}

int _getdrive() {
    std::string cwd = CurrentDirectory();
    // Drives count from 1, so a current directory on C: gives 3. 0 means there is no current
    // directory.
    return cwd.empty() ? 0 : Upper(cwd[0]) - 'A' + 1;
}

int _chdrive(int drive) {
    if (drive < 1 || drive > 26 || DriveHostRoot(static_cast<char>('A' + drive - 1)).empty()) {
        errno = EACCES;
        return -1;
    }
    char letter = static_cast<char>('A' + drive - 1);
    // Each drive has its own current directory, and switching returns to it. If that folder can no
    // longer be entered, the drive's root is tried before the call fails.
    std::string target = CurrentDirectoryOfDrive(letter);
    if (!SetCurrentDirectoryA(target.c_str())) {
        std::string root = std::string(1, letter) + ":\\";
        if (!SetCurrentDirectoryA(root.c_str())) {
            errno = EACCES;
            return -1;
        }
    }
    return 0;
}

// Drive 0 means the current drive, 1 means A:. With a null buffer the result comes from malloc and
// the caller has to free it.
char* _getdcwd(int drive, char* buffer, int maxlen) {
    if (drive < 0 || drive > 26) {
        errno = EINVAL;
        return nullptr;
    }
    char letter = drive == 0 ? CurrentDirectory()[0] : static_cast<char>('A' + drive - 1);
    if (DriveHostRoot(letter).empty()) {
        errno = ENODEV;
        return nullptr;
    }
    std::string dir = CurrentDirectoryOfDrive(letter);
    if (!buffer) {
        // maxlen is a minimum for the allocation here, not a limit: a longer directory gets the
        // room it needs.
        std::size_t size = std::max<std::size_t>(dir.size() + 1, maxlen > 0 ? static_cast<std::size_t>(maxlen) : 0);
        buffer = static_cast<char*>(std::malloc(size));
        if (!buffer) {
            errno = ENOMEM;
            return nullptr;
        }
    } else if (maxlen <= 0 || dir.size() + 1 > static_cast<std::size_t>(maxlen)) {
        errno = ERANGE;
        return nullptr;
    }
    // The terminating zero is copied too. "C:\WINDOWS" has 10 characters, so a caller's buffer of
    // 10 was refused above and one of 11 is enough.
    std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    return buffer;
}

int _chdir(const char* dirname) {
    // Every failure becomes ENOENT; the more exact reason is left to the Win32 last error.
    if (!dirname || !SetCurrentDirectoryA(dirname)) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

namespace {
// A late NT (5.1, build 2600); the 95 family as its second edition (4.10, build 2222).
constexpr DWORD kNtMajor = 5, kNtMinor = 1, kNtBuild = 2600;
constexpr DWORD k95Major = 4, k95Minor = 10, k95Build = 2222;
} // namespace

DWORD GetVersion() {
    // Major version in the lowest byte, minor in the next, build in the high word. The top bit
    // marks the 95 family, which is why its build is masked to 15 bits: the result is 0x88AE0A04,
    // against 0x0A280105 for NT.
    if (Windows98Family())
        return k95Major | (k95Minor << 8) | 0x80000000u | ((k95Build & 0x7FFF) << 16);
    return kNtMajor | (kNtMinor << 8) | (kNtBuild << 16);
}

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    // The caller must fill in the structure size before the call. A larger structure is accepted,
    // but only the fields of the basic one are written.
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    bool is95 = Windows98Family();
    info->dwMajorVersion = is95 ? k95Major : kNtMajor;
    info->dwMinorVersion = is95 ? k95Minor : kNtMinor;
    // The 95 family keeps the major and minor version in the build number's high word.
    info->dwBuildNumber = is95 ? ((k95Major << 24) | (k95Minor << 16) | k95Build) : kNtBuild;
    info->dwPlatformId = is95 ? VER_PLATFORM_WIN32_WINDOWS : VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    if (is95)
        std::strcpy(info->szCSDVersion, " A ");
    return TRUE;
}
