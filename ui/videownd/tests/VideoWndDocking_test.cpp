// Docking a remote: the four zones, highlighting while a remote is dragged over them, drops, toggles, the
// progress bar's band, full screen and the plain frame.
#include "VideoWndFixture.h"

#include "uikit/MMenu.h"

using videowndtest::CLogReceiver;
using videowndtest::ReadBinary;
using videowndtest::VideoWndTest;

namespace {

// The centre of a zone in screen coordinates.
CPoint ScreenCentre(const CVideoWnd& wnd, int zone) {
    // The zones are keyed 1 to 4 and at() throws for any other number; their rectangles are in
    // client coordinates, hence the conversion below.
    CRect r = wnd.GetDockingZones().at(zone);
    CPoint p = r.CenterPoint();
    ::ClientToScreen(wnd.GetSafeHwnd(), &p);
    return p;
}

// What the window asked of the remote, without the zone-changed notices of each layout.
std::vector<CLogReceiver::Docking> Requests(const CLogReceiver& log) {
    // Tests check the exact number of requests, which the notices sent on layout would upset.
    std::vector<CLogReceiver::Docking> out;
    for (const auto& d : log.docking)
        if (d.operation != CVideoWndDockingMsg::kZoneChanged)
            out.push_back(d);
    return out;
}

} // namespace

class Docking : public VideoWndTest {
protected:
    // Whatever creating the window logged is dropped, so that a test's counts and sequences start
    // with its own input.
    CVideoWnd& CreateClean() {
        CVideoWnd& wnd = Create();
        log_.Clear();
        return wnd;
    }
    // A docking message as a remote sends it; whether the window accepted it.
    bool Remote(CVideoWndDockingMsg message) {
        Send(std::move(message));
        Pump();
        return lastAccepted_;
    }
    void SetUp() override {
        VideoWndTest::SetUp();
        log_.onMessage = [](CMessage*) {};
    }
    bool lastAccepted_ = false;
};

// Zone 1 is the top, 2 the left, 3 the bottom and 4 the right. Top and bottom span only the inner
// tile's width and the sides only its height, so the frame's corners belong to no zone.
TEST_F(Docking, ZonesAreTheFrameBandsBetweenTheEdgeAndTheInnerTile) {
    CVideoWnd& wnd = CreateClean();
    ASSERT_TRUE(wnd.IsGraphicBorderShown());
    const CRect& I = wnd.GetInnerTileRect();
    const CRect& C = wnd.GetClientRectangle();
    const int B = wnd.GetHitBorder();
    const auto& zones = wnd.GetDockingZones();
    ASSERT_EQ(zones.size(), 4u);
    EXPECT_EQ(zones.at(1), CRect(I.left, B, I.right, I.top));
    EXPECT_EQ(zones.at(2), CRect(B, I.top, I.left, I.bottom));
    EXPECT_EQ(zones.at(3), CRect(I.left, I.bottom, I.right, C.bottom - B));
    EXPECT_EQ(zones.at(4), CRect(I.right, I.top, C.right - B, I.bottom));
    // FindDockingZone takes screen points, so each centre makes the trip from client to screen and
    // back to its own number.
    for (int zone = 1; zone <= 4; ++zone)
        EXPECT_EQ(wnd.FindDockingZone(ScreenCentre(wnd, zone)), zone);
    CPoint middle = wnd.GetVideoRect().CenterPoint();
    ::ClientToScreen(wnd.GetSafeHwnd(), &middle);
    EXPECT_EQ(wnd.FindDockingZone(middle), 0);
    // A point off the window gives the same 0 as one over the picture.
    EXPECT_EQ(wnd.FindDockingZone(CPoint(-5000, -5000)), 0);
}

