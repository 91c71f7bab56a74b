// Recording as a user runs it in the program on the simulated card: the record key, the numbered file read back
// by ffprobe, the playlist that takes it, the free-space rules, a second press, requests for timer programs the
// machine does not hold, and a close that a panel keeps from happening.
#include "ProgramFixture.h"

#include "KestoStrIds.h"
#include "messaging/PanelMessages.h"

#include "PlayList.h"
#include "Program.h"
#include "ProgramList.h"
#include "RecordSettings.h"
#include "TimerSettings.h"
#include "VideoPlaybackDevice.h"

#include "testing/Drives.h"
#include "testing/Screen.h"
#include "testing/Shots.h"
#include "win32/testhooks_files.h"

#include <cmath>

namespace {

using namespace programtest;
namespace screen = telvio::testing;

class Record : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        RecordInto("C:\\Rec\\Show.avi");
    }
    void TearDown() override {
        telvio::testing::ClearDiskFreeSpaceForTesting('C');
        ProgramTest::TearDown();
    }

    // A transport key as the remotes send it (the second argument keeps it from starting time shift).
    bool Media(int command, int first = 1) {
        CCommandMediaControlMsg m(command, first, 1);
        command_->Receive(&m);
        return m.IsAccepted();
    }
    double DataRate() { return command_->GetRecordSettings()->GetDataRate(); }
    void SetFreeMB(double megabytes) {
        telvio::testing::SetDiskFreeSpaceForTesting('C', static_cast<std::uint64_t>(megabytes * 1024 * 1024));
    }
    std::string Host(const CString& windowsName) {
        std::string name(static_cast<LPCSTR>(windowsName));
        std::replace(name.begin(), name.end(), '\\', '/');
        return HostPath("drive_c/" + name.substr(3));
    }
    // Each stream as ffprobe counts it: "codec_type,frames" lines.
    static std::string Probe(const std::string& file) {
        return capturetest::RunCommand(
            "ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of csv=p=0 '" + file + "'");
    }
    static int VideoFrames(const std::string& probe) {
        const auto at = probe.find("video,");
        return at == std::string::npos ? -1 : std::atoi(probe.c_str() + at + 6);
    }
};

TEST_F(Record, TenSecondsGoIntoTheNextNumberedAviWhichJoinsThePlaylist) {
    std::ofstream(HostPath("drive_c/Rec/Show.avi")) << "an earlier recording";
    ASSERT_TRUE(Start());
    ui_.Clear();
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    EXPECT_TRUE(command_->IsRecording());
    EXPECT_STREQ(command_->GetRecordFile(), "C:\\Rec\\Show001.avi");
    EXPECT_NE(command_->GetTimer(CCommand::kRecordStatusTimer), 0u) << "the status shows while recording";
    EXPECT_NE(command_->GetTimer(CCommand::kFreeSpaceTimer), 0u);
    // Pause does nothing to a recording and is not relayed.
    EXPECT_FALSE(Media(CCommandMediaControlMsg::kPause));
    // Ten seconds by the card's clock, as the duration timer would end them.
    LONG captured = 0, dropped = 0;
    unsigned seconds = 0;
    for (int i = 0; i < 700 && seconds < 10; ++i) {
        Show(20);
        command_->GetPlaybackDevice()->GetRecordingStatus(&captured, &dropped, &seconds);
    }
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kStop));
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_EQ(command_->GetTimer(CCommand::kRecordStatusTimer), 0u);
    EXPECT_EQ(command_->GetTimer(CCommand::kFreeSpaceTimer), 0u);
    Show(200);
    auto shot = Shot("results.png");
    telvio::testing::KeepShot(HostPath("results.png"), "controller");

    const std::string probe = Probe(HostPath("drive_c/Rec/Show001.avi"));
    // The 300 pictures of ten seconds were taken and are in the file, as the device reported them written: its
    // ten seconds begin with the first picture captured, and the pictures before it are not dropped ones.
    EXPECT_NEAR(captured + dropped, 300, 1);
    EXPECT_NEAR(VideoFrames(probe), 300, 1) << probe;
    EXPECT_NEAR(VideoFrames(probe), captured, 1) << probe;
    EXPECT_LE(dropped, 5);
    EXPECT_NE(probe.find("audio,"), std::string::npos) << probe;
    EXPECT_TRUE(command_->GetPlayList()->SearchFile("C:\\Rec\\Show001.avi"));
    // Relayed: media 5 (record), 1 (stop); the panels locked, then unlocked; the recording offered to the panel.
    EXPECT_EQ(ui_.media, (std::vector<int>{50, 10}));
    EXPECT_EQ(ui_.Count<CCommandBlockInputMsg>(), 2);
    EXPECT_EQ(ui_.Count<CCommandAddPlaylistFileMsg>(), 1);
}

