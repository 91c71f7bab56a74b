// The timer-program panel over an installed prefix with real timer and record settings and a real channel
// list: arming a program through the calendar, the time and the duration, the arm button's checks, the file
// dialog that a change of action opens, the duration and channel entries, clearing, and the presets. A receiver
// that logs answers for the controller; the system's save-file dialog is answered by its script.
#include "panels/TimerToolbox.h"

#include "ModifyingRecordPresetMsg.h"
#include "PanelsTestSupport.h"
#include "RecordPresetInUseMsg.h"
#include "RecordingFormats.h"
#include "RecordingTestSupport.h"
#include "SettingsTestSupport.h"
#include "TimerPresetInUseMsg.h"
#include "TimerSettings.h"
#include "UikitBoxes.h"
#include "UikitTestSupport.h"
#include "testing/RunTool.h"

#include "channels/ChannelList.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "testing/Drives.h"
#include "testing/FileDialogs.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "win32/clock.h"
#include "win32/debug.h"

#include "user/commctrl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using rectest::CaptureDeviceRates;
using rectest::HexOf;

constexpr UINT kArmButton = 1157, kClearButton = 1156, kDateButton = 1141, kDurationEdit = 1149, kChannelEdit = 1155,
               kFileText = 1195;
constexpr UINT kBoxOk = 1028;
const char kUserTimer[] = "HKCU\\Software\\Vorkel\\Telvio\\Timer";

// The controller's part: answers the channel and source queries from the channel list and logs what the panel
// sends.
class Controller : public rectest::ChannelAnswers {
public:
    using ChannelAnswers::ChannelAnswers;
    int schedulerUpdates = 0;
    // When set, each update disarms the passed programs of this list as the controller does; what it finds
    // armed and passed is kept.
    CProgramList* programs = nullptr;
    std::vector<unsigned> passed;
    std::vector<std::pair<bool, std::vector<CString>>> presetAnswers;

protected:
    void Other(CMessage* message) override {
        if (auto* sources = dynamic_cast<CCommandQueryCaptureSourcesMsg*>(message)) {
            sources->GetSources() = {{2, "TV"}, {0, "Composite"}, {1, "S-Video"}};
            sources->SetCurrentSource(2);
            sources->SetAccepted();
        } else if (dynamic_cast<CCommandUpdateSchedulerProgramMsg*>(message)) {
            ++schedulerUpdates;
            if (programs)
                for (unsigned number : programs->DeActivatePassedPrograms())
                    passed.push_back(number);
        } else if (auto* inUse = dynamic_cast<CTimerPresetInUseMsg*>(message)) {
            presetAnswers.push_back({inUse->IsInUse(), inUse->GetPrograms()});
        }
    }
};

// Answers each of the kit's OK boxes with a click on OK, keeping what it said.
struct Boxes : telvio::testing::BoxAnswerer {
    Boxes() : BoxAnswerer({uikittest::OkBox()}, telvio::testing::ClickButton(kBoxOk)) {}
};

