// Version information of files, from the version records the install step writes for the files it installs.
//
// A record holds the fixed file information (numbers taken from its "FileVersion" and "ProductVersion"
// strings), one string table under one language and code page, and the translation. The version block that
// GetFileVersionInfoA copies is this layer's own layout; read it only through VerQueryValueA.
#pragma once

#include "win32/types.h"

#include <string>
#include <utility>
#include <vector>

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u
#define VFT_DRV 0x00000003u

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;
static_assert(sizeof(VS_FIXEDFILEINFO) == 52, "VS_FIXEDFILEINFO layout");

// A bare file name is searched as LoadLibrary searches it. A file without a record: 0 and
// ERROR_RESOURCE_TYPE_NOT_FOUND; a missing file: 0 and ERROR_FILE_NOT_FOUND. *lpdwHandle is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
// A buffer smaller than the size GetFileVersionInfoSizeA gave fails with ERROR_INSUFFICIENT_BUFFER.
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the language and code page (one DWORD: language
// in the low word), "\StringFileInfo\040904B0\ProductVersion" a string and its length with the terminator.
// Names compare without regard to case.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

inline DWORD GetFileVersionInfoSize(LPCSTR fileName, LPDWORD handle) {
    return GetFileVersionInfoSizeA(fileName, handle);
}
inline BOOL GetFileVersionInfo(LPCSTR fileName, DWORD handle, DWORD len, LPVOID data) {
    return GetFileVersionInfoA(fileName, handle, len, data);
}
inline BOOL VerQueryValue(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT len) {
    return VerQueryValueA(block, subBlock, buffer, len);
}

namespace telvio::win32 {

// The install step's side: one record per installed file, kept in prefix/version-records.txt by the file's
// Windows path.
struct VersionRecord {
    DWORD fileType = VFT_APP;
    WORD language = 0x0409;                                   // U.S. English
    WORD codePage = 0x04B0;                                   // Unicode, as version resources carry it
    std::vector<std::pair<std::string, std::string>> strings; // "FileVersion" = "1.0.0.0", "ProductName" = ...
};

// Stores or replaces the record of a file (which must exist); `changed` tells whether the stored records
// changed. False with the Win32 error in GetLastError on failure.
bool SetFileVersionRecord(const std::string& windowsPath, const VersionRecord& record, bool* changed = nullptr);

} // namespace telvio::win32
