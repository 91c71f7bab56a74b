// The card opened beside the start: what the board is sent, which thread owns the card's message window, who
// closes a context nobody took, and a start without a card.
#include "CaptureDeviceFixture.h"
#include "CardOpener.h"

#include <algorithm>
#include <optional>
#include <sstream>

namespace {

using namespace capturetest;

constexpr char kCardWindowClass[] = "Window message handler";
// The card API's answers and its video-input context, as its callers bind it by name.
constexpr LONG kCardOk = 0, kCardShared = 27, kVideoInputContext = 0;

class CardOpenerTest : public CaptureDeviceTest {
protected:
    bool ConstructDevice() override { return false; }

    // The board's I2C transfers while a start builds the live graph, switches to the tuner and tunes the channels
    // in turn, with the card opened beside it (told the channel the start shows, or none) or by the graph itself;
    // the names on the screen after the last tuning when asked; the graph taken down after.
    std::vector<telvio::sim::I2cTransfer> StartLog(bool besideTheStart, DWORD openerChannel,
                                                   std::initializer_list<int> channels, std::string* shown = nullptr) {
        // The machine powers on as the drivers first load; the log keeps the last 512 transfers.
        if (telvio::sim::Machine::Get())
            Board().ClearI2cTransfersForTesting();
        std::unique_ptr<CCardOpener> opener;
        if (besideTheStart)
            opener = std::make_unique<CCardOpener>(openerChannel);
        device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner_, true);
        StartLive();
        device_->SetSource(2);
        for (int channel : channels)
            EXPECT_EQ(device_->SetChannel(channel), S_OK) << channel;
        const auto log = Board().I2cTransfersForTesting();
        if (shown) {
            Show(300);
            auto shot = Shot("start.png");
            *shown = shot ? TextOnScreen(*shot, kWindow, 0) : "no shot";
        }
        DestroyLive();
        device_.reset();
        opener.reset();
        EXPECT_LT(log.size(), 512u);
        return log;
    }

    std::string StartRequests(bool besideTheStart) { return Text(StartLog(besideTheStart, 0, {3})); }

    static std::string Text(const std::vector<telvio::sim::I2cTransfer>& log) {
        std::ostringstream text;
        for (const auto& t : log) {
            text << std::hex << int(t.address) << ':';
            for (auto byte : t.written)
                text << ' ' << int(byte);
            text << " r" << t.read << (t.acknowledged ? "" : " nak") << '\n';
        }
        return text.str();
    }

    // The dividers the tuner is sent in a start, in order and each once: a rewrite of the divider it held before
    // the start (the tuner's sound follows the input) is no tuning; with the last write of the start beside.
    using Divider = std::pair<std::uint8_t, std::uint8_t>;
    struct Tunings {
        std::vector<Divider> dividers;
        std::vector<std::uint8_t> last;
    };
    Tunings TunerPrograms(const std::vector<telvio::sim::I2cTransfer>& log) {
        const std::uint8_t tuner = Board().Config().tunerAddress;
        Tunings tunings;
        std::optional<Divider> held = held_;
        for (const auto& t : log) {
            if (t.address != tuner || t.written.size() < 4)
                continue;
            const Divider d{t.written[0], t.written[1]};
            tunings.last = t.written;
            if (held && d == *held)
                continue;
            held.reset();
            if (tunings.dividers.empty() || tunings.dividers.back() != d)
                tunings.dividers.push_back(d);
        }
        if (!tunings.last.empty())
            held_ = Divider{tunings.last[0], tunings.last[1]};
        return tunings;
    }
    std::optional<Divider> held_;

    // What a plain tuning of the channel sends the tuner, from a start whose card was opened by the graph.
    Tunings PlainProgram(int channel) { return TunerPrograms(StartLog(false, 0, {channel})); }

