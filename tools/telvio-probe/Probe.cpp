// telvio-probe: for programs run by hand in a prefix.
//
//   telvio-probe listen NAME... [--count N] [--seconds S]
//       a hidden top-level window that logs each registered message NAME it gets (broadcasts included):
//       "<seconds since start> NAME wParam lParam", one line each, until N were logged or S seconds passed.
//   telvio-probe windows [WINDOW...]
//       the top-level windows of the prefix (those WINDOW chooses): handle, process, class and title.
//   telvio-probe send|post WINDOW... MESSAGE [WPARAM [LPARAM]]
//       sends (and prints the answer) or posts a message, as a user's keys and remotes would, to the one
//       top-level window that WINDOW chooses: --title TEXT, --class NAME, --pid N (any of them together), and
//       --oldest for the first made of several (a program's main window is made before its others), --newest
//       for the last made (the box that came up last).
//       MESSAGE is a number, a WM_ name (WM_HOTKEY, WM_APPCOMMAND, WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_COMMAND,
//       WM_CLOSE, WM_USER+N ...) or the name of a registered message. WPARAM and LPARAM are numbers, a quoted
//       character ('5'), a VK_ name, or, as LPARAM of WM_APPCOMMAND, an APPCOMMAND_ name.
//   telvio-probe command "WINDOW TITLE" ID
//       posts WM_COMMAND with ID to the top-level window of that title (any process of the prefix).
//   telvio-probe fault X BYTES ERROR | telvio-probe fault X clear
//       drive X's writes fail with ERROR (0: write nothing) once BYTES more bytes were written.
//   telvio-probe free X BYTES | telvio-probe free X clear
//       drive X reports BYTES free.
//   telvio-probe counter on|off      the performance counter is there or missing
//   telvio-probe family nt|95        the system version family
#include "win32/testhooks_files.h"

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: telvio-probe listen NAME... [--count N] [--seconds S]\n"
    "       telvio-probe windows [--title TEXT] [--class NAME] [--pid N] [--oldest|--newest]\n"
    "       telvio-probe send|post [--title TEXT] [--class NAME] [--pid N] [--oldest|--newest] MESSAGE\n"
    "                              [WPARAM [LPARAM]]\n"
    "       telvio-probe command \"WINDOW TITLE\" ID\n"
    "       telvio-probe fault X BYTES ERROR | telvio-probe fault X clear\n"
    "       telvio-probe free X BYTES | telvio-probe free X clear\n"
    "       telvio-probe counter on|off\n"
    "       telvio-probe family nt|95\n";

std::map<UINT, std::string> g_names;
std::chrono::steady_clock::time_point g_start;
int g_logged = 0;

LRESULT CALLBACK ListenProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto it = g_names.find(msg);
    if (it != g_names.end()) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
        std::printf("%.3f %s %llu %lld\n", t, it->second.c_str(), static_cast<unsigned long long>(wParam),
                    static_cast<long long>(lParam));
        std::fflush(stdout);
        ++g_logged;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int Listen(int argc, char** argv) {
    int count = 0;
    double seconds = 0;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--count" && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else
            g_names[RegisterWindowMessageA(a.c_str())] = a;
    }
    if (g_names.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = &ListenProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TelvioProbe";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "TelvioProbe", "telvio-probe", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (!window) {
        std::fprintf(stderr, "telvio-probe: no window (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    g_start = std::chrono::steady_clock::now();
    std::printf("listening\n");
    std::fflush(stdout);
    SetTimer(window, 1, 50, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageA(&msg);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
        if ((count > 0 && g_logged >= count) || (seconds > 0 && t >= seconds))
            break;
    }
    DestroyWindow(window);
    return 0;
}

// The top-level windows of the prefix that a choice names.
struct Choice {
    const char* title = nullptr;
    const char* className = nullptr;
    DWORD pid = 0;
    bool oldest = false; // of several, the one made first (a program's main window comes before its others)
    bool newest = false; // of several, the one made last (the box that came up last)
};

// Reads --title, --class and --pid from argv[i...]; i ends at the first other argument. False on a bad one.
bool ReadChoice(int argc, char** argv, int& i, Choice& choice) {
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--oldest" || a == "--newest") {
            (a == "--oldest" ? choice.oldest : choice.newest) = true;
            continue;
        }
        if (a != "--title" && a != "--class" && a != "--pid")
            return true;
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (a == "--title") {
            choice.title = value;
        } else if (a == "--class") {
            choice.className = value;
        } else {
            char* end = nullptr;
            choice.pid = static_cast<DWORD>(std::strtoul(value, &end, 10));
            if (!end || *end || choice.pid == 0)
                return false;
        }
    }
    return true;
}

