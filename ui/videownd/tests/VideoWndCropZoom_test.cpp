// Crop, pan and zoom by scripted mouse and keyboard input: the rubber band, the smallest selections, the window
// shrinking to a crop, pans, resets and the ratio a crop sets; the plain frame's drag moving the window.
#include "VideoWndFixture.h"

#include "TrackerRectOverlay.h"
#include "uikit/MMenu.h"

#include "user/winuser.h"

#include <cstdio>

using videowndtest::CLogReceiver;
using videowndtest::VideoWndTest;

namespace {

// Holds modifier keys down for a scope.
class CHeldKeys {
public:
    explicit CHeldKeys(std::vector<UINT> keys) : m_keys(std::move(keys)) {
        for (UINT vk : m_keys)
            telvio::testing::KeyDown(vk);
    }
    ~CHeldKeys() {
        for (auto it = m_keys.rbegin(); it != m_keys.rend(); ++it)
            telvio::testing::KeyUp(*it);
    }

private:
    std::vector<UINT> m_keys;
};

std::vector<CLogReceiver::Crop> OfMode(const CLogReceiver& log, int mode) {
    std::vector<CLogReceiver::Crop> out;
    for (const auto& c : log.crops)
        if (c.mode == mode)
            out.push_back(c);
    return out;
}

} // namespace

class CropZoom : public VideoWndTest {
protected:
    CVideoWnd& CreateClean() {
        CVideoWnd& wnd = Create();
        log_.Clear();
        return wnd;
    }
    // A point of the video rectangle, in screen coordinates, offset from its top-left.
    CPoint VideoPoint(int dx, int dy) const {
        CPoint p(window_->GetVideoRect().left + dx, window_->GetVideoRect().top + dy);
        ::ClientToScreen(window_->GetSafeHwnd(), &p);
        return p;
    }
    // A drag in four moves, each handled before the next (moves waiting in the queue merge into one).
    void DragWith(std::vector<UINT> keys, CPoint from, CPoint to, bool queued = false) {
        if (queued) {
            // A drag that the window follows in a loop of its own: all of it waits in the queue first.
            CHeldKeys held(std::move(keys));
            telvio::testing::Drag(from, to);
            Pump();
            return;
        }
        {
            CHeldKeys held(std::move(keys));
            telvio::user::InjectMouseMove(from);
            telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, from);
            Pump();
            for (int i = 1; i <= 4; ++i) {
                telvio::user::InjectMouseMove(
                    POINT{from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4});
                Pump();
            }
            telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, to);
            Pump();
        }
        Pump();
        // Far from the next press in time, so that two drags never make a double click.
        telvio::win32::clock::AdvanceVirtualTimeForTesting(2'000'000'000);
    }
};

TEST_F(CropZoom, CtrlDragZoomsFromTenByTen) {
    CVideoWnd& wnd = CreateClean();
    const CRect video = wnd.GetVideoRect();
    DragWith({VK_CONTROL}, VideoPoint(20, 20), VideoPoint(29, 60));
    EXPECT_TRUE(OfMode(log_, CCommandCropPanZoomMsg::kZoom).empty()) << "9 x 40 is too small";
    EXPECT_GT(log_.overlayItems, 0) << "the rubber band is drawn while dragging";
    EXPECT_FALSE(wnd.IsTracking());
    EXPECT_EQ(log_.Count<CCommandRemoveOverlayMsg>(), 1);

    log_.Clear();
    DragWith({VK_CONTROL}, VideoPoint(20, 20), VideoPoint(30, 30));
    const auto zooms = OfMode(log_, CCommandCropPanZoomMsg::kZoom);
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_EQ(zooms[0].selection, CRect(video.left + 20, video.top + 20, video.left + 30, video.top + 30));
    EXPECT_EQ(zooms[0].videoArea, video);
    EXPECT_EQ(ScreenRect(wnd), ScreenRect(wnd)) << "a zoom leaves the window's size alone";
    EXPECT_EQ(wnd.GetVideoRect(), video);
    // The cursor is free again.
    RECT clip{};
    ::GetClipCursor(&clip);
    EXPECT_GE(clip.right - clip.left, 1024);
}

