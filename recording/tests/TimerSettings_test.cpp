// The timer settings over an installed prefix with real record settings and a real channel list: the maximum
// duration from the drive's free space and the preset's data rate, the duration check, the record type, what
// follows an event, quick timer requests, and the channel and source queries answered by the controller's rule.
#include "TimerSettings.h"

#include "RecordingFormats.h"
#include "SettingsTestSupport.h"
#include "TimerSetProgramMsg.h"
#include "UikitTestSupport.h"
#include "testing/RunTool.h"

#include "channels/ChannelList.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/Receiver.h"
#include "testing/Drives.h"
#include "win32/debug.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using rectest::CaptureDeviceRates;

// Each program has its own subkey below this one, "Program" and its number, such as "Program2".
const char kUserTimer[] = "HKCU\\Software\\Vorkel\\Telvio\\Timer";

// Answers as the controller does (from its channel list and its capture sources) and logs the programs shown.
class ControllerSide : public rectest::ChannelAnswers {
public:
    using ChannelAnswers::ChannelAnswers;
    // Borrowed pointers in the order the messages came. The programs belong to the timer settings,
    // so the entries are only good while those exist.
    std::vector<CProgram*> programsShown;

protected:
    // Reached through ChannelAnswers::Receive for messages that are not channel queries. Source 2
    // is named as the current one, which is where the input type 2 expected of the programs comes
    // from.
    void Other(CMessage* message) override {
        if (auto* sources = dynamic_cast<CCommandQueryCaptureSourcesMsg*>(message)) {
            sources->AddSource(2, "TV");
            sources->AddSource(0, "Composite");
            sources->SetCurrentSource(2);
            sources->SetAccepted();
        } else if (auto* shown = dynamic_cast<CTimerSetProgramMsg*>(message)) {
            programsShown.push_back(shown->GetProgram());
        }
    }
};

// Builds the objects in the order they depend on each other: data rates, record settings with
// their presets, channel list, timer settings, and last the controller that answers the timer
// settings' messages.
class TimerSettingsTest : public uikittest::UikitTest {
protected:
    void SetUp() override {
        UikitTest::SetUp();
        // The presets reach the rate rule through one static pointer, so it is set before the
        // record settings are built, and TearDown takes it back before rates_ is destroyed.
        CRecordPreset::SetDataRateInterface(&rates_);
        // Without this, text left by an earlier test could satisfy the search in the debug output.
        telvio::win32::ClearDebugOutputForTesting();
        std::filesystem::create_directories(HostPath("drive_d"));
        // Drive D is a folder of the prefix, which gives the tests a second drive whose free space
        // can be set apart from C's.
        ASSERT_TRUE(telvio::testing::MapDriveForTesting('D', HostPath("drive_d")));
        record_ = std::make_unique<CRecordSettings>("C:\\Docs", 2);
        // "Half": MPEG video alone at 4096 kbit/s, half a megabyte a second.
        record_->SetRecordVideoAudio(1, 0);
        record_->SetVideoQuality(3);
        // 4096 / 8 = 512 KiB a second, or 512 x 60 = 30720 KiB a minute; the expected minutes
        // below are the free KiB divided by this.
        record_->SetVideoDataRate(4096);
        ASSERT_TRUE(record_->InsertPreset("Half"));
        channels_ = std::make_unique<CChannelList>("Software\\Vorkel\\Telvio\\TV\\Channels", 2, 69, false, 0);
        // The timer settings are given pointers to the channel list and to the record settings'
        // preset map, so both have to outlive them.
        settings_ = std::make_unique<CTimerSettings>(channels_.get(), &record_->GetPresets());
        controller_ = std::make_unique<ControllerSide>(*channels_);
        controller_->AddToDispatcher(settings_.get());
    }
    // Takes the objects down in the reverse order of SetUp. The controller goes first and leaves
    // the dispatcher while the timer settings still exist.
    void TearDown() override {
        controller_.reset();
        settings_.reset();
        channels_.reset();
        record_.reset();
        // The free space set by a test would otherwise still be in force for the next one.
        telvio::testing::ClearDiskFreeSpaceForTesting('C');
        telvio::testing::ClearDiskFreeSpaceForTesting('D');
        CRecordPreset::SetDataRateInterface(nullptr);
        UikitTest::TearDown();
    }
    CaptureDeviceRates rates_;
    std::unique_ptr<CRecordSettings> record_;
    std::unique_ptr<CChannelList> channels_;
    std::unique_ptr<CTimerSettings> settings_;
    std::unique_ptr<ControllerSide> controller_;
};

} // namespace

