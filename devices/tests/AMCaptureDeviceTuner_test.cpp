// The capture device's tuner, channel search, captions, TV sound and hardware features, over the live graph
// of the real filters, card API, drivers and simulated machine, default world (US cable), in virtual time.
#include "CaptureDeviceFixture.h"

#include "sim/signal/World.h"
#include "testing/ChildProcess.h"
#include "user/testhooks_screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace {

using namespace capturetest;

constexpr int MHz(double m) {
    return static_cast<int>(m * 10000 + 0.5); // the tuner's units of 100 Hz
}

class TunerDevice : public CaptureDeviceTest {
protected:
    // The live graph running on the tuner input, cable band, tuned to a channel.
    void WatchChannel(int channel) {
        StartLive();
        device_->SetSource(eTuner);
        EXPECT_EQ(device_->SetBand(2), S_OK);
        EXPECT_EQ(device_->SetChannel(channel), S_OK);
    }
    // Waits in virtual time (the windows pumped) until the condition holds; false when it never did.
    bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds) {
        for (DWORD t = 0; t <= milliseconds; t += 100) {
            if (condition())
                return true;
            Show(100);
        }
        return condition();
    }
    // The station name the window shows.
    std::string NameOnScreen(const char* shot) {
        auto picture = Shot(shot);
        return picture ? TextOnScreen(*picture, kWindow, 0) : std::string("(no screenshot)");
    }
    // The received TV audio mode once it settled on the expected one (or the last answer).
    int CurrentAudioModeSettlingOn(int expected) {
        int mode = 0;
        WaitFor(
            [&] {
                mode = device_->GetCurrentTVAudioMode();
                return mode == expected;
            },
            3000);
        return mode;
    }
    size_t Count(const std::vector<LoggingOwner::Entry>& log, const std::type_info& type) {
        return static_cast<size_t>(
            std::count_if(log.begin(), log.end(), [&](const LoggingOwner::Entry& e) { return e.type == type; }));
    }
    // The channel-search messages of a log (the live graph's captions arrive beside them).
    static std::vector<LoggingOwner::Entry> SearchSteps(const std::vector<LoggingOwner::Entry>& log) {
        std::vector<LoggingOwner::Entry> steps;
        for (const LoggingOwner::Entry& e : log)
            if (e.type != typeid(CCCDataMsg))
                steps.push_back(e);
        return steps;
    }
    static bool Ends(const LoggingOwner::Entry& e) {
        return e.type == typeid(CFrequencyFoundMsg) || e.type == typeid(CTopLimitFrequencyReachedMsg);
    }
    // The video input of the live graph, with a reference for the caller.
    IBaseFilter* VideoInput() { return manager_->FindFilter("Video Input"); }
};

TEST_F(TunerDevice, ChannelsShowTheirStationsAndReportTheirSound) {
    WatchChannel(5);
    EXPECT_FALSE(device_->GetBand()) << "cable";
    EXPECT_EQ(device_->GetChannel(), 5);
    Show(1500);
    EXPECT_EQ(NameOnScreen("valley5.png"), "VALLEY 5");
    EXPECT_EQ(CurrentAudioModeSettlingOn(2), 2) << "VALLEY 5 is stereo";

    EXPECT_EQ(device_->SetChannel(3), S_OK);
    Show(1500);
    EXPECT_EQ(NameOnScreen("metro3.png"), "METRO 3");
    EXPECT_EQ(CurrentAudioModeSettlingOn(1), 1) << "METRO 3 is mono";

    // The current band (999) is the tuner's: cable, whose range is not the antenna's.
    int minimum = -1, maximum = -1, cableMin = -2, cableMax = -2, airMin = -3, airMax = -3;
    device_->GetMinMaxChannels(&minimum, &maximum, 999);
    device_->GetMinMaxChannels(&cableMin, &cableMax, 2);
    device_->GetMinMaxChannels(&airMin, &airMax, 1);
    EXPECT_EQ(minimum, cableMin);
    EXPECT_EQ(maximum, cableMax);
    EXPECT_TRUE(airMin != cableMin || airMax != cableMax) << airMin << ".." << airMax;
    EXPECT_LE(minimum, 3);
    EXPECT_GE(maximum, 40);

    int low = 0, high = 0;
    ASSERT_TRUE(device_->GetFrequencyRange(2, &low, &high));
    EXPECT_LT(low, MHz(61.25));
    EXPECT_GT(high, MHz(319.25));

    // Looked up by number, channel 5 gives its slot's frequency and its name.
    char id[64] = {};
    int frequency = 0, number = 5;
    ASSERT_TRUE(device_->GetChannelInfo(2, 3, id, &frequency, &number));
    EXPECT_STREQ(id, "5");
    EXPECT_NEAR(frequency, MHz(77.25), MHz(1.5));
    number = 0;
    std::strcpy(id, "nothing like a channel");
    EXPECT_FALSE(device_->GetChannelInfo(2, 1, id, &frequency, &number));

    // A frequency tunes directly: VALLEY 5 again.
    int status = -1, locked = -1;
    EXPECT_TRUE(device_->SetFrequency(MHz(77.25), &status, &locked));
    Show(1500);
    EXPECT_EQ(NameOnScreen("frequency.png"), "VALLEY 5");
    EXPECT_TRUE(device_->AutoTune(13));
    device_->SetCountryCode(1);
    EXPECT_EQ(device_->GetCountryCode(), 0);
}

