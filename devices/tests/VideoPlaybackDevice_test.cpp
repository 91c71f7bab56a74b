// The playback device over the card and the installed filters, in virtual time: a recording made through its
// own recording path played to its end (positions, rewind, end notices on the user-interface thread), the way
// back to live video at the kept channel and on to the file again, an MPEG recording loaded again after it played,
// seeking, the screen-saver and power values, what it refuses, and bad files that leave nothing half built.
#include "CardOpener.h"
#include "PlaybackDeviceFixture.h"

#include "user/screen.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "messaging/WindowMessages.h"
#include "threads/Win32Event.h"

namespace {

using namespace playbacktest;

class Playback : public PlaybackDeviceTest {};

TEST_F(Playback, ARecordingPlaysToItsEndThenRewindsAndTellsEachRegisteredWindowOnce) {
    Live(3);
    const CString file = Record("three.avi", 3);
    ASSERT_TRUE(std::filesystem::exists(Host("three.avi")));

    pb_->Load(file);
    EXPECT_TRUE(pb_->IsPlaybackMode());
    EXPECT_TRUE(pb_->IsVideoPresent());
    EXPECT_FALSE(pb_->IsStill());
    EXPECT_EQ(pb_->GetFilename(), file);
    EXPECT_NEAR(pb_->GetDuration(), 3.0, 0.2);
    log_.Clear();

    pb_->Start();
    Show(1000);
    auto shot = Shot("playing.png");
    ASSERT_NE(shot, nullptr);
    // The card decodes the recording and shows it as it shows live video.
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << HostPath("playing.png");

    ASSERT_TRUE(PumpUntil([&] { return EndReported(); }, 5000));
    Show(100);

    const auto positions = log_.Positions();
    ASSERT_GE(positions.size(), 3u);
    const size_t reports = positions.size() - 2;
    EXPECT_NEAR(static_cast<int>(reports), 6, 1);
    double last = -1;
    for (size_t i = 0; i < reports; ++i) {
        EXPECT_EQ(positions[i].ended, 0);
        EXPECT_GT(positions[i].position, last);
        last = positions[i].position;
    }
    // The rewind's position, then the end; both, like every report, on the user-interface thread.
    EXPECT_EQ(positions[reports].position, 0.0);
    EXPECT_EQ(positions[reports].ended, 0);
    EXPECT_EQ(positions[reports + 1].position, 0.0);
    EXPECT_EQ(positions[reports + 1].ended, 1);
    for (const auto& e : positions)
        EXPECT_EQ(e.thread, GetCurrentThreadId());
    for (auto w : controllers_)
        EXPECT_EQ(EndNotices()[w], 1);
    EXPECT_EQ(pb_->GetPosition(), 0.0);
}

} // namespace

