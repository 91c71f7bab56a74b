// Orders a user gives at start or while the program runs that the program must not take as they come: a channel
// the card cannot take or the tuner refuses, a wake-up for a program disarmed since, an input change during a
// recording; and the settings the last session left (captions on, time shift at launch).
#include "ProgramFixture.h"

#include "CCSettings.h"
#include "ClosedCaptioningOverlay.h"
#include "OverlayItems.h"
#include "PlayList.h"
#include "PlaylistSettings.h"
#include "Program.h"
#include "ProgramList.h"
#include "RecordSettings.h"
#include "TimerSettings.h"
#include "VideoPlaybackDevice.h"
#include "channels/ChannelList.h"
#include "messaging/PanelMessages.h"
#include "testing/Drives.h"
#include "win32/prefix.h"

namespace {

using namespace programtest;

class StartupOrders : public ProgramTest {
protected:
    int DeviceChannel() { return command_->GetPlaybackDevice()->GetChannel(); }
};

struct RefusedChannel {
    const char* name;
    const char* commandLine;
    const char* trace;
};

void PrintTo(const RefusedChannel& c, std::ostream* os) {
    *os << c.name;
}

class StartupRefusedChannel : public StartupOrders, public ::testing::WithParamInterface<RefusedChannel> {};

TEST_P(StartupRefusedChannel, IsTracedAndTheProgramStartsOnItsLastGoodChannel) {
    const RefusedChannel& c = GetParam();
    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
    commandLine_ = c.commandLine;
    ASSERT_TRUE(Start());
    EXPECT_TRUE(s_boxes.empty()) << "no unrecoverable error";
    EXPECT_EQ(DeviceChannel(), 3);
    EXPECT_EQ(command_->GetChannelList()->GetCurrentChannel()->GetChannelNumber(), 3);
    EXPECT_NE(ErrorLog().find(c.trace), std::string::npos) << ErrorLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupRefusedChannel,
    ::testing::Values(RefusedChannel{"Above16Bits", "/c:65540 /s:tuner /i:cable", "Channel 65540 is out of range"},
                      RefusedChannel{"Huge", "/c:99999 /s:tuner /i:cable", "Channel 99999 is out of range"},
                      RefusedChannel{"NotInTheTable", "/c:900 /s:tuner /i:cable", "Unable to tune channel 900"}),
    [](const ::testing::TestParamInfo<RefusedChannel>& info) { return std::string(info.param.name); });

TEST_F(StartupOrders, AWakeUpForAProgramDisarmedSinceStartsNothing) {
    ASSERT_TRUE(Start());
    CProgram* program = command_->GetTimerSettings()->GetProgramList()->GetProgram(5);
    ASSERT_NE(program, nullptr);
    program->SetDateTime(COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 0, 5));
    program->SetDuration(1);
    program->SetActive(1);
    // The scheduler's panel disarmed it in the store; the program's copy still says armed.
    {
        CProgramList stored("Software\\Vorkel\\Telvio\\Timer", 8, 1, 125);
        stored.GetProgram(5)->SetActive(0);
        stored.GetProgram(5)->Save();
    }
    ::SendMessageA(command_->m_hWnd, CCommand::s_nWakeUpMsg, 5, static_cast<LPARAM>(::GetTickCount()));
    EXPECT_EQ(command_->GetTimer(CCommand::kCountdownTimer), 0u);
    Show(7000);
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_NE(ErrorLog().find("Timer program 5 is not armed"), std::string::npos);
}

TEST_F(StartupOrders, TheInputDoesNotChangeDuringARecording) {
    RecordInto("C:\\Rec\\Show.avi");
    ASSERT_TRUE(Start());
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    ASSERT_TRUE(command_->IsRecording());
    const int input = command_->GetVideoInput();
    Show(3000);
    CCommandSetSourceMsg change(input == 2 ? 0 : 2, 0);
    command_->Receive(&change);
    EXPECT_EQ(command_->GetVideoInput(), input);
    EXPECT_TRUE(command_->IsRecording());
    Show(3000);
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 1);
    command_->Receive(&stop);
    const std::string probe = capturetest::RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                                      HostPath("drive_c/Rec/Show.avi") + "'");
    EXPECT_GT(std::atof(probe.c_str()), 5.0) << "nothing recorded is lost";
}

TEST_F(StartupOrders, CaptionsLeftOnAreShownAtTheNextStart) {
    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Closed Captioning", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const BYTE on = 1;
    RegSetValueExA(k, "Show", 0, REG_BINARY, &on, 1);
    RegCloseKey(k);
    ASSERT_TRUE(Start());
    ASSERT_TRUE(command_->GetCCSettings()->GetShow());
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
        Show(200);
        shown = OverlayHolds<CClosedCaptioningOverlay>(command_);
    }
    EXPECT_TRUE(shown) << "the captions left on are shown";
}

class StartupTimeShift : public StartupOrders {
protected:
    telvio::sim::MachineConfig Machine() override { return SecondFamilyMachine(); }
};

