// The clipboard: one per process, opened by one thread at a time, holding global-memory blocks by format. A
// block given to SetClipboardData belongs to the clipboard, which frees it when it is emptied.
#pragma once

#include "win32/types.h"

#ifndef CF_TEXT
#define CF_TEXT 1
#endif
#ifndef CF_BITMAP
#define CF_BITMAP 2
#endif
#ifndef CF_DIB
#define CF_DIB 8
#endif

// FALSE with ERROR_ACCESS_DENIED while another thread has it open.
BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
// Frees what the clipboard holds; the caller must have it open.
BOOL EmptyClipboard();
// The clipboard takes hMem (a GlobalAlloc block) and frees the one it held in that format; null on failure
// (not open), hMem then staying the caller's.
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// The block of that format, still the clipboard's; null when none or when the clipboard is not open.
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);
HWND GetClipboardOwner();
