// Path functions, the Windows folders, the current directory and the drives.
#include "win32/paths.h"
#include "drivetable.h"
#include "fileobject.h"
#include "filespace.h"
#include "pathmap.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/prefix.h"
#include "win32/testhooks_files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace telvio::win32::detail;

namespace {

constexpr const char* kWindowsFolder = "C:\\WINDOWS";
constexpr const char* kSystemFolder = "C:\\WINDOWS\\SYSTEM32";
constexpr const char* kTempFolder = "C:\\WINDOWS\\TEMP";
// Smallest cluster GetDiskFreeSpaceA reports; a sector larger than this makes the cluster one
// sector.
constexpr std::uint64_t kClusterBytes = 8 * kSectorSize;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Copies text with its terminator when it fits: its length; else the size needed (terminator included) and the
// buffer stays untouched.
DWORD CopyOut(const std::string& text, DWORD size, LPSTR buffer) {
    // "C:\WINDOWS" has 10 characters and needs a size of 11; with 10 the result is 11. A result
    // equal to the text length thus means the copy took place, which callers test.
    if (!buffer || text.size() + 1 > size)
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// Creates a Windows folder and the folders above it when they are missing.
void EnsureFolder(const std::string& windowsFolder) {
    // Starts after "C:\" and stops at each separator and at the end: "C:\WINDOWS\TEMP" is tried as
    // "C:\WINDOWS", then in full. Working downwards lets the next level find its parent.
    for (std::size_t i = 3; i <= windowsFolder.size(); ++i) {
        if (i < windowsFolder.size() && windowsFolder[i] != '\\')
            continue;
        ResolvedPath r = ResolveWindowsPath(windowsFolder.substr(0, i).c_str());
        if (r.ok && !r.exists && r.parentExists)
            ::mkdir(r.host.c_str(), 0777);
    }
}

char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The folder the running program was started from.
std::string ApplicationFolder() {
    char buf[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A length that fills the buffer means the path may have been cut, so it is not used.
    if (n == 0 || n >= sizeof buf)
        return {};
    std::string exe(buf, n);
    std::size_t cut = exe.find_last_of('\\');
    // A cut at 2 is the "\" of "C:\" and is kept, because "C:" alone would mean the drive's
    // current directory.
    return cut == std::string::npos ? std::string() : exe.substr(0, cut == 2 ? 3 : cut);
}

bool HasPath(const std::string& name) {
    // A ':' counts as well, so "C:tool.exe" skips the folder search in SearchPathA.
    return name.find_first_of("\\/:") != std::string::npos;
}

// The candidate exists (file or folder): its full path.
bool Exists(const std::string& candidate, std::string& full) {
    ResolvedPath r = ResolveWindowsPath(candidate.c_str());
    if (!r.ok || !r.exists)
        return false;
    // Has the caller's spelling rather than the host's, and no trailing separator unless it is a
    // root.
    full = r.windows;
    return true;
}

// Measures the host file system under a folder, which need not be a root; null means the root of
// the current drive. The outputs are written on success alone, and a failure sets the last error.
bool ReadSpace(LPCSTR directory, std::uint64_t& available, std::uint64_t& total, std::uint64_t& free) {
    std::string name = directory ? std::string(directory) : CurrentDirectory().substr(0, 3);
    ResolvedPath r = ResolveWindowsPath(name.c_str());
    if (!r.ok)
        return Fail(r.error);
    if (!r.exists)
        return Fail(ERROR_PATH_NOT_FOUND);
    if (!r.isDirectory)
        return Fail(ERROR_DIRECTORY);
    struct statvfs vfs;
    if (::statvfs(r.host.c_str(), &vfs) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    // f_bavail leaves out blocks reserved for privileged users and f_bfree includes them; both
    // count in units of f_frsize.
    available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    free = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    if (auto hooked = HookedFreeSpace(r.drive)) {
        available = free = *hooked;
        // Keeps the total from falling below the free space: a hooked 10 GB on a 4 GB disk reports
        // a total of 10 GB.
        total = std::max(total, *hooked);
    }
    return true;
}

} // namespace

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string full = FullWindowsPath(lpFileName);
    if (full.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    DWORD n = CopyOut(full, nBufferLength, lpBuffer);
    // A null or short buffer gives size + 1, and lpFilePart is then left untouched.
    if (n == full.size() && lpFilePart) {
        // A path ending in "\", such as a root, has no file part and gives null.
        std::size_t cut = full.find_last_of('\\');
        *lpFilePart = cut + 1 < full.size() ? lpBuffer + cut + 1 : nullptr;
    }
    return n;
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    EnsureFolder(kTempFolder);
    // The closing "\" lets a caller append a name directly. The text has 16 characters, so the
    // buffer must hold 17.
    return CopyOut(std::string(kTempFolder) + "\\", nBufferLength, lpBuffer);
}

// Given a number, it just builds the name, without creating or checking a file. Given 0, it looks
// for a free number and creates the file, which reserves the name. The name starts with lpPathName
// as passed, so a relative folder gives a relative name.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ResolvedPath folder = ResolveWindowsPath(lpPathName);
    if (!folder.ok || !folder.exists || !folder.isDirectory) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    std::string base = lpPathName;
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base += '\\';
    // At most three characters of the prefix are used: "C:\TEMP", "setup" and 0x1A give
    // "C:\TEMP\set1A.TMP".
    base += std::string(lpPrefixString ? lpPrefixString : "").substr(0, 3);
    auto nameFor = [&](UINT unique) {
        char hex[16];
        // The name takes the low 16 bits, so 0x12345 becomes "2345"; the number returned stays
        // whole.
        std::snprintf(hex, sizeof hex, "%X", unique & 0xFFFF);
        return base + hex + ".TMP";
    };
    auto give = [&](const std::string& name, UINT unique) -> UINT {
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        std::memcpy(lpTempFileName, name.c_str(), name.size() + 1);
        return unique;
    };
    if (uUnique != 0)
        return give(nameFor(uUnique), uUnique);
    // A start that differs between processes and calls, then the next free number.
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    UINT start = static_cast<UINT>((now / 1000) ^ (::getpid() << 4)) & 0xFFFF;
    for (UINT i = 0; i < 0xFFFF; ++i) {
        // Covers 1..0xFFFF once, wrapping at the end; a start of 0xFFFF gives 1 first. 0 is left
        // out because it is the failure result.
        UINT unique = ((start + i) % 0xFFFF) + 1;
        std::string name = nameFor(unique);
        // Tested before the file is created, so a name too long to return leaves no file behind.
        if (name.size() >= MAX_PATH)
            return give(name, unique);
        OpenResult created = OpenFileObject(name.c_str(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (created.file)
            return give(name, unique);
        // These two errors mean the number is taken, so the next is tried. Another error ends the
        // search and is reported.
        if (created.error != ERROR_FILE_EXISTS && created.error != ERROR_SHARING_VIOLATION) {
            SetLastError(created.error);
            return 0;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    // Creates C:\WINDOWS on the way when that is missing too.
    EnsureFolder(kSystemFolder);
    return CopyOut(kSystemFolder, uSize, lpBuffer);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    EnsureFolder(kWindowsFolder);
    return CopyOut(kWindowsFolder, uSize, lpBuffer);
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    return CopyOut(CurrentDirectory(), nBufferLength, lpBuffer);
}

BOOL SetCurrentDirectoryA(LPCSTR lpPathName) {
    // The resolver accepts null and reports ERROR_PATH_NOT_FOUND for it.
    ResolvedPath r = ResolveWindowsPath(lpPathName);
    if (!r.ok)
        return Fail(r.error);
    // A missing last component is "file not found", a missing folder above it "path not found".
    if (!r.exists)
        return Fail(r.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    if (!r.isDirectory)
        return Fail(ERROR_DIRECTORY);
    SetCurrentDirectoryPath(r.windows, r.host);
    return TRUE;
}

DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength, LPSTR lpBuffer,
                  LPSTR* lpFilePart) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = lpFileName;
    // The extension is added only to a name that has none.
    std::size_t lastSep = name.find_last_of("\\/:");
    // The last part alone decides: "C:\v1.0\tool" gets the extension although its folder has a
    // dot.
    std::string leaf = lastSep == std::string::npos ? name : name.substr(lastSep + 1);
    if (lpExtension && *lpExtension && leaf.find('.') == std::string::npos)
        name += lpExtension;

    std::string found;
    bool ok = false;
    if (HasPath(name)) {
        ok = Exists(name, found);
    } else {
        std::vector<std::string> folders;
        if (lpPath) {
            std::string list = lpPath;
            std::size_t start = 0;
            while (start <= list.size()) {
                std::size_t end = list.find(';', start);
                if (end == std::string::npos)
                    end = list.size();
                // Drops empty entries: "C:\A;;D:\B" gives two folders.
                if (end > start)
                    folders.push_back(list.substr(start, end - start));
                start = end + 1;
            }
        } else {
            // The order matters, as the first hit ends the search. An empty ApplicationFolder is
            // passed over below.
            folders = {ApplicationFolder(), CurrentDirectory(), kSystemFolder, kWindowsFolder};
        }
        for (const std::string& folder : folders) {
            if (folder.empty())
                continue;
            std::string candidate = folder;
            if (candidate.back() != '\\' && candidate.back() != '/')
                candidate += '\\';
            // A folder with the wanted name is a hit too, since Exists does not tell files from
            // folders.
            if ((ok = Exists(candidate + name, found)))
                break;
        }
    }
    if (!ok) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    DWORD n = CopyOut(found, nBufferLength, lpBuffer);
    if (n == found.size() && lpFilePart)
        *lpFilePart = lpBuffer + found.find_last_of('\\') + 1;
    return n;
}

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    std::uint64_t available = 0, total = 0, free = 0;
    if (!ReadSpace(lpDirectoryName, available, total, free))
        return FALSE;
    if (lpFreeBytesAvailableToCaller)
        lpFreeBytesAvailableToCaller->QuadPart = available;
    if (lpTotalNumberOfBytes)
        lpTotalNumberOfBytes->QuadPart = total;
    if (lpTotalNumberOfFreeBytes)
        lpTotalNumberOfFreeBytes->QuadPart = free;
    return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters) {
    std::uint64_t available = 0, total = 0, free = 0;
    if (!ReadSpace(lpRootPathName, available, total, free))
        return FALSE;
    // The sector is the host's I/O block, which unbuffered handles align to.
    std::string name = lpRootPathName ? std::string(lpRootPathName) : CurrentDirectory().substr(0, 3);
    // ReadSpace has already checked this name; it is resolved again for its drive letter.
    ResolvedPath r = ResolveWindowsPath(name.c_str());
    std::uint64_t sector = DriveSectorSize(r.drive);
    std::uint64_t cluster = std::max<std::uint64_t>(kClusterBytes, sector);
    auto clusters = [cluster](std::uint64_t bytes) {
        // The API's counts have 32 bits, so large disks are capped: 16 TiB in 4096-byte clusters
        // would be 2^32, one more than fits.
        return static_cast<DWORD>(std::min<std::uint64_t>(bytes / cluster, 0xFFFFFFFFu));
    };
    if (lpSectorsPerCluster)
        *lpSectorsPerCluster = static_cast<DWORD>(cluster / sector);
    if (lpBytesPerSector)
        *lpBytesPerSector = static_cast<DWORD>(sector);
    // Uses the space open to the caller, without the reserved blocks.
    if (lpNumberOfFreeClusters)
        *lpNumberOfFreeClusters = clusters(available);
    if (lpTotalNumberOfClusters)
        *lpTotalNumberOfClusters = clusters(total);
    return TRUE;
}

UINT GetDriveTypeA(LPCSTR lpRootPathName) {
    std::string root = lpRootPathName ? std::string(lpRootPathName) : CurrentDirectory().substr(0, 3);
    // Accepts "C:", "C:\" and "C:/"; a longer path such as "C:\Dir" is not a root.
    if (root.size() < 2 || !IsLetter(root[0]) || root[1] != ':' ||
        (root.size() > 2 && (root.size() > 3 || (root[2] != '\\' && root[2] != '/'))))
        return DRIVE_NO_ROOT_DIR;
    char letter = UpperLetter(root[0]);
    // Comes before the table lookup, so an entry whose folder is gone does not report its type.
    if (DriveHostRoot(letter).empty())
        return DRIVE_NO_ROOT_DIR;
    if (letter == 'Z')
        return DRIVE_REMOTE;
    auto entry = LookupDriveEntry(letter);
    // A drive that exists without an entry is a folder of the prefix and counts as fixed.
    return entry ? entry->type : DRIVE_FIXED;
}

DWORD GetLogicalDrives() {
    const std::vector<DriveEntry> table = ReadDriveTable(); // once for all the letters
    DWORD mask = 0;
    // Bit 0 stands for A:, so C: and Z: alone give 0x02000004.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (!DriveHostRoot(letter, table).empty())
            mask |= 1u << (letter - 'A');
    return mask;
}
