/*
 * Opens host files and folders under Windows rules and carries out the reads, writes, resizes and
 * final delete on them. OpenFileObject resolves the name, opens the host file and checks it
 * against the other opens while it holds the share table, then returns a FileObject registered
 * there. ReadAt, WriteAt and Resize work on that object's descriptor at offsets the caller gives,
 * with the object's lock held. Growth is charged to the drive before it happens, and bytes freed
 * by shrinking or deleting are given back. The destructor takes the object out of the share table
 * and, for delete-on-close, removes the file. The remaining functions translate access rights,
 * times and attributes between host and Windows.
 */
#include "fileobject.h"

#include "doomed.h"
#include "drivetable.h"
#include "filespace.h"
#include "pathmap.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/sync.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvio::win32::detail {
namespace {

constexpr std::uint64_t kEpochDifference = 116444736000000000ull; // 1601 to 1970 in 100 ns units

// Looks at the owner's write bit alone, whoever runs the process: 0644 is writable, 0444 is
// read-only.
bool ReadOnlyOnHost(const struct stat& st) {
    return !(st.st_mode & S_IWUSR);
}

// The host decides for an ordinary user; its root, whom the host lets write anywhere, is held to the folder's
// write bits.
bool FolderWritable(const std::string& host, const struct stat& st) {
    if (::geteuid() != 0)
        return ::access(host.c_str(), W_OK) == 0 || errno != EACCES;
    return st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH);
}

// Unbuffered handles bypass the host's cache; a file system that refuses that gets a data sync after each
// write instead.
int OpenMaybeDirect(const char* host, int flags, mode_t perms, FileObject& file) {
    if (!(file.flags & FILE_FLAG_NO_BUFFERING) || (flags & O_PATH))
        return ::open(host, flags, perms);
    int fd = ::open(host, flags | O_DIRECT, perms);
    if (fd < 0 && errno == EINVAL) {
        file.syncEachWrite = true;
        fd = ::open(host, flags, perms);
    }
    return fd;
}

// Both numbers are needed, since inode numbers repeat between file systems.
FileIdentity IdentityOf(const struct stat& st) {
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace

DWORD MapFileAccess(DWORD desired) {
    // The generic bits are taken out and replaced by the specific rights they stand for, so later
    // checks need to test only specific bits. GENERIC_READ | DELETE becomes FILE_GENERIC_READ |
    // DELETE; specific rights pass through unchanged.
    DWORD access = desired & ~static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (desired & GENERIC_READ)
        access |= FILE_GENERIC_READ;
    if (desired & GENERIC_WRITE)
        access |= FILE_GENERIC_WRITE;
    if (desired & GENERIC_EXECUTE)
        access |= FILE_GENERIC_EXECUTE;
    if (desired & GENERIC_ALL)
        access |= FILE_ALL_ACCESS;
    return access;
}

FILETIME FileTimeFromHost(const struct timespec& t) {
    std::int64_t ticks =
        static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + static_cast<std::int64_t>(kEpochDifference);
    // A time before 1601 would be negative and turn into a huge unsigned value, so it becomes 0.
    // The host's time 0 gives 116444736000000000.
    if (ticks < 0)
        ticks = 0;
    auto u = static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
}

struct timespec HostTimeFromFileTime(const FILETIME& t) {
    std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) -
        static_cast<std::int64_t>(kEpochDifference);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ticks / 10000000);
    ts.tv_nsec = static_cast<long>((ticks % 10000000) * 100);
    // Division truncates toward zero, so times before 1970 can leave a negative remainder, which a
    // timespec may not have. One tick before 1970 gives 0 s and -100 ns, which becomes -1 s and
    // 999999900 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ts;
}

DWORD AttributesFromStat(const struct stat& st) {
    // A folder gets this attribute alone; its write bits are not reported as read-only.
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (ReadOnlyOnHost(st))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

bool TimesOfHostFile(int fd, const std::string& path, HostTimes& times) {
    struct statx sx;
    // With an empty path and AT_EMPTY_PATH statx describes the descriptor itself, so the result
    // holds even after a rename. The path form follows symbolic links.
    int rc = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx)
                     : ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx);
    if (rc != 0)
        return false;
    auto ts = [](const struct statx_timestamp& t) {
        struct timespec s;
        s.tv_sec = static_cast<time_t>(t.tv_sec);
        s.tv_nsec = static_cast<long>(t.tv_nsec);
        return s;
    };
    // The mask tells whether the file system really supplied a birth time; without the bit
    // stx_btime means nothing.
    times.creation = FileTimeFromHost(ts((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime));
    times.lastAccess = FileTimeFromHost(ts(sx.stx_atime));
    times.lastWrite = FileTimeFromHost(ts(sx.stx_mtime));
    return true;
}