TEST_F(StartupTimeShift, TimeShiftAtLaunchStartsIt) {
    SetUserInt("Software\\Vorkel\\Telvio\\TimeShift\\", "TimeShiftOn", 2);
    ASSERT_TRUE(Start());
    for (int i = 0; i < 100 && !command_->IsTimeShifting(); ++i)
        Show(200);
    EXPECT_TRUE(command_->IsTimeShifting()) << ErrorLog();
}

// Time shift at launch with no room for its buffer does not start: the panels know nothing runs, so the record
// panel still offers to measure its drive.
TEST_F(StartupTimeShift, ATimeShiftAtLaunchThatDoesNotStartLeavesThePanelsIdle) {
    SetUserInt("Software\\Vorkel\\Telvio\\TimeShift\\", "TimeShiftOn", 2);
    telvio::testing::SetDiskFreeSpaceForTesting('C', 10ull << 20);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\DiskrateResults", 0, KEY_ALL_ACCESS, &key) ==
        ERROR_SUCCESS) {
        RegDeleteValueA(key, "C:\\");
        RegCloseKey(key);
    }
    const bool started = Start();
    telvio::testing::ClearDiskFreeSpaceForTesting('C');
    ASSERT_TRUE(started);
    Show(500);
    ASSERT_FALSE(command_->IsTimeShifting());
    s_answer = IDCANCEL;
    s_skinned.clear();
    CToolboxShowMsg show(3, 1); // the record panel
    command_->Receive(&show);
    for (int i = 0; i < 40 && s_skinned.empty(); ++i)
        Show(50);
    s_answer = IDOK;
    ASSERT_EQ(s_skinned.size(), 1u) << "the drive question";
    EXPECT_EQ(s_skinned[0].second, LibraryText(1354));
}

} // namespace

namespace {

using namespace programtest;

// A close right after the record key: the file left behind is none, or one that a reader takes whole.
TEST_F(StartupOrders, ACloseBeforeTheFirstFrameLeavesNoUnreadableFile) {
    RecordInto("C:\\Rec\\Short.avi");
    ASSERT_TRUE(Start());
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    ASSERT_TRUE(command_->IsRecording());
    const CString file = command_->GetRecordFile();
    std::string host(static_cast<LPCSTR>(file));
    std::replace(host.begin(), host.end(), '\\', '/');
    host = HostPath("drive_c/" + host.substr(3));
    Show(100);
    Close();
    if (std::filesystem::exists(host)) {
        const std::string probe = capturetest::RunCommand("ffprobe -v error -count_frames -select_streams v "
                                                          "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                                          host + "' 2>&1");
        EXPECT_GT(std::atoi(probe.c_str()), 0) << "an unreadable file was left: " << probe;
    }
}

} // namespace

namespace {

using namespace programtest;

// A 24-bit BMP of the given size in one colour.
void WriteBmp(const std::string& path, int width, int height, BYTE shade) {
    const int stride = (width * 3 + 3) & ~3;
    const DWORD imageSize = static_cast<DWORD>(stride * height);
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + imageSize;
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biSizeImage = imageSize;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    const std::vector<char> pixels(imageSize, static_cast<char>(shade));
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
}

// A still picture shows for the slideshow delay, then the playlist moves on as at the end of a file: the second
// picture plays for its own delay, and with no loop the play ends after it.
TEST_F(StartupOrders, ASlideshowMovesOnAfterItsDelay) {
    std::filesystem::create_directories(HostPath("drive_c/Shots"));
    WriteBmp(HostPath("drive_c/Shots/One.bmp"), 320, 240, 0x40);
    WriteBmp(HostPath("drive_c/Shots/Two.bmp"), 320, 240, 0xC0);
    SetUserInt("Software\\Vorkel\\Telvio\\Properties", "Slideshow Delay", 2);
    ASSERT_TRUE(Start());
    CPlayList* list = command_->GetPlayList();
    list->NewPlaylist();
    ASSERT_TRUE(list->AddFile("C:\\Shots\\One.bmp"));
    ASSERT_TRUE(list->AddFile("C:\\Shots\\Two.bmp"));
    list->SetCurrentFile("C:\\Shots\\One.bmp");
    command_->GetPlaylistSettings()->SetLoopPlayList(0);
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 1, 1);
    command_->Receive(&play);
    ASSERT_TRUE(command_->IsPlaying()) << ErrorLog();
    ASSERT_TRUE(command_->GetPlaybackDevice()->IsStill());
    EXPECT_NE(command_->GetTimer(CCommand::kSlideshowTimer), 0u);
    const DWORD started = ::GetTickCount();
    auto playing = [&](const char* name) {
        return command_->IsPlaying() && command_->GetPlaybackDevice()->GetFilename() == CString(name);
    };
    for (int i = 0; i < 100 && playing("C:\\Shots\\One.bmp"); ++i)
        Show(100);
    const DWORD first = ::GetTickCount() - started;
    EXPECT_GE(first, 1900u) << "the first shown for its delay";
    EXPECT_LE(first, 4000u);
    ASSERT_TRUE(playing("C:\\Shots\\Two.bmp")) << "the slideshow moved on to the second picture\n" << ErrorLog();
    EXPECT_TRUE(command_->GetPlaybackDevice()->IsStill());
    EXPECT_EQ(list->GetCount(), 2) << "no picture was removed from the list";
    for (int i = 0; i < 100 && command_->IsPlaying(); ++i)
        Show(100);
    const DWORD both = ::GetTickCount() - started;
    EXPECT_FALSE(command_->IsPlaying()) << "the slideshow ended after the last picture";
    EXPECT_GE(both, 3800u) << "the second shown for its delay";
    EXPECT_LE(both, 8000u);
    EXPECT_EQ(command_->GetTimer(CCommand::kSlideshowTimer), 0u);
}

} // namespace

