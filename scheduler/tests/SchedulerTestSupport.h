// What the scheduler's tests share: the installed prefix, the timer programs written as the main program's panel
// writes them, the application run in this process as the program's entry runs it (in virtual time, so that its
// 50 s ticks are steps of the clock), and a main-program window in a process of its own that logs its wake-ups.
#pragma once

#include "MainFrame.h"
#include "SchedulerApp.h"
#include "SchedulerDialog.h"

#include "Program.h"
#include "ProgramList.h"
#include "resources/ResourceManager.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "testing/ChildProcess.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/windowmanager.h"
#include "win32/clock.h"
#include "win32/testhooks_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace schedulertest {

inline const char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio";
inline const char kHostProgramFolder[] = "drive_c/Program Files/Vorkel/Telvio";
inline const char kTimerKey[] = "Software\\Vorkel\\Telvio\\TIMER";
inline const char kDoneEvent[] = "Scheduler test: main window ready";
constexpr UINT kDoneMessage = WM_USER + 77;

// One timer program as the panel arms it.
struct ProgramSpec {
    unsigned int number;
    int active;
    double secondsFromNow;
    unsigned int action = 0;
    unsigned int input = 2;
    unsigned int channel = 5;
    unsigned int progNum = 0;
    unsigned int occurrence = 0;
    unsigned int duration = 30;
};

inline std::string ReadText(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

class SchedulerTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_TRUE(SetCurrentDirectoryA(kProgramFolder));
        telvio::win32::SetExecutableWindowsPathForTesting(std::string(kProgramFolder) + "\\Scheduler.exe");
        AfxEnableControlContainer();
        ownResources_ = AfxGetResourceHandle();
        ClearResourceTable();
    }
    void TearDown() override {
        Close();
        ClearResourceTable();
        AfxSetResourceHandle(ownResources_);
        telvio::win32::SetExecutableWindowsPathForTesting("");
        if (::chdir(std::filesystem::temp_directory_path().c_str()) != 0)
            ADD_FAILURE() << "chdir";
        PrefixTest::TearDown();
    }

    static void ClearResourceTable() {
        CResourceManager table;
        table.UnloadAllDLLs();
        try {
            table.UnloadDLL(0);
        } catch (...) {
        }
    }

    // Virtual time from a whole second of the wall clock, so that dates a whole number of seconds away are exact.
    static void StartVirtualTime() {
        const std::int64_t second = 1'000'000'000;
        telvio::win32::clock::EnableVirtualTimeForTesting((std::int64_t{1'800'000'000}) * second);
    }

    // Writes the programs through the records the main program's panel uses; the others stay unarmed.
    void WritePrograms(const std::vector<ProgramSpec>& specs) {
        CResourceManager table;
        const bool loaded = !LibraryLoaded();
        if (loaded)
            table.LoadDLL(1, CString(kProgramFolder) + "\\KestoStr.dll");
        {
            CProgramList list(kTimerKey, 8, 0, 125);
            const COleDateTime now = COleDateTime::GetCurrentTime();
            unsigned int slot = 0;
            for (CProgram* p = list.GetFirstProgram(); p; p = list.GetNextProgram(), ++slot) {
                p->SetActive(0);
                p->SetNumber(slot + 1);
                if (slot < specs.size()) {
                    const ProgramSpec& s = specs[slot];
                    p->SetNumber(s.number);
                    p->SetActive(s.active);
                    p->SetDateTime(COleDateTime(static_cast<double>(now) + s.secondsFromNow / 86400.0));
                    p->SetAction(s.action);
                    p->SetInputType(s.input);
                    p->SetChannel(s.channel);
                    p->SetProgNum(s.progNum);
                    p->SetOccurence(s.occurrence);
                    p->SetDuration(s.duration);
                }
                p->Save();
            }
        }
        if (loaded)
            table.UnloadDLL(1);
    }
    static bool LibraryLoaded() {
        try {
            CResourceManager strings(1);
            return true;
        } catch (...) {
            return false;
        }
    }

    // Runs the application's start as the program's entry does; whether it goes on to its message loop.
    bool Start() {
        ClearResourceTable();
        app_ = std::make_unique<CSchedulerApp>();
        started_ = app_->InitInstance() != FALSE;
        if (!started_) {
            app_->ExitInstance();
            app_.reset();
            return false;
        }
        frame_ = static_cast<CMainFrame*>(app_->m_pMainWnd);
        frameWindow_ = frame_->GetSafeHwnd();
        telvio::testing::PumpMessages();
        return true;
    }
    // Whether the frame's window is still there.
    bool Running() const { return frameWindow_ && ::IsWindow(frameWindow_); }

    void Close() {
        if (!app_)
            return;
        if (Running()) {
            ::PostMessageA(frameWindow_, WM_CLOSE, 0, 0);
            for (int i = 0; i < 100 && Running(); ++i)
                telvio::testing::PumpMessages();
        }
        app_->ExitInstance();
        app_.reset();
        frame_ = nullptr;
        frameWindow_ = nullptr;
    }

    // Moves virtual time on by whole seconds and lets the frame handle what came due.
    void Advance(double seconds) {
        telvio::win32::clock::AdvanceVirtualTimeForTesting(static_cast<std::int64_t>(seconds * 1e9));
        for (int i = 0; i < 4; ++i)
            telvio::testing::PumpMessages();
    }

    std::string ErrorLog() const { return ReadText(HostPath(std::string(kHostProgramFolder) + "/TelvioErr.log")); }

    std::unique_ptr<CSchedulerApp> app_;
    CMainFrame* frame_ = nullptr;
    HWND frameWindow_ = nullptr;
    bool started_ = false;
    HINSTANCE ownResources_ = nullptr;
};

// The main program's window in a process of its own: "Vorkel Telvio", logging each KESTOWM_WAKEUP as "number
// tick" to the host file it is given until kDoneMessage comes.
class MainWindowProcess {
public:
    explicit MainWindowProcess(const std::string& logHostPath) {
        ready_ = ::CreateEventA(nullptr, TRUE, FALSE, kDoneEvent);
        std::string line = telvio::testing::ChildCommandLine("main_window", logHostPath);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        started_ = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
        if (started_)
            ::WaitForSingleObject(ready_, INFINITE);
    }
    ~MainWindowProcess() {
        Finish();
        ::CloseHandle(ready_);
    }
    bool Started() const { return started_; }
    // Ends the process after everything sent before has arrived; its exit code.
    DWORD Finish() {
        if (!started_)
            return 1;
        if (HWND w = ::FindWindowA("SchedulerTestMain", "Vorkel Telvio"))
            ::PostMessageA(w, kDoneMessage, 0, 0);
        ::WaitForSingleObject(pi_.hProcess, INFINITE);
        DWORD code = 1;
        ::GetExitCodeProcess(pi_.hProcess, &code);
        ::CloseHandle(pi_.hProcess);
        ::CloseHandle(pi_.hThread);
        started_ = false;
        return code;
    }

private:
    HANDLE ready_ = nullptr;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

} // namespace schedulertest