namespace {

using namespace playbacktest;

class PlaybackSteps : public PlaybackDeviceTest {};

TEST_F(PlaybackSteps, LiveThenAFileThenLiveAtTheKeptChannelThenTheFileAtItsKeptPosition) {
    Live(3);
    const CString file = Record("one.avi", 1);
    pb_->SetCurrentChannel(5);
    pb_->SwitchToVideoMode(2);
    Show(300);
    auto shot = Shot("valley.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "VALLEY 5");

    EXPECT_TRUE(pb_->IsOverlayActive()) << "live video carries the overlay window";
    pb_->Load(file);
    EXPECT_TRUE(pb_->IsPlaybackMode());
    EXPECT_FALSE(pb_->IsOverlayActive());
    pb_->Seek(0.6);
    EXPECT_NEAR(pb_->GetPosition(), 0.6, 0.05);

    // Back to live: the tuner at the kept channel, the file's place kept.
    pb_->SwitchToVideoMode(2);
    Show(300);
    EXPECT_FALSE(pb_->IsPlaybackMode());
    EXPECT_TRUE(pb_->IsOverlayActive());
    EXPECT_EQ(pb_->GetChannel(), 5);
    shot = Shot("live-again.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "VALLEY 5") << HostPath("live-again.png");

    // Start in live video goes back to the file where it was left, and plays it.
    log_.Clear();
    pb_->Start();
    EXPECT_TRUE(pb_->IsPlaybackMode());
    EXPECT_EQ(pb_->GetFilename(), file);
    EXPECT_NEAR(pb_->GetPosition(), 0.6, 0.05);
    Show(200);
    EXPECT_GT(pb_->GetPosition(), 0.65);
}

// The program's start: the switch to the tuner returns while its tune settles on the device's thread, and the
// graph runs only once the program has tuned its channel (or switched), so the first picture is a settled station.
// However the start ends, the video runs; the device may go while the start's tune still runs.
TEST_F(PlaybackSteps, AStartTunesOnTheDevicesThreadAndShowsTheVideoOnlyOnceTheProgramTuned) {
    // The station's name line in the video window; empty while nothing readable is shown.
    const auto shown = [&](const char* name) {
        const auto shot = Shot(name);
        return shot ? TextOnScreen(*shot, kWindow, 0) : std::string("(no shot)");
    };
    const auto switchAtStart = [&] {
        pb_->SetCurrentChannel(3);
        pb_->BeginStart();
        pb_->SwitchToVideoMode(2);
    };
    const auto begin = [&] {
        switchAtStart();
        pb_->SetVideoDestination(CRect(0, 0, 704, 480), false);
    };
    // The switch returns while the tuner settles: with time standing still its settle waits cannot pass, so a
    // switch that waited for them would return only once the rescue lets time move again.
    {
        time_.Stop();
        std::atomic<bool> returned{false};
        std::atomic<bool> rescued{false};
        std::thread rescue([&] {
            for (int i = 0; i < 600 && !returned; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!returned) {
                rescued = true;
                time_.Start();
            }
        });
        switchAtStart();
        returned = true;
        rescue.join();
        if (!rescued)
            time_.Start();
        pb_->SetVideoDestination(CRect(0, 0, 704, 480), false);
        EXPECT_FALSE(rescued) << "the start's switch waited for its tune";
        pb_->SetChannel(3);
        Show(300);
        EXPECT_EQ(shown("still.png"), "METRO 3");
    }
    struct End {
        const char* name;
        int channel; // tuned by the program; 0: a switch to composite instead
        const char* station;
    };
    for (const End& end : {End{"the same channel", 3, "METRO 3"}, End{"another channel", 5, "VALLEY 5"},
                           End{"a switch to composite", 0, ""}}) {
        SCOPED_TRACE(end.name);
        begin();
        // What the program does meanwhile reaches the card at once.
        EXPECT_GE(pb_->GetMaxChannel(999), 5);
        Show(400);
        // Meanwhile the card shows at most the start's channel, once settled: no snow, no other station.
        const std::string waiting = shown("waiting.png");
        EXPECT_TRUE(waiting.empty() || waiting == "METRO 3") << waiting;
        if (end.channel) {
            pb_->SetChannel(end.channel);
            EXPECT_EQ(pb_->GetChannel(), end.channel);
        } else {
            pb_->SwitchToVideoMode(0);
        }
        Show(300);
        if (end.channel) {
            EXPECT_EQ(shown("start.png"), end.station) << HostPath("start.png");
        }
        // The next switch to the tuner tunes as it always did.
        pb_->SwitchToVideoMode(2);
        Show(300);
        EXPECT_EQ(shown("again.png"), end.channel ? end.station : "METRO 3");
    }

    // Refused by the card: the refusal reaches the program, and the video of the start's channel shows.
    begin();
    EXPECT_NE(Thrown([&] { pb_->SetChannel(900); }), S_OK);
    Show(300);
    EXPECT_EQ(shown("refused.png"), "METRO 3");

    // Gone while its start's tune runs.
    begin();
    pb_.reset();
    MakeDevice();
    Live(5);
    EXPECT_EQ(shown("after.png"), "VALLEY 5");
}

// A start whose channel the card opener put on the tuner: its station shows as soon as the picture is placed,
// while the tuner still settles with the sound muted, and the program's tuning of that channel goes on without
// waiting for the settle, whose end gives the sound back. Another channel chosen meanwhile is tuned and shown, and
// the device may go before the settle ends.
TEST_F(PlaybackSteps, AStartOnTheOpenersChannelShowsItWhileItSettlesMuted) {
    // Held for the whole test: the card API stays loaded between its devices.
    HMODULE api = LoadLibraryA("VTAPI.dll");
    ASSERT_NE(api, nullptr);
    const auto volume = [] { return CardVolume(); };
    const auto shown = [&](const char* name) {
        const auto shot = Shot(name);
        return shot ? TextOnScreen(*shot, kWindow, 0) : std::string("(no shot)");
    };
    // No station: the device goes while its start's channel settles.
    for (const auto& [chosen, station] : {std::pair<int, const char*>{3, "METRO 3"}, {5, "VALLEY 5"}, {3, nullptr}}) {
        SCOPED_TRACE(chosen);
        {
            CCardOpener opener(3);
            pb_->SetCurrentChannel(3);
            pb_->BeginStart();
            pb_->SwitchToVideoMode(2);
        }
        pb_->SetVideoDestination(CRect(0, 0, 704, 480), false);
        std::string first;
        EXPECT_TRUE(PumpUntil([&] { return !(first = shown("settling.png")).empty(); }, 150));
        EXPECT_EQ(first, "METRO 3") << HostPath("settling.png");
        EXPECT_EQ(volume(), 0) << "the picture came only after the settle";
        EXPECT_EQ(pb_->SetChannel(chosen), S_OK);
        if (chosen == 3) {
            EXPECT_EQ(volume(), 0) << "the program's tuning waited for the settle";
        }
        if (!station) {
            // Gone while the settle is finished beside it: the device waits for that before its graph goes.
            pb_.reset();
            MakeDevice();
            Live(5);
            EXPECT_EQ(shown("after.png"), "VALLEY 5") << HostPath("after.png");
            EXPECT_GT(volume(), 0);
            continue;
        }
        EXPECT_TRUE(PumpUntil([&] { return volume() > 0; }, 300));
        Show(300);
        EXPECT_EQ(shown("tuned.png"), station) << HostPath("tuned.png");
        EXPECT_EQ(pb_->GetChannel(), chosen);
        time_.Stop();
        pb_.reset();
        time_.Start();
        MakeDevice();
    }
    FreeLibrary(api);
}

// An MPEG recording plays through the splitter that takes its output pins away when its input goes: the next load
// empties that graph (as the end of a file that plays on in the play list does) and the file plays again.
TEST_F(PlaybackSteps, AnMpegRecordingPlayedToItsEndLoadsAndPlaysAgain) {
    Live(3);
    const CString file = Record("one.mpg", 1, 2);
    ASSERT_TRUE(std::filesystem::exists(Host("one.mpg")));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        log_.Clear();
        pb_->Load(file);
        EXPECT_TRUE(pb_->IsVideoPresent());
        EXPECT_NEAR(pb_->GetDuration(), 1.0, 0.3);
        pb_->Start();
        ASSERT_TRUE(PumpUntil([&] { return EndReported(); }, 4000));
    }
    const auto names = Filters();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Zedev MPEG Splitter"), 1);
    pb_->SwitchToVideoMode(2);
    Show(300);
    auto shot = Shot("live-after-mpeg.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << HostPath("live-after-mpeg.png");
}

TEST_F(PlaybackSteps, SeeksAreBoundedAndReportedAndLiveRefusesWhatNeedsAFile) {
    Live(3);
    const CString file = Record("one.avi", 1);
    // Live video: the file operations are refused with their traces.
    const size_t mark = LogMark();
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->Stop(); }));
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->Seek(1.0); }));
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->GetPosition(); }));
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->GetDuration(); }));
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->GetFrameRate(); }));
    for (const char* trace :
         {"CVideoPlaybackDevice::Stop -> not in playback mode", "CVideoPlaybackDevice::Seek -> not in playback mode",
          "CVideoPlaybackDevice::GetPosition -> not in playback mode",
          "CVideoPlaybackDevice::GetDuration -> not in playback mode",
          "CVideoPlaybackDevice::GetFrameRate -> not in playback mode"})
        EXPECT_TRUE(Traced(mark, trace)) << trace;
    EXPECT_FALSE(pb_->IsPlaybackMode());

    pb_->Load(file);
    const double duration = pb_->GetDuration();
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->GetOverlayColorKey(); }));
    const struct { double target, expected; } seeks[] = {{1e9, duration}, {-5.0, 0.0}, {0.5, 0.5}};
    for (const auto& s : seeks) {
        log_.Clear();
        pb_->Seek(s.target);
        const auto positions = log_.Positions();
        ASSERT_EQ(positions.size(), 1u) << s.target;
        EXPECT_NEAR(positions[0].position, s.expected, 0.05) << s.target;
        EXPECT_EQ(positions[0].position, pb_->GetPosition());
        EXPECT_EQ(positions[0].ended, 0);
    }
    // A user's stop rewinds and reports 0 without any end notice, and no report of the run comes later.
    pb_->Seek(0.0);
    pb_->Start();
    Show(600);
    log_.Clear();
    pb_->Stop();
    Show(1500);
    const auto positions = log_.Positions();
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].position, 0.0);
    EXPECT_EQ(positions[0].ended, 0);
    for (auto w : controllers_)
        EXPECT_EQ(EndNotices()[w], 0);
}