class TimerToolboxTest : public uikittest::UikitTest {
protected:
    void SetUp() override {
        UikitTest::SetUp();
        if (HasFatalFailure())
            return;
        CRecordPreset::SetDataRateInterface(&rates_);
        // Room for 100 minutes of "Half" (half a megabyte a second) on drive C.
        telvio::testing::SetDiskFreeSpaceForTesting('C', 30720ull * 100 * 1024 + 1024);
        record_ = std::make_unique<CRecordSettings>("C:\\Docs", 2);
        record_->SetRecordVideoAudio(1, 0);
        record_->SetVideoQuality(3);
        record_->SetVideoDataRate(4096);
        ASSERT_TRUE(record_->InsertPreset("Half"));
        channels_ = std::make_unique<CChannelList>("Software\\Vorkel\\Telvio\\TV\\Channels", 2, 69, false, 0);
        for (CChannel* c = channels_->GetFirstChannel(); c; c = channels_->GetNextChannel())
            c->SetInMemory(0);
        for (int n : {21, 22, 27})
            channels_->FindChannel(n)->SetInMemory(1);
        channels_->FindChannel(22)->SetLocked(1);
        channels_->FindChannel(21)->SetProgram(99);
        settings_ = std::make_unique<CTimerSettings>(channels_.get(), &record_->GetPresets());
        controller_ = std::make_unique<Controller>(*channels_);
        controller_->AddToDispatcher(settings_.get());
        std::filesystem::create_directories(HostPath("drive_c/tv"));
        telvio::testing::ResetFileDialogs();
    }
    void TearDown() override {
        telvio::testing::ResetFileDialogs();
        panel_.reset();
        controller_.reset();
        settings_.reset();
        channels_.reset();
        record_.reset();
        telvio::testing::ClearDiskFreeSpaceForTesting('C');
        CRecordPreset::SetDataRateInterface(nullptr);
        UikitTest::TearDown();
    }
    void Open(bool european = false) {
        panel_ = std::make_unique<CTimerToolbox>(european, nullptr, &dispatcher_, settings_.get());
        controller_->AddToDispatcher(panel_.get());
        CToolboxShowMsg show(CTimerToolbox::kToolboxID, 1);
        panel_->Receive(&show);
        ASSERT_TRUE(panel_->IsCreated()) << telvio::win32::DebugOutputForTesting();
    }
    void Choose(int menu, int item) {
        CMMenu* m = panel_->GetMenuForTesting(menu);
        CMMenuSelectionMsg choice(menu, item, m->GetItemString(item));
        panel_->Receive(&choice);
    }
    CProgram& Current() { return *panel_->GetCurrentProgram(); }
    CQuorvelCtrlEx& Button(UINT id) { return *panel_->GetButtonForTesting(id); }
    CFendraCtl& Edit(UINT id) { return *panel_->GetEditForTesting(id); }
    // Clicks the day of the open calendar (its layout: 24-pixel columns after a 5-pixel margin, rows of the text
    // height + 3 under the title and the weekdays).
    void ClickDay(const COleDateTime& day) {
        HWND calendar = panel_->GetCalendarForTesting();
        ASSERT_NE(calendar, nullptr);
        SYSTEMTIME shown{};
        MonthCal_GetCurSel(calendar, &shown);
        int row = 0, column = 0;
        const COleDateTime first(shown.wYear, shown.wMonth, 1, 0, 0, 0);
        const int lead = first.GetDayOfWeek() - 1;
        if (day.GetMonth() == shown.wMonth) {
            row = (day.GetDay() - 1 + lead) / 7;
            column = (day.GetDay() - 1 + lead) % 7;
        } else {
            // The first row holds the days of the month before.
            row = 0;
            column = lead - static_cast<int>((first - day).GetTotalDays());
        }
        TEXTMETRICA tm{};
        HDC dc = GetDC(calendar);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        GetTextMetricsA(dc, &tm);
        ReleaseDC(calendar, dc);
        const int rowHeight = tm.tmHeight + 3;
        POINT p{5 + column * 24 + 12, tm.tmHeight + 8 + 2 + rowHeight + 2 + row * rowHeight + rowHeight / 2};
        ClientToScreen(calendar, &p);
        telvio::testing::Click(p.x, p.y);
        telvio::testing::PumpMessages();
    }

    CaptureDeviceRates rates_;
    std::unique_ptr<CRecordSettings> record_;
    std::unique_ptr<CChannelList> channels_;
    std::unique_ptr<CTimerSettings> settings_;
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<CTimerToolbox> panel_;
    CDispatcher dispatcher_;
    // The save dialog's answer: a name typed with a filter chosen, or (empty) cancelled.
    static void Answer(const std::string& typed, int filter = 0) {
        if (typed.empty())
            telvio::testing::ScriptFileDialogCancel();
        else
            telvio::testing::ScriptFileDialog({true, typed, filter, true});
    }
    static std::vector<telvio::testing::FileDialogShown> Dialogs() { return telvio::testing::FileDialogsShown(); }
};

} // namespace

