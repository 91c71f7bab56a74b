// Hooks that take the place of the growing file's own disk access (SetFileHooks of the graph builder).
#pragma once

#include <windows.h>

typedef LONG (*TS_WRITE_HOOK)(const BYTE* data, LONG length, void* context);
typedef LONG (*TS_READ_HOOK)(BYTE* destination, LONG length, void* context);
typedef LONGLONG (*TS_SIZE_HOOK)(void* context);
typedef void (*TS_SEEK_HOOK)(LONGLONG position, void* context);
