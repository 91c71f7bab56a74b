/*
 * Appends prefixed text lines to a file whose path is read from the registry when the logger is
 * constructed. If the key, the value or the file can't be opened, the logger stays disabled and
 * Write returns at once. The two free functions pass their arguments to the process-wide loggers
 * and do nothing while those are null.
 */
#include "Log.h"

#include "SharedData.h"

#include <string>

CVTLog::CVTLog(const char* valueName, bool empty) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\APILOG", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    char path[65] = {};
    // One byte less than the buffer, so the path ends in a zero even if the stored value lacks
    // one. A value over 64 bytes fails the query and leaves logging off.
    DWORD size = 64, type = 0;
    const LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || path[0] == 0)
        return;
    file_ = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        empty ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    enabled_ = file_ != INVALID_HANDLE_VALUE;
}

CVTLog::~CVTLog() {
    if (file_ != INVALID_HANDLE_VALUE)
        CloseHandle(file_);
}

void CVTLog::Write(int level, const char* message, const char* place) {
    if (!enabled_ || level > levelFilter_)
        return;
    static const char* const kPrefixes[] = {"VTAPI: ERROR=>", "VTAPI: WARNING=>", "VTAPI: TRACE=>", "VTAPI: SPECIAL=>"};
    // Levels outside 0 to 3 are written without a prefix.
    std::string line = level >= 0 && level <= 3 ? kPrefixes[level] : "";
    line += message;
    line += " in ";
    line += place;
    line += "\r\n"; // text mode
    // Other processes write to the same file: each line goes to its end.
    SetFilePointer(file_, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void VTErrorLog(int level, const char* message, const char* place) {
    if (g_process.ErrorLog)
        g_process.ErrorLog->Write(level, message, place);
}

void VTDebugLog(int level, const char* message, const char* place) {
    if (g_process.DebugLog)
        g_process.DebugLog->Write(level, message, place);
}
