// One tuner, two timer programs: the one that has the tuner records to its end; another whose time overlaps it
// is traced, shown to the user and marked missed (a series moves on to its next time, still armed); one that
// starts after the first has ended waits for it and is recorded.
#include "ProgramFixture.h"

#include "Program.h"
#include "ProgramList.h"
#include "RecordSettings.h"
#include "TimerSettings.h"

namespace {

using namespace programtest;

// Drives the timer through the window message that hands a program to the controller, using
// one-minute programs whose start times decide whether they collide. Arm fills a slot of the live
// program list and saves it, WakeUp sends its number, and Read opens the registry afresh to see
// what was stored. Arm has to come before WakeUp, since the message carries only the number and a
// tick count. ffprobe measures the finished files.
class TimerOverlap : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before going on.
        if (HasFatalFailure())
            return;
        RecordInto("C:\\Rec\\Show.avi");
    }
    CProgram* Arm(unsigned number, int secondsAhead, unsigned occurence, const char* file) {
        CProgram* program = command_->GetTimerSettings()->GetProgramList()->GetProgram(number);
        EXPECT_NE(program, nullptr);
        // EXPECT lets the function run on, and ASSERT cannot be used in one that returns a value,
        // so null is caught here.
        if (!program)
            return nullptr;
        program->SetDateTime(COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 0, secondsAhead));
        program->SetDuration(1);
        program->SetInputType(2);
        program->SetChannel(3);
        program->SetAction(0);
        program->SetOccurence(occurence);
        program->SetFileName(file);
        program->SetRecPresetName(CRecordSettings::DefaultPresetName());
        program->SetActive(1);
        program->Save();
        return program;
    }
    // SendMessage returns only after the controller has handled the message, so the tests can
    // check its state on the next line.
    void WakeUp(unsigned number) {
        ::SendMessageA(command_->m_hWnd, CCommand::s_nWakeUpMsg, number, static_cast<LPARAM>(::GetTickCount()));
    }
    // The program as the registry holds it now.
    struct Stored {
        int active, done, missed;
        COleDateTime date;
    };
    static Stored Read(unsigned number) {
        CProgramList stored("Software\\Vorkel\\Telvio\\Timer", 8, 1, 125);
        CProgram* p = stored.GetProgram(number);
        // A missing program gives -1, which is neither the 0 nor the 1 the tests expect, so they
        // fail without touching a null pointer.
        return p ? Stored{p->IsActive(), p->GetDone(), p->GetMissed(), p->GetDateTime()} : Stored{-1, -1, -1, {}};
    }
    static std::string Probe(const std::string& file) {
        return capturetest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'");
    }
};

struct Overlap {
    const char* name;
    bool duringRecording; // else during the first's countdown
    unsigned secondOccurence;
};

// GoogleTest finds this by its name and argument type, and prints the case's name in place of its
// bytes.
void PrintTo(const Overlap& c, std::ostream* os) {
    *os << c.name;
}

class TimerOverlapCases : public TimerOverlap, public ::testing::WithParamInterface<Overlap> {};

