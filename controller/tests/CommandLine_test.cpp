// The program started with a command line, as the scheduler or a user starts it: the tuner on a given band and
// channel, S-Video, a timer program by its number and tick count, a file to open, and requests that name a
// program the machine does not hold, which are ignored before anything running is stopped.
#include "ProgramFixture.h"

#include "CommandLineInfoEx.h"
#include "PlayList.h"
#include "Program.h"
#include "ProgramList.h"
#include "RecordSettings.h"
#include "TimerSettings.h"
#include "VideoPlaybackDevice.h"

#include "testing/Cpu.h"
#include "testing/RunTool.h"
#include "videownd/VideoWnd.h"

namespace {

using namespace programtest;

class StartedWith : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(HostPath("drive_c/Rec"));
        std::filesystem::create_directories(HostPath("drive_c/Clips"));
        ShareTimeWithTheScheduler();
    }
    // The channel the device is tuned to; -1 when it is not showing the tuner.
    int TunedChannel() {
        try {
            return command_->GetPlaybackDevice()->GetChannel();
        } catch (const CBaseException&) {
            return -1;
        }
    }
    // A timer program as the timer panel stores it, in a run of the program before the one under test.
    void StoreProgram(unsigned number, int secondsAhead, unsigned channel, const char* file = "C:\\Rec\\Timer.avi") {
        ASSERT_TRUE(Start(false));
        CProgram* program = command_->GetTimerSettings()->GetProgramList()->GetProgram(number);
        ASSERT_NE(program, nullptr);
        program->SetDateTime(COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 0, secondsAhead));
        program->SetDuration(1);
        program->SetInputType(2);
        program->SetChannel(channel);
        program->SetAction(0);
        program->SetOccurence(CProgram::kOnce);
        program->SetFileName(file);
        program->SetRecPresetName(CRecordSettings::DefaultPresetName());
        program->SetActive(1);
        program->Save();
        Close();
    }
};

TEST_F(StartedWith, AntennaTunerAndChannelWatchWithoutRecording) {
    commandLine_ = "/i:antena /s:tuner /c:5";
    ASSERT_TRUE(Start());
    EXPECT_EQ(app_->GetCommandLine().GetRequest(), CCommandLineInfoEx::kRecord);
    EXPECT_EQ(TunedChannel(), 5);
    Show(3000);
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_EQ(command_->GetTimer(CCommand::kCountdownTimer), 0u) << "no countdown without the record flag";
}

TEST_F(StartedWith, SVideoStartsOnTheSVideoInput) {
    SetUserInt("Software\\Vorkel\\Telvio\\Command", "Video input", 2);
    commandLine_ = "/s:svhs /c:3";
    ASSERT_TRUE(Start());
    EXPECT_EQ(app_->GetCommandLine().GetSource(), 1);
    EXPECT_EQ(TunedChannel(), -1) << "not on the tuner";
    EXPECT_FALSE(command_->IsRecording());
}

TEST_F(StartedWith, ATunerWithoutABandStartsAsUsual) {
    commandLine_ = "/s:tuner /c:5";
    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
    ASSERT_TRUE(Start());
    EXPECT_EQ(app_->GetCommandLine().GetRequest(), CCommandLineInfoEx::kNothing);
    EXPECT_EQ(TunedChannel(), 3) << "the stored channel";
    EXPECT_NE(ErrorLog().find("No band specified with tv tuner source"), std::string::npos);
}

// As the scheduler starts the program: the program's channel, its countdown, its recording.
TEST_F(StartedWith, AProgramAndItsTickCountCountDownAndRecord) {
    StoreProgram(3, 8, 5);
    commandLine_ = "/p:3 /t:0";
    ASSERT_TRUE(Start());
    EXPECT_NE(ErrorLog().find("The tickcount isn't initialise"), std::string::npos) << ErrorLog();
    EXPECT_EQ(TunedChannel(), 5) << "the program's channel";
    EXPECT_NE(command_->GetTimer(CCommand::kCountdownTimer), 0u);
    for (int i = 0; i < 100 && !command_->IsRecording(); ++i)
        Show(100);
    ASSERT_TRUE(command_->IsRecording()) << ErrorLog();
    EXPECT_STREQ(command_->GetRecordFile(), "C:\\Rec\\Timer.avi");
    Show(1500);
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
    command_->Receive(&stop);
    const std::string probe = capturetest::RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                                                      HostPath("drive_c/Rec/Timer.avi") + "'");
    EXPECT_NE(probe.find("video"), std::string::npos) << probe;
}