TEST_F(Docking, DragHighlightsTheZoneUnderTheCursorAndACancelClearsIt) {
    CVideoWnd& wnd = CreateClean();
    Send(CVideoWndDockingMsg(CVideoWndDockingMsg::kDragging, ScreenCentre(wnd, 3)));
    Pump();
    EXPECT_EQ(wnd.GetHighlightedZone(), 3);
    EXPECT_EQ(log_.progressAllowed, std::vector<int>{0});
    // The highlighted band is painted in the look's fill colour.
    const CPoint centre = ScreenCentre(wnd, 3);
    Shot("docking-zone-highlighted");
    // The point was taken while zone 3 was highlighted and is sampled again after the highlight
    // has moved on, so one pixel shows both the painting and the clearing.
    EXPECT_EQ(telvio::testing::ScreenPixel(centre.x, centre.y), wnd.GetFillColour());

    Send(CVideoWndDockingMsg(CVideoWndDockingMsg::kDragging, ScreenCentre(wnd, 2)));
    Pump();
    EXPECT_EQ(wnd.GetHighlightedZone(), 2);
    EXPECT_NE(telvio::testing::ScreenPixel(centre.x, centre.y), wnd.GetFillColour()) << "the old zone is repainted";

    // The cancel comes with the cursor over zone 2, yet it must not dock there: the point counts
    // only for a drop.
    Send(CVideoWndDockingMsg(CVideoWndDockingMsg::kCancelled, ScreenCentre(wnd, 2)));
    Pump();
    EXPECT_EQ(wnd.GetHighlightedZone(), 0);
    // Each of the two drags logged a 0 and the cancel a 1, which lets the progress bar show again.
    EXPECT_EQ(log_.progressAllowed, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(wnd.GetDockedZone(), 0);
}

TEST_F(Docking, ToggleDocksIntoTheLastZoneAndUndocksAgain) {
    CVideoWnd& wnd = CreateClean();
    EXPECT_EQ(wnd.GetLastDockingZone(), kDockTop) << "fresh installation";
    const CRect before = ScreenRect(wnd);
    // Taken before the toggle, because docking enlarges the window and lays the zones out anew.
    const CRect zone = wnd.GetDockingZones().at(1);

    // A named message, not a temporary, because its accepted flag is read after the dispatch.
    CVideoWndDockingMsg toggle(CVideoWndDockingMsg::kToggle);
    controller_.Dispatch(&toggle);
    Pump();
    EXPECT_TRUE(toggle.IsAccepted());
    EXPECT_EQ(wnd.GetDockedZone(), 1);
    auto asked = Requests(log_);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].operation, CVideoWndDockingMsg::kDock);
    // The remote is offered the zone as it was before the window grew.
    EXPECT_EQ(asked[0].rect, zone);
    // A remote that leaves the rectangle alone gets a band sized from the zone itself.
    const int expectedBand = std::max(0, static_cast<int>(std::min(zone.Width(), zone.Height())) -
                                             (wnd.GetBandWidth() - wnd.GetHitBorder() - wnd.GetInnerMargin()));
    // The band is only what the remote needs beyond the depth the frame already has, and never
    // negative. With a frame depth of 18, a zone 30 high gives 12 and one 15 high gives 0.
    EXPECT_EQ(wnd.GetDockingBand(), expectedBand);
    const CRect docked = ScreenRect(wnd);
    // Docking at the top moves the top edge up alone; the other three edges stay, so the picture
    // keeps its place on the screen.
    EXPECT_EQ(docked, CRect(before.left, before.top - expectedBand, before.right, before.bottom));
    // No 0 comes before the 1, since a toggle involves no dragging.
    EXPECT_EQ(log_.progressAllowed, std::vector<int>{1});

    log_.Clear();
    CVideoWndDockingMsg again(CVideoWndDockingMsg::kToggle);
    controller_.Dispatch(&again);
    Pump();
    // In these tests acceptance tells that the remote ended up docked, not that the message was
    // handled: this toggle does its work and is still not accepted.
    EXPECT_FALSE(again.IsAccepted());
    EXPECT_EQ(wnd.GetDockedZone(), 0);
    EXPECT_EQ(wnd.GetDockingBand(), 0);
    asked = Requests(log_);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].operation, CVideoWndDockingMsg::kUndocked);
    EXPECT_FALSE(asked[0].hasGeometry) << "the remote places itself";
    // Undocking takes off exactly the band that docking added, so nothing drifts over repeated
    // toggles.
    EXPECT_EQ(ScreenRect(wnd), before);
}

