// The teletext and TV-viewer panels over the installed prefix: each starts its viewer's stand-in from where it
// is registered, watches it, and ends it; a receiver that logs stands for the controller.
#include "panels/TTToolbox.h"
#include "panels/TimerAlwaysOnTopMsg.h"
#include "panels/WebTVToolbox.h"

#include "PanelsTestSupport.h"
#include "RecordingTestSupport.h"

#include "messaging/ChannelMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/WindowMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using rectest::DialogScript;

// The teletext path is written back after a test has registered another program; the viewer's path
// is what the quoted registry texts below must come down to.
const char kTeletextPath[] = "C:\\Program Files\\Vorkel\\Quillet\\VkTtx.exe";
const char kViewerPath[] = "C:\\Program Files\\TV Viewer\\tvx.exe";

// The controller's part: what the panels ask, in order.
class Controller : public CReceiver {
public:
    ~Controller() override { RemoveFromAllDispatchers(); }
    // Turns a request into a short line that the tests compare as text: a show request for panel 7
    // becomes "show 7 1", the end of the on-top state "on top 0". The typeid comparisons match the
    // exact class, so other messages leave no trace in the log.
    void Receive(CMessage* message) override {
        if (typeid(*message) == typeid(CCommandSetupCCMsg)) {
            auto* m = static_cast<CCommandSetupCCMsg*>(message);
            log.push_back("teletext " + std::to_string(m->GetFlag()));
            // The teletext request is the one that gets an answer here; the other two are just
            // written down.
            m->SetAccepted();
        } else if (typeid(*message) == typeid(CToolboxShowMsg)) {
            auto* m = static_cast<CToolboxShowMsg*>(message);
            log.push_back("show " + std::to_string(m->GetToolboxID()) + " " + std::to_string(m->GetShow()));
        } else if (typeid(*message) == typeid(CTimerAlwaysOnTopMsg)) {
            log.push_back("on top " + std::to_string(static_cast<CTimerAlwaysOnTopMsg*>(message)->GetOn()));
        }
    }
    std::vector<std::string> log;
};

using Log = std::vector<std::string>;

// Writes a text value under the machine's key, creating the key when it is absent. An empty name
// addresses the key's default value, which is where the program paths are kept. A failed assertion
// leaves this helper but not the calling test, which runs on with the failure recorded.
void SetMachineText(const char* keyPath, const char* name, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value includes the terminating null, hence the one added.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

DWORD StandInCount(const char* viewer, const char* name) {
    HKEY key = nullptr;
    const std::string path = std::string("Software\\Telvio Stand-ins\\") + viewer;
    DWORD count = 0, size = sizeof(count), type = 0;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS)
        count = 0;
    RegCloseKey(key);
    return count;
}

// Holds one panel of either kind, made on demand so that a test can arrange the registry first,
// and the controller that hears them.
class LaunchersTest : public uikittest::UikitTest {
protected:
    // The panels go before the base fixture is taken down: a TV panel destroyed while its viewer
    // runs still has to terminate it and send its last message to controller_.
    void TearDown() override {
        teletext_.reset();
        viewer_.reset();
        UikitTest::TearDown();
    }
    // The controller subscribes to the panel itself, so what the panel dispatches lands in the
    // log. The new panel is built before the assignment destroys an old one, which is why tests
    // that need a second panel reset the first beforehand.
    void MakeTeletext() {
        teletext_ = std::make_unique<CTTToolbox>(nullptr, &dispatcher_);
        controller_.AddToDispatcher(teletext_.get());
    }
    void MakeViewer() {
        viewer_ = std::make_unique<CWebTVToolbox>(nullptr, &dispatcher_);
        controller_.AddToDispatcher(viewer_.get());
    }
    // Hands the request straight to the panel, without a dispatcher, so the panel has dealt with
    // it by the time this returns. The id is a parameter so that a request meant for another panel
    // can be sent too.
    static void Show(CToolbox& panel, int id, int show) {
        CToolboxShowMsg message(id, show);
        panel.Receive(&message);
    }
    // Another process is waited for in its own (real) time, this thread's messages pumped meanwhile.
    template <class F> static bool WaitFor(F condition, int seconds = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The condition is tested before the deadline, so it is checked at least once and a state
        // already reached returns without pumping.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            telvio::testing::PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Pumps for the virtual milliseconds.
    static void Pump(int milliseconds) {
        // Goes in steps of 5, so Pump(500) makes 100 rounds and timers fire along the way rather
        // than all at the end.
        for (int t = 0; t < milliseconds; t += 5) {
            telvio::testing::PumpMessages();
            Sleep(5);
        }
        // Handles what fell due during the last Sleep.
        telvio::testing::PumpMessages();
    }
    CDispatcher dispatcher_;
    Controller controller_;
    std::unique_ptr<CTTToolbox> teletext_;
    std::unique_ptr<CWebTVToolbox> viewer_;
};

} // namespace