    // The status of a video-input context opened by hand: 0 when no other holds the card in this process.
    static LONG OpenOwnContext() {
        HMODULE api = LoadLibraryA("VTAPI.dll");
        if (!api)
            return -1;
        using Open = LONG(WINAPI*)(LONG, LONG, DWORD*);
        using Release = LONG(WINAPI*)(DWORD);
        auto open = reinterpret_cast<Open>(reinterpret_cast<void*>(GetProcAddress(api, "VTGetWindowHandle")));
        auto release = reinterpret_cast<Release>(reinterpret_cast<void*>(GetProcAddress(api, "VTReleaseWindowHandle")));
        DWORD context = 0;
        const LONG status = open(0, kVideoInputContext, &context);
        if (status == kCardOk || status == kCardShared)
            release(context);
        FreeLibrary(api);
        return status;
    }
};

TEST_F(CardOpenerTest, TheBoardIsSentWhatAGraphOpeningTheCardItselfSendsInTheSameOrder) {
    StartRequests(false); // the first attach's own set-up stays out of the comparison
    const std::string itself = StartRequests(false);
    const std::string beside = StartRequests(true);
    ASSERT_FALSE(itself.empty());
    EXPECT_EQ(beside, itself);
}

// The start knows the user's channel before the card opens: the tuner is programmed once, with that channel and
// not the registry's default (2), as a plain tuning of it programs it, and the station is on the screen.
TEST_F(CardOpenerTest, AStartTunesTheUsersChannelOnceAndShowsItsStation) {
    StartRequests(false); // the first attach's own set-up stays out of the comparisons
    const struct {
        int channel;
        const char* station;
    } cases[] = {{3, "METRO 3"}, {5, "VALLEY 5"}};
    for (const auto& c : cases) {
        const auto plain = PlainProgram(c.channel);
        // A start whose card the graph opened programs the registry's channel first, then the user's.
        ASSERT_GE(plain.dividers.size(), 2u) << c.channel;
        const Divider registry = plain.dividers.end()[-2], users = plain.dividers.back();
        TunerPrograms(StartLog(false, 0, {10})); // the tuner left elsewhere
        std::string shown;
        const auto log = StartLog(true, static_cast<DWORD>(c.channel), {c.channel}, &shown);
        const auto tunings = TunerPrograms(log);
        ASSERT_FALSE(tunings.dividers.empty()) << c.channel;
        EXPECT_EQ(std::count(tunings.dividers.begin(), tunings.dividers.end(), registry), 0) << c.channel << "\n"
                                                                                             << Text(log);
        EXPECT_EQ(std::count(tunings.dividers.begin(), tunings.dividers.end(), users), 1) << c.channel;
        EXPECT_EQ(tunings.dividers.back(), users) << c.channel;
        EXPECT_EQ(tunings.last, plain.last) << c.channel;
        EXPECT_EQ(shown, c.station) << c.channel << " " << HostPath("start.png");
    }
}

// A channel chosen while the start's channel settles is tuned after it, in full, and is the one shown.
TEST_F(CardOpenerTest, AChannelChosenDuringTheStartIsTunedAfterTheStartsChannelAndShown) {
    StartRequests(false);
    const auto three = PlainProgram(3).dividers.back(), five = PlainProgram(5).dividers.back();
    TunerPrograms(StartLog(false, 0, {10}));
    std::string shown;
    const auto log = StartLog(true, 3, {5}, &shown);
    const auto tunings = TunerPrograms(log).dividers;
    ASSERT_GE(tunings.size(), 2u) << Text(log);
    EXPECT_EQ(std::count(tunings.begin(), tunings.end(), three), 1);
    EXPECT_EQ(tunings.back(), five);
    EXPECT_EQ(shown, "VALLEY 5") << HostPath("start.png");
    // And back to the start's channel: a tuning of its own, not the settled start's answer.
    TunerPrograms(StartLog(false, 0, {10}));
    const auto back = TunerPrograms(StartLog(true, 3, {5, 3})).dividers;
    ASSERT_GE(back.size(), 3u);
    EXPECT_EQ(std::count(back.begin(), back.end(), three), 2) << "the start's channel, then its own tuning";
    EXPECT_EQ(back.back(), three);
}

