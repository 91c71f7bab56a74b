// Live video of the simulated station through Out -> Scaler -> Video Renderer: keyed into the renderer's window,
// moving, hidden where another window covers it, following the window, gone at Stop; and at 16 bits.
#include "ScalerFixture.h"

#include "ddraw/ddraw.h"

namespace {

using namespace scalertest;

class ScalerDisplay : public ScalerTest {};

// The whole field sits 16 pixels left of and 4 lines above the visible part shown 1:1 in the window.
RECT FieldOf(RECT client) {
    return RECT{client.left - 16, client.top - 4, client.right, client.top + 239};
}

RECT ClientOnScreen(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    POINT tl{0, 0};
    ClientToScreen(window, &tl);
    OffsetRect(&client, tl.x, tl.y);
    return client;
}

TEST_F(ScalerDisplay, TheMovingPictureShowsWhereTheKeyIsPaintedAndFollowsTheWindow) {
    const RECT where{100, 100, 788, 335};
    BuildDisplay(where);
    ASSERT_EQ(control_->Run(), S_OK);
    Show(200);
    const RECT client = ClientOnScreen(window_);
    ASSERT_EQ(client.left, where.left);
    ASSERT_EQ(client.top, where.top);
    const std::string first = HostPath("live-1.png");
    ASSERT_TRUE(screen::SaveScreenshot(first));
    auto shot1 = screen::LoadPng(first);
    ASSERT_NE(shot1, nullptr);
    const std::string line1 = FrameLineOn(*shot1, FieldOf(client));
    ASSERT_FALSE(line1.empty()) << first;
    EXPECT_EQ(screen::CountPixels(*shot1, kKey, &client), 0) << "the key shows through";

    Show(1000);
    const std::string second = HostPath("live-2.png");
    ASSERT_TRUE(screen::SaveScreenshot(second));
    auto shot2 = screen::LoadPng(second);
    const std::string line2 = FrameLineOn(*shot2, FieldOf(client));
    ASSERT_FALSE(line2.empty()) << second;
    EXPECT_GT(FrameNumber(line2), FrameNumber(line1)) << line1 << " then " << line2;

    // A window over the right half hides the video there only.
    HWND cover =
        CreateWindowExA(WS_EX_TOPMOST, "STATIC", "", WS_POPUP, 444, 90, 400, 300, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(cover, nullptr);
    ShowWindow(cover, SW_SHOWNOACTIVATE);
    Show(200);
    auto shot3 = screen::CaptureScreen();
    ASSERT_NE(shot3, nullptr);
    const COLORREF coverColour = telvio::gdi::ColorFromPixel(shot3->Pixel(600, 200));
    RECT right{450, 110, 780, 330}, left{110, 110, 430, 330};
    const long rightArea = (right.right - right.left) * (right.bottom - right.top);
    EXPECT_EQ(screen::CountPixels(*shot3, coverColour, &right), rightArea) << "the cover stays whole";
    EXPECT_LT(screen::CountPixels(*shot3, coverColour, &left), rightArea / 10) << "the video stays beside it";
    EXPECT_EQ(screen::CountPixels(*shot3, kKey, &left), 0);
    DestroyWindow(cover);
    Show(200);

    // Moved, the picture goes with the window.
    const RECT moved{300, 400, 988, 635};
    MoveWindow(window_, moved.left, moved.top, 688, 235, TRUE);
    Show(200);
    auto shot4 = screen::CaptureScreen();
    ASSERT_NE(shot4, nullptr);
    EXPECT_FALSE(FrameLineOn(*shot4, FieldOf(moved)).empty());
    EXPECT_EQ(screen::CountPixels(*shot4, kKey, &moved), 0);

    // Stopped, the video goes: the window is black, and its key colour is not seen.
    ASSERT_EQ(control_->Stop(), S_OK);
    Show(200);
    auto shot5 = screen::CaptureScreen();
    ASSERT_NE(shot5, nullptr);
    EXPECT_TRUE(FrameLineOn(*shot5, FieldOf(moved)).empty());
    const long area = (moved.right - moved.left) * (moved.bottom - moved.top);
    EXPECT_EQ(screen::CountPixels(*shot5, kKey, &moved), 0);
    EXPECT_GT(screen::CountPixels(*shot5, RGB(0, 0, 0), &moved), area / 2);
}

class SixteenBits : public ScalerTest {
protected:
    void SetUp() override {
        ScalerTest::SetUp();
        telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 16);
    }
    void TearDown() override {
        ScalerTest::TearDown();
        telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 32);
    }
};

TEST_F(SixteenBits, TheKeyStaysExactAndTheVideoShows) {
    const RECT where{100, 100, 788, 335};
    BuildDisplay(where);
    ASSERT_EQ(control_->Run(), S_OK);
    // At this depth the picture comes with the surface watch's first look, 500 ms after the context opened;
    // the opening no longer spends the tuner's settle before the graph runs.
    Show(600);
    const std::string path = HostPath("live-16.png");
    ASSERT_TRUE(screen::SaveScreenshot(path));
    auto shot = screen::LoadPng(path);
    ASSERT_NE(shot, nullptr);
    EXPECT_FALSE(FrameLineOn(*shot, FieldOf(ClientOnScreen(window_))).empty()) << path;
    Ptr<IPin> in(Pin(renderer_, u"In"));
    Ptr<IOverlay> overlay;
    ASSERT_EQ(Query(in, IID_IOverlay, overlay.out()), S_OK);
    COLORKEY key{};
    ASSERT_EQ(overlay->GetColorKey(&key), S_OK);
    EXPECT_EQ(key.HighColorValue, kKey);
}

} // namespace