TEST_F(TimerToolboxTest, ArmingProgramThreeForTomorrowEveningStoresItAndTellsTheScheduler) {
    Open();
    Choose(CTimerToolbox::kProgramMenu, 2);
    ASSERT_EQ(Current().GetNumber(), 3u);
    EXPECT_EQ(Button(1151).GetCaption(), "3");
    Choose(CTimerToolbox::kPresetMenu, 1); // "Half"
    ASSERT_EQ(Current().GetRecPresetName(), CString("Half"));
    EXPECT_EQ(std::string(Current().GetFileName()).substr(std::string(Current().GetFileName()).size() - 4), ".mpg");
    EXPECT_EQ(panel_->GetTextForTesting(1159)->GetCaption(), "100 minutes");

    // The date from the calendar under the date button.
    rectest::ClickItem(panel_->GetSafeHwnd(), kDateButton);
    telvio::testing::PumpMessages();
    HWND calendar = panel_->GetCalendarForTesting();
    ASSERT_NE(calendar, nullptr);
    RECT button, popup;
    GetWindowRect(Button(kDateButton).GetSafeHwnd(), &button);
    GetWindowRect(calendar, &popup);
    EXPECT_EQ(popup.left, button.left);
    EXPECT_EQ(popup.top, button.bottom);
    EXPECT_EQ(SendMessageA(calendar, MCM_GETCOLOR, MCSC_MONTHBK, 0), static_cast<LRESULT>(RGB(248, 245, 225)));
    ScreenShot(panel_->GetSafeHwnd(), "timer-panel-calendar", 180);
    const COleDateTime tomorrow = COleDateTime::GetCurrentTime() + COleDateTimeSpan(1, 0, 0, 0);
    ClickDay(tomorrow);
    EXPECT_EQ(panel_->GetCalendarForTesting(), nullptr);

    // 20:00 in the time control, 45 minutes typed.
    panel_->GetTimeForTesting()->SetHours(20);
    panel_->GetTimeForTesting()->SetMinutes(0);
    panel_->OnChangedTimepicker();
    Edit(kDurationEdit).SetText("45 Min.");
    panel_->OnKillfocusDurationEdit();
    EXPECT_EQ(Current().GetDuration(), 45u);
    EXPECT_EQ(controller_->schedulerUpdates, 0);

    rectest::ClickItem(panel_->GetSafeHwnd(), kArmButton);
    telvio::testing::PumpMessages();
    const COleDateTime start(tomorrow.GetYear(), tomorrow.GetMonth(), tomorrow.GetDay(), 20, 0, 0);
    EXPECT_EQ(Current().IsActive(), 1);
    EXPECT_EQ(Current().GetDateTime(), start);
    EXPECT_EQ(controller_->schedulerUpdates, 1);
    EXPECT_EQ(Button(kArmButton).GetCaption(), "On");
    EXPECT_TRUE(Button(kArmButton).GetCheck());
    const std::string subkey = std::string(kUserTimer) + "\\Program3";
    EXPECT_EQ(rectest::StoredValue(subkey, "Program Active"), "01000000");
    EXPECT_EQ(rectest::StoredValue(subkey, "Program Date"), HexOf(start));
    EXPECT_EQ(rectest::StoredValue(subkey, "Duration"), "2d000000");

    // Armed, a change is saved and told at once.
    Choose(CTimerToolbox::kOccurrenceMenu, 2);
    EXPECT_EQ(rectest::StoredValue(subkey, "Occurence"), "02000000");
    EXPECT_EQ(controller_->schedulerUpdates, 2);
}

TEST_F(TimerToolboxTest, ArmButtonRefusesWithTheMessageOfTheFirstCheckThatFails) {
    Open();
    const COleDateTime later = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 2, 0, 0);
    struct Case {
        const char* what;
        unsigned int action;
        unsigned int duration;
        COleDateTime start;
        const char* file;
        const char* message;
    } cases[] = {
        {"no duration", CProgram::kRecord, 0, later, "C:\\tv\\a.avi",
         "Please enter a duration of at least one minute."},
        {"a past start", CProgram::kRecord, 30, COleDateTime::GetCurrentTime() - COleDateTimeSpan(0, 0, 1, 0),
         "C:\\tv\\a.avi", "The start of the timer program has already passed."},
        {"a record to text", CProgram::kRecord, 30, later, "C:\\tv\\a.txt",
         "A recording must be saved to a file ending in .MPG."}, // the default preset records MPEG
        {"captions to video", CProgram::kSaveCaptions, 30, later, "C:\\tv\\a.avi",
         "Captions must be saved to a file ending in .txt or .rtf."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Current().SetAction(c.action);
        Current().SetDuration(c.duration);
        Current().SetDateTime(c.start);
        Current().SetFileName(c.file);
        panel_->UpdateDateButton();
        panel_->UpdateTimePicker();
        panel_->SetDateTime();
        Current().SetDateTime(c.start); // the seconds too
        Boxes boxes;
        Button(kArmButton).SetCheck(TRUE);
        panel_->OnClickDisableBtn();
        ASSERT_TRUE(uikittest::PumpUntil([&] { return !boxes.Texts().empty(); }));
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(Button(kArmButton).GetCheck());
        EXPECT_EQ(Current().IsActive(), 0);
    }
    // Watching needs no duration.
    Current().SetAction(CProgram::kWatch);
    Current().SetDuration(0);
    Current().SetDateTime(later);
    panel_->UpdateDateButton();
    panel_->UpdateTimePicker();
    panel_->SetDateTime();
    Button(kArmButton).SetCheck(TRUE);
    panel_->OnClickDisableBtn();
    EXPECT_EQ(Current().IsActive(), 1);
    EXPECT_EQ(controller_->schedulerUpdates, 1);
}

