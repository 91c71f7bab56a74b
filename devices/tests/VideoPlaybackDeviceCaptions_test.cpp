// The playback device's captions over live video from the card, in virtual time: METRO 3's captions through the
// device's own parser and renderer into its overlay window (shot as "captions-on.png" in the test's folder),
// each caption message relayed once on the device's thread, the parser reset by a channel change, captions
// switched off scrolling away, and the device destroyed while captions arrive, also by a request handler, from
// the card and from a file that plays.
#include "PlaybackDeviceFixture.h"

#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCOverlayEngine.h"
#include "CCTextMsg.h"

#include "com/oleauto.h"
#include "messaging/CaptureDeviceMessages.h"
#include "messaging/WindowMessages.h"
#include "sim/signal/World.h"
#include "testing/Shots.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace playbacktest;

// The caption messages the device relays, with their text, whether they came marked and on which thread.
class CaptionLog : public CReceiver {
public:
    struct Entry {
        std::type_index type = typeid(void);
        std::string text;
        int command = 0;
        bool relayed = false;
        DWORD thread = 0;
    };
    ~CaptionLog() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        Entry e;
        e.type = typeid(*message);
        e.thread = GetCurrentThreadId();
        if (auto* t = dynamic_cast<CCCTextMsg*>(message)) {
            e.text = static_cast<const char*>(t->GetText());
            e.relayed = t->IsRelayed();
        } else if (auto* c = dynamic_cast<CCCCommandMsg*>(message)) {
            e.command = c->GetCommand();
            e.relayed = c->IsRelayed();
        } else if (auto* f = dynamic_cast<CCCFontMsg*>(message)) {
            e.relayed = f->IsRelayed();
        } else {
            return;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        log_.push_back(e);
    }
    std::vector<Entry> Log() {
        std::lock_guard<std::mutex> guard(mutex_);
        return log_;
    }
    std::string Texts() {
        std::string all;
        for (const auto& e : Log())
            all += e.text;
        return all;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        log_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Entry> log_;
};

// The device with its caption renderer in reach of the test.
class CaptionDevice : public CVideoPlaybackDevice {
public:
    using CVideoPlaybackDevice::CVideoPlaybackDevice;
    CCCOverlayEngine* Renderer() { return m_pCCRenderer.get(); }
    CDirectShowManager& Manager() { return m_manager; }
};

class PlaybackCaptions : public PlaybackDeviceTest {
protected:
    void MakeDevice() override {
        auto device = std::make_unique<CaptionDevice>(&controller_);
        device_ = device.get();
        pb_ = std::move(device);
        log_.AddToDispatcher(pb_.get());
        captions_.AddToDispatcher(pb_.get());
        pb_->Initialize();
        pb_->SetVideoParent(&parent_);
    }

    std::string BoxRows() {
        const CCCOverlayBuffer grid = device_->Renderer()->GetGridForTesting();
        std::string s;
        for (int r = 0; r < CCCOverlayBuffer::kRows; ++r) {
            for (int c = 0; c < CCCOverlayBuffer::kColumns; ++c)
                s += grid.GetChar(c, r) ? static_cast<char>(grid.GetChar(c, r)) : ' ';
            s += '|';
        }
        return s;
    }
    // Black pixels of caption cells in the box now on the screen.
    static long CellPixels() {
        auto now = screen::CaptureScreen();
        const RECT box = Box();
        return now ? screen::CountPixels(*now, RGB(0, 0, 0), &box) : 0;
    }
    // As PumpUntil, looking at the screen only every 200 ms of virtual time.
    template <class F> bool ScreenUntil(F condition, DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds; t += 200) {
            if (condition())
                return true;
            Show(200);
        }
        return condition();
    }

    // The caption box's place on the screen (10 % to 90 % across, 75 % to 92 % down the video window).
    static RECT Box() {
        const int w = kWindow.right - kWindow.left, h = kWindow.bottom - kWindow.top;
        return RECT{kWindow.left + w / 10, kWindow.top + h * 75 / 100, kWindow.left + w * 9 / 10,
                    kWindow.top + h * 92 / 100};
    }

