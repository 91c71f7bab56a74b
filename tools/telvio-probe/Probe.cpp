// telvio-probe: for programs run by hand in a prefix.
//
//   telvio-probe listen NAME... [--count N] [--seconds S]
//       a hidden top-level window that logs each registered message NAME it gets (broadcasts included):
//       "<seconds since start> NAME wParam lParam", one line each, until N were logged or S seconds passed.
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char kUsage[] = "usage: telvio-probe listen NAME... [--count N] [--seconds S]\n"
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