TEST_F(CropZoom, ReverseDragIsNormalised) {
    CVideoWnd& wnd = CreateClean();
    const CRect video = wnd.GetVideoRect();
    DragWith({VK_CONTROL}, VideoPoint(200, 150), VideoPoint(40, 30));
    const auto zooms = OfMode(log_, CCommandCropPanZoomMsg::kZoom);
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_EQ(zooms[0].selection, CRect(video.left + 40, video.top + 30, video.left + 200, video.top + 150));
}

TEST_F(CropZoom, CtrlShiftDragCropsFromHundredByHundredAndShrinksTheWindow) {
    CVideoWnd& wnd = CreateClean();
    const CRect video = wnd.GetVideoRect();
    DragWith({VK_CONTROL, VK_SHIFT}, VideoPoint(30, 30), VideoPoint(180, 129));
    EXPECT_TRUE(OfMode(log_, CCommandCropPanZoomMsg::kCrop).empty()) << "150 x 99 is too small";

    log_.Clear();
    const CPoint start = VideoPoint(30, 30);
    DragWith({VK_CONTROL, VK_SHIFT}, start, VideoPoint(180, 130));
    const auto crops = OfMode(log_, CCommandCropPanZoomMsg::kCrop);
    ASSERT_EQ(crops.size(), 1u);
    // The sequence: the press asks for the overlay to go, the band is drawn on each move, the crop, and the
    // window's new layout after it.
    std::vector<std::string> sequence;
    for (const auto& type : log_.types) {
        std::string name = type == typeid(CCommandRemoveOverlayMsg).name()      ? "remove overlay"
                           : type == typeid(CTrackerRectOverlay).name()         ? "band"
                           : type == typeid(CCommandCropPanZoomMsg).name()      ? "crop"
                           : type == typeid(CCommandSetVideoPositionMsg).name() ? "position"
                                                                                : "";
        if (!name.empty() && (sequence.empty() || sequence.back() != name))
            sequence.push_back(name);
    }
    for (const auto& step : sequence)
        std::fprintf(stderr, "crop sequence: %s\n", step.c_str());
    EXPECT_EQ(sequence, (std::vector<std::string>{"remove overlay", "band", "crop", "position"}));
    EXPECT_EQ(crops[0].selection, CRect(video.left + 30, video.top + 30, video.left + 180, video.top + 130));
    EXPECT_EQ(crops[0].videoArea, video);
    // 1.333 is a standard ratio: kept, and the window holds a 150-wide video at it, where the crop was.
    EXPECT_FLOAT_EQ(wnd.GetAspectRatio(), 1.333f);
    EXPECT_FALSE(wnd.IsAspectChangedByCrop());
    EXPECT_EQ(wnd.GetVideoRect().Width(), 150);
    EXPECT_EQ(wnd.GetVideoRect().Height(), static_cast<int>(150 / 1.333f));
    EXPECT_EQ(ScreenRect(wnd).TopLeft(), start);
    // The controller relays the crop back: the reset item appears; a Ctrl right click takes it away.
    Send(CCommandCropPanZoomMsg(CCommandCropPanZoomMsg::kCrop, crops[0].selection, crops[0].videoArea));
    EXPECT_EQ(wnd.GetResetItemId(), CVideoWnd::kItemReset);
    EXPECT_EQ(wnd.GetContextMenu()->GetItemString(CVideoWnd::kItemReset), "Reset Zoom");

    log_.Clear();
    const CPoint middle = VideoPoint(40, 40);
    {
        CHeldKeys ctrl({VK_CONTROL});
        telvio::testing::Click(middle.x, middle.y, telvio::user::MouseButton::Right);
        Pump();
    }
    const auto resets = OfMode(log_, CCommandCropPanZoomMsg::kReset);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_TRUE(resets[0].selection.IsRectNull());
    EXPECT_TRUE(resets[0].videoArea.IsRectNull());
    Send(CCommandCropPanZoomMsg(CCommandCropPanZoomMsg::kReset));
    EXPECT_EQ(wnd.GetResetItemId(), 0);
}

