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
    void StoreProgram(unsigned number, int secondsAhead, unsigned channel) {
        ASSERT_TRUE(Start(false));
        CProgram* program = command_->GetTimerSettings()->GetProgramList()->GetProgram(number);
        ASSERT_NE(program, nullptr);
        program->SetDateTime(COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 0, secondsAhead));
        program->SetDuration(1);
        program->SetInputType(2);
        program->SetChannel(channel);
        program->SetAction(0);
        program->SetOccurence(CProgram::kOnce);
        program->SetFileName("C:\\Rec\\Timer.avi");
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
    // The file joins a new playlist, whose panel is asked to play it; the play request then plays it.
    EXPECT_TRUE(command_->GetPlayList()->SearchFile("C:\\Clips\\clip.mpg"));
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 1, 0);
    command_->Receive(&play);
    for (int i = 0; i < 20 && !command_->IsPlaying(); ++i)
        Show(100);
    EXPECT_TRUE(command_->IsPlaying()) << ErrorLog();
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

} // namespace
