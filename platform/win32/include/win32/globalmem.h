// Global memory blocks: fixed or movable blocks addressed by handle, locked to get their address.
//
// A movable block (GMEM_MOVEABLE) gives a handle that is not its address; GlobalLock counts locks and returns the
// address, GlobalReAlloc may move an unlocked block or one allocated with GMEM_MOVEABLE again. A fixed block's
// handle is its address. Blocks of the whole process share one table, guarded by a lock.
#pragma once

#include "win32/types.h"

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_SHARE 0x2000 // accepted; every block of a process is reachable by its modules alike
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GMEM_INVALID_HANDLE 0x8000

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had (also for sizes above 1 GiB).
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Keeps the contents up to the smaller size; GMEM_ZEROINIT clears what grows. Null (the block unchanged) on
// failure or for a handle that is not a block.
HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
LPVOID GlobalLock(HGLOBAL hMem);
// FALSE once the block has no lock left (and NO_ERROR), or for an unknown handle (ERROR_INVALID_HANDLE).
BOOL GlobalUnlock(HGLOBAL hMem);
// Null on success; the handle on failure.
HGLOBAL GlobalFree(HGLOBAL hMem);
// The handle of the block whose address (as GlobalLock gave it) is pMem; null when it is none.
HGLOBAL GlobalHandle(LPCVOID pMem);
SIZE_T GlobalSize(HGLOBAL hMem);
UINT GlobalFlags(HGLOBAL hMem);
