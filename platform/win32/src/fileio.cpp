// CreateFileA and the operations on file handles.
#include "filedevice.h"
#include "fileobject.h"
#include "overlapped.h"
#include "pathmap.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/sync.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace telvio::win32::detail;

namespace {

// Lets a BOOL function set the last error and return FALSE in one statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

std::int64_t OffsetOf(const OVERLAPPED* o) {
    // The high word is widened before the shift, which would otherwise lose it: high 1 and low
    // 0x10 give 0x100000010.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(o->OffsetHigh) << 32) | o->Offset);
}

bool Aligned(std::uint64_t value, std::uint64_t sector = kSectorSize) {
    return value % sector == 0;
}

// Unbuffered handles move whole sectors from sector-aligned memory at sector-aligned offsets.
bool UnbufferedOk(const FileObject& file, const void* buffer, DWORD count, std::int64_t offset) {
    if (!(file.flags & FILE_FLAG_NO_BUFFERING))
        return true;
    // With 512-byte sectors a count of 1000 is refused and 1024 passes. A count of 0 is aligned,
    // but the address and offset are still checked.
    return Aligned(reinterpret_cast<std::uintptr_t>(buffer), file.sectorSize) && Aligned(count, file.sectorSize) &&
           Aligned(static_cast<std::uint64_t>(offset), file.sectorSize);
}

enum class Direction { Read, Write };

// One read or write through the handle's rules: access, unbuffered alignment, the file pointer for synchronous
// handles, the OVERLAPPED for overlapped ones.
BOOL Transfer(Direction direction, HANDLE handle, void* buffer, DWORD count, LPDWORD transferred,
              LPOVERLAPPED overlapped) {
    // Cleared before the checks, so a refused or still pending request reports 0 bytes.
    if (transferred)
        *transferred = 0;
    // Devices are tried first and get the request unchanged; the file rules below do not apply to
    // them.
    if (auto device = LookupDevice(handle))
        return direction == Direction::Read ? device->device->Read(buffer, count, transferred, overlapped)
                                            : device->device->Write(buffer, count, transferred, overlapped);
    auto file = LookupFile(handle);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (file->directory)
        return Fail(ERROR_INVALID_FUNCTION);
    if (direction == Direction::Read ? !file->CanRead() : !file->CanWrite())
        return Fail(ERROR_ACCESS_DENIED);
    // A null buffer is accepted for a transfer of 0 bytes.
    if (!buffer && count > 0)
        return Fail(ERROR_INVALID_PARAMETER);
    bool async = file->flags & FILE_FLAG_OVERLAPPED;
    // An overlapped handle has no file pointer to fall back on, so the offset must come from the
    // OVERLAPPED.
    if (async && !overlapped)
        return Fail(ERROR_INVALID_PARAMETER);

    // The lambda holds a shared reference to the file, so a queued request keeps the object alive
    // even if the handle is closed first. The buffer is only a pointer: the caller must keep it
    // valid until the request completes.
    auto run = [file, direction, buffer, count](std::int64_t offset, bool fromPointer, DWORD& done) -> DWORD {
        std::lock_guard<std::mutex> guard(file->lock);
        // The pointer is read under the lock that also covers its update, so two threads using one
        // synchronous handle do not transfer at the same position.
        if (fromPointer)
            offset = file->position;
        // An append-only handle writes at the current end of the file, whatever offset or pointer
        // was given.
        if (direction == Direction::Write && file->AppendOnly()) {
            struct stat st;
            if (::fstat(file->fd, &st) == 0)
                offset = st.st_size;
        }
        // Checked here because the real offset is known only now: it may have come from the file
        // pointer or the end of the file.
        if (!UnbufferedOk(*file, buffer, count, offset))
            return ERROR_INVALID_PARAMETER;
        DWORD error = direction == Direction::Read ? file->ReadAt(buffer, count, offset, done)
                                                   : file->WriteAt(buffer, count, offset, done);
        // A synchronous handle's pointer moves even when the offset came from an OVERLAPPED: 100
        // bytes at 4096 leave it at 4196. It moves by the bytes really transferred.
        if (!(file->flags & FILE_FLAG_OVERLAPPED))
            file->position = offset + done;
        return error;
    };

    if (!async) {
        DWORD done = 0;
        std::int64_t offset = overlapped ? OffsetOf(overlapped) : 0;
        if (overlapped)
            BeginOverlapped(overlapped);
        // Without an OVERLAPPED the file pointer gives the offset, and a read at the end of the
        // file succeeds with 0 bytes.
        DWORD error = run(offset, overlapped == nullptr, done);
        // A read at an offset at or past the end reports the end of the file when asked through an OVERLAPPED.
        if (!error && overlapped && direction == Direction::Read && done == 0 && count > 0)
            error = ERROR_HANDLE_EOF;
        // The OVERLAPPED is completed for failures as well, so a later GetOverlappedResult finds
        // the same outcome this call returns.
        if (overlapped)
            CompleteOverlapped(overlapped, NtStatusFromWin32(error), done);
        if (transferred)
            *transferred = done;
        return error ? Fail(error) : TRUE;
    }

    std::int64_t offset = OffsetOf(overlapped);
    // Parameter faults are refused before the request starts, as the system does.
    if (!UnbufferedOk(*file, buffer, count, offset))
        return Fail(ERROR_INVALID_PARAMETER);
    // The raw file pointer is the key by which CancelIo later finds the handle's requests. A true
    // result means the request has already finished.
    bool done = SubmitOverlapped(file, file.get(), file->ioEvent, overlapped, [run, offset, direction, count]() {
        DWORD bytes = 0;
        DWORD error = run(offset, false, bytes);
        if (!error && direction == Direction::Read && bytes == 0 && count > 0)
            error = ERROR_HANDLE_EOF;
        return OverlappedOutcome{NtStatusFromWin32(error), bytes};
    });
    // While the request is pending its fields may still be written by whoever carries it out, so
    // they are not read on this path.
    if (!done) {
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    // Finished at once: the count and status are taken from the OVERLAPPED, where the completion
    // left them.
    if (transferred)
        *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    DWORD error = Win32FromNtStatus(static_cast<DWORD>(overlapped->Internal));
    return error ? Fail(error) : TRUE;
}

// New file pointer for a move; false with the error set when it would be negative.
bool MovePointer(FileObject& file, std::int64_t distance, DWORD method, std::int64_t& result) {
    // The caller must hold the file's lock, since the pointer is read here and stored by the
    // caller afterwards. Nothing is changed here, so a refused move leaves the pointer alone.
    std::int64_t base = 0;
    if (method == FILE_CURRENT) {
        base = file.position;
    } else if (method == FILE_END) {
        struct stat st;
        if (::fstat(file.fd, &st) != 0) {
            SetLastError(Win32ErrorFromErrno(errno));
            return false;
        }
        base = st.st_size;
    } else if (method != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // One test covers 64-bit overflow and a negative result: from position 10 a move of -20 is
    // refused. A result past the end of the file is allowed.
    if (__builtin_add_overflow(base, distance, &result) || result < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    return true;
}

} // namespace

// The security attributes and the template handle are not used. Device names go to the device
// opener before any path is resolved.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (IsDeviceName(lpFileName))
        return OpenDevice(lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
    OpenResult open =
        OpenFileObject(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
    if (!open.file) {
        SetLastError(open.error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertLocalObject(std::move(open.file));
    // With these two dispositions success alone does not tell whether the file was there before,
    // so the last error does. It is set after the handle is inserted, so nothing in between can
    // overwrite it.
    bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    SetLastError(open.existed && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    return Transfer(Direction::Read, hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    // The cast only serves the signature shared with reading; the write direction passes the
    // buffer on to write calls.
    return Transfer(Direction::Write, hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite, lpNumberOfBytesWritten,
                    lpOverlapped);
}

// The high word is both input and output. High -1 with low -1 means a distance of -1: the low word
// is taken as unsigned, so its sign does not spread into the high half.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    auto file = LookupFile(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without the high word the distance is a signed 32-bit value and the result must fit 32 bits.
    std::int64_t distance =
        lpDistanceToMoveHigh
            ? static_cast<std::int64_t>(
                  (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                  static_cast<std::uint32_t>(lDistanceToMove))
            : lDistanceToMove;
    std::lock_guard<std::mutex> guard(file->lock);
    std::int64_t result = 0;
    if (!MovePointer(*file, distance, dwMoveMethod, result))
        return INVALID_SET_FILE_POINTER;
    // The limit is one below 0xFFFFFFFF, because that value would look like
    // INVALID_SET_FILE_POINTER to a caller without a high word. The check comes before the store,
    // so the pointer stays where it was.
    if (!lpDistanceToMoveHigh && result > 0xFFFFFFFEll) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    file->position = result;
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<std::uint64_t>(result) >> 32);
    // A low word of 0xFFFFFFFF is a valid position: the caller tells it from a failure by the last error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(result);
}

// Unlike SetFilePointer it returns success separately from the position, so no position can be
// mistaken for a failure. On failure the pointer and the output stay unchanged.
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
    auto file = LookupFile(hFile);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> guard(file->lock);
    std::int64_t result = 0;
    if (!MovePointer(*file, liDistanceToMove.QuadPart, dwMoveMethod, result))
        return FALSE;
    file->position = result;
    if (lpNewFilePointer)
        lpNewFilePointer->QuadPart = result;
    return TRUE;
}

// A size of 0x100000005 returns 5 and stores 1 in the high word. Without a high pointer the caller
// sees only the low 32 bits.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size.HighPart);
    // A low word of 0xFFFFFFFF equals INVALID_FILE_SIZE, so the cleared last error is what marks
    // it as a real size.
    SetLastError(ERROR_SUCCESS);
    return size.LowPart;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto file = LookupFile(hFile);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (!lpFileSize)
        return Fail(ERROR_INVALID_PARAMETER);
    struct stat st;
    if (::fstat(file->fd, &st) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    // The size the host gives for a directory says nothing about file contents, so 0 is reported.
    lpFileSize->QuadPart = file->directory ? 0 : st.st_size;
    return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (file->directory)
        return Fail(ERROR_INVALID_FUNCTION);
    // The right to write data is tested itself, because cutting a file destroys existing bytes;
    // the right to append is not enough.
    if (!(file->access & FILE_WRITE_DATA))
        return Fail(ERROR_ACCESS_DENIED);
    // Held until the resize is done, so another thread cannot move the pointer between the
    // alignment check and its use as the new size.
    std::lock_guard<std::mutex> guard(file->lock);
    if ((file->flags & FILE_FLAG_NO_BUFFERING) &&
        !Aligned(static_cast<std::uint64_t>(file->position), file->sectorSize))
        return Fail(ERROR_INVALID_PARAMETER);
    if (DWORD error = file->Resize(file->position))
        return Fail(error);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (!file->CanWrite())
        return Fail(ERROR_ACCESS_DENIED);
    // Waits until the host has written the file's data and metadata to its storage, which can take
    // long.
    if (::fsync(file->fd) != 0)
        return Fail(Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
    auto file = LookupFile(hFile);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    HostTimes times;
    // All three times are fetched together, and null pointers only skip the copy, so callers can
    // ask for any subset.
    if (!TimesOfHostFile(file->fd, {}, times))
        return Fail(Win32ErrorFromErrno(errno));
    if (lpCreationTime)
        *lpCreationTime = times.creation;
    if (lpLastAccessTime)
        *lpLastAccessTime = times.lastAccess;
    if (lpLastWriteTime)
        *lpLastWriteTime = times.lastWrite;
    return TRUE;
}

// The creation time is accepted but not used, and the call still succeeds. Only the access and
// write times reach the host.
BOOL SetFileTime(HANDLE hFile, const FILETIME*, const FILETIME* lpLastAccessTime, const FILETIME* lpLastWriteTime) {
    auto file = LookupFile(hFile);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(file->access & FILE_WRITE_ATTRIBUTES))
        return Fail(ERROR_ACCESS_DENIED);
    // A null pointer or a zero time leaves that time as it is.
    auto pick = [](const FILETIME* t) {
        struct timespec ts {};
        // UTIME_OMIT is the starting value, so a time is changed only if the test below accepts
        // it. Besides null and zero, all bits set also means leave it alone.
        ts.tv_nsec = UTIME_OMIT;
        if (t && (t->dwLowDateTime || t->dwHighDateTime) &&
            !(t->dwLowDateTime == 0xFFFFFFFF && t->dwHighDateTime == 0xFFFFFFFF))
            ts = HostTimeFromFileTime(*t);
        return ts;
    };
    struct timespec times[2] = {pick(lpLastAccessTime), pick(lpLastWriteTime)};
    if (::futimens(file->fd, times) != 0) {
        // Descriptors opened for attributes only cannot be used directly.
        std::string self = "/proc/self/fd/" + std::to_string(file->fd);
        // Going through /proc names the open file by path, which needs no readable or writable
        // descriptor. The flags stay 0 so that the link is followed to the file itself.
        if (::utimensat(AT_FDCWD, self.c_str(), times, 0) != 0)
            return Fail(Win32ErrorFromErrno(errno));
    }
    return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    struct stat st;
    if (::fstat(file->fd, &st) == 0 && S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

// The handle is not looked at: everything comes from the OVERLAPPED, so it must be the one the
// request was started with.
BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    if (!lpOverlapped)
        return Fail(ERROR_INVALID_PARAMETER);
    // Without waiting, an unfinished request fails with ERROR_IO_INCOMPLETE and the caller can ask
    // again later.
    if (OverlappedPending(lpOverlapped)) {
        if (!bWait)
            return Fail(ERROR_IO_INCOMPLETE);
        // The event is set after the result is stored: once it is signalled the result can be read.
        HANDLE event =
            reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(lpOverlapped->hEvent) & ~static_cast<ULONG_PTR>(1));
        // The lowest bit of hEvent is a flag for completion ports and not part of the handle, so
        // it was masked off above. A null event leaves the waiting to the step below.
        if (event)
            WaitForSingleObject(event, INFINITE);
        // The event may have been signalled by something else, or there may be none, so the
        // request's own state is checked again before its result is read.
        if (OverlappedPending(lpOverlapped))
            WaitForOverlapped(lpOverlapped);
    }
    // The count is stored before the status is examined, so a failed request still reports the
    // bytes it moved.
    if (lpNumberOfBytesTransferred)
        *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    DWORD error = Win32FromNtStatus(static_cast<DWORD>(lpOverlapped->Internal));
    return error ? Fail(error) : TRUE;
}

BOOL CancelIo(HANDLE hFile) {
    if (auto device = LookupDevice(hFile))
        return device->device->CancelIo();
    auto file = LookupFile(hFile);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    // Uses the same key that Transfer passed to SubmitOverlapped, so requests on other file
    // objects are not affected. The call succeeds even if nothing was pending.
    CancelOverlapped(file.get());
    return TRUE;
}