// Follows one teletext run from show to hide: capture is requested, the viewer starts once, a
// repeated show changes nothing, and hiding closes the viewer through its window.
TEST_F(LaunchersTest, TeletextStartsFromItsRegisteredPathAndClosesByItsWindowWhenThePanelCloses) {
    MakeTeletext();
    Show(*teletext_, CTTToolbox::kToolboxID, 1);
    EXPECT_EQ(controller_.log, Log{"teletext 1"});
    Pump(500);
    EXPECT_TRUE(teletext_->IsTeleTextOn()) << "running within 500 ms";
    // The process is running before it has made its window, so the window has to be waited for
    // separately.
    ASSERT_TRUE(WaitFor([] { return FindWindowA(CTTToolbox::kWindowClass, nullptr) != nullptr; }));
    EXPECT_EQ(StandInCount("Teletext", "Starts"), 1u);

    // Shown again while it runs: nothing more.
    const DWORD process = teletext_->GetProgramForTesting().GetProcessId();
    // An unchanged process id shows that no second viewer replaced the first; the unchanged log
    // shows that capture was not requested twice.
    Show(*teletext_, CTTToolbox::kToolboxID, 1);
    EXPECT_EQ(teletext_->GetProgramForTesting().GetProcessId(), process);
    EXPECT_EQ(controller_.log, Log{"teletext 1"});
    // Another panel's request is not this panel's.
    Show(*teletext_, 0, 0);
    EXPECT_TRUE(teletext_->IsTeleTextOn());

    // The panel counts as off at once, while the window and the "Closed" counter follow in the
    // other process's time and are therefore waited for.
    Show(*teletext_, CTTToolbox::kToolboxID, 0);
    EXPECT_FALSE(teletext_->IsTeleTextOn());
    EXPECT_EQ(controller_.log, (Log{"teletext 1", "teletext 0"}));
    ASSERT_TRUE(WaitFor([] { return FindWindowA(CTTToolbox::kWindowClass, nullptr) == nullptr; }));
    EXPECT_TRUE(WaitFor([] { return StandInCount("Teletext", "Closed") == 1; })) << "asked to close, not killed";
}

// The user's way of ending the viewer: the window is closed from outside the panel, which must
// find out by watching the process.
TEST_F(LaunchersTest, TeletextEndedFromItsOwnWindowClosesThePanelWithinHalfASecond) {
    MakeTeletext();
    Show(*teletext_, CTTToolbox::kToolboxID, 1);
    HWND window = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindowA(CTTToolbox::kWindowClass, nullptr)) != nullptr; }));
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !teletext_->IsTeleTextOn(); }));
    // Drops the line of the start, so that the expected log holds just what the panel says about
    // the end: its own close request, then capture off.
    controller_.log.clear();
    Pump(500);
    EXPECT_EQ(controller_.log, (Log{"show 10 0", "teletext 0"}));
    // The timer is stopped: nothing more is said.
    Pump(1500);
    EXPECT_EQ(controller_.log.size(), 2u);
}

