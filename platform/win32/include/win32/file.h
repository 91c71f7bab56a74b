// Files and folders over the prefix: CreateFile and the handle operations, overlapped I/O, copying, moving and
// deleting, attributes and the directory search.
#pragma once

#include "win32/types.h"

#include "win32/access.h"

// One bit carries two names where its meaning depends on the object: 0x0001 reads a file's data
// but lists a directory, 0x0002 writes data but adds a file to a directory.
#define FILE_READ_DATA 0x0001
#define FILE_LIST_DIRECTORY 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_ADD_FILE 0x0002
#define FILE_APPEND_DATA 0x0004
#define FILE_READ_EA 0x0008
#define FILE_WRITE_EA 0x0010
#define FILE_EXECUTE 0x0020
#define FILE_READ_ATTRIBUTES 0x0080
#define FILE_WRITE_ATTRIBUTES 0x0100
// The generic masks are sums of the bits above plus READ_CONTROL (0x00020000) and SYNCHRONIZE
// (0x00100000). Here the low part 0x89 is FILE_READ_ATTRIBUTES 0x80, FILE_READ_EA 0x08 and
// FILE_READ_DATA 0x01.
#define FILE_GENERIC_READ 0x00120089
#define FILE_GENERIC_WRITE 0x00120116
#define FILE_GENERIC_EXECUTE 0x001200A0
#define FILE_ALL_ACCESS 0x001F01FF

// Bits that combine; a share mode of 0 lets no other open of the file succeed while the handle is
// open.
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

// Alternatives, not bits: 3 is OPEN_EXISTING, not CREATE_NEW with CREATE_ALWAYS.
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

// Attributes and the FILE_FLAG_ values below travel in the same dwFlagsAndAttributes argument, so
// they must not overlap: the attributes here end at 0x100 and the flags start at 0x01000000.
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100

#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000
#define FILE_FLAG_RANDOM_ACCESS 0x10000000
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000
#define FILE_FLAG_POSIX_SEMANTICS 0x01000000

// Also a legitimate low half: a file of 0x1FFFFFFFF bytes has this low DWORD. A caller tells the
// two apart with GetLastError, which is NO_ERROR for a real size or position.
#define INVALID_FILE_SIZE 0xFFFFFFFF
#define INVALID_SET_FILE_POINTER 0xFFFFFFFF
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFF

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

// True once an overlapped request is no longer pending (Internal leaves STATUS_PENDING).
#define HasOverlappedIoCompleted(lpOverlapped) ((lpOverlapped)->Internal != 0x00000103)

// Programs read this record by its binary layout, so field order and sizes are fixed.
typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    // The high half comes first, unlike in LARGE_INTEGER. The size is high * 2^32 + low: 5 GiB is
    // high 1, low 0x40000000.
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    // Holds an 8.3 name, at most 12 characters, with its terminator.
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *PWIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;
typedef WIN32_FIND_DATAA WIN32_FIND_DATA;
typedef LPWIN32_FIND_DATAA LPWIN32_FIND_DATA;
// 4 bytes of attributes, 24 of times, 16 of sizes and reserved fields, 260 and 14 of names make
// 318; alignment to 4 rounds it up to 320.
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "find data layout");

// The same fields in the same order as the first 36 bytes of WIN32_FIND_DATAA.
typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

// GetFileExMaxInfoLevel only marks the end of the range; it is not a level to ask for.
typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel } GET_FILEEX_INFO_LEVELS;

// Failure is INVALID_HANDLE_VALUE, not null, so a null test misses it.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
// When an overlapped request is left pending, the call returns FALSE with ERROR_IO_PENDING; the
// buffer and the OVERLAPPED must then stay valid until it completes.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// With a null high pointer the distance is a signed 32-bit value. Otherwise both halves form one
// signed 64-bit distance, so moving back one byte needs low -1 and high -1.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
// Cuts or extends the file at the current file pointer, so position that first.
BOOL SetEndOfFile(HANDLE hFile);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime);
// Sets the last access and last write times; the host keeps its own creation time.
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
DWORD GetFileType(HANDLE hFile);

// With bWait FALSE, a request still pending gives FALSE and ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Cancels the requests of the calling thread on the handle that have not started yet.
BOOL CancelIo(HANDLE hFile);

BOOL DeleteFileA(LPCSTR lpFileName);
// Fails when the new name exists; replacing a file takes MoveFileExA with
// MOVEFILE_REPLACE_EXISTING.
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryA(LPCSTR lpPathName);
// Compare the result with INVALID_FILE_ATTRIBUTES before testing bits: that value has every bit
// set, so a missing file would look like a directory.
DWORD GetFileAttributesA(LPCSTR lpFileName);
// Keeps FILE_ATTRIBUTE_READONLY (as the host's write permission); the other attributes are not stored.
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);

// The first match is already in lpFindFileData on return, so use it before calling FindNextFileA,
// which ends the search with FALSE and ERROR_NO_MORE_FILES. The handle is released by FindClose,
// not CloseHandle.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// The unsuffixed names are inline functions rather than macros, so a method elsewhere called
// CreateFile or DeleteFile keeps its name.
inline HANDLE CreateFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                         LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                         DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    return CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}
inline BOOL DeleteFile(LPCSTR lpFileName) {
    return DeleteFileA(lpFileName);
}
inline BOOL MoveFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
    return MoveFileA(lpExistingFileName, lpNewFileName);
}
inline BOOL MoveFileEx(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    return MoveFileExA(lpExistingFileName, lpNewFileName, dwFlags);
}
inline BOOL CopyFile(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    return CopyFileA(lpExistingFileName, lpNewFileName, bFailIfExists);
}
inline BOOL CreateDirectory(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    return CreateDirectoryA(lpPathName, lpSecurityAttributes);
}
inline BOOL RemoveDirectory(LPCSTR lpPathName) {
    return RemoveDirectoryA(lpPathName);
}
inline DWORD GetFileAttributes(LPCSTR lpFileName) {
    return GetFileAttributesA(lpFileName);
}
inline BOOL SetFileAttributes(LPCSTR lpFileName, DWORD dwFileAttributes) {
    return SetFileAttributesA(lpFileName, dwFileAttributes);
}
inline BOOL GetFileAttributesEx(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    return GetFileAttributesExA(lpFileName, fInfoLevelId, lpFileInformation);
}
inline HANDLE FindFirstFile(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    return FindFirstFileA(lpFileName, lpFindFileData);
}
inline BOOL FindNextFile(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    return FindNextFileA(hFindFile, lpFindFileData);
}