TEST_F(TunerDevice, TunerRequestsOffTheTunerInputThrowEFailWithTheirTrace) {
    StartLive();
    int a = 0, b = 0;
    struct Case {
        const char* trace;
        std::function<void()> call;
    } cases[] = {
        {"CAMCaptureDevice::SetChannel-> Current source is not TV Tuner\n", [&] { device_->SetChannel(5); }},
        {"CAMCaptureDevice::GetChannel-> Current source is not TV Tuner\n", [&] { device_->GetChannel(); }},
        {"CAMCaptureDevice::GetMinMaxChannels -> Current source is not TV Tuner\n",
         [&] { device_->GetMinMaxChannels(&a, &b, 999); }},
        {"CAMCaptureDevice::AutoTune -> Current source is not TV Tuner\n", [&] { device_->AutoTune(5); }},
        {"CAMCaptureDevice::SetCountryCode-> Current source is not TV Tuner\n", [&] { device_->SetCountryCode(1); }},
        {"CAMCaptureDevice::GetCountryCode-> Current source is not TV Tuner\n", [&] { device_->GetCountryCode(); }},
        {"CAMCaptureDevice::SetFrequency-> Current source is not TV Tuner\n",
         [&] { device_->SetFrequency(MHz(61.25), &a, &b); }},
    };
    for (int source : {eComposite, eSVideo}) {
        device_->SetSource(source);
        for (const Case& c : cases) {
            const size_t mark = LogMark();
            EXPECT_EQ(Thrown(c.call), E_FAIL) << c.trace << " on source " << source;
            EXPECT_NE(LogSince(mark).find(c.trace), std::string::npos) << LogSince(mark);
        }
    }
    // The band is no tuner request.
    EXPECT_EQ(device_->SetBand(1), S_OK);
    EXPECT_TRUE(device_->GetBand());
}

TEST_F(TunerDevice, OutOfRangeValuesAreRefusedWithTheirTraceAndChangeNothing) {
    WatchChannel(3);
    Show(500);

    size_t mark = LogMark();
    HRESULT hr = Thrown([&] { device_->SetChannel(100000); });
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_NE(LogSince(mark).find("CAMCaptureDevice::SetChannel-> HRESULT = "), std::string::npos);
    EXPECT_EQ(device_->GetChannel(), 3);

    int low = 0, high = 0;
    mark = LogMark();
    EXPECT_TRUE(device_->GetFrequencyRange(7, &low, &high)) << "any band but 1 is cable";
    char id[64] = {};
    int frequency = 0, number = 1000;
    EXPECT_FALSE(device_->GetChannelInfo(2, 3, id, &frequency, &number));
    EXPECT_FALSE(device_->GetChannelInfo(2, 9, id, &frequency, &number)) << "no such key kind";
    EXPECT_FALSE(device_->AddChannelToRegistry(2, 100000, -5));

    // TV sound: an unknown mode reaches no processor; an unknown type is the filter's refusal.
    device_->SetTVAudioMode(2);
    ASSERT_EQ(device_->GetTVAudioMode(), 2);
    mark = LogMark();
    device_->SetTVAudioMode(3);
    EXPECT_EQ(device_->GetTVAudioMode(), 2);
    EXPECT_NE(LogSince(mark).find("CAMCaptureDevice::SetTVAudioMode -> Unrecognized Audio Mode\n"), std::string::npos);
    mark = LogMark();
    EXPECT_TRUE(FAILED(Thrown([&] { device_->SetTVAudioType(7); })));
    EXPECT_NE(LogSince(mark).find("CAMCaptureDevice::SetTVAudioType failed -> HRESULT = "), std::string::npos);
    device_->SetTVAudioType(1);
    EXPECT_EQ(device_->GetTVAudioType(), 1);
    device_->SetTVAudioMode(1);
    EXPECT_EQ(device_->GetTVAudioMode(), 1);
    LONG types = -1;
    device_->GetAudioModeSupported(&types);
    EXPECT_NE(types, -1);

    // The audio processor's volume goes both ways.
    ASSERT_TRUE(device_->IsMSPAvailable());
    ASSERT_TRUE(device_->SetMSPVolume(40000));
    LONG volume = 0;
    ASSERT_TRUE(device_->GetMSPVolume(&volume));
    EXPECT_EQ(volume, 40000);
}

