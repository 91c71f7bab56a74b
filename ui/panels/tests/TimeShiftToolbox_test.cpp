// The time-shift panel and the time-shift bar over the installed prefix: the minutes and the data-rate bar
// from the benchmark's results, the free-space corrections, the disk benchmark run from the panel, the first
// show's guide to the audio line, blocking while time shift runs, and the bar's texts and seeks; a receiver
// that logs stands for the controller.
#include "panels/TVSettings.h"
#include "panels/TimeShiftToolbox.h"
#include "panels/TimeshiftProgressbar.h"

#include "PanelsTestSupport.h"
#include "RecordingTestSupport.h"
#include "TimeShiftSettings.h"

#include "channels/ChannelList.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/RemoteMessages.h"
#include "messaging/WindowMessages.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "win32/testhooks_files.h"

#include "mfc/COleDateTimeSpan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using rectest::DialogScript;
using Log = std::vector<std::string>;

// Ids of buttons in the program's own message box. The helpers press the first one to answer a
// box; the second one turns the benchmark offer down.
constexpr int kMessageOk = 1028, kMessageCancel = 1175;
const char kResults[] = "Software\\Vorkel\\Telvio\\DiskrateResults";

// Turns the messages under test into short strings, so that a test can compare a whole sequence,
// order and count included, with one EXPECT_EQ. Types not named in Receive leave no trace in the
// log.
class Controller : public CReceiver {
public:
    // Unregisters before the log goes away, so that no dispatcher keeps a pointer to a dead
    // receiver.
    ~Controller() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        // Compares the exact dynamic type: a class derived from one of these messages would not
        // match. The match is what makes the static_casts below valid.
        const std::type_info& type = typeid(*message);
        if (type == typeid(CTimeshiftSettingChangedMsg)) {
            if (changes)
                log.push_back("changed");
        } else if (type == typeid(CCommandMediaControlMsg)) {
            auto* m = static_cast<CCommandMediaControlMsg*>(message);
            log.push_back("media " + std::to_string(m->GetCommand()));
        } else if (type == typeid(CToolboxShowMsg)) {
            auto* m = static_cast<CToolboxShowMsg*>(message);
            log.push_back("show " + std::to_string(m->GetToolboxID()) + " " + std::to_string(m->GetShow()));
        } else if (type == typeid(CMakeAudioInputFlash)) {
            log.push_back("flash");
        } else if (type == typeid(CTimeshiftNewPositionMsg)) {
            // The prefix "seek " is five characters long; the seek test cuts it off with substr(5)
            // to get the number back.
            log.push_back("seek " + std::to_string(static_cast<CTimeshiftNewPositionMsg*>(message)->GetPosition()));
        }
    }
    Log log;
    bool changes = true; // whether the setting changes are logged
};

// Plants a benchmark result for a drive root such as "C:\\" with any registry type and raw bytes,
// so that malformed values can be tried too. A failed ASSERT here leaves this helper only; the
// calling test goes on.
void SetResult(const char* drive, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kResults, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A REG_SZ size must count the terminating zero: "5000" is written as 5 bytes. Other types are
    // written at exactly their data's length.
    RegSetValueExA(key, drive, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size() + (type == REG_SZ ? 1 : 0)));
    RegCloseKey(key);
}

// Goes through the panel's own reader, so a value which that reader refuses counts as no result,
// just as an empty text does.
bool HasResult(const char* drive) {
    CString text;
    return CTimeShiftToolbox::ReadDiskRate(drive, &text) && !text.IsEmpty();
}

// Marks the first show's guide as given, so that a show runs the disk-space check.
void GuideGiven() {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\TimeShift\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    // The mark is a single REG_BINARY byte. Without it the first show may bring up the guide's box
    // and spoil the counts of message boxes.
    const BYTE on = 1;
    RegSetValueExA(key, "AlreadyRun", 0, REG_BINARY, &on, 1);
    RegCloseKey(key);
}