// The start needs three seconds of the data rate free; the second press lengthens by what the drive still holds.
TEST_F(Record, FreeSpaceDecidesTheStartAndTheLengthOfASecondPress) {
    ASSERT_TRUE(Start());
    const double rate = DataRate();
    ASSERT_GT(rate, 0.0);
    struct Case {
        double freeMB;
        bool starts;
    } cases[] = {{std::floor(3 * rate) - 1, false}, {std::ceil(3 * rate), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeMB);
        SetFreeMB(c.freeMB);
        s_boxes.clear();
        EXPECT_EQ(Media(CCommandMediaControlMsg::kRecord), c.starts);
        EXPECT_EQ(command_->IsRecording(), c.starts);
        Show(200);
        EXPECT_EQ(s_boxes.size(), c.starts ? 0u : 1u) << "the full-disk message";
        if (c.starts)
            Media(CCommandMediaControlMsg::kStop);
        Show(100);
    }

    // A second press plans five minutes, a third five more; with less room, what the drive holds.
    telvio::testing::ClearDiskFreeSpaceForTesting('C');
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    EXPECT_EQ(command_->GetRecordLengthMs(), 0) << "a recording by hand has no planned end";
    Show(500);
    EXPECT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    EXPECT_EQ(command_->GetRecordLengthMs(), 300000);
    EXPECT_NE(command_->GetTimer(CCommand::kTimedRecordingTimer), 0u);
    Show(2000);
    EXPECT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    EXPECT_NEAR(static_cast<double>(command_->GetRecordLengthMs()), 598000.0, 1000.0) << "what was left and 300 s";
    SetFreeMB(std::ceil(40 * rate));
    const CString file = command_->GetRecordFile();
    EXPECT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    const double fits = std::floor(static_cast<double>(CCommand::GetFreeDiskSpaceMB(file)) / rate);
    EXPECT_NEAR(static_cast<double>(command_->GetRecordLengthMs()), fits * 1000, 1000.0) << "cut to what fits";
    EXPECT_TRUE(Media(CCommandMediaControlMsg::kStop));
    EXPECT_GT(VideoFrames(Probe(Host(file))), 60);
}

TEST_F(Record, TheTimeThatFitsOnTheDrive) {
    struct Case {
        ULONGLONG freeMB;
        double rate;
        unsigned requested;
        bool fits;
        unsigned duration;
    } cases[] = {
        {4000, 10.0, 600, false, 400}, // 600 s asked, 400 s held
        {4000, 10.0, 400, true, 400},
        {4000, 10.0, 0, true, 0},
        {4000, 0.0, 600, false, 0}, // a rate of nothing tells nothing: nothing is said to fit
        {4000, -2.5, 60, false, 0},
        {0, 1.0, 1, false, 0},
        {5ull * 1024 * 1024, 1.0, 5u * 1024 * 1024, true, 5u * 1024 * 1024}, // 5 TB free
    };
    for (const Case& c : cases) {
        unsigned duration = c.requested;
        EXPECT_EQ(CCommand::DurationFits(c.freeMB, c.rate, duration), c.fits) << c.freeMB << " " << c.rate;
        EXPECT_EQ(duration, c.duration) << c.freeMB << " " << c.rate;
    }
    // Free space past 4 GB in whole megabytes; nothing for a name without a drive.
    telvio::testing::SetDiskFreeSpaceForTesting('C', 6ull << 40);
    EXPECT_EQ(CCommand::GetFreeDiskSpaceMB("C:\\Rec\\Show.avi"), 6ull << 20);
    EXPECT_EQ(CCommand::GetFreeDiskSpaceMB("Show.avi"), 0u);
}

// A timer program deleted after its request was sent: the request is traced and ignored, and the paused
// picture, the playlist and the relays stay as they were.
TEST_F(Record, ARequestForAProgramNobodyHoldsTouchesNothing) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kPause)) << "the live picture pauses";
    ASSERT_TRUE(command_->IsPaused());
    ui_.Clear();
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1);
    command_->Receive(&record);
    EXPECT_FALSE(record.IsAccepted());
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_TRUE(command_->IsPaused()) << "nothing was resumed for it";
    EXPECT_TRUE(ui_.media.empty()) << "not relayed";
    EXPECT_NE(ErrorLog().find("No timer program 0, its recording request is ignored"), std::string::npos);
}

