// The time-shift playback device over the card, the installed filters and the time-shift graph builder (created
// by class identifier), in virtual time: the start, the decoder at live, a pause at live that freezes the
// picture while the file grows, instant replay, jump to live, picture in picture, a graph the builder cannot
// make, the circular file's cap, and the settings the controller pushes.
#include "PlaybackDeviceFixture.h"
#include "TSVideoPlaybackDevice.h"
#include "TimeShiftSettings.h"

#include "core/Exceptions.h"
#include "dshow/uuids.h"
#include "testing/ComServers.h"
#include "testing/VideoWindows.h"
#include "win32/registry.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace playbacktest;

class PeekTSDevice : public CTSVideoPlaybackDevice {
public:
    using CTSVideoPlaybackDevice::CTSVideoPlaybackDevice;
    CDirectShowManager& Manager() { return m_manager; }
};

class TimeShift : public PlaybackDeviceTest {
protected:
    void MakeDevice() override {
        auto device = std::make_unique<PeekTSDevice>(&controller_);
        ts_ = device.get();
        graph_ = &device->Manager();
        pb_ = std::move(device);
        log_.AddToDispatcher(ts_);
        ts_->Initialize();
        ts_->SetVideoParent(&parent_);
        // The controller's settings, in its order: 1 MB of buffer by default here, the file in C:\TS.
        CreateDirectoryA("C:\\TS", nullptr);
        CTimeShiftSettings settings;
        settings.SetVideoStandard(1);
        settings.SetCPUSpeed(1000);
        BYTE block[kEncoderParamsSize];
        int width = 0;
        int height = 0;
        settings.GetTSEncoderParams(block, &width, &height);
        ts_->SetTimeShiftFile("C:\\TS");
        ts_->SetStepTime(2);
        ts_->SetTSDiskSpace(BufferMegabytes());
        ts_->SetInstantReplayDelay(4);
        ts_->SetTimeShiftParameters(block, width, height);
    }
    virtual unsigned BufferMegabytes() { return 50; }
    // As the controller does before the device goes: the builder's graphs stop while time still moves.
    void TearDown() override {
        if (ts_ && ts_->GetTimeShiftFile().GetLength() && started_)
            ts_->StopTimeShift(false);
        PlaybackDeviceTest::TearDown();
    }

    // Time shift started on a tuned channel and the decoder started once the file can be played.
    void StartAtLive(int channel) {
        Live(channel);
        ASSERT_TRUE(ts_->StartTimeShift());
        started_ = true;
        ASSERT_TRUE(PumpUntil([&] { return ts_->UpdateStatus() != 0; }, 15000));
        ts_->StartDecode(0);
        ASSERT_TRUE(ts_->IsDecodeViewed());
        ASSERT_TRUE(ts_->IsDecodeRunning());
    }
    struct Buffer {
        double buffered = 0, live = 0, position = 0;
        int outOfRange = 0;
    };
    Buffer State() {
        Buffer b;
        ts_->GetCircularBufferState(&b.buffered, &b.live, &b.position, &b.outOfRange);
        return b;
    }
    bool SameWindowPicture(const telvio::gdi::Surface& a, const telvio::gdi::Surface& b) {
        int changed = 0;
        for (LONG y = kWindow.top; y < kWindow.bottom; ++y)
            for (LONG x = kWindow.left; x < kWindow.right; ++x)
                changed += a.Row(y)[x] != b.Row(y)[x];
        return changed < 50;
    }

    PeekTSDevice* ts_ = nullptr; // owned through pb_
    bool started_ = false;
};