TEST_F(PlaybackSteps, PausedPlaybackSendsNothingUntilItResumes) {
    Live(3);
    const CString file = Record("one.avi", 2);
    pb_->Load(file);
    pb_->Start();
    Show(300);
    EXPECT_TRUE(pb_->Pause(true));
    EXPECT_TRUE(pb_->IsPaused());
    const double at = pb_->GetPosition();
    log_.Clear();
    Show(1200);
    EXPECT_TRUE(log_.Positions().empty());
    EXPECT_EQ(pb_->GetPosition(), at);
    EXPECT_FALSE(pb_->Pause(true));
    Show(1200);
    EXPECT_GE(log_.Positions().size(), 2u);
}

// The guards of the capture-device operations.
TEST_F(PlaybackSteps, TunerOperationsAreRefusedOffTheTunerAndInPlayback) {
    Live(3);
    pb_->SwitchToVideoMode(0);
    Show(100);
    const size_t mark = LogMark();
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->SetChannel(5); }));
    EXPECT_TRUE(Traced(mark, "CVideoPlaybackDevice::SetChannel -> not in TV Tuner mode"));
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { pb_->GetChannel(); }, [&] { pb_->AutoTune(5); }, [&] { pb_->SetTVAudioMode(1); },
             [&] { pb_->GetCurrentTVAudioMode(); }, [&] { pb_->SetTVAudioType(1); }})
        EXPECT_TRUE(ThrowsDeviceException(call));
    // The channel kept is still 3: back on the tuner it is tuned.
    pb_->SwitchToVideoMode(2);
    EXPECT_EQ(pb_->GetChannel(), 3);
    EXPECT_EQ(pb_->GetMinChannel(999), pb_->GetMinChannel(pb_->GetBand() ? 1 : 2));

    const CString file = Record("one.avi", 1);
    pb_->Load(file);
    int a = 0;
    int b = 0;
    HRESULT hr = S_OK;
    try {
        pb_->SetFrequency(61250, &a, &b);
    } catch (const CCaptureDeviceException& e) {
        hr = e.GetHResult();
    }
    EXPECT_EQ(hr, E_FAIL);
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { pb_->GetStandard(); }, [&] { pb_->SetStandard(1); }, [&] { pb_->GetVideoProcAmp(0); },
             [&] { pb_->SetVideoProcAmp(0, 0.5f); }, [&] { pb_->ShowCC(true); }, [&] { pb_->SetCCService(1); },
             [&] { pb_->GetBand(); }, [&] { pb_->GetMinChannel(999); }, [&] { pb_->SetChannel(3); }})
        EXPECT_TRUE(ThrowsDeviceException(call));
    // Without the audio processor's answer the volume is left as the caller set it (the board has one here).
    LONG volume = -7;
    pb_->GetMSPVolume(&volume);
    EXPECT_EQ(volume != -7, pb_->IsMSPAvailable());
}

