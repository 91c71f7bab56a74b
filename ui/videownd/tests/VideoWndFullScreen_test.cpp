// Full screen: on the window's own monitor, over every monitor, on the head the display driver reports, and back
// to the window; the ratio kept in full screen; the topmost order; screenshots of both simulated monitors.
#include "VideoWndFixture.h"

#include "desktop/desktop.h"
#include "sim/display/Machine.h"

using videowndtest::VideoWndTest;
using videowndtest::WriteBinary;

namespace {

const RECT kPrimary{0, 0, 1024, 768};
const RECT kSecond{1024, 0, 2048, 768};

bool HasRegion(HWND hwnd) {
    HRGN probe = CreateRectRgn(0, 0, 0, 0);
    const int kind = GetWindowRgn(hwnd, probe);
    DeleteObject(probe);
    return kind != ERROR;
}

} // namespace

class FullScreen : public VideoWndTest {
protected:
    void SetUp() override {
        VideoWndTest::SetUp();
        ASSERT_TRUE(telvio::testing::SetScreenLayoutForTesting(
            {telvio::testing::MonitorSetup{kPrimary}, telvio::testing::MonitorSetup{kSecond}}));
    }
    // Stored on the second monitor.
    static void StoreOnSecondMonitor() {
        const RECT stored{1300, 200, 1700, 506};
        ASSERT_TRUE(WriteBinary("Position", &stored, sizeof stored));
    }
};

TEST_F(FullScreen, FillsItsMonitorThenEveryMonitorAndComesBack) {
    StoreOnSecondMonitor();
    CVideoWnd& wnd = Create(2, false, true);
    const CRect windowed = ScreenRect(wnd);
    ASSERT_EQ(windowed, CRect(1300, 200, 1700, 506));
    ASSERT_TRUE(HasRegion(wnd.GetSafeHwnd()));
    Shot("windowed-on-second-monitor");
    log_.Clear();

    Send(CCommandToggleFullScreenMsg());
    Pump();
    EXPECT_TRUE(wnd.IsFullScreen());
    EXPECT_EQ(ScreenRect(wnd), CRect(kSecond));
    EXPECT_EQ(wnd.GetVideoRect(), CRect(0, 0, 1024, 768)); // 1024 / 768 is within the ratio's rounding
    EXPECT_FALSE(wnd.IsGraphicBorderShown());
    EXPECT_EQ(wnd.GetStyle() & (WS_THICKFRAME | WS_BORDER), 0u);
    EXPECT_NE(wnd.GetExStyle() & WS_EX_APPWINDOW, 0u);
    EXPECT_FALSE(HasRegion(wnd.GetSafeHwnd()));
    EXPECT_TRUE(wnd.IsWindowVisible());
    EXPECT_EQ(log_.fullScreen, std::vector<int>{1});
    EXPECT_EQ(log_.Count<CCommandSeekMsg>(), 1) << "the reset seek draws a paused picture again";
    EXPECT_EQ(wnd.GetExStyle() & WS_EX_TOPMOST, 0u) << "one display: no topmost";
    Shot("fullscreen-one-monitor");
    EXPECT_EQ(telvio::testing::ScreenPixel(1500, 400), RGB(0, 0, 0));
    EXPECT_EQ(telvio::testing::ScreenPixel(1030, 100), RGB(0, 0, 0)) << "nothing of the skinned frame is left";
    EXPECT_EQ(telvio::testing::ScreenPixel(500, 400), telvio::desktop::BackgroundColor());
    // Sizing requests wait for the window to come back.
    Send(CCommandSetVideoWindowSizeMsg(320, 240));
    EXPECT_EQ(ScreenRect(wnd), CRect(kSecond));

    // Over both monitors: the virtual screen, the picture centred at its ratio, on top of everything.
    Send(CVideoWndFullScreenOnAllMonMsg(1));
    Pump();
    EXPECT_TRUE(wnd.GetFullScreenOnAllDisplays());
    EXPECT_EQ(ScreenRect(wnd), CRect(0, 0, 2048, 768));
    EXPECT_EQ(wnd.GetVideoRect(), CRect(512, 0, 1536, 768));
    EXPECT_NE(wnd.GetExStyle() & WS_EX_TOPMOST, 0u);
    // Losing the focus gives up the top; getting it back takes it again.
    CWnd other;
    other.CreateEx(0, AfxRegisterWndClass(0), "Other", WS_POPUP | WS_VISIBLE, 10, 10, 50, 50, nullptr, nullptr);
    wnd.SetFocus();
    other.SetFocus();
    EXPECT_EQ(wnd.GetExStyle() & WS_EX_TOPMOST, 0u);
    wnd.SetFocus();
    EXPECT_NE(wnd.GetExStyle() & WS_EX_TOPMOST, 0u);
    other.DestroyWindow();
    Pump();
    Shot("fullscreen-all-monitors");
    EXPECT_EQ(telvio::testing::ScreenPixel(100, 400), RGB(0, 0, 0));
    EXPECT_EQ(telvio::testing::ScreenPixel(6, 100), RGB(0, 0, 0));
    EXPECT_EQ(telvio::testing::ScreenPixel(1900, 400), RGB(0, 0, 0));

    // Back to the one monitor: the stored place decides which.
    Send(CVideoWndFullScreenOnAllMonMsg(0));
    Pump();
    EXPECT_EQ(ScreenRect(wnd), CRect(kSecond));
    EXPECT_EQ(log_.alwaysOnTop, std::vector<int>{0});

    Send(CCommandToggleFullScreenMsg());
    Pump();
    EXPECT_FALSE(wnd.IsFullScreen());
    EXPECT_EQ(ScreenRect(wnd), windowed);
    EXPECT_TRUE(wnd.IsGraphicBorderShown());
    EXPECT_EQ(wnd.GetStyle() & (WS_THICKFRAME | WS_BORDER), 0u);
    EXPECT_EQ(wnd.GetExStyle() & WS_EX_APPWINDOW, 0u);
    EXPECT_TRUE(HasRegion(wnd.GetSafeHwnd()));
    EXPECT_EQ(wnd.GetVideoRect(), CRect(12, 12, 388, 294));
    EXPECT_EQ(log_.fullScreen, (std::vector<int>{1, 0}));
    EXPECT_EQ(log_.alwaysOnTop, (std::vector<int>{0, 0}));
    Shot("windowed-again");
}