TEST_F(Docking, RemoteSizeSetsTheBandAndADropOnTheProgressBarsBandMovesIt) {
    CVideoWnd& wnd = CreateClean();
    ASSERT_EQ(wnd.GetProgressBarSide(), 3);
    const CRect before = ScreenRect(wnd);
    // The log receiver answers for the remote with this rectangle; for the bottom zone only its
    // height of 60 matters.
    log_.remoteRect = CRect(0, 0, 300, 60);
    CVideoWndDockingMsg drop(CVideoWndDockingMsg::kDropped, ScreenCentre(wnd, 3));
    controller_.Dispatch(&drop);
    Pump();
    EXPECT_TRUE(drop.IsAccepted());
    EXPECT_EQ(wnd.GetDockedZone(), 3);
    // The same subtraction as for a band taken from the zone, now with the remote's height: a
    // frame depth of 18 would leave 42.
    const int band = 60 - (wnd.GetBandWidth() - wnd.GetHitBorder() - wnd.GetInnerMargin());
    EXPECT_EQ(wnd.GetDockingBand(), std::max(0, band));
    // At the bottom only the lower edge moves, where the top zone moved the upper one.
    EXPECT_EQ(ScreenRect(wnd), CRect(before.left, before.top, before.right, before.bottom + std::max(0, band)));
    EXPECT_EQ(wnd.GetProgressBarSide(), 1) << "the remote took the bottom band";
    // The progress bar hears of its new band after the layout.
    ASSERT_FALSE(log_.progressArea.empty());
    // Only the last area counts, as layouts on the way may have reported others.
    EXPECT_EQ(CRect(log_.progressArea.back()), wnd.GetDockingZones().at(1));
    uint32_t stored = 0;
    wnd.MemorizePositionSize();
    Destroy();
    // Read back once the window is destroyed, so the value comes from storage and not from the
    // live window.
    ASSERT_TRUE(ReadBinary("Last docking zone", &stored, sizeof stored));
    EXPECT_EQ(stored, 3u);
}

// A window at the top of the screen that docks a remote at its top moves down, so the remote stays on the
// screen.
TEST_F(Docking, DockingAtTheTopOfTheScreenKeepsTheWindowInsideTheWorkArea) {
    CVideoWnd& wnd = CreateClean();
    const CRect before = ScreenRect(wnd);
    // With its top edge at 0 the window has no room to grow upwards, as docking in the top zone
    // would have it do.
    wnd.SetWindowPos(nullptr, before.left, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    log_.remoteRect = CRect(0, 0, 300, 120);
    CVideoWndDockingMsg toggle(CVideoWndDockingMsg::kToggle);
    controller_.Dispatch(&toggle);
    Pump();
    ASSERT_EQ(wnd.GetDockedZone(), 1);
    const int band = wnd.GetDockingBand();
    // Without a band the window would not grow, and the checks below would pass without showing
    // anything.
    ASSERT_GT(band, 0);
    const CRect docked = ScreenRect(wnd);
    // Growing upwards alone would put the top at minus the band; the window moves down by that
    // much and keeps its full new height.
    EXPECT_EQ(docked.top, 0);
    EXPECT_EQ(docked.Height(), before.Height() + band);
    // The remote sits in the docked zone, on the screen.
    CRect zone = wnd.GetDockingZones().at(1);
    wnd.ClientToScreen(&zone);
    EXPECT_GE(zone.top, 0);
}

TEST_F(Docking, DropOutsideEveryZoneUndocksWithTheDropPoint) {
    CVideoWnd& wnd = CreateClean();
    // No remote rectangle is set here, so the band comes from the zone itself. The remote must be
    // docked first for the later drop to undock it.
    CVideoWndDockingMsg drop(CVideoWndDockingMsg::kDropped, ScreenCentre(wnd, 4));
    controller_.Dispatch(&drop);
    Pump();
    ASSERT_EQ(wnd.GetDockedZone(), 4);
    const int band = wnd.GetDockingBand();
    const CRect docked = ScreenRect(wnd);
    log_.Clear();

    // Dragging over the docked zone does not highlight it.
    Send(CVideoWndDockingMsg(CVideoWndDockingMsg::kDragging, ScreenCentre(wnd, 4)));
    EXPECT_EQ(wnd.GetHighlightedZone(), 0);

    // This point has to lie outside every zone of the window where the fixture places it.
    const CPoint away(50, 50);
    CVideoWndDockingMsg out(CVideoWndDockingMsg::kDropped, away);
    controller_.Dispatch(&out);
    Pump();
    EXPECT_FALSE(out.IsAccepted());
    EXPECT_EQ(wnd.GetDockedZone(), 0);
    const auto asked = Requests(log_);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].operation, CVideoWndDockingMsg::kUndocked);
    // Unlike a toggle, a drop hands its point on, so that the remote can be placed where the user
    // let go of it.
    EXPECT_TRUE(asked[0].hasGeometry);
    EXPECT_EQ(asked[0].point, away);
    // The right band comes off the right edge alone: with that edge at 700 and a band of 30 it
    // returns to 670.
    EXPECT_EQ(ScreenRect(wnd), CRect(docked.left, docked.top, docked.right - band, docked.bottom));
}

