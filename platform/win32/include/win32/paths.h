// Paths, the Windows folders, the current directory, drives and their free space.
//
// Drives: C: is the prefix's drive_c folder, Z: the host root, and any other letter a drive while the prefix
// holds a folder (or a link to one) named drive_<letter>. Buffer sizes follow Windows: a function that
// returns a length gives the length without the terminator on success, and the size needed including the
// terminator when the buffer is too small (the buffer is then left as it was).
#pragma once

#include "win32/types.h"

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

DWORD GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);
// "C:\WINDOWS\TEMP\", created when missing.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
// lpTempFileName must hold MAX_PATH characters.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName);
// "C:\WINDOWS\SYSTEM32" and "C:\WINDOWS".
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
BOOL SetCurrentDirectoryA(LPCSTR lpPathName);
// Without lpPath: the application's folder, the current directory, the system folder, the Windows folder.
DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength, LPSTR lpBuffer,
                  LPSTR* lpFilePart);

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// 512-byte sectors, 8 sectors per cluster; cluster counts above 32 bits are capped.
BOOL GetDiskFreeSpaceA(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters);
// DRIVE_FIXED for C: and the prefix's drives, DRIVE_REMOTE for Z: (the host), DRIVE_NO_ROOT_DIR otherwise.
UINT GetDriveTypeA(LPCSTR lpRootPathName);
// Bit 0 for A: ... bit 25 for Z:.
DWORD GetLogicalDrives();

inline DWORD GetFullPathName(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
    return GetFullPathNameA(lpFileName, nBufferLength, lpBuffer, lpFilePart);
}
inline DWORD GetTempPath(DWORD nBufferLength, LPSTR lpBuffer) {
    return GetTempPathA(nBufferLength, lpBuffer);
}
inline UINT GetTempFileName(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName) {
    return GetTempFileNameA(lpPathName, lpPrefixString, uUnique, lpTempFileName);
}
inline UINT GetSystemDirectory(LPSTR lpBuffer, UINT uSize) {
    return GetSystemDirectoryA(lpBuffer, uSize);
}
inline UINT GetWindowsDirectory(LPSTR lpBuffer, UINT uSize) {
    return GetWindowsDirectoryA(lpBuffer, uSize);
}
inline DWORD GetCurrentDirectory(DWORD nBufferLength, LPSTR lpBuffer) {
    return GetCurrentDirectoryA(nBufferLength, lpBuffer);
}
inline BOOL SetCurrentDirectory(LPCSTR lpPathName) {
    return SetCurrentDirectoryA(lpPathName);
}
inline DWORD SearchPath(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension, DWORD nBufferLength, LPSTR lpBuffer,
                        LPSTR* lpFilePart) {
    return SearchPathA(lpPath, lpFileName, lpExtension, nBufferLength, lpBuffer, lpFilePart);
}
inline BOOL GetDiskFreeSpaceEx(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                               PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    return GetDiskFreeSpaceExA(lpDirectoryName, lpFreeBytesAvailableToCaller, lpTotalNumberOfBytes,
                               lpTotalNumberOfFreeBytes);
}
inline BOOL GetDiskFreeSpace(LPCSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                             LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters) {
    return GetDiskFreeSpaceA(lpRootPathName, lpSectorsPerCluster, lpBytesPerSector, lpNumberOfFreeClusters,
                             lpTotalNumberOfClusters);
}
inline UINT GetDriveType(LPCSTR lpRootPathName) {
    return GetDriveTypeA(lpRootPathName);
}
