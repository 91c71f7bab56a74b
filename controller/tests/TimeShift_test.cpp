// Time shift in the program on a board and processor that carry it: a transport key starts it on demand and
// pauses once decoding runs, the free-space rule, the moves of the decoding point and the stop that deletes the
// buffer.
#include "ProgramFixture.h"

#include "uikit/Toolbox.h"

#include "TSVideoPlaybackDevice.h"
#include "VolumeOutMaster.h"

#include "dshow/uuids.h"
#include "messaging/PanelMessages.h"
#include "testing/ComServers.h"
#include "testing/Cpu.h"
#include "testing/Drives.h"
#include "testing/VideoWindows.h"
#include "videownd/VideoWnd.h"

namespace {

using namespace programtest;

class TimeShift : public ProgramTest {
protected:
    telvio::sim::MachineConfig Machine() override { return SecondFamilyMachine(); }
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(telvio::testing::SetCpuForTesting({2, 6, 5, 590}));
        SetUserInt("Software\\Vorkel\\Telvio\\TimeShift\\", "TimeShiftOn", 0);
        SetUserDword("Software\\Vorkel\\Telvio\\TimeShift\\", "FileSize", 100);
    }
    void TearDown() override {
        ProgramTest::TearDown();
        telvio::testing::ClearDiskFreeSpaceForTesting('C');
        telvio::testing::ClearCpuForTesting();
    }
    CTSVideoPlaybackDevice* Device() { return dynamic_cast<CTSVideoPlaybackDevice*>(command_->GetPlaybackDevice()); }
    // A key of the remotes as pressed on the idle live picture.
    void Key(int command) {
        CCommandMediaControlMsg m(command, 1, 0);
        command_->Receive(&m);
    }
    // Time shift from the remote's button with room for its buffer, until its wait dialog has closed.
    void StartTimeShiftUntilDecoding() {
        telvio::testing::SetDiskFreeSpaceForTesting('C', 200ull << 20);
        CCommandTimeshiftStartMsg start(true);
        command_->Receive(&start);
        ASSERT_TRUE(start.IsAccepted());
        WaitFor([&] { return !command_->HasWaitDialog(); }, 10000);
        ASSERT_FALSE(command_->HasWaitDialog());
    }
    void WaitFor(const std::function<bool()>& done, DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds && !done(); t += 100)
            Show(100);
    }
};

// The (position, length) reports the controller sends the time-shift bar.
struct BarUpdates : CReceiver {
    ~BarUpdates() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (auto* m = dynamic_cast<CTimeshiftUpdateProgressbarMsg*>(message))
            updates.emplace_back(m->GetPosition(), m->GetLength());
    }
    std::vector<std::pair<int, int>> updates;
};

