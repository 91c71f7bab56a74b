// What the video window does with the program's messages and the user's other input: the context menu and its
// choices, the tooltip's texts and timing, the wheel, keys, file drops, closing, the picture-in-picture window.
#include "VideoWndFixture.h"

#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "videownd/TVPreviewRefreshMsg.h"

#include "messaging/ChannelMessages.h"
#include "messaging/PlaybackMessages.h"

#include "user/commctrl.h"
#include "user/testhooks_user.h"
#include "user/windowmanager.h"

#include <climits>
#include <cstring>

using videowndtest::VideoWndTest;

namespace {

// Asks for the tip as a tooltip control would, with TTN_NEEDTEXT in WM_NOTIFY. SendMessage returns
// only after the window has handled it, so the request can live on the stack. The text is copied
// before the request goes away. A null pointer becomes "", so callers can't tell "no text" from
// "empty text".
CString TipText(CVideoWnd& wnd, UINT flags = TTF_IDISHWND) {
    NMTTDISPINFO request{};
    request.hdr.hwndFrom = nullptr;
    request.hdr.code = TTN_NEEDTEXT;
    request.uFlags = flags;
    request.lpszText = nullptr;
    wnd.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&request));
    return request.lpszText ? CString(request.lpszText) : CString();
}

} // namespace

// Tests drive the window by messages and read the result from the fixture's log_. Its onMessage
// hook lets a test pick values out of a message or answer it as the controller would.
class Messages : public VideoWndTest {
protected:
    // Creating the window may log messages of its own. Clearing here lets the counts and lists in
    // a test start with its own first action.
    CVideoWnd& CreateClean() {
        CVideoWnd& wnd = Create();
        log_.Clear();
        return wnd;
    }
    // Dispatches the choice through the menu itself, so the menu needn't be open. The item is the
    // menu's identifier for the entry, not its position: 3 and 4 are the two faces of the remote's
    // entry.
    void Select(CVideoWnd& wnd, int item) {
        CMMenuSelectionMsg selection(CVideoWnd::kContextMenuId, item, "");
        wnd.GetContextMenu()->Dispatch(&selection);
        Pump();
    }
    // The controller's answer to the file-information request.
    void AnswerFileInformation(double duration, double frameRate, ULONGLONG size) {
        // Captures by copy, since the hook outlives this call and its parameters. A later call
        // replaces the hook, so the newest values are the ones answered. Without SetAccepted the
        // request would not be marked as answered.
        log_.onMessage = [=](CMessage* m) {
            if (auto* info = dynamic_cast<CCommandFileInformationMsg*>(m)) {
                info->m_strFileName = "C:\\Videos\\holiday.avi";
                info->m_duration = duration;
                info->m_frameRate = frameRate;
                info->m_size = CSize(320, 240);
                info->m_fileSize = size;
                info->SetAccepted();
            }
        };
    }
    std::vector<std::string> Sent() const { return log_.types; }
    // The log's type strings are compared with these, so both sides must come from typeid.
    template <class T> static std::string Name() { return typeid(T).name(); }
    // Takes the list by value, so erasing each occurrence of the type leaves the log itself as it
    // was.
    std::vector<std::string> Without(std::vector<std::string> types, const std::string& skip) const {
        std::erase(types, skip);
        return types;
    }
};