TEST_F(TunerDevice, WithoutALiveGraphEveryBridgeFailsCleanly) {
    // No filters yet: each operation answers its failure instead of reaching a missing interface.
    size_t mark = LogMark();
    EXPECT_EQ(Thrown([&] { device_->SetBand(2); }), E_FAIL);
    EXPECT_NE(LogSince(mark).find("CAMCaptureDevice::SetBand -> TV Tuner interface not retrieved\n"),
              std::string::npos);
    EXPECT_TRUE(FAILED(Thrown([&] { device_->GetBand(); })));
    int a = 0, b = 0;
    EXPECT_FALSE(device_->GetFrequencyRange(2, &a, &b));
    EXPECT_FALSE(device_->StartChannelSearch(2, "", MHz(54)));
    device_->StopChannelSearch();
    char id[64] = {};
    EXPECT_FALSE(device_->GetChannelInfo(2, 3, id, &a, &b));
    EXPECT_FALSE(device_->AddChannelToRegistry(2, 5, MHz(77.25)));

    mark = LogMark();
    EXPECT_FALSE(device_->EnableEncoder(true));
    EXPECT_NE(LogSince(mark).find("CAMCaptureDevice::EnableEncoder -> the pointer to the Intaka Filter is NULL \n"),
              std::string::npos);
    mark = LogMark();
    EXPECT_TRUE(FAILED(Thrown([&] { device_->SetTVAudioMode(2); })));
    EXPECT_TRUE(FAILED(Thrown([&] { device_->GetCurrentTVAudioMode(); })));
    EXPECT_TRUE(FAILED(Thrown([&] { device_->GetTVAudioType(); })));
    LONG types = 0;
    EXPECT_TRUE(FAILED(Thrown([&] { device_->GetAudioModeSupported(&types); })));
    const std::string log = LogSince(mark);
    for (const char* trace : {"CAMCaptureDevice::SetTVAudioMode -> unable to retrieve IMSPAudio interface\n",
                              "CAMCaptureDevice::GetCurrentTVAudioMode -> unable to retrieve IMSPAudio interface\n",
                              "CAMCaptureDevice::GetTVAudioMode -> unable to retrieve IMSPAudio interface\n",
                              "CAMCaptureDevice::GetAudioModeSupported -> unable to retrieve IMSPAudio interface\n"})
        EXPECT_NE(log.find(trace), std::string::npos) << trace;
    EXPECT_FALSE(device_->IsMSPAvailable());
    LONG volume = 0;
    mark = LogMark();
    EXPECT_FALSE(device_->GetMSPVolume(&volume));
    EXPECT_FALSE(device_->SetMSPVolume(100));
    EXPECT_FALSE(device_->GetFrequencyRange(2, &a, &b));
    for (const char* trace :
         {"CAMCaptureDevice::GetMSPVolume failed -> HRESULT = ", "CAMCaptureDevice::SetMSPVolume failed -> HRESULT = ",
          "CAMCaptureDevice::GetFrequencyRange failed -> HRESULT = "})
        EXPECT_NE(LogSince(mark).find(trace), std::string::npos) << trace;
    device_->SetCCState(true);
    device_->SetTeleTextState(true);
    EXPECT_FALSE(device_->UnregisterCCapCalbackRoutine());
    EXPECT_EQ(device_->GetCCState(), 0);
}