// Arming a program whose time overlaps another armed one warns which one it is (a daily series at its nearest
// day); the program is armed all the same.
TEST_F(TimerToolboxTest, ArmingAProgramThatOverlapsAnotherWarns) {
    Open();
    const COleDateTime later = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 2, 0, 0);
    struct Case {
        const char* what;
        COleDateTimeSpan otherFromThis; // the other program's start from this one's
        unsigned int otherOccurence;
        bool warned;
    } cases[] = {
        {"starts inside", COleDateTimeSpan(0, 0, 10, 0), CProgram::kOnce, true},
        {"ends inside", COleDateTimeSpan(0, 0, -20, 0), CProgram::kOnce, true},
        {"right after", COleDateTimeSpan(0, 0, 30, 0), CProgram::kOnce, false},
        {"a daily series a day before", COleDateTimeSpan(-1, 0, 10, 0), CProgram::kDaily, true},
        {"once a day before", COleDateTimeSpan(-1, 0, 10, 0), CProgram::kOnce, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CProgram* other = settings_->GetProgramList()->GetProgram(5);
        ASSERT_NE(other, &Current());
        other->SetAction(CProgram::kRecord);
        other->SetDuration(30);
        other->SetDateTime(later + c.otherFromThis);
        other->SetOccurence(c.otherOccurence);
        other->SetActive(1);
        Current().SetActive(0);
        Current().SetAction(CProgram::kRecord);
        Current().SetDuration(30);
        Current().SetFileName("C:\\tv\\a.mpg");
        Current().SetDateTime(later);
        panel_->UpdateDateButton();
        panel_->UpdateTimePicker();
        panel_->SetDateTime();
        Current().SetDateTime(later);
        Boxes boxes;
        Button(kArmButton).SetCheck(TRUE);
        panel_->OnClickDisableBtn();
        if (c.warned) {
            ASSERT_TRUE(uikittest::PumpUntil([&] { return !boxes.Texts().empty(); }));
            ASSERT_EQ(boxes.Texts().size(), 1u);
            EXPECT_NE(boxes.Texts()[0].find("overlaps timer program 5"), std::string::npos) << boxes.Texts()[0];
        } else {
            for (int i = 0; i < 20; ++i)
                telvio::testing::PumpMessages();
            EXPECT_TRUE(boxes.Texts().empty());
        }
        EXPECT_EQ(Current().IsActive(), 1) << "armed all the same";
        other->SetActive(0);
    }
}

TEST_F(TimerToolboxTest, ChangingTheActionAsksForAFileThatFitsIt) {
    Open();
    Current().SetName("news");
    Current().SetFileName("C:\\tv\\x.mpg");
    Current().SetDuration(10);
    // Record -> captions: the dialog proposes the name (x.mpg does not fit), cancelling gives it ".txt".
    Answer("");
    Choose(CTimerToolbox::kActionMenu, CProgram::kSaveCaptions);
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_TRUE(Dialogs()[0].save);
    EXPECT_EQ(Dialogs()[0].name, "news");
    EXPECT_EQ(Dialogs()[0].folder, "C:\\tv");
    EXPECT_EQ(Dialogs()[0].filters.size(), 2u);
    EXPECT_EQ(Current().GetFileName(), CString("C:\\tv\\news.txt"));
    EXPECT_EQ(panel_->GetTextForTesting(kFileText)->GetCaption(), "C:\\tv\\news.txt");
    // Captions -> watch -> captions: no dialog, the last action is still captions.
    Answer(""); // would answer a dialog that should not open
    Choose(CTimerToolbox::kActionMenu, CProgram::kWatch);
    EXPECT_FALSE(Button(1194).IsEnabled());
    Choose(CTimerToolbox::kActionMenu, CProgram::kSaveCaptions);
    EXPECT_EQ(Dialogs().size(), 1u);
    telvio::testing::ResetFileDialogs();
    // -> record: the dialog, and with the MPEG preset an ".mpg" file.
    Current().SetRecPresetName("Half");
    Answer("C:\\tv\\show");
    Choose(CTimerToolbox::kActionMenu, CProgram::kRecord);
    ASSERT_EQ(Dialogs().size(), 1u);
    EXPECT_EQ(Dialogs()[0].filters[0].second, "*.mpg");
    EXPECT_EQ(Current().GetFileName(), CString("C:\\tv\\show.mpg"));

    // The file button for captions: the second filter gives ".rtf", the first appends ".txt".
    Current().SetAction(CProgram::kSaveCaptions);
    struct Case {
        const char* answer;
        int filter;
        const char* file;
    } cases[] = {{"C:\\tv\\report", 2, "C:\\tv\\report.rtf"},
                 {"C:\\tv\\report.rtf", 1, "C:\\tv\\report.rtf.txt"},
                 {"", 1, "C:\\tv\\report.rtf.txt"}}; // cancelled: the fitting file stays
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Answer(c.answer, c.filter);
        panel_->OnClickSaveAsBtn();
        EXPECT_EQ(Current().GetFileName(), CString(c.file));
    }
    // A recording with a non-MPEG preset keeps its ".avi" on cancel (a preset no longer there counts as one).
    Current().SetAction(CProgram::kRecord);
    Current().SetRecPresetName("Gone");
    Current().SetFileName("C:\\tv\\news.avi");
    Answer("");
    panel_->OnClickSaveAsBtn();
    EXPECT_EQ(Dialogs().back().name, "news");
    EXPECT_EQ(Current().GetFileName(), CString("C:\\tv\\news.avi"));
}

