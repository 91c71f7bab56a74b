// Playing recordings back in the program on the simulated card: the playlist's files one after the other, pause,
// seeks, a deleted file; the file-information and capture queries; the number keypad.
#include "ProgramFixture.h"

#include "uikit/Toolbox.h"

#include "PlayList.h"
#include "PlaylistSettings.h"
#include "VideoPlaybackDevice.h"

#include "messaging/PanelMessages.h"
#include "testing/Screen.h"

#include <cmath>

namespace {

using namespace programtest;
namespace screen = telvio::testing;

class Transport : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        RecordInto("C:\\Rec\\Clip.avi");
    }
    bool Media(int command, int first = 1) {
        CCommandMediaControlMsg m(command, first, 1);
        command_->Receive(&m);
        return m.IsAccepted();
    }
    // A recording of the live picture of about the given time; its Windows name.
    CString Record(DWORD milliseconds) {
        EXPECT_TRUE(Media(CCommandMediaControlMsg::kRecord));
        const CString file = command_->GetRecordFile();
        Show(milliseconds);
        EXPECT_TRUE(Media(CCommandMediaControlMsg::kStop));
        Show(100);
        return file;
    }
    std::string Host(const CString& windowsName) {
        std::string name(static_cast<LPCSTR>(windowsName));
        std::replace(name.begin(), name.end(), '\\', '/');
        return HostPath("drive_c/" + name.substr(3));
    }
    static double ProbeNumber(const std::string& file, const std::string& entry) {
        return std::atof(capturetest::RunCommand("ffprobe -v error -select_streams v:0 -show_entries " + entry +
                                                 " -of csv=p=0 '" + file + "'")
                             .c_str());
    }
    // Pumps until the program is back on the live picture or the time is over.
    void WaitForStop(DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds && command_->IsPlaying(); t += 100)
            Show(100);
    }
};

TEST_F(Transport, PlaysTheRecordingsOneAfterTheOtherAndStopsAtTheEndWithoutLoop) {
    ASSERT_TRUE(Start());
    // An empty playlist opens the playlist panel and plays nothing.
    ui_.Clear();
    EXPECT_FALSE(Media(CCommandMediaControlMsg::kPlay));
    // The panel opens, and what it asks for on opening comes on top of the request.
    EXPECT_GE(ui_.Count<CToolboxShowMsg>(), 1);
    ASSERT_NE(command_->FindToolbox(1), nullptr);
    EXPECT_TRUE(command_->FindToolbox(1)->IsShown());
    EXPECT_FALSE(command_->IsPlaying());

    CPlaylistSettingsMsg noLoop(0, 0);
    command_->Receive(&noLoop);
    const CString first = Record(1500);
    const CString second = Record(1500);
    CPlayList* list = command_->GetPlayList();
    ASSERT_EQ(list->GetCount(), 2);
    list->GotoBeginning();
    ui_.Clear();
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kPlay));
    EXPECT_TRUE(command_->IsPlaying());
    EXPECT_STREQ(command_->GetPlaybackDevice()->GetFilename(), first);

    // The end of the first file plays the second; the end of the last stops, back on live video.
    for (int i = 0; i < 200 && command_->GetPlaybackDevice()->GetFilename() != second; ++i)
        Show(100);
    EXPECT_STREQ(command_->GetPlaybackDevice()->GetFilename(), second)
        << "position " << command_->GetPlaybackDevice()->GetPosition() << " of "
        << command_->GetPlaybackDevice()->GetDuration() << " paused " << command_->IsPaused() << "\n"
        << ErrorLog();
    EXPECT_TRUE(command_->IsPlaying());
    WaitForStop(20000);
    EXPECT_FALSE(command_->IsPlaying());
    EXPECT_EQ(ui_.media.back(), 10) << "ended with a Stop";

    // FastForward at the end of the list without loop plays nothing again; with loop it wraps and plays.
    Media(CCommandMediaControlMsg::kFastForward, 1);
    EXPECT_FALSE(command_->IsPlaying());
    CPlaylistSettingsMsg loop(0, 1);
    command_->Receive(&loop);
    Media(CCommandMediaControlMsg::kFastForward, 1);
    EXPECT_TRUE(command_->IsPlaying());
    EXPECT_STREQ(command_->GetPlaybackDevice()->GetFilename(), first);
    // Rewind and FastForward with first argument 0 change nothing.
    Media(CCommandMediaControlMsg::kFastForward, 0);
    EXPECT_STREQ(command_->GetPlaybackDevice()->GetFilename(), first);
    EXPECT_TRUE(Media(CCommandMediaControlMsg::kStop));
    EXPECT_FALSE(command_->IsPlaying());
}