TEST_F(StartedWith, AFileIsOpenedAndPlayedButNotWithAChannel) {
    const std::string clip = HostPath("drive_c/Clips/clip.mpg");
    capturetest::RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -c:v mpeg1video -y '" +
                            clip + "'");
    ASSERT_TRUE(std::filesystem::exists(clip));
    commandLine_ = "C:\\Clips\\clip.mpg /c:4";
    ASSERT_TRUE(Start());
    EXPECT_EQ(app_->GetCommandLine().GetRequest(), CCommandLineInfoEx::kNothing);
    EXPECT_FALSE(command_->IsPlaying()) << "a file with a channel is not opened";
    // An end-of-file notice while no file plays (one that crossed a stop) starts nothing.
    command_->GetPlayList()->AddFile("C:\\Clips\\clip.mpg");
    ::SendMessageA(command_->m_hWnd, CCommand::kEndOfFileMessage, 0, 0);
    Show(300);
    EXPECT_FALSE(command_->IsPlaying());
    Close();

    commandLine_ = "C:\\Clips\\clip.mpg";
    ASSERT_TRUE(Start());
    EXPECT_EQ(app_->GetCommandLine().GetRequest(), CCommandLineInfoEx::kOpenFile);
    // The file joins a new playlist and plays.
    EXPECT_TRUE(command_->GetPlayList()->SearchFile("C:\\Clips\\clip.mpg"));
    for (int i = 0; i < 20 && !command_->IsPlaying(); ++i)
        Show(100);
    EXPECT_TRUE(command_->IsPlaying()) << ErrorLog();
}

// The program's own recording named on the command line plays at the start, in the video rectangle: the station
// it recorded (channel 3) shows and moves on, not the live channel (5); then, stopped and played again from the
// playlist, it shows once more.
TEST_F(StartedWith, ItsOwnRecordingPlaysInTheVideoRectangle) {
    RecordInto("C:\\Rec\\Recording.avi");
    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
    ASSERT_TRUE(Start());
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    ASSERT_TRUE(command_->IsRecording());
    Show(3000);
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 1);
    command_->Receive(&stop);
    ASSERT_FALSE(command_->IsRecording());
    Close();

    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 5);
    commandLine_ = "C:\\Rec\\Recording.avi";
    ASSERT_TRUE(Start());
    // The picture's text: its station and its frame counter, as the screen shows it in the video rectangle.
    const auto shown = [&](int line) {
        CRect rect = command_->GetVideoWnd()->GetVideoRect();
        ::MapWindowPoints(command_->GetVideoWnd()->m_hWnd, nullptr, reinterpret_cast<POINT*>(&rect), 2);
        auto shot = Shot("playing.png");
        if (!shot)
            return std::string("no screenshot");
        const std::ptrdiff_t pitch =
            reinterpret_cast<const std::uint8_t*>(shot->Row(1)) - reinterpret_cast<const std::uint8_t*>(shot->Row(0));
        auto* top = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot->Row(rect.top))) + 4 * rect.left;
        // Live, the card's 720-pixel frame sits 16 pixels (of 704) left of what is shown; a recording holds the
        // shown part scaled, its edge a few pixels either way once stretched.
        const std::string live = ReadShownText(top, pitch, line, rect.Width(), rect.Height());
        if (!live.empty() && live.find('?') == std::string::npos)
            return live;
        for (int dx : {8, 7, 9, 6, 10})
            for (int extra : {2, 4, 6, 0})
                for (int parity : {0, 1}) {
                    const telvio::sim::PictureBuffer picture{top - dx * 4, rect.Width() + dx, rect.Height() + extra,
                                                             pitch, telvio::sim::PixelFormat::Rgb32};
                    const std::string text =
                        telvio::sim::TestPicture::ReadText(picture, telvio::sim::PictureForm::Field, parity, line);
                    if (!text.empty() && text.find('?') == std::string::npos)
                        return text;
                }
        return live;
    };
    const auto playsTheRecording = [&] {
        for (int i = 0; i < 30 && !command_->IsPlaying(); ++i)
            Show(100);
        ASSERT_TRUE(command_->IsPlaying()) << ErrorLog();
        EXPECT_STREQ(command_->GetPlaybackDevice()->GetFilename(), "C:\\Rec\\Recording.avi");
        Show(500);
        EXPECT_EQ(shown(0), "METRO 3") << ErrorLog();
        const std::string frame = shown(2);
        Show(700);
        EXPECT_NE(shown(2), frame) << "the picture moves on";
    };
    playsTheRecording();

    command_->Receive(&stop);
    EXPECT_FALSE(command_->IsPlaying());
    Show(500);
    EXPECT_EQ(shown(0), "VALLEY 5") << "back on the live channel";
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 1, 0);
    command_->Receive(&play);
    playsTheRecording();
}