TEST_F(TunerDevice, TheEncoderAnswersWhetherItTookTheRequestedState) {
    StartLive();
    auto& display = telvio::sim::Machine::Get()->Display();
    auto desktopOnTv = [&] {
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        return display.Encoder().properties[1];
    };
    EXPECT_TRUE(device_->EnableEncoder(true));
    EXPECT_EQ(desktopOnTv(), 1u);
    EXPECT_TRUE(device_->EnableEncoder(false));
    EXPECT_EQ(desktopOnTv(), 0u);
    // A display driver that turns the encoder down leaves it off: the request is not confirmed.
    {
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        display.Encoder().refuseEncoderWrites = true;
    }
    EXPECT_FALSE(device_->EnableEncoder(true));
    EXPECT_EQ(desktopOnTv(), 0u);
    std::lock_guard<std::mutex> guard(display.EncoderLock());
    display.Encoder().refuseEncoderWrites = false;
}

TEST_F(TunerDevice, ACableSearchRestartedAboveEachFindFindsChannels3_5_13And40ThenTheTop) {
    WatchChannel(3);
    int low = 0, high = 0;
    ASSERT_TRUE(device_->GetFrequencyRange(2, &low, &high));
    const DWORD self = GetCurrentThreadId();
    std::vector<int> found;
    bool top = false;
    int from = low;
    for (int round = 0; round < 8 && !top; ++round) {
        owner_.ClearLog();
        ASSERT_TRUE(device_->StartChannelSearch(2, "", from)) << from;
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto log = owner_.Log();
                return std::any_of(log.begin(), log.end(), Ends);
            },
            600000))
            << "round " << round << " from " << from;
        // A find or the top ends the search: nothing follows it.
        Show(2000);
        const auto log = SearchSteps(owner_.Log());
        ASSERT_FALSE(log.empty());
        EXPECT_TRUE(Ends(log.back())) << "round " << round;
        EXPECT_EQ(std::count_if(log.begin(), log.end(), Ends), 1) << "round " << round;
        EXPECT_GT(Count(log, typeid(CFrequencySearchedMsg)), 0u) << "progress steps come before";
        for (const LoggingOwner::Entry& e : log)
            EXPECT_NE(e.thread, self) << "the card API's search thread calls the owner";
        if (log.back().type == typeid(CTopLimitFrequencyReachedMsg)) {
            top = true;
        } else {
            found.push_back(log.back().frequency);
            from = log.back().frequency + MHz(6); // into the next slot
        }
    }
    EXPECT_TRUE(top);
    const int carriers[] = {MHz(61.25), MHz(77.25), MHz(211.25), MHz(319.25)};
    ASSERT_EQ(found.size(), std::size(carriers)) << "channels 3, 5, 13, 40 and not the noise on 10";
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_NEAR(found[i], carriers[i], MHz(0.0625)) << i;
}

TEST_F(TunerDevice, TakingTheGraphDownMidSearchEndsTheSearchAndTheCaptionsBeforeItReturns) {
    WatchChannel(3);
    int low = 0, high = 0;
    ASSERT_TRUE(device_->GetFrequencyRange(2, &low, &high));
    ASSERT_TRUE(WaitFor([&] { return Count(owner_.Log(), typeid(CCCDataMsg)) >= 1; }, 6000));
    ASSERT_TRUE(device_->StartChannelSearch(2, "", MHz(150)));
    ASSERT_TRUE(WaitFor([&] { return Count(owner_.Log(), typeid(CFrequencySearchedMsg)) >= 2; }, 60000));
    // The card API's threads end with the filters: nothing reaches the owner once the graph is gone. Time keeps
    // moving meanwhile, since the search thread finishes its tuning step in virtual time before it ends.
    device_->DestroyGraph();
    const size_t after = owner_.Log().size();
    Show(3000);
    EXPECT_EQ(owner_.Log().size(), after);
    // The device itself may go at once; a new graph searches again.
    StartLive();
    device_->SetSource(eTuner);
    owner_.ClearLog();
    ASSERT_TRUE(device_->StartChannelSearch(2, "", low));
    EXPECT_TRUE(WaitFor(
        [&] {
            const auto log = SearchSteps(owner_.Log());
            return std::any_of(log.begin(), log.end(), Ends);
        },
        600000));
}

// An owner that stops the search from within its third progress step, as the controller does on a user's stop.
class StoppingOwner : public LoggingOwner {
public:
    CAMCaptureDevice* device = nullptr;
    int steps = 0;
    void Receive(CMessage* message) override {
        if (typeid(*message) == typeid(CFrequencySearchedMsg) && ++steps == 3)
            device->StopChannelSearch();
        LoggingOwner::Receive(message);
    }
};

