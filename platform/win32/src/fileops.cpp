// Operations on files and folders by name: delete, move, copy, folders, attributes.
#include "doomed.h"
#include "fileobject.h"
#include "filespace.h"
#include "pathmap.h"
#include "sharemodes.h"
#include "win32/errors.h"
#include "win32/file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace telvio::win32::detail;

namespace {

// Carries out Win32 calls on files and folders with POSIX calls on the host path a Windows name
// resolves to. Delete, move and folder removal stat the host entry and ask the share table whether
// another open blocks them before they change the name. Copies go through file objects opened by
// name, and a move falls back to such a copy when a rename would cross host file systems. The copy
// helpers return an error code that the exported call turns into the last error, while the lookup
// shared by the two attribute queries sets the last error itself.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// CreateDirectory keeps room for an 8.3 name below the new folder.
constexpr std::size_t kMaxDirectoryPath = MAX_PATH - 12 - 1;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Tells a missing last component from a missing folder above it: for C:\a\b.txt the answer is
// "file not found" when C:\a exists and "path not found" when it does not.
DWORD MissingError(const ResolvedPath& r) {
    return r.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Device and inode name the file itself, so different spellings or hard links of one file give the
// same identity.
FileIdentity IdentityOfStat(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string JoinHost(const std::string& dir, const std::string& name) {
    return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}

// The host name a new entry gets: the folder as it exists, the last component as the caller spelt it.
std::string GivenHostName(const ResolvedPath& r) {
    return JoinHost(r.hostParent, Cp1252ToUtf8(r.lastName));
}

bool InsideCurrentDirectory(const std::string& windowsFolder) {
    std::string cwd = CurrentDirectory();
    // The folder itself counts as inside.
    if (EqualNoCase(cwd, windowsFolder))
        return true;
    // The backslash check keeps a shared prefix from matching: for the folder C:\work, the current
    // directory C:\work\sub has '\' at index 7 and matches, while C:\workshop has 's' there and
    // does not.
    return cwd.size() > windowsFolder.size() && cwd[windowsFolder.size()] == '\\' &&
           EqualNoCase(std::string_view(cwd).substr(0, windowsFolder.size()), windowsFolder);
}

// Copies the data of one open file into another; the error, 0 on success.
DWORD CopyData(FileObject& from, FileObject& to) {
    std::vector<char> buffer(1 << 16);
    std::int64_t offset = 0;
    // Takes both locks in one step, so two copies running in opposite directions cannot deadlock.
    // The two objects must be different ones.
    std::scoped_lock guard(from.lock, to.lock);
    for (;;) {
        DWORD got = 0, put = 0;
        if (DWORD error = from.ReadAt(buffer.data(), static_cast<DWORD>(buffer.size()), offset, got))
            return error;
        // A read of nothing marks the end. With full reads, 150000 bytes arrive as 65536, 65536
        // and 18928, and then 0; an empty source ends on the first pass.
        if (got == 0)
            return 0;
        if (DWORD error = to.WriteAt(buffer.data(), got, offset, put))
            return error;
        offset += got;
    }
}

DWORD CopyFileByName(LPCSTR existing, LPCSTR target, DWORD disposition) {
    // The source is opened first, so a missing or refused source fails before the target is
    // created or emptied.
    OpenResult in = OpenFileObject(existing, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (!in.file)
        return in.error;
    struct stat source;
    if (::fstat(in.file->fd, &source) != 0)
        return Win32ErrorFromErrno(errno);
    OpenResult out = OpenFileObject(target, GENERIC_WRITE, 0, disposition, 0);
    if (!out.file)
        return out.error;
    DWORD error = CopyData(*in.file, *out.file);
    if (error) {
        // No half copy is left behind.
        out.file->flags |= FILE_FLAG_DELETE_ON_CLOSE;
        return error;
    }
    // Set after the data, since writing changes the modification time. The results of this and of
    // the mode change are not checked: a copy whose data is complete counts as a success.
    struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out.file->fd, times);
    // Only a source without the owner's write bit changes the target's mode, so a 0444 source
    // gives a 0444 copy and a 0644 source leaves the mode from the open.
    if (!(source.st_mode & S_IWUSR))
        ::fchmod(out.file->fd, source.st_mode & 0555);
    return 0;
}

} // namespace

BOOL DeleteFileA(LPCSTR lpFileName) {
    ResolvedPath r = ResolveWindowsPath(lpFileName);
    if (!r.ok)
        return Fail(r.error);
    if (r.isRoot || r.isDirectory)
        return Fail(ERROR_ACCESS_DENIED);
    if (!r.exists)
        return Fail(MissingError(r));
    ShareTable table;
    struct stat st;
    if (::stat(r.host.c_str(), &st) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    // Unlinking on the host depends on the folder's permissions, not the file's, so the read-only
    // refusal has to be made here.
    if (!(st.st_mode & S_IWUSR))
        return Fail(ERROR_ACCESS_DENIED);
    // Asks for DELETE while sharing everything, so a conflict can come only from what another open
    // of the file does not share.
    if (table.Conflicts(IdentityOfStat(st), DELETE, kShareAll))
        return Fail(ERROR_SHARING_VIOLATION);
    if (UnlinkAccounted(r.host, r.drive) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (!lpNewFileName ||
        (dwFlags & ~static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)))
        return Fail(ERROR_INVALID_PARAMETER);
    // The source is checked fully before the target is resolved, so its error wins when both names
    // are bad.
    ResolvedPath from = ResolveWindowsPath(lpExistingFileName);
    if (!from.ok)
        return Fail(from.error);
    if (from.isRoot)
        return Fail(ERROR_ACCESS_DENIED);
    if (!from.exists)
        return Fail(MissingError(from));
    ResolvedPath to = ResolveWindowsPath(lpNewFileName);
    if (!to.ok)
        return Fail(to.error);
    if (to.isRoot)
        return Fail(ERROR_ACCESS_DENIED);
    if (!to.parentExists)
        return Fail(ERROR_PATH_NOT_FOUND);

    // Held by pointer so that it can be given up before the copy at the end, which a plain local
    // could not.
    auto table = std::make_unique<ShareTable>();
    struct stat source;
    if (::stat(from.host.c_str(), &source) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    if (table->Conflicts(IdentityOfStat(source), DELETE, kShareAll))
        return Fail(ERROR_SHARING_VIOLATION);
    std::string given = GivenHostName(to);
    struct stat target;
    bool targetExists = to.exists && ::stat(to.host.c_str(), &target) == 0;
    // True for a change of case only: moving a.txt to A.TXT finds the existing a.txt as its own
    // target. Such a move needs no replace flag and renames straight to the new spelling.
    bool sameFile = targetExists && target.st_dev == source.st_dev && target.st_ino == source.st_ino;
    std::string destination = given;
    if (targetExists && !sameFile) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING))
            return Fail(ERROR_ALREADY_EXISTS);
        // Replacing works only from file to file, and a read-only target is refused because rename
        // itself would not look at its mode.
        if (S_ISDIR(target.st_mode) || S_ISDIR(source.st_mode) || !(target.st_mode & S_IWUSR))
            return Fail(ERROR_ACCESS_DENIED);
        if (table->Conflicts(IdentityOfStat(target), DELETE, kShareAll))
            return Fail(ERROR_SHARING_VIOLATION);
        // Replace atomically under the existing spelling, then take the caller's.
        destination = to.host;
    }
    if (::rename(from.host.c_str(), destination.c_str()) == 0) {
        // The replaced file's bytes come back only if this was its last name; with a second hard
        // link the data stays on disk. The link count and size are from the stat made before the
        // rename.
        if (targetExists && !sameFile && target.st_nlink == 1)
            ReturnDiskSpace(to.drive, static_cast<std::uint64_t>(target.st_size));
        if (destination != given && ::rename(destination.c_str(), given.c_str()) != 0) {
            // The move is done; only the spelling of the name stayed the old one.
        }
        return TRUE;
    }
    if (errno != EXDEV)
        return Fail(Win32ErrorFromErrno(errno));
    // The copy handles single files only, so a folder cannot change file systems even when copying
    // is allowed.
    if (S_ISDIR(source.st_mode) || !(dwFlags & MOVEFILE_COPY_ALLOWED))
        return Fail(ERROR_NOT_SAME_DEVICE);
    // Another host file system: copy, then delete the original. The copy opens both files itself.
    table.reset();
    // Without the replace flag, a target that another process made since the check above still
    // fails the move instead of being overwritten.
    DWORD disposition = (dwFlags & MOVEFILE_REPLACE_EXISTING) ? CREATE_ALWAYS : CREATE_NEW;
    if (DWORD error = CopyFileByName(lpExistingFileName, lpNewFileName, disposition))
        return Fail(error);
    if (UnlinkAccounted(from.host, from.drive) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    return TRUE;
}

// Allows the copy fallback but not replacing, so an existing target other than the source itself
// gives ERROR_ALREADY_EXISTS.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    return MoveFileExA(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (DWORD error = CopyFileByName(lpExistingFileName, lpNewFileName, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS))
        return Fail(error);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    PathOptions options;
    // 260 - 12 - 1 = 247, handed to the resolver as the length limit for this call.
    options.maxLength = kMaxDirectoryPath;
    ResolvedPath r = ResolveWindowsPath(lpPathName, options);
    if (!r.ok)
        return Fail(r.error);
    if (r.isRoot)
        return Fail(ERROR_ACCESS_DENIED);
    if (r.exists)
        return Fail(ERROR_ALREADY_EXISTS);
    if (!r.parentExists)
        return Fail(ERROR_PATH_NOT_FOUND);
    // Another process may make the name after the check above, so EEXIST gets the same answer as
    // that check.
    if (::mkdir(r.host.c_str(), 0777) != 0)
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
    ResolvedPath r = ResolveWindowsPath(lpPathName);
    if (!r.ok)
        return Fail(r.error);
    if (r.isRoot)
        return Fail(ERROR_ACCESS_DENIED);
    if (!r.exists)
        return Fail(MissingError(r));
    if (!r.isDirectory)
        return Fail(ERROR_DIRECTORY);
    // The process holds its current directory open.
    if (InsideCurrentDirectory(r.windows))
        return Fail(ERROR_SHARING_VIOLATION);
    ShareTable table;
    struct stat st;
    if (::stat(r.host.c_str(), &st) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    if (table.Conflicts(IdentityOfStat(st), DELETE, kShareAll))
        return Fail(ERROR_SHARING_VIOLATION);
    // POSIX lets rmdir report a folder with entries as EEXIST or ENOTEMPTY; the first is
    // translated here, the second goes through the general mapping.
    if (::rmdir(r.host.c_str()) != 0)
        return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : Win32ErrorFromErrno(errno));
    return TRUE;
}

namespace {

// The stat of a name (and its resolved path); false with the last error set when it cannot be read.
bool StatByName(LPCSTR name, struct stat& st, ResolvedPath& r) {
    SweepDoomed(); // a killed process's delete-on-close files are not seen
    r = ResolveWindowsPath(name);
    if (!r.ok) {
        SetLastError(r.error);
        return false;
    }
    if (!r.exists) {
        SetLastError(MissingError(r));
        return false;
    }
    if (r.trailingSeparator && !r.isDirectory) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (::stat(r.host.c_str(), &st) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return false;
    }
    return true;
}

} // namespace

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    struct stat st;
    ResolvedPath r;
    if (!StatByName(lpFileName, st, r))
        return INVALID_FILE_ATTRIBUTES;
    return AttributesFromStat(st);
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation)
        return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    ResolvedPath r;
    if (!StatByName(lpFileName, st, r))
        return FALSE;
    // Times are read before the caller's structure is touched, so a failure leaves it unchanged.
    HostTimes times{};
    if (!TimesOfHostFile(-1, r.host, times))
        return Fail(Win32ErrorFromErrno(errno));
    auto* info = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    info->dwFileAttributes = AttributesFromStat(st);
    info->ftCreationTime = times.creation;
    info->ftLastAccessTime = times.lastAccess;
    info->ftLastWriteTime = times.lastWrite;
    std::uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    // The size is split into two 32-bit halves: 5 GiB is 0x140000000, giving 1 in the high part
    // and 0x40000000 in the low part.
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    ResolvedPath r = ResolveWindowsPath(lpFileName);
    if (!r.ok)
        return Fail(r.error);
    if (!r.exists)
        return Fail(MissingError(r));
    if (r.isDirectory)
        return TRUE; // folders keep no read-only state on Windows either: it does not stop changes inside them
    struct stat st;
    if (::stat(r.host.c_str(), &st) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    mode_t mode = st.st_mode & 07777;
    // Setting read-only drops write permission for everyone, clearing it gives it back to the
    // owner alone: 0664 becomes 0444 and then 0644. Other attribute bits have no effect.
    mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    if (::chmod(r.host.c_str(), mode) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    return TRUE;
}
