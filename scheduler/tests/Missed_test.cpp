// A timer program whose time passed while neither the main program nor the scheduler ran: the scheduler's start
// disarms it, marks it missed and tells the user, unless the main program runs; whichever of the two comes first
// tells, the other finds it disarmed.
#include "SchedulerTestSupport.h"

#include "UikitBoxes.h"

#include "testing/VirtualTimeDriver.h"
#include "user/windowmanager.h"

#include <memory>
#include <string>
#include <vector>

using namespace schedulertest;

namespace {

constexpr char kTold[] = "The timer program 2 was not recorded: its time passed while neither Telvio nor the "
                         "Scheduler ran. It is marked missed in the timer panel.";

class MissedTest : public SchedulerTest {
protected:
    void SetUp() override {
        StartVirtualTime();
        SchedulerTest::SetUp();
        closeFrame_ = false;
        // Each box answered with OK, or with closeFrame_ left up and the frame under it asked to close.
        boxes_ = std::make_unique<telvio::testing::BoxAnswerer>(
            std::vector<telvio::testing::BoxKind>{uikittest::OkBox()}, telvio::testing::PostCommand(IDOK), 100);
        boxes_->OnFirstSight([this](const telvio::testing::SeenBox& box) {
            if (closeFrame_)
                ::PostMessageA(::GetWindow(box.hwnd, GW_OWNER), WM_CLOSE, 0, 0);
            return closeFrame_;
        });
        time_.Start();
    }
    void TearDown() override {
        Close();
        time_.Stop();
        boxes_.reset();
        SchedulerTest::TearDown();
    }

    // The boxes told, "title | text", each once.
    std::vector<std::string> Told() const {
        std::vector<std::string> told;
        for (const auto& box : boxes_->Seen())
            told.push_back(box.title + " | " + box.text);
        return told;
    }

    // Pumps until the frame has gone or the boxes stopped coming.
    void Settle() {
        for (int i = 0; i < 50; ++i)
            telvio::testing::PumpMessages();
    }

    struct Stored {
        int active;
        int missed;
    };
    static Stored StoredProgram(unsigned int number) {
        CProgramList stored(kTimerKey, 8, 0, 125);
        const CProgram* p = stored.GetProgram(number);
        return p ? Stored{p->IsActive(), p->GetMissed()} : Stored{-1, -1};
    }

    telvio::testing::VirtualTimeDriver time_;
    std::unique_ptr<telvio::testing::BoxAnswerer> boxes_;
    bool closeFrame_ = false;
};

TEST_F(MissedTest, ItsStartDisarmsMarksAndTellsThenWatchesWhatIsLeftOrEnds) {
    struct Case {
        const char* name;
        std::vector<ProgramSpec> programs;
        bool runs; // the frame goes on after the box
    };
    const std::vector<Case> cases = {
        {"another armed later", {{2, 1, -3600}, {3, 1, 3600}}, true},
        {"nothing else armed", {{2, 1, -3600}, {3, 0, 3600}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_->Forget();
        WritePrograms(c.programs);
        ASSERT_TRUE(Start());
        Settle();
        ASSERT_EQ(Told().size(), 1u) << ErrorLog();
        EXPECT_EQ(Told()[0], std::string(CResourceManager::LibraryString(116)) + " | " + kTold);
        EXPECT_EQ(Running(), c.runs);
        EXPECT_EQ(StoredProgram(2).active, 0);
        EXPECT_EQ(StoredProgram(2).missed, 1);
        EXPECT_EQ(StoredProgram(3).active, c.programs[1].active);
        EXPECT_EQ(StoredProgram(3).missed, 0);
        Close();
        // A second start finds nothing to tell.
        boxes_->Forget();
        WritePrograms({{2, 0, -3600}, {3, 1, 3600}});
        ASSERT_TRUE(Start());
        Settle();
        EXPECT_TRUE(Told().empty());
        Close();
    }
}

// The main program read the programs before the scheduler's start told of the missed one: its own pass at its
// start (the same records) must not tell again.
TEST_F(MissedTest, AStaleCopyReadBeforeTheSchedulersStartDoesNotTellAgain) {
    WritePrograms({{2, 1, -3600}, {3, 1, 3600}});
    std::unique_ptr<CProgramList> early;
    {
        CResourceManager table;
        table.LoadDLL(1, CString(kProgramFolder) + "\\KestoStr.dll");
        early = std::make_unique<CProgramList>(kTimerKey, 8, 0, 125);
    }
    ASSERT_EQ(early->GetProgram(2)->IsActive(), 1);
    ASSERT_TRUE(Start());
    Settle();
    EXPECT_EQ(Told().size(), 1u);
    EXPECT_TRUE(early->DeActivatePassedPrograms().empty());
    EXPECT_EQ(StoredProgram(2).active, 0);
    EXPECT_EQ(StoredProgram(2).missed, 1);
}

// Where the main program runs, its start did the pass, and a program it records has a passed date too.
TEST_F(MissedTest, WhileTheMainProgramRunsPassedProgramsAreItsOwn) {
    WritePrograms({{2, 1, -3600}, {3, 1, 3600}});
    MainWindowProcess main(HostPath("wakeups.txt"));
    ASSERT_TRUE(main.Started());
    ASSERT_TRUE(Start());
    Settle();
    EXPECT_TRUE(Told().empty());
    EXPECT_EQ(StoredProgram(2).active, 1);
    EXPECT_EQ(StoredProgram(2).missed, 0);
    EXPECT_EQ(main.Finish(), 0u);
}

// A close that comes while the box is up ends the frame once the box has returned, not under it.
TEST_F(MissedTest, AClosedUnderTheBoxEndsAfterIt) {
    WritePrograms({{2, 1, -3600}, {3, 1, 3600}});
    closeFrame_ = true;
    ASSERT_TRUE(Start());
    Settle();
    ASSERT_EQ(Told().size(), 1u);
    EXPECT_FALSE(Running());
    EXPECT_EQ(StoredProgram(2).missed, 1);
}

} // namespace
