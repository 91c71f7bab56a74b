// The caption renderer over live video: the card's captions through the playback device's capture device, the
// parser and the renderer into the device's overlay window, in virtual time; and a caption box fed from a
// caption thread of the test's own, shot as a PNG in the test's folder ("captions-live.png").
#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCOverlayEngine.h"
#include "CCTextMsg.h"
#include "PlaybackDeviceFixture.h"

#include "sim/signal/World.h"
#include "testing/Shots.h"

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

namespace {

using namespace playbacktest;

// The device with its own caption renderer in reach of the test.
class CaptionDevice : public CVideoPlaybackDevice {
public:
    using CVideoPlaybackDevice::CVideoPlaybackDevice;
    CCCOverlayEngine* Renderer() { return m_pCCRenderer.get(); }
    // No more caption deliveries once this returns: the card's reader ends with the graph.
    void EndCaptureGraph() { Capture().DestroyGraph(); }
};

class CCOverlayEngineLive : public PlaybackDeviceTest {
protected:
    void MakeDevice() override {
        auto device = std::make_unique<CaptionDevice>(&controller_);
        device_ = device.get();
        pb_ = std::move(device);
        pb_->Initialize();
        pb_->SetVideoParent(&parent_);
    }
    void TearDown() override {
        // The caption flow ends first, then the renderer goes, and the device it posts to last.
        if (device_) {
            time_.Stop();
            device_->EndCaptureGraph();
            time_.Start();
        }
        renderer_.reset();
        PlaybackDeviceTest::TearDown();
    }
    std::string BoxRows() { return BoxRows(renderer_.get()); }
    static std::string BoxRows(CCCOverlayEngine* renderer) {
        const CCCOverlayBuffer grid = renderer->GetGridForTesting();
        std::string s;
        for (int r = 0; r < CCCOverlayBuffer::kRows; ++r) {
            for (int c = 0; c < CCCOverlayBuffer::kColumns; ++c)
                s += grid.GetChar(c, r) ? static_cast<char>(grid.GetChar(c, r)) : ' ';
            s += '|';
        }
        return s;
    }
    // The caption box's place in the video window (10 % to 90 % across, 75 % to 92 % down).
    RECT Box() const {
        const int w = kWindow.right - kWindow.left, h = kWindow.bottom - kWindow.top;
        return RECT{kWindow.left + w / 10, kWindow.top + h * 75 / 100, kWindow.left + w * 9 / 10,
                    kWindow.top + h * 92 / 100};
    }
    CaptionDevice* device_ = nullptr;
    std::unique_ptr<CCCOverlayEngine> renderer_;
};

TEST_F(CCOverlayEngineLive, MetroThreesCaptionsReachTheGrid) {
    const telvio::sim::Station* metro = telvio::sim::World::Default().Find("METRO 3");
    ASSERT_NE(metro, nullptr);
    // The device's own parser and renderer.
    Live(3);
    pb_->SetCCService(1);
    pb_->ShowCC(true);
    CCCOverlayEngine* renderer = device_->Renderer();
    std::set<std::string> seen;
    ASSERT_TRUE(PumpUntil(
        [&] {
            const std::string rows = BoxRows(renderer);
            for (const std::string& sentence : metro->captions)
                if (rows.find(sentence.substr(0, 20)) != std::string::npos)
                    seen.insert(sentence);
            return seen.size() >= 2;
        },
        20000))
        << BoxRows(renderer);
    EXPECT_GT(renderer->GetItemsPostedForTesting(), 10);
}

TEST_F(CCOverlayEngineLive, ACaptionBoxFedFromACaptionThreadShowsOverTheVideo) {
    Live(5); // a station without captions of its own
    renderer_ = std::make_unique<CCCOverlayEngine>(pb_.get());
    CCCOverlayEngine* renderer = renderer_.get();
    std::thread caption([renderer] {
        auto text = [&](const char* t) {
            CCCTextMsg m(t);
            renderer->Receive(&m);
        };
        auto command = [&](int c) {
            CCCCommandMsg m(c, 15);
            renderer->Receive(&m);
        };
        command(CCCCommandMsg::kRollUp2);
        text("CAPTIONS OVER");
        command(CCCCommandMsg::kCarriageReturn);
        CCCFontMsg yellow(1, 0, 0, 5, 7);
        renderer->Receive(&yellow);
        text("LIVE VIDEO \xA7");
        command(CCCCommandMsg::kCarriageReturn);
    });
    caption.join();
    Show(600); // the two rows scroll into the box
    const std::string rows = BoxRows();
    EXPECT_EQ(rows.substr(1 * 33, 16), " CAPTIONS OVER  ");
    EXPECT_EQ(rows.substr(2 * 33, 16), " LIVE VIDEO \xAF   ") << "the music note";
    const std::string path = HostPath("captions-live.png");
    RECT video = kWindow;
    ASSERT_TRUE(screen::SaveScreenshot(path, &video));
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    const RECT box = Box();
    EXPECT_GE(screen::CountPixels(*shot, RGB(255, 255, 255), &box), 150) << path;
    EXPECT_GE(screen::CountPixels(*shot, RGB(255, 255, 0), &box), 100) << path;
    EXPECT_GE(screen::CountPixels(*shot, RGB(0, 0, 0), &box), 2000) << "the cells' background";
    const RECT above{kWindow.left, kWindow.top + 60, kWindow.right, box.top - 20};
    EXPECT_LT(screen::CountPixels(*shot, RGB(255, 255, 0), &above), 10) << "the picture above is left alone";
    telvio::testing::KeepShot(path, "tv");
    // Idle, the box scrolls out and the timer stops.
    Show(5000);
    EXPECT_FALSE(renderer_->IsTimerRunningForTesting());
    const std::string after = BoxRows();
    EXPECT_EQ(after.find_first_not_of(" |"), std::string::npos) << after;
}

} // namespace