// Requests for a program nobody holds: at start-up, the program starts as usual; while it records, a wake-up
// for such a program stops nothing.
TEST_F(StartedWith, AProgramThatDoesNotExistIsIgnoredBeforeAnythingStops) {
    commandLine_ = "/p:9 /t:1000";
    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
    ASSERT_TRUE(Start());
    EXPECT_EQ(TunedChannel(), 3);
    EXPECT_EQ(command_->GetTimer(CCommand::kCountdownTimer), 0u);
    EXPECT_NE(ErrorLog().find("The requested timer program 9 does not exist"), std::string::npos);

    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    ASSERT_TRUE(command_->IsRecording());
    const CString file = command_->GetRecordFile();
    ::SendMessageA(command_->m_hWnd, CCommand::s_nWakeUpMsg, 42, static_cast<LPARAM>(::GetTickCount()));
    Show(500);
    EXPECT_TRUE(command_->IsRecording()) << "the recording goes on";
    EXPECT_STREQ(command_->GetRecordFile(), file);
    EXPECT_EQ(TunedChannel(), 3);
    EXPECT_EQ(command_->GetTimer(CCommand::kCountdownTimer), 0u);
    EXPECT_NE(ErrorLog().find("No timer program 42, the wake-up"), std::string::npos);
}

// On the time-shift card every recording is an MPEG program stream: a timer program's file is named for it,
// whatever extension its stored name carries.
class StartedWithOnTheTimeShiftCard : public StartedWith {
protected:
    telvio::sim::MachineConfig Machine() override { return SecondFamilyMachine(); }
};

TEST_F(StartedWithOnTheTimeShiftCard, ATimerRecordingIsNamedForItsContent) {
    StoreProgram(1, 6, 5, "C:\\Rec\\Program1.avi");
    commandLine_ = "/p:1 /t:1000";
    ASSERT_TRUE(Start());
    for (int i = 0; i < 100 && !command_->IsRecording(); ++i)
        Show(100);
    ASSERT_TRUE(command_->IsRecording()) << ErrorLog();
    EXPECT_STREQ(command_->GetRecordFile(), "C:\\Rec\\Program1.mpg");
    Show(2000);
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
    command_->Receive(&stop);
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Rec/Program1.avi")));
    const std::string probe = capturetest::RunCommand(
        "ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + HostPath("drive_c/Rec/Program1.mpg") + "'");
    EXPECT_NE(probe.find("mpeg"), std::string::npos) << probe;
}

// With time shift on demand, a key on the idle live picture starts time shift; the play of a file named on the
// command line is the program's own and plays the file.
TEST_F(StartedWithOnTheTimeShiftCard, AFileNamedOnTheCommandLinePlaysWithTimeShiftOnDemand) {
    ASSERT_TRUE(telvio::testing::SetCpuForTesting({2, 6, 5, 590}));
    SetUserInt("Software\\Vorkel\\Telvio\\TimeShift\\", "TimeShiftOn", 0);
    const std::string clip = HostPath("drive_c/Clips/clip.mpg");
    capturetest::RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=25:duration=3 -c:v mpeg1video -y '" +
                            clip + "'");
    commandLine_ = "C:\\Clips\\clip.mpg";
    const bool started = Start();
    telvio::testing::ClearCpuForTesting();
    ASSERT_TRUE(started);
    ASSERT_TRUE(command_->IsTimeShiftCapable());
    for (int i = 0; i < 20 && !command_->IsPlaying(); ++i)
        Show(100);
    EXPECT_TRUE(command_->IsPlaying()) << ErrorLog();
    EXPECT_FALSE(command_->IsTimeShifting());
}

// What the store holds when the program starts, or when its countdown ends, decides. Each record below was
// changed by another process (regtool) after the timer panel stored it armed: disarmed, without a length,
// damaged, or out of range. None is counted down to a recording, each is traced, and no file is made.
struct StoredChange {
    const char* name;
    const char* value;
    const char* type;
    const char* data;
    bool whileCountingDown;
    const char* trace;
};

void PrintTo(const StoredChange& change, std::ostream* out) {
    *out << change.name;
}