// The sound stays muted from the start's programming of the tuner until its tuning has read the status, and the
// volume comes back; so does it when another channel is chosen first.
TEST_F(CardOpenerTest, TheSoundIsMutedWhileTheStartsChannelSettlesAndComesBackAfter) {
    // Held for the whole test: the card API stays loaded between its devices.
    HMODULE api = LoadLibraryA("VTAPI.dll");
    ASSERT_NE(api, nullptr);
    const auto volume = [] { return CardVolume(); };
    for (int chosen : {3, 5}) {
        CCardOpener opener(3);
        device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner_, true);
        StartLive();
        device_->SetSource(2);
        EXPECT_EQ(volume(), 0) << "settling on channel 3, " << chosen;
        EXPECT_EQ(device_->SetChannel(chosen), S_OK);
        EXPECT_GT(volume(), 0) << chosen;
        DestroyLive();
        device_.reset();
    }
    FreeLibrary(api);
}

TEST_F(CardOpenerTest, TheCardWindowOfTheTakenFilterBelongsToTheThreadThatBuildsTheGraph) {
    CCardOpener opener;
    device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner_, true);
    StartLive();
    IBaseFilter* again = nullptr;
    HRESULT hr = S_OK;
    EXPECT_FALSE(CCardOpener::TakeVideoInput(&again, &hr)) << "the filter is handed over once";
    const HWND card = FindWindowA(kCardWindowClass, "VTAPI Message Window");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(GetWindowThreadProcessId(card, nullptr), GetCurrentThreadId());

    device_->SetSource(2);
    ASSERT_EQ(device_->SetChannel(3), S_OK);
    Show(300);
    auto shot = Shot("opened-beside.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << HostPath("opened-beside.png");
    DestroyLive();
    EXPECT_EQ(FindWindowA(kCardWindowClass, nullptr), nullptr) << "the window goes with the context";
}

TEST_F(CardOpenerTest, AStartThatEndsBeforeItsGraphClosesTheUntakenContextAsTheOpenerEnds) {
    // Ended at once, while its thread is still opening, and after it is done.
    for (bool wait : {false, true}) {
        {
            CCardOpener opener;
            if (wait)
                Sleep(500);
        }
        EXPECT_EQ(FindWindowA(kCardWindowClass, nullptr), nullptr) << wait;
        EXPECT_EQ(OpenOwnContext(), kCardOk) << "no context is left open, waited " << wait;
    }
    // The card opens again for the graph, with its window.
    device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner_, true);
    StartLive();
    EXPECT_NE(FindWindowA(kCardWindowClass, nullptr), nullptr);
}

class WithoutCard : public CardOpenerTest {
protected:
    telvio::sim::MachineConfig Machine() override {
        auto config = telvio::sim::MachineConfig::MainRoad();
        config.boardFitted = false;
        return config;
    }
    HRESULT GraphFailure(bool besideTheStart, DWORD channel = 0) {
        std::unique_ptr<CCardOpener> opener;
        if (besideTheStart)
            opener = std::make_unique<CCardOpener>(channel);
        device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner_, true);
        HRESULT hr = S_OK;
        try {
            device_->CreateGraph();
        } catch (const CCreateFiltergraphException& e) {
            hr = e.GetHResult();
        }
        device_.reset();
        return hr;
    }
};

TEST_F(WithoutCard, TheGraphFailsAsWhenItOpensTheCardItself) {
    const HRESULT itself = GraphFailure(false);
    EXPECT_TRUE(FAILED(itself));
    EXPECT_EQ(GraphFailure(true), itself);
    EXPECT_EQ(GraphFailure(true, 3), itself) << "told the start's channel";
}

} // namespace