int UnlinkAccounted(const std::string& hostPath, char drive) {
    struct stat st;
    // The size and link count have to be read before the unlink, as the name is gone afterwards.
    bool known = ::lstat(hostPath.c_str(), &st) == 0;
    int rc = ::unlink(hostPath.c_str());
    // Bytes go back only when the last name of a regular file went: with a second hard link the
    // data stays on the disk, and a symbolic link's own size was never charged.
    if (rc == 0 && known && S_ISREG(st.st_mode) && st.st_nlink == 1)
        ReturnDiskSpace(drive, static_cast<std::uint64_t>(st.st_size));
    return rc;
}

bool FileObject::CanRead() const {
    return access & FILE_READ_DATA;
}
bool FileObject::CanWrite() const {
    return access & (FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool FileObject::AppendOnly() const {
    // True for a handle that may add to the file but not overwrite it. GENERIC_WRITE maps to both
    // rights and so does not count.
    return (access & FILE_APPEND_DATA) && !(access & FILE_WRITE_DATA);
}

DWORD FileObject::ReadAt(void* buffer, DWORD count, std::int64_t offset, DWORD& done) {
    done = 0;
    auto* p = static_cast<char*>(buffer);
    // Repeats after short reads and interrupted calls until the buffer is full or the file ends.
    // End of file is no error: the result is 0 with done below count. After a failure done still
    // tells how many bytes arrived.
    while (done < count) {
        // pread leaves the descriptor's own offset alone, so position is the caller's to move.
        ssize_t n = ::pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Win32ErrorFromErrno(errno);
        }
        if (n == 0)
            break;
        done += static_cast<DWORD>(n);
    }
    return 0;
}

DWORD FileObject::WriteAt(const void* buffer, DWORD count, std::int64_t offset, DWORD& done) {
    done = 0;
    if (count == 0)
        return 0;
    // Only a hooked drive counts what a write takes: one look for the hook folder spares every other write
    // the file's size and two hook files that are not there.
    struct stat st {};
    std::uint64_t growth = 0;
    if (FileHooksPresent()) {
        if (::fstat(fd, &st) != 0)
            return Win32ErrorFromErrno(errno);
        std::int64_t end = offset + static_cast<std::int64_t>(count);
        // Only bytes beyond the present end cost space: writing 50 bytes at offset 80 of a
        // 100-byte file grows it by 30, and writing them at offset 20 by nothing.
        growth = end > st.st_size ? static_cast<std::uint64_t>(end - st.st_size) : 0;
        WriteAllowance allowance = TakeWriteAllowance(drive, count);
        if (allowance.allowed < count)
            return allowance.error; // the drive's fault hook: this write fails, or "succeeds" writing nothing
        // Charged before the write, so that a full drive refuses the whole write and not a byte of
        // it reaches the file.
        if (!TakeDiskSpace(drive, growth))
            return ERROR_DISK_FULL;
    }
    DWORD error = 0;
    const auto* p = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t n = ::pwrite(fd, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The error is kept and not returned at once, because bytes already written still need
            // their sync and the unused space still has to go back.
            error = Win32ErrorFromErrno(errno);
            break;
        }
        done += static_cast<DWORD>(n);
    }
    if (syncEachWrite && done > 0) {
        // The host would not bypass its cache: the data goes to the disk now and leaves the cache.
        if (::fdatasync(fd) != 0 && error == 0)
            error = Win32ErrorFromErrno(errno);
        ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(done), POSIX_FADV_DONTNEED);
    }
    if (growth > 0 && done < count) {
        // Give back what a short write did not use.
        std::int64_t reached = offset + static_cast<std::int64_t>(done);
        // In the example of 30 bytes of growth, a write that stops after 25 bytes reached offset
        // 105: 5 bytes are used and 25 go back. One that stops after 10 never passed the old end,
        // and all 30 go back.
        std::uint64_t used = reached > st.st_size ? static_cast<std::uint64_t>(reached - st.st_size) : 0;
        ReturnDiskSpace(drive, growth - used);
    }
    return error;
}