TEST_F(TimeShift, AKeyStartsItOnDemandWithRoomForTheBufferAndStopDeletesTheBuffer) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(command_->IsTimeShiftCapable());
    ASSERT_NE(Device(), nullptr);

    // 99 MB free: refused, the time-shift panel opens so the user can choose another folder or size.
    telvio::testing::SetDiskFreeSpaceForTesting('C', 99ull << 20);
    ui_.Clear();
    Key(CCommandMediaControlMsg::kPlay);
    EXPECT_FALSE(command_->IsTimeShifting());
    // The panel opens, and what it asks for on opening comes on top of the request.
    EXPECT_GE(ui_.Count<CToolboxShowMsg>(), 1);
    ASSERT_NE(command_->FindToolbox(13), nullptr);
    EXPECT_TRUE(command_->FindToolbox(13)->IsShown());
    EXPECT_TRUE(ui_.media.empty()) << "the key itself is not relayed";

    // 100 MB: accepted; the wait dialog shows until decoding begins, then the picture pauses. No renderer's
    // window shows outside the video window meanwhile (over the remote), nor at any later step.
    const HWND video = command_->GetVideoWnd()->GetSafeHwnd();
    auto nothingOutside = [&](const char* step) {
        EXPECT_EQ(telvio::testing::RenderersShownOutside(video), "") << step;
    };
    nothingOutside("live");
    telvio::testing::SetDiskFreeSpaceForTesting('C', 100ull << 20);
    ui_.Clear();
    Key(CCommandMediaControlMsg::kPlay);
    ASSERT_TRUE(command_->IsTimeShifting()) << ErrorLog();
    EXPECT_TRUE(command_->HasWaitDialog());
    EXPECT_EQ(ui_.Count<CTimeshiftStartMsg>(), 1);
    EXPECT_EQ(ui_.Count<CTimeshiftUpdateMaxTimeMsg>(), 1);
    WaitFor(
        [&] {
            nothingOutside("waiting");
            return !command_->HasWaitDialog();
        },
        10000);
    nothingOutside("decoding");
    EXPECT_FALSE(command_->HasWaitDialog()) << "decoding began";
    WaitFor([&] { return Device()->IsDecodePaused(); }, 3000);
    EXPECT_TRUE(Device()->IsDecodePaused()) << "paused when decoding began, as the key asked";
    EXPECT_EQ(ui_.Count<CCommandLockInputMsg>(), 2) << "locked while the graph was rebuilt, then unlocked";
    Show(2000);

    // Stop and Record inside the buffer change nothing and are only relayed.
    ui_.Clear();
    Key(CCommandMediaControlMsg::kRecord);
    Key(CCommandMediaControlMsg::kStop);
    EXPECT_FALSE(command_->IsRecording());
    EXPECT_TRUE(command_->IsTimeShifting());
    EXPECT_EQ(ui_.media, (std::vector<int>{50, 10}));

    // Jump to live resumes first; instant replay goes back behind live; the bar moves the decoding point.
    CCommandTimeshiftJumpToLiveMsg live;
    command_->Receive(&live);
    EXPECT_FALSE(Device()->IsDecodePaused());
    Show(1000);
    CCommandTimeshiftInstantReplayMsg replay;
    command_->Receive(&replay);
    Show(500);
    EXPECT_FALSE(Device()->IsDecodeRunning()) << "behind live after the replay";
    CTimeshiftNewPositionMsg bar(1);
    command_->Receive(&bar);
    Show(500);
    double buffered = 0, livePoint = 0, position = 0;
    int outOfRange = 0;
    Device()->GetCircularBufferState(&buffered, &livePoint, &position, &outOfRange);
    EXPECT_LT(position, livePoint);
    nothingOutside("behind live");
    Show(1200);
    EXPECT_GT(ui_.Count<CTimeshiftUpdateProgressbarMsg>(), 0) << "the bar is kept up to date";

    // The time-shift sound check names the line the volume buttons use.
    CCommandCheckTimeShiftAudioMsg audio;
    command_->Receive(&audio);
    EXPECT_TRUE(audio.IsAccepted());

    // Stop: live video back, the buffer file gone.
    const std::string buffer = HostPath("drive_c/VorkelTimeShift.mpg");
    EXPECT_TRUE(std::filesystem::exists(buffer));
    CCommandTimeshiftStartMsg stop(false);
    command_->Receive(&stop);
    EXPECT_TRUE(stop.IsAccepted());
    EXPECT_FALSE(command_->IsTimeShifting());
    EXPECT_FALSE(command_->HasWaitDialog());
    EXPECT_FALSE(std::filesystem::exists(buffer));
    EXPECT_EQ(command_->GetTimer(CCommand::kTimeShiftBarTimer), 0u);
    Show(300);
    nothingOutside("stopped");
}

// While a recording runs a start request is dropped without an answer.
TEST_F(TimeShift, AStartWhileRecordingIsDropped) {
    ASSERT_TRUE(Start());
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    ASSERT_TRUE(command_->IsRecording());
    CCommandTimeshiftStartMsg start(true);
    command_->Receive(&start);
    EXPECT_FALSE(start.IsAccepted());
    EXPECT_FALSE(command_->IsTimeShifting());
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 1);
    command_->Receive(&stop);
}

