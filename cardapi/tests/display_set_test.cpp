// The display set over several monitors: an overlay placed on the second monitor is drawn there (the display of
// that monitor gets the rectangle moved to its origin), and a monitor added while video runs gets a display of
// its own that copies the running one and shows the picture once the window is on it.
#include "LiveVideoFixture.h"

#include "user/testhooks_screen.h"

namespace {

using namespace cardapi_test;
namespace screen = telvio::testing;

using SetRect_ = LONG(WINAPI*)(VTHANDLE, const RECT*);

class DisplaySet : public LiveVideo {
protected:
    void Watch(RECT where) {
        GreyWindow(where);
        SelectConfiguration();
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, DWORD)>("VTSetColorKey")(h_, kKeyRgb), VTAPI_OK);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HWND)>("VTWatchWindowForClipping")(h_, window_), 1);
        Place(where);
    }
    void Place(RECT where) {
        ASSERT_EQ(Fn<SetRect_>("VTSetOverlayDestination")(h_, &where), VTAPI_OK);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTBlitColorKey")(h_), VTAPI_OK);
    }
    std::shared_ptr<telvio::gdi::Surface> Shot(const char* name) {
        const std::string path = HostPath(name);
        EXPECT_TRUE(screen::SaveScreenshot(path));
        return screen::LoadPng(path);
    }
    static RECT FieldOf(RECT where) { return RECT{where.left - 16, where.top - 4, where.right, where.top + 239}; }
};

class TwoMonitors : public DisplaySet {
protected:
    void Configure() override {
        ASSERT_TRUE(telvio::user::SetScreenLayoutForTesting(
            {{RECT{0, 0, 1024, 768}, "first"}, {RECT{1024, 0, 2048, 768}, "second"}}));
    }
};

TEST_F(TwoMonitors, OverlayOnTheSecondMonitorIsDrawnThere) {
    const RECT where{1124, 100, 1812, 335};
    Watch(where);
    Fields(6);
    auto shot = Shot("second-monitor.png");
    ASSERT_NE(shot, nullptr);
    ASSERT_GE(shot->Width(), 2048);
    const std::string line = FrameLineOn(*shot, FieldOf(where));
    EXPECT_FALSE(line.empty()) << "the picture sits in the window on the second monitor";
    EXPECT_EQ(screen::CountPixels(*shot, RGB(255, 0, 255), &where), 0) << "the key shows through";
    // The same place on the first monitor shows none of it.
    EXPECT_EQ(FrameLineOn(*shot, FieldOf(RECT{100, 100, 788, 335})), "");
    RECT back{};
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, RECT*)>("VTGetOverlayDestination")(h_, &back), VTAPI_OK);
    EXPECT_EQ(back.left, where.left) << "the first display's monitor starts at the desktop's origin";
}

TEST_F(DisplaySet, MonitorAddedWhileVideoRunsGetsTheVideo) {
    const RECT first{100, 100, 788, 335};
    Watch(first);
    Fields(6);
    auto before = Shot("one-monitor.png");
    ASSERT_NE(before, nullptr);
    const std::string line1 = FrameLineOn(*before, FieldOf(first));
    ASSERT_FALSE(line1.empty());

    ASSERT_NE(telvio::user::AddMonitorForTesting({RECT{1024, 0, 2048, 768}, "added"}), nullptr);
    screen::PumpMessages();
    ASSERT_EQ(Fn<LONG(WINAPI*)(LONG)>("VTNotifyResSwitch")(0), VTAPI_OK);
    const RECT second{1124, 100, 1812, 335};
    MoveWindow(window_, second.left, second.top, second.right - second.left, second.bottom - second.top, TRUE);
    screen::PumpMessages();
    Place(second);
    Fields(6);
    auto after = Shot("added-monitor.png");
    ASSERT_NE(after, nullptr);
    ASSERT_GE(after->Width(), 2048);
    const std::string line2 = FrameLineOn(*after, FieldOf(second));
    ASSERT_FALSE(line2.empty()) << "the added monitor's display shows the picture";
    EXPECT_GT(FrameNumber(line2), FrameNumber(line1));
    // Back on the first monitor the first display shows it again.
    MoveWindow(window_, first.left, first.top, first.right - first.left, first.bottom - first.top, TRUE);
    screen::PumpMessages();
    Place(first);
    Fields(6);
    auto home = Shot("back-home.png");
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(FrameLineOn(*home, FieldOf(first)).empty());
}

} // namespace