namespace {

using namespace programtest;

// A damaged machine hive (cut in half): one message that names the file and the install step, and the program
// ends with a code that says so; a damaged user hive: one message, and the program starts.
TEST_F(StartupOrders, ADamagedMachineHiveIsToldOnceAndEndsTheProgram) {
    // Writes reach the hive lazily: what the set-up wrote goes to the file before the file is cut.
    ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    const std::string hive = HostPath("system.reg");
    const auto size = std::filesystem::file_size(hive);
    std::filesystem::resize_file(hive, size / 2);
    telvio::win32::SetPrefixRootForTesting(prefix_); // the store reads the hives afresh
    EXPECT_FALSE(Start(false));
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_NE(s_boxes[0].find("system.reg"), std::string::npos) << s_boxes[0];
    EXPECT_NE(s_boxes[0].find("telvio-setup"), std::string::npos) << s_boxes[0];
    EXPECT_EQ(app_->ExitInstance(), 3);
    app_.reset();
}

TEST_F(StartupOrders, ADamagedUserHiveIsToldOnceAndTheProgramStarts) {
    ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    {
        std::ofstream out(HostPath("user.reg"), std::ios::app | std::ios::binary);
        out << "[Software\\\\Vorkel\\x01\\x02]\n\"broken\n";
    }
    telvio::win32::SetPrefixRootForTesting(prefix_); // the store reads the hives afresh
    ASSERT_TRUE(Start());
    ASSERT_EQ(s_boxes.size(), 1u);
    EXPECT_NE(s_boxes[0].find("user.reg"), std::string::npos) << s_boxes[0];
}

} // namespace

namespace {

using namespace programtest;

// Without a display no box waits: what the start-up has to say goes to standard error and the log, and a start
// that cannot go on ends with a code that says so, not 0.
enum class Headless { kDamagedMachineHive, kNeverSetUp, kDamagedUserHive };

class HeadlessStart : public StartupOrders, public ::testing::WithParamInterface<Headless> {};

TEST_P(HeadlessStart, TheMessageGoesToTheOutputAndTheLog) {
    telvio::user::SetSomeoneSeesWindowsForTesting(false);
    bool starts = false;
    int code = 0;
    std::string told;
    switch (GetParam()) {
    case Headless::kDamagedMachineHive: {
        ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
        const std::string hive = HostPath("system.reg");
        std::filesystem::resize_file(hive, std::filesystem::file_size(hive) / 2);
        telvio::win32::SetPrefixRootForTesting(prefix_);
        code = CKestoApp::kExitMachineSettingsDamaged;
        told = "system.reg";
        break;
    }
    case Headless::kNeverSetUp:
        SetMachineValue("Software\\Vorkel\\Telvio\\Tuneway", "AlreadyRun", 0);
        code = CKestoApp::kExitNotSetUp;
        told = "Tuneway";
        break;
    case Headless::kDamagedUserHive: {
        ASSERT_EQ(RegFlushKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
        {
            std::ofstream out(HostPath("user.reg"), std::ios::app | std::ios::binary);
            out << "[Software\\\\Vorkel\\x01\\x02]\n\"broken\n";
        }
        telvio::win32::SetPrefixRootForTesting(prefix_);
        starts = true;
        told = "user.reg";
        break;
    }
    }
    ::testing::internal::CaptureStderr();
    const bool started = Start(false);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(started, starts);
    EXPECT_TRUE(s_boxes.empty()) << "a box waited: " << s_boxes.front();
    EXPECT_NE(output.find(told), std::string::npos) << output;
    // The log's folder is a value of the machine hive: with that hive damaged the log has no place.
    if (GetParam() != Headless::kDamagedMachineHive) {
        EXPECT_NE(ErrorLog().find(told), std::string::npos) << "not in the log";
    }
    if (!started) {
        EXPECT_EQ(app_->ExitInstance(), code);
        app_.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeadlessStart,
                         ::testing::Values(Headless::kDamagedMachineHive, Headless::kNeverSetUp,
                                           Headless::kDamagedUserHive));

} // namespace