TEST_F(TimeShift, DecodesAtLivePausesFrozenWhileRecordingReplaysAndJumpsBackToLive) {
    StartAtLive(3);
    const std::string file = Host("TS/VorkelTimeShift.mpg");
    EXPECT_EQ(ts_->GetTimeShiftFile(), CString("C:\\TS\\VorkelTimeShift.mpg"));
    Show(500);
    auto shot = Shot("at-live.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << HostPath("at-live.png");

    // A pause at live freezes the delayed picture; the recording goes on.
    ts_->PauseDecode(0);
    EXPECT_TRUE(ts_->IsDecodePaused());
    EXPECT_FALSE(ts_->IsDecodeRunning());
    Show(200);
    const Buffer before = State();
    const auto sizeBefore = std::filesystem::file_size(file);
    auto first = Shot("paused-1.png");
    Show(1000);
    auto second = Shot("paused-2.png");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(SameWindowPicture(*first, *second)) << HostPath("paused-1.png") << " " << HostPath("paused-2.png");
    const Buffer after = State();
    EXPECT_GT(after.live, before.live + 0.8);
    EXPECT_GT(std::filesystem::file_size(file), sizeBefore);

    // Resumed, then jump to live, then an instant replay from live with the buffer longer than the delay.
    ts_->PauseDecode(0);
    EXPECT_FALSE(ts_->IsDecodePaused());
    ts_->TimeShiftPreview();
    EXPECT_TRUE(ts_->IsDecodeRunning());
    EXPECT_TRUE(ts_->IsDecodeViewed());
    ASSERT_TRUE(PumpUntil([&] { return State().buffered >= 6.0; }, 12000)) << State().buffered;
    // With less buffered than a 10 s replay, the replay lands on the oldest picture held.
    ts_->SetInstantReplayDelay(10);
    const Buffer shortOf = State();
    ASSERT_LT(shortOf.buffered, 10.0);
    ts_->InstantReplay();
    const Buffer oldest = State();
    EXPECT_NEAR(oldest.position, shortOf.live - shortOf.buffered, 0.6);
    EXPECT_EQ(oldest.outOfRange, 0);
    ts_->TimeShiftPreview();
    EXPECT_TRUE(ts_->IsDecodeRunning());
    // With more, it lands the replay's span behind live.
    ts_->SetInstantReplayDelay(4);
    const Buffer replayFrom = State();
    ts_->InstantReplay();
    EXPECT_FALSE(ts_->IsDecodeRunning());
    const Buffer replayed = State();
    EXPECT_NEAR(replayed.position, replayFrom.live - 4.0, 0.6);
    // A step back from there, then forward again; a forward step never comes within 5 s of live.
    ts_->BackStep();
    EXPECT_NEAR(State().position, replayed.position - 2.0, 0.6);
    ts_->ForwardStep();
    const Buffer stepped = State();
    EXPECT_LE(stepped.position, stepped.live - 5.0 + 0.3);

    // The buffer as an outside reader sees it.
    const std::string probe =
        RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 '" + file + "'");
    EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;

    ts_->StopTimeShift(false);
    started_ = false;
    Show(300);
    EXPECT_FALSE(ts_->IsDecodeViewed());
    EXPECT_FALSE(ts_->IsPlaybackMode());
    EXPECT_EQ(ts_->GetChannel(), 3);
    shot = Shot("live-after.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << HostPath("live-after.png");
}

// A window of the program's beside the video window, as the remote is: no renderer window may show outside the
// video window at any step of time shift, while the buffer fills, nor after a builder that cannot make the graph.
// Every shown renderer window is the video window's child inside it, and the remote's pixels stay as they were.
class TimeShiftBesideARemote : public TimeShift {
protected:
    static constexpr RECT kRemote{0, 0, 96, 600};

    void SetUp() override {
        TimeShift::SetUp();
        if (HasFatalFailure())
            return;
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "TimeShiftRemote";
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        RegisterClassA(&wc);
        remote_ = CreateWindowExA(0, "TimeShiftRemote", "remote", WS_POPUP | WS_VISIBLE, kRemote.left, kRemote.top,
                                  kRemote.right - kRemote.left, kRemote.bottom - kRemote.top, nullptr, nullptr, nullptr,
                                  nullptr);
        ASSERT_NE(remote_, nullptr);
    }
    void TearDown() override {
        if (remote_)
            DestroyWindow(remote_);
        TimeShift::TearDown();
    }

    // The remote's pixels on the screen now, against the first look at them.
    int RemoteChanged(const std::string& name) {
        auto shot = Shot(name);
        if (!shot)
            return -1;
        if (!remoteLook_)
            remoteLook_ = shot;
        int changed = 0;
        for (LONG y = kRemote.top; y < kRemote.bottom; ++y)
            for (LONG x = kRemote.left; x < kRemote.right; ++x)
                changed += shot->Row(y)[x] != remoteLook_->Row(y)[x];
        return changed;
    }
    void ExpectNothingOverTheRemote(const std::string& step) {
        EXPECT_EQ(telvio::testing::RenderersShownOutside(window_), "") << step;
        EXPECT_EQ(RemoteChanged(step + ".png"), 0) << step << " " << HostPath(step + ".png");
    }

    HWND remote_ = nullptr;
    std::shared_ptr<telvio::gdi::Surface> remoteLook_;
};

TEST_F(TimeShiftBesideARemote, NoRendererWindowShowsOutsideTheVideoWindowFromStartToStop) {
    Live(3);
    ExpectNothingOverTheRemote("live");
    ASSERT_TRUE(ts_->StartTimeShift());
    started_ = true;
    ExpectNothingOverTheRemote("started");
    // While the wait box stands the record graph's renderer shows live; the decode graph is not made yet.
    int looks = 0;
    while (!ts_->UpdateStatus() && looks < 60) {
        Show(250);
        EXPECT_EQ(telvio::testing::RenderersShownOutside(window_), "") << "filling, look " << looks;
        if (looks++ % 4 == 0) {
            EXPECT_EQ(RemoteChanged("filling.png"), 0) << "filling, look " << looks << " " << HostPath("filling.png");
        }
    }
    ASSERT_TRUE(ts_->UpdateStatus());
    ts_->StartDecode(0);
    ASSERT_TRUE(ts_->IsDecodeViewed());
    Show(300);
    ExpectNothingOverTheRemote("decoding");
    ts_->ViewDecode(false);
    Show(300);
    ExpectNothingOverTheRemote("live-view");
    ts_->ViewDecode(true);
    ts_->PauseDecode(0);
    Show(300);
    ExpectNothingOverTheRemote("paused");
    ts_->PauseDecode(0);
    ts_->InstantReplay();
    Show(300);
    ExpectNothingOverTheRemote("replay");
    ts_->TimeShiftPreview();
    Show(300);
    ExpectNothingOverTheRemote("at-live");
    ts_->StopTimeShift(false);
    started_ = false;
    Show(300);
    ExpectNothingOverTheRemote("stopped");
    auto shot = Shot("stopped-live.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << HostPath("stopped-live.png");
}

// The mixer's "NoOverlay" setting makes the time-shift graph's builder refuse: the start fails as a whole.
void RefuseTheTimeShiftGraph() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zedev\\Mixer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    DWORD none = 1;
    RegSetValueExA(key, "NoOverlay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&none), 4);
    RegCloseKey(key);
}

TEST_F(TimeShiftBesideARemote, NoRendererWindowShowsOutsideTheVideoWindowWhenTheGraphCannotBeMade) {
    ASSERT_NO_FATAL_FAILURE(RefuseTheTimeShiftGraph());
    Live(3);
    ExpectNothingOverTheRemote("live");
    EXPECT_FALSE(ts_->StartTimeShift());
    ExpectNothingOverTheRemote("refused");
    Show(300);
    ExpectNothingOverTheRemote("live-again");
}

// The station's sound in the time-shift buffer is as loud as in a recording of the same channel, as ffmpeg
// measures both files.
TEST_F(TimeShift, TheBufferKeepsTheSoundLevelOfARecording) {
    auto level = [](const std::string& file) {
        const std::string out = RunCommand("ffmpeg -v info -i '" + file + "' -vn -af volumedetect -f null - 2>&1");
        const auto at = out.find("mean_volume:");
        return at == std::string::npos ? -200.0 : std::atof(out.c_str() + at + 12);
    };
    StartAtLive(3);
    Show(3000);
    ts_->StopTimeShift(false);
    started_ = false;
    Show(300);
    const double buffered = level(Host("TS/VorkelTimeShift.mpg"));

    BYTE block[kVideoFormatBlockSize];
    RecordBlock352x240(block, 2);
    const std::int32_t mpeg[] = {3000, 10, 1, 4, 2};
    std::memcpy(block + 96, mpeg, sizeof mpeg);
    pb_->SetVideoCaptureFormat(block);
    pb_->StartRecording(CString("C:\\level.mpg"), true, true);
    Show(3000);
    pb_->StopRecording();
    Show(300);
    const double recorded = level(Host("level.mpg"));
    EXPECT_GT(recorded, -40.0) << "the recording has the station's sound";
    EXPECT_NEAR(buffered, recorded, 1.0) << "buffer " << buffered << " dB, recording " << recorded << " dB";
}

TEST_F(TimeShift, PictureInPictureOnOffAndSwapRestoreTheViews) {
    HWND pipWnd = CreateWindowExA(0, "CaptureDeviceTest", "pip", WS_POPUP | WS_VISIBLE, 820, 100, 176, 120, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(pipWnd, nullptr);
    CWnd pip;
    pip.Attach(pipWnd);
    ts_->SetPIPParent(&pip);
    StartAtLive(3);
    RECT pipRect{0, 0, 176, 120};
    ts_->SetPIPVideoDestination(&pipRect);

    // Delayed in the main window, as the decoded view was.
    ts_->EnablePIP(true);
    EXPECT_TRUE(ts_->IsPIPSwapped());
    EXPECT_FALSE(ts_->IsPIPLiveInMain());
    ts_->ViewDecode(false); // nothing while picture in picture lasts
    EXPECT_TRUE(ts_->IsDecodeViewed());
    ts_->SwapPIP();
    EXPECT_FALSE(ts_->IsPIPSwapped());
    EXPECT_TRUE(ts_->IsPIPLiveInMain());
    ts_->SwapPIP();
    EXPECT_TRUE(ts_->IsPIPSwapped());
    Show(300);
    auto shot = Shot("pip.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << HostPath("pip.png");

    // Off: the main window keeps the delayed picture it had.
    ts_->EnablePIP(false);
    EXPECT_FALSE(ts_->IsPIPSwapped());
    EXPECT_FALSE(ts_->IsPIPLiveInMain());
    EXPECT_TRUE(ts_->IsDecodeViewed());

    // From the live view: on puts live in the main window; off gives the live view back.
    ts_->ViewDecode(false);
    EXPECT_FALSE(ts_->IsDecodeViewed());
    ts_->EnablePIP(true);
    EXPECT_TRUE(ts_->IsPIPLiveInMain());
    ts_->EnablePIP(false);
    EXPECT_FALSE(ts_->IsDecodeViewed());
    Show(300);
    shot = Shot("pip-off.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << HostPath("pip-off.png");

    // Off again with neither on: only the trace.
    const size_t mark = LogMark();
    ts_->EnablePIP(false);
    EXPECT_TRUE(Traced(mark, "CTSVideoPlaybackDevice::EnablePIP -> Error disabling PIP\n"));
    ts_->StopTimeShift(false);
    started_ = false;
    pip.Detach();
    DestroyWindow(pipWnd);
}

TEST_F(TimeShift, AGraphTheBuilderCannotMakeLeavesLiveVideoOnTheSameChannel) {
    ASSERT_NO_FATAL_FAILURE(RefuseTheTimeShiftGraph());
    Live(5);
    const size_t mark = LogMark();
    EXPECT_FALSE(ts_->StartTimeShift());
    EXPECT_TRUE(Traced(mark, "CTSAMCaptureDevice::CreateGraph -> Could not initiate the TS Builder\n"));
    Show(300);
    EXPECT_FALSE(ts_->IsPlaybackMode());
    EXPECT_EQ(ts_->GetChannel(), 5);
    auto shot = Shot("live.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "VALLEY 5") << HostPath("live.png");
    EXPECT_FALSE(std::filesystem::exists(Host("TS/VorkelTimeShift.mpg")));
}

// The time-shift graph takes the machine's audio capture filter, which live video does not use: with that filter
// unregistered its build throws after the live graph went. The live picture must come back, and a later start,
// the filter registered again, must work.
TEST_F(TimeShift, AGraphBuildThatThrowsLeavesLiveVideoAndTimeShiftCanBeTriedAgain) {
    telvio::testing::ScopedServerUnregistered audioCapture(CLSID_AudioRecord);
    ASSERT_TRUE(audioCapture.Unregistered());

    Live(3);
    const size_t mark = LogMark();
    EXPECT_THROW(ts_->StartTimeShift(), CBaseException);
    EXPECT_TRUE(Traced(mark, "CTSAMCaptureDevice::CreateGraph -> CreateAudioInputFilter failed"));
    Show(300);
    auto first = Shot("thrown-live.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TextOnScreen(*first, kWindow, 0), "METRO 3") << HostPath("thrown-live.png");
    Show(300);
    auto second = Shot("thrown-live-later.png");
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(SameWindowPicture(*first, *second)) << "the live picture moves";
    EXPECT_FALSE(ts_->IsPlaybackMode());
    EXPECT_EQ(ts_->GetChannel(), 3);

    ASSERT_TRUE(audioCapture.Restore());
    ASSERT_TRUE(ts_->StartTimeShift());
    started_ = true;
    EXPECT_TRUE(PumpUntil([&] { return ts_->UpdateStatus() != 0; }, 15000));
    auto shifted = Shot("shifted.png");
    ASSERT_NE(shifted, nullptr);
    EXPECT_EQ(TextOnScreen(*shifted, kWindow, 0), "METRO 3") << HostPath("shifted.png");
}

// Each time-shift start and stop builds a graph whose video-input filter opens the card afresh, and the card
// applies its defaults then: the picture the user chose must come back on the new graph.
TEST_F(TimeShift, ThePictureSettingsHoldThroughTimeShiftStartAndStop) {
    Live(3);
    ts_->SetVideoProcAmp(0, 1.0f);  // brightness at its top
    ts_->SetVideoProcAmp(3, 0.25f); // saturation
    ASSERT_EQ(Board().DecoderRegisterForTesting(17), 0x7F);
    const auto held = [&](const char* when) {
        EXPECT_EQ(Board().DecoderRegisterForTesting(17), 0x7F) << when;
        EXPECT_FLOAT_EQ(ts_->GetVideoProcAmp(0), 1.0f) << when;
        EXPECT_NEAR(ts_->GetVideoProcAmp(3), 0.25f, 1e-4) << when;
    };
    ASSERT_TRUE(ts_->StartTimeShift());
    started_ = true;
    held("time shift started");
    ASSERT_TRUE(PumpUntil([&] { return ts_->UpdateStatus() != 0; }, 15000));
    ts_->StartDecode(0);
    held("decoding");
    ts_->StopTimeShift(false);
    started_ = false;
    held("live again");
    // A value set while shifting is the one the live graph takes back.
    ASSERT_TRUE(ts_->StartTimeShift());
    started_ = true;
    ts_->SetVideoProcAmp(0, 0.0f);
    ts_->StopTimeShift(false);
    started_ = false;
    EXPECT_EQ(Board().DecoderRegisterForTesting(17), 0x80);
    EXPECT_FLOAT_EQ(ts_->GetVideoProcAmp(0), 0.0f);
}

TEST_F(TimeShift, SettingsReachTheCaptureDeviceAndBufferTimeHasOneFormula) {
    const struct {
        const char* folder;
        const char* path;
    } files[] = {{"C:\\TS\\", "C:\\TS\\VorkelTimeShift.mpg"},
                 {"C:\\TS", "C:\\TS\\VorkelTimeShift.mpg"},
                 {"", "\\VorkelTimeShift.mpg"}};
    for (const auto& f : files) {
        ts_->SetTimeShiftFile(f.folder);
        EXPECT_EQ(ts_->GetTimeShiftFile(), CString(f.path)) << f.folder;
    }
    ts_->SetTSDiskSpace(4096);
    EXPECT_EQ(ts_->GetTSDiskSpace(), 4096ull * 1024 * 1024);
    const struct {
        int bitRate;
        unsigned seconds;
    } rates[] = {{4300800, 659}, {2867200, 918}};
    for (const auto& r : rates) {
        BYTE block[kEncoderParamsSize] = {};
        std::memcpy(block + 16, &r.bitRate, 4);
        ts_->SetTimeShiftParameters(block, 352, 240);
        ts_->SetTSDiskSpace(400);
        EXPECT_EQ(ts_->GetTSDiskSpace(), 419430400ull);
        unsigned seconds = 0;
        ts_->GetTotalBufferTime(&seconds);
        EXPECT_EQ(seconds, r.seconds) << r.bitRate;
    }
    // The settings' minutes are the device's seconds over 60.
    CTimeShiftSettings settings;
    settings.SetCPUSpeed(1000);
    settings.SetMode(eTSLowQuality);
    EXPECT_EQ(settings.GetDuration(), 918 / 60);
}

// The disk fills nine seconds into time shift: within a second of the block it refused the device says the
// file stopped on a full disk; the buffer state then claims no more than the file holds, and the delayed picture
// plays on to the end of what reached the disk.
TEST_F(TimeShift, AFullDiskIsReportedAndTheBufferHoldsToWhatReachedIt) {
    Live(3);
    telvio::win32::SetDiskFreeSpaceForTesting('C', 4 * 1048576);
    const size_t mark = LogMark();
    ASSERT_TRUE(ts_->StartTimeShift());
    started_ = true;
    ASSERT_TRUE(PumpUntil([&] { return ts_->UpdateStatus() != 0; }, 15000));
    ts_->StartDecode(0);
    EXPECT_EQ(ts_->GetTimeShiftFailure(), S_OK);
    // The controller's pace: the status every 250 ms; the refusal looked for every 50 ms.
    int refusedAt = -1, reportedAt = -1;
    for (int step = 0; step < 400 && reportedAt < 0; ++step) {
        Show(50);
        if (refusedAt < 0 && Traced(mark, "CTSGrowingFile::Write -> Block at"))
            refusedAt = step;
        if (step % 5 == 4 && ts_->GetTimeShiftFailure() != S_OK)
            reportedAt = step;
    }
    ASSERT_GE(refusedAt, 0) << "the disk never refused a block";
    ASSERT_GE(reportedAt, 0) << "the full disk was never reported";
    EXPECT_EQ(ts_->GetTimeShiftFailure(), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_LE((reportedAt - refusedAt) * 50, 1000);

    // The encoder runs on; what the buffer claims does not.
    const Buffer atFailure = State();
    Show(2000);
    const Buffer later = State();
    EXPECT_NEAR(later.live, atFailure.live, 0.01);
    EXPECT_LE(later.buffered, later.live);
    const std::string file = Host("TS/VorkelTimeShift.mpg");
    const double onDisk =
        std::atoi(RunCommand("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                             "-of csv=p=0 '" +
                             file + "'")
                      .c_str()) /
        29.97;
    EXPECT_GT(onDisk, 5.0);
    EXPECT_LE(later.live, onDisk + 0.05) << "the buffer claims more than the disk holds";

    // The delayed picture plays up to the failure.
    ts_->SetDecodePosition(later.live - 6.0);
    Show(500);
    const Buffer from = State();
    Show(2000);
    const Buffer playing = State();
    EXPECT_GT(playing.position, from.position + 1.5);
    EXPECT_LE(playing.position, later.live + 0.5);
    ts_->StopTimeShift(false);
    started_ = false;
    telvio::win32::ClearDiskFreeSpaceForTesting('C');
    EXPECT_EQ(ts_->GetTimeShiftFailure(), HRESULT_FROM_WIN32(ERROR_DISK_FULL)) << "how the run ended stays";
}

class SmallBuffer : public TimeShift {
protected:
    unsigned BufferMegabytes() override { return 1; }
};

TEST_F(SmallBuffer, TheFileGrowsToItsCapAndWraps) {
    StartAtLive(3);
    const std::string file = Host("TS/VorkelTimeShift.mpg");
    // About 450 kB a second: a megabyte holds a little over two seconds.
    ASSERT_TRUE(PumpUntil([&] { return State().live > State().buffered + 1.0; }, 15000));
    const Buffer wrapped = State();
    EXPECT_LT(wrapped.buffered, 3.5);
    EXPECT_GE(wrapped.buffered, 0.0) << "a buffer smaller than the writer's reserve holds nothing, not less";
    EXPECT_LE(std::filesystem::file_size(file), 1048576u + 65536u);
    EXPECT_GE(std::filesystem::file_size(file), 1048576u - 65536u);
    const std::string probe = RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file + "'");
    EXPECT_NE(probe.find("video"), std::string::npos) << probe;
}

// Paused for three buffer lengths, the picture's place has been overwritten: play goes on from the oldest
// picture the buffer holds, the reported position is that one's and moves on with the pictures.
class TenMegabytes : public TimeShift {
protected:
    unsigned BufferMegabytes() override { return 10; }
};

TEST_F(TenMegabytes, PlayAfterAPauseLongerThanTheBufferGoesOnFromTheOldestPicture) {
    StartAtLive(3);
    // About 450 kB a second: the first lap takes some 20 s, and then 2 of the 10 MB lie outside the reserve.
    ASSERT_TRUE(PumpUntil([&] { return State().live > State().buffered + 1.0; }, 60000));
    ts_->PauseDecode(0);
    ASSERT_TRUE(ts_->IsDecodePaused());
    const double buffered = State().buffered;
    ASSERT_GT(buffered, 0.5);
    Show(static_cast<DWORD>(3 * buffered * 1000));
    EXPECT_EQ(State().outOfRange, 1) << "the paused picture's place was overwritten";

    ts_->PauseDecode(0);
    EXPECT_FALSE(ts_->IsDecodePaused());
    const Buffer resumed = State();
    EXPECT_EQ(resumed.outOfRange, 0);
    EXPECT_GE(resumed.position, resumed.live - resumed.buffered);
    EXPECT_LE(resumed.position, resumed.live - resumed.buffered + 2.6);
    auto first = Shot("resumed-1.png");
    Show(1000);
    auto second = Shot("resumed-2.png");
    const Buffer later = State();
    EXPECT_GT(later.position, resumed.position + 0.6) << "the pictures go on";
    EXPECT_LE(later.position, later.live);
    EXPECT_EQ(later.outOfRange, 0);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(SameWindowPicture(*first, *second)) << HostPath("resumed-1.png") << " " << HostPath("resumed-2.png");

    // A seek to a time the buffer no longer holds lands on the oldest one held, and that is the position reported:
    // it moves on with the window's edge.
    ts_->SetDecodePosition(0.5);
    const Buffer clamped = State();
    EXPECT_NEAR(clamped.position, clamped.live - clamped.buffered, 0.3);
    Show(1000);
    const Buffer on = State();
    EXPECT_GT(on.position, clamped.position + 0.6);
    EXPECT_NEAR(on.position, on.live - on.buffered, 0.5);
}

} // namespace
