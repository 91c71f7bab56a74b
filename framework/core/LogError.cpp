#include "core/LogError.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Each module that links the framework has its own copy of these (hidden visibility), so every program and
// control starts its part of the log with a header of its own.
bool g_firstWrite = true;
// Held by each module from its first write on. Only a first write that finds no other writer holding it empties
// the log: a control loaded later, or a scheduler started by the program, adds to the lines of the run it joins
// instead of wiping them. Owned while the first writer empties the file, so no line goes in before that.
HANDLE g_run = nullptr;
const char kRunName[] = "Vorkel Telvio error log writers";
// One byte more than the largest value read, so the folder is always terminated.
char g_appPath[MAX_PATH + 1];
// Serialises the writers of this module: the shared folder buffer and the first-write step.
std::mutex g_writeLock;
// Set once a failed open was reported: a folder that cannot be written is said once, not at every trace.
bool g_unwritableReported = false;

const char kLogName[] = "\\TelvioErr.log";

bool WriteAll(HANDLE file, const char* text) {
    DWORD length = static_cast<DWORD>(std::strlen(text));
    DWORD written = 0;
    return length == 0 || (WriteFile(file, text, length, &written, nullptr) && written == length);
}

// Joins the writers of the log: whether this module is the first of them and so empties it. The caller owns
// g_run afterwards (the first writer from its creation, a later one once the first has emptied the file).
bool JoinWriters() {
    if (!g_run)
        g_run = CreateMutexA(nullptr, TRUE, kRunName);
    if (!g_run)
        return false; // whether others write cannot be told: nothing is wiped
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return true;
    WaitForSingleObject(g_run, INFINITE);
    return false;
}

// Opens the log for this write: emptied on the first write of the first writer, else positioned at its end.
HANDLE OpenLog(const char* path, bool truncate) {
    return CreateFileA(path, truncate ? GENERIC_WRITE : FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

const char* GetAppPath() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        char value[MAX_PATH];
        DWORD size = sizeof value;
        DWORD type = REG_NONE;
        if (RegQueryValueExA(key, "AppPath", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            std::memcpy(g_appPath, value, size);
            g_appPath[size] = '\0';
        }
        RegCloseKey(key);
    }
    return g_appPath;
}

// The whole text, however long, ending in exactly the line end its caller meant: a trace is one line of the
// log, so one that was written without its line end gets it here instead of running into the next.
static std::string FormatLine(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string line;
    if (length > 0) {
        line.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(line.data(), line.size(), format, args);
        line.resize(static_cast<size_t>(length));
    }
#pragma GCC diagnostic pop
    if (!line.empty() && line.back() != '\n')
        line += '\n';
    return line;
}

void LogError(const char* format, ...) {
    const DWORD savedError = GetLastError(); // tracing never changes the caller's last error
    va_list args;
    va_start(args, format);
    const std::string line = FormatLine(format, args);
    va_end(args);
    const char* text = line.c_str();

    if (text[0])
        OutputDebugStringA(text);

    std::lock_guard<std::mutex> guard(g_writeLock);
    char path[sizeof g_appPath + sizeof kLogName];
    std::snprintf(path, sizeof path, "%s%s", GetAppPath(), kLogName);

    const bool first = g_firstWrite;
    const bool empties = first && JoinWriters();
    HANDLE file = OpenLog(path, empties);
    const DWORD openError = GetLastError();
    if (file == INVALID_HANDLE_VALUE) {
        // The next try joins afresh: a first writer that could not empty the log is not one.
        if (first && g_run) {
            ReleaseMutex(g_run);
            CloseHandle(g_run);
            g_run = nullptr;
        }
        // Losing the log is better than losing the program: said once, with the reason; a later trace tries again.
        if (!g_unwritableReported)
            std::fprintf(stderr,
                         "TelvioErr.log File could not be opened: %s cannot be written (error %lu); the program runs "
                         "on without its error log\n",
                         path, static_cast<unsigned long>(openError));
        g_unwritableReported = true;
        SetLastError(savedError);
        return;
    }
    if (g_firstWrite) {
        char time[9] = "";
        char date[50] = "";
        GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, TIME_FORCE24HOURFORMAT, nullptr, "HH':'mm':'ss", time, sizeof time);
        GetDateFormatA(LOCALE_SYSTEM_DEFAULT, DATE_LONGDATE, nullptr, nullptr, date, sizeof date);
        char header[sizeof date + sizeof time + 4];
        std::snprintf(header, sizeof header, "\n\n%s\n%s\n", date, time);
        WriteAll(file, header);
        g_firstWrite = false;
    }
    WriteAll(file, text);
    CloseHandle(file);
    if (first && g_run)
        ReleaseMutex(g_run);
    SetLastError(savedError);
}

void ResetLogErrorForTesting() {
    std::lock_guard<std::mutex> guard(g_writeLock);
    g_firstWrite = true;
    g_unwritableReported = false;
    if (g_run)
        CloseHandle(g_run);
    g_run = nullptr;
    std::memset(g_appPath, 0, sizeof g_appPath);
}