// Owns the settings, the panel and the bar of one test. The panel and the bar get raw pointers to
// the dispatcher and to their settings, so these must outlive them.
class TimeShiftToolboxTest : public uikittest::UikitTest {
protected:
    void SetUp() override {
        UikitTest::SetUp();
        // A fatal failure in the base set-up returns only from the base method, so it has to be
        // checked for here before going on.
        if (HasFatalFailure())
            return;
        settings_ = std::make_unique<CTimeShiftSettings>();
    }
    void TearDown() override {
        // Users go before what they use: the panel holds settings_ and the bar holds tv_ by raw
        // pointer. The pretended free space is dropped as well, or it would carry over into the
        // next test.
        panel_.reset();
        bar_.reset();
        tv_.reset();
        settings_.reset();
        telvio::win32::ClearDiskFreeSpaceForTesting('C');
        UikitTest::TearDown();
    }
    void Make(bool audio = false) {
        // The new panel is constructed before the assignment destroys an old one, so tests that
        // make several reset panel_ first and never have two at once.
        panel_ = std::make_unique<CTimeShiftToolbox>(nullptr, &dispatcher_, settings_.get(), uikittest::kProgramFolder,
                                                     audio);
        // The controller registers with the panel itself, and so hears what the panel sends out.
        controller_.AddToDispatcher(panel_.get());
    }
    // Shown; how many message boxes came up (each answered with its first button).
    int Show(int boxes = 3) {
        // One click is prepared for each box that may come up, and StepsRun tells how many were
        // used. With the default of 3 the result can be 0 to 3, so an unexpected extra box shows
        // up as a wrong count.
        std::vector<DialogScript::Step> steps(boxes, DialogScript::Click(kMessageOk));
        DialogScript script(steps);
        CToolboxShowMsg show(CTimeShiftToolbox::kToolboxID, 1);
        panel_->Receive(&show);
        EXPECT_TRUE(panel_->IsCreated());
        return static_cast<int>(script.StepsRun());
    }
    // Counts boxes as Show() does, but around any call. The call runs while the script is alive,
    // since the script is what answers the boxes.
    template <class F> static int MessageBoxes(F call, int boxes = 3) {
        std::vector<DialogScript::Step> steps(boxes, DialogScript::Click(kMessageOk));
        DialogScript script(steps);
        call();
        return static_cast<int>(script.StepsRun());
    }
    std::string Caption(UINT id) { return std::string(panel_->GetTextForTesting(id)->GetCaption()); }
    // Handles messages in slices of 5 ms so that timers and painting get their turn: Pump(260)
    // makes 52 rounds, enough to pass one quarter-second tick of the bar.
    static void Pump(int milliseconds) {
        for (int t = 0; t < milliseconds; t += 5) {
            telvio::testing::PumpMessages();
            Sleep(5);
        }
    }
    CFendraCtl& Edit(UINT id) { return *panel_->GetEditForTesting(id); }

    // Declared before controller_ and the windows, and therefore destroyed after them.
    CDispatcher dispatcher_;
    Controller controller_;
    std::unique_ptr<CTimeShiftSettings> settings_;
    std::unique_ptr<CTimeShiftToolbox> panel_;
    std::unique_ptr<CTVSettings> tv_;
    std::unique_ptr<CTimeshiftProgressbar> bar_;
};

} // namespace

TEST_F(TimeShiftToolboxTest, MinutesAndTheDataRateBarFollowTheQualityAndTheDrivesMeasuredRate) {
    GuideGiven();
    // The shift by 20 turns megabytes into bytes. 2000 MB is well above the default buffer of 400
    // MB, so the space check has nothing to correct and Show() below expects no box.
    telvio::win32::SetDiskFreeSpaceForTesting('C', 2000ull << 20);
    Make();
    EXPECT_EQ(Show(), 0);
    EXPECT_EQ(Caption(CTimeShiftToolbox::kMinutesText), std::to_string(settings_->GetDuration()) + " minutes");
    EXPECT_EQ(Caption(CTimeShiftToolbox::kFolderText), "C:\\");
    EXPECT_EQ(Edit(CTimeShiftToolbox::kSizeEdit).GetText(), "400");
    EXPECT_EQ(Edit(CTimeShiftToolbox::kReplayEdit).GetText(), "10");
    EXPECT_EQ(Edit(CTimeShiftToolbox::kStepEdit).GetText(), "20");
    CBrisko& bar = panel_->GetBarForTesting();
    EXPECT_FLOAT_EQ(bar.GetMax(), 29.17f) << "no result: the bar's own scale";
    EXPECT_FLOAT_EQ(bar.GetThreshold1(), 29.17f);
    // The bar shows twice the settings' data rate, here and in its text; the next test compares
    // the same doubled rate with the drive's.
    EXPECT_FLOAT_EQ(bar.GetValue(), 2 * settings_->GetDataRate());
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f MB/sec", 2 * settings_->GetDataRate());
    EXPECT_EQ(std::string(bar.GetText()), rate);

    // The quality button toggles at once; the minutes and the bar follow.
    panel_->OnClickQualityButton();
    EXPECT_EQ(settings_->GetMode(), 0);
    EXPECT_EQ(Caption(CTimeShiftToolbox::kMinutesText), std::to_string(settings_->GetDuration()) + " minutes");
    EXPECT_LT(settings_->GetDuration(), 27) << "the higher quality fills the buffer sooner";
    EXPECT_EQ(std::string(panel_->GetButtonForTesting(CTimeShiftToolbox::kQualityButton)->GetCaption()),
              "High"); // the record panel's quality texts

    // One entry for the one click: building and showing the panel, which fills the edit fields,
    // must not report changed settings.
    EXPECT_EQ(controller_.log, Log{"changed"});
    panel_->OnClickQualityButton();
    EXPECT_EQ(settings_->GetMode(), 1);

    // The start-up menu.
    CMMenuSelectionMsg startup(CTimeShiftToolbox::kStartupMenu, 2, "At start-up");
    panel_->Receive(&startup);
    EXPECT_EQ(settings_->GetTimeShiftOn(), 2);
    EXPECT_EQ(std::string(panel_->GetButtonForTesting(CTimeShiftToolbox::kStartupButton)->GetCaption()), "At start-up");
    Pump(100);
    ScreenShot(panel_->GetSafeHwnd(), "timeshift-panel-vorkel");
}

