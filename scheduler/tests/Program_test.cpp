// Scheduler.exe as the main program or the Startup folder starts it: a process of its own in the installed
// prefix. Its link, a second start, and its end when the main program leaves no timer program armed, also while
// its dialog is open.
#include "SchedulerTestSupport.h"

#include "core/LogError.h"

#include <shell/shelllink.h>
#include <shell/shlobj.h>
#include <shell/testhooks.h>

using namespace schedulertest;

namespace {

constexpr char kFrameTitle[] = "Vorkel Telvio Scheduler";
constexpr char kLinkHost[] =
    "drive_c/Documents and Settings/User/Start Menu/Programs/Startup/Vorkel Telvio Scheduler.lnk";

class ProgramTest : public SchedulerTest {
protected:
    void TearDown() override {
        for (PROCESS_INFORMATION& pi : started_) {
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0)
                TerminateProcess(pi.hProcess, 9);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
        SchedulerTest::TearDown();
    }

    // Starts the installed program; its process handle.
    HANDLE Run() {
        std::string line = "\"" + std::string(kProgramFolder) + "\\Scheduler.exe\"";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA((std::string(kProgramFolder) + "\\Scheduler.exe").c_str(), line.data(), nullptr, nullptr,
                            FALSE, 0, nullptr, kProgramFolder, &si, &pi))
            return nullptr;
        started_.push_back(pi);
        return pi.hProcess;
    }
    // The scheduler's frame once its process shows it (null when the process ended first).
    static HWND FrameOf(HANDLE process) {
        for (int i = 0; i < 4000; ++i) {
            if (HWND w = FindWindowA(nullptr, kFrameTitle))
                return w;
            if (WaitForSingleObject(process, 5) == WAIT_OBJECT_0)
                return nullptr;
        }
        return nullptr;
    }
    static bool Ends(HANDLE process, DWORD* code = nullptr) {
        if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0)
            return false;
        if (code)
            GetExitCodeProcess(process, code);
        return true;
    }
    static void TellProgramsChanged(HWND frame) {
        PostMessageA(frame, RegisterWindowMessageA("KESTOWM_UPDATE_PROGRAMS"), 0, 0);
    }

    // The link as the shell reads it back.
    static bool ReadLink(std::string* target, std::string* description) {
        CoInitialize(nullptr);
        IShellLinkA* link = nullptr;
        bool ok = false;
        if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                       reinterpret_cast<void**>(&link)))) {
            IPersistFile* file = nullptr;
            if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
                char folder[MAX_PATH] = {};
                SHGetSpecialFolderPathA(nullptr, folder, CSIDL_STARTUP, FALSE);
                const std::string path = std::string(folder) + "\\Vorkel Telvio Scheduler.lnk";
                std::u16string wide(path.begin(), path.end());
                char text[MAX_PATH] = {};
                if (SUCCEEDED(file->Load(reinterpret_cast<LPCOLESTR>(wide.c_str()), 0))) {
                    link->GetPath(text, sizeof text, nullptr, 0);
                    *target = text;
                    link->GetDescription(text, sizeof text);
                    *description = text;
                    ok = true;
                }
                file->Release();
            }
            link->Release();
        }
        CoUninitialize();
        return ok;
    }

    std::vector<PROCESS_INFORMATION> started_;
};

TEST_F(ProgramTest, ItWritesItsStartupLinkAndASecondSchedulerEndsAtOnce) {
    WritePrograms({{3, 1, 3600}});
    HANDLE first = Run();
    ASSERT_NE(first, nullptr);
    const HWND frame = FrameOf(first);
    ASSERT_NE(frame, nullptr);
    std::string target, description;
    ASSERT_TRUE(ReadLink(&target, &description));
    EXPECT_EQ(target, std::string(kProgramFolder) + "\\Scheduler.exe");
    EXPECT_EQ(description, "Vorkel Telvio Scheduler.exe");

    // A line the program that started it wrote meanwhile stays: the second's trace is added after it.
    ResetLogErrorForTesting();
    LogError("CCommand::MissTimerProgram -> written before the second scheduler starts\n");
    HANDLE second = Run();
    ASSERT_NE(second, nullptr);
    DWORD code = 99;
    ASSERT_TRUE(Ends(second, &code));
    EXPECT_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    const std::string log = ErrorLog();
    const size_t before = log.find("written before the second scheduler starts");
    EXPECT_NE(before, std::string::npos) << log;
    EXPECT_NE(log.find("An instance of Kesto Scheduler is already running", before), std::string::npos) << log;

    // A change that leaves a program armed keeps it; the last one disarmed ends it.
    TellProgramsChanged(frame);
    EXPECT_EQ(WaitForSingleObject(first, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    WritePrograms({});
    TellProgramsChanged(frame);
    EXPECT_TRUE(Ends(first));
}

TEST_F(ProgramTest, WithNoArmedProgramItWritesTheDeletedLinkAgainAndEnds) {
    WritePrograms({{3, 0, 3600}});
    std::filesystem::remove(HostPath(kLinkHost));
    HANDLE process = Run();
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(Ends(process));
    EXPECT_TRUE(std::filesystem::exists(HostPath(kLinkHost)));
    EXPECT_EQ(FindWindowA(nullptr, kFrameTitle), nullptr);
}

TEST_F(ProgramTest, TheLastProgramDisarmedWhileTheDialogIsOpenEndsItAfterTheDialog) {
    WritePrograms({{3, 1, 3600}});
    HANDLE process = Run();
    ASSERT_NE(process, nullptr);
    const HWND frame = FrameOf(process);
    ASSERT_NE(frame, nullptr);
    // The tray menu's Open.
    PostMessageA(frame, WM_COMMAND, 32771, 0);
    HWND dialog = nullptr;
    for (int i = 0; i < 4000 && !dialog; ++i) {
        dialog = FindWindowA("#32770", nullptr);
        if (!dialog)
            WaitForSingleObject(process, 5);
    }
    ASSERT_NE(dialog, nullptr) << ErrorLog();
    // The main program finds the scheduler by its title: the frame, not the dialog, which shows its title itself.
    EXPECT_EQ(FindWindowA(nullptr, kFrameTitle), frame);
    WritePrograms({});
    TellProgramsChanged(frame);
    EXPECT_TRUE(Ends(process));
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(ProgramTest, WithoutAStartupFolderTheSchedulerDoesNotStart) {
    WritePrograms({{3, 1, 3600}});
    telvio::shell::SetSpecialFolderRefusedForTesting(CSIDL_STARTUP, true);
    const bool started = Start();
    telvio::shell::SetSpecialFolderRefusedForTesting(CSIDL_STARTUP, false);
    EXPECT_FALSE(started);
    const std::string errors = ErrorLog();
    EXPECT_NE(errors.find("CKestoSchedulerApp::CreateLink(): Can't Get Startup Folder"), std::string::npos) << errors;
    EXPECT_NE(errors.find("CKestoSchedulerApp::InitInstance(): Can't create a link"), std::string::npos);
    EXPECT_EQ(FindWindowA(nullptr, kFrameTitle), nullptr);
}

} // namespace
