// Handles: closing, duplicating, and the pseudo handles of the current process and thread.
//
// A handle is a small integer in the process's table. Kernel objects (events, mutexes, semaphores, threads,
// processes) are shared by every process of the prefix; other objects (files, find handles) are the process's
// own. CloseHandle and DuplicateHandle work on both kinds.
#pragma once

#include "win32/types.h"

#include "win32/access.h"

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

BOOL CloseHandle(HANDLE hObject);

// Only the current process is supported as source and target (GetCurrentProcess() or a handle to it);
// another process fails with ERROR_NOT_SUPPORTED.
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

// Pseudo handles: valid in the calling process only, need no closing.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

namespace telvio::win32 {

// What a handle of this process names; the kernel stand-in checks that a handle a caller hands a driver is of
// the kind the driver expects.
enum class HandleKind { Invalid, Event, Mutex, Semaphore, Thread, Process, File, Other };
HandleKind KindOfHandle(HANDLE handle);

} // namespace telvio::win32