// Each row plants a stored result, shows a new panel and checks the scale. A result counts only as
// text that begins with a finite number above zero; anything else leaves the bar on its own scale
// of 29.17.
TEST_F(TimeShiftToolboxTest, TheMeasuredRateScalesTheBarAndASlowDriveWarnsOnce) {
    GuideGiven();
    telvio::win32::SetDiskFreeSpaceForTesting('C', 2000ull << 20);
    // Taken while the settings still have their default quality; the loop returns to that quality
    // for each row, so the figure holds for all of them.
    const float needed = 2.0f * settings_->GetDataRate();
    const struct {
        const char* what;
        DWORD type;
        std::string data;
        // Expected end of the scale in MB/s. Results are stored in KB/s, so "5000" gives 5000 /
        // 1024 = 4.88 and "400" gives 0.39.
        float max;
        bool slow;
    } cases[] = {
        {"5000 KB/s", REG_SZ, "5000", 5000.0f / 1024.0f, false},
        {"slower than needed", REG_SZ, "400", 400.0f / 1024.0f, true},
        {"not a number", REG_SZ, "fast", 29.17f, false},
        {"zero", REG_SZ, "0", 29.17f, false},
        {"another type", REG_DWORD, std::string("\x88\x13\0\0", 4), 29.17f, false},
        {"too long", REG_SZ, std::string(300, '9'), 29.17f, false},
        {"negative", REG_SZ, "-5000", 29.17f, false},
        {"empty", REG_SZ, "", 29.17f, false},
        {"not a number at all", REG_SZ, "nan", 29.17f, false},
        {"beyond any number", REG_SZ, "1e999", 29.17f, false},
        {"with its unit", REG_SZ, "5000 KB/s", 5000.0f / 1024.0f, false},
    };
    for (const auto& c : cases) {
        // The slow row clicks the quality button and leaves the other mode behind. Without this
        // line the rows after it would need a different rate than the one computed above.
        settings_->SetMode(static_cast<eTimeShiftQuality>(1));
        // Must come before the panel is shown, as the rate is read for that show. It also replaces
        // the value of the row before.
        SetResult("C:\\", c.type, c.data);
        Make();
        EXPECT_EQ(Show(), c.slow ? 1 : 0) << c.what;
        CBrisko& bar = panel_->GetBarForTesting();
        Pump(50);
        EXPECT_NEAR(bar.GetMax(), c.max, 1e-4) << c.what;
        // The value is cut off at the end of the scale: with 400 KB/s the needed rate is above
        // 0.39, so the bar stands at 0.39, completely full.
        EXPECT_NEAR(bar.GetValue(), std::min(needed, c.max), 1e-4) << c.what;
        EXPECT_EQ(bar.GetWarning(), c.slow ? 1 : 0) << c.what;
        if (c.slow) {
            // 255 as a COLORREF is pure red, because the red part sits in the lowest byte.
            EXPECT_EQ(bar.GetTextColor(), 255) << c.what;
            // On a slow drive the thresholds move into the scale: for 0.39 they lie at about 0.23
            // and 0.31.
            EXPECT_NEAR(bar.GetThreshold1(), 0.6f * c.max, 1e-4);
            EXPECT_NEAR(bar.GetThreshold2(), 0.8f * c.max, 1e-4);
            // Once per panel: another refresh says nothing more.
            EXPECT_EQ(MessageBoxes([&] { panel_->OnClickQualityButton(); }), 0);
            // Only the box is held back the second time; the bar itself goes on showing the
            // warning.
            EXPECT_EQ(bar.GetWarning(), 1);
            Pump(100);
            ScreenShot(panel_->GetSafeHwnd(), "timeshift-panel-slow-drive");
        }
        // The warning is given once per panel, so each row needs a panel of its own.
        panel_.reset();
    }
}