// A start whose graph cannot be built (the machine's audio capture filter unregistered, which live video does not
// use) tells the user and leaves the live station on the screen, moving; registered again, time shift starts.
TEST_F(TimeShift, AStartWhoseGraphCannotBeBuiltLeavesTheLivePictureAndCanBeTriedAgain) {
    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
    ASSERT_TRUE(Start());
    telvio::testing::ScopedServerUnregistered audioCapture(CLSID_AudioRecord);
    ASSERT_TRUE(audioCapture.Unregistered());
    // The station's name (line 0) or its frame counter (line 2) as the video rectangle shows it.
    const auto shown = [&](int line) {
        CRect rect = command_->GetVideoWnd()->GetVideoRect();
        ::MapWindowPoints(command_->GetVideoWnd()->m_hWnd, nullptr, reinterpret_cast<POINT*>(&rect), 2);
        auto shot = Shot("live.png");
        if (!shot)
            return std::string("no screenshot");
        const std::ptrdiff_t pitch =
            reinterpret_cast<const std::uint8_t*>(shot->Row(1)) - reinterpret_cast<const std::uint8_t*>(shot->Row(0));
        auto* top = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot->Row(rect.top))) + 4 * rect.left;
        return ReadShownText(top, pitch, line, rect.Width(), rect.Height());
    };

    telvio::testing::SetDiskFreeSpaceForTesting('C', 200ull << 20);
    s_skinned.clear();
    CCommandTimeshiftStartMsg start(true);
    command_->Receive(&start);
    EXPECT_FALSE(start.IsAccepted());
    EXPECT_FALSE(command_->IsTimeShifting());
    EXPECT_FALSE(command_->HasWaitDialog());
    ASSERT_EQ(s_skinned.size(), 1u) << ErrorLog();
    EXPECT_EQ(s_skinned[0].second, "Time shift could not be started.");
    Show(500);
    EXPECT_EQ(shown(0), "METRO 3") << ErrorLog();
    const std::string frame = shown(2);
    Show(700);
    EXPECT_NE(shown(2), frame) << "the live picture moves";

    ASSERT_TRUE(audioCapture.Restore());
    ASSERT_NO_FATAL_FAILURE(StartTimeShiftUntilDecoding());
    EXPECT_TRUE(command_->IsTimeShifting());
    CCommandTimeshiftStartMsg stop(false);
    command_->Receive(&stop);
    EXPECT_FALSE(command_->IsTimeShifting());
}

} // namespace

namespace {

// Picture in picture exists only while time shift is on; stopping time shift closes it first.
TEST_F(TimeShift, PictureInPictureLastsWhileTimeShiftIsOn) {
    ASSERT_TRUE(Start());
    CCommandPIPMsg early(0, true);
    command_->Receive(&early);
    EXPECT_FALSE(early.IsAccepted());
    EXPECT_NE(ErrorLog().find("Cannot enable Picture-In-Picture, not timeshifting!"), std::string::npos);

    telvio::testing::SetDiskFreeSpaceForTesting('C', 200ull << 20);
    CCommandTimeshiftStartMsg start(true);
    command_->Receive(&start);
    ASSERT_TRUE(start.IsAccepted());
    WaitFor([&] { return !command_->HasWaitDialog(); }, 10000);
    CCommandPIPMsg on(0, true);
    command_->Receive(&on);
    EXPECT_TRUE(on.IsAccepted());
    EXPECT_TRUE(command_->IsPIP());
    CCommandPIPMsg swap(1, true);
    command_->Receive(&swap);
    EXPECT_TRUE(swap.IsAccepted());
    Show(500);
    ui_.Clear();
    CCommandTimeshiftStartMsg stop(false);
    command_->Receive(&stop);
    EXPECT_TRUE(stop.IsAccepted());
    EXPECT_FALSE(command_->IsPIP()) << "closed first";
    EXPECT_EQ(ui_.Count<CVideoWndDestroyPIPWndMsg>(), 1);
    EXPECT_FALSE(command_->IsTimeShifting());
}

} // namespace

