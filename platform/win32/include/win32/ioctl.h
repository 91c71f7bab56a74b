// I/O-control requests to devices opened as "\\.\NAME".
#pragma once

#include "win32/types.h"

#ifndef CTL_CODE
// Packs device type from bit 16, access at 14-15, function at 2-13, method at 0-1. Nothing is
// masked, so a function above 0xFFF spills into the access bits. Device 0x22, function 0x800,
// zeros elsewhere: 0x222000.
#define CTL_CODE(DeviceType, Function, Method, Access)                                                                 \
    ((static_cast<DWORD>(DeviceType) << 16) | (static_cast<DWORD>(Access) << 14) |                                     \
     (static_cast<DWORD>(Function) << 2) | static_cast<DWORD>(Method))
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
// Access values combine as bits: read and write together give 3, filling the two-bit field.
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 1
#define FILE_WRITE_ACCESS 2
#endif

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