// The size is held between 100 MB and the free space, and the lower limit wins. 400 asked with 300
// free becomes 300; 50 asked with 5000 free becomes 100; 400 asked with 99 free becomes 100 and
// the field turns read-only, since no valid size is left to type. A size already in range brings
// no message.
TEST_F(TimeShiftToolboxTest, TheBufferIsHeldToTheFreeSpaceOfItsDrive) {
    GuideGiven();
    const struct {
        unsigned freeMB;
        unsigned long size;
        unsigned long corrected;
        bool message;
        bool readOnly;
    } cases[] = {
        {300, 400, 300, true, false},  {99, 400, 100, true, true},   {100, 400, 100, true, false},
        {100, 100, 100, false, false}, {5000, 50, 100, true, false}, {5000, 400, 400, false, false},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.freeMB) + " MB free, " + std::to_string(c.size) + " MB asked";
        // Widened before the shift: 5000 MB is 5,242,880,000 bytes, more than 32 bits can hold.
        telvio::win32::SetDiskFreeSpaceForTesting('C', static_cast<std::uint64_t>(c.freeMB) << 20);
        settings_->SetFileSize(c.size);
        Make();
        EXPECT_EQ(Show(), c.message ? 1 : 0) << what;
        EXPECT_EQ(settings_->GetFileSize(), c.corrected) << what;
        EXPECT_EQ(Edit(CTimeShiftToolbox::kSizeEdit).GetText(), std::to_string(c.corrected).c_str()) << what;
        EXPECT_EQ(Edit(CTimeShiftToolbox::kSizeEdit).GetReadOnly() != 0, c.readOnly) << what;
        if (c.readOnly) {
            EXPECT_EQ(Edit(CTimeShiftToolbox::kSizeEdit).GetForeColor(), static_cast<LONG>(RGB(191, 191, 191)));
        }
        panel_.reset();
    }

    // Typing a size: kept as typed while typing; on leaving the field the check corrects it once.
    telvio::win32::SetDiskFreeSpaceForTesting('C', 1000ull << 20);
    settings_->SetFileSize(400);
    Make();
    Show();
    // The loop above left its own entries; from here on each "changed" belongs to the typing
    // below.
    controller_.log.clear();
    // Setting the text runs the same change handling as typing. 2000 is stored although only 1000
    // MB are free, because correcting each keystroke would fight with the user's typing.
    Edit(CTimeShiftToolbox::kSizeEdit).SetText("2000");
    EXPECT_EQ(settings_->GetFileSize(), 2000u);
    EXPECT_EQ(Caption(CTimeShiftToolbox::kMinutesText), std::to_string(settings_->GetDuration()) + " minutes");
    EXPECT_EQ(MessageBoxes([&] { panel_->OnKillFocusSize(); }), 1);
    EXPECT_EQ(settings_->GetFileSize(), 1000u);
    EXPECT_EQ(Edit(CTimeShiftToolbox::kSizeEdit).GetText(), "1000");
    Edit(CTimeShiftToolbox::kReplayEdit).SetText("15");
    Edit(CTimeShiftToolbox::kStepEdit).SetText("45");
    EXPECT_EQ(settings_->GetInstantReplay(), 15u);
    EXPECT_EQ(settings_->GetStepDelay(), 45u);
    // Four changes in all: the typed 2000, its correction to 1000, the replay time and the step.
    EXPECT_EQ(controller_.log, (Log{"changed", "changed", "changed", "changed"}));
    // While time shift runs the buffer is not checked.
    CTimeshiftStartMsg started(1);
    panel_->Receive(&started);
    // 10 MB would otherwise bring a message and force the size down to 100, so an unchanged 1000
    // proves that the check was skipped.
    telvio::win32::SetDiskFreeSpaceForTesting('C', 10ull << 20);
    EXPECT_EQ(MessageBoxes([&] { EXPECT_FALSE(panel_->CheckDiskSpace()); }), 0);
    EXPECT_EQ(settings_->GetFileSize(), 1000u);
}

