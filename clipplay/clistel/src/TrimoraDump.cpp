/*
 * Holds one process-wide dump state, counted by living elements and lists. The first of them makes
 * the code read the registry and open the output; the last one closes it and clears the decision.
 * Lines go to the file if one is open, otherwise to the debugger. The assertion box is independent
 * of all this and works with the dump off.
 */
#include "clistel/TrimoraDump.h"

#include "user/winuser.h"
#include "win32/debug.h"
#include "win32/file.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/thread.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <signal.h>

namespace clistel {
namespace {

// The fields are guarded by lock. WriteOut and Decide expect the caller to hold it already.
struct DumpState {
    std::mutex lock;
    int living = 0;
    bool decided = false;
    bool enabled = false;
    HANDLE file = INVALID_HANDLE_VALUE;
};

DumpState& State() {
    static DumpState state;
    return state;
}

// Must not call DumpLine or DumpEnabled, which would lock the same non-recursive mutex again.
void WriteOut(DumpState& s, const char* text) {
    if (s.file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(s.file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    } else {
        OutputDebugStringA(text);
    }
}

void Decide(DumpState& s) {
    // Set before the early return, so a missing key also counts as a decision.
    s.decided = true;
    s.enabled = false;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\VORKEL\\KALVANE\\", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, "EnableTrimoraDump", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value && value != 0)
        s.enabled = true;
    if (s.enabled) {
        // One byte more than the size offered below, and zeroed, so a value stored without its
        // terminator still ends properly.
        char name[257] = {};
        DWORD nameSize = 256;
        type = 0;
        if (RegQueryValueExA(key, "TrimoraDumpFileName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &nameSize) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && name[0] != '\0') {
            s.file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            // OPEN_ALWAYS keeps an existing file's contents, so writing starts at its end and
            // earlier dumps survive.
            if (s.file != INVALID_HANDLE_VALUE)
                SetFilePointer(s.file, 0, nullptr, FILE_END);
        }
        WriteOut(s, "\r\n\r\n=====TrimoraDbgInitialize()=====\r\n\r\n");
    }
    RegCloseKey(key);
}

} // namespace

void DumpAddRef() {
    DumpState& s = State();
    std::lock_guard guard(s.lock);
    if (s.living++ == 0 && !s.decided)
        Decide(s);
}

void DumpRelease() {
    DumpState& s = State();
    std::lock_guard guard(s.lock);
    if (s.living > 0 && --s.living == 0) {
        if (s.file != INVALID_HANDLE_VALUE)
            CloseHandle(s.file);
        s.file = INVALID_HANDLE_VALUE;
        // Lets the next first element read the registry again, so a changed switch takes effect
        // without a restart.
        s.decided = false;
        s.enabled = false;
    }
}

bool DumpEnabled() {
    DumpState& s = State();
    std::lock_guard guard(s.lock);
    return s.enabled;
}

void DumpLine(const char* format, ...) {
    DumpState& s = State();
    std::lock_guard guard(s.lock);
    if (!s.enabled)
        return;
    char line[512];
    int at = std::snprintf(line, sizeof line, "ZORBAND(tid %x) : ", static_cast<unsigned>(GetCurrentThreadId()));
    va_list args;
    va_start(args, format);
    // Two bytes are held back from the message for the line ending.
    if (at > 0 && at < 510)
        at += std::vsnprintf(line + at, sizeof line - 2 - at, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote. A line wanting 600 characters is
    // cut to 509, leaving indexes 509 to 511 for CR, LF and the terminator.
    if (at > 509)
        at = 509;
    line[at] = '\r';
    line[at + 1] = '\n';
    line[at + 2] = '\0';
    WriteOut(s, line);
}

std::string TimeText(LONGLONG t) {
    return std::to_string(t);
}

void AssertFailed(const char* condition, int line, const char* file) {
    char text[600];
    std::snprintf(text, sizeof text, "%s \nAt line %d of %s\nContinue? (Cancel to debug)", condition, line, file);
    const int answer = MessageBoxA(nullptr, text, "ASSERT Failed", MB_SYSTEMMODAL | MB_ICONHAND | MB_YESNOCANCEL);
    if (answer == IDNO) {
        OutputDebugStringA("Application terminated");
        ExitProcess(3);
    }
    if (answer == IDCANCEL)
        raise(SIGTRAP);
}

} // namespace clistel
