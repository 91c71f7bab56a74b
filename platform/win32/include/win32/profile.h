// Profile (.ini) files: sections of "key=value" lines. A file name without a folder is in the Windows folder
// (C:\WINDOWS); section and key names compare without regard to case. Writes keep every other line as it
// was and replace the file atomically.
#pragma once

#include "win32/types.h"

// lpAppName null: the section names, each terminated, the list ended by a second zero; lpKeyName null: the
// key names of the section, the same way. A value or default that does not fit is cut to nSize - 1
// characters (result nSize - 1); a list that does not fit ends with its last name cut and two zeros (result
// nSize - 2). A missing key gives lpDefault without its trailing blanks; quotes around a value are removed.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);
// The value's leading decimal number (with an optional sign); 0 when it does not start with one; nDefault
// when the key is missing.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);
// lpString null deletes the key; lpKeyName null deletes the whole section. The file is created when missing.
// Values holding a line break are refused (ERROR_INVALID_PARAMETER): they would break the file.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);

// The same on WIN.INI.
DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString, DWORD nSize);
UINT GetProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault);
BOOL WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString);

inline DWORD GetPrivateProfileString(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returned, DWORD size,
                                     LPCSTR fileName) {
    return GetPrivateProfileStringA(appName, keyName, defaultValue, returned, size, fileName);
}
inline UINT GetPrivateProfileInt(LPCSTR appName, LPCSTR keyName, INT defaultValue, LPCSTR fileName) {
    return GetPrivateProfileIntA(appName, keyName, defaultValue, fileName);
}
inline BOOL WritePrivateProfileString(LPCSTR appName, LPCSTR keyName, LPCSTR value, LPCSTR fileName) {
    return WritePrivateProfileStringA(appName, keyName, value, fileName);
}
inline DWORD GetProfileString(LPCSTR appName, LPCSTR keyName, LPCSTR defaultValue, LPSTR returned, DWORD size) {
    return GetProfileStringA(appName, keyName, defaultValue, returned, size);
}
inline UINT GetProfileInt(LPCSTR appName, LPCSTR keyName, INT defaultValue) {
    return GetProfileIntA(appName, keyName, defaultValue);
}
inline BOOL WriteProfileString(LPCSTR appName, LPCSTR keyName, LPCSTR value) {
    return WriteProfileStringA(appName, keyName, value);
}