// Pause holds the position; Play resumes.
TEST_F(Transport, PauseHoldsTheFileAndPlayResumes) {
    ASSERT_TRUE(Start());
    Record(3000);
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kPlay));
    // Pause and resume: the position holds while paused.
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kPause));
    EXPECT_TRUE(command_->IsPaused());
    const double held = command_->GetPlaybackDevice()->GetPosition();
    Show(500);
    EXPECT_NEAR(command_->GetPlaybackDevice()->GetPosition(), held, 0.05);
    EXPECT_TRUE(Media(CCommandMediaControlMsg::kPlay)) << "Play resumes";
    EXPECT_FALSE(command_->IsPaused());

    Show(300);
    EXPECT_GT(command_->GetPlaybackDevice()->GetPosition(), held + 0.1) << "playing on";
    EXPECT_TRUE(Media(CCommandMediaControlMsg::kStop));
    EXPECT_FALSE(command_->IsPlaying());
}

// A file moved while paused resumes from where it was moved to, and the end of a file that was paused and resumed
// still steps the playlist, time after time.
TEST_F(Transport, APausedFileResumesAfterASeekAndReachesItsEnd) {
    ASSERT_TRUE(Start());
    CPlaylistSettingsMsg noLoop(0, 0);
    command_->Receive(&noLoop);
    const CString file = Record(2000);
    CVideoPlaybackDevice* device = command_->GetPlaybackDevice();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        command_->GetPlayList()->GotoBeginning();
        ASSERT_TRUE(Media(CCommandMediaControlMsg::kPlay));
        Show(300);
        ASSERT_TRUE(Media(CCommandMediaControlMsg::kPause));
        CCommandSeekMsg seek(0.5, 0, false, false);
        command_->Receive(&seek);
        EXPECT_NEAR(device->GetPosition(), 0.5, 0.1);
        Show(300);
        EXPECT_NEAR(device->GetPosition(), 0.5, 0.1) << "held while paused";
        EXPECT_TRUE(Media(CCommandMediaControlMsg::kPlay)) << "resumes";
        EXPECT_FALSE(command_->IsPaused());
        Show(300);
        EXPECT_GT(device->GetPosition(), 0.6) << "playing on from the seek";
        // Paused and resumed again, at once and after a while, then the end: the only file of the list ends
        // playback.
        ASSERT_TRUE(Media(CCommandMediaControlMsg::kPause));
        EXPECT_TRUE(Media(CCommandMediaControlMsg::kPlay));
        Show(100);
        ASSERT_TRUE(Media(CCommandMediaControlMsg::kPause));
        Show(100);
        EXPECT_TRUE(Media(CCommandMediaControlMsg::kPlay));
        WaitForStop(10000);
        EXPECT_FALSE(command_->IsPlaying()) << "the end of the file was heard";
    }
}

TEST_F(Transport, SeeksWithinAFile) {
    ASSERT_TRUE(Start());
    Record(6000);
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kPlay));
    CVideoPlaybackDevice* device = command_->GetPlaybackDevice();
    struct Case {
        CCommandSeekMsg seek;
        double move; // the expected position: absolute when `absolute`, else the position before + move
        bool absolute;
    } cases[] = {
        {CCommandSeekMsg(1.0, 0, false, false), 1.0, true},
        {CCommandSeekMsg(0.0, 8, true, false), 2.0, false}, // a relative 8 moves 2 s
        {CCommandSeekMsg(0.0, -4, true, false), -1.0, false},
        {CCommandSeekMsg(0.0, 0, false, true), 0.0, false}, // a step on a playing, unpaused file: nothing
    };
    for (auto& c : cases) {
        const double before = device->GetPosition();
        command_->Receive(&c.seek);
        EXPECT_NEAR(device->GetPosition(), c.absolute ? c.move : before + c.move, 0.1) << before;
    }
    EXPECT_TRUE(Media(CCommandMediaControlMsg::kStop));
    EXPECT_FALSE(command_->IsPlaying());
}

