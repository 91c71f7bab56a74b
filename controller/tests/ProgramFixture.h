// The program as a user starts it: the installed prefix, the simulated machine in virtual time, the headless
// desktop, and the application object run as the program's entry runs it; a receiver on the controller's
// dispatcher that logs what the controller relays to the user interface, and a user who answers message boxes.
#pragma once

#include "Command.h"
#include "KestoApp.h"
#include "core/LogError.h"

#include "CaptureDeviceFixture.h"

#include "UikitBoxes.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"

#include "desktop/desktop.h"
#include "testing/MessageBoxes.h"
#include "testing/SharedVirtualTime.h"
#include "user/testhooks_user.h"
#include "user/windowmanager.h"

#include <windows.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

namespace programtest {

// What the controller relayed, by type, in order.
class UserInterface : public CReceiver {
public:
    ~UserInterface() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        types.emplace_back(typeid(*message));
        if (auto* m = dynamic_cast<CCommandMediaControlMsg*>(message))
            media.push_back(m->GetCommand() * 10 + m->GetKind());
        if (auto* c = dynamic_cast<CCommandChannelControlMsg*>(message))
            channels.push_back(c->GetCommand() * 1000 + c->GetNumber());
    }
    template <class M> int Count() const {
        int n = 0;
        for (const auto& t : types)
            n += t == typeid(M) ? 1 : 0;
        return n;
    }
    void Clear() {
        types.clear();
        media.clear();
        channels.clear();
    }
    std::vector<std::type_index> types;
    std::vector<int> media;    // command * 10 + kind
    std::vector<int> channels; // operation * 1000 + number
};

// The application's start as the program's entry runs it, with the program's own resources (those of
// Telvio.exe, not of the test program) and the command line given (empty: none); whether InitInstance goes on.
// A child process that runs the program uses it as the fixture does.
inline bool StartApplication(std::unique_ptr<CKestoApp>& app, std::string& commandLine, int show = SW_SHOWDEFAULT) {
    static HMODULE ownResources = nullptr;
    CResourceManager table;
    table.UnloadAllDLLs();
    try {
        table.UnloadDLL(0);
    } catch (...) {
    }
    if (!ownResources)
        ownResources = ::LoadLibraryExA(("Z:" + std::string(TELVIO_OWN_RESOURCES_PATH)).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE);
    if (ownResources)
        AfxSetResourceHandle(ownResources);
    app = std::make_unique<CKestoApp>();
    app->m_nCmdShow = show;
    if (!commandLine.empty())
        app->m_lpCmdLine = commandLine.data();
    return app->InitInstance() != FALSE;
}

class ProgramTest : public capturetest::CaptureDeviceTest {
protected:
    bool ConstructDevice() override { return false; }

    void SetUp() override {
        CaptureDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        // The capture fixture's own window is not part of the program's screen.
        ::DestroyWindow(window_);
        window_ = nullptr;
        // Each test is a new start of the program, in a prefix of its own: its first trace opens the log's run.
        ResetLogErrorForTesting();
        SetMachineValue("Software\\Vorkel\\Telvio\\Tuneway", "AlreadyRun", 1);
        // This test is the user who sees and answers the program's boxes.
        telvio::user::SetSomeoneSeesWindowsForTesting(true);
        s_boxes.clear();
        s_skinned.clear();
        s_skinnedPlaces.clear();
        AnswerBoxes();
    }
    void TearDown() override {
        Close();
        CloseScheduler();
        if (sharingTime_)
            telvio::testing::StopSharingVirtualTime();
        sharingTime_ = false;
        answerer_.reset();
        ::KillTimer(nullptr, boxTimer_);
        telvio::user::SetSomeoneSeesWindowsForTesting(false);
        CaptureDeviceTest::TearDown();
    }

    // For a test whose program starts the scheduler (an armed timer program does): the scheduler shares this
    // test's virtual time. The program waits on its answers (the font change it broadcasts at close and start);
    // in time of its own, its slow answer on a busy machine would let seconds of this clock pass meanwhile, and
    // a program's start time with them. Shared, neither clock runs ahead of the other.
    void ShareTimeWithTheScheduler() {
        ASSERT_TRUE(telvio::testing::ShareVirtualTime());
        sharingTime_ = true;
        telvio::testing::VirtualTimeDriverOptions options;
        options.limit = &telvio::testing::SharedVirtualTimeLimit;
        time_.SetOptions(options);
        time_.Start();
    }

