// Virtual memory: VirtualAlloc draws from the low arena below 4 GiB, so that an address it gives fits the
// 32-bit fields of the drivers' requests as it is.
#pragma once

#include "win32/types.h"

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_RELEASE 0x00008000u
#ifndef PAGE_READWRITE
#define PAGE_READWRITE 0x04u
#endif

// lpAddress must be null; the pages are committed, zero-filled and readable and writable.
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// MEM_RELEASE with size 0 frees what VirtualAlloc gave at that address.
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