std::vector<HWND> Windows(const Choice& choice) {
    std::vector<HWND> found;
    for (HWND h = nullptr; (h = FindWindowExA(nullptr, h, choice.className, choice.title)) != nullptr;) {
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (choice.pid == 0 || pid == choice.pid)
            found.push_back(h);
        if (found.size() > 1000)
            break;
    }
    // The directory answers the newest first.
    if (choice.oldest && !found.empty())
        found.erase(found.begin(), found.end() - 1);
    if (choice.newest && !found.empty())
        found.erase(found.begin() + 1, found.end());
    return found;
}

void Describe(HWND h) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    char className[256] = {}, title[256] = {};
    GetClassNameA(h, className, sizeof className);
    GetWindowTextA(h, title, sizeof title);
    std::printf("%#llx pid %lu class \"%s\" title \"%s\"\n",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(h)), static_cast<unsigned long>(pid),
                className, title);
}

int ListWindows(int argc, char** argv) {
    Choice choice;
    int i = 2;
    if (!ReadChoice(argc, argv, i, choice) || i != argc) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    for (HWND h : Windows(choice))
        Describe(h);
    return 0;
}

struct Named {
    const char* name;
    unsigned long value;
};

const Named kMessages[] = {
    {"WM_CLOSE", WM_CLOSE},
    {"WM_KEYDOWN", WM_KEYDOWN},
    {"WM_KEYUP", WM_KEYUP},
    {"WM_CHAR", WM_CHAR},
    {"WM_COMMAND", WM_COMMAND},
    {"WM_SYSCOMMAND", WM_SYSCOMMAND},
    {"WM_HOTKEY", WM_HOTKEY},
    {"WM_APPCOMMAND", WM_APPCOMMAND},
    {"WM_SYSKEYDOWN", WM_SYSKEYDOWN},
    {"WM_SYSKEYUP", WM_SYSKEYUP},
    {"WM_NULL", WM_NULL},
    {"WM_USER", WM_USER},
};
const Named kKeys[] = {
    {"VK_BACK", 0x08},  {"VK_TAB", 0x09},   {"VK_RETURN", 0x0D}, {"VK_ESCAPE", 0x1B}, {"VK_SPACE", 0x20},
    {"VK_PRIOR", 0x21}, {"VK_NEXT", 0x22},  {"VK_END", 0x23},    {"VK_HOME", 0x24},   {"VK_LEFT", 0x25},
    {"VK_UP", 0x26},    {"VK_RIGHT", 0x27}, {"VK_DOWN", 0x28},   {"VK_DELETE", 0x2E}, {"VK_F1", 0x70},
};
const Named kAppCommands[] = {
    {"APPCOMMAND_VOLUME_MUTE", 8},         {"APPCOMMAND_VOLUME_DOWN", 9},          {"APPCOMMAND_VOLUME_UP", 10},
    {"APPCOMMAND_MEDIA_NEXTTRACK", 11},    {"APPCOMMAND_MEDIA_PREVIOUSTRACK", 12}, {"APPCOMMAND_MEDIA_STOP", 13},
    {"APPCOMMAND_MEDIA_PLAY_PAUSE", 14},   {"APPCOMMAND_MEDIA_RECORD", 48},        {"APPCOMMAND_MEDIA_CHANNEL_UP", 51},
    {"APPCOMMAND_MEDIA_CHANNEL_DOWN", 52},
};

bool Lookup(const Named* table, std::size_t count, const std::string& name, unsigned long* value) {
    for (std::size_t i = 0; i < count; ++i)
        if (name == table[i].name) {
            *value = table[i].value;
            return true;
        }
    return false;
}

bool Number(const std::string& text, unsigned long long* value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const bool negative = text[0] == '-';
    const unsigned long long v = negative ? static_cast<unsigned long long>(std::strtoll(text.c_str(), &end, 0))
                                          : std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end)
        return false;
    *value = v;
    return true;
}

// A message by number, WM_ name (WM_USER+N too) or registered name.
bool Message(const std::string& text, UINT* message) {
    unsigned long long n = 0;
    unsigned long v = 0;
    if (Number(text, &n) && n <= 0xFFFFFFFFull) {
        *message = static_cast<UINT>(n);
        return true;
    }
    if (text.rfind("WM_USER+", 0) == 0 && Number(text.substr(8), &n) && n < 0x7C00) {
        *message = static_cast<UINT>(WM_USER + n);
        return true;
    }
    if (Lookup(kMessages, std::size(kMessages), text, &v)) {
        *message = static_cast<UINT>(v);
        return true;
    }
    if (text.rfind("WM_", 0) == 0)
        return false; // a system message the probe does not know by name
    *message = RegisterWindowMessageA(text.c_str());
    return *message != 0;
}

