// The video window with live video of the simulated tuner: the playback device draws into the window's video
// rectangle, which the window hands over as the controller passes it on; screenshots windowed, full screen on
// one monitor and over both.
#include "LiveVideoFixture.h"

#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"

#include "desktop/desktop.h"

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

namespace {

// The controller's part: the video rectangle the window sends goes to the playback device.
class CPositionRelay : public CReceiver {
public:
    explicit CPositionRelay(CVideoPlaybackDevice* device) : device_(device) {}
    ~CPositionRelay() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (typeid(*message) != typeid(CCommandSetVideoPositionMsg))
            return;
        int l, t, r, b;
        static_cast<CCommandSetVideoPositionMsg*>(message)->GetPosition(l, t, r, b);
        device_->SetVideoDestination(CRect(l, t, r, b),
                                     static_cast<CCommandSetVideoPositionMsg*>(message)->IsRepaint());
        ++positions;
    }
    int positions = 0;

private:
    CVideoPlaybackDevice* device_;
};

class VideoWndLive : public livetest::LiveVideoTest {
protected:
    void SetUp() override {
        LiveVideoTest::SetUp();
        if (HasFatalFailure())
            return;
        UseTwoMonitors();
    }
    void TearDown() override {
        relay_.reset();
        LiveVideoTest::TearDown();
    }

    // The window shown with live video, its video rectangle passed on to the device as the controller does.
    CVideoWnd& Start() {
        MakeVideoWindow();
        relay_ = std::make_unique<CPositionRelay>(pb_.get());
        relay_->AddToDispatcher(video_.get());
        PlayLiveVideo();
        pb_->SetVideoDestination(video_->GetVideoRect(), false);
        video_->ShowWindow(SW_SHOW);
        Show(400);
        return *video_;
    }

    // Distinct colours inside a screen rectangle: a test picture has many, a black or flat area one.
    static int Colours(const telvio::gdi::Surface& s, const CRect& r) {
        std::vector<std::uint32_t> seen;
        for (int y = r.top + 4; y < r.bottom - 4; y += 7)
            for (int x = r.left + 4; x < r.right - 4; x += 7) {
                const std::uint32_t p = s.Pixel(x, y) & 0xFFFFFF;
                if (std::find(seen.begin(), seen.end(), p) == seen.end())
                    seen.push_back(p);
                if (seen.size() > 64)
                    return static_cast<int>(seen.size());
            }
        return static_cast<int>(seen.size());
    }

    void Send(CMessage&& message) { controller_.Dispatch(&message); }

    std::unique_ptr<CPositionRelay> relay_;
};

} // namespace

TEST_F(VideoWndLive, TheTestPictureFillsTheVideoRectangleWindowedAndInFullScreen) {
    CVideoWnd& wnd = Start();
    ASSERT_GT(relay_->positions, 0);
    CRect video = wnd.GetVideoRect();
    wnd.ClientToScreen(&video);
    auto shot = Keep("live-windowed");
    ASSERT_NE(shot, nullptr);
    EXPECT_GT(Colours(*shot, video), 8) << "the picture is in the video rectangle";
    // The skinned band around it is the look's, not the picture's.
    CRect window;
    wnd.GetWindowRect(&window);
    EXPECT_EQ(telvio::gdi::ColorFromPixel(shot->Pixel(window.left + 1, window.top + 1)),
              telvio::desktop::BackgroundColor())
        << "the rounded corner shows the desktop";

    Send(CCommandToggleFullScreenMsg());
    Show(400);
    ASSERT_TRUE(wnd.IsFullScreen());
    shot = Keep("live-fullscreen-one-monitor");
    ASSERT_NE(shot, nullptr);
    EXPECT_GT(Colours(*shot, CRect(0, 0, 1024, 768)), 8);
    EXPECT_EQ(Colours(*shot, CRect(1024, 0, 2048, 700)), 1) << "the other monitor shows the desktop only";

    Send(CVideoWndFullScreenOnAllMonMsg(1));
    Show(400);
    shot = Keep("live-fullscreen-all-monitors");
    ASSERT_NE(shot, nullptr);
    EXPECT_GT(Colours(*shot, CRect(600, 50, 1400, 700)), 8) << "the picture centred over both monitors";
    EXPECT_EQ(telvio::gdi::ColorFromPixel(shot->Pixel(100, 400)), RGB(0, 0, 0)) << "black bars at the sides";
    EXPECT_EQ(telvio::gdi::ColorFromPixel(shot->Pixel(1980, 400)), RGB(0, 0, 0));
}