class TunerDeviceStoppedSearch : public TunerDevice {
protected:
    bool ConstructDevice() override { return false; }
    void SetUp() override {
        TunerDevice::SetUp();
        if (HasFatalFailure())
            return;
        device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &stopping_, true);
        stopping_.device = device_.get();
    }
    StoppingOwner stopping_;
};

TEST_F(TunerDeviceStoppedSearch, StopChannelSearchMakesTheNextProgressStepTheLast) {
    WatchChannel(3);
    int low = 0, high = 0;
    ASSERT_TRUE(device_->GetFrequencyRange(2, &low, &high));
    ASSERT_TRUE(device_->StartChannelSearch(2, "", low));
    ASSERT_TRUE(WaitFor([&] { return SearchSteps(stopping_.Log()).size() >= 3; }, 60000));
    Show(5000);
    auto log = SearchSteps(stopping_.Log());
    EXPECT_EQ(log.size(), 3u) << "the step that saw the stop answered 0: no more steps";
    EXPECT_EQ(Count(log, typeid(CFrequencySearchedMsg)), 3u);

    // A new search runs again, to the first station.
    stopping_.ClearLog();
    stopping_.steps = -1000;
    ASSERT_TRUE(device_->StartChannelSearch(2, "", low));
    ASSERT_TRUE(WaitFor(
        [&] {
            const auto l = stopping_.Log();
            return std::any_of(l.begin(), l.end(), Ends);
        },
        600000));
    log = SearchSteps(stopping_.Log());
    ASSERT_EQ(log.back().type, std::type_index(typeid(CFrequencyFoundMsg)));
    EXPECT_NEAR(log.back().frequency, MHz(61.25), MHz(0.0625));
}

class TunerDeviceCaptions : public TunerDevice {
protected:
    // Caption text with the control pairs taken out (a control code and the byte after it).
    static std::string Printable(const std::string& bytes) {
        std::string text;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (c >= 0x10 && c <= 0x1F) {
                ++i;
                continue;
            }
            if (c >= 0x20)
                text += static_cast<char>(c);
        }
        return text;
    }
    std::string CaptionBytes(size_t* blocks = nullptr) {
        std::string all;
        size_t n = 0;
        for (const LoggingOwner::Entry& e : owner_.Log())
            if (e.type == typeid(CCCDataMsg)) {
                all += e.text;
                ++n;
            }
        if (blocks)
            *blocks = n;
        return all;
    }
};

TEST_F(TunerDeviceCaptions, MetroThreesSentencesArriveInOrderOnACardThreadAtMost32CharactersEach) {
    const telvio::sim::Station* metro = telvio::sim::World::Default().Find("METRO 3");
    ASSERT_NE(metro, nullptr);
    ASSERT_GE(metro->captions.size(), 2u);
    ASSERT_TRUE(device_->IsCCAvailable());
    WatchChannel(3);
    owner_.ClearLog();
    // Three segments of two seconds each hold two whole sentences one after the other.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string text = Printable(CaptionBytes());
            for (size_t k = 0; k < metro->captions.size(); ++k) {
                const size_t at = text.find(metro->captions[k]);
                if (at != std::string::npos &&
                    text.find(metro->captions[(k + 1) % metro->captions.size()], at) != std::string::npos)
                    return true;
            }
            return false;
        },
        12000))
        << Printable(CaptionBytes());
    const DWORD self = GetCurrentThreadId();
    for (const LoggingOwner::Entry& e : owner_.Log()) {
        if (e.type != typeid(CCCDataMsg))
            continue;
        EXPECT_NE(e.thread, self) << "the caption reader calls the owner";
        EXPECT_FALSE(e.text.empty());
        EXPECT_LE(e.text.size(), 32u);
    }
}