DWORD FileObject::Resize(std::int64_t size) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return Win32ErrorFromErrno(errno);
    // Growth is charged first and undone if ftruncate fails, while a shrink is credited only once
    // it worked. Going from 100 to 300 bytes takes 200; going from 300 to 0 returns 300.
    if (size > st.st_size && !TakeDiskSpace(drive, static_cast<std::uint64_t>(size - st.st_size)))
        return ERROR_DISK_FULL;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        DWORD error = Win32ErrorFromErrno(errno);
        if (size > st.st_size)
            ReturnDiskSpace(drive, static_cast<std::uint64_t>(size - st.st_size));
        return error;
    }
    if (size < st.st_size)
        ReturnDiskSpace(drive, static_cast<std::uint64_t>(st.st_size - size));
    return 0;
}

FileObject::~FileObject() {
    if (flags & FILE_FLAG_DELETE_ON_CLOSE) {
        // Reached only after a successful open, since OpenFileObject sets this flag at its very
        // end.
        RemoveDoomed(hostPath, identity);
        // Stays in scope until the file is gone, so no open of this prefix can come between
        // dropping the share entry and the delete.
        ShareTable table(share.valid ? share.table : std::string());
        table.Remove(share);
        // The entry is already removed, and RemoveShare below is called for every object.
        share.valid = false;
        // Only the file this handle opened: it may have been renamed, and another file may have its old name.
        struct stat now;
        // The descriptor is still open here, so the host cannot have given the inode number to
        // another file, and equal identity means the same file.
        if (::lstat(hostPath.c_str(), &now) == 0 && IdentityOf(now).device == identity.device &&
            IdentityOf(now).inode == identity.inode) {
            if (directory)
                ::rmdir(hostPath.c_str());
            else
                UnlinkAccounted(hostPath, drive);
        }
    }
    RemoveShare(share);
    if (fd >= 0)
        ::close(fd);
    if (ioEvent)
        CloseHandle(ioEvent);
}

std::shared_ptr<FileObject> LookupFile(HANDLE handle) {
    return LookupLocal<FileObject>(handle);
}

