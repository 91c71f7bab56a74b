/*
 * Stands in for the help viewer by appending one tab-separated line per request to WinHelp.log in
 * the Windows directory. The call checks its arguments, builds the line, then opens, writes and
 * closes the log under a process-wide mutex. A missing help file is logged as such and does not
 * fail the call.
 */
#include "shell/winhelp.h"

#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/paths.h"

#include <mutex>
#include <string>

namespace {

std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}

std::string CommandName(UINT command) {
    switch (command) {
    case HELP_CONTEXT:
        return "HELP_CONTEXT";
    case HELP_QUIT:
        return "HELP_QUIT";
    case HELP_CONTENTS:
        return "HELP_CONTENTS";
    case HELP_HELPONHELP:
        return "HELP_HELPONHELP";
    case HELP_SETCONTENTS:
        return "HELP_SETCONTENTS";
    case HELP_CONTEXTPOPUP:
        return "HELP_CONTEXTPOPUP";
    case HELP_FORCEFILE:
        return "HELP_FORCEFILE";
    case HELP_KEY:
        return "HELP_KEY";
    case HELP_COMMAND:
        return "HELP_COMMAND";
    case HELP_PARTIALKEY:
        return "HELP_PARTIALKEY";
    case HELP_FINDER:
        return "HELP_FINDER";
    default:
        return std::to_string(command);
    }
}

} // namespace

BOOL WinHelpA(HWND, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData) {
    const bool named = lpszHelp && *lpszHelp;
    // HELP_QUIT is the one command accepted without a file name; its last two columns are then
    // empty.
    if (!named && uCommand != HELP_QUIT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string file = named ? lpszHelp : "";
    const bool found = named && GetFileAttributesA(lpszHelp) != INVALID_FILE_ATTRIBUTES;
    // Text such as HELP_KEY's keyword is not read: the data is logged as the number it was passed as.
    const std::string line = CommandName(uCommand) + "\t" + std::to_string(static_cast<unsigned long long>(dwData)) +
                             "\t" + file + "\t" + (named ? (found ? "found" : "missing") : "") + "\r\n";

    char folder[MAX_PATH] = {};
    if (GetWindowsDirectoryA(folder, MAX_PATH) == 0)
        return FALSE;
    const std::string log = std::string(folder) + "\\WinHelp.log";
    // Held until return, so seeking to the end and writing act as one step and lines from two
    // threads cannot overlap.
    std::lock_guard<std::mutex> guard(LogMutex());
    HANDLE h =
        CreateFileA(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    // OPEN_ALWAYS keeps the old content but starts at offset 0, where a write would overwrite the
    // first lines.
    SetFilePointer(h, 0, nullptr, FILE_END);
    DWORD written = 0;
    const BOOL ok =
        WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
    // Saved before CloseHandle, which may change the thread's last error.
    const DWORD error = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (!ok) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