// In each case the capture request goes out before the start fails, so it must be taken back. An
// unusable registration also brings a message and closes the panel; a readable path to a missing
// program does neither.
TEST_F(LaunchersTest, TeletextThatCannotStartSwitchesCaptureOffAgain) {
    // (path written, message expected, what the controller hears)
    const struct {
        const char* what;
        std::function<void()> set;
        bool message;
        Log log;
    } cases[] = {
        {"no path registered",
         [] { RegDeleteKeyA(HKEY_LOCAL_MACHINE, CTTToolbox::kPathKey); },
         true,
         {"teletext 1", "teletext 0", "show 10 0"}},
        {"a path of another type",
         [] {
             // Creates the key again, since the case before deleted it, and puts a number where
             // the panel expects text.
             HKEY key = nullptr;
             RegCreateKeyExA(HKEY_LOCAL_MACHINE, CTTToolbox::kPathKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr);
             const DWORD number = 7;
             RegSetValueExA(key, "", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
             RegCloseKey(key);
         },
         true,
         {"teletext 1", "teletext 0", "show 10 0"}},
        {"a path longer than 259 characters",
         [] { SetMachineText(CTTToolbox::kPathKey, "", "C:\\" + std::string(300, 'x') + ".exe"); },
         true,
         {"teletext 1", "teletext 0", "show 10 0"}},
        {"a program that is not there",
         [] { SetMachineText(CTTToolbox::kPathKey, "", "C:\\Program Files\\Vorkel\\Quillet\\Gone.exe"); },
         false,
         {"teletext 1", "teletext 0"}},
    };
    for (const auto& c : cases) {
        c.set();
        MakeTeletext();
        controller_.log.clear();
        // The show runs inside the helper because a message box would otherwise hold up the test;
        // its result says whether a box came up.
        EXPECT_EQ(rectest::OneMessageBox([&] { Show(*teletext_, CTTToolbox::kToolboxID, 1); }), c.message) << c.what;
        EXPECT_EQ(controller_.log, c.log) << c.what;
        EXPECT_FALSE(teletext_->IsTeleTextOn()) << c.what;
        // The next case needs a new panel, and this one must be gone before that is made.
        teletext_.reset();
    }
}

// Two endings the user does not ask for at the panel: a program that exits straight after
// starting, and the main program closing while the viewer runs.
TEST_F(LaunchersTest, AViewerThatEndsAtOnceIsSeenGoneAndTheProgramsCloseEndsTeletext) {
    // A program that ends at once in the viewer's place.
    std::filesystem::copy_file("/bin/true", HostPath("drive_c/WINDOWS/SYSTEM32/endsnow.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    SetMachineText(CTTToolbox::kPathKey, "", "C:\\WINDOWS\\SYSTEM32\\endsnow.exe");
    MakeTeletext();
    Show(*teletext_, CTTToolbox::kToolboxID, 1);
    ASSERT_TRUE(WaitFor([&] { return !teletext_->IsTeleTextOn(); }));
    Pump(500);
    // Here the close request comes before capture goes off, the reverse of a failed start, because
    // the end is noticed by the watch and not during the show.
    EXPECT_EQ(controller_.log, (Log{"teletext 1", "show 10 0", "teletext 0"}));

    // The main program closing ends the viewer.
    SetMachineText(CTTToolbox::kPathKey, "", kTeletextPath);
    teletext_.reset();
    MakeTeletext();
    controller_.log.clear();
    Show(*teletext_, CTTToolbox::kToolboxID, 1);
    ASSERT_TRUE(WaitFor([] { return FindWindowA(CTTToolbox::kWindowClass, nullptr) != nullptr; }));
    CCommandCloseMsg close(false);
    // The closing message ends the viewer and switches capture off, but no "show 10 0" follows:
    // the panel does not ask for its own closing here.
    teletext_->Receive(&close);
    EXPECT_FALSE(teletext_->IsTeleTextOn());
    EXPECT_EQ(controller_.log, (Log{"teletext 1", "teletext 0"}));
    EXPECT_TRUE(WaitFor([] { return FindWindowA(CTTToolbox::kWindowClass, nullptr) == nullptr; }));
}

// Covers both endings of a TV viewer, first by a hide request and then by its own window. The
// difference shows in the log: a hide gives just "on top 0", while the viewer's own end puts "show
// 9 0" before it.
TEST_F(LaunchersTest, TheTVViewerRunsWithTheTimerPanelOnTopAndIsEndedAtOnce) {
    MakeViewer();
    Show(*viewer_, CWebTVToolbox::kToolboxID, 1);
    EXPECT_TRUE(viewer_->IsWebTVOn());
    // Both messages are dispatched within the show call, so nothing needs to be pumped before the
    // log is compared.
    EXPECT_EQ(controller_.log, (Log{"show 7 1", "on top 1"}));
    ASSERT_TRUE(WaitFor([] { return StandInCount("TV Viewer", "Starts") == 1; }));
    Show(*viewer_, CWebTVToolbox::kToolboxID, 0);
    EXPECT_FALSE(viewer_->IsWebTVOn());
    EXPECT_EQ(controller_.log, (Log{"show 7 1", "on top 1", "on top 0"}));
    EXPECT_EQ(StandInCount("TV Viewer", "Closed"), 0u) << "terminated, never asked to close";
    // A loaded machine can list the killed viewer's window a while yet: the close below is for the next one.
    ASSERT_TRUE(WaitFor([] { return FindWindowA("TvxViewerWnd", nullptr) == nullptr; }));

    // Ended by itself: the panel closes within half a second.
    controller_.log.clear();
    Show(*viewer_, CWebTVToolbox::kToolboxID, 1);
    HWND window = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindowA("TvxViewerWnd", nullptr)) != nullptr; }));
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !viewer_->IsWebTVOn(); }));
    Pump(500);
    EXPECT_EQ(controller_.log, (Log{"show 7 1", "on top 1", "show 9 0", "on top 0"}));
}