// Follows the block through its changes: set by the start message, lifted by the stop message,
// kept apart from the look's colours, and remembered when it arrives before there is a window.
TEST_F(TimeShiftToolboxTest, WhileTimeShiftRunsFolderQualityAndSizeAreBlocked) {
    GuideGiven();
    telvio::win32::SetDiskFreeSpaceForTesting('C', 2000ull << 20);
    Make();
    Show();
    CTimeshiftStartMsg started(1);
    panel_->Receive(&started);
    EXPECT_FALSE(panel_->GetButtonForTesting(CTimeShiftToolbox::kBrowseButton)->IsEnabled());
    EXPECT_FALSE(panel_->GetButtonForTesting(CTimeShiftToolbox::kQualityButton)->IsEnabled());
    // The start-up choice does not touch the running buffer, so it stays open.
    EXPECT_TRUE(panel_->GetButtonForTesting(CTimeShiftToolbox::kStartupButton)->IsEnabled());
    EXPECT_NE(Edit(CTimeShiftToolbox::kSizeEdit).GetReadOnly(), 0);
    EXPECT_EQ(Edit(CTimeShiftToolbox::kSizeEdit).GetText(), "400") << "the text is set again, unchanged";
    Pump(100);
    ScreenShot(panel_->GetSafeHwnd(), "timeshift-panel-blocked");
    CTimeshiftStartMsg stopped(0);
    panel_->Receive(&stopped);
    EXPECT_TRUE(panel_->GetButtonForTesting(CTimeShiftToolbox::kBrowseButton)->IsEnabled());
    EXPECT_TRUE(panel_->GetButtonForTesting(CTimeShiftToolbox::kQualityButton)->IsEnabled());
    EXPECT_EQ(Edit(CTimeShiftToolbox::kSizeEdit).GetReadOnly(), 0);
    // Writable fields in the look's text colour, readable on its field picture, in either look.
    for (UINT id : {CTimeShiftToolbox::kSizeEdit, CTimeShiftToolbox::kReplayEdit, CTimeShiftToolbox::kStepEdit})
        EXPECT_EQ(Edit(id).GetForeColor(), static_cast<LONG>(CDialogEx::s_crText)) << id;
    // Copied by value, since the static colour is overwritten when the look changes.
    const COLORREF vorkelText = CDialogEx::s_crText;
    // The new look has to be in place before the message tells the panel of it, because the panel
    // takes its colours and pictures anew on that message.
    SwitchLook("KestoBmpNoctis.dll");
    CCommandNewLookMsg look("Noctis");
    panel_->Receive(&look);
    EXPECT_NE(CDialogEx::s_crText, vorkelText);
    for (UINT id : {CTimeShiftToolbox::kSizeEdit, CTimeShiftToolbox::kReplayEdit, CTimeShiftToolbox::kStepEdit})
        EXPECT_EQ(Edit(id).GetForeColor(), static_cast<LONG>(CDialogEx::s_crText)) << id;
    Pump(100);
    ScreenShot(panel_->GetSafeHwnd(), "timeshift-panel-noctis");
    EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), "time-shift panel, Noctis"), "");
    // Blocked under the new look: grey again.
    panel_->Receive(&started);
    EXPECT_EQ(Edit(CTimeShiftToolbox::kSizeEdit).GetForeColor(), static_cast<LONG>(RGB(191, 191, 191)));
    Pump(100);
    ScreenShot(panel_->GetSafeHwnd(), "timeshift-panel-noctis-blocked");

    // A block asked for before the window exists is applied when it is made.
    panel_.reset();
    Make();
    // The panel exists here but its window does not: Make() only constructs it, and Show() creates
    // the window.
    CCommandBlockInputMsg block(1);
    panel_->Receive(&block);
    Show();
    EXPECT_FALSE(panel_->GetButtonForTesting(CTimeShiftToolbox::kQualityButton)->IsEnabled());
}

TEST_F(TimeShiftToolboxTest, TheFirstShowWithSoundGuidesToTheAudioLineOnce) {
    telvio::win32::SetDiskFreeSpaceForTesting('C', 2000ull << 20);
    // Leaves setting changes out, so that the log holds nothing but the steps of the guide.
    controller_.changes = false;
    Make(true);
    EXPECT_EQ(Show(), 1);
    // The order matters: the toolbox with id 6 has to be shown before its audio input can flash
    // where the user sees it.
    EXPECT_EQ(controller_.log, (Log{"show 6 1", "flash"}));
    // The volume control was started from the system folder on its recording view (it runs in its own time).
    char line[260] = {};
    // The other process writes its command line at a time of its own, so the registry is polled,
    // with a limit that turns a missing start into a failure and not a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        HKEY key = nullptr;
        // One byte less than the buffer, so the zeros it was filled with still end the text if the
        // stored value has no terminator. It is set anew in each round because the query
        // overwrites it.
        DWORD size = sizeof(line) - 1;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Telvio Stand-ins\\Volume Control", 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            const LONG rc =
                RegQueryValueExA(key, "Command Line", nullptr, nullptr, reinterpret_cast<BYTE*>(line), &size);
            RegCloseKey(key);
            // The key can appear before its value does; a failed read just means another round.
            if (rc == ERROR_SUCCESS)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the volume control did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(std::string(line), "/r");

    // Shown again: the guide is not given again.
    controller_.log.clear();
    // Two ways of showing again are tried: the same panel hidden and shown, then a new panel. The
    // second proves that the mark outlives the panel object.
    CToolboxShowMsg hide(CTimeShiftToolbox::kToolboxID, 0);
    panel_->Receive(&hide);
    EXPECT_EQ(Show(), 0);
    EXPECT_EQ(controller_.log, Log{});
    panel_.reset();
    Make(true);
    EXPECT_EQ(Show(), 0) << "the guide is given once per installation";
}