class StartedWithAChangedRecord : public StartedWith, public ::testing::WithParamInterface<StoredChange> {};

TEST_P(StartedWithAChangedRecord, StartsNoRecording) {
    const StoredChange& change = GetParam();
    StoreProgram(3, 20, 5);
    const auto changeStore = [&] {
        const telvio::testing::ToolResult set =
            telvio::testing::RunTool(REGTOOL_PATH, {"set", "HKCU\\Software\\Vorkel\\Telvio\\Timer\\Program3",
                                                    change.value, change.type, change.data});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    };
    if (!change.whileCountingDown)
        changeStore();
    commandLine_ = "/p:3 /t:1000";
    ASSERT_TRUE(Start());
    if (change.whileCountingDown) {
        ASSERT_NE(command_->GetTimer(CCommand::kCountdownTimer), 0u) << ErrorLog();
        changeStore();
    }
    // Past the program's time: nothing started then.
    for (int i = 0; i < 250 && !command_->IsRecording(); ++i)
        Show(100);
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Rec/Timer.avi")));
    EXPECT_NE(ErrorLog().find(change.trace), std::string::npos) << ErrorLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartedWithAChangedRecord,
    ::testing::Values(StoredChange{"Disarmed", "Program Active", "binary", "00000000", false,
                                   "CCommand::FillCommandLineInfoEx -> Timer program 3 is refused: it is not armed"},
                      StoredChange{"NoDuration", "Duration", "binary", "00000000", false,
                                   "Timer program 3 is refused: its duration is out of range"},
                      StoredChange{"ActionOutOfRange", "Action", "binary", "07000000", false,
                                   "Timer program 3 is refused: its action is out of range"},
                      StoredChange{"InputOutOfRange", "Input Type", "binary", "03000000", false,
                                   "Timer program 3 is refused: its input is out of range"},
                      StoredChange{"DurationOfWrongSize", "Duration", "binary", "0100", false,
                                   "The stored record of timer program 3 cannot be read"},
                      StoredChange{"ActiveOfWrongType", "Program Active", "dword", "1", false,
                                   "The stored record of timer program 3 cannot be read"},
                      StoredChange{"DisarmedDuringTheCountdown", "Program Active", "binary", "00000000", true,
                                   "CCommand::StartTimerProgram -> Timer program 3 is refused: it is not armed"},
                      StoredChange{"LengthTakenDuringTheCountdown", "Duration", "binary", "00000000", true,
                                   "CCommand::StartTimerProgram -> Timer program 3 is refused"}),
    [](const ::testing::TestParamInfo<StoredChange>& info) { return std::string(info.param.name); });

} // namespace

namespace {

using namespace programtest;

// A program whose time came while neither the program nor the scheduler ran: at the next start it is disarmed,
// marked missed, and the user is told.
TEST_F(StartedWith, AProgramMissedWhileNothingRanIsMarkedAndTold) {
    StoreProgram(4, -3600, 5);
    s_skinned.clear();
    s_skinnedPlaces.clear();
    ASSERT_TRUE(Start());
    for (int i = 0; i < 20 && s_skinned.empty(); ++i)
        Show(100);
    ASSERT_EQ(s_skinned.size(), 1u) << ErrorLog();
    EXPECT_EQ(s_skinned[0].second,
              "The timer program 4 was not recorded: its time passed while neither Telvio nor the Scheduler ran. It "
              "is marked missed in the timer panel.");
    // Over a window the user sees, not the frame kept out of sight, and centred over it.
    ASSERT_EQ(s_skinnedPlaces.size(), 1u);
    const BoxPlace& place = s_skinnedPlaces[0];
    ASSERT_TRUE(place.owner);
    EXPECT_TRUE(place.ownerVisible);
    RECT work{};
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    RECT seen{};
    EXPECT_TRUE(::IntersectRect(&seen, &place.ownerRect, &work)) << "the owner is off the screen";
    EXPECT_NEAR((place.box.left + place.box.right) / 2, (place.ownerRect.left + place.ownerRect.right) / 2, 1);
    EXPECT_NEAR((place.box.top + place.box.bottom) / 2, (place.ownerRect.top + place.ownerRect.bottom) / 2, 1);
    CProgramList stored("Software\\Vorkel\\Telvio\\Timer", 8, 1, 125);
    EXPECT_EQ(stored.GetProgram(4)->IsActive(), 0);
    EXPECT_EQ(stored.GetProgram(4)->GetMissed(), 1);
    EXPECT_FALSE(command_->IsRecording());
}

} // namespace