TEST_F(Transport, ADeletedFileIsReportedAndTakenOffTheList) {
    ASSERT_TRUE(Start());
    const CString file = Record(1000);
    std::filesystem::remove(Host(file));
    ui_.Clear();
    s_boxes.clear();
    EXPECT_FALSE(Media(CCommandMediaControlMsg::kPlay));
    Show(300);
    EXPECT_EQ(s_boxes.size(), 1u) << "the missing-file message";
    EXPECT_EQ(ui_.Count<CCommandRemovePlaylistFileMsg>(), 1);
    EXPECT_FALSE(command_->IsPlaying());
    EXPECT_EQ(ui_.media, (std::vector<int>{10})) << "ends in the stopped state";
}

// What the video window shows about the loaded file, against ffprobe; the size is the whole size, past 4 GB.
TEST_F(Transport, TheFileInformationOfAnAviMatchesItsReader) {
    ASSERT_TRUE(Start());
    const CString file = Record(3000);
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kPlay));
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kPause));
    const std::string host = Host(file);
    CCommandFileInformationMsg info;
    command_->Receive(&info);
    ASSERT_TRUE(info.IsAccepted());
    EXPECT_STREQ(info.m_strFileName, file);
    EXPECT_NEAR(info.m_duration, ProbeNumber(host, "stream=duration"), 0.05);
    EXPECT_EQ(info.m_size.cx, static_cast<LONG>(ProbeNumber(host, "stream=width")));
    EXPECT_EQ(info.m_size.cy, static_cast<LONG>(ProbeNumber(host, "stream=height")));
    const std::string rate = capturetest::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" + host + "'");
    const auto slash = rate.find('/');
    ASSERT_NE(slash, std::string::npos) << rate;
    EXPECT_NEAR(info.m_frameRate, std::atof(rate.c_str()) / std::atof(rate.c_str() + slash + 1), 0.001);
    EXPECT_EQ(info.m_fileSize, std::filesystem::file_size(host));

    // The same file grown past 4 GB (a sparse tail): the size is not cut to 32 bits.
    const std::uintmax_t big = (5ull << 30) + 12345;
    std::filesystem::resize_file(host, big);
    CCommandFileInformationMsg again;
    command_->Receive(&again);
    EXPECT_EQ(again.m_fileSize, big);
    Media(CCommandMediaControlMsg::kStop);
}

TEST_F(Transport, CaptureQueriesAnswerWhatTheCardOffers) {
    ASSERT_TRUE(Start());
    CCommandQueryCaptureSourcesMsg sources;
    command_->Receive(&sources);
    ASSERT_TRUE(sources.IsAccepted());
    std::vector<std::pair<int, std::string>> names;
    for (const auto& [id, name] : sources.GetSources())
        names.emplace_back(id, static_cast<LPCSTR>(name));
    EXPECT_EQ(names, (std::vector<std::pair<int, std::string>>{{2, "TV Tuner"}, {0, "Composite"}, {1, "S-Video"}}))
        << "the tuner first, then composite and S-Video";
    EXPECT_EQ(sources.GetCurrentSource(), 2);
    EXPECT_FALSE(sources.IsPlaying());

    CCommandQueryCaptureFormatMsg formats;
    command_->Receive(&formats);
    ASSERT_TRUE(formats.IsAccepted());
    EXPECT_EQ(formats.GetFormats().count(1), 1u) << "uncompressed is always offered";
    EXPECT_EQ(formats.GetFormats().count(formats.GetCurrentFormat()), 1u) << "the current type is one offered";

    CCommandQuerySourceAspectRatioMsg ratio;
    command_->Receive(&ratio);
    ASSERT_TRUE(ratio.IsAccepted());
    const CSize native = command_->GetPlaybackDevice()->GetOriginalVideoSize();
    EXPECT_DOUBLE_EQ(ratio.GetAspectRatio(), static_cast<double>(native.cx) / native.cy);

    // While recording the capture-source query is only relayed.
    ASSERT_TRUE(Media(CCommandMediaControlMsg::kRecord));
    ui_.Clear();
    CCommandQueryCaptureSourcesMsg busy;
    command_->Receive(&busy);
    EXPECT_FALSE(busy.IsAccepted());
    EXPECT_EQ(ui_.Count<CCommandQueryCaptureSourcesMsg>(), 1);
    Media(CCommandMediaControlMsg::kStop);
}