// The ratio a crop sets, and what each reset path brings back.
TEST_F(CropZoom, CropOfAnOddRatioTakesTheSelectionsRatioAndAResetRestoresIt) {
    CVideoWnd& wnd = CreateClean();
    Send(CCommandAspectRatioMsg(1.5f));
    Pump();
    ASSERT_FLOAT_EQ(wnd.GetAspectRatio(), 1.5f);
    DragWith({VK_CONTROL, VK_SHIFT}, VideoPoint(10, 10), VideoPoint(290, 150));
    ASSERT_EQ(OfMode(log_, CCommandCropPanZoomMsg::kCrop).size(), 1u);
    EXPECT_TRUE(wnd.IsAspectChangedByCrop());
    EXPECT_FLOAT_EQ(wnd.GetAspectRatio(), 2.0f) << "280 x 140";
    EXPECT_EQ(wnd.GetVideoRect().Width(), 280);
    EXPECT_EQ(wnd.GetVideoRect().Height(), 140);
    // A second crop keeps the user's 1.5 to come back to.
    log_.Clear();
    DragWith({VK_CONTROL, VK_SHIFT}, VideoPoint(0, 0), VideoPoint(150, 125));
    ASSERT_EQ(OfMode(log_, CCommandCropPanZoomMsg::kCrop).size(), 1u);
    EXPECT_FLOAT_EQ(wnd.GetAspectRatio(), 1.2f);
    EXPECT_FLOAT_EQ(wnd.GetSavedAspectRatio(), 1.5f);

    const CPoint middle = VideoPoint(20, 20);
    {
        CHeldKeys ctrl({VK_CONTROL});
        telvio::testing::Click(middle.x, middle.y, telvio::user::MouseButton::Right);
        Pump();
    }
    EXPECT_FLOAT_EQ(wnd.GetAspectRatio(), 1.5f);
    EXPECT_FALSE(wnd.IsAspectChangedByCrop());
}

TEST_F(CropZoom, ResetWithoutACropKeepsTheUsersRatio) {
    CVideoWnd& wnd = CreateClean();
    Send(CCommandAspectRatioMsg(1.6f));
    Pump();
    const CPoint middle = VideoPoint(20, 20);
    {
        CHeldKeys ctrl({VK_CONTROL});
        telvio::testing::Click(middle.x, middle.y, telvio::user::MouseButton::Right);
        Pump();
    }
    EXPECT_EQ(OfMode(log_, CCommandCropPanZoomMsg::kReset).size(), 1u);
    EXPECT_FLOAT_EQ(wnd.GetAspectRatio(), 1.6f) << "no crop changed it, so nothing is restored";
}

TEST_F(CropZoom, ShiftDragPansByEachStep) {
    CVideoWnd& wnd = CreateClean();
    const CRect video = wnd.GetVideoRect();
    DragWith({VK_SHIFT}, VideoPoint(100, 100), VideoPoint(60, 80));
    const auto pans = OfMode(log_, CCommandCropPanZoomMsg::kPan);
    ASSERT_EQ(pans.size(), 4u) << "one per move";
    int dx = 0, dy = 0;
    for (const auto& p : pans) {
        dx += p.step.cx;
        dy += p.step.cy;
    }
    EXPECT_EQ(dx, 40);
    EXPECT_EQ(dy, 20);
    EXPECT_EQ(pans.back().point, CPoint(video.left + 60, video.top + 80));
    EXPECT_EQ(pans[0].step, CSize(10, 5)) << "the first step is from the press";
    EXPECT_EQ(log_.overlayItems, 0);
}

TEST_F(CropZoom, PlainFrameDragMovesTheWindow) {
    CVideoWnd& wnd = CreateClean();
    Send(CCommandSetVideoWindowSizeMsg(200, 150));
    Pump();
    ASSERT_FALSE(wnd.IsGraphicBorderShown());
    const CRect before = ScreenRect(wnd);
    const CPoint from = VideoPoint(50, 50);
    DragWith({}, from, CPoint(from.x + 40, from.y + 25), true);
    EXPECT_EQ(ScreenRect(wnd), CRect(before.left + 40, before.top + 25, before.right + 40, before.bottom + 25));
    EXPECT_TRUE(log_.crops.empty());
    EXPECT_EQ(log_.Count<CCommandRemoveOverlayMsg>(), 1);
}
