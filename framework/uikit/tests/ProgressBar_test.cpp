// The playback progress bar: its geometry in the area the video window gives, the elapsed part it paints,
// the seek a click asks for, its show rule, and a bar without a length.
#include "uikit/ProgressBar.h"

#include "UikitTestSupport.h"

#include "core/Exceptions.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"

#include <typeinfo>
#include <vector>

using uikittest::UikitTest;

namespace {

// The video window's part: a window that is also a dispatcher.
class CVideoHost : public CWnd, public CDispatcher {
public:
    CVideoHost() {
        // The host has to be visible itself: IsWindowVisible is false for a child of a hidden
        // window, whatever the bar does. A popup without a border has a 600 x 400 client area, so
        // the areas sent below fit in it.
        CreateEx(0, AfxRegisterWndClass(0), "Video", WS_POPUP | WS_VISIBLE, 50, 50, 600, 400, nullptr, nullptr);
    }
    // Each test declares its bar after the host, so the bar is destroyed first, while its parent
    // window still exists.
    ~CVideoHost() override { DestroyWindow(); }
};

class Seeks : public CReceiver {
public:
    // Declared after the bar in the tests, this goes first and leaves the bar's dispatcher while
    // that is still alive.
    ~Seeks() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        // The comparison is for the exact type, so a class derived from CCommandSeekMsg would not
        // be recorded.
        if (typeid(*message) == typeid(CCommandSeekMsg))
            positions.push_back(static_cast<CCommandSeekMsg*>(message)->GetPosition());
    }
    std::vector<double> positions;
};

// Taking an rvalue lets a test pass a temporary, which lives until the end of the calling
// statement; a receiver must not keep the pointer.
void Send(CDispatcher& to, CMessage&& message) {
    to.Dispatch(&message);
}

} // namespace

TEST_F(UikitTest, ProgressBarNeedsADispatcherParent) {
    CWnd plain;
    plain.CreateEx(0, AfxRegisterWndClass(0), "Plain", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr);
    // A plain CWnd compiles as the parent; that it is no dispatcher shows only at run time, as the
    // exception.
    EXPECT_THROW(CProgressBar(&plain, 10, 1.0), CProgressBarException);
    plain.DestroyWindow();
}

TEST_F(UikitTest, ProgressBarPaintsTheElapsedPartAndSeeksWhereClicked) {
    CVideoHost video;
    CProgressBar bar(&video, 10, 0.8);
    Seeks seeks;
    seeks.AddToDispatcher(&bar);
    EXPECT_EQ(bar.GetBarWidth(), 0);
    Send(video, CProgressBarAvailableAreaMsg(CRect(0, 370, 500, 390)));
    // 0.8 of the area's 500 is 400. The rest is halved, (500 - 400) / 2 = 50, and the height of 10
    // is centred in 20, giving 370 + 5 = 375.
    EXPECT_EQ(bar.GetBarWidth(), 400);
    EXPECT_EQ(bar.GetBarPosition(), CPoint(50, 375));
    CRect r;
    bar.GetWindowRect(&r);
    video.ScreenToClient(&r);
    EXPECT_EQ(r, CRect(50, 375, 450, 385));

    // Shown only while requested and allowed.
    EXPECT_FALSE(bar.IsWindowVisible());
    Send(video, CProgressBarShowAllowedMsg(0));
    // The refused request is remembered: the permission that follows shows the bar without a
    // second request.
    Send(video, CProgressBarShowMsg(1));
    EXPECT_FALSE(bar.IsWindowVisible());
    Send(video, CProgressBarShowAllowedMsg(1));
    EXPECT_TRUE(bar.IsWindowVisible());

    Send(video, CProgressBarSetLengthMsg(120));
    Send(video, CProgressBarUpdatePositionMsg(30));
    // 30 of 120 is a quarter of the 400 pixels, so columns 0 to 99 are elapsed and column 100 is
    // the first remaining one.
    EXPECT_EQ(bar.ElapsedPixels(), 100);
    // The condition never holds, so messages are pumped for the full wait and the bar can paint
    // before its pixels are read.
    uikittest::PumpUntil([] { return false; });
    CPoint origin(0, 0);
    bar.ClientToScreen(&origin);
    EXPECT_EQ(telvio::testing::ScreenPixel(origin.x + 99, origin.y + 2), bar.GetElapsedColour());
    EXPECT_EQ(telvio::testing::ScreenPixel(origin.x + 100, origin.y + 2), bar.GetRemainingColour());

    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 5));
    // 400 is one past the last column and gives exactly the length; column 100 gives 100 / 400 *
    // 120 = 30.
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(400, 5));
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 5));
    EXPECT_EQ(seeks.positions, (std::vector<double>{0, 120, 30}));

    // A position beyond the length is taken once; later ones wait for the next length.
    Send(video, CProgressBarUpdatePositionMsg(130));
    Send(video, CProgressBarUpdatePositionMsg(10));
    EXPECT_EQ(bar.GetPosition(), 130);
    // 130 / 120 of the width would be 433 pixels; the painted part stops at the bar's 400.
    EXPECT_EQ(bar.ElapsedPixels(), 400);
    Send(video, CProgressBarSetLengthMsg(60));
    EXPECT_EQ(bar.GetPosition(), 0);
}

// Without a length, or without a width, the bar is all remaining and a click asks for nothing.
TEST_F(UikitTest, ProgressBarWithoutLengthOrWidthPaintsAllRemainingAndNeverSeeks) {
    CVideoHost video;
    CProgressBar bar(&video, 10, 1.0);
    Seeks seeks;
    seeks.AddToDispatcher(&bar);
    Send(video, CProgressBarUpdatePositionMsg(5));
    EXPECT_EQ(bar.ElapsedPixels(), 0);
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 5));
    Send(video, CProgressBarAvailableAreaMsg(CRect(0, 0, 300, 10)));
    Send(video, CProgressBarSetLengthMsg(0));
    Send(video, CProgressBarUpdatePositionMsg(7));
    EXPECT_EQ(bar.ElapsedPixels(), 0);
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 5));
    // No CProgressBarShowAllowedMsg is sent in this test, so the pixel check relies on the request
    // alone showing the bar.
    Send(video, CProgressBarShowMsg(1));
    uikittest::PumpUntil([] { return false; });
    CPoint origin(0, 0);
    bar.ClientToScreen(&origin);
    EXPECT_EQ(telvio::testing::ScreenPixel(origin.x, origin.y + 2), bar.GetRemainingColour());
    // Now the reverse case: a valid length, but no width to divide a click by.
    Send(video, CProgressBarAvailableAreaMsg(CRect(0, 0, 0, 10)));
    Send(video, CProgressBarSetLengthMsg(100));
    Send(video, CProgressBarUpdatePositionMsg(50));
    EXPECT_EQ(bar.ElapsedPixels(), 0);
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(0, 5));
    EXPECT_TRUE(seeks.positions.empty());
}

TEST_F(UikitTest, ProgressBarTakesTheColoursOfANewLook) {
    CVideoHost video;
    CProgressBar bar(&video, 10, 1.0);
    EXPECT_EQ(bar.GetElapsedColour(), RGB(250, 240, 0));
    // The look is switched before it is announced, so a bar that rereads its colours on the
    // message finds the new ones.
    SwitchLook("KestoBmpNoctis.dll");
    Send(video, CCommandNewLookMsg("Noctis"));
    EXPECT_EQ(bar.GetElapsedColour(), RGB(236, 132, 32));
    EXPECT_EQ(bar.GetRemainingColour(), RGB(26, 18, 16));
}