TEST_F(TunerDeviceCaptions, SetCCStateOffRestartsCaptureAsOnDoes) {
    WatchChannel(3);
    Ptr<IBaseFilter> input(VideoInput());
    ASSERT_NE(input.p, nullptr);
    Ptr<ICCap> cc;
    ASSERT_EQ(Query(input, IID_ICCap, cc.out()), S_OK);
    for (bool state : {false, true}) {
        // Stopped from outside, the device's call brings capture back on field 0 either way.
        ASSERT_EQ(cc->SetState(0), S_OK);
        device_->SetCCState(state);
        LONG on = -1, field0 = -1, field1 = -1;
        EXPECT_EQ(cc->GetState(&on), S_OK);
        EXPECT_EQ(cc->GetFieldState(0, &field0), S_OK);
        EXPECT_EQ(cc->GetFieldState(1, &field1), S_OK);
        EXPECT_EQ(on, 1) << state;
        EXPECT_EQ(field0, 1) << state;
        EXPECT_EQ(field1, 0) << state;
        owner_.ClearLog();
        size_t blocks = 0;
        EXPECT_TRUE(WaitFor(
            [&] {
                CaptionBytes(&blocks);
                return blocks > 0;
            },
            4000))
            << state;
    }
}

TEST_F(TunerDeviceCaptions, TheCallbackHandsOnAWholeBlockOfAnyLengthAndIgnoresANegativeOne) {
    // Longer than the 32 characters of a read, with code page 1252 beyond ASCII.
    BYTE block[45];
    for (size_t i = 0; i < sizeof block; ++i)
        block[i] = static_cast<BYTE>('A' + i % 26);
    block[44] = 0x80; // the euro sign
    EXPECT_EQ(CAMCaptureDevice::CCDataCallback(block, sizeof block, 0), 1);
    EXPECT_EQ(CAMCaptureDevice::CCDataCallback(block, static_cast<DWORD>(-1), 0), 1);
    EXPECT_EQ(CAMCaptureDevice::CCDataCallback(block, static_cast<DWORD>(-45), 0), 1);
    const auto log = owner_.Log();
    ASSERT_EQ(log.size(), 1u) << "a negative length sends nothing";
    ASSERT_EQ(log[0].type, std::type_index(typeid(CCCDataMsg)));
    ASSERT_EQ(log[0].text.size(), sizeof block);
    EXPECT_EQ(log[0].text.substr(0, 3), "ABC");
    EXPECT_EQ(static_cast<unsigned char>(log[0].text[44]), 0xAC) << "U+20AC, low byte";
}

// An owner that the caption reader finds busy: its Receive holds the block until the owner's derived part has
// gone (at most a while), and notes whether it had.
class HeldOwner : public ICaptureDeviceOwner {
public:
    static inline std::atomic<bool> entered{false};
    static inline std::atomic<bool> gone{false};
    static inline std::atomic<bool> goneWhileReceiving{false};
    static inline std::atomic<int> received{0};

    ~HeldOwner() override {
        gone = true;
        RemoveFromAllDispatchers();
    }
    void Receive(CMessage* message) override {
        ++received;
        if (typeid(*message) == typeid(CCCDataMsg))
            SysFreeString(reinterpret_cast<BSTR>(static_cast<CCCDataMsg*>(message)->GetData()));
        entered = true;
        for (int i = 0; i < 40 && !gone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        goneWhileReceiving = gone.load();
    }
    RECT GetVideoDestination() override { return RECT{0, 0, 704, 480}; }
};

// Deleting the owner waits for a block being handed to it on the reader's thread, before any of its destructors
// runs, and no block reaches it afterwards. (GCC takes the class's destroying delete for a mismatch of the plain
// allocation it frees.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
TEST_F(TunerDeviceCaptions, DeletingTheOwnerWaitsForTheBlockBeingHandedToItAndCutsTheCallbackOff) {
    auto owner = std::make_unique<HeldOwner>();
    CAMCaptureDevice device(manager_.get(), owner.get(), false);
    BYTE block[] = {'C', 'C'};
    std::thread reader([&] { CAMCaptureDevice::CCDataCallback(block, sizeof block, 0); });
    while (!HeldOwner::entered)
        std::this_thread::yield();
    owner.reset();
    reader.join();
    EXPECT_FALSE(HeldOwner::goneWhileReceiving) << "the owner's destructor ran while it received a block";
    EXPECT_EQ(CAMCaptureDevice::CCDataCallback(block, sizeof block, 0), 1);
    EXPECT_EQ(HeldOwner::received, 1) << "a block reached the deleted owner";
}
#pragma GCC diagnostic pop

// A machine's display adapters, as the device meets them at construction. Arguments: the capture card's feature
// words, revision and board type; the feature words of a plain adapter, whether it drives a second monitor or is
// a mirroring driver. Exit code: bit 0 tuner, 1 MJPEG, 2 MPEG, 3 S-Video, 4 composite; 64 no machine, 128 a throw.
TELVIO_CHILD_MAIN(amcapture_features) {
    if (argc < 7)
        return 64;
    auto word = [&](int i) { return static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 0)); };
    telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
    config.display.featureWord0 = word(0);
    config.display.featureWord1 = word(1);
    config.display.revision = word(2);
    config.display.boardRevision = static_cast<int>(word(3));
    config.display.plainAdapters = 1;
    config.display.plainFeatureWord0 = word(4);
    config.display.plainFeatureWord1 = word(5);
    if (!telvio::sim::SetMachineConfigForTesting(config))
        return 64;
    const std::string plain = argv[6];
    std::vector<telvio::user::MonitorSetup> monitors{telvio::user::MonitorSetup{}};
    if (plain == "monitor")
        monitors.push_back(telvio::user::MonitorSetup{RECT{1024, 0, 2048, 768}, "Plain display"});
    if (!telvio::user::SetScreenLayoutForTesting(monitors) ||
        !telvio::user::SetMirroringDisplaysForTesting(plain == "mirror" ? 1 : 0))
        return 64;
    int bits = 0;
    CoInitialize(nullptr);
    try {
        CDirectShowManager manager;
        LoggingOwner owner;
        CAMCaptureDevice device(&manager, &owner, false);
        bits = (device.HasTVTuner() ? 1 : 0) | (device.IsMJPEGCaptureSupported() ? 2 : 0) |
               (device.IsMPEGCaptureSupported() ? 4 : 0) | (device.HasSVideoInput() ? 8 : 0) |
               (device.HasCompositeInput() ? 16 : 0);
    } catch (...) {
        bits = 128;
    }
    CoUninitialize();
    return bits;
}