TEST_F(Docking, RemoteMenuItemsFollowTheDockingMessages) {
    CVideoWnd& wnd = CreateClean();
    CMMenu* menu = wnd.GetContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetNbrOfItems(), 5) << "x 0.5, x 1, x 2, hide remote, to front";
    EXPECT_EQ(menu->GetItemString(CVideoWnd::kItemHideRemote), "Hide Remote");
    // A dock coming back to the window marks the remote not shown; an undock shown again.
    Send(CVideoWndDockingMsg(CVideoWndDockingMsg::kDock, CRect(0, 0, 10, 10)));
    // Hide and front make way for the single show item: 5 - 2 + 1 = 4.
    EXPECT_EQ(menu->GetNbrOfItems(), 4);
    EXPECT_EQ(menu->GetItemString(CVideoWnd::kItemShowRemote), "Show Remote");
    // The message was sent to the window from outside; docking proper goes through a toggle or a
    // drop.
    EXPECT_EQ(wnd.GetDockedZone(), 0) << "operation 3 itself changes nothing else";
    Send(CVideoWndDockingMsg(CVideoWndDockingMsg::kUndocked));
    EXPECT_EQ(menu->GetNbrOfItems(), 5);
    EXPECT_EQ(menu->GetItemString(CVideoWnd::kItemFront), "Bring to Front");
}

TEST_F(Docking, PlainFrameIgnoresEveryOperation) {
    CVideoWnd& wnd = CreateClean();
    // At this size the window drops its graphic border, and the docking zones lie in that border.
    Send(CCommandSetVideoWindowSizeMsg(160, 120));
    Pump();
    ASSERT_FALSE(wnd.IsGraphicBorderShown());
    log_.Clear();
    for (int op : {0, 1, 2, 5}) {
        CVideoWndDockingMsg msg(op, CPoint(ScreenRect(wnd).CenterPoint()));
        controller_.Dispatch(&msg);
        EXPECT_FALSE(msg.IsAccepted()) << op;
    }
    Pump();
    EXPECT_EQ(wnd.GetDockedZone(), 0);
    EXPECT_EQ(wnd.GetHighlightedZone(), 0);
    // The raw log is checked and not Requests, so even a zone-changed notice would fail the test.
    EXPECT_TRUE(log_.docking.empty());
    EXPECT_TRUE(log_.progressAllowed.empty());
}

TEST_F(Docking, FullScreenIgnoresDragsButTogglesWork) {
    CVideoWnd& wnd = CreateClean();
    Send(CCommandToggleFullScreenMsg());
    Pump();
    ASSERT_TRUE(wnd.IsFullScreen());
    log_.Clear();
    const CRect screen = ScreenRect(wnd);
    Send(CVideoWndDockingMsg(CVideoWndDockingMsg::kDragging, CPoint(screen.CenterPoint().x, 2)));
    CVideoWndDockingMsg drop(CVideoWndDockingMsg::kDropped, CPoint(screen.CenterPoint().x, 2));
    controller_.Dispatch(&drop);
    EXPECT_FALSE(drop.IsAccepted());
    EXPECT_EQ(wnd.GetHighlightedZone(), 0);
    // The drag is dropped before it touches the progress bar, which a drag in the bordered window
    // would have switched off.
    EXPECT_TRUE(log_.progressAllowed.empty());

    log_.remoteRect = CRect(0, 0, 400, 50);
    CVideoWndDockingMsg toggle(CVideoWndDockingMsg::kToggle);
    controller_.Dispatch(&toggle);
    Pump();
    EXPECT_TRUE(toggle.IsAccepted());
    // The toggle uses the last docking zone, still the top one, as the drop before it was refused.
    EXPECT_EQ(wnd.GetDockedZone(), 1);
    EXPECT_TRUE(wnd.IsFullScreen());
    // The window cannot grow beyond the monitor, so the remote's 50 pixels come out of the
    // picture's space instead.
    EXPECT_EQ(ScreenRect(wnd), screen) << "laid out over the monitor again";
    // In full screen the docked band is the remote's own height, off the top of the picture.
    EXPECT_EQ(wnd.GetDockingZones().at(1).Height(), 50);
    EXPECT_GE(wnd.GetVideoRect().top, 50);

    // Leaving full screen keeps the band on the window.
    Send(CCommandToggleFullScreenMsg());
    Pump();
    EXPECT_FALSE(wnd.IsFullScreen());
    // The remote stays docked through the change of mode; only a toggle or a drop outside the
    // zones releases it in these tests.
    EXPECT_EQ(wnd.GetDockedZone(), 1);
}