TEST_F(Messages, RightClickOpensTheMenuWithItsItems) {
    CVideoWnd& wnd = CreateClean();
    CMMenu* menu = wnd.GetContextMenu();
    CPoint middle = wnd.GetVideoRect().CenterPoint();
    ::ClientToScreen(wnd.GetSafeHwnd(), &middle);
    // A crop relayed back adds the reset item.
    Send(CCommandCropPanZoomMsg(CCommandCropPanZoomMsg::kZoom, CRect(0, 0, 50, 50), wnd.GetVideoRect()));
    // Over the video the renderer's window hands the press on as a client message.
    const CPoint centre = wnd.GetVideoRect().CenterPoint();
    wnd.SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(centre.x, centre.y));
    Pump();
    ASSERT_TRUE(menu->IsShown());
    // The six are items 0, 1, 2, 4, 5 and 6. Number 3 is missing because it is "Show Remote",
    // which takes the place of 4 only while the remote is hidden.
    EXPECT_EQ(menu->GetNbrOfItems(), 6);
    EXPECT_EQ(menu->GetItemString(0), "x 0.5");
    EXPECT_EQ(menu->GetItemString(1), "x 1");
    EXPECT_EQ(menu->GetItemString(2), "x 2");
    EXPECT_EQ(menu->GetItemString(4), "Hide Remote");
    EXPECT_EQ(menu->GetItemString(5), "Reset Zoom");
    EXPECT_EQ(menu->GetItemString(6), "Bring to Front");
    CRect shown;
    menu->GetWindowRect(&shown);
    Shot("context-menu", &shown);
    // The remote hidden: "Show Remote" in its place and no front item.
    Send(CRemoteShowMsg(1, 0));
    EXPECT_EQ(menu->GetItemString(3), "Show Remote");
    // Now items 0, 1, 2, 3 and 5: 3 has replaced 4, and 6 has gone.
    EXPECT_EQ(menu->GetNbrOfItems(), 5);
    // Another remote's news changes nothing.
    Send(CRemoteShowMsg(2, 1));
    EXPECT_EQ(menu->GetNbrOfItems(), 5);
}

TEST_F(Messages, MenuChoicesSendWhatTheyStandFor) {
    CVideoWnd& wnd = CreateClean();
    struct Case {
        int item;
        std::vector<std::string> sent;
    };
    // Item 2 has a test of its own below, where its order against leaving full screen matters. The
    // lists are compared in order, so for the size items the crop message has to come before the
    // size message.
    const Case cases[] = {
        {0, {Name<CCommandCropPanZoomMsg>(), Name<CCommandSetOriginalVideoSizeMsg>()}},
        {1, {Name<CCommandCropPanZoomMsg>(), Name<CCommandSetOriginalVideoSizeMsg>()}},
        {3, {Name<CRemoteShowMsg>()}},
        {4, {Name<CRemoteShowMsg>()}},
        {5, {Name<CCommandCropPanZoomMsg>()}},
        {6, {Name<CCommandBringAppToTopMsg>()}},
    };
    for (const Case& c : cases) {
        // Each case must start from an empty log, or the messages of the item before would be
        // counted with it.
        log_.Clear();
        Select(wnd, c.item);
        // Position messages are left out of the comparison; the table says nothing about when the
        // video is placed again.
        EXPECT_EQ(Without(Sent(), Name<CCommandSetVideoPositionMsg>()), c.sent) << "item " << c.item;
    }
    // The reset item and the size items leave a ratio no crop set alone.
    Send(CCommandAspectRatioMsg(1.6f));
    Select(wnd, 5);
    Select(wnd, 1);
    EXPECT_FLOAT_EQ(wnd.GetAspectRatio(), 1.6f);
    // Item 3 with a remote docked shows it and undocks it.
    Send(CVideoWndDockingMsg(CVideoWndDockingMsg::kToggle));
    Pump();
    // The rest only means something with the remote docked, so the test stops here if the toggle
    // did not dock it.
    ASSERT_EQ(wnd.GetDockedZone(), 1);
    log_.Clear();
    Select(wnd, 3);
    ASSERT_FALSE(log_.docking.empty());
    // The show message has to come before the undocking. The loop below then accepts a toggle at
    // any place among the docking messages.
    EXPECT_EQ(log_.types.front(), Name<CRemoteShowMsg>());
    bool toggled = false;
    for (const auto& d : log_.docking)
        toggled = toggled || d.operation == CVideoWndDockingMsg::kToggle;
    EXPECT_TRUE(toggled);
}