// A parameter: a number, 'c', a VK_ name, or an APPCOMMAND_ name (placed where WM_APPCOMMAND carries it).
bool Parameter(const std::string& text, bool appCommand, unsigned long long* value) {
    unsigned long v = 0;
    if (text.size() == 3 && text.front() == '\'' && text.back() == '\'') {
        *value = static_cast<unsigned char>(text[1]);
        return true;
    }
    if (Lookup(kKeys, std::size(kKeys), text, &v)) {
        *value = v;
        return true;
    }
    if (appCommand && Lookup(kAppCommands, std::size(kAppCommands), text, &v)) {
        *value = static_cast<unsigned long long>(v) << 16;
        return true;
    }
    return Number(text, value);
}

int SendOrPost(int argc, char** argv, bool send) {
    Choice choice;
    int i = 2;
    if (!ReadChoice(argc, argv, i, choice) || i >= argc || argc - i > 3 ||
        (!choice.title && !choice.className && !choice.pid)) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    UINT message = 0;
    if (!Message(argv[i], &message)) {
        std::fprintf(stderr, "telvio-probe: unknown message \"%s\"\n", argv[i]);
        return 2;
    }
    unsigned long long wParam = 0, lParam = 0;
    const bool appCommand = message == WM_APPCOMMAND;
    // A key's press and release carry a repeat count of one; a release also its previous-state and
    // transition bits.
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN || message == WM_CHAR)
        lParam = 1;
    else if (message == WM_KEYUP || message == WM_SYSKEYUP)
        lParam = 0xC0000001;
    if ((i + 1 < argc && !Parameter(argv[i + 1], false, &wParam)) ||
        (i + 2 < argc && !Parameter(argv[i + 2], appCommand, &lParam))) {
        std::fprintf(stderr, "telvio-probe: a parameter is not a number, a character or a known name\n");
        return 2;
    }
    const std::vector<HWND> found = Windows(choice);
    if (found.empty()) {
        std::fprintf(stderr, "telvio-probe: no top-level window of that choice\n");
        return 1;
    }
    if (found.size() > 1) {
        std::fprintf(stderr,
                     "telvio-probe: %zu top-level windows of that choice; say which with --class, --pid or --oldest:\n",
                     found.size());
        for (HWND h : found)
            Describe(h);
        return 1;
    }
    const HWND target = found.front();
    if (!send) {
        if (!PostMessageA(target, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam))) {
            std::fprintf(stderr, "telvio-probe: the post failed (error %lu)\n",
                         static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        std::printf("posted %#x %#llx %#llx\n", message, wParam, lParam);
        return 0;
    }
    DWORD_PTR answer = 0;
    SetLastError(0);
    if (!SendMessageTimeoutA(target, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam),
                             SMTO_ABORTIFHUNG, 30000, &answer)) {
        std::fprintf(stderr, "telvio-probe: no answer (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("answer %lld (%#llx)\n", static_cast<long long>(answer), static_cast<unsigned long long>(answer));
    return 0;
}

char DriveOf(const char* text) {
    char c = text && text[0] ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))) : 0;
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    const std::string verb = argv[1];
    if (verb == "listen")
        return Listen(argc, argv);
    if (verb == "windows")
        return ListWindows(argc, argv);
    if (verb == "send" || verb == "post")
        return SendOrPost(argc, argv, verb == "send");
    if (verb == "command" && argc == 4) {
        HWND target = FindWindowA(nullptr, argv[2]);
        if (!target) {
            std::fprintf(stderr, "telvio-probe: no window \"%s\"\n", argv[2]);
            return 1;
        }
        const int id = std::atoi(argv[3]);
        return PostMessageA(target, WM_COMMAND, static_cast<WPARAM>(id), 0) ? 0 : 1;
    }
    if (verb == "fault" && argc >= 4 && DriveOf(argv[2])) {
        const char drive = DriveOf(argv[2]);
        if (std::strcmp(argv[3], "clear") == 0) {
            telvio::win32::ClearWriteFaultForTesting(drive);
            return 0;
        }
        if (argc != 5) {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
        return telvio::win32::SetWriteFaultForTesting(drive, std::strtoull(argv[3], nullptr, 10),
                                                      static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10)))
                   ? 0
                   : 1;
    }
    if (verb == "free" && argc == 4 && DriveOf(argv[2])) {
        if (std::strcmp(argv[3], "clear") == 0)
            telvio::win32::ClearDiskFreeSpaceForTesting(DriveOf(argv[2]));
        else
            telvio::win32::SetDiskFreeSpaceForTesting(DriveOf(argv[2]), std::strtoull(argv[3], nullptr, 10));
        return 0;
    }
    if (verb == "counter" && argc == 3) {
        telvio::win32::SetPerformanceCounterMissingForTesting(std::strcmp(argv[2], "off") == 0);
        return 0;
    }
    if (verb == "family" && argc == 3) {
        telvio::win32::SetWindows95ForTesting(std::strcmp(argv[2], "95") == 0);
        return 0;
    }
    std::fprintf(stderr, "%s", kUsage);
    return 2;
}
