// The shell's special folders.
#pragma once

#include "win32/types.h"

#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTUP 0x0007
#define CSIDL_COMMON_STARTUP 0x0018

// Writes the folder's Windows path (at most MAX_PATH characters with the terminator) into lpszPath. TRUE when
// the folder is known (and, with fCreate, exists afterwards); FALSE otherwise, lpszPath then left empty.
BOOL SHGetSpecialFolderPathA(HWND hwndOwner, LPSTR lpszPath, int csidl, BOOL fCreate);

inline BOOL SHGetSpecialFolderPath(HWND hwndOwner, LPSTR lpszPath, int csidl, BOOL fCreate) {
    return SHGetSpecialFolderPathA(hwndOwner, lpszPath, csidl, fCreate);
}
