// The old file calls, each one call of the handle API.
#include "win32/lfile.h"

#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handles.h"

#include <cstring>

namespace {

// Widening through the signed INT_PTR turns HFILE_ERROR (-1) into INVALID_HANDLE_VALUE.
HANDLE ToHandle(HFILE file) {
    return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file));
}

HFILE ToHFile(HANDLE handle) {
    const INT_PTR value = reinterpret_cast<INT_PTR>(handle);
    // Handles are small numbers of the process table; anything else cannot travel as an HFILE.
    if (handle == INVALID_HANDLE_VALUE || value <= 0 || value > 0x7FFFFFFF) {
        // A handle that does not fit is closed here, because the caller gets only HFILE_ERROR and
        // could never close it.
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        return HFILE_ERROR;
    }
    return static_cast<HFILE>(value);
}

// The access mode sits in the low two bits: 0x12 (OF_SHARE_EXCLUSIVE with OF_READWRITE) gives 2
// and so both rights. OF_READ is 0 and takes the default.
DWORD AccessOf(UINT style) {
    switch (style & 3) {
    case OF_WRITE:
        return GENERIC_WRITE;
    case OF_READWRITE:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

// The deny modes name what other openers may not do, while the result names what they may, so
// denying writes leaves FILE_SHARE_READ. Compatibility mode (0) shares both.
DWORD ShareOf(UINT style) {
    switch (style & 0x70) {
    case OF_SHARE_EXCLUSIVE:
        return 0;
    case OF_SHARE_DENY_WRITE:
        return FILE_SHARE_READ;
    case OF_SHARE_DENY_READ:
        return FILE_SHARE_WRITE;
    default:
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    }
}

} // namespace

HFILE OpenFile(LPCSTR lpFileName, LPOFSTRUCT lpReOpenBuff, UINT uStyle) {
    // Cleared before anything can fail, so nErrCode stays 0 unless a failure below stores a code,
    // and szPathName stays empty when the open fails.
    if (lpReOpenBuff) {
        std::memset(lpReOpenBuff, 0, sizeof *lpReOpenBuff);
        lpReOpenBuff->cBytes = sizeof *lpReOpenBuff;
        lpReOpenBuff->fFixedDisk = 1;
    }
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        if (lpReOpenBuff)
            lpReOpenBuff->nErrCode = ERROR_INVALID_PARAMETER;
        return HFILE_ERROR;
    }
    const bool create = (uStyle & OF_CREATE) != 0;
    // Creating adds GENERIC_WRITE even to a read-only style, and CREATE_ALWAYS empties a file that
    // is already there. Without OF_CREATE a missing file is an error.
    HANDLE handle =
        CreateFileA(lpFileName, create ? (AccessOf(uStyle) | GENERIC_WRITE) : AccessOf(uStyle), ShareOf(uStyle),
                    nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (lpReOpenBuff)
            lpReOpenBuff->nErrCode = static_cast<WORD>(GetLastError());
        return HFILE_ERROR;
    }
    if (lpReOpenBuff) {
        // The memset above zeroed the whole field, so a name cut at OFS_MAXPATHNAME - 1 characters
        // still ends in a zero.
        std::strncpy(lpReOpenBuff->szPathName, lpFileName, OFS_MAXPATHNAME - 1);
    }
    // A pure existence test: the 1 returned means success and is no handle to read from or close.
    if (uStyle & OF_EXIST) {
        CloseHandle(handle);
        return 1;
    }
    return ToHFile(handle);
}

HFILE _lopen(LPCSTR lpPathName, int iReadWrite) {
    return OpenFile(lpPathName, nullptr, static_cast<UINT>(iReadWrite));
}

HFILE _lcreat(LPCSTR lpPathName, int iAttribute) {
    (void)iAttribute;
    return OpenFile(lpPathName, nullptr, OF_CREATE | OF_READWRITE);
}

// End of file comes back as 0, distinct from a failure, which is HFILE_ERROR as an unsigned value
// (0xFFFFFFFF).
UINT _lread(HFILE hFile, LPVOID lpBuffer, UINT uBytes) {
    DWORD read = 0;
    if (!ReadFile(ToHandle(hFile), lpBuffer, uBytes, &read, nullptr))
        return static_cast<UINT>(HFILE_ERROR);
    return read;
}

LONG _hread(HFILE hFile, LPVOID lpBuffer, LONG lBytes) {
    // A negative count would turn into a huge one in the cast to DWORD below: -1 would ask for
    // 4294967295 bytes.
    if (lBytes < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return HFILE_ERROR;
    }
    DWORD read = 0;
    if (!ReadFile(ToHandle(hFile), lpBuffer, static_cast<DWORD>(lBytes), &read, nullptr))
        return HFILE_ERROR;
    return static_cast<LONG>(read);
}

UINT _lwrite(HFILE hFile, LPCSTR lpBuffer, UINT uBytes) {
    DWORD written = 0;
    if (!WriteFile(ToHandle(hFile), lpBuffer, uBytes, &written, nullptr))
        return static_cast<UINT>(HFILE_ERROR);
    return written;
}

LONG _hwrite(HFILE hFile, LPCSTR lpBuffer, LONG lBytes) {
    if (lBytes < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return HFILE_ERROR;
    }
    DWORD written = 0;
    if (!WriteFile(ToHandle(hFile), lpBuffer, static_cast<DWORD>(lBytes), &written, nullptr))
        return HFILE_ERROR;
    return static_cast<LONG>(written);
}

LONG _llseek(HFILE hFile, LONG lOffset, int iOrigin) {
    // INVALID_SET_FILE_POINTER can also be the low half of a real position, so only the last error
    // tells failure apart. It is cleared first, or a code left by an earlier call would look like
    // one.
    SetLastError(NO_ERROR);
    const DWORD position = SetFilePointer(ToHandle(hFile), lOffset, nullptr, static_cast<DWORD>(iOrigin));
    if (position == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return HFILE_ERROR;
    return static_cast<LONG>(position);
}

HFILE _lclose(HFILE hFile) {
    return CloseHandle(ToHandle(hFile)) ? 0 : HFILE_ERROR;
}