class TunerDeviceFeatures : public CaptureDeviceTest {
protected:
    bool ConstructDevice() override { return false; }
    static int Run(const std::string& arguments) {
        std::string command = telvio::testing::ChildCommandLine("amcapture_features", arguments);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return -1;
        // The child runs in real time while this process's virtual time moves on whenever it is still, so a
        // time-out here would say nothing about the child; the test's own limit covers a hang.
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0xFF;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return static_cast<int>(code);
    }
};

TEST_F(TunerDeviceFeatures, InputsAndFormatsFollowEveryAdapterButMirroringOnes) {
    constexpr int kTuner = 1, kMjpeg = 2, kMpeg = 4, kSVideo = 8, kComposite = 16;
    struct Case {
        const char* what;
        const char* arguments;
        int expected;
    } cases[] = {
        {"the default card", "0x08 0x90 0x10203 0 0 0 none", kTuner | kMjpeg | kSVideo},
        {"a tuner on the card, MJPEG on a second adapter", "0x80 0 0x10203 0 0 0x10 monitor",
         kTuner | kMjpeg | kMpeg | kSVideo},
        {"the same without the second adapter", "0x80 0 0x10203 0 0 0x10 none", kTuner | kMpeg | kSVideo},
        {"the maker's chip at revision 127", "0x80 0 127 0 0 0 none", kTuner | kSVideo},
        {"the maker's chip at revision 128", "0x80 0 128 0 0 0 none", kTuner | kMpeg | kSVideo},
        {"the tuner bit in the second word is no MPEG", "0 0x80 128 0 0 0 none", kTuner | kSVideo},
        {"a tuner on a second monitor's adapter", "0 0x10 0x10203 0 0x80 0 monitor", kTuner | kMjpeg | kSVideo},
        {"the same adapter as a mirroring driver is ignored", "0 0x10 0x10203 0 0x80 0 mirror", kMjpeg | kSVideo},
        {"board type 5 has no S-Video input", "0x80 0x10 0x10203 5 0 0 none", kTuner | kMjpeg | kMpeg},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.arguments), c.expected | kComposite) << c.what;
}

TEST_F(TunerDevice, TheDefaultCardOffersTunerMjpegCompositeAndSVideoButNoMpeg) {
    EXPECT_TRUE(device_->HasTVTuner());
    EXPECT_TRUE(device_->IsMJPEGCaptureSupported());
    EXPECT_FALSE(device_->IsMPEGCaptureSupported()) << "no tuner bit in the first feature word";
    EXPECT_TRUE(device_->HasCompositeInput());
    EXPECT_TRUE(device_->HasSVideoInput());
}

} // namespace