TEST_F(Messages, DoubleSizeInFullScreenLeavesFullScreenFirst) {
    CVideoWnd& wnd = CreateClean();
    Send(CCommandToggleFullScreenMsg());
    Pump();
    ASSERT_TRUE(wnd.IsFullScreen());
    // Drops the message logged on entering full screen, so the check of log_.fullScreen at the end
    // sees just the exit, a single 0.
    log_.Clear();
    int scale = -1;
    std::vector<std::string> order;
    log_.onMessage = [&](CMessage* m) {
        if (auto* size = dynamic_cast<CCommandSetOriginalVideoSizeMsg*>(m))
            scale = size->GetScale();
        // Only these three types are recorded, so other messages sent on the way can't disturb the
        // order being checked.
        if (dynamic_cast<CVideoWndFullScreenMsg*>(m) || dynamic_cast<CCommandCropPanZoomMsg*>(m) ||
            dynamic_cast<CCommandSetOriginalVideoSizeMsg*>(m))
            order.push_back(typeid(*m).name());
    };
    Select(wnd, 2);
    EXPECT_FALSE(wnd.IsFullScreen());
    EXPECT_EQ(order, (std::vector<std::string>{Name<CVideoWndFullScreenMsg>(), Name<CCommandCropPanZoomMsg>(),
                                               Name<CCommandSetOriginalVideoSizeMsg>()}));
    EXPECT_EQ(scale, 2);
    EXPECT_EQ(log_.fullScreen, std::vector<int>{0});
}

// The tip has two sources: the video's size while no file plays, and the controller's answer to a
// file-information request while one does. An unanswered request gives an empty tip, not the size.
TEST_F(Messages, TooltipTextIsTheSizeOrTheFilesInformation) {
    CVideoWnd& wnd = CreateClean();
    const CRect video = wnd.GetVideoRect();
    CString size;
    size.Format("(%d, %d)", video.Width(), video.Height());
    EXPECT_EQ(TipText(wnd), size);
    EXPECT_EQ(TipText(wnd, 0), "") << "a tool not named by its window gets no text";

    Send(CCommandMediaControlMsg(CCommandMediaControlMsg::kPlay, 0));
    ASSERT_TRUE(wnd.IsFilePlaying());
    EXPECT_EQ(TipText(wnd), "") << "nobody answered the request";

    struct Case {
        double duration, rate;
        ULONGLONG size;
        const char* text;
    };
    // The first two sizes straddle the unit change: 1048576 bytes still reads 1024.0 KB, and one
    // byte more reads 1.000 MB. A zero duration, rate or size drops its part together with the
    // comma. The picture size in the answer, 320 x 240, never shows.
    const Case cases[] = {
        {12.5, 25, 1048577, "File: C:\\Videos\\holiday.avi, duration 12.500 s, 25.00 frames/s, size 1.000 MB"},
        {0, 0, 1048576, "File: C:\\Videos\\holiday.avi, size 1024.0 KB"},
        {0, 29.97, 0, "File: C:\\Videos\\holiday.avi, 29.97 frames/s"},
        {0, 0, 0, "File: C:\\Videos\\holiday.avi"},
    };
    for (const Case& c : cases) {
        AnswerFileInformation(c.duration, c.rate, c.size);
        // Asking for the tip makes the window request the information anew, which is why each
        // row's text replaces the one before. The stored text is read after it for that reason.
        EXPECT_EQ(TipText(wnd), c.text);
        EXPECT_EQ(wnd.GetFileInformationText(), c.text) << "the window keeps the text the tooltip reads";
    }
    Send(CCommandMediaControlMsg(CCommandMediaControlMsg::kStop, 0));
    EXPECT_FALSE(wnd.IsFilePlaying());
}