TEST_F(TimerToolboxTest, DurationAndChannelEntriesAreReadCheckedAndTaken) {
    Open(true);
    Current().SetRecPresetName("Half");
    Current().SetAction(CProgram::kRecord);
    struct Duration {
        const char* typed;
        unsigned int freeMinutes;
        unsigned int lastAction;
        unsigned int duration;
        const char* message;
    } durations[] = {
        {"45 Min.", 100, CProgram::kRecord, 45, nullptr},
        {"45abc", 100, CProgram::kRecord, 45, nullptr},
        {"abc", 0, CProgram::kRecord, 0, nullptr},
        {"45", 30, CProgram::kRecord, 30, "The record time must be from 0 to 30 minutes."},
        {"45", 30, CProgram::kSaveCaptions, 45, nullptr},
    };
    for (const auto& d : durations) {
        SCOPED_TRACE(d.typed);
        telvio::testing::SetDiskFreeSpaceForTesting('C', 30720ull * d.freeMinutes * 1024 + 1024);
        // The last action is the one the program had when it was shown.
        Current().SetAction(d.lastAction);
        Choose(CTimerToolbox::kProgramMenu, 0);
        Boxes boxes;
        Edit(kDurationEdit).SetText(d.typed);
        panel_->OnKillfocusDurationEdit();
        if (d.message) {
            ASSERT_TRUE(uikittest::PumpUntil([&] { return !boxes.Texts().empty(); }));
        }
        EXPECT_EQ(boxes.Texts(), d.message ? std::vector<std::string>{d.message} : std::vector<std::string>{});
        EXPECT_EQ(Current().GetDuration(), d.duration);
        EXPECT_EQ(std::string(Edit(kDurationEdit).GetText()), std::to_string(d.duration) + " Min.");
    }

    // European mode: the typed number is a program number.
    struct Channel {
        const char* typed;
        unsigned int channel;
        unsigned int progNum;
        bool refused;
    } channels[] = {
        {"99", 21, 99, false}, // channel 21 carries program 99
        {"77", 21, 99, true},  // no channel carries 77
    };
    for (const auto& c : channels) {
        SCOPED_TRACE(c.typed);
        Boxes boxes;
        Edit(kChannelEdit).SetText(c.typed);
        panel_->OnKillfocusChannelEdit();
        if (c.refused) {
            ASSERT_TRUE(uikittest::PumpUntil([&] { return !boxes.Texts().empty(); }));
        }
        EXPECT_EQ(boxes.Texts(), c.refused ? std::vector<std::string>{"Please enter one of the tuned, unlocked "
                                                                      "channels: 99, 26."}
                                           : std::vector<std::string>{});
        EXPECT_EQ(Current().GetChannel(), c.channel);
        EXPECT_EQ(Current().GetProgNum(), c.progNum);
        EXPECT_EQ(Edit(kChannelEdit).GetText(), "99");
    }
}

// A fresh program takes the first tuned, unlocked channel (the list's current one is not tuned); the refusal
// names the channels that are accepted.
TEST_F(TimerToolboxTest, ChannelNumbersOutOfRangeLockedOrNotTunedAreRefused) {
    const COleDateTime opened = COleDateTime::GetCurrentTime();
    Open();
    EXPECT_EQ(Current().GetChannel(), 21u);
    EXPECT_LT(std::fabs((Current().GetDateTime() - opened).GetTotalSeconds()), 60.0) << "and the minute it is shown at";
    for (const char* typed : {"70", "22", "23", "x"}) {
        SCOPED_TRACE(typed);
        Boxes boxes;
        Edit(kChannelEdit).SetText(typed);
        panel_->OnKillfocusChannelEdit();
        ASSERT_TRUE(uikittest::PumpUntil([&] { return !boxes.Texts().empty(); }));
        EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please enter one of the tuned, unlocked channels: 21, 27."});
        EXPECT_EQ(Current().GetChannel(), 21u);
        EXPECT_EQ(Edit(kChannelEdit).GetText(), "21");
    }
    // Leaving the field as it shows checks nothing.
    {
        Boxes boxes;
        panel_->OnKillfocusChannelEdit();
        telvio::testing::PumpMessages();
        EXPECT_TRUE(boxes.Texts().empty());
    }
    Edit(kChannelEdit).SetText("27");
    panel_->OnKillfocusChannelEdit();
    EXPECT_EQ(Current().GetChannel(), 27u);
    EXPECT_EQ(Current().GetProgNum(), 27u);
}