    // A bool value as the typed registry values store it (one byte).
    static void SetMachineValue(const char* key, const char* name, BYTE value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, name, 0, REG_BINARY, &value, 1);
        RegCloseKey(k);
    }
    static void SetUserDword(const char* key, const char* name, DWORD value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(k);
    }
    // The default board behind the display chip of the second family, which carries time shift.
    static telvio::sim::MachineConfig SecondFamilyMachine() {
        auto config = telvio::sim::MachineConfig::MainRoad();
        config.display.featureWord0 |= 0x80;
        return config;
    }
    // Recordings go to C:\Rec under the given file name ("FileName" of the record settings).
    void RecordInto(const char* fileName) {
        std::filesystem::create_directories(HostPath("drive_c/Rec"));
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Record\\", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, "FileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(fileName),
                       static_cast<DWORD>(std::strlen(fileName) + 1));
        RegCloseKey(k);
    }
    // An int as the typed registry values store it (four bytes).
    static void SetUserInt(const char* key, const char* name, int value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(k);
    }
    static bool ReadInt(HKEY hive, const char* key, const char* name, int* value) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(hive, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
            return false;
        DWORD size = sizeof *value, type = 0;
        const bool ok =
            RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS;
        RegCloseKey(k);
        return ok;
    }

    // Runs the application's start as the program's entry does; whether it goes on to its message loop.
    // settle: let 200 ms of the message loop pass afterwards.
    bool Start(bool settle = true) {
        started_ = StartApplication(app_, commandLine_, show_);
        if (started_) {
            command_ = app_->GetCommand();
            ui_.AddToDispatcher(command_);
        }
        if (settle)
            Show(200);
        return started_;
    }

    // The program ends the way the user ends it: WM_CLOSE to the main window, then the application's exit.
    void Close() {
        if (!app_)
            return;
        if (started_ && command_ && ::IsWindow(command_->m_hWnd)) {
            const HWND frame = command_->m_hWnd;
            ::PostMessageA(frame, WM_CLOSE, 0, 0);
            for (int i = 0; i < 200 && ::IsWindow(frame); ++i)
                Show(20);
        }
        command_ = nullptr;
        app_->ExitInstance();
        app_.reset();
        started_ = false;
    }

    // A scheduler that the program started for its timer programs ends with the test: asked to close, and
    // waited for as a process. The program starts it and goes on at once, so a test can end before it is up
    // (on a busy machine its start takes longer than the test's last virtual seconds take by the real clock).
    // Left running, it would outlive the test and keep the test's output open. So a scheduler that is still
    // this process's child and has no window yet is ended; one asked to close is waited for by the real clock
    // (this process's virtual one may run on meanwhile), and ended if it does not.
    static void CloseScheduler() {
        std::vector<HANDLE> closing;
        for (const DWORD child : SchedulerChildren())
            if (HANDLE handle = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child)) {
                if (!SchedulerWindowOf(child))
                    ::TerminateProcess(handle, 9);
                closing.push_back(handle);
            }
        for (int i = 0; i < 4; ++i) {
            HWND scheduler = ::FindWindowA(nullptr, "Vorkel Telvio Scheduler");
            if (!scheduler)
                break;
            DWORD process = 0;
            ::GetWindowThreadProcessId(scheduler, &process);
            HANDLE handle = process ? ::OpenProcess(SYNCHRONIZE, FALSE, process) : nullptr;
            ::PostMessageA(scheduler, WM_CLOSE, 0, 0);
            if (handle) {
                ::WaitForSingleObject(handle, 20000);
                ::CloseHandle(handle);
            }
        }
        for (HANDLE handle : closing) {
            if (!EndedInRealTime(handle, 30)) {
                ::TerminateProcess(handle, 9);
                EndedInRealTime(handle, 30);
            }
            ::CloseHandle(handle);
        }
    }
    // The schedulers that this process started and that still run (their parent is this process).
    static std::vector<DWORD> SchedulerChildren() {
        std::vector<DWORD> found;
        const std::string self = std::to_string(::getpid());
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // "pid (name) state ppid ...": the name may hold spaces and parentheses.
            const auto close = line.rfind(')');
            std::istringstream fields(close == std::string::npos ? std::string() : line.substr(close + 1));
            std::string state, parent;
            fields >> state >> parent;
            std::error_code unreadable;
            const auto image = std::filesystem::read_symlink(entry.path() / "exe", unreadable).filename().string();
            if (parent == self && state != "Z" && image.rfind("Scheduler", 0) == 0)
                found.push_back(static_cast<DWORD>(std::stoul(pid)));
        }
        return found;
    }
    static HWND SchedulerWindowOf(DWORD process) {
        HWND window = nullptr;
        while ((window = ::FindWindowExA(nullptr, window, nullptr, "Vorkel Telvio Scheduler")) != nullptr) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == process)
                return window;
        }
        return nullptr;
    }
    // Waits by the real clock, at most the seconds given, for the process to end; whether it has.
    static bool EndedInRealTime(HANDLE process, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
            if (std::chrono::steady_clock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    }

    // A string of the string library as installed.
    static std::string LibraryText(UINT id) {
        CResourceManager table;
        HINSTANCE strings = table.LoadDLL(CString("C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll"));
        char text[512] = {};
        ::LoadStringA(strings, id, text, sizeof text);
        ::FreeLibrary(strings);
        return text;
    }

    // The error log's text.
    std::string ErrorLog() {
        std::ifstream in(HostPath(std::string(kHostProgramFolder) + "/TelvioErr.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The box in front of this thread's windows that takes input: a message box or any of the program's dialogs.
    static HWND TopBoxOfThisThread() {
        for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
            if (w.visible && w.threadId == ::GetCurrentThreadId() && ::IsWindowEnabled(w.hwnd) &&
                (w.className == "#32770" || dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(w.hwnd))))
                return w.hwnd;
        return nullptr;
    }

    // This test answers the program's boxes: the system's and the skinned ones (their texts kept in s_boxes, a
    // skinned one as "skinned" when it is not of the dialog class) and any other dialog-class window in front,
    // each with s_answer.
    void AnswerBoxes() {
        const telvio::testing::BoxKind dialogClass{[](HWND w) { return ClassOf(w) == "#32770"; },
                                                   [](HWND w) {
                                                       char text[512] = {};
                                                       ::GetDlgItemTextA(w, 0xFFFF, text, sizeof text);
                                                       return std::string(text);
                                                   }};
        answerer_ = std::make_unique<telvio::testing::BoxAnswerer>(
            std::vector<telvio::testing::BoxKind>{dialogClass, uikittest::OkBox()},
            telvio::testing::BoxReply{[](HWND box) { ::PostMessageA(box, WM_COMMAND, s_answer, 0); }, true}, 50);
        answerer_->OnFirstSight([](const telvio::testing::SeenBox& seen) {
            const bool skinned = uikittest::OkBox().is(seen.hwnd);
            s_boxes.push_back(ClassOf(seen.hwnd) == "#32770" ? seen.text : "skinned");
            if (skinned) {
                s_skinned.push_back({uikittest::TitleOf(seen.hwnd), uikittest::CaptionOf(seen.hwnd, 1029)});
                s_skinnedPlaces.push_back(PlaceOf(seen.hwnd));
            }
            return false;
        });
    }
    void StopAnsweringBoxes() { answerer_.reset(); }
    static std::string ClassOf(HWND w) {
        char name[64] = {};
        ::GetClassNameA(w, name, sizeof name);
        return name;
    }

    // Where a box stands and the window it belongs to, as it is answered.
    struct BoxPlace {
        RECT box{};
        HWND owner = nullptr;
        RECT ownerRect{};
        bool ownerVisible = false;
    };
    static BoxPlace PlaceOf(HWND box) {
        BoxPlace place;
        ::GetWindowRect(box, &place.box);
        place.owner = ::GetWindow(box, GW_OWNER);
        if (place.owner) {
            ::GetWindowRect(place.owner, &place.ownerRect);
            place.ownerVisible = ::IsWindowVisible(place.owner) != FALSE;
        }
        return place;
    }

    // The text a skinned box shows (its text control's caption).
    static std::string SkinnedText(CMessageOkDlg* box) { return uikittest::CaptionOf(box->m_hWnd, 1029); }

    std::unique_ptr<CKestoApp> app_;
    // The program's command line, as the entry hands it over (empty: none).
    std::string commandLine_;
    // The show command the program is started with.
    int show_ = SW_SHOWDEFAULT;
    CCommand* command_ = nullptr;
    bool started_ = false;
    UserInterface ui_;
    std::unique_ptr<telvio::testing::BoxAnswerer> answerer_;
    UINT_PTR boxTimer_ = 0; // a test's own user of the boxes, in the answerer's place
    bool sharingTime_ = false;
    static inline std::vector<std::string> s_boxes;
    // Title and text of each skinned box answered, in order.
    static inline std::vector<std::pair<std::string, std::string>> s_skinned;
    static inline std::vector<BoxPlace> s_skinnedPlaces;
    static inline WPARAM s_answer = IDOK;
};

} // namespace programtest