// A finished recording joins the playlist as the program's doing, not the user's: the list is not changed for
// saving, and the close asks nothing. A file the user drops on the video is a change.
TEST_F(Record, RecordingsJoinThePlaylistWithoutAQuestionAtTheClose) {
    ASSERT_TRUE(Start());
    {
        // The playlist panel is open, as it is after a first recording.
        CToolboxShowMsg show(1, 1);
        command_->Dispatch(&show);
        Show(200);
    }
    for (int take = 0; take < 2; ++take) {
        ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
        Show(1500);
        ASSERT_TRUE(Media(CCommandMediaControlMsg::kStop));
        Show(200);
    }
    EXPECT_TRUE(command_->GetPlayList()->SearchFile("C:\\Rec\\Show.avi"));
    EXPECT_TRUE(command_->GetPlayList()->SearchFile("C:\\Rec\\Show001.avi"));
    EXPECT_EQ(command_->GetPlayList()->GetModifiedFlag(), 0);
    s_boxes.clear();
    const HWND frame = command_->m_hWnd;
    Close();
    EXPECT_FALSE(::IsWindow(frame)) << "the close was held";
    EXPECT_TRUE(s_boxes.empty()) << s_boxes.front();
}

// A panel that keeps the program open (a playlist with unsaved changes) keeps the recording too.
TEST_F(Record, AVetoedCloseStopsNothing) {
    ASSERT_TRUE(Start());
    struct Keeper : CReceiver {
        bool veto = true;
        ~Keeper() override { RemoveFromAllDispatchers(); }
        void Receive(CMessage* message) override {
            if (auto* close = dynamic_cast<CCommandCloseMsg*>(message); close && veto)
                close->Veto();
        }
    } keeper;
    keeper.AddToDispatcher(command_);
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    Show(1000);
    CCommandCloseMsg close(false);
    command_->Receive(&close);
    Show(200);
    EXPECT_TRUE(close.IsVetoed());
    EXPECT_TRUE(command_->IsRecording()) << "the recording goes on";
    EXPECT_TRUE(::IsWindow(command_->m_hWnd));
    const CString file = command_->GetRecordFile();

    // Without the veto the recording is stopped, readable, and the program closes.
    keeper.veto = false;
    CCommandCloseMsg again(false);
    command_->Receive(&again);
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_GT(VideoFrames(Probe(Host(file))), 20);
}

// A full disk during a recording: the watch stops it with the message, and what was written is readable.
TEST_F(Record, AFullDiskStopsTheRecordingAndKeepsWhatWasWritten) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    const CString file = command_->GetRecordFile();
    Show(2000);
    s_boxes.clear();
    SetFreeMB(std::floor(3 * DataRate()) - 1);
    Show(1500);
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_EQ(s_boxes.size(), 1u);
    EXPECT_GT(VideoFrames(Probe(Host(file))), 30);
    EXPECT_TRUE(command_->GetPlayList()->SearchFile(file));
}

// A write the drive refuses: whichever of the status display, the free-space watch or a split first hears of it
// ends the recording with one message, its failure's; the panels hear a Stop, no further part begins, and what
// reached the file is readable and joins the playlist. Each failure is named by the drive's own code.
struct RefusedWrite {
    const char* name;
    bool diskFull;    // else a write fault with the drive's space ample
    bool statusShown; // the status display polls the device every 100 ms
    bool splitDue;    // the part has reached the split size when the watch looks
    HRESULT failure;
};

void PrintTo(const RefusedWrite& c, std::ostream* os) {
    *os << c.name;
}

class RecordRefusedWrite : public Record, public ::testing::WithParamInterface<RefusedWrite> {};