TEST_F(TimeShiftToolboxTest, ANeverMeasuredDriveIsOfferedTheBenchmarkWhichRunsAndIsWaitedOn) {
    GuideGiven();
    telvio::win32::SetDiskFreeSpaceForTesting('C', 2000ull << 20);
    Make();
    Show();
    ASSERT_FALSE(HasResult("C:\\"));
    // Not while playing.
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 0, 0);
    // An accepted command is one the controller has carried out; it is this form that tells the
    // panel that playback has begun.
    play.SetAccepted();
    panel_->Receive(&play);
    EXPECT_EQ(MessageBoxes([&] { panel_->TakeFolder(CString()); }), 0);
    // Ends the playing state; otherwise the offer below would be held back too.
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 0, 0);
    stop.SetAccepted();
    panel_->Receive(&stop);

    controller_.changes = false;
    // The benchmark's results box is answered from another thread while the panel waits.
    std::atomic<bool> done{false};
    // TakeFolder does not return before the benchmark is over, so this thread cannot close the
    // results box itself. The helper looks for it every 20 ms and posts OK, which does not wait
    // for the box. Its limit of 60 s makes sure that join() returns.
    std::thread answer([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < end) {
            if (HWND results = FindWindowA(nullptr, "Benchmark Results"))
                PostMessageA(results, WM_COMMAND, IDOK, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    controller_.log.clear();
    // The one box is the offer, accepted with its first button. The results box is another window,
    // answered by the helper thread, and is not counted.
    EXPECT_EQ(MessageBoxes([&] { panel_->TakeFolder(CString()); }, 1), 1);
    // Has to be set before join(), or the helper would go on looking until its time is up.
    done = true;
    answer.join();
    // Pause and resume are the same command, number 2, sent once before and once after the
    // benchmark.
    EXPECT_EQ(controller_.log, (Log{"media 2", "media 2"})) << "paused for the benchmark and resumed";
    CString measured;
    ASSERT_TRUE(CTimeShiftToolbox::ReadDiskRate("C:\\", &measured)) << "the benchmark ran for drive C";
    // The panel picks the new rate up without being shown again. The stored text is in KB/s: a
    // result of 51200 would give a scale of 50 MB/s.
    EXPECT_NEAR(panel_->GetBarForTesting().GetMax(), std::atof(measured) / 1024.0, 1e-3);

    // Measured now: not offered again.
    controller_.log.clear();
    // The stored result alone decides: the same call that offered the benchmark above now passes
    // without a box.
    EXPECT_EQ(MessageBoxes([&] { panel_->TakeFolder(CString()); }), 0);
    EXPECT_EQ(controller_.log, Log{});
}

// The panel's boxes belong to it while it is on the screen: centred over it, and it takes nothing meanwhile.
TEST_F(TimeShiftToolboxTest, TheDriveQuestionOpensOverTheShownPanelAndHoldsIt) {
    GuideGiven();
    telvio::win32::SetDiskFreeSpaceForTesting('C', 2000ull << 20);
    Make();
    Show();
    ASSERT_TRUE(panel_->IsWindowVisible());
    ASSERT_FALSE(HasResult("C:\\"));
    HWND owner = nullptr;
    RECT box{}, under{};
    // Starts as true, the failing value, so that the check below cannot pass unless the step
    // really looked at the panel.
    bool panelEnabled = true;
    // Runs while the question is open, the only time when its owner, its place and the disabled
    // panel can be seen. The values are kept and checked after the box has closed.
    DialogScript script({{kMessageOk, [&](HWND d) {
                              owner = ::GetWindow(d, GW_OWNER);
                              ::GetWindowRect(d, &box);
                              ::GetWindowRect(panel_->m_hWnd, &under);
                              panelEnabled = ::IsWindowEnabled(panel_->m_hWnd) != FALSE;
                              rectest::ClickItem(d, kMessageCancel); // not measured now
                          }}});
    panel_->TakeFolder(CString());
    // Fatal, because the values below mean nothing if the step did not run.
    ASSERT_EQ(script.StepsRun(), 1u);
    EXPECT_EQ(owner, panel_->m_hWnd);
    EXPECT_FALSE(panelEnabled) << "the panel took input under its question";
    // Compares the centres; one pixel of difference is allowed because halving an odd sum drops
    // the half.
    EXPECT_NEAR((box.left + box.right) / 2, (under.left + under.right) / 2, 1);
    EXPECT_NEAR((box.top + box.bottom) / 2, (under.top + under.bottom) / 2, 1);
    // The panel must be given back once the question is answered, or it would stay dead to input.
    EXPECT_TRUE(::IsWindowEnabled(panel_->m_hWnd));
    EXPECT_FALSE(HasResult("C:\\"));
}

namespace {

// Adds the bar to the same fixture, whose TearDown already destroys the bar before the TV settings
// it points to.
class TimeshiftProgressbarTest : public TimeShiftToolboxTest {
protected:
    void MakeBar(bool european) {
        tv_ = std::make_unique<CTVSettings>(2, 69, european);
        // Fixes the channel that the live label names in the tests below.
        tv_->GetChannelList()->SetChannel(4);
        bar_ = std::make_unique<CTimeshiftProgressbar>(nullptr, &dispatcher_, tv_.get(), european);
        controller_.AddToDispatcher(bar_.get());
        CToolboxShowMsg show(CTimeshiftProgressbar::kToolboxID, 1);
        bar_->Receive(&show);
        // The timer and the texts need a created window. As in any helper, a failure here ends
        // MakeBar and not the test that called it.
        ASSERT_TRUE(bar_->IsCreated());
    }
    std::string Text(UINT id) { return std::string(bar_->GetTextForTesting(id)->GetCaption()); }
};

} // namespace

TEST_F(TimeshiftProgressbarTest, ClockAndDelayTextsFollowTheControllersTicksEveryQuarterSecond) {
    MakeBar(false);
    EXPECT_TRUE(bar_->IsScrollTimerRunning());
    CTimeshiftStartMsg started(1);
    bar_->Receive(&started);
    // Sets the length of the scale in seconds: 600 is ten minutes, whatever part of it is
    // buffered.
    CTimeshiftUpdateMaxTimeMsg max(600);
    bar_->Receive(&max);
    // The play point is 30 s after the oldest picture, with 90 s buffered. The delay behind live
    // is therefore 90 - 30 = 60 s, shown as (-0:01:00).
    CTimeshiftUpdateProgressbarMsg update(30, 90);
    bar_->Receive(&update);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    // The messages only store numbers; the texts are written at the next timer tick, so each check
    // is preceded by more than 250 ms of pumping.
    Pump(260);
    const COleDateTime oldest = now - COleDateTimeSpan(0, 0, 0, 90);
    EXPECT_EQ(Text(CTimeshiftProgressbar::kOldestText), std::string(CTimeshiftProgressbar::ClockText(oldest)));
    EXPECT_EQ(Text(CTimeshiftProgressbar::kLengthText), "(-0:01:30)");
    EXPECT_EQ(Text(CTimeshiftProgressbar::kPlayText),
              std::string(CTimeshiftProgressbar::ClockText(oldest + COleDateTimeSpan(0, 0, 0, 30))));
    EXPECT_EQ(Text(CTimeshiftProgressbar::kDelayText), "(-0:01:00)");

    // At the live point the label names the channel.
    CTimeshiftUpdateProgressbarMsg live(90, 90);
    bar_->Receive(&live);
    Pump(260);
    EXPECT_EQ(Text(CTimeshiftProgressbar::kDelayText), "LIVE - Channel 4");
    // Another input than the tuner: the label alone.
    CCommandSetSourceMsg composite(0, 1);
    bar_->Receive(&composite);
    Pump(260);
    EXPECT_EQ(Text(CTimeshiftProgressbar::kDelayText), "LIVE");

    // The mouse over the bar: the time and delay under it.
    CRect r;
    bar_->GetBarForTesting().GetWindowRect(&r);
    // The middle of the scale stands for 300 s, but only 90 s are buffered, so the position is
    // held to the live point.
    telvio::testing::MoveMouse(r.left + r.Width() / 2, r.top + r.Height() / 2);
    Pump(260);
    // The middle of the ten-minute scale lies past the 90 s buffered: the mouse shows the live point.
    // (Virtual time goes on while the bar is pumped: a second or two since the controller's tick.)
    EXPECT_EQ(Text(CTimeshiftProgressbar::kMouseText), Text(CTimeshiftProgressbar::kPlayText));
    // Eight characters leave out the last digit of the seconds, which may move on while the bar is
    // pumped.
    EXPECT_EQ(Text(CTimeshiftProgressbar::kMouseDelayText).substr(0, 8), "(-0:00:0");
    // The scale starts 3 pixels inside the window on either side. A twentieth of 600 s is 30 s
    // after the oldest point, which is 60 s behind the live point at 90.
    telvio::testing::MoveMouse(r.left + 3 + (r.Width() - 6) / 20, r.top + r.Height() / 2);
    Pump(260);
    EXPECT_EQ(Text(CTimeshiftProgressbar::kMouseDelayText).substr(0, 8), "(-0:01:0") << "30 s after the oldest point";
    ScreenShot(bar_->GetSafeHwnd(), "timeshift-bar-vorkel");
    telvio::testing::MoveMouse(0, 0);
    Pump(260);
    // Away from the bar the text is emptied, not left at its last value.
    EXPECT_EQ(Text(CTimeshiftProgressbar::kMouseText), "");

    // Hidden: the timer stops.
    CToolboxShowMsg hide(CTimeshiftProgressbar::kToolboxID, 0);
    bar_->Receive(&hide);
    EXPECT_FALSE(bar_->IsScrollTimerRunning());
}

// While the delayed picture is paused the bar says so, its play clock stands at the paused picture's time
// (the controller's whole-second reports do not move it), and the live label does not show; Play ends it.
TEST_F(TimeshiftProgressbarTest, APausedPictureIsShownPausedWithItsClockStanding) {
    MakeBar(false);
    CTimeshiftStartMsg started(1);
    bar_->Receive(&started);
    CTimeshiftUpdateProgressbarMsg update(30, 90);
    bar_->Receive(&update);
    Pump(260);
    // Control 1573 carries the word for the playing state.
    EXPECT_EQ(Text(1573), "Playing");

    CCommandMediaControlMsg pause(CCommandMediaControlMsg::kPause, 1, 0);
    pause.SetAccepted();
    bar_->Receive(&pause);
    EXPECT_TRUE(bar_->IsPaused());
    // The first report after the pause fixes the time at which the clock stands; the text kept
    // below is the measure for the later reports.
    CTimeshiftUpdateProgressbarMsg first(30, 90);
    bar_->Receive(&first);
    Pump(260);
    EXPECT_EQ(Text(1573), "Paused");
    const std::string stood = Text(CTimeshiftProgressbar::kPlayText);
    // Later reports, the play point a second off by rounding, then at the buffer's end: the clock stands.
    for (auto [at, length] : {std::pair{29, 93}, std::pair{31, 95}, std::pair{96, 96}}) {
        // Unpaused, 29 and 31 would move the clock by a second either way, and 96 of 96 would
        // count as live and show the label.
        CTimeshiftUpdateProgressbarMsg later(at, length);
        bar_->Receive(&later);
        Pump(260);
        EXPECT_EQ(Text(CTimeshiftProgressbar::kPlayText), stood) << at << " of " << length;
        EXPECT_EQ(Text(CTimeshiftProgressbar::kDelayText).find("LIVE"), std::string::npos) << at << " of " << length;
    }

    // The same key again resumes (the controller relays it not accepted), and so does Play.
    CCommandMediaControlMsg resume(CCommandMediaControlMsg::kPause, 1, 0);
    bar_->Receive(&resume);
    EXPECT_FALSE(bar_->IsPaused());
    Pump(260);
    EXPECT_EQ(Text(1573), "Playing");
    // The same message object again, still marked as accepted, so it pauses once more.
    bar_->Receive(&pause);
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 1, 0);
    play.SetAccepted();
    bar_->Receive(&play);
    EXPECT_FALSE(bar_->IsPaused());
    // Equal numbers again, as in the last report of the loop; now that the pause is over they
    // bring the live label.
    CTimeshiftUpdateProgressbarMsg live(120, 120);
    bar_->Receive(&live);
    Pump(260);
    EXPECT_EQ(Text(CTimeshiftProgressbar::kDelayText), "LIVE - Channel 4");
    // A pause while time shift is off changes nothing.
    CTimeshiftStartMsg stopped(0);
    bar_->Receive(&stopped);
    bar_->Receive(&pause);
    // Guards against a stale state: a pause taken here would make the next time shift begin as
    // paused.
    EXPECT_FALSE(bar_->IsPaused());
}

TEST_F(TimeshiftProgressbarTest, APressOnTheBarSeeksOnlyWhileTimeShiftRuns) {
    MakeBar(true);
    CTimeshiftUpdateMaxTimeMsg max(600);
    bar_->Receive(&max);
    CRect r;
    bar_->GetBarForTesting().GetWindowRect(&r);
    // With time shift off a press must send nothing at all, so the whole log is compared with an
    // empty one.
    telvio::testing::Click(r.left + r.Width() / 4, r.top + r.Height() / 2);
    Pump(20);
    EXPECT_EQ(controller_.log, Log{}) << "time shift is off";

    CTimeshiftStartMsg started(1);
    bar_->Receive(&started);
    CTimeshiftUpdateProgressbarMsg live(120, 120);
    bar_->Receive(&live);
    Pump(260);
    // The European bar names a program where the other one names a channel, and takes the number
    // from the current channel.
    EXPECT_EQ(Text(CTimeshiftProgressbar::kDelayText),
              "LIVE - Program " + std::to_string(tv_->GetChannelList()->GetCurrentChannel()->GetProgram()));
    telvio::testing::Click(r.left + r.Width() / 2, r.top + r.Height() / 2);
    Pump(20);
    ASSERT_EQ(controller_.log.size(), 1u);
    // Skips the five characters of "seek " and reads the seconds.
    const int position = std::stoi(controller_.log[0].substr(5));
    // Half of the 600 s scale, although only 120 s are buffered: the bar sends the place pressed
    // and does not hold it to the buffer. The 6 s allow for the border and for whole pixels.
    EXPECT_NEAR(position, 300, 6) << "the middle of a ten-minute scale";
    ScreenShot(bar_->GetSafeHwnd(), "timeshift-bar-european");
    // The other look: the texts come back at the next tick.
    SwitchLook("KestoBmpNoctis.dll");
    CCommandNewLookMsg look("Noctis");
    bar_->Receive(&look);
    Pump(260);
    // Only the start is compared, as this check is about the text being there again under the new
    // look.
    EXPECT_EQ(Text(CTimeshiftProgressbar::kDelayText).substr(0, 4), "LIVE");
    ScreenShot(bar_->GetSafeHwnd(), "timeshift-bar-noctis");
}