namespace {

// A buffer file the drive refuses a block: time shift ends with its message, the live picture is back and the
// buffer is gone, whether decoding had begun or not (before it begins, the wait would otherwise never end).
TEST_F(TimeShift, ARefusedBlockEndsTimeShiftBeforeAndAfterDecodingBegins) {
    struct Case {
        const char* name;
        bool decoding;
    } cases[] = {{"waiting for data", false}, {"decoding", true}};
    ASSERT_TRUE(Start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        telvio::testing::SetDiskFreeSpaceForTesting('C', 200ull << 20);
        CCommandTimeshiftStartMsg start(true);
        command_->Receive(&start);
        ASSERT_TRUE(start.IsAccepted());
        if (c.decoding) {
            WaitFor([&] { return !command_->HasWaitDialog(); }, 10000);
            ASSERT_FALSE(command_->HasWaitDialog());
        }
        const std::string buffer = HostPath("drive_c/VorkelTimeShift.mpg");
        Show(100); // the wait dialog, if up, is seen before the count begins
        ui_.Clear();
        s_boxes.clear();
        // Nothing is left on the drive: the encoder's next block is refused.
        std::error_code error;
        const auto written = std::filesystem::file_size(buffer, error);
        telvio::testing::SetDiskFreeSpaceForTesting('C', 0);
        WaitFor([&] { return !command_->IsTimeShifting(); }, 5000);
        EXPECT_FALSE(command_->IsTimeShifting()) << "written " << written;
        EXPECT_EQ(command_->GetTimer(CCommand::kTimeShiftReadyTimer), 0u);
        EXPECT_EQ(command_->GetTimer(CCommand::kTimeShiftBarTimer), 0u);
        EXPECT_FALSE(command_->HasWaitDialog());
        EXPECT_FALSE(std::filesystem::exists(buffer));
        Show(300);
        EXPECT_EQ(s_boxes.size(), 1u) << "one message";
        EXPECT_EQ(ui_.Count<CRemoteUncheckTimeshiftButtonMsg>(), 1);
        EXPECT_GE(ui_.Count<CTimeshiftStartMsg>(), 1) << "the panels hear time shift stopped";
        telvio::testing::ClearDiskFreeSpaceForTesting('C');
        Show(300);
    }
}

} // namespace

namespace {

// A line's mute as the mixer holds it, by line id; -1 when it has none.
int MixerMute(DWORD lineId) {
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return -1;
    MIXERCONTROLA control{};
    control.cbStruct = sizeof control;
    MIXERLINECONTROLSA controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = lineId;
    controls.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    int result = -1;
    if (mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(mixer), &controls,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) == MMSYSERR_NOERROR) {
        MIXERCONTROLDETAILS_BOOLEAN value{};
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = control.dwControlID;
        details.cChannels = 1;
        details.cbDetails = sizeof value;
        details.paDetails = &value;
        if (mixerGetControlDetailsA(reinterpret_cast<HMIXEROBJ>(mixer), &details,
                                    MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) == MMSYSERR_NOERROR)
            result = value.fValue ? 1 : 0;
    }
    mixerClose(mixer);
    return result;
}

DWORD SourceLine(const char* name) {
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
        return 0;
    DWORD id = 0;
    for (DWORD source = 0; id == 0; ++source) {
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        line.dwSource = source;
        if (mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(mixer), &line,
                              MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) != MMSYSERR_NOERROR)
            break;
        if (std::string(line.szName) == name)
            id = line.dwLineID;
    }
    mixerClose(mixer);
    return id;
}

