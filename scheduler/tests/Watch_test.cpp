// The 50 s watch: which programs wake the running main program at which tick, the main program started when it
// does not run (once per program), and damaged programs, a clock going back and a missing main program.
#include "SchedulerTestSupport.h"

#include <algorithm>
#include <cstdio>

using namespace schedulertest;

namespace {

UINT g_wakeUp = 0;
std::FILE* g_log = nullptr;

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == g_wakeUp && g_wakeUp != 0) {
        std::fprintf(g_log, "%llu %lld\n", static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
        std::fflush(g_log);
        return 1;
    }
    if (msg == kDoneMessage) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace

TELVIO_CHILD_MAIN(main_window) {
    if (argc < 1)
        return 2;
    g_log = std::fopen(argv[0], "w");
    if (!g_log)
        return 3;
    g_wakeUp = RegisterWindowMessageA("KESTOWM_WAKEUP");
    WNDCLASSA wc{};
    wc.lpfnWndProc = &MainWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "SchedulerTestMain";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "SchedulerTestMain", "Vorkel Telvio", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, kDoneEvent);
    if (!window || !ready)
        return 4;
    SetEvent(ready);
    CloseHandle(ready);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    std::fclose(g_log);
    return 0;
}

namespace {

class WatchTest : public SchedulerTest {
protected:
    void SetUp() override {
        StartVirtualTime();
        SchedulerTest::SetUp();
    }
    std::string ProcessLogPath() const { return HostPath("drive_c/WINDOWS/Process.log"); }
    void StartProcessLog() const { std::ofstream(ProcessLogPath()).flush(); }
};

TEST_F(WatchTest, TheRunningMainProgramIsWokenForEachProgramInsideTheWindowOfEachTick) {
    // Seconds from the first tick (the frame starts now, its timer ticks 50 s later).
    struct Case {
        unsigned int number;
        int active;
        double fromFirstTick;
        std::vector<int> ticks; // the ticks (0 the start, 1, 2) that wake for it
    };
    const std::vector<Case> cases = {
        {1, 1, 45, {1}},     // exactly 45 s: past the window, but no later tick would see it
        {2, 1, 46, {1}},     // 46 s: once, 4 s after it the second tick is past it
        {3, 1, 100, {1, 2}}, // 100 s: at both ticks, 50 s apart
        {4, 1, 106, {1, 2}}, // the last second of the window, then 56 s
        {5, 1, 107, {2}},    // one second too far at the first tick
        {6, 1, -1, {0}},     // due before the first tick: signalled at the start
        {7, 0, 100, {}},     // not armed
        {8, 1, 400, {}},     // far away
    };
    std::vector<ProgramSpec> specs;
    for (const Case& c : cases)
        specs.push_back(ProgramSpec{c.number, c.active, 50 + c.fromFirstTick});
    WritePrograms(specs);
    const std::string log = HostPath("wakeups.txt");
    MainWindowProcess main(log);
    ASSERT_TRUE(main.Started());
    const DWORD start = GetTickCount();
    ASSERT_TRUE(Start());

    Advance(50);
    const DWORD first = GetTickCount();
    Advance(50);
    const DWORD second = GetTickCount();
    EXPECT_EQ(second - first, 50000u);
    EXPECT_EQ(main.Finish(), 0u);

    std::vector<std::string> expected;
    for (int tick : {0, 1, 2})
        for (const Case& c : cases)
            if (std::find(c.ticks.begin(), c.ticks.end(), tick) != c.ticks.end())
                expected.push_back(std::to_string(c.number) + " " +
                                   std::to_string(tick == 0   ? start
                                                  : tick == 1 ? first
                                                              : second));
    EXPECT_EQ(Lines(ReadText(log)), expected);
    EXPECT_TRUE(Running());
}

TEST_F(WatchTest, WithoutTheMainProgramItIsStartedMinimisedByItsQuotedPathWithTheRequestOnce) {
    WritePrograms({{3, 1, 150}});
    StartProcessLog();
    ASSERT_TRUE(Start());
    Advance(50);
    const DWORD tick = GetTickCount();
    std::vector<std::string> started = Lines(ReadText(ProcessLogPath()));
    ASSERT_EQ(started.size(), 1u);
    const std::string expected = std::string(" 6 ") + kProgramFolder + "\\Telvio.exe | \"" + kProgramFolder +
                                 "\\Telvio.exe\" /p:3 /t:" + std::to_string(tick);
    const std::string& line = started[0];
    ASSERT_GT(line.size(), expected.size());
    EXPECT_EQ(line.substr(line.find(' ')), expected);
    // The main program started is not wanted past this point of the test.
    const DWORD pid = static_cast<DWORD>(std::stoul(line.substr(0, line.find(' '))));
    if (HANDLE telvio = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(telvio, 9);
        WaitForSingleObject(telvio, INFINITE);
        CloseHandle(telvio);
    }
    // The second tick finds no main window again: the program is not started a second time.
    Advance(50);
    EXPECT_EQ(Lines(ReadText(ProcessLogPath())).size(), 1u);
    EXPECT_NE(ErrorLog().find("Kesto was started for program 3 already; not again"), std::string::npos);
}

TEST_F(WatchTest, AMissingMainProgramIsTracedAndNotStartedOverAndOver) {
    std::filesystem::remove(HostPath(std::string(kHostProgramFolder) + "/Telvio.exe"));
    WritePrograms({{3, 1, 150}});
    StartProcessLog();
    ASSERT_TRUE(Start());
    Advance(50);
    Advance(50);
    Advance(50);
    EXPECT_TRUE(Lines(ReadText(ProcessLogPath())).empty());
    const std::string errors = ErrorLog();
    EXPECT_NE(errors.find("Telvio.exe cannot be started (error 2)"), std::string::npos) << errors;
    EXPECT_NE(errors.find("not again"), std::string::npos) << errors;
    EXPECT_TRUE(Running());
}

TEST_F(WatchTest, DamagedProgramsAreLeftOutAndAClockGoingBackIsTracedWithoutASecondStart) {
    WritePrograms({{1, 1, 150}, {2, 1, 150}, {3, 1, 150}});
    // Program1's date and Program2's flag are no longer values of their kind.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\TIMER\\Program1", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Program Date", 0, REG_SZ, reinterpret_cast<const BYTE*>("tomorrow"), 9);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\TIMER\\Program2", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const BYTE odd[3] = {1, 2, 3};
    RegSetValueExA(key, "Program Active", 0, REG_BINARY, odd, sizeof odd);
    RegCloseKey(key);
    const std::string log = HostPath("wakeups.txt");
    MainWindowProcess main(log);
    ASSERT_TRUE(Start());
    Advance(50);
    const DWORD first = GetTickCount();
    // The clock is put back by 80 s: the next tick lies 30 s before the first, the one after inside the window.
    telvio::win32::clock::EnableVirtualTimeForTesting(telvio::win32::clock::WallNanoseconds() - 80'000'000'000);
    Advance(50);
    Advance(50);
    const DWORD third = GetTickCount();
    EXPECT_EQ(main.Finish(), 0u);
    EXPECT_EQ(Lines(ReadText(log)),
              (std::vector<std::string>{"3 " + std::to_string(first), "3 " + std::to_string(third)}));
    const std::string errors = ErrorLog();
    EXPECT_NE(errors.find("Program1 cannot be read"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Program2 cannot be read"), std::string::npos);
    EXPECT_NE(errors.find("The clock went back by 30 s"), std::string::npos);
}

} // namespace

// The main program's side of a change, in a process of its own: it arms program 3 for the date it is given (days
// as the date-time value holds them) through the timer-program records and tells the scheduler's window.
TELVIO_CHILD_MAIN(arm_program) {
    if (argc < 1)
        return 2;
    CResourceManager table;
    table.LoadDLL(1, CString(kProgramFolder) + "\\KestoStr.dll");
    {
        CProgramList list(kTimerKey, 8, 0, 125);
        CProgram* p = list.GetProgram(3);
        if (!p)
            return 3;
        p->SetActive(1);
        p->SetDateTime(COleDateTime(std::strtod(argv[0], nullptr)));
        p->Save();
    }
    table.UnloadAllDLLs();
    HWND scheduler = FindWindowA(nullptr, "Vorkel Telvio Scheduler");
    if (!scheduler)
        return 4;
    return PostMessageA(scheduler, RegisterWindowMessageA("KESTOWM_UPDATE_PROGRAMS"), 0, 0) ? 0 : 5;
}

namespace {

// A program due in the scheduler's first window, or sooner than the next tick after it was armed: signalled once
// in time, never lost between the ticks.
TEST_F(WatchTest, AProgramDueBeforeTheRegularWindowIsSignalledOnce) {
    struct Case {
        unsigned int number;
        double fromStart;
        int tick; // 0 the start, 1 the first tick
    };
    const std::vector<Case> cases = {{1, 30, 0}, {2, 60, 1}, {3, 90, 1}, {4, 94, 1}};
    std::vector<ProgramSpec> specs;
    for (const Case& c : cases)
        specs.push_back(ProgramSpec{c.number, 1, c.fromStart});
    WritePrograms(specs);
    const std::string log = HostPath("wakeups.txt");
    MainWindowProcess main(log);
    ASSERT_TRUE(main.Started());
    const DWORD start = GetTickCount();
    ASSERT_TRUE(Start());
    Advance(50);
    const DWORD first = GetTickCount();
    Advance(50);
    EXPECT_EQ(main.Finish(), 0u);
    std::vector<std::string> expected;
    for (int tick : {0, 1})
        for (const Case& c : cases)
            if (c.tick == tick)
                expected.push_back(std::to_string(c.number) + " " + std::to_string(tick == 0 ? start : first));
    EXPECT_EQ(Lines(ReadText(log)), expected);
}

TEST_F(WatchTest, AProgramArmedByAnotherProcessIsWatchedFromTheNextTick) {
    WritePrograms({{1, 1, 7200}, {2, 0, 0}, {3, 0, 0}});
    const std::string log = HostPath("wakeups.txt");
    MainWindowProcess main(log);
    ASSERT_TRUE(Start());
    Advance(50);
    char date[64];
    std::snprintf(date, sizeof date, "%.10f", static_cast<double>(COleDateTime::GetCurrentTime()) + 100.0 / 86400.0);
    std::string line = telvio::testing::ChildCommandLine("arm_program", date);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    ASSERT_EQ(code, 0u);
    for (int i = 0; i < 10; ++i)
        telvio::testing::PumpMessages();
    Advance(50);
    const DWORD tick = GetTickCount();
    EXPECT_EQ(main.Finish(), 0u);
    EXPECT_EQ(Lines(ReadText(log)), (std::vector<std::string>{"3 " + std::to_string(tick)}));
}

} // namespace