TEST_F(PlaybackSteps, SearchNotificationsAreRelayedAndWindowsRegisterOnce) {
    CFrequencyFoundMsg found(61250);
    CFrequencySearchedMsg searched(77250, 42, "5");
    CTopLimitFrequencyReachedMsg top;
    pb_->Receive(&found);
    pb_->Receive(&searched);
    pb_->Receive(&top);
    const auto log = log_.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].type, typeid(CCommandFrequencyFoundMsg));
    EXPECT_EQ(log[0].value, 61250);
    EXPECT_EQ(log[1].type, typeid(CCommandFrequencySearchedMsg));
    EXPECT_EQ(log[1].value, 42);
    EXPECT_EQ(log[2].type, typeid(CCommandTopLimitFrequencyReachedMsg));

    const size_t mark = LogMark();
    pb_->RegisterToMessage(controllers_[0], CVideoPlaybackDevice::kEndOfFileMessage);
    EXPECT_TRUE(Traced(mark, "already registered to 1124 message"));
    EXPECT_TRUE(pb_->PostRegisteredMessage(CVideoPlaybackDevice::kEndOfFileMessage, 0, 0));
    screen::PumpMessages();
    EXPECT_EQ(EndNotices()[controllers_[0]], 1);
    EXPECT_EQ(EndNotices()[controllers_[1]], 1);
}

