// The picture-in-picture window hands the user's clicks and wheel turns on the small picture to the video window:
// what reaches the video window, in which order and with which points, from input injected on the desktop.
#include "VideoWndFixture.h"

#include "videownd/PIPWnd.h"

#include "messaging/ControllerRequestMessages.h"
#include "uikit/MMenu.h"

#include "user/testhooks_user.h"

#include <map>

using videowndtest::VideoWndTest;

namespace {

// The mouse messages the video window's own procedure gets, and what it answers; the window is left as it is.
class MouseSpy {
public:
    struct Seen {
        UINT message;
        WPARAM wParam;
        CPoint point;
        LRESULT answer;
    };
    explicit MouseSpy(HWND wnd) : wnd_(wnd) {
        spies()[wnd] = this;
        previous_ = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrA(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MouseSpy::Proc)));
    }
    ~MouseSpy() {
        if (::IsWindow(wnd_))
            ::SetWindowLongPtrA(wnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
        spies().erase(wnd_);
    }
    MouseSpy(const MouseSpy&) = delete;
    MouseSpy& operator=(const MouseSpy&) = delete;

    std::vector<UINT> Messages() const {
        std::vector<UINT> out;
        for (const Seen& s : seen)
            out.push_back(s.message);
        return out;
    }
    std::vector<Seen> seen;

private:
    static std::map<HWND, MouseSpy*>& spies() {
        static std::map<HWND, MouseSpy*> map;
        return map;
    }
    static LRESULT CALLBACK Proc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
        MouseSpy* spy = spies().at(wnd);
        const LRESULT answer = ::CallWindowProcA(spy->previous_, wnd, message, wParam, lParam);
        if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST)
            spy->seen.push_back(Seen{message, wParam, CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), answer});
        return answer;
    }

    HWND wnd_;
    WNDPROC previous_ = nullptr;
};

class PictureInPicture : public VideoWndTest {
protected:
    // The video window with its picture-in-picture window shown, as time shift asks for it.
    CWnd& Open() {
        CVideoWnd& wnd = Create();
        CVideoWndCreatePIPWndMsg create;
        controller_.Dispatch(&create);
        EXPECT_TRUE(create.IsAccepted());
        wnd.EnablePIP(true);
        Pump();
        EXPECT_TRUE(wnd.GetPIPWindow()->IsWindowVisible());
        log_.Clear();
        return *wnd.GetPIPWindow();
    }
    // A point of the small window's client area on the screen.
    static CPoint OnScreen(CWnd& pip, CPoint client) {
        pip.ClientToScreen(&client);
        return client;
    }
};

TEST_F(PictureInPicture, ClicksReachTheVideoWindowWithTheSmallWindowsOwnPointsWhereverItStands) {
    CWnd& pip = Open();
    CMMenu* menu = window_->GetContextMenu();
    MouseSpy spy(window_->GetSafeHwnd());
    using telvio::user::MouseButton;
    const struct {
        const char* what;
        std::function<void(CPoint)> input;
        bool shift;
        std::vector<UINT> seen;
        bool menu;
    } cases[] = {
        {"a left click",
         [](CPoint p) { telvio::testing::Click(p.x, p.y); },
         false,
         {WM_LBUTTONDOWN, WM_LBUTTONUP},
         false},
        // The button going up stays with the small window; the press opens the video window's menu.
        {"a right click",
         [](CPoint p) { telvio::testing::Click(p.x, p.y, MouseButton::Right); },
         false,
         {WM_RBUTTONDOWN},
         true},
        // With Shift held the video window opens no menu, which would take the second click.
        {"a right double click with Shift",
         [](CPoint p) { telvio::testing::DoubleClick(p.x, p.y, MouseButton::Right); },
         true,
         {WM_RBUTTONDOWN, WM_RBUTTONDBLCLK},
         false},
        {"a move", [](CPoint p) { telvio::testing::MoveMouse(p.x + 3, p.y + 2); }, false, {}, false},
        {"a middle click", [](CPoint p) { telvio::testing::Click(p.x, p.y, MouseButton::Middle); }, false, {}, false},
    };
    // The same client point wherever the two windows stand: it is not translated.
    const CPoint moves[] = {CPoint(0, 0), CPoint(-120, 45)};
    for (const CPoint& by : moves) {
        CRect frame = ScreenRect(*window_);
        window_->SetWindowPos(nullptr, frame.left + by.x, frame.top + by.y, 0, 0,
                              SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        Pump();
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", the windows moved by " << by.x << ", " << by.y);
            // Between two inputs the mouse rests elsewhere, so that no two clicks make a double one; a click
            // there closes a menu left open.
            telvio::testing::Click(5, 5);
            ::Sleep(800);
            Pump();
            ASSERT_FALSE(menu->IsShown());
            spy.seen.clear();
            if (c.shift)
                telvio::testing::KeyDown(VK_SHIFT);
            c.input(OnScreen(pip, CPoint(10, 20)));
            Pump();
            if (c.shift)
                telvio::testing::KeyUp(VK_SHIFT);
            EXPECT_EQ(spy.Messages(), c.seen) << "movement over the small window stays there";
            for (const auto& seen : spy.seen) {
                EXPECT_EQ(seen.point, CPoint(10, 20)) << "message " << seen.message;
                EXPECT_EQ((seen.wParam & MK_SHIFT) != 0, c.shift) << "message " << seen.message;
            }
            EXPECT_EQ(menu->IsShown(), c.menu);
        }
    }
}

