// Named sections backed by the paging file: memory that every process of the prefix maps under one name.
//
// Only sections of the paging file (hFile INVALID_HANDLE_VALUE) are supported; a named section is created
// zero-filled by the first CreateFileMapping of its name in the prefix, and later calls (or OpenFileMapping)
// map the same memory, with ERROR_ALREADY_EXISTS set by CreateFileMapping. An unnamed section is private to
// the process. The memory of a named section outlives the handles: a user that needs it empty when the last
// process has gone clears it itself (there is no way to tell a crashed user from a live one here).
#pragma once

#include "win32/types.h"

#define PAGE_READONLY 0x02u
#ifndef PAGE_READWRITE
#define PAGE_READWRITE 0x04u
#endif
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName);
HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
// The whole section (offsets must be 0 and the size 0 or at most the section's).
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

inline HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD high, DWORD low,
                                LPCSTR name) {
    return CreateFileMappingA(file, attributes, protect, high, low, name);
}
inline HANDLE OpenFileMapping(DWORD access, BOOL inherit, LPCSTR name) {
    return OpenFileMappingA(access, inherit, name);
}