// A request handler takes the device down while the card searches for channels: the card's search thread, which
// must end before the graph goes, hands its notices to the device's thread and never waits for the dispatcher's
// mutex the handler holds.
TEST_F(PlaybackSteps, ARequestHandlerTakesTheDeviceDownWhileAChannelSearchRuns) {
    Live(3);
    int bottom = 0, top = 0;
    ASSERT_TRUE(pb_->GetFrequencyRange(2, &bottom, &top));
    log_.Clear();
    auto searched = [&] {
        size_t n = 0;
        for (const auto& e : log_.Log())
            n += e.type == typeid(CCommandFrequencySearchedMsg) ? 1 : 0;
        return n;
    };
    // From the middle of the band up: no station lies there, so the search steps on to the top of the band.
    ASSERT_TRUE(pb_->StartChannelSearch(2, "", (bottom + top) / 2));
    ASSERT_TRUE(PumpUntil([&] { return searched() > 0; }, 20000));
    size_t heardInside = 0;
    CDispatcher requests;
    RequestHandler handler([&] {
        const size_t before = searched();
        PumpUntil([&] { return searched() > before; }, 20000);
        heardInside = searched() - before;
        pb_.reset();
    });
    handler.AddToDispatcher(&requests);
    CCommandCloseMsg request(false);
    requests.Dispatch(&request);
    EXPECT_EQ(pb_, nullptr);
    EXPECT_GT(heardInside, 0u) << "the search went on while the handler held the mutex";
    for (const auto& e : log_.Log())
        EXPECT_EQ(e.thread, GetCurrentThreadId());
    const size_t total = log_.Log().size();
    Show(500);
    EXPECT_EQ(log_.Log().size(), total) << "nothing relayed once the device has gone";
}

// What the device switches off while it exists comes back as it was, whatever it was.
class PowerSettings : public PlaybackDeviceTest {
protected:
    void MakeDevice() override {}
};

TEST_F(PowerSettings, OffWhileTheDeviceLivesAndRestoredAfter) {
    const UINT gets[] = {SPI_GETSCREENSAVEACTIVE, SPI_GETLOWPOWERACTIVE, SPI_GETPOWEROFFACTIVE};
    const UINT sets[] = {SPI_SETSCREENSAVEACTIVE, SPI_SETLOWPOWERACTIVE, SPI_SETPOWEROFFACTIVE};
    for (int pattern : {0b101, 0b010}) {
        for (int i = 0; i < 3; ++i)
            SystemParametersInfoA(sets[i], (pattern >> i) & 1, nullptr, 0);
        PlaybackDeviceTest::MakeDevice();
        for (UINT get : gets) {
            BOOL value = TRUE;
            SystemParametersInfoA(get, 0, &value, 0);
            EXPECT_FALSE(value) << get;
        }
        time_.Stop();
        pb_.reset();
        time_.Start();
        for (int i = 0; i < 3; ++i) {
            BOOL value = 2;
            SystemParametersInfoA(gets[i], 0, &value, 0);
            EXPECT_EQ(value, (pattern >> i) & 1) << gets[i] << " pattern " << pattern;
        }
    }
}

} // namespace

namespace {

using namespace playbacktest;

class BadFiles : public PlaybackDeviceTest {};

TEST_F(BadFiles, RefusedWithTheTraceAndNothingHalfBuiltThenLiveVideoComesBack) {
    Live(3);
    const CString good = Record("good.avi", 1);
    {
        std::ifstream in(Host("good.avi"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(Host("cut.avi"), std::ios::binary).write(bytes.data(), 200);
        std::ofstream(Host("notes.avi"), std::ios::binary) << "these are not pictures\n";
    }

    // A name too long for the graph's source is refused before live video is touched.
    const CString longName(("C:\\" + std::string(300, 'a') + ".avi").c_str());
    size_t mark = LogMark();
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->Load(longName); }));
    EXPECT_TRUE(Traced(mark, "CVideoPlaybackDevice::Load -> Couldn't render the file"));
    EXPECT_FALSE(pb_->IsPlaybackMode()) << "live video goes on";
    auto shot = Shot("still-live.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3");

