// Writes a few error traces the way the system's components do, then shows where the log is and what it holds.
#include "core/Exceptions.h"
#include "core/IncrementalFileNaming.h"
#include "core/LogError.h"
#include "threads/Win32AutoLock.h"
#include "threads/Win32Event.h"
#include "threads/Win32Mutex.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string ReadFileText(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

} // namespace

int main() {
    // A failure a component reports before it throws, caught at the edge of the user's action.
    try {
        CIncrementalFileNaming naming("");
    } catch (const CIncrementalFileNamingException&) {
    }
    // A mutex released by a thread that does not own it.
    try {
        CWin32Mutex mutex;
        mutex.Release();
    } catch (const CWin32MutexException&) {
    }
    // A failure swallowed by a destructor: an event cannot be released.
    {
        CWin32Event event(true);
        event.Set();
        CWin32AutoLock lock(&event);
    }

    const std::string folder = GetAppPath();
    const std::string log = folder + "\\TelvioErr.log";
    std::printf("Error log: %s\n", log.c_str());
    if (folder.empty())
        std::printf("(no installation folder in HKLM\\SOFTWARE\\Vorkel\\Vtpath \"AppPath\": run telvio-setup)\n");
    std::printf("----\n%s----\n", ReadFileText(log.c_str()).c_str());
    return 0;
}
