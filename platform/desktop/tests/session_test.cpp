// The end of the session: a program told to end (SIGTERM) or whose display goes away ends as at a log-off. Each of
// its top-level windows is asked (WM_QUERYENDSESSION) and then told (WM_ENDSESSION), whatever the answer, and the
// process ends within five seconds with code 0 and its registry written: by itself when it closes at
// WM_ENDSESSION, ended by the platform when it does not, or when its window thread hangs.
#include "desktop/desktop.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "user/winuser.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char kReady[] = "Telvio Session Test Ready";
constexpr char kKey[] = "Software\\Vorkel\\SessionTest";

struct Program {
    std::string mode;   // ends, ignores, refuses, hung
    std::string record; // host path of the messages' record
    HWND frame = nullptr;
};
Program g_program;

void Record(const std::string& line) {
    if (FILE* f = std::fopen(g_program.record.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

LRESULT CALLBACK ProgramProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    const char* role = hwnd == g_program.frame ? "frame" : "shown";
    char line[96];
    if (msg == WM_QUERYENDSESSION) {
        std::snprintf(line, sizeof line, "query %s %llx", role, static_cast<unsigned long long>(lParam));
        Record(line);
        return g_program.mode == "refuses" ? FALSE : TRUE;
    }
    if (msg == WM_ENDSESSION) {
        std::snprintf(line, sizeof line, "end %s %d %llx", role, static_cast<int>(wParam),
                      static_cast<unsigned long long>(lParam));
        Record(line);
        // A program that closes at the end of the session: its main window goes, and the program with it.
        if (wParam && hwnd == g_program.frame && g_program.mode != "ignores")
            DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_DESTROY && hwnd == g_program.frame)
        PostQuitMessage(0);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A program with a hidden main window and a window on the screen that it owns. argv: mode, record, and
// "display" to lose its display (offscreen) rather than wait for a signal.
TELVIO_CHILD_MAIN(session_program) {
    if (argc < 2)
        return 2;
    g_program.mode = argv[0];
    g_program.record = argv[1];
    const bool display = argc > 2 && std::string(argv[2]) == "display";
    if (display) {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("DISPLAY", ":telvio-offscreen", 1);
        ::unsetenv("TELVIO_DISPLAY");
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = &ProgramProc;
    wc.lpszClassName = "SessionProgram";
    RegisterClassA(&wc);
    g_program.frame = CreateWindowExA(0, "SessionProgram", "Frame", WS_POPUP, -10000, -10000, 10, 10, nullptr, nullptr,
                                      nullptr, nullptr);
    HWND shown = CreateWindowExA(0, "SessionProgram", "Shown", WS_POPUP, 100, 100, 300, 200, g_program.frame, nullptr,
                                 nullptr, nullptr);
    if (!g_program.frame || !shown)
        return 3;
    ShowWindow(shown, SW_SHOW);
    // A setting the program changed during its run: it is to be on disk when the process has ended.
    HKEY key = nullptr;
    const char value[] = "written";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS ||
        RegSetValueExA(key, "Setting", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value) != ERROR_SUCCESS)
        return 4;
    RegCloseKey(key);
    if (display) {
        const auto start = std::chrono::steady_clock::now();
        while (!telvio::desktop::HasDisplayWindow() || telvio::desktop::DisplayWindowFramesForTesting() == 0) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
                return 5;
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&m);
            Sleep(10);
        }
    }
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReady);
    SetEvent(ready);
    if (display)
        telvio::desktop::LoseDisplayForTesting();
    if (g_program.mode == "hung") {
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, INFINITE); // the window thread stuck, as in a deadlock
    }
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Stored() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    char value[64] = {};
    DWORD size = sizeof value - 1;
    const LONG status = RegQueryValueExA(key, "Setting", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(value) : "(no value)";
}

class SessionEnd : public telvio::testing::PrefixTest {};

TEST_F(SessionEnd, AsksAndTellsEveryWindowThenTheProgramEndsWithItsSettingsWritten) {
    struct Case {
        const char* mode;
        const char* how; // "signal", "display", or "display+signal": a signal while the lost display ends it
        bool answers;    // the windows get their messages (the thread is not hung)
    };
    const Case cases[] = {
        {"ends", "signal", true},
        {"ignores", "signal", true},
        {"refuses", "signal", true},
        {"hung", "signal", false},
        {"ends", "display", true},
        {"hung", "display", false},
        {"ignores", "display+signal", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.how);
        const std::string record = HostPath(std::string("session-") + c.mode + "-" + c.how + ".txt");
        std::remove(record.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReady);
        ResetEvent(ready);
        const std::string how = c.how;
        std::string line = telvio::testing::ChildCommandLine(
            "session_program", std::string(c.mode) + " " + record + (how.rfind("display", 0) == 0 ? " display" : ""));
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        CloseHandle(pi.hThread);
        const bool started = WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0;
        CloseHandle(ready);
        if (!started) {
            TerminateProcess(pi.hProcess, 9);
            CloseHandle(pi.hProcess);
            FAIL() << "the program did not come up";
        }
        const auto told = std::chrono::steady_clock::now();
        if (how == "display+signal") {
            // The log-off's signal lands once the session's end has begun: the windows are being asked.
            for (int i = 0; i < 800 && Lines(record).empty(); ++i)
                Sleep(10);
            ASSERT_FALSE(Lines(record).empty()) << "the lost display did not end the session";
        }
        if (how != "display")
            ::kill(static_cast<pid_t>(pi.dwProcessId), SIGTERM);
        const DWORD ended = WaitForSingleObject(pi.hProcess, 8000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - told).count();
        if (ended != WAIT_OBJECT_0)
            TerminateProcess(pi.hProcess, 9);
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        ASSERT_EQ(ended, WAIT_OBJECT_0) << "the program is still running 8 s later";
        EXPECT_LT(seconds, 5.0);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(Stored(), "written");
        const std::vector<std::string> lines = Lines(record);
        if (!c.answers) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // Asked first, each window; then told, each window still there, that the session ends: a log-off that
        // cannot be refused (lParam ENDSESSION_LOGOFF | ENDSESSION_CRITICAL).
        const std::vector<std::string> asked(lines.begin(), lines.begin() + std::min<std::size_t>(2, lines.size()));
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "query frame c0000000"), 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(std::count(asked.begin(), asked.end(), "query shown c0000000"), 1) << ::testing::PrintToString(lines);
        const std::vector<std::string> toldLines(lines.begin() + asked.size(), lines.end());
        EXPECT_EQ(std::count(toldLines.begin(), toldLines.end(), "end frame 1 c0000000"), 1)
            << ::testing::PrintToString(lines);
        for (const std::string& l : toldLines)
            EXPECT_TRUE(l == "end frame 1 c0000000" || l == "end shown 1 c0000000") << l;
    }
}

} // namespace