    for (const char* name : {"C:\\missing.avi", "C:\\cut.avi", "C:\\notes.avi"}) {
        SCOPED_TRACE(name);
        mark = LogMark();
        bool threw = false;
        try {
            pb_->Load(name);
        } catch (const CDirectShowManagerException&) {
            threw = true;
        }
        EXPECT_TRUE(threw);
        EXPECT_TRUE(Traced(mark, "CVideoPlaybackDevice::Load -> Couldn't render the file"));
        EXPECT_TRUE(pb_->IsPlaybackMode());
        EXPECT_TRUE(Filters().empty()) << "nothing of the failed render is left";
        pb_->SwitchToVideoMode(2);
        Show(200);
        EXPECT_FALSE(pb_->IsPlaybackMode());
        shot = Shot("live.png");
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3");
    }
    // The good file still plays after all that.
    pb_->Load(good);
    EXPECT_NEAR(pb_->GetDuration(), 1.0, 0.2);
}

} // namespace

namespace {

using namespace playbacktest;

// The rounds are dealt to four tests that ctest runs side by side, each on a device of its own: a round's checks
// are its own, and one test of a thousand rounds took over half a minute on two cores.
class StopAtTheEnd : public PlaybackDeviceTest, public ::testing::WithParamInterface<int> {};

// A round costs about ten times as much under the sanitizers; the orders of locks and threads they watch come up
// in fewer rounds too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRounds = 200;
#else
constexpr int kRounds = 1000;
#endif
constexpr int kShards = 4;

// A Stop from another thread at the moment the file ends, while the user-interface thread handles the end: no
// round hangs, and each round ends with at most one end notice per window.
TEST_P(StopAtTheEnd, EachQuarterOfAThousandRoundsNeverHangs) {
    Live(3);
    const CString file = Record("short.avi", 1);
    // A small picture: the rounds are about the locks, not the pixels.
    pb_->SetVideoDestination(CRect(0, 0, 64, 48), false);
    pb_->Load(file);
    const double duration = pb_->GetDuration();
    int previous = 0;
    CWin32Event go(false);
    CWin32Event stopped(true);
    // Each shard takes its own quarter of the round numbers, so the four together go through every pattern
    // of seek and stop delay a single run of all the rounds would.
    std::atomic<int> round{GetParam() * (kRounds / kShards)};
    const int last = round + kRounds / kShards;
    std::atomic<bool> quit{false};
    std::thread stopper([&] {
        while (go.Wait(INFINITE) && !quit) {
            if (round % 2)
                Sleep(static_cast<DWORD>(round % 4) * 5);
            pb_->Stop();
            stopped.Set();
        }
    });
    // Ended and joined on every way out, a failed assertion's too, so that the failure is reported.
    struct Joiner {
        std::thread& thread;
        std::atomic<bool>& quit;
        CWin32Event& go;
        ~Joiner() {
            quit = true;
            go.Set();
            if (thread.joinable())
                thread.join();
        }
    } joiner{stopper, quit, go};
    for (; round < last; ++round) {
        // Short of the very end: the card's decoder needs a frame to run.
        pb_->Seek(duration - 0.02 * (round % 3 + 1));
        pb_->Start();
        stopped.Reset();
        go.Set();
        int steps = 0;
        const HANDLE handle = stopped.GetHandle();
        while (!stopped.Wait(0) && steps < 5000) {
            screen::PumpMessages();
            MsgWaitForMultipleObjects(1, &handle, FALSE, 10, QS_ALLINPUT);
            ++steps;
        }
        ASSERT_LT(steps, 5000) << "round " << round;
        screen::PumpMessages();
        const int notices = EndNotices()[controllers_[0]];
        ASSERT_LE(notices - previous, 1) << "round " << round;
        previous = notices;
    }
    quit = true;
    go.Set();
    stopper.join();
    EXPECT_EQ(EndNotices()[controllers_[0]], EndNotices()[controllers_[1]]);
    EXPECT_EQ(pb_->GetPosition(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Shards, StopAtTheEnd, ::testing::Range(0, kShards));

} // namespace

namespace {

using namespace playbacktest;

class DeviceEnd : public PlaybackDeviceTest {};

// The device goes on the thread that made it once its other callers have returned, while its worker reports, the
// file ends and notices of both wait unread in the notice window's queue: none reaches the receivers of the gone
// device, and the next device plays again.
TEST_F(DeviceEnd, GoesWithNoticesInFlightOnceItsOtherCallersHaveReturned) {
    Live(3);
    const CString file = Record("short.avi", 1);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        pb_->Load(file);
        pb_->SetVideoDestination(CRect(0, 0, 64, 48), false);
        pb_->Seek(pb_->GetDuration() - 0.3);
        pb_->Start();
        std::atomic<int> calls{0};
        std::thread caller([&] {
            for (int i = 0; i < 40; ++i) {
                pb_->GetPosition();
                if (i == 20 + round)
                    pb_->Stop();
                ++calls;
                Sleep(10);
            }
        });
        // The user-interface thread pumps until the caller is done: the graph may send to its windows.
        while (calls < 40)
            Show(20);
        caller.join();
        // The worker's reports and the end of the file, posted and not yet read.
        Sleep(600);
        StopWhileTimeMoves();
        log_.Clear();
        const int before = EndNotices()[controllers_[0]];
        time_.Stop();
        pb_.reset();
        time_.Start();
        screen::PumpMessages();
        EXPECT_TRUE(log_.Log().empty());
        EXPECT_LE(EndNotices()[controllers_[0]] - before, 1) << "an end already posted to the controller may come";
        MakeDevice();
    }
    log_.Clear();
    pb_->Load(file);
    pb_->Start();
    EXPECT_TRUE(PumpUntil([&] { return !log_.Positions().empty(); }, 2000));
}

} // namespace

namespace {

using namespace playbacktest;

class OutsideFile : public PlaybackDeviceTest {};

// A Motion JPEG file of another program (not the card's frames) plays through the software decompressor to the
// video renderer, to its end, with its positions and the end notices.
TEST_F(OutsideFile, AnFfmpegRecordingPlaysToItsEnd) {
    const std::string host = Host("ffmpeg.avi");
    RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 2 -c:v mjpeg -vtag MJPG '" + host +
               "' 2>&1");
    if (!std::filesystem::exists(host))
        GTEST_SKIP() << "no ffmpeg to make the file";
    pb_->Load("C:\\ffmpeg.avi");
    pb_->SetVideoDestination(CRect(0, 0, 320, 240), false);
    const auto filters = Filters();
    EXPECT_NE(std::find(filters.begin(), filters.end(), "AVI Decompressor"), filters.end());
    EXPECT_NEAR(pb_->GetDuration(), 2.0, 0.05);
    EXPECT_FALSE(pb_->IsStill());
    log_.Clear();
    pb_->Start();
    ASSERT_TRUE(PumpUntil([&] { return EndReported(); }, 4000));
    const auto positions = log_.Positions();
    ASSERT_GE(positions.size(), 4u);
    for (size_t i = 1; i + 2 < positions.size(); ++i)
        EXPECT_GT(positions[i].position, positions[i - 1].position);
    EXPECT_EQ(positions.back().ended, 1);
    Show(100);
    for (auto w : controllers_)
        EXPECT_EQ(EndNotices()[w], 1);
    EXPECT_EQ(pb_->GetPosition(), 0.0);
}

} // namespace