TEST_F(PictureInPicture, ALeftDoubleClickReachesTheVideoWindowAsDownUpDoubleClickUpAndSwitchesToFullScreen) {
    CWnd& pip = Open();
    // Where the small window stands in full screen: the video window is moved so that its small window lies
    // over that place, and the last release still finds it under the mouse.
    window_->SendMessage(WM_LBUTTONDBLCLK, 0, 0);
    Pump();
    ASSERT_TRUE(window_->IsFullScreen());
    const CRect full = ScreenRect(pip);
    window_->SendMessage(WM_LBUTTONDBLCLK, 0, 0);
    Pump();
    ASSERT_FALSE(window_->IsFullScreen());
    const CSize shift = full.CenterPoint() - ScreenRect(pip).CenterPoint();
    const CRect frame = ScreenRect(*window_);
    window_->SetWindowPos(nullptr, frame.left + shift.cx, frame.top + shift.cy, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    const CPoint at = ScreenRect(pip).CenterPoint();
    ASSERT_TRUE(full.PtInRect(at));
    CPoint before = at;
    pip.ScreenToClient(&before);
    log_.Clear();

    MouseSpy spy(window_->GetSafeHwnd());
    telvio::testing::DoubleClick(at.x, at.y);
    Pump();
    EXPECT_EQ(spy.Messages(), (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
    EXPECT_EQ(log_.fullScreen, std::vector<int>{1});
    ASSERT_EQ(spy.seen.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(spy.seen[i].point, before) << "message " << i;
    // The last release came to the small window in its full-screen place, and its point with it.
    CPoint after = at;
    pip.ScreenToClient(&after);
    EXPECT_EQ(spy.seen[3].point, after);
}

TEST_F(PictureInPicture, AWheelTurnReachesTheVideoWindowWithItsScreenPointAndItsAnswerComesBack) {
    CWnd& pip = Open();
    MouseSpy spy(window_->GetSafeHwnd());
    const CPoint at = OnScreen(pip, CPoint(12, 8));
    for (const short delta : {short(WHEEL_DELTA), short(-2 * WHEEL_DELTA)}) {
        spy.seen.clear();
        log_.Clear();
        const LRESULT answer =
            pip.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, static_cast<WORD>(delta)), MAKELPARAM(at.x, at.y));
        ASSERT_EQ(spy.seen.size(), 1u);
        const auto& s = spy.seen[0];
        EXPECT_EQ(s.message, static_cast<UINT>(WM_MOUSEWHEEL));
        EXPECT_EQ(LOWORD(s.wParam), MK_SHIFT);
        EXPECT_EQ(static_cast<short>(HIWORD(s.wParam)), delta);
        EXPECT_EQ(s.point, at) << "screen coordinates, as the wheel gives them";
        EXPECT_EQ(answer, s.answer);
        // The video window acted on it: the volume follows the turn's direction.
        EXPECT_EQ(log_.Count<CCommandVolumeControlMsg>(), 1);
    }
}

TEST_F(PictureInPicture, WithTheVideoWindowGoneTheSmallWindowHandsNothingOn) {
    // The small window outlives its target only in a destroy's middle: its input then goes nowhere.
    CWnd target;
    ASSERT_TRUE(
        target.CreateEx(0, AfxRegisterWndClass(CS_DBLCLKS), "Target", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    CPIPWnd pip(&target);
    ASSERT_TRUE(pip.CreateEx(0, AfxRegisterWndClass(CS_DBLCLKS), "PIP Window", WS_POPUP | WS_BORDER, 100, 100, 80, 60,
                             nullptr, nullptr));
    target.DestroyWindow();
    EXPECT_EQ(pip.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20)), 0);
    EXPECT_EQ(pip.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(110, 110)), 0);
}

} // namespace