TEST_F(TimerSettingsTest, MaximumDurationFromTheDrivesFreeSpaceAndThePresetsDataRate) {
    // 4 GiB free on C and 1 GiB on D, so that the answer also shows which drive was asked.
    telvio::testing::SetDiskFreeSpaceForTesting('C', 1048576ull * 1024 * 4);
    telvio::testing::SetDiskFreeSpaceForTesting('D', 1048576ull * 1024);
    CProgram* p = settings_->GetCurrentProgram();
    ASSERT_EQ(p, settings_->GetProgramList()->GetProgram(1));
    struct Case {
        const char* file;
        const char* preset;
        unsigned long long freeKiB;
        unsigned int minutes;
    } cases[] = {
        {"D:\\tv\\show.avi", "Half", 1048576, 34}, // 1048576 / 30720 = 34.13
        {"C:\\tv\\show.avi", "Half", 4194304, 136},
        {"show.avi", "Half", 0, 0},               // no drive: no root to ask
        {"Q:\\show.avi", "Half", 0, 0},           // a drive that is not there
        {"D:\\tv\\show.avi", "", 1048576, 0},     // no preset
        {"D:\\tv\\show.avi", "half", 1048576, 0}, // names compare with regard to case
    };
    // Free space is counted in KiB and minutes are cut, not rounded: 4194304 / 30720 = 136.53
    // gives 136. The space depends on the file name alone, so a missing preset still reports
    // 1048576 KiB but no minutes.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.preset);
        p->SetFileName(c.file);
        p->SetRecPresetName(c.preset);
        EXPECT_EQ(settings_->GetFreeDiskAvailable(), c.freeKiB);
        EXPECT_EQ(settings_->GetMaxDuration(), c.minutes);
    }
}

TEST_F(TimerSettingsTest, DurationCheckAgainstTheMaximumSavesCaptionsFromIt) {
    CProgram* p = settings_->GetCurrentProgram();
    p->SetFileName("D:\\tv\\show.mpg");
    p->SetRecPresetName("Half");
    // The rows build on each other, as the program keeps its duration between them: an accepted
    // duration is stored, a refused one leaves the last. 600 is stored by the third row and is
    // still there after the fourth refuses 45. 30720 x 30 x 1024 bytes is room for exactly 30
    // minutes, and a duration equal to the maximum is accepted.
    struct Case {
        unsigned long long freeBytes;
        unsigned int minutes;
        int action;
        bool accepted;
        unsigned int durationAfter;
    } cases[] = {
        {0, 0, CProgram::kRecord, true, 0},
        {0, 1, CProgram::kRecord, false, 0},
        {0, 600, CProgram::kSaveCaptions, true, 600},
        {30720ull * 30 * 1024, 45, CProgram::kRecord, false, 600},
        {30720ull * 30 * 1024, 30, CProgram::kWatch, true, 30},
        {30720ull * 30 * 1024, 45, CProgram::kSaveCaptions, true, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minutes);
        telvio::testing::SetDiskFreeSpaceForTesting('D', c.freeBytes);
        EXPECT_EQ(settings_->IsDurationValid(c.minutes, c.action), c.accepted);
        EXPECT_EQ(p->GetDuration(), c.durationAfter);
        // The program's maximum is brought up to date by the check whether the duration is
        // accepted or not.
        EXPECT_EQ(p->GetMaxDuration(), c.freeBytes ? 30u : 0u);
    }
}