// Where the sound comes from while the decoding point moves: behind live the time-shifted sound of the wave-out
// line is heard and the live line is muted (sequence A), at live the other way round (sequence B).
TEST_F(TimeShift, TheMixerFollowsTheDecodingPoint) {
    ASSERT_TRUE(Start());
    ASSERT_NO_FATAL_FAILURE(StartTimeShiftUntilDecoding());
    Show(1500);
    const DWORD wave = SourceLine("Wave Out");
    const DWORD live = command_->GetVolume()->GetSelectedLine();
    ASSERT_NE(wave, 0u);
    ASSERT_NE(wave, live);
    EXPECT_EQ(MixerMute(live), 0) << "live sound while decoding runs at live";
    EXPECT_EQ(MixerMute(wave), 1);

    struct Step {
        const char* name;
        std::function<void()> act;
        bool behindLive; // sequence A, else B
    } steps[] = {
        {"pause", [&] { Key(CCommandMediaControlMsg::kPause); }, true},
        {"resume", [&] { Key(CCommandMediaControlMsg::kPause); }, true},
        {"jump to live",
         [&] {
             CCommandTimeshiftJumpToLiveMsg m;
             command_->Receive(&m);
         },
         false},
        {"instant replay",
         [&] {
             CCommandTimeshiftInstantReplayMsg m;
             command_->Receive(&m);
         },
         true},
        {"jump to live again",
         [&] {
             CCommandTimeshiftJumpToLiveMsg m;
             command_->Receive(&m);
         },
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        Show(500);
        EXPECT_EQ(MixerMute(wave), step.behindLive ? 0 : 1) << "the time-shifted sound";
        EXPECT_EQ(MixerMute(live), step.behindLive ? 1 : 0) << "the live sound";
        EXPECT_EQ(command_->GetVolume()->GetSelectedLine(), live) << "the volume buttons keep their line";
    }
    CCommandTimeshiftStartMsg stop(false);
    command_->Receive(&stop);
    EXPECT_EQ(MixerMute(live), 0) << "live sound after time shift";
}

} // namespace

