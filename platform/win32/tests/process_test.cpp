/*
 * Checks how programs are started, found, waited for, ended and listed by their Windows names and
 * rules. The test binary serves as the started program too: a child option on its command line
 * selects one of the small programs defined here. Results come back as exit codes or through a
 * report file in the prefix, which each reporting child overwrites, so a report has to be read
 * before the next such child starts. RunToEnd covers the usual start, wait and exit code, and
 * tests that need a live process call CreateProcessA themselves.
 */
#include "kernel_objects_testing.h"
#include "objects_process.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/testhooks_objects.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using telvio::testing::ChildCommandLine;
using telvio::testing::PrefixTest;
using telvio::testing::ScopedHandle;
using telvio::testing::SelfHostPath;

namespace {

// Parent and children get the same path, since the prefix is handed down to them through the
// environment.
std::string ReportPath() {
    return telvio::win32::PrefixRoot() + "/report.txt";
}

std::vector<std::string> ReadReport() {
    // A missing file gives an empty list and a half-written one fewer lines, which lets callers
    // poll until the report has the size they expect.
    std::ifstream in(ReportPath());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Runs a program to its end; the exit code, or -1 when it could not start (error in GetLastError).
long long RunToEnd(LPCSTR application, std::string commandLine, LPCSTR directory = nullptr) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The command line is a copy held by this function, as CreateProcessA takes a buffer it may
    // write to. An empty one is passed as null, which leaves the application name to say what to
    // start.
    if (!CreateProcessA(application, commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, directory, &si, &pi))
        return -1;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    // A wait of 0 suffices: once the process is signalled its main thread must be as well.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The wider return type keeps every 32-bit exit code apart from -1, so 0xFFFFFFFF does not
    // look like a failed start.
    return code;
}

// Puts the test binary into the prefix under another name, so that a lookup by that name starts a
// program whose behaviour a child option can choose.
void Link(const std::string& prefixRelative) {
    std::filesystem::path p = telvio::win32::PrefixRoot() + "/" + prefixRelative;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(SelfHostPath(), p);
}

} // namespace

// Writes what it was started with into the prefix: the command line, the process id, the prefix, the host
// folder it runs in, whether the hand-over variable leaked, then one argument per line.
TELVIO_CHILD_MAIN(echo_args) {
    // The order is fixed, as the tests read by index: 0 command line, 1 process id, 2 prefix, 3
    // host folder, 4 leaked or clean, and the arguments from 5 on.
    std::ofstream out(ReportPath());
    out << GetCommandLineA() << "\n" << GetCurrentProcessId() << "\n";
    const char* prefix = std::getenv("TELVIO_PREFIX");
    out << (prefix ? prefix : "(none)") << "\n";
    out << std::filesystem::current_path().string() << "\n";
    out << (std::getenv("TELVIO_COMMAND_LINE") ? "leaked" : "clean") << "\n";
    for (int i = 0; i < argc; ++i)
        out << argv[i] << "\n";
    return 0;
}

TELVIO_CHILD_MAIN(exit_with) {
    // Base 0 lets the code be given in decimal or with 0x. Returning it passes through the host's
    // exit status, which keeps 8 bits, while ExitProcess has to deliver all 32.
    auto code = static_cast<UINT>(std::strtoull(argv[0], nullptr, 0));
    if (argc > 1 && std::string(argv[1]) == "ExitProcess")
        ExitProcess(code);
    if (argc > 1 && std::string(argv[1]) == "abort")
        std::abort();
    return static_cast<int>(code);
}

TELVIO_CHILD_MAIN(sleep_forever) {
    Sleep(INFINITE);
    return 0;
}

// Runs until it is ended, touching nothing of the prefix: no kernel object of its own ever names it.
TELVIO_CHILD_MAIN(idle) {
    // pause returns after a handled signal, hence the loop.
    for (;;)
        ::pause();
}

// Starts an idle program and ends at once, with the program's id as its exit code.
TELVIO_CHILD_MAIN(starts_idle_and_ends) {
    std::string line = ChildCommandLine("idle");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // An exit code of 0 tells the test that the start failed, since no program has the id 0.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        ExitProcess(0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The temporary stream is closed at the end of this statement. That has to happen before
    // ExitProcess, which does not unwind the stack and would lose buffered text.
    std::ofstream(ReportPath()) << pi.dwProcessId << "\n";
    ExitProcess(pi.dwProcessId);
}