TEST_F(TimerSettingsTest, RecordTypeIsThePresetsVideoType) {
    CProgram* p = settings_->GetCurrentProgram();
    p->SetRecPresetName("Half");
    EXPECT_EQ(settings_->GetRecordType(), CRecordPreset::kMPEG);
    p->SetRecPresetName("Nowhere");
    // A name that no preset has gives 0 just as an empty name does; only the empty one is looked
    // for in the debug output.
    EXPECT_EQ(settings_->GetRecordType(), 0);
    p->SetRecPresetName("");
    EXPECT_EQ(settings_->GetRecordType(), 0);
    EXPECT_NE(
        telvio::win32::DebugOutputForTesting().find("CTimerSetting::GetRecordVideoType() -> the preset name is empty"),
        std::string::npos);
}

TEST_F(TimerSettingsTest, AfterTheEventDailyAndWeeklyMoveOnOnceEnds) {
    CProgramList* list = settings_->GetProgramList();
    // Monday 20:00.
    const COleDateTime monday(2027, 1, 4, 20, 0, 0);
    // COleDateTime counts the days of the week from Sunday = 1, so Monday is 2.
    ASSERT_EQ(monday.GetDayOfWeek(), 2);
    // Daily adds one day and weekly seven, both keeping the hour, the duration and the armed
    // state. Once leaves the date, disarms the program, marks it done and sets its duration to 0.
    // The value 7 is none of the three named occurrences and ends like once.
    struct Case {
        unsigned int number;
        unsigned int occurrence;
        COleDateTime dateAfter;
        int activeAfter;
        int doneAfter;
        unsigned int durationAfter;
    } cases[] = {
        {1, CProgram::kDaily, COleDateTime(2027, 1, 5, 20, 0, 0), 1, 0, 60},
        {2, CProgram::kWeekly, COleDateTime(2027, 1, 11, 20, 0, 0), 1, 0, 60},
        {3, CProgram::kOnce, monday, 0, 1, 0},
        {4, 7, monday, 0, 1, 0},
    };
    // All four programs are updated before the first is checked, so an update that touched another
    // program would show in the second loop.
    for (const auto& c : cases) {
        CProgram* p = list->GetProgram(c.number);
        p->SetOccurence(c.occurrence);
        p->SetDateTime(monday);
        p->SetDuration(60);
        p->SetActive(1);
        ASSERT_TRUE(settings_->UpdateProgramAfterRecording(c.number));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        CProgram* p = list->GetProgram(c.number);
        EXPECT_EQ(p->GetDateTime(), c.dateAfter);
        EXPECT_EQ(p->IsActive(), c.activeAfter);
        EXPECT_EQ(p->GetDone(), c.doneAfter);
        EXPECT_EQ(p->GetDuration(), c.durationAfter);
        const std::string subkey = std::string(kUserTimer) + "\\Program" + std::to_string(c.number);
        // The new state must be in the registry already, while the settings are still alive. The
        // flags are four bytes with the low byte first, so 1 reads "01000000".
        EXPECT_EQ(rectest::StoredValue(subkey, "Program Active"), c.activeAfter ? "01000000" : "00000000");
        EXPECT_EQ(rectest::StoredValue(subkey, "Program Done"), c.doneAfter ? "01000000" : "00000000");
    }
    EXPECT_FALSE(settings_->UpdateProgramAfterRecording(9));
}