TEST_P(RecordRefusedWrite, EndsTheRecordingWhereverItIsFirstSeen) {
    const RefusedWrite& c = GetParam();
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    const CString file = command_->GetRecordFile();
    // Without the status display (hidden) the watch is the one to look; its ticks are given here.
    if (!c.statusShown) {
        ::KillTimer(command_->m_hWnd, CCommand::kRecordStatusTimer);
        ::KillTimer(command_->m_hWnd, CCommand::kFreeSpaceTimer);
    }
    Show(1500);
    ui_.Clear();
    s_boxes.clear();
    if (c.splitDue)
        std::filesystem::resize_file(Host(file), static_cast<std::uintmax_t>(CCommand::kAviSplitMB) << 20);
    if (c.diskFull)
        SetFreeMB(0.3 * DataRate());
    else
        telvio::win32::SetWriteFaultForTesting('C', 0, ERROR_WRITE_FAULT);
    if (c.statusShown) {
        Show(1500);
    } else {
        // The split closes the part before another block is refused; the watch alone sees the refusal.
        if (!c.splitDue)
            Show(300);
        command_->OnTimer(CCommand::kFreeSpaceTimer);
    }
    telvio::win32::ClearWriteFaultForTesting('C');
    telvio::testing::ClearDiskFreeSpaceForTesting('C');
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_EQ(command_->GetRecordingFailure(), c.failure) << std::hex << command_->GetRecordingFailure();
    EXPECT_EQ(command_->GetRecordFile(), file) << "no further part";
    EXPECT_EQ(command_->GetTimer(CCommand::kFreeSpaceTimer), 0u);
    EXPECT_EQ(command_->GetTimer(CCommand::kRecordStatusTimer), 0u);
    Show(300);
    EXPECT_EQ(s_boxes.size(), 1u) << "one message";
    EXPECT_EQ(ui_.media, (std::vector<int>{10})) << "the panels hear a Stop";
    EXPECT_TRUE(command_->GetPlayList()->SearchFile(file));
    if (c.splitDue)
        std::filesystem::resize_file(Host(file), 0);
    else
        EXPECT_GT(VideoFrames(Probe(Host(file))), 20);
    // The next recording starts afresh.
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    Show(500);
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kStop));
    EXPECT_EQ(command_->GetRecordingFailure(), S_OK);
    Show(200);
}

// The disk refuses the file's very first byte: the stop leaves no empty file behind, and once the disk takes
// writes again the next recording is whole.
TEST_F(Record, ARecordingThatCouldNotWriteAByteLeavesNoFile) {
    ASSERT_TRUE(Start());
    telvio::win32::SetWriteFaultForTesting('C', 0, ERROR_WRITE_FAULT);
    Media(CCommandMediaControlMsg::kRecord);
    const CString file = command_->GetRecordFile();
    Show(500);
    Media(CCommandMediaControlMsg::kStop);
    Show(300);
    telvio::win32::ClearWriteFaultForTesting('C');
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_FALSE(std::filesystem::exists(Host(file))) << "an empty file is left";
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    Show(1000);
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kStop));
    EXPECT_GT(VideoFrames(Probe(Host(command_->GetRecordFile()))), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordRefusedWrite,
    ::testing::Values(RefusedWrite{"StatusFullDisk", true, true, false, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
                      RefusedWrite{"StatusWriteFault", false, true, false, HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)},
                      RefusedWrite{"WatchFullDisk", true, false, false, HRESULT_FROM_WIN32(ERROR_DISK_FULL)},
                      RefusedWrite{"WatchWriteFault", false, false, false, HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)},
                      RefusedWrite{"Split", false, false, true, HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)}),
    [](const ::testing::TestParamInfo<RefusedWrite>& info) { return std::string(info.param.name); });

} // namespace

namespace {

using namespace programtest;

// Timer programs reach the running program through the scheduler's wake-up: the countdown, the recording of
// the program's length, and the program moved on to its next day; Escape during the countdown records nothing.
class TimerProgram : public Record {
protected:
    CProgram* Arm(unsigned number, int secondsAhead) {
        CProgram* program = command_->GetTimerSettings()->GetProgramList()->GetProgram(number);
        EXPECT_NE(program, nullptr);
        if (!program)
            return nullptr;
        program->SetDateTime(COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 0, secondsAhead));
        program->SetDuration(1);
        program->SetInputType(2);
        program->SetChannel(3);
        program->SetAction(0);
        program->SetOccurence(CProgram::kDaily);
        program->SetFileName("C:\\Rec\\Timer.avi");
        program->SetRecPresetName(CRecordSettings::DefaultPresetName());
        program->SetActive(1);
        program->Save();
        return program;
    }
    // The program's date as the registry now holds it.
    static COleDateTime StoredDate(unsigned number) {
        CProgramList stored("Software\\Vorkel\\Telvio\\Timer", 8, 1, 125);
        CProgram* program = stored.GetProgram(number);
        return program ? program->GetDateTime() : COleDateTime();
    }
};