TEST_F(Messages, TooltipShowsOnAClickWhileAFilePlaysForThreeSeconds) {
    CVideoWnd& wnd = CreateClean();
    AnswerFileInformation(10, 25, 5000);
    CPoint middle = wnd.GetVideoRect().CenterPoint();
    ::ClientToScreen(wnd.GetSafeHwnd(), &middle);
    const CPoint centre = wnd.GetVideoRect().CenterPoint();
    // Sent straight to the window in client coordinates, while MoveMouse below takes the same
    // point in screen coordinates. Both must name the centre of the video.
    auto press = [&] {
        wnd.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(centre.x, centre.y));
        wnd.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(centre.x, centre.y));
        Pump();
    };
    press();
    EXPECT_FALSE(wnd.IsToolTipActive()) << "no file plays";

    Send(CCommandMediaControlMsg(CCommandMediaControlMsg::kPlay, 0));
    telvio::testing::MoveMouse(middle.x, middle.y);
    press();
    EXPECT_TRUE(wnd.IsToolTipActive());
    Shot("file-information-tooltip");
    // 3.1 seconds in nanoseconds, just past the three the tip stays up. The clock is virtual, so
    // the test doesn't wait; the pump then delivers the timer.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(3'100'000'000);
    Pump();
    EXPECT_FALSE(wnd.IsToolTipActive()) << "timer 1 hides it";

    // Recalled information shows too; with time shift never.
    Send(CCommandRecallInfoMsg());
    EXPECT_TRUE(wnd.IsToolTipActive());
    Send(CTimeshiftStartMsg(1));
    Send(CCommandRecallInfoMsg());
    // The tip recalled just before was still up, so it has to be gone as well as not shown again.
    EXPECT_FALSE(wnd.IsToolTipActive());
    // While time shift runs the player's play and stop do not count as a file.
    Send(CCommandMediaControlMsg(CCommandMediaControlMsg::kStop, 0));
    // The flag is still set from the play sent before time shift began; the stop just sent must
    // not clear it.
    EXPECT_TRUE(wnd.IsFilePlaying());
}

// The amount turned doesn't count: 120 and 60 each give one command 3, and -60 and -240 each give
// one command 4.
TEST_F(Messages, WheelTakesItsDirectionFromTheSign) {
    CVideoWnd& wnd = CreateClean();
    std::vector<int> volume;
    log_.onMessage = [&](CMessage* m) {
        if (auto* v = dynamic_cast<CCommandVolumeControlMsg*>(m))
            volume.push_back(v->GetCommand());
    };
    // The delta travels in the high word as a signed 16-bit value. The cast keeps its bits, so -60
    // goes as 0xFFC4 and must be read back as a short.
    for (short delta : {120, 60, 0, -60, -240})
        wnd.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(delta)), 0);
    EXPECT_EQ(volume, (std::vector<int>{3, 3, 4, 4})) << "60 up is louder, 0 is nothing";
    // Real wheel input reaches the window too.
    CPoint middle = wnd.GetVideoRect().CenterPoint();
    ::ClientToScreen(wnd.GetSafeHwnd(), &middle);
    telvio::testing::Wheel(middle.x, middle.y, -1);
    Pump();
    EXPECT_EQ(volume.back(), 4);
}

TEST_F(Messages, KeysGoToTheKeypadAndCloseAsksTheController) {
    CVideoWnd& wnd = CreateClean();
    std::vector<UINT> keys;
    log_.onMessage = [&](CMessage* m) {
        if (auto* k = dynamic_cast<CCommandKeypadMsg*>(m))
            keys.push_back(k->GetKey());
    };
    // Only the key's release is sent, without a press before it, so the release alone has to
    // produce the keypad message.
    wnd.SendMessage(WM_KEYUP, '7', 1);
    wnd.SendMessage(WM_KEYUP, VK_UP, 1);
    EXPECT_EQ(keys, (std::vector<UINT>{'7', VK_UP}));

    wnd.SendMessage(WM_CLOSE, 0, 0);
    EXPECT_EQ(log_.Count<CCommandCloseMsg>(), 1);
    EXPECT_TRUE(::IsWindow(wnd.GetSafeHwnd())) << "the controller closes the program, not the message";
}

TEST_F(Messages, OneDroppedFileIsAddedSeveralOrAnOverlongNameAreNot) {
    CVideoWnd& wnd = CreateClean();
    std::vector<CString> added;
    log_.onMessage = [&](CMessage* m) {
        if (auto* a = dynamic_cast<CCommandAddPlaylistFileMsg*>(m))
            added.push_back(a->GetPath());
    };
    const POINT middle{ScreenRect(wnd).CenterPoint().x, ScreenRect(wnd).CenterPoint().y};
    // The assertion says the drop was delivered. That nothing is added is then the window's own
    // choice, not a drop that missed it.
    ASSERT_TRUE(telvio::user::DropFilesForTesting(middle, {"C:\\a.avi", "C:\\b.avi"}));
    Pump();
    EXPECT_TRUE(added.empty());
    // The path has 3 + 300 + 4 = 307 characters, more than the 260 of MAX_PATH.
    ASSERT_TRUE(telvio::user::DropFilesForTesting(middle, {"C:\\" + std::string(300, 'x') + ".avi"}));
    Pump();
    EXPECT_TRUE(added.empty());
    ASSERT_TRUE(telvio::user::DropFilesForTesting(middle, {"C:\\Videos\\notes.txt"}));
    ASSERT_TRUE(telvio::user::DropFilesForTesting(middle, {"C:\\Videos\\holiday.avi"}));
    Pump();
    EXPECT_EQ(added, (std::vector<CString>{"C:\\Videos\\notes.txt", "C:\\Videos\\holiday.avi"}))
        << "the playlist decides what it can play";
}