    // Caption bytes as the capture device's callback hands them to the device.
    void Deliver(const std::string& bytes) {
        const std::u16string wide = telvio::com::AnsiToWide(bytes);
        CCCDataMsg message(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
        pb_->Receive(&message);
    }

    // A request handler holds the dispatcher's mutex, waits up to `milliseconds` for captions to go on arriving,
    // then takes the device down. The captions heard while it held the mutex.
    size_t TakeDownInsideARequest(DWORD milliseconds) {
        size_t heardInside = 0;
        CDispatcher requests;
        RequestHandler handler([&] {
            const size_t before = captions_.Log().size();
            PumpUntil([&] { return captions_.Log().size() > before; }, milliseconds);
            heardInside = captions_.Log().size() - before;
            pb_.reset();
            device_ = nullptr;
        });
        handler.AddToDispatcher(&requests);
        CCommandCloseMsg request(false);
        requests.Dispatch(&request);
        return heardInside;
    }

    CaptionDevice* device_ = nullptr;
    CaptionLog captions_;
};

TEST_F(PlaybackCaptions, MetroThreesCaptionsShowOverTheVideoUntilSwitchedOff) {
    const telvio::sim::Station* metro = telvio::sim::World::Default().Find("METRO 3");
    ASSERT_NE(metro, nullptr);
    Live(3);
    pb_->SetCCService(1);
    pb_->ShowCC(true);

    auto sentenceShown = [&] {
        const std::string rows = BoxRows();
        for (const std::string& sentence : metro->captions)
            if (rows.find(sentence.substr(0, 16)) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil(sentenceShown, 20000)) << BoxRows();
    // The first row comes in below the box and rises into it at the next line break.
    const RECT box = Box();
    ASSERT_TRUE(ScreenUntil([&] { return CellPixels() >= 5000; }, 5000));
    // White text on the black rows of caption cells (the picture's own white text lies under the box too). The
    // captions roll up a line at a time, and a row just come in may hold a word or two: the screen is looked at
    // until a shot shows a sentence's worth.
    const std::string path = HostPath("captions-on.png");
    RECT video = kWindow;
    std::shared_ptr<telvio::gdi::Surface> shot;
    long cellLines = 0, text = 0;
    const auto captionText = [&] {
        shot = screen::CaptureScreen();
        cellLines = text = 0;
        for (LONG y = box.top; shot && y < box.bottom; ++y) {
            const RECT line{box.left, y, box.right, y + 1};
            if (screen::CountPixels(*shot, RGB(0, 0, 0), &line) > (box.right - box.left) / 2) {
                ++cellLines;
                text += screen::CountPixels(*shot, RGB(255, 255, 255), &line);
            }
        }
        return cellLines >= 10 && text >= 300;
    };
    const bool shown = ScreenUntil(captionText, 5000);
    ASSERT_TRUE(screen::SaveScreenshot(path, &video));
    telvio::testing::KeepShot(path, "devices");
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE(shown) << "caption cell lines " << cellLines << ", text pixels " << text << ": " << path;
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << "the picture above the box: " << path;

    // Every caption message passed the device's dispatcher once, marked, on the device's own thread.
    const auto relayed = captions_.Log();
    ASSERT_FALSE(relayed.empty());
    for (const auto& e : relayed) {
        EXPECT_TRUE(e.relayed);
        EXPECT_EQ(e.thread, GetCurrentThreadId());
    }
    bool sentenceRelayed = false;
    for (const std::string& sentence : metro->captions)
        sentenceRelayed |= captions_.Texts().find(sentence.substr(0, 16)) != std::string::npos;
    EXPECT_TRUE(sentenceRelayed) << captions_.Texts();

    // Off: the renderer gets nothing more, and what it showed is gone once its last item's time is up; the relay
    // to the receivers goes on.
    pb_->ShowCC(false);
    Show(200);
    captions_.Clear();
    ASSERT_TRUE(
        ScreenUntil([&] { return CellPixels() < 100 && !device_->Renderer()->IsTimerRunningForTesting(); }, 20000))
        << BoxRows();
    const int posted = device_->Renderer()->GetItemsPostedForTesting();
    Show(2000);
    EXPECT_EQ(device_->Renderer()->GetItemsPostedForTesting(), posted);
    EXPECT_FALSE(captions_.Log().empty()) << "the caption engine and the controller still hear the captions";
    shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3");
}

TEST_F(PlaybackCaptions, AChannelChangeResetsTheParser) {
    Live(5); // no captions of its own
    pb_->SetCCService(1);
    pb_->ShowCC(true);
    captions_.Clear();
    // Roll-up captions with text still waiting for the next code when the channel changes.
    Deliver("\x14\x25\x14\x25HI");
    ASSERT_EQ(pb_->SetChannel(13), S_OK);
    Deliver("JK\x14\x2D\x14\x2D");
    Show(100);
    EXPECT_EQ(captions_.Texts(), "") << "the old channel's text is dropped and no mode is set";
    // The parser starts again at the next mode code.
    Deliver("\x14\x25\x14\x25LM\x14\x2D\x14\x2D");
    Show(100);
    EXPECT_EQ(captions_.Texts(), "LM");
    EXPECT_EQ(pb_->GetChannel(), 13);
}

TEST_F(PlaybackCaptions, CaptionsInPlaybackModeAreRefusedAndAPreviewIgnoresThem) {
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->ShowCC(true); }));
    EXPECT_TRUE(ThrowsDeviceException([&] { pb_->SetCCService(1); }));
    Live(5);
    pb_->SetCCService(1);
    pb_->SetTVPreviewMode(true);
    captions_.Clear();
    Deliver("\x14\x25\x14\x25NO\x14\x2D\x14\x2D");
    EXPECT_TRUE(captions_.Log().empty());
    pb_->SetTVPreviewMode(false);
    Deliver("\x14\x25\x14\x25OK\x14\x2D\x14\x2D");
    EXPECT_EQ(captions_.Texts(), "OK");
    // A message that comes back through another dispatcher is not relayed again.
    CCCTextMsg again("TWICE");
    again.SetRelayed();
    captions_.Clear();
    pb_->Receive(&again);
    EXPECT_TRUE(captions_.Log().empty());
}