TEST_F(TimerProgram, CountsDownRecordsItsLengthAndMovesOnADay) {
    ASSERT_TRUE(Start());
    CProgram* program = Arm(3, 8);
    ASSERT_NE(program, nullptr);
    const COleDateTime start = program->GetDateTime();
    ui_.Clear();
    ::SendMessageA(command_->m_hWnd, CCommand::s_nWakeUpMsg, 3, static_cast<LPARAM>(::GetTickCount()));
    EXPECT_NE(command_->GetTimer(CCommand::kCountdownTimer), 0u);
    EXPECT_GE(command_->GetRecordCountdown(), 4);
    EXPECT_LE(command_->GetRecordCountdown(), 8);
    EXPECT_FALSE(command_->IsRecording());
    for (int i = 0; i < 120 && !command_->IsRecording(); ++i)
        Show(100);
    ASSERT_TRUE(command_->IsRecording()) << ErrorLog();
    EXPECT_STREQ(command_->GetRecordFile(), "C:\\Rec\\Timer.avi");
    EXPECT_EQ(command_->GetRecordLengthMs(), 60000) << "the program's minute";
    EXPECT_EQ(ui_.media, (std::vector<int>{51})) << "a record request of a timer program";
    EXPECT_EQ(ui_.Count<CCommandUpdateTimerProgramMsg>(), 1);
    const double day = StoredDate(3) - start;
    EXPECT_NEAR(day, 1.0, 1e-6) << "moved on one day in the registry";
    Show(2000);
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kStop));
    EXPECT_GT(VideoFrames(Probe(HostPath("drive_c/Rec/Timer.avi"))), 30);
}

TEST_F(TimerProgram, EscapeDuringTheCountdownRecordsNothingAndMovesTheProgramOn) {
    ASSERT_TRUE(Start());
    CProgram* program = Arm(2, 4);
    ASSERT_NE(program, nullptr);
    const COleDateTime start = program->GetDateTime();
    ::SendMessageA(command_->m_hWnd, CCommand::s_nWakeUpMsg, 2, static_cast<LPARAM>(::GetTickCount()));
    Show(1200);
    screen::KeyDown(VK_ESCAPE);
    Show(1200);
    screen::KeyUp(VK_ESCAPE);
    EXPECT_EQ(command_->GetTimer(CCommand::kCountdownTimer), 0u);
    Show(4000);
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Rec/Timer.avi")));
    EXPECT_NEAR(StoredDate(2) - start, 1.0, 1e-6);
}

// A countdown whose start passed while the request travelled starts at once, with the late trace.
TEST_F(TimerProgram, ALateRequestStartsAtOnce) {
    ASSERT_TRUE(Start());
    ASSERT_NE(Arm(4, 2), nullptr);
    ::SendMessageA(command_->m_hWnd, CCommand::s_nWakeUpMsg, 4, static_cast<LPARAM>(::GetTickCount() - 5000));
    Show(300);
    EXPECT_TRUE(command_->IsRecording());
    EXPECT_NE(ErrorLog().find("The recording will start after the record time"), std::string::npos);
    Media(CCommandMediaControlMsg::kStop);
}

// The scheduler that an armed program starts ends with the test, also when the test ends before it is up.
TEST_F(TimerProgram, ASchedulerStartedAtTheTestsEndEndsWithIt) {
    ASSERT_TRUE(Start());
    ASSERT_NE(Arm(5, 600), nullptr);
    CCommandUpdateSchedulerProgramMsg changed;
    command_->Receive(&changed);
    ASSERT_EQ(SchedulerChildren().size(), 1u) << "the program started the scheduler";
    Close();
    CloseScheduler();
    EXPECT_TRUE(SchedulerChildren().empty());
}

} // namespace

