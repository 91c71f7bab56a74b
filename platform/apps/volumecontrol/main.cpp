// The system's volume control, as far as the system relies on it: it is started, with "/r" on its recording
// view. Each start is counted under HKEY_CURRENT_USER "Software\Telvio Stand-ins\Volume Control" ("Starts",
// "Command Line"), and the named event "Telvio Volume Control Started" is set once that is written, so a
// caller that cannot keep the process handle can still wait for the start. Like the real one it then stays
// open until it is closed (terminated), or until the program that started it has ended.
#include <windows.h>

#include <unistd.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
    // The starter is read first: read after the registry work, a starter that had ended meanwhile left the
    // process waiting on whatever adopted it, for ever.
    const pid_t starter = ::getppid();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Telvio Stand-ins\\Volume Control", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        DWORD starts = 0, size = sizeof(starts), type = 0;
        if (RegQueryValueExA(key, "Starts", nullptr, &type, reinterpret_cast<BYTE*>(&starts), &size) != ERROR_SUCCESS ||
            type != REG_DWORD)
            starts = 0;
        ++starts;
        RegSetValueExA(key, "Starts", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&starts), sizeof(starts));
        RegSetValueExA(key, "Command Line", 0, REG_SZ, reinterpret_cast<const BYTE*>(commandLine.c_str()),
                       static_cast<DWORD>(commandLine.size() + 1));
        RegCloseKey(key);
    }
    if (HANDLE started = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Telvio Volume Control Started")) {
        SetEvent(started);
        CloseHandle(started);
    }
    if (starter == 1)
        return 0; // started by a program that has already ended
    while (::getppid() == starter)
        ::usleep(100 * 1000);
    return 0;
}