TEST_F(FullScreen, ARatioChangedInFullScreenSizesTheWindowWhenItComesBack) {
    CVideoWnd& wnd = Create();
    Send(CCommandToggleFullScreenMsg());
    Send(CCommandAspectRatioMsg(1.777f));
    Pump();
    EXPECT_EQ(wnd.GetVideoRect(), CRect(0, 96, 1024, 672)) << "1024 x 576 centred";
    Send(CCommandToggleFullScreenMsg());
    Pump();
    const CRect video = wnd.GetVideoRect();
    EXPECT_EQ(video.Height(), static_cast<int>(video.Width() / 1.777f));
    EXPECT_EQ(ScreenRect(wnd).Height(), video.Height() + 24);
}

TEST_F(FullScreen, WithoutTheRatioTheVideoFillsTheMonitor) {
    CVideoWnd& wnd = Create();
    Send(CCommandAspectRatioMsg(1.777f));
    Send(CCommandToggleFullScreenMsg());
    Pump();
    EXPECT_EQ(wnd.GetVideoRect().Height(), 576);
    Send(CCommandAspectRatioMsg(0));
    Pump();
    EXPECT_EQ(wnd.GetVideoRect(), CRect(0, 0, 1024, 768));
}

TEST_F(FullScreen, ADisplayChangeReturnsTheWindowAndDoubleClickSwitches) {
    CVideoWnd& wnd = Create();
    const CRect windowed = ScreenRect(wnd);
    const CRect video = wnd.GetVideoRect();
    CPoint inside = video.CenterPoint();
    wnd.ClientToScreen(&inside);
    telvio::testing::DoubleClick(inside.x, inside.y);
    Pump();
    EXPECT_TRUE(wnd.IsFullScreen());
    Send(CCommandUpdatePositionMsg());
    Pump();
    EXPECT_FALSE(wnd.IsFullScreen());
    EXPECT_EQ(ScreenRect(wnd), windowed);
    // A windowed window stays where it is on a display change.
    Send(CCommandUpdatePositionMsg());
    EXPECT_FALSE(wnd.IsFullScreen());
    wnd.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Pump();
    EXPECT_TRUE(wnd.IsFullScreen());
}

TEST_F(FullScreen, WithoutSpanningTheFirstDisplayModeAlwaysTakesThePrimary) {
    StoreOnSecondMonitor();
    CVideoWnd& wnd = Create(2, true, false);
    ASSERT_GE(ScreenRect(wnd).left, 1024);
    Send(CCommandToggleFullScreenMsg());
    Pump();
    EXPECT_EQ(ScreenRect(wnd), CRect(kPrimary));
    // The setting alone does not span without the display feature.
    Send(CVideoWndFullScreenOnAllMonMsg(1));
    Pump();
    EXPECT_FALSE(wnd.GetFullScreenOnAllDisplays());
    EXPECT_EQ(ScreenRect(wnd), CRect(kPrimary));
}

// The display driver reports two heads: full screen takes the head that holds most of the window (in first-display
// mode always the first) and keeps the window on top.
class DualHead : public FullScreen {
protected:
    void SetUp() override {
        auto config = telvio::sim::MachineConfig::MainRoad();
        config.display.heads = 2;
        config.display.secondHeadWidth = 1024;
        config.display.secondHeadHeight = 768;
        std::string holder;
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config, &holder)) << holder;
        FullScreen::SetUp();
    }
};

TEST_F(DualHead, FullScreenFillsTheHeadHoldingMostOfTheWindow) {
    // Mostly on the second head.
    const RECT stored{900, 200, 1300, 506};
    ASSERT_TRUE(WriteBinary("Position", &stored, sizeof stored));
    CVideoWnd& wnd = Create(2, false, false);
    Send(CCommandToggleFullScreenMsg());
    Pump();
    EXPECT_TRUE(wnd.IsDualHeadGeometryFound());
    EXPECT_EQ(ScreenRect(wnd), CRect(kSecond));
    EXPECT_NE(wnd.GetExStyle() & WS_EX_TOPMOST, 0u) << "two heads on the NT family: topmost";
    Shot("fullscreen-second-head");
    Send(CCommandToggleFullScreenMsg());
    Pump();
    Destroy();

    CVideoWnd& first = Create(2, true, false);
    Send(CCommandToggleFullScreenMsg());
    Pump();
    EXPECT_EQ(ScreenRect(first), CRect(kPrimary));
}

TEST_F(FullScreen, AWideMonitorCentresThePictureAtItsRatio) {
    ASSERT_TRUE(telvio::testing::SetScreenLayoutForTesting({telvio::testing::MonitorSetup{RECT{0, 0, 1920, 1080}}}));
    CVideoWnd& wnd = Create();
    Send(CCommandToggleFullScreenMsg());
    Pump();
    EXPECT_EQ(ScreenRect(wnd), CRect(0, 0, 1920, 1080));
    EXPECT_EQ(wnd.GetVideoRect(), CRect(240, 0, 1680, 1080)) << "1440 x 1080, 240 pixels each side";
}