namespace {

// A part that reaches the split size is closed and the recording goes on in a file with a letter added; both
// parts are readable and both join the playlist.
TEST_F(Record, APartPastTheSplitSizeGoesOnInALetterNamedFile) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    const CString first = command_->GetRecordFile();
    ASSERT_STREQ(first, "C:\\Rec\\Show.avi");
    Show(2000);
    // The written part as large as the split size: a sparse tail past what the writer wrote.
    std::filesystem::resize_file(HostPath("drive_c/Rec/Show.avi"), static_cast<std::uintmax_t>(CCommand::kAviSplitMB)
                                                                       << 20);
    Show(1500);
    EXPECT_STREQ(command_->GetRecordFile(), "C:\\Rec\\Showa.avi");
    EXPECT_TRUE(command_->IsRecording());
    Show(2000);
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kStop));
    EXPECT_GT(VideoFrames(Probe(HostPath("drive_c/Rec/Show.avi"))), 30);
    EXPECT_GT(VideoFrames(Probe(HostPath("drive_c/Rec/Showa.avi"))), 30);
    EXPECT_TRUE(command_->GetPlayList()->SearchFile("C:\\Rec\\Show.avi"));
    EXPECT_TRUE(command_->GetPlayList()->SearchFile("C:\\Rec\\Showa.avi"));
}

} // namespace

namespace {

using namespace programtest;

// A recording that cannot be written is refused before anything starts, and the user is told why in a box, the
// same line in the log, no file left behind: the drive read-only, missing, or in the drive table but pointing
// nowhere, the folder missing, the name unusable, the drive full. The drive is asked first, so a missing drive
// is never told as a lack of space.
struct Refusal {
    const char* name;
    const char* file;
    const char* reason;
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class RefusedRecording : public ProgramTest, public ::testing::WithParamInterface<Refusal> {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(HostPath("drive_f"));
        std::filesystem::create_directories(HostPath("drive_h/Rec"));
        ASSERT_TRUE(telvio::testing::MapDriveForTesting('F', HostPath("drive_f"), 3, "", true));
        ASSERT_TRUE(telvio::testing::MapDriveForTesting('G', HostPath("drive_gone"), 3));
        ASSERT_TRUE(telvio::testing::MapDriveForTesting('H', HostPath("drive_h"), 3));
        telvio::testing::SetDiskFreeSpaceForTesting('H', 1024 * 1024);
        RecordInto(GetParam().file);
    }
    void TearDown() override {
        telvio::testing::ClearDiskFreeSpaceForTesting('H');
        ProgramTest::TearDown();
    }
};

TEST_P(RefusedRecording, TellsWhyAndWritesNothing) {
    const Refusal& refusal = GetParam();
    ASSERT_TRUE(Start());
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    Show(300);
    EXPECT_FALSE(record.IsAccepted());
    EXPECT_FALSE(command_->IsRecording());
    ASSERT_EQ(s_skinned.size(), 1u) << "one box; " << command_->GetRecordFile() << "\n" << ErrorLog();
    EXPECT_EQ(s_skinned[0].first, LibraryText(IDS_ERROR_TITLE));
    EXPECT_EQ(s_skinned[0].second.rfind("The recording was not started.\n", 0), 0u) << s_skinned[0].second;
    EXPECT_NE(s_skinned[0].second.find(refusal.reason), std::string::npos) << s_skinned[0].second;
    EXPECT_NE(ErrorLog().find("CCommand::Receive -> The recording was not started. " + std::string(refusal.reason)),
              std::string::npos)
        << ErrorLog();
    for (const char* folder : {"drive_c/Rec", "drive_f", "drive_h/Rec"})
        EXPECT_TRUE(std::filesystem::is_empty(HostPath(folder))) << folder;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRecording,
    ::testing::Values(
        Refusal{"ReadOnlyDrive", "F:\\Show.avi", "The drive \"F:\" is read-only"},
        Refusal{"NoSuchDrive", "Q:\\Show.avi", "The drive \"Q:\" does not exist or cannot be reached"},
        Refusal{"DriveThatPointsNowhere", "G:\\Show.avi", "The drive \"G:\" does not exist or cannot be reached"},
        Refusal{"MissingFolder", "C:\\Rec\\Week 1\\Show.avi", "The folder \"C:\\Rec\\Week 1\" does not exist"},
        // One name longer than a folder may hold, in a path that the settings keep whole.
        Refusal{"NameTooLong",
                "C:\\Show123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                "1234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                "1234567890123456789012345678901234567890123456789012345678.avi",
                "The file name \"C:\\Show1234567890"},
        Refusal{"NameWithForbiddenCharacters", "C:\\Rec\\Show?<%s%n>.avi",
                "The file name \"C:\\Rec\\Show?<%s%n>.avi\" cannot be used: it is too long or holds characters"},
        Refusal{"FullDrive", "H:\\Rec\\Show.avi", "There is not enough free disk space"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