OpenResult OpenFileObject(const char* name, DWORD desiredAccess, DWORD shareMode, DWORD disposition,
                          DWORD flagsAndAttributes) {
    OpenResult result;
    // The argument is evaluated before the reset, so an error taken from errno is not disturbed by
    // closing the descriptor.
    auto fail = [&](DWORD error) {
        result.file.reset();
        result.error = error;
        return result;
    };
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (shareMode & ~static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)))
        return fail(ERROR_INVALID_PARAMETER);
    DWORD access = MapFileAccess(desiredAccess);
    // The delete is made part of the access rights so that the share table checks and records it
    // like a requested one.
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)
        access |= DELETE;
    bool wantsWrite = access & (FILE_WRITE_DATA | FILE_APPEND_DATA);
    // Truncating needs the right to write data; the right to append is not enough.
    if (disposition == TRUNCATE_EXISTING && !(access & FILE_WRITE_DATA))
        return fail(ERROR_INVALID_PARAMETER);

    SweepDoomed();
    // Finding the name, checking the other opens and the open itself are one step for every process of the
    // prefix: two processes creating "a.txt" and "A.TXT" at once end up with one file.
    ShareTable table;
    if (!table.ok())
        return fail(ERROR_ACCESS_DENIED);
    ResolvedPath path = ResolveWindowsPath(name);
    if (!path.ok)
        return fail(path.error);

    bool changes = wantsWrite || disposition == CREATE_ALWAYS || disposition == CREATE_NEW ||
                   disposition == TRUNCATE_EXISTING || (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE);
    // OPEN_ALWAYS is harmless on a read-only drive when the file exists and only reading is asked
    // for; it is refused only where it would create the file.
    if (DriveIsReadOnly(path.drive) && (changes || (disposition == OPEN_ALWAYS && !path.exists)))
        return fail(ERROR_WRITE_PROTECT);

    auto file = std::make_shared<FileObject>();
    file->access = access;
    file->drive = path.drive;
    file->hostPath = path.host;

    struct stat st;
    // Follows symbolic links, so one whose target is gone counts as not existing. O_EXCL below
    // then refuses to create through it, and the caller gets ERROR_FILE_EXISTS.
    bool exists = ::stat(path.host.c_str(), &st) == 0;
    result.existed = exists;

    if (exists && S_ISDIR(st.st_mode)) {
        if (disposition == CREATE_NEW)
            return fail(ERROR_FILE_EXISTS);
        // A folder can only be opened, not created or truncated, and the caller must ask for it
        // with the backup flag.
        if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) ||
            (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS))
            return fail(ERROR_ACCESS_DENIED);
        file->fd = ::open(path.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (file->fd < 0)
            return fail(Win32ErrorFromErrno(errno));
        file->directory = true;
    } else {
        if (path.trailingSeparator)
            return fail(ERROR_INVALID_NAME); // a folder's name for a file
        if (!path.parentExists)
            return fail(ERROR_PATH_NOT_FOUND);
        bool truncates = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
        // The descriptor may do more than the handle: the handle's access is checked on every call.
        int mode = (wantsWrite || truncates) ? ((access & FILE_READ_DATA) || truncates ? O_RDWR : O_WRONLY) : O_RDONLY;
        int extra = O_CLOEXEC;
        // OpenMaybeDirect looks at this bit, so it must be set before the open.
        file->flags = flagsAndAttributes & FILE_FLAG_NO_BUFFERING; // for the open only; the rest is set last
        if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH)
            extra |= O_DSYNC;
        if (exists) {
            if (disposition == CREATE_NEW)
                return fail(ERROR_FILE_EXISTS);
            // Read-only is honoured for every user, the host's root included.
            if (ReadOnlyOnHost(st) &&
                (wantsWrite || disposition == CREATE_ALWAYS || (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)))
                return fail(ERROR_ACCESS_DENIED);
            file->fd = OpenMaybeDirect(path.host.c_str(), mode | extra, 0, *file);
            // Querying attributes needs no read permission on Windows, while O_RDONLY does on the
            // host. An O_PATH descriptor still answers fstat but cannot read or write data.
            if (file->fd < 0 && errno == EACCES && !wantsWrite && !truncates && !(access & FILE_READ_DATA))
                file->fd = ::open(path.host.c_str(), O_PATH | O_CLOEXEC); // attributes only
            if (file->fd < 0)
                return fail(Win32ErrorFromErrno(errno));
        } else {
            if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
                return fail(ERROR_FILE_NOT_FOUND);
            // A folder without write permission takes no new file, for every user, the host's root included.
            struct stat parent;
            if (::stat(path.hostParent.c_str(), &parent) == 0 && !FolderWritable(path.hostParent, parent))
                return fail(ERROR_ACCESS_DENIED);
            // The mode applies to later opens only, so the creating handle can still write to a
            // file made read-only.
            mode_t perms = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
            // O_EXCL catches a file that a process outside the share table created since the stat,
            // instead of quietly opening it.
            file->fd = OpenMaybeDirect(path.host.c_str(), mode | extra | O_CREAT | O_EXCL, perms, *file);
            if (file->fd < 0)
                return fail(errno == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(errno));
        }
    }

    // Asks the descriptor and not the path, so that the identity is that of the file really
    // opened, also when it was just created.
    if (::fstat(file->fd, &st) != 0)
        return fail(Win32ErrorFromErrno(errno));
    file->identity = IdentityOf(st);
    if (flagsAndAttributes & FILE_FLAG_NO_BUFFERING)
        file->sectorSize = DriveSectorSize(path.drive);
    if (table.Conflicts(file->identity, access, shareMode)) {
        // The conflict check needs the identity and so comes after the open; a file created on the
        // way is removed again, so a refused open leaves nothing behind.
        if (!exists)
            ::unlink(path.host.c_str());
        return fail(ERROR_SHARING_VIOLATION);
    }
    if (exists && !file->directory && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
        // Emptied only now, and not with O_TRUNC at the open, so that a sharing violation leaves
        // the old contents intact. Resize also gives the old bytes back to the drive.
        if (DWORD error = file->Resize(0))
            return fail(error);
        // Clears the write bits and keeps the others: 0644 becomes 0444.
        if (disposition == CREATE_ALWAYS && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY))
            ::fchmod(file->fd, st.st_mode & ~static_cast<mode_t>(0222));
    }
    // Done while the table has been held since the conflict check, so no other open of the prefix
    // can slip in between.
    file->share = table.Add(file->identity, access, shareMode);
    if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE)
        AddDoomed(file->hostPath, file->identity, file->drive);
    // Set last: a failed open must not delete what it found.
    file->flags = flagsAndAttributes & 0xFFF00000u;
    if (file->flags & FILE_FLAG_OVERLAPPED)
        file->ioEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // Only hints to the host's cache, so a failure is ignored; if both flags are given, random
    // access wins.
    if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS)
        ::posix_fadvise(file->fd, 0, 0, POSIX_FADV_RANDOM);
    else if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN)
        ::posix_fadvise(file->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    result.file = std::move(file);
    return result;
}

} // namespace telvio::win32::detail
