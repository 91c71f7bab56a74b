// Virtual memory from the low arena: every block lies below 4 GiB, so its address fits a 32-bit field.
#pragma once

#include "win32/types.h"

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000

// The page protections are shared with file mappings.
#ifndef PAGE_NOACCESS
#define PAGE_NOACCESS 0x01u
#endif
#ifndef PAGE_READONLY
#define PAGE_READONLY 0x02u
#endif
#ifndef PAGE_READWRITE
#define PAGE_READWRITE 0x04u
#endif

#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif

// Only new blocks (lpAddress null) with MEM_COMMIT (and MEM_RESERVE); zero-filled; null with
// ERROR_NOT_ENOUGH_MEMORY when the arena is exhausted, ERROR_INVALID_PARAMETER for other requests.
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// MEM_RELEASE of a whole block (dwSize 0); ERROR_INVALID_ADDRESS for an address that is no block's start.
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

namespace telvio::win32 {
// Whether [address, address + length) lies wholly inside one block VirtualAlloc handed out and not yet freed
// (such blocks are always readable and writable). Lets a kernel-side access check decide on the process's own
// blocks without reading its mappings.
bool IsLowArenaRange(const void* address, SIZE_T length);
// Copies `length` bytes out of or into such a range, the block held against VirtualFree meanwhile; false, with
// nothing copied, when the range is not wholly inside one live block. A kernel-side copy from or to the
// caller's memory takes these before asking the system to copy across a possibly unmapped range.
bool ReadLowArenaRange(const void* address, void* out, SIZE_T length);
bool WriteLowArenaRange(void* address, const void* data, SIZE_T length);
} // namespace telvio::win32
