// CRectTracker: a rectangle dragged with the mouse, kept inside its clip window, given up on Escape.
#include "mfc/CRectTracker.h"
#include "mfc/CWnd.h"

#include "testing/Screen.h"
#include "user/windowmanager.h"

#include <gtest/gtest.h>

namespace {

class CTrackedWnd : public CWnd {
public:
    CTrackedWnd() {
        CreateEx(0, AfxRegisterWndClass(0), "Tracked", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr, nullptr);
    }
    ~CTrackedWnd() override { DestroyWindow(); }
};

using telvio::user::InjectKey;
using telvio::user::InjectMouseButton;
using telvio::user::InjectMouseMove;
using telvio::user::MouseButton;

} // namespace

TEST(CRectTracker, FollowsTheDragAndStaysInsideItsClipWindow) {
    CTrackedWnd wnd;
    telvio::testing::PumpMessages();
    struct Case {
        POINT to;
        CRect expected; // client coordinates of the tracked window
        BOOL kept;
    };
    const Case cases[] = {
        {{180, 150}, CRect(40, 20, 90, 60), TRUE},     // moved by (30, 10)
        {{150, 140}, CRect(10, 10, 60, 50), FALSE},    // no move: not kept
        {{-500, 140}, CRect(-100, 10, -50, 50), TRUE}, // stopped at the desktop's left edge
    };
    for (const Case& c : cases) {
        // The whole drag waits in the queue, as the user's hand is faster than the loop.
        InjectMouseMove(POINT{150, 140});
        InjectMouseButton(MouseButton::Left, true, POINT{150, 140});
        InjectMouseMove(c.to);
        InjectMouseButton(MouseButton::Left, false, c.to);
        CRectTracker tracker;
        tracker.m_rect = CRect(10, 10, 60, 50);
        EXPECT_EQ(tracker.Track(&wnd, CPoint(50, 40), FALSE, CWnd::GetDesktopWindow()), c.kept);
        EXPECT_EQ(tracker.m_rect, c.expected);
        EXPECT_EQ(::GetCapture(), nullptr);
    }
}

TEST(CRectTracker, EscapeGivesTheDragUp) {
    CTrackedWnd wnd;
    wnd.SetFocus();
    telvio::testing::PumpMessages();
    InjectMouseMove(POINT{150, 140});
    InjectMouseButton(MouseButton::Left, true, POINT{150, 140});
    InjectMouseMove(POINT{190, 170});
    InjectKey(VK_ESCAPE, true);
    CRectTracker tracker;
    tracker.m_rect = CRect(10, 10, 60, 50);
    EXPECT_FALSE(tracker.Track(&wnd, CPoint(50, 40)));
    EXPECT_EQ(tracker.m_rect, CRect(10, 10, 60, 50));
    InjectKey(VK_ESCAPE, false);
    InjectMouseButton(MouseButton::Left, false, POINT{190, 170});
    telvio::testing::PumpMessages();
}