TEST_F(Messages, PictureInPictureSitsInTheCornerAndHandsItsClicksOn) {
    CVideoWnd& wnd = CreateClean();
    CVideoWndCreatePIPWndMsg create;
    // Dispatched directly rather than through Send, because the answer, the accepted mark and the
    // new window, is read back from the message itself.
    controller_.Dispatch(&create);
    ASSERT_TRUE(create.IsAccepted());
    ASSERT_NE(create.GetWindow(), nullptr);
    EXPECT_EQ(create.GetWindow(), wnd.GetPIPWindow());
    EXPECT_FALSE(create.GetWindow()->IsWindowVisible());

    wnd.EnablePIP(true);
    Pump();
    EXPECT_TRUE(wnd.IsPIPShown());
    CRect video = wnd.GetVideoRect();
    wnd.ClientToScreen(&video);
    const CRect pip = ScreenRect(*wnd.GetPIPWindow());
    // Position and size are each cut to whole pixels before they are added. With the video at left
    // 0 and 325 wide, left is 214 (from 214.5) and the width 97 (from 97.5), so right is 311,
    // where cutting the sum once would give 312.
    EXPECT_EQ(pip, CRect(static_cast<int>(video.left + 0.66 * video.Width()),
                         static_cast<int>(video.top + 0.66 * video.Height()),
                         static_cast<int>(video.left + 0.66 * video.Width()) + static_cast<int>(0.3 * video.Width()),
                         static_cast<int>(video.top + 0.66 * video.Height()) + static_cast<int>(0.3 * video.Height())));
    // The log has not been cleared since the window was created, so making the hidden
    // picture-in-picture window must not send a position either.
    EXPECT_EQ(log_.Count<CCommandSetPIPVideoPositionMsg>(), 1);
    Shot("picture-in-picture");

    // A double click in it: down, up, double click, up reach the video window, which switches to full screen.
    std::vector<UINT> seen;
    log_.Clear();
    telvio::testing::DoubleClick(pip.CenterPoint().x, pip.CenterPoint().y);
    Pump();
    EXPECT_EQ(log_.Count<CCommandRemoveOverlayMsg>(), 1) << "one press; the second is the double click";
    EXPECT_EQ(log_.fullScreen, std::vector<int>{1});
    EXPECT_TRUE(wnd.IsFullScreen());
    EXPECT_TRUE(wnd.GetPIPWindow()->IsWindowVisible());

    CVideoWndDestroyPIPWndMsg destroy;
    controller_.Dispatch(&destroy);
    EXPECT_TRUE(destroy.IsAccepted());
    EXPECT_EQ(wnd.GetPIPWindow(), nullptr);
    EXPECT_FALSE(wnd.IsPIPShown());
    // A second destroy with no window left must still be accepted and must cope with the missing
    // window.
    CVideoWndDestroyPIPWndMsg again;
    controller_.Dispatch(&again);
    EXPECT_TRUE(again.IsAccepted()) << "accepted whether or not there was one";
}