// The keypad: a number is taken at once when no digit can follow, after the pause otherwise.
TEST_F(Transport, TheKeypadTakesANumberAtOnceOrAfterThePause) {
    ASSERT_TRUE(Start());
    struct Case {
        std::vector<UINT> keys;
        std::vector<int> atOnce;     // channel requests right after the keys
        std::vector<int> afterPause; // and 1500 ms later
    } cases[] = {
        {{'2', '5'}, {3025}, {3025}}, {{'1', '5'}, {}, {3015}},  {{'1', '2', '3'}, {3123}, {3123}},
        {{VK_NUMPAD4}, {}, {3004}},   {{'A', VK_SPACE}, {}, {}},
    };
    for (const Case& c : cases) {
        ui_.Clear();
        for (UINT key : c.keys) {
            CCommandKeypadMsg m(key);
            command_->Receive(&m);
        }
        EXPECT_EQ(ui_.channels, c.atOnce) << c.keys.size() << " keys, first " << c.keys[0];
        Show(1600);
        EXPECT_EQ(ui_.channels, c.afterPause) << c.keys.size() << " keys, first " << c.keys[0];
    }
    // With Ctrl held a digit is ignored.
    ui_.Clear();
    screen::KeyDown(VK_CONTROL);
    screen::PumpMessages();
    for (UINT key : {'4', '2'}) {
        CCommandKeypadMsg m(key);
        command_->Receive(&m);
    }
    screen::KeyUp(VK_CONTROL);
    screen::PumpMessages();
    Show(1600);
    EXPECT_TRUE(ui_.channels.empty());
}

} // namespace

namespace {

// Values no sender should send: nothing changes, nothing is lost.
TEST_F(Transport, RequestsWithValuesOutOfRangeChangeNothing) {
    ASSERT_TRUE(Start());
    ui_.Clear();
    for (int command : {-1, 6, 1000}) {
        CCommandMediaControlMsg m(command, 1, 1);
        command_->Receive(&m);
        EXPECT_FALSE(m.IsAccepted()) << command;
    }
    EXPECT_TRUE(ui_.media.empty()) << "dropped without relay";
    EXPECT_FALSE(command_->IsPlaying());
    EXPECT_FALSE(command_->IsRecording());

    for (int source : {-1, 3, 77}) {
        CCommandSetSourceMsg m(source, 0);
        command_->Receive(&m);
        EXPECT_FALSE(m.IsAccepted()) << source;
    }
    EXPECT_EQ(command_->GetVideoInput(), 2);

    CCommandAddChannelStateMsg state(7);
    command_->Receive(&state);
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    EXPECT_TRUE(command_->IsRecording()) << "the panel is not taken for busy";
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 1);
    command_->Receive(&stop);

    ui_.Clear();
    CPlaylistSettingsMsg other(9, 1);
    command_->Receive(&other);
    EXPECT_EQ(ui_.Count<CPlaylistSettingsMsg>(), 1) << "only relayed";
    CCommandKeypadMsg key(0xFFFF);
    command_->Receive(&key);
    Show(1600);
    EXPECT_TRUE(ui_.channels.empty());
    CRequestChannelInfoMsg none(100000);
    command_->Receive(&none);
    EXPECT_EQ(none.GetChannel(), nullptr);
}

} // namespace
