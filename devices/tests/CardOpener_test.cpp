// The card opened beside the start: what the board is sent, which thread owns the card's message window, who
// closes a context nobody took, and a start without a card.
#include "CaptureDeviceFixture.h"
#include "CardOpener.h"

#include <sstream>

namespace {

using namespace capturetest;

constexpr char kCardWindowClass[] = "Window message handler";
// The card API's answers and its video-input context, as its callers bind it by name.
constexpr LONG kCardOk = 0, kCardShared = 27, kVideoInputContext = 0;

class CardOpenerTest : public CaptureDeviceTest {
protected:
    bool ConstructDevice() override { return false; }

    // The board's I2C transfers while a start builds the live graph, switches to the tuner and tunes channel 3,
    // with the card opened beside it or by the graph itself; the graph taken down after.
    std::string StartRequests(bool besideTheStart) {
        // The machine powers on as the drivers first load; the log keeps the last 512 transfers.
        if (telvio::sim::Machine::Get())
            Board().ClearI2cTransfersForTesting();
        std::unique_ptr<CCardOpener> opener;
        if (besideTheStart)
            opener = std::make_unique<CCardOpener>();
        device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner_, true);
        StartLive();
        device_->SetSource(2);
        EXPECT_EQ(device_->SetChannel(3), S_OK);
        const auto log = Board().I2cTransfersForTesting();
        DestroyLive();
        device_.reset();
        opener.reset();
        std::ostringstream text;
        EXPECT_LT(log.size(), 512u);
        for (std::size_t i = 0; i < log.size(); ++i) {
            text << std::hex << int(log[i].address) << ':';
            for (auto byte : log[i].written)
                text << ' ' << int(byte);
            text << " r" << log[i].read << (log[i].acknowledged ? "" : " nak") << '\n';
        }
        return text.str();
    }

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
    HRESULT GraphFailure(bool besideTheStart) {
        std::unique_ptr<CCardOpener> opener;
        if (besideTheStart)
            opener = std::make_unique<CCardOpener>();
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
}

} // namespace