TEST_F(TimerToolboxTest, ClearDisarmsDatesNowAndTellsTheSchedulerOnce) {
    CProgram& first = *settings_->GetProgramList()->GetProgram(1);
    first.SetActive(1);
    first.SetDuration(30);
    first.SetOccurence(CProgram::kWeekly);
    first.SetAction(CProgram::kSaveCaptions);
    first.SetFileName("C:\\tv\\cc.txt");
    first.SetDateTime(COleDateTime(2030, 1, 1, 20, 0, 0));
    Open();
    const int before = controller_->schedulerUpdates;
    const COleDateTime clicked = COleDateTime::GetCurrentTime();
    rectest::ClickItem(panel_->GetSafeHwnd(), kClearButton);
    telvio::testing::PumpMessages();
    const COleDateTime handled = COleDateTime::GetCurrentTime();
    EXPECT_EQ(controller_->schedulerUpdates, before + 1);
    EXPECT_EQ(Current().IsActive(), 0);
    EXPECT_EQ(Current().GetDuration(), 0u);
    EXPECT_EQ(Current().GetOccurence(), 0u);
    EXPECT_EQ(Current().GetAction(), 0u);
    EXPECT_EQ(Current().GetInputType(), 2u);
    EXPECT_EQ(Current().GetChannel(), 21u) << "the first tuned, unlocked channel";
    // The default file, with the extension of the default preset (MPEG here).
    EXPECT_EQ(Current().GetFileName(),
              Current().GetDefaultFileName().Left(Current().GetDefaultFileName().GetLength() - 4) + ".mpg");
    // Now, to the minute: the time control shows no seconds.
    // (Dates are fractions of days: compared as seconds apart, within rounding.)
    const COleDateTime minute(clicked.GetYear(), clicked.GetMonth(), clicked.GetDay(), clicked.GetHour(),
                              clicked.GetMinute(), 0);
    EXPECT_GE((Current().GetDateTime() - minute).GetTotalSeconds(), -0.5);
    EXPECT_EQ(Current().GetDateTime().GetSecond(), 0);
    EXPECT_LE((Current().GetDateTime() - handled).GetTotalSeconds(), 0.5);
    EXPECT_EQ(rectest::StoredValue(std::string(kUserTimer) + "\\Program1", "Program Active"), "00000000");
    EXPECT_FALSE(Button(kArmButton).GetCheck());
}

TEST_F(TimerToolboxTest, PresetsInUseAreToldAndADeletedPresetLeavesTheShownProgram) {
    CProgramList* list = settings_->GetProgramList();
    list->GetProgram(2)->SetRecPresetName("Half");
    list->GetProgram(5)->SetRecPresetName("Half");
    Open();
    CRecordPresetInUseMsg half("Half"), none("Nobody");
    panel_->Receive(&half);
    panel_->Receive(&none);
    ASSERT_EQ(controller_->presetAnswers.size(), 2u);
    EXPECT_TRUE(controller_->presetAnswers[0].first);
    EXPECT_EQ(controller_->presetAnswers[0].second, (std::vector<CString>{"Program2", "Program5"}));
    EXPECT_FALSE(controller_->presetAnswers[1].first);
    EXPECT_TRUE(controller_->presetAnswers[1].second.empty());

    Choose(CTimerToolbox::kProgramMenu, 1);
    ASSERT_EQ(Current().GetNumber(), 2u);
    CModifyingRecordPresetMsg deleted(CModifyingRecordPresetMsg::kDeleted, "Half");
    panel_->Receive(&deleted);
    EXPECT_EQ(Current().GetRecPresetName(), CString(""));
    EXPECT_EQ(panel_->GetTextForTesting(1159)->GetCaption(), "0 minutes");
    EXPECT_EQ(list->GetProgram(5)->GetRecPresetName(), CString("Half"));
    EXPECT_EQ(panel_->GetMenuForTesting(CTimerToolbox::kPresetMenu)->GetNbrOfItems(), 1);
    CModifyingRecordPresetMsg added(CModifyingRecordPresetMsg::kInserted, "Night");
    panel_->Receive(&added);
    EXPECT_EQ(panel_->GetMenuForTesting(CTimerToolbox::kPresetMenu)->GetNbrOfItems(), 2);
}

TEST_F(TimerToolboxTest, ThePanelIsReadableInBothLooks) {
    Open();
    ScreenShot(panel_->GetSafeHwnd(), "timer-panel-vorkel");
    EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), "timer panel, Vorkel"), "");
    SwitchLook("KestoBmpNoctis.dll");
    CCommandNewLookMsg look("Noctis");
    panel_->Receive(&look);
    ScreenShot(panel_->GetSafeHwnd(), "timer-panel-noctis");
    EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), "timer panel, Noctis"), "");
}