TEST_P(TimerOverlapCases, TheFirstRecordsWholeAndTheSecondIsReportedMissed) {
    const Overlap& c = GetParam();
    ASSERT_TRUE(Start());
    CProgram* first = Arm(1, 6, CProgram::kDaily, "C:\\Rec\\First.avi");
    ASSERT_NE(first, nullptr);
    // Noted before the run, because the series moves the program's own date on by a day.
    const COleDateTime firstStart = first->GetDateTime();
    WakeUp(1);
    if (c.duringRecording) {
        for (int i = 0; i < 120 && !command_->IsRecording(); ++i)
            Show(100);
        ASSERT_TRUE(command_->IsRecording());
        // With 3 s recorded about 57 s remain, so a start 20 s from here lies well inside.
        Show(3000);
    } else {
        // About 5 s of the countdown are left, so a start 20 s from here falls some 15 s into the
        // first's recording.
        Show(1000);
    }
    // The second's time falls inside the first's minute.
    CProgram* second = Arm(2, 20, c.secondOccurence, "C:\\Rec\\Second.avi");
    ASSERT_NE(second, nullptr);
    const COleDateTime secondStart = second->GetDateTime();
    // Emptied so that the count of one below covers only what the second program brings up.
    s_boxes.clear();
    s_skinned.clear();
    WakeUp(2);
    EXPECT_EQ(command_->GetActiveTimerProgram(), 1);
    EXPECT_EQ(app_->GetCommandLine().GetProgram(), 1) << "the command line keeps the first program";
    EXPECT_EQ(command_->IsRecording(), c.duringRecording) << "the first goes on";
    Show(300);
    ASSERT_EQ(s_skinned.size(), 1u) << "the user is told";
    EXPECT_NE(s_skinned[0].second.find("timer program 2"), std::string::npos) << s_skinned[0].second;
    EXPECT_NE(ErrorLog().find("Timer program 2 overlaps timer program 1 and is missed"), std::string::npos);
    const Stored missed = Read(2);
    EXPECT_EQ(missed.missed, 1);
    EXPECT_EQ(missed.done, 0);
    if (c.secondOccurence != CProgram::kOnce) {
        EXPECT_EQ(missed.active, 1) << "the series stays armed";
        // The difference is in days; 1e-6 of a day is about 0.09 s.
        EXPECT_NEAR(missed.date - secondStart, c.secondOccurence == CProgram::kDaily ? 1.0 : 7.0, 1e-6)
            << "moved on to its next time";
    } else {
        EXPECT_EQ(missed.active, 0);
    }

    // The first records its whole minute, and its series moves on.
    for (int i = 0; i < 120 && !command_->IsRecording(); ++i)
        Show(100);
    // 80 s at most, longer than the whole recording; the check after the loop tells a real end
    // from rounds that ran out.
    for (int i = 0; i < 800 && command_->IsRecording(); ++i)
        Show(100);
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_EQ(command_->GetActiveTimerProgram(), 0);
    EXPECT_NEAR(Read(1).date - firstStart, 1.0, 1e-6);
    EXPECT_EQ(Read(1).active, 1);
    // atof makes 0 of empty output, so a file that cannot be read fails here too.
    const double seconds = std::atof(Probe(HostPath("drive_c/Rec/First.avi")).c_str());
    EXPECT_NEAR(seconds, 60.0, 2.0) << "the first program's whole minute";
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Rec/Second.avi")));
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerOverlapCases,
                         ::testing::Values(Overlap{"RecordingOnce", true, CProgram::kOnce},
                                           Overlap{"RecordingDaily", true, CProgram::kDaily},
                                           Overlap{"CountdownOnce", false, CProgram::kOnce},
                                           Overlap{"CountdownWeekly", false, CProgram::kWeekly}),
                         [](const ::testing::TestParamInfo<Overlap>& info) { return std::string(info.param.name); });

TEST_F(TimerOverlap, AProgramThatStartsAfterTheFirstsEndWaitsAndIsRecorded) {
    ASSERT_TRUE(Start());
    ASSERT_NE(Arm(1, 4, CProgram::kOnce, "C:\\Rec\\First.avi"), nullptr);
    WakeUp(1);
    for (int i = 0; i < 120 && !command_->IsRecording(); ++i)
        Show(100);
    ASSERT_TRUE(command_->IsRecording());
    // Its one-minute warning comes while the first records; its time is the first's end.
    ASSERT_NE(Arm(2, 62, CProgram::kOnce, "C:\\Rec\\Second.avi"), nullptr);
    // The first has at most 60 s left when the second is armed 62 s ahead, so the two do not
    // overlap and the second is queued, not missed.
    WakeUp(2);
    EXPECT_EQ(command_->GetWaitingTimerPrograms(), std::vector<int>{2});
    EXPECT_EQ(Read(2).missed, 0);
    for (int i = 0; i < 800 && command_->GetActiveTimerProgram() != 2; ++i)
        Show(100);
    ASSERT_EQ(command_->GetActiveTimerProgram(), 2) << ErrorLog();
    for (int i = 0; i < 200 && !command_->IsRecording(); ++i)
        Show(100);
    for (int i = 0; i < 800 && command_->IsRecording(); ++i)
        Show(100);
    EXPECT_EQ(Read(1).done, 1);
    EXPECT_EQ(Read(2).done, 1);
    EXPECT_NEAR(std::atof(Probe(HostPath("drive_c/Rec/First.avi")).c_str()), 60.0, 2.0);
    EXPECT_NEAR(std::atof(Probe(HostPath("drive_c/Rec/Second.avi")).c_str()), 60.0, 2.0);
}

} // namespace