namespace {

// Behind live a channel change is refused unless a picture-in-picture window is up; with the time-shifted
// picture in the main window the channel changes at once, the sound lines left as they were.
TEST_F(TimeShift, BehindLiveTheChannelChangesOnlyWithPictureInPicture) {
    ASSERT_TRUE(Start());
    ASSERT_NO_FATAL_FAILURE(StartTimeShiftUntilDecoding());
    Show(1000);
    Key(CCommandMediaControlMsg::kPause);
    Show(500);
    CTSVideoPlaybackDevice* ts = Device();
    ASSERT_NE(ts, nullptr);
    ASSERT_FALSE(ts->IsDecodeRunning()) << "paused behind live";
    const auto channelUp = [&] {
        CCommandChannelControlMsg up(CCommandChannelControlMsg::kNext, 0, 0);
        command_->Receive(&up);
        Show(300);
        return up.IsAccepted();
    };
    const int first = command_->GetPlaybackDevice()->GetChannel();
    EXPECT_FALSE(channelUp()) << "no picture-in-picture";
    EXPECT_EQ(command_->GetPlaybackDevice()->GetChannel(), first);

    CCommandPIPMsg on(0, true);
    command_->Receive(&on);
    ASSERT_TRUE(on.IsAccepted());
    // The time-shifted picture in the main window, live video in the small one: the device's swapped state.
    ASSERT_TRUE(ts->IsPIPSwapped());
    Show(300);
    const DWORD wave = SourceLine("Wave Out");
    const DWORD live = command_->GetVolume()->GetSelectedLine();
    const int waveMute = MixerMute(wave), liveMute = MixerMute(live);
    EXPECT_TRUE(channelUp()) << "the picture-in-picture window shows live video";
    const int second = command_->GetPlaybackDevice()->GetChannel();
    EXPECT_NE(second, first);
    EXPECT_EQ(MixerMute(wave), waveMute);
    EXPECT_EQ(MixerMute(live), liveMute) << "tuned at once, the sound lines left alone";

    CCommandPIPMsg swap(1, true);
    command_->Receive(&swap);
    ASSERT_TRUE(swap.IsAccepted());
    ASSERT_FALSE(ts->IsPIPSwapped());
    EXPECT_TRUE(channelUp()) << "live video in the main window";
    EXPECT_NE(command_->GetPlaybackDevice()->GetChannel(), second);

    CCommandTimeshiftStartMsg stop(false);
    command_->Receive(&stop);
    EXPECT_FALSE(command_->IsTimeShifting());
}

// Paused from the live point: the bar's reports keep the play point where the picture stood (its clock stands
// still) while the buffer grows past it, so the bar shows the delay growing, not the live point.
TEST_F(TimeShift, WhilePausedTheBarsPlayPointStandsAndFallsBehindLive) {
    ASSERT_TRUE(Start());
    StartTimeShiftUntilDecoding();
    ASSERT_TRUE(command_->IsTimeShifting()) << ErrorLog();
    ASSERT_FALSE(Device()->IsDecodePaused());
    BarUpdates bar;
    bar.AddToDispatcher(command_);
    Show(3000);
    Key(CCommandMediaControlMsg::kPause);
    ASSERT_TRUE(Device()->IsDecodePaused());
    Show(1500);
    bar.updates.clear();
    Show(5000);
    ASSERT_GE(bar.updates.size(), 3u);
    const auto [firstAt, firstLength] = bar.updates.front();
    const auto [lastAt, lastLength] = bar.updates.back();
    EXPECT_LT(lastAt, lastLength) << "behind live";
    EXPECT_LE(std::abs(lastAt - firstAt), 1) << "the play point stands";
    EXPECT_GE(lastLength - lastAt, firstLength - firstAt + 2) << "the delay grows";
}

// Paused until the writer overwrites the paused picture: the bar's timer resumes play from the oldest pictures
// held, and the update it sends in that tick shows where play went on, not the overwritten place.
TEST_F(TimeShift, ThePauseTheWriterOvertakesResumesAndTheBarShowsWherePlayWent) {
    SetUserDword("Software\\Vorkel\\Telvio\\TimeShift\\", "FileSize", 20);
    ASSERT_TRUE(Start());
    StartTimeShiftUntilDecoding();
    ASSERT_TRUE(command_->IsTimeShifting()) << ErrorLog();
    BarUpdates bar;
    bar.AddToDispatcher(command_);
    double buffered = 0, live = 0, position = 0;
    int outOfRange = 0;
    auto state = [&] { Device()->GetCircularBufferState(&buffered, &live, &position, &outOfRange); };
    // About 450 kB a second: the first lap of 20 MB takes some 45 s. (A buffer of less than the 5 s kept from
    // live has no safe place to go on from.)
    WaitFor([&] { return state(), live > buffered + 1.0; }, 90000);
    ASSERT_GT(live, buffered + 1.0);
    if (!Device()->IsDecodePaused())
        Device()->PauseDecode(0);
    ASSERT_TRUE(Device()->IsDecodePaused());
    WaitFor([&] { return !Device()->IsDecodePaused(); }, static_cast<DWORD>(4 * buffered * 1000) + 5000);
    ASSERT_FALSE(Device()->IsDecodePaused()) << "the timer resumed the overtaken pause";
    ASSERT_FALSE(bar.updates.empty());
    // The last update is from the resuming tick or one after it: within the bar, near its oldest end.
    const auto [shown, length] = bar.updates.back();
    EXPECT_GE(shown, 0) << "buffered " << buffered << " live " << live << " position " << position << " updates "
                        << bar.updates.size();
    EXPECT_LE(shown, length);
    state();
    EXPECT_EQ(outOfRange, 0);
}

} // namespace