TEST_F(Messages, PlayingFileStopsZoomAndPlainFrameMoves) {
    CVideoWnd& wnd = CreateClean();
    Send(CCommandMediaControlMsg(CCommandMediaControlMsg::kPlay, 0));
    // Starts 20 pixels inside the video's corner, so the drag begins on the picture and not on the
    // frame around it.
    CPoint from(wnd.GetVideoRect().left + 20, wnd.GetVideoRect().top + 20);
    ::ClientToScreen(wnd.GetSafeHwnd(), &from);
    telvio::testing::KeyDown(VK_CONTROL);
    telvio::testing::Drag(from, CPoint(from.x + 50, from.y + 50));
    Pump();
    // The simulated key stays down until released, so this must follow the drag.
    telvio::testing::KeyUp(VK_CONTROL);
    Pump();
    EXPECT_FALSE(wnd.IsTracking());
    EXPECT_TRUE(log_.crops.empty());
    EXPECT_EQ(log_.overlayItems, 0);
}

TEST_F(Messages, RefreshAndPreviewRequestsTrackThePreview) {
    CVideoWnd& wnd = CreateClean();
    CCommandTVPreviewMsg open(CCommandTVPreviewMsg::kOpen);
    Send(std::move(open));
    EXPECT_TRUE(wnd.IsTVPreviewShown());
    EXPECT_TRUE(wnd.GetPreviewCloseButton()->IsWindowVisible());
    // The preview hides the remote items' changes and the right button's menu.
    Send(CRemoteShowMsg(1, 0));
    // Still items 0, 1, 2, 4 and 6. Had the message been taken, 4 would have become 3 and 6 would
    // have gone, leaving four.
    EXPECT_EQ(wnd.GetContextMenu()->GetNbrOfItems(), 5);
    CTVPreviewRefreshMsg refresh(10, 10, 50, 50);
    wnd.Receive(&refresh);
    // The close button ends the preview here and tells the controller.
    log_.Clear();
    // A value to start from, so that a click which sends no preview message fails the check below.
    int request = -1;
    log_.onMessage = [&](CMessage* m) {
        if (auto* p = dynamic_cast<CCommandTVPreviewMsg*>(m))
            request = p->GetValue();
    };
    CRect button, window;
    wnd.GetPreviewCloseButton()->GetWindowRect(&button);
    wnd.GetWindowRect(&window);
    // As large as its picture and inside the window, whatever the band's width.
    EXPECT_GE(button.Width(), 19);
    EXPECT_GE(button.Height(), 19);
    EXPECT_TRUE(button.left >= window.left && button.right <= window.right && button.top >= window.top)
        << button.left << "," << button.top << " " << button.right << "," << button.bottom;
    telvio::testing::Click(button.CenterPoint().x, button.CenterPoint().y);
    Pump();
    EXPECT_EQ(request, CCommandTVPreviewMsg::kCloseAndReturn);
    EXPECT_FALSE(wnd.IsTVPreviewShown());
    EXPECT_FALSE(wnd.GetPreviewCloseButton()->IsWindowVisible());
}

TEST_F(Messages, AbsurdSizesAndPointsAreIgnored) {
    CVideoWnd& wnd = CreateClean();
    // The first element spells out std::pair because the list's type is deduced from it; the bare
    // braces after it can't supply one.
    for (auto [w, h] : {std::pair{INT_MAX, INT_MAX}, {-5, 300}, {300, INT_MIN}, {100000, 100000}, {0, 0}}) {
        Send(CCommandSetVideoWindowSizeMsg(w, h));
        Pump();
        const CRect now = ScreenRect(wnd);
        // Whether a size is refused or limited is left open; the window must only stay between 1
        // and 2048 pixels wide after each request.
        EXPECT_LE(now.Width(), 2048) << w << " x " << h;
        EXPECT_GT(now.Width(), 0) << w << " x " << h;
    }
    // Far-off points are in no zone, and change nothing.
    for (CPoint p : {CPoint(INT_MIN, INT_MIN), CPoint(INT_MAX, INT_MAX)}) {
        // The drag comes before the drop, as in a real move: the first could highlight a zone and
        // the second dock in it. Coordinates at the limits of int would overflow in careless
        // distance arithmetic.
        Send(CVideoWndDockingMsg(CVideoWndDockingMsg::kDragging, p));
        CVideoWndDockingMsg drop(CVideoWndDockingMsg::kDropped, p);
        controller_.Dispatch(&drop);
        EXPECT_EQ(wnd.GetHighlightedZone(), 0);
        EXPECT_EQ(wnd.GetDockedZone(), 0);
    }
}
