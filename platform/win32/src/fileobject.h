// An open file or folder behind a file handle (internal to platform/win32).
//
// Duplicated handles share one FileObject and so one file pointer. Reads and writes go through the object's
// lock, so the pointer moves consistently and the free-space accounting of a hooked drive sees each growth once.
#pragma once

#include "handletable.h"
#include "sharemodes.h"
#include "win32/types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace telvio::win32::detail {

constexpr std::uint64_t kSectorSize = 512;

class FileObject : public LocalObject {
public:
    ~FileObject() override;
    const char* KindName() const override { return "file"; }
    // An overlapped handle is signalled while none of its requests runs, as the wait functions see it.
    bool IsWaitable() const override { return ioEvent != nullptr; }
    HANDLE WaitHandle() const override { return ioEvent; }

    bool CanRead() const;
    bool CanWrite() const;
    bool AppendOnly() const;

    // I/O at an offset with the lock held by the caller; the result is a Win32 error (0 on success).
    DWORD ReadAt(void* buffer, DWORD count, std::int64_t offset, DWORD& done);
    DWORD WriteAt(const void* buffer, DWORD count, std::int64_t offset, DWORD& done);
    // New end of file at `size` (lock held).
    DWORD Resize(std::int64_t size);

    int fd = -1;
    DWORD access = 0; // specific rights, generic rights mapped
    DWORD flags = 0;  // FILE_FLAG_* of the open
    bool directory = false;
    char drive = 'C';
    std::uint32_t sectorSize = 512; // unbuffered handles: the alignment of offsets, sizes and memory
    bool syncEachWrite = false;     // unbuffered where the host refused O_DIRECT
    std::string hostPath;
    FileIdentity identity;
    ShareToken share;
    HANDLE ioEvent = nullptr; // overlapped handles: reset when a request starts, set when it ends

    std::mutex lock;
    std::int64_t position = 0;
};

struct OpenResult {
    std::shared_ptr<FileObject> file;
    DWORD error = 0;      // when no file
    bool existed = false; // the name existed before the open
};

// CreateFileA without the handle: the object, or the error.
OpenResult OpenFileObject(const char* name, DWORD desiredAccess, DWORD shareMode, DWORD disposition,
                          DWORD flagsAndAttributes);

// The file object behind a handle, or null (the caller reports ERROR_INVALID_HANDLE).
std::shared_ptr<FileObject> LookupFile(HANDLE handle);

// Generic rights mapped to the specific file rights.
DWORD MapFileAccess(DWORD desiredAccess);

// Host times and Windows FILETIMEs (100 ns since 1601-01-01 UTC).
FILETIME FileTimeFromHost(const struct timespec& t);
struct timespec HostTimeFromFileTime(const FILETIME& t);

// Windows attributes of a host file.
DWORD AttributesFromStat(const struct stat& st);

struct HostTimes {
    FILETIME creation, lastAccess, lastWrite;
};
// The three times of a host file, by descriptor (fd >= 0) or by path; creation is the birth time when the host
// keeps one, else the last change time.
bool TimesOfHostFile(int fd, const std::string& path, HostTimes& times);

// Deletes a host file, giving its bytes back to a hooked drive (lock of the share table held by the caller).
int UnlinkAccounted(const std::string& hostPath, char drive);

} // namespace telvio::win32::detail