namespace {

// At the screen: a click on another control of the panel takes the focus from the channel field, whose check
// then runs; after its box the focus is back on the control clicked.
TEST_F(TimerToolboxTest, AClickOnAnotherControlChecksTheChannelTypedAndTheFocusGoesThere) {
    Open();
    const auto centre = [](HWND w) {
        RECT r{};
        GetWindowRect(w, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    const POINT field = centre(Edit(kChannelEdit).m_hWnd);
    telvio::testing::Click(field.x, field.y);
    telvio::testing::PumpMessages();
    ASSERT_TRUE(IsChild(Edit(kChannelEdit).m_hWnd, GetFocus()) || GetFocus() == Edit(kChannelEdit).m_hWnd);
    Edit(kChannelEdit).SetText("7");
    Boxes boxes;
    // The start time's hours, whose keys and wheel want the focus.
    const HWND time = panel_->GetTimeForTesting()->m_hWnd;
    RECT r{};
    GetWindowRect(time, &r);
    telvio::testing::Click(r.left + (r.right - r.left) / 4, (r.top + r.bottom) / 2);
    ASSERT_TRUE(uikittest::PumpUntil([&] { return !boxes.Texts().empty(); }));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Please enter one of the tuned, unlocked channels: 21, 27."});
    telvio::testing::PumpMessages();
    EXPECT_EQ(GetFocus(), time);
    EXPECT_EQ(Edit(kChannelEdit).GetText(), "21");
}

} // namespace

// Typed digit by digit, a start time passes through times already gone ("1" on the way to "12" is one o'clock):
// the scheduler hears a time only once its field is typed whole, or when the entry ends with one digit, so an
// armed program stays armed for the time typed.
TEST_F(TimerToolboxTest, AStartTimeTypedDigitByDigitIsToldOnceItsFieldIsWhole) {
    // Time stands at 01:52 while the keys are typed.
    time_.Stop();
    const COleDateTime now = COleDateTime::GetCurrentTime();
    COleDateTime today(now.GetYear(), now.GetMonth(), now.GetDay(), 1, 52, 0);
    if (today <= now)
        today += COleDateTimeSpan(1, 0, 0, 0);
    telvio::win32::clock::AdvanceVirtualTimeForTesting(static_cast<std::int64_t>((today - now).GetTotalSeconds()) *
                                                       1'000'000'000LL);
    ASSERT_EQ(COleDateTime::GetCurrentTime().GetHour(), 1);
    Open();
    controller_->programs = settings_->GetProgramList();
    Choose(CTimerToolbox::kPresetMenu, 1);
    Edit(kDurationEdit).SetText("45 Min.");
    panel_->OnKillfocusDurationEdit();

    struct Case {
        int hours, minutes;
        const char* keys; // '>' is the Right key, '|' moves the focus to the duration field
        int typedHours, typedMinutes;
    } cases[] = {
        {10, 30, "12", 12, 30}, // 01:30 on the way
        {1, 55, ">58", 1, 58},  // 01:05 on the way
        {10, 30, "2|", 2, 30},  // a single digit counts once the entry ends
        {10, 30, "2>", 2, 30},  // or goes on to the minutes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Current().SetDateTime(COleDateTime(today.GetYear(), today.GetMonth(), today.GetDay(), c.hours, c.minutes, 0));
        panel_->UpdateDateButton();
        panel_->UpdateTimePicker();
        panel_->OnChangedTimepicker();
        if (!Current().IsActive()) {
            rectest::ClickItem(panel_->GetSafeHwnd(), kArmButton);
            telvio::testing::PumpMessages();
        }
        ASSERT_EQ(Current().IsActive(), 1);
        controller_->schedulerUpdates = 0;
        // Each entry begins as the focus comes to the time control.
        ::SetFocus(Edit(kDurationEdit).GetSafeHwnd());
        ::SetFocus(panel_->GetTimeForTesting()->GetSafeHwnd());
        for (const char* k = c.keys; *k; ++k) {
            if (*k == '|')
                ::SetFocus(Edit(kDurationEdit).GetSafeHwnd());
            else
                telvio::testing::PressKey(*k == '>' ? VK_RIGHT : static_cast<UINT>(*k));
            telvio::testing::PumpMessages();
        }
        EXPECT_EQ(Current().GetDateTime(),
                  COleDateTime(today.GetYear(), today.GetMonth(), today.GetDay(), c.typedHours, c.typedMinutes, 0));
        EXPECT_EQ(Current().IsActive(), 1);
        EXPECT_EQ(rectest::StoredValue(std::string(kUserTimer) + "\\Program1", "Program Active"), "01000000");
        EXPECT_TRUE(controller_->passed.empty());
        EXPECT_GE(controller_->schedulerUpdates, 1);
    }
    // A digit left waiting as the panel goes: the panel is not called while it is destroyed.
    ::SetFocus(Edit(kDurationEdit).GetSafeHwnd());
    ::SetFocus(panel_->GetTimeForTesting()->GetSafeHwnd());
    telvio::testing::PressKey('3');
    telvio::testing::PumpMessages();
    panel_.reset();
    time_.Start();
}

// A start the user types into the past switches the armed program off with the arm button's own words, over the
// panel; it was not missed. A program whose time passed unseen is still reported missed at the same save.
TEST_F(TimerToolboxTest, AStartTypedIntoThePastDisarmsWithoutMissingAndAProgramPassedUnseenIsStillMissed) {
    // Time stands at 02:59.
    time_.Stop();
    const COleDateTime now = COleDateTime::GetCurrentTime();
    COleDateTime today(now.GetYear(), now.GetMonth(), now.GetDay(), 2, 59, 0);
    if (today <= now)
        today += COleDateTimeSpan(1, 0, 0, 0);
    telvio::win32::clock::AdvanceVirtualTimeForTesting(static_cast<std::int64_t>((today - now).GetTotalSeconds()) *
                                                       1'000'000'000LL);
    ASSERT_EQ(COleDateTime::GetCurrentTime().GetHour(), 2);
    CProgramList* list = settings_->GetProgramList();
    CProgram* unseen = list->GetProgram(2);
    ASSERT_NE(unseen, nullptr);
    unseen->SetDuration(30);
    unseen->SetDateTime(today - COleDateTimeSpan(0, 1, 0, 0));
    unseen->SetActive(1);
    unseen->Save();
    Boxes boxes;
    Open();
    controller_->programs = list;
    Choose(CTimerToolbox::kPresetMenu, 1);
    Edit(kDurationEdit).SetText("45 Min.");
    panel_->OnKillfocusDurationEdit();
    Current().SetDateTime(COleDateTime(today.GetYear(), today.GetMonth(), today.GetDay(), 3, 10, 0));
    panel_->UpdateDateButton();
    panel_->UpdateTimePicker();
    panel_->OnChangedTimepicker();
    rectest::ClickItem(panel_->GetSafeHwnd(), kArmButton);
    telvio::testing::PumpMessages();
    ASSERT_EQ(Current().IsActive(), 1);
    EXPECT_EQ(controller_->passed, std::vector<unsigned>{2});
    EXPECT_EQ(unseen->GetMissed(), 1);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
    controller_->passed.clear();
    boxes.Forget();
    std::vector<HWND> owners;
    boxes.OnFirstSight([&](const telvio::testing::SeenBox& box) {
        owners.push_back(::GetWindow(box.hwnd, GW_OWNER));
        return false;
    });
    ::SetFocus(Edit(kDurationEdit).GetSafeHwnd());
    ::SetFocus(panel_->GetTimeForTesting()->GetSafeHwnd());
    for (UINT key : {static_cast<UINT>(VK_RIGHT), UINT{'3'}, UINT{'0'}}) {
        telvio::testing::PressKey(key);
        telvio::testing::PumpMessages();
    }
    ::SetFocus(Edit(kDurationEdit).GetSafeHwnd());
    telvio::testing::PumpMessages();
    EXPECT_EQ(Current().GetDateTime(), COleDateTime(today.GetYear(), today.GetMonth(), today.GetDay(), 3, 30, 0));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
    // The box is answered by a timer: time runs on from here, and 02:30 only lies further behind.
    time_.Start();
    ::SetFocus(panel_->GetTimeForTesting()->GetSafeHwnd());
    for (UINT key : {UINT{'0'}, UINT{'2'}, static_cast<UINT>(VK_RIGHT), UINT{'3'}, UINT{'0'}}) {
        telvio::testing::PressKey(key);
        telvio::testing::PumpMessages();
    }
    ::SetFocus(Edit(kDurationEdit).GetSafeHwnd());
    telvio::testing::PumpMessages();
    EXPECT_EQ(Current().GetDateTime(), COleDateTime(today.GetYear(), today.GetMonth(), today.GetDay(), 2, 30, 0));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"The start of the timer program has already passed."});
    EXPECT_EQ(owners, std::vector<HWND>{panel_->GetSafeHwnd()});
    EXPECT_EQ(Current().IsActive(), 0);
    EXPECT_EQ(Current().GetMissed(), 0);
    EXPECT_FALSE(Button(kArmButton).GetCheck());
    EXPECT_EQ(rectest::StoredValue(std::string(kUserTimer) + "\\Program1", "Program Active"), "00000000");
    EXPECT_TRUE(controller_->passed.empty());
    panel_.reset();
}
