// Plavo.dll, the cut-list playback plug-in: the twelve functions an outside host calls, and its end callback.
// Integers are 32-bit; the playback handle, the window and the record are full width.
#pragma once

#include <windows.h>

typedef void(WINAPI* UPB_END_CALLBACK)(int a, int b, int endCode);

typedef int(WINAPI* PFN_upbInitialize)();
typedef void(WINAPI* PFN_upbUninitialize)();
typedef void*(WINAPI* PFN_upbGetCapability)(void* record);
typedef int(WINAPI* PFN_upbOpen)(HWND hWnd, const void* videoFormat, const void* audioFormat, UINT rate1000);
typedef int(WINAPI* PFN_upbClose)(HANDLE h);
typedef int(WINAPI* PFN_upbAddFile)(HANDLE h, int type, LPCSTR fileName, UINT inFrame, UINT outFrame);
typedef int(WINAPI* PFN_upbPrepare)(HANDLE h, UPB_END_CALLBACK callback, int unused);
typedef int(WINAPI* PFN_upbUnprepare)(HANDLE h);
typedef int(WINAPI* PFN_upbPlay)(HANDLE h, UINT frame, int loop);
typedef int(WINAPI* PFN_upbStop)(HANDLE h);
typedef int(WINAPI* PFN_upbGetCurPos)(HANDLE h);
typedef int(WINAPI* PFN_upbGetLastError)(HANDLE h);

// The end codes of the callback, called as (1, 1, code).
enum { UPB_END_COMPLETED = 1, UPB_END_USERABORT = 2, UPB_END_ERRORABORT = 3 };