TEST_F(TimerSettingsTest, QuickTimerFillsTheFirstDisarmedProgramWithinTheRoomOnItsDrive) {
    // 90 minutes of the default preset on drive C.
    CProgramList* list = settings_->GetProgramList();
    const float rate = static_cast<const CRecordPreset&>(*record_->GetPresets().at("Default")).GetDataRate();
    ASSERT_GT(rate, 0.0f);
    // The rate is in megabytes a second, and 1024 x 60 = 61440 turns it into KiB a minute. The
    // extra half minute keeps rounding in the float rate from tipping the result down to 89; cut
    // to whole minutes, 90.5 gives 90.
    telvio::testing::SetDiskFreeSpaceForTesting('C', static_cast<unsigned long long>(90.5 * 61440.0 * rate) * 1024);
    // With program 1 armed, program 2 is the first that is free. It gets a file name of its own so
    // that the check below can tell that the request put the default name back.
    list->GetProgram(1)->SetActive(1);
    list->GetProgram(2)->SetFileName("C:\\elsewhere\\x.txt");
    const COleDateTime start = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 2, 0, 0);
    // 120 minutes are asked for and there is room for 90: the request is shortened, not refused.
    ASSERT_TRUE(settings_->SetProgramActive(33, start, 120));
    CProgram* p = list->GetProgram(2);
    EXPECT_EQ(p->GetDuration(), 90u);
    EXPECT_EQ(p->IsActive(), 1);
    EXPECT_EQ(p->GetChannel(), 33u);
    // The controller's current source, not a value from the request.
    EXPECT_EQ(p->GetInputType(), 2u);
    EXPECT_EQ(p->GetAction(), 0u);
    EXPECT_EQ(p->GetOccurence(), 0u);
    EXPECT_EQ(p->GetDateTime(), start);
    EXPECT_EQ(std::string(p->GetRecPresetName()), "Default");
    EXPECT_EQ(p->GetFileName(), p->GetDefaultFileName());
    EXPECT_EQ(controller_->programsShown, std::vector<CProgram*>{p});
    // 0x5a is 90, the shortened duration.
    EXPECT_EQ(rectest::StoredValue(std::string(kUserTimer) + "\\Program2", "Duration"), "5a000000");
    EXPECT_EQ(rectest::StoredValue(std::string(kUserTimer) + "\\Program2", "Program Active"), "01000000");

    // A start in the past: filled and saved, but not armed.
    const COleDateTime past = COleDateTime::GetCurrentTime() - COleDateTimeSpan(0, 0, 1, 0);
    // The start is one minute ago. The call still succeeds and uses program 3, since 1 and 2 are
    // armed by now.
    ASSERT_TRUE(settings_->SetProgramActive(34, past, 30));
    EXPECT_EQ(list->GetProgram(3)->IsActive(), 0);
    // 0x22 is channel 34.
    EXPECT_EQ(rectest::StoredValue(std::string(kUserTimer) + "\\Program3", "Channel"), "22000000");

    // Every program armed: nothing changes, nothing is shown.
    for (CProgram* q = list->GetFirstProgram(); q; q = list->GetNextProgram())
        q->SetActive(1);
    // Channel 5 is a marker: had the refused request touched program 4, it would read 35.
    list->GetProgram(4)->SetChannel(5);
    EXPECT_FALSE(settings_->SetProgramActive(35, start, 30));
    EXPECT_EQ(list->GetProgram(4)->GetChannel(), 5u);
    // One entry each for the requests for channels 33 and 34; the refused one adds none.
    EXPECT_EQ(controller_->programsShown.size(), 2u);
    EXPECT_TRUE(settings_->CheckForActivePrograms());
}

TEST_F(TimerSettingsTest, ChannelAndSourceQueriesGoToTheCurrentProgram) {
    CChannel* tuned = channels_->FindChannel(21);
    tuned->SetInMemory(1);
    settings_->SetCurrentProgram(4);
    CProgram* p = settings_->GetCurrentProgram();
    ASSERT_EQ(p->GetNumber(), 4u);
    // The range is zeroed first, so the 2 and 69 found afterwards can only have come from the
    // controller's answer, which takes them from the channel list's bounds.
    p->SetMinChannel(0);
    p->SetMaxChannel(0);
    settings_->RequestChannelRange();
    EXPECT_EQ(p->GetMinChannel(), 2u);
    EXPECT_EQ(p->GetMaxChannel(), 69u);
    settings_->RequestChannelInfo(21);
    EXPECT_TRUE(p->IsChannelValid(21));
    settings_->RequestChannelInfo(99);
    // 99 lies outside the list's 2 to 69. The program goes by the latest answer only, so this
    // query also ends the validity of channel 21.
    EXPECT_FALSE(p->IsChannelValid(21));
    settings_->QueryCaptureSources();
    EXPECT_EQ(p->GetInputType(), 2u);
    EXPECT_EQ(settings_->GetCaptureSourcesQuery()->GetSources().size(), 2u);
    // There is no program 9, so no pointer comes back.
    EXPECT_EQ(settings_->SetCurrentProgram(9), nullptr);
}