TEST_F(PlaybackCaptions, TheDeviceGoesWhileCaptionsArrive) {
    Live(3);
    pb_->SetCCService(1);
    pb_->ShowCC(true);
    ASSERT_TRUE(PumpUntil([&] { return !captions_.Texts().empty(); }, 20000));
    // Time keeps moving: the caption reader delivers while the device is taken down.
    pb_.reset();
    device_ = nullptr;
    const size_t heard = captions_.Log().size();
    Show(500);
    EXPECT_EQ(captions_.Log().size(), heard) << "nothing relayed once the device has gone";
}

// A request handler takes the device down while captions flow: the dispatcher's mutex is held all along, and the
// card's caption reader, which must end before the graph goes, does not wait for it.
TEST_F(PlaybackCaptions, ARequestHandlerTakesTheDeviceDownWhileCaptionsFlow) {
    Live(3);
    pb_->SetCCService(1);
    pb_->ShowCC(true);
    ASSERT_TRUE(PumpUntil([&] { return !captions_.Texts().empty(); }, 20000));
    const size_t heardInside = TakeDownInsideARequest(20000);
    EXPECT_EQ(pb_, nullptr);
    EXPECT_GT(heardInside, 0u) << "captions flowed while the handler held the mutex";
    const size_t heard = captions_.Log().size();
    Show(500);
    EXPECT_EQ(captions_.Log().size(), heard) << "nothing relayed once the device has gone";
}

// A file plays with captions (the graph's caption-data events, raised here as a filter raises them) and a request
// handler takes the device down meanwhile: the worker, which must end before the graph goes, hands the blocks to
// the device's thread and never waits for the dispatcher's mutex the handler holds.
TEST_F(PlaybackCaptions, ARequestHandlerTakesTheDeviceDownWhileAFilesCaptionsFlow) {
    Live(5); // no captions of its own
    pb_->SetCCService(1);
    const CString file = Record("captioned.avi", 3);
    pb_->Load(file);
    pb_->SetCCCapture(true);
    pb_->Start();
    IGraphBuilder* graph = device_->Manager().GetGraphBuilder();
    ASSERT_NE(graph, nullptr);
    IMediaEventSink* sink = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)), S_OK);
    graph->Release();
    // Roll-up captions: the mode, a text and the carriage return that shows it; each event carries its own copy.
    std::atomic<bool> stop{false};
    std::thread filter([&] {
        const std::u16string block = telvio::com::AnsiToWide("\x14\x25\x14\x25"
                                                             "CC"
                                                             "\x14\x2D\x14\x2D");
        while (!stop) {
            sink->Notify(
                24, reinterpret_cast<LONG_PTR>(SysAllocStringLen(block.data(), static_cast<UINT>(block.size()))), 0);
            Sleep(50);
        }
    });
    captions_.Clear();
    const bool heard = PumpUntil([&] { return captions_.Texts().find("CC") != std::string::npos; }, 5000);
    const size_t heardInside = TakeDownInsideARequest(5000);
    stop = true;
    filter.join();
    sink->Release();
    EXPECT_EQ(pb_, nullptr);
    ASSERT_TRUE(heard) << "the file's captions are parsed: " << captions_.Texts();
    EXPECT_GT(heardInside, 0u) << "captions flowed while the handler held the mutex";
    for (const auto& e : captions_.Log())
        EXPECT_EQ(e.thread, GetCurrentThreadId());
    const size_t total = captions_.Log().size();
    Show(500);
    EXPECT_EQ(captions_.Log().size(), total) << "nothing relayed once the device has gone";
}

} // namespace