TEST(CommandLine, SplitsAndQuotesTheWindowsWay) {
    using telvio::win32::detail::QuoteArgument;
    using telvio::win32::detail::SplitCommandLine;
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {R"(prog a b)", {"prog", "a", "b"}},
        {R"("C:\Program Files\x.exe" /p:3   /t:17)", {R"(C:\Program Files\x.exe)", "/p:3", "/t:17"}},
        {R"(C:\dir\prog.exe "two words" back\\slash)", {R"(C:\dir\prog.exe)", "two words", R"(back\\slash)"}},
        {R"(p "quote\"inside" \"bare\")", {"p", R"(quote"inside)", R"("bare")"}},
        {R"(p "trail\\" C:\dir\ end)", {"p", R"(trail\)", R"(C:\dir\)", "end"}},
        {R"(p "a""b" "" x)", {"p", R"(a"b)", "", "x"}},
        {R"(p a"b c"d	tab)", {"p", "ab cd", "tab"}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.args);
    }
    // Quoting and splitting must cancel out. The hard cases are a backslash at the end of an
    // argument with blanks, which would swallow the closing quote unless doubled, and the empty
    // argument, which would vanish without quotes.
    for (std::string arg : {"plain", "two words", R"(a"b)", R"(end\)", R"(C:\dir with space\)", R"(\\"x)", ""}) {
        SCOPED_TRACE(arg);
        auto args = SplitCommandLine("prog " + QuoteArgument(arg));
        ASSERT_EQ(args.size(), 2u);
        EXPECT_EQ(args[1], arg);
    }
}

TEST_F(PrefixTest, CommandLineReachesTheChildWhole) {
    const std::string line =
        ChildCommandLine("echo_args", R"(plain "two words" back\\slash "quote\"inside" "trail\\" C:\dir\ end)");
    ASSERT_EQ(RunToEnd(nullptr, line), 0);
    auto report = ReadReport();
    ASSERT_GE(report.size(), 5u);
    // The child must see the line exactly as passed, not one put together again from split
    // arguments, which could differ in quotes and blanks.
    EXPECT_EQ(report[0], line);
    EXPECT_NE(report[1], std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(report[2], prefix_);
    EXPECT_EQ(report[4], "clean");
    std::vector<std::string> args(report.begin() + 5, report.end());
    EXPECT_EQ(args, (std::vector<std::string>{"plain", "two words", R"(back\\slash)", R"(quote"inside)", R"(trail\)",
                                              R"(C:\dir\)", "end"}));
    // This process was started from a host shell: its command line is its Windows path and its arguments.
    std::string own = GetCommandLineA();
    // Searching backwards from position 0 can match only at the start, so the command line has to
    // open with a quote.
    EXPECT_EQ(own.rfind('"' + std::string(1, own[1]), 0), 0u) << own;
    // The closing quote directly after the name shows that the program path is quoted as a whole.
    EXPECT_NE(own.find("win32_tests\""), std::string::npos) << own;
}

// Reports the show command its parent asked for: "flags show", or "none".
TELVIO_CHILD_MAIN(report_show) {
    STARTUPINFOA si{};
    GetStartupInfoA(&si);
    std::ofstream out(ReportPath());
    // wShowWindow has a meaning only with this flag, so a value of 0 is reported as "show 0" and
    // not as "none".
    if (si.dwFlags & STARTF_USESHOWWINDOW)
        out << "show " << si.wShowWindow << "\n";
    else
        out << "none\n";
    out << (std::getenv("TELVIO_SHOW_WINDOW") ? "leaked" : "clean") << "\n";
    return 0;
}

TEST_F(PrefixTest, TheShowCommandAskedForReachesTheChild) {
    struct Case {
        bool given;
        WORD show;
        const char* expected;
    } cases[] = {{true, 6, "show 6"}, {true, 2, "show 2"}, {true, 0, "show 0"}, {false, 6, "none"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string line = ChildCommandLine("report_show", "");
        STARTUPINFOA si{};
        si.cb = sizeof si;
        // In the last case neither field is set, and the child must then find no show command
        // rather than a default one.
        if (c.given) {
            si.dwFlags = STARTF_USESHOWWINDOW;
            si.wShowWindow = c.show;
        }
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        EXPECT_EQ(ReadReport(), (std::vector<std::string>{c.expected, "clean"}));
    }
    // WinExec hands its show command on the same way.
    std::string line = ChildCommandLine("report_show", "");
    // WinExec returns no handle to wait on. The old report is removed so that the polling below
    // cannot take it for the new one.
    std::filesystem::remove(ReportPath());
    // Results up to 31 are errors.
    ASSERT_GT(WinExec(line.c_str(), 6), 31u); // SW_MINIMIZE
    // Waits up to 200 * 20 ms = 4 seconds for both lines.
    for (int i = 0; i < 200 && ReadReport().size() < 2; ++i)
        Sleep(20);
    EXPECT_EQ(ReadReport(), (std::vector<std::string>{"show 6", "clean"}));
}

TEST_F(PrefixTest, ExitCodesAndTermination) {
    struct Case {
        const char* args;
        DWORD code;
    } cases[] = {
        {"3", 3},
        {"0x12345678 ExitProcess", 0x12345678u}, // more than the host's 8 bits
        {"0 abort", 3},                          // ended by a signal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(RunToEnd(nullptr, ChildCommandLine("exit_with", c.args)), c.code);
    }

    std::string line = ChildCommandLine("sleep_forever");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ScopedHandle process(pi.hProcess), thread(pi.hThread);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    // A running process has no exit code yet and reports STILL_ACTIVE, as does its main thread.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    // Handles do not move between processes.
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE target = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), e, process, &target, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(e);

    // The code given here has to show up as the exit code of the process and of its thread, and
    // both handles have to become signalled.
    EXPECT_TRUE(TerminateProcess(process, 77));
    HANDLE both[] = {process, thread};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 77u);
    // The process has already ended, so a second attempt is refused and the code 77 stays.
    EXPECT_FALSE(TerminateProcess(process, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
    // A fork's child (tests fork their children) has its own id, not the one its parent kept.
    const pid_t child = ::fork();
    // Leaves through _exit so that the forked copy does not go on with the test run or its exit
    // handlers. The result travels in the exit status.
    if (child == 0)
        ::_exit(GetCurrentProcessId() == static_cast<DWORD>(::getpid()) ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

namespace {

bool Listed(DWORD pid) {
    // Goes by the process id alone in a fresh list on each call, so the answer holds for the
    // moment of the call.
    for (const telvio::win32::PrefixProcess& p : telvio::win32::RunningPrefixProcessesForTesting())
        if (p.id == pid)
            return true;
    return false;
}

} // namespace

// A program is one of its prefix's processes from its start to its end, also once the program that started it
// has ended and before it has used anything of the prefix itself.
TEST_F(PrefixTest, AProgramIsListedInItsPrefixWhileItRunsWhenItsStarterHasEnded) {
    const DWORD pid = static_cast<DWORD>(RunToEnd(nullptr, ChildCommandLine("starts_idle_and_ends")));
    // 0 means that the starter could not start its program, and -1 that the starter itself did not
    // start.
    ASSERT_NE(pid, 0u);
    ASSERT_NE(pid, static_cast<DWORD>(-1));
    const std::vector<std::string> report = ReadReport();
    ASSERT_EQ(report.size(), 1u);
    // Ids can be larger than 255, so agreement with the report shows that the exit code was not
    // cut to the host's 8 bits.
    EXPECT_EQ(report[0], std::to_string(pid)) << "the starter's whole exit code";
    EXPECT_TRUE(Listed(pid));
    // The program is not a child of this process, so it can be reached only by opening it through
    // its id.
    ScopedHandle program(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    ASSERT_NE(static_cast<HANDLE>(program), nullptr);
    EXPECT_EQ(WaitForSingleObject(program, 0), WAIT_TIMEOUT);
    // Asked again because opening and polling the program must not take it off the list.
    EXPECT_TRUE(Listed(pid));
    ASSERT_TRUE(TerminateProcess(program, 9));
    ASSERT_EQ(WaitForSingleObject(program, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(program, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_FALSE(Listed(pid));
}

// A program that ended before its starter recorded it keeps its whole exit code, also when a third program's start
// took back meanwhile what ended programs held.
TEST_F(PrefixTest, AQuickProgramKeepsItsWholeExitCodeThroughACleanUpBeforeItsStarterRecordedIt) {
    // The callback runs between the start of the outer program and its recording by RunToEnd. It
    // first waits until that program has ended and then runs another to its end, whose start
    // cleans up after ended programs.
    telvio::win32::AfterNextSpawnForTesting([](std::uint32_t pid) {
        siginfo_t info{};
        int rc;
        do {
            // WNOWAIT leaves the ended child to be collected later, so its starter can still wait
            // for it in the normal way.
            rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); // ended, not waited for
        } while (rc != 0 && errno == EINTR);
        ASSERT_EQ(rc, 0);
        // 0x101 is 257. Cut to 8 bits it would be 1, so the second program's code is checked for
        // its full width too.
        EXPECT_EQ(RunToEnd(nullptr, ChildCommandLine("exit_with", "0x101 ExitProcess")), 0x101);
    });
    EXPECT_EQ(RunToEnd(nullptr, ChildCommandLine("exit_with", "0x12345678 ExitProcess")), 0x12345678);
}

TEST_F(PrefixTest, StartsInTheGivenFolderOrReportsWhyNot) {
    std::filesystem::create_directories(HostPath("drive_c/Work Dir"));
    ASSERT_EQ(RunToEnd(nullptr, ChildCommandLine("echo_args"), "C:\\Work Dir"), 0);
    auto report = ReadReport();
    ASSERT_GE(report.size(), 4u);
    // The child runs in the host folder behind the Windows name, blank included.
    EXPECT_EQ(report[3], HostPath("drive_c/Work Dir"));

    std::ofstream(HostPath("drive_c/note.txt")) << "not a program";
    std::string child = ChildCommandLine("exit_with", "0");
    // Each case fails for one reason, and the code has to name it: a missing file differs from a
    // missing folder on the way to it, and a bad start folder is reported as such even though the
    // program itself exists.
    struct Case {
        const char* what;
        LPCSTR application;
        std::string line;
        LPCSTR directory;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"missing program", "C:\\absent.exe", "", nullptr, 0, ERROR_FILE_NOT_FOUND},
        {"missing bare name", nullptr, "telvio_absent_program /x", nullptr, 0, ERROR_FILE_NOT_FOUND},
        {"missing folder", "C:\\nodir\\x.exe", "", nullptr, 0, ERROR_PATH_NOT_FOUND},
        {"not a program", "C:\\note.txt", "", nullptr, 0, ERROR_BAD_EXE_FORMAT},
        {"missing current folder", nullptr, child, "C:\\missing", 0, ERROR_DIRECTORY},
        {"suspended start", nullptr, child, nullptr, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
        {"nothing to start", nullptr, "", nullptr, 0, ERROR_INVALID_PARAMETER},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        SetLastError(0);
        // An empty line stands for no command line, so the last case passes neither a program nor
        // a line.
        EXPECT_FALSE(CreateProcessA(c.application, c.line.empty() ? nullptr : c.line.data(), nullptr, nullptr, FALSE,
                                    c.flags, nullptr, c.directory, &si, &pi));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(PrefixTest, FindsProgramsByTheirWindowsNames) {
    Link("drive_c/Program Files/Vorkel/Tool.exe");
    Link("drive_c/Windows/System32/sysprog.exe");
    // An unquoted path with blanks is ambiguous. "c:\program" names no program here, so the name
    // has to be extended over the blank until it reaches tool.exe. With an application name the
    // first word of the line is only an argument and chooses nothing. The bare name gets .exe and
    // is found in the system folder.
    struct Case {
        const char* what;
        LPCSTR application;
        const char* line;
        DWORD code;
    } cases[] = {
        {"quoted path", nullptr, R"("C:\Program Files\Vorkel\Tool.exe" --telvio-child=exit_with 5)", 5},
        {"path with blanks, unquoted", nullptr, R"(c:\program files\vorkel\tool.exe --telvio-child=exit_with 6)", 6},
        {"application name", R"(C:\Program Files\Vorkel\Tool.exe)", "Tool --telvio-child=exit_with 7", 7},
        {"bare name in the system folder", nullptr, "sysprog --telvio-child=exit_with 8", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunToEnd(c.application, c.line), c.code) << GetLastError();
    }
    EXPECT_GT(WinExec("sysprog --telvio-child=exit_with 9", 1), 31u);
    // WinExec hands the error back as its result, here 2, a value below the 32 that marks success.
    EXPECT_EQ(WinExec("telvio_absent_program", 1), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PrefixTest, ShellExecuteOpensProgramsAndDocuments) {
    Link("drive_c/Program Files/Vorkel/Tool.exe");
    std::filesystem::create_directories(HostPath("drive_c/Docs"));
    std::ofstream(HostPath("drive_c/Docs/film.tvd")) << "x";
    std::ofstream(HostPath("drive_c/Docs/other.unknownext")) << "x";
    // Sets the default value of a key, which is the one with a null name. The size includes the
    // terminator, as registry strings are stored with it.
    auto setDefault = [](const char* key, const char* value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                 static_cast<DWORD>(std::strlen(value) + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    };
    // An extension leads to a class and the class to its open command. In that command %1 becomes
    // the document and %* the parameters of the call.
    setDefault(".tvd", "Telvio.Document");
    setDefault("Telvio.Document\\shell\\open\\command",
               R"("C:\Program Files\Vorkel\Tool.exe" --telvio-child=echo_args "%1" %*)");

    auto open = [](const char* file, const char* parameters, const char* folder, ULONG mask, SHELLEXECUTEINFOA& info) {
        // Starts from a cleared structure, so that a handle or result of the call before cannot be
        // taken for one of this call.
        info = SHELLEXECUTEINFOA{};
        info.cbSize = sizeof info;
        info.fMask = mask;
        info.lpVerb = "open";
        info.lpFile = file;
        info.lpParameters = parameters;
        info.lpDirectory = folder;
        info.nShow = 5;
        return ShellExecuteExA(&info);
    };
    SHELLEXECUTEINFOA info;
    // A program, looked up in the folder given, which is also its current folder.
    ASSERT_TRUE(open("Tool.exe", "--telvio-child=echo_args from shell", "C:\\Program Files\\Vorkel",
                     SEE_MASK_NOCLOSEPROCESS, info));
    EXPECT_GT(reinterpret_cast<std::intptr_t>(info.hInstApp), 32);
    ASSERT_NE(info.hProcess, nullptr);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    auto report = ReadReport();
    // Five fixed lines and the two arguments "from" and "shell".
    ASSERT_EQ(report.size(), 7u);
    EXPECT_EQ(report[3], HostPath("drive_c/Program Files/Vorkel"));
    EXPECT_EQ(report[5], "from");
    EXPECT_EQ(report[6], "shell");

    // A document, through its class's open command.
    ASSERT_TRUE(open("C:\\Docs\\film.tvd", "extra", nullptr, SEE_MASK_NOCLOSEPROCESS, info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    report = ReadReport();
    // Again five lines and two arguments: the document's path took the place of %1 and "extra"
    // that of %*.
    ASSERT_EQ(report.size(), 7u);
    EXPECT_EQ(report[5], "C:\\Docs\\film.tvd");
    EXPECT_EQ(report[6], "extra");

    // Without SEE_MASK_NOCLOSEPROCESS there is no process handle.
    std::filesystem::remove(ReportPath());
    ASSERT_TRUE(open("film.tvd", nullptr, "C:\\Docs", 0, info));
    EXPECT_EQ(info.hProcess, nullptr);
    // Six lines are expected, the five fixed ones and the document. Without parameters %* has to
    // leave no argument behind, not even an empty one.
    for (int i = 0; i < 10000 && ReadReport().size() < 6; ++i) // it runs all the same
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ReadReport().size(), 6u);

    // The last error and hInstApp use different codes for the same failure, and callers may look
    // at either. The type of absent.tvd is registered, so what it reports is the missing file,
    // while a scheme without a class counts as a missing association.
    struct Case {
        const char* file;
        DWORD error;
        std::intptr_t instance;
    } failures[] = {
        {"C:\\Docs\\other.unknownext", ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
        {"C:\\Docs\\absent.tvd", ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {"C:\\Docs\\absent.exe", ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
        {"telvio-none://somewhere", ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.file);
        EXPECT_FALSE(open(f.file, nullptr, nullptr, SEE_MASK_NOCLOSEPROCESS, info));
        EXPECT_EQ(GetLastError(), f.error);
        EXPECT_EQ(reinterpret_cast<std::intptr_t>(info.hInstApp), f.instance);
        // The mask asks for a handle, but a failed call has no process to give one for.
        EXPECT_EQ(info.hProcess, nullptr);
    }
}