namespace {

using namespace playbacktest;

// With captions wanted the worker drains the live graph's events while a recording runs: the abort of a write to
// a full disk is drained there, and still reaches the device that records. The device then goes with its worker
// ended first (the worker holds no pointer into it beyond that).
class FullDisk : public PlaybackDeviceTest {};

TEST_F(FullDisk, AnAbortTheWorkerDrainsStillEndsTheRecordingWithItsFailure) {
    pb_->SetCCCapture(true);
    Live(3);
    BYTE block[kVideoFormatBlockSize];
    RecordBlock352x240(block);
    pb_->SetVideoCaptureFormat(block);
    telvio::win32::SetDiskFreeSpaceForTesting('C', 1048576);
    pb_->StartRecording("C:\\full.avi", true, false);
    HRESULT failure = S_OK;
    for (int step = 0; step < 500 && failure == S_OK; ++step) {
        Show(20);
        LONG captured = 0, dropped = 0;
        unsigned seconds = 0;
        try {
            pb_->GetRecordingStatus(&captured, &dropped, &seconds);
        } catch (const CCaptureDeviceException& e) {
            failure = e.GetHResult();
        }
    }
    EXPECT_EQ(failure, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(Thrown([&] { pb_->StopRecording(); }), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    telvio::win32::ClearDiskFreeSpaceForTesting('C');
    Show(300);
    auto shot = Shot("live-after.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << "live video runs on";
}

} // namespace