// Checks both registry conditions and the cleaning of the path. The last case has a quote in the
// middle: with both quotes removed it becomes the plain viewer path, and "yes" passes because just
// "0" or a missing value means not installed.
TEST_F(LaunchersTest, TheTVViewerIsFoundOnlyWhenInstalledAndItsPathLosesItsQuotes) {
    const struct {
        const char* installed; // null: the value removed
        std::string path;      // empty: the value removed
        bool starts;
    } cases[] = {
        {"0", kViewerPath, false},
        {nullptr, kViewerPath, false},
        {"1", "", false},
        {"1", std::string("\"") + kViewerPath + "\"", true},
        {"yes", std::string("\"C:\\Program Files\\TV Viewer\\\"tvx.exe"), true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.installed ? c.installed : "(none)") + " " + c.path;
        HKEY key = nullptr;
        // Both keys are created in every round, so the cases without a value test a missing value
        // under an existing key, and nothing carries over from the round before.
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, CWebTVToolbox::kComponentKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        if (c.installed)
            RegSetValueExA(key, "Installed", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.installed),
                           static_cast<DWORD>(strlen(c.installed) + 1));
        else
            RegDeleteValueA(key, "Installed");
        RegCloseKey(key);
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, CWebTVToolbox::kAppPathKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        if (!c.path.empty())
            RegSetValueExA(key, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.path.c_str()),
                           static_cast<DWORD>(c.path.size() + 1));
        else
            RegDeleteValueA(key, "");
        RegCloseKey(key);

        MakeViewer();
        controller_.log.clear();
        // A message box is expected exactly when the viewer does not start.
        EXPECT_EQ(rectest::OneMessageBox([&] { Show(*viewer_, CWebTVToolbox::kToolboxID, 1); }), !c.starts) << what;
        EXPECT_EQ(viewer_->IsWebTVOn(), c.starts) << what;
        // A refused show gives nothing but the panel's own close request; the timer panel is not
        // touched, since it is asked for only after a successful start.
        EXPECT_EQ(controller_.log, (c.starts ? Log{"show 7 1", "on top 1"} : Log{"show 9 0"})) << what;
        // Ends a viewer that was started, so the next case begins with none running. The "on top
        // 0" this sends is dropped when the log is cleared in the next round.
        viewer_.reset();
    }
}

// A start that succeeds but does not last: the timer panel is shown and raised first, and the
// watch then has to undo the on-top state.
TEST_F(LaunchersTest, ATVViewerThatEndsAtOnceClosesThePanelAndLetsTheTimerPanelGo) {
    // Copied here again, overwriting any earlier copy, so that this test does not depend on
    // another having run.
    std::filesystem::copy_file("/bin/true", HostPath("drive_c/WINDOWS/SYSTEM32/endsnow.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    SetMachineText(CWebTVToolbox::kComponentKey, "Installed", "1");
    SetMachineText(CWebTVToolbox::kAppPathKey, "", "C:\\WINDOWS\\SYSTEM32\\endsnow.exe");
    MakeViewer();
    Show(*viewer_, CWebTVToolbox::kToolboxID, 1);
    ASSERT_TRUE(WaitFor([&] { return !viewer_->IsWebTVOn(); }));
    Pump(500);
    EXPECT_EQ(controller_.log, (Log{"show 7 1", "on top 1", "show 9 0", "on top 0"}));
    // The watch has stopped; a hide that follows has nothing to end.
    Show(*viewer_, CWebTVToolbox::kToolboxID, 0);
    Pump(1000);
    EXPECT_EQ(controller_.log.size(), 4u);
    // Shown again, it starts afresh.
    Show(*viewer_, CWebTVToolbox::kToolboxID, 1);
    ASSERT_TRUE(WaitFor([&] { return !viewer_->IsWebTVOn(); }));
    Pump(500);
    // The second run repeats the four lines of the first, which shows that the watch was started
    // again along with the program.
    EXPECT_EQ(controller_.log.size(), 8u);
}
