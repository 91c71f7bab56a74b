// The mini remote inside the real video window: its natural size, the walk that fits the buttons into a zone
// and hides the rest, the orientation it takes from the zone and keeps in the registry, the tool-panel picker,
// and how it looks docked.
#include "RemoteFixture.h"

#include "remotes/MiniRemote.h"
#include "videownd/VideoWnd.h"

#include "uikit/MMenu.h"

#include <algorithm>
#include <vector>

using namespace remotetest;

namespace {

const char kMiniRemoteKey[] = "Software\\Vorkel\\Telvio\\Mini Remote";

// The stored orientation, or -1 when there is no 4-byte binary value.
int StoredOrientation() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kMiniRemoteKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    DWORD type = 0, value = 0, size = sizeof(value);
    const bool ok =
        RegQueryValueExA(key, "Orientation", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_BINARY && size == 4;
    RegCloseKey(key);
    return ok ? static_cast<int>(value) : -1;
}

// The layout order of the buttons (0: a gap).
const UINT kLayout[] = {20110, 0,     20130, 0,     20020, 0,     20034, 20031, 20032, 20030, 20035, 20033,
                        0,     20011, 20012, 20010, 0,     20014, 20013, 0,     20015, 0,     20116};

class MiniRemoteTest : public RemoteTest {
protected:
    void TearDown() override {
        mini_.reset();
        video_.reset();
        RemoteTest::TearDown();
    }
    struct MiniOptions {
        bool european = false;
        int system = 1;
        bool canRecord = true, captions = true;
    };
    CMiniRemote& CreateMini() { return CreateMini(MiniOptions()); }
    CMiniRemote& CreateMini(MiniOptions o, bool inVideoWindow = true) {
        CWnd* parent = frame_.get();
        if (inVideoWindow) {
            video_ = std::make_unique<CVideoWnd>(frame_.get(), &controller_, 2, false, true);
            video_->ShowWindow(SW_SHOW);
            parent = video_.get();
        }
        mini_ = std::make_unique<CMiniRemote>(parent, &controller_, o.european, o.system, o.canRecord, o.captions);
        log_.AddToDispatcher(mini_.get());
        log_.remote = mini_.get();
        Pump();
        return *mini_;
    }
    // The buttons shown, in layout order.
    std::vector<UINT> Shown() {
        std::vector<UINT> shown;
        for (UINT id : kLayout)
            if (id && (mini_->ButtonForTesting(id)->GetStyle() & WS_VISIBLE))
                shown.push_back(id);
        return shown;
    }
    void Place(const CRect& zone) {
        CVideoWndDockingMsg place(zone);
        mini_->Receive(&place);
        Pump();
    }
    void DockInto(const CRect& zone) {
        CVideoWndDockingMsg dock(CVideoWndDockingMsg::kDock, zone);
        mini_->Receive(&dock);
        dockReply_ = dock.GetRect();
        Place(zone);
    }
    std::vector<int> PickerItems() {
        CQuorvelCtrlEx* picker = mini_->ButtonForTesting(CMiniRemote::kPickerId);
        CRect r;
        picker->GetWindowRect(&r);
        telvio::testing::Click(r.CenterPoint().x, r.CenterPoint().y);
        Pump();
        std::vector<int> ids;
        CMMenu* menu = mini_->GetPickerMenuForTesting();
        if (!menu)
            return ids;
        for (int id = 0; id <= 14; ++id)
            if (!menu->GetItemString(id).IsEmpty())
                ids.push_back(id);
        mini_->SetFocus();
        Pump();
        return ids;
    }

    std::unique_ptr<CVideoWnd> video_;
    std::unique_ptr<CMiniRemote> mini_;
    CRect dockReply_;
};

TEST_F(MiniRemoteTest, NaturalSizeHoldsEveryButton) {
    CreateMini();
    EXPECT_FALSE(mini_->IsWindowVisible());
    int length = 16, thickness = 0;
    for (UINT id : kLayout) {
        if (!id) {
            length += 5;
            continue;
        }
        CRect b;
        mini_->ButtonForTesting(id)->GetWindowRect(&b);
        length += b.Width();
        thickness = std::max<int>(thickness, b.Height());
    }
    const CRect& r = mini_->GetWindowRectForTesting();
    EXPECT_EQ(r.Width(), length);
    EXPECT_EQ(r.Height(), thickness + 16);
    EXPECT_EQ(Shown().size(), 16u);
}

// The look's mini-remote buttons: Close 15 x 15, the others 26 x 20, so the walk's steps are known.
TEST_F(MiniRemoteTest, FitAndHideWalk) {
    CreateMini();
    CRect close;
    mini_->ButtonForTesting(20110)->GetWindowRect(&close);
    ASSERT_EQ(close.Size(), CSize(15, 15));
    struct Row {
        bool vertical;
        int limit;
        size_t shown;
    };
    const Row rows[] = {
        {false, 36, 0},  {false, 37, 1},  {false, 67, 1},  {false, 68, 2}, {false, 98, 2}, {false, 99, 3},
        {false, 130, 4}, {false, 155, 4}, {false, 156, 5}, {true, 44, 0},  {true, 45, 1},  {true, 69, 1},
        {true, 70, 2},   {true, 95, 3},   {true, 120, 4},  {true, 139, 4}, {true, 140, 5},
    };
    for (const Row& row : rows) {
        // Orientation first, from a zone of that shape; then a zone of the row's length.
        DockInto(row.vertical ? CRect(0, 0, 40, 300) : CRect(0, 0, 300, 40));
        const CRect zone = row.vertical ? CRect(10, 20, 50, 20 + row.limit) : CRect(10, 20, 10 + row.limit, 60);
        Place(zone);
        const std::vector<UINT> shown = Shown();
        EXPECT_EQ(shown.size(), row.shown) << row.vertical << " " << row.limit;
        // The leading buttons only, in order.
        std::vector<UINT> leading;
        for (UINT id : kLayout)
            if (id && leading.size() < row.shown)
                leading.push_back(id);
        EXPECT_EQ(shown, leading) << row.limit;
    }
}

// The volume buttons (20011, 20012, 20010) and the channel buttons (20014, 20013) show as groups: a zone that
// has room for channel down but not for up shows neither, whatever the length.
TEST_F(MiniRemoteTest, VolumeAndChannelButtonsShowWholeOrNotAtAll) {
    CreateMini();
    DockInto(CRect(0, 0, 300, 40));
    const std::vector<std::vector<UINT>> groups = {{20011, 20012, 20010}, {20014, 20013}};
    std::vector<bool> everShown(groups.size(), false);
    for (int limit = 150; limit <= 700; ++limit) {
        Place(CRect(10, 20, 10 + limit, 60));
        const std::vector<UINT> shown = Shown();
        for (std::size_t g = 0; g < groups.size(); ++g) {
            std::size_t count = 0;
            for (UINT id : groups[g])
                count += std::count(shown.begin(), shown.end(), id);
            EXPECT_TRUE(count == 0 || count == groups[g].size()) << "group " << g << " at " << limit;
            everShown[g] = everShown[g] || count == groups[g].size();
        }
    }
    EXPECT_EQ(everShown, std::vector<bool>(groups.size(), true));
}

TEST_F(MiniRemoteTest, OrientationFollowsTheZoneAndIsKept) {
    CreateMini();
    DockInto(CRect(0, 0, 60, 400));
    EXPECT_TRUE(mini_->IsVertical());
    EXPECT_GT(dockReply_.Height(), dockReply_.Width());
    DockInto(CRect(0, 0, 400, 60));
    EXPECT_FALSE(mini_->IsVertical());
    EXPECT_GT(dockReply_.Width(), dockReply_.Height());
    // A zone of the same shape lays nothing out again: the reply is the last layout's.
    const CRect before = mini_->GetWindowRectForTesting();
    CVideoWndDockingMsg again(CVideoWndDockingMsg::kDock, CRect(0, 0, 500, 80));
    mini_->Receive(&again);
    EXPECT_EQ(again.GetRect(), before);
    DockInto(CRect(0, 0, 60, 400));
    // The value reaches the registry at the latest when the remote goes.
    mini_.reset();
    video_.reset();
    EXPECT_EQ(StoredOrientation(), 1);
    CreateMini();
    EXPECT_TRUE(mini_->IsVertical());
    DockInto(CRect(0, 0, 400, 60));
    mini_.reset();
    EXPECT_EQ(StoredOrientation(), 0);
}

TEST_F(MiniRemoteTest, PickerOffersThePanelsOfThisMachine) {
    struct Row {
        bool european;
        int system;
        bool canRecord, captions;
        std::vector<int> items;
    };
    const Row rows[] = {
        {false, 1, true, true, {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 14}},
        {false, 2, true, true, {1, 2, 3, 4, 5, 6, 7, 13, 14}},
        {true, 1, true, true, {1, 2, 3, 4, 6, 7, 8, 10, 13, 14}},
        {true, 1, true, false, {1, 2, 3, 4, 6, 7, 8, 13, 14}},
        {false, 0, false, false, {1, 2, 4, 6, 8, 13, 14}},
    };
    for (const Row& row : rows) {
        CreateMini({row.european, row.system, row.canRecord, row.captions});
        DockInto(CRect(0, 0, 600, 60));
        EXPECT_EQ(PickerItems(), row.items) << row.european << row.system << row.canRecord << row.captions;
        if (row.system != 2) {
            EXPECT_EQ(mini_->GetPickerMenuForTesting()->GetItemString(8), CString("Program guide"));
        }
        log_.requests.clear();
        CMMenuSelectionMsg choice(200, 6, "");
        mini_->Receive(&choice);
        auto show = log_.Of<CToolboxShowMsg>();
        ASSERT_EQ(show.size(), 1u);
        EXPECT_EQ(show[0].a, 6);
        EXPECT_EQ(show[0].b, 1);
        mini_.reset();
        video_.reset();
        log_.Unlink();
    }
}

TEST_F(MiniRemoteTest, SourceDisabledWhileTimeShifting) {
    CreateMini();
    CTimeshiftStartMsg on(1), off(0);
    controller_.Dispatch(&on);
    EXPECT_FALSE(mini_->ButtonForTesting(20020)->IsEnabled());
    controller_.Dispatch(&off);
    EXPECT_TRUE(mini_->ButtonForTesting(20020)->IsEnabled());
}

TEST_F(MiniRemoteTest, DockedAtTheBottomTheLeftAndShort) {
    CreateMini();
    video_->SetWindowPos(nullptr, 100, 80, 640, 480, SWP_NOZORDER);
    Pump();
    CRect client;
    video_->GetClientRect(&client);
    client.DeflateRect(22, 22); // inside the skinned frame, where the video window's zones lie
    DockInto(CRect(client.left, client.bottom - 50, client.right, client.bottom));
    EXPECT_EQ(Shown().size(), 16u);
    Shot("mini_remote_bottom");
    DockInto(CRect(client.left, client.top, client.left + 50, client.bottom));
    EXPECT_TRUE(mini_->IsVertical());
    EXPECT_EQ(Shown().size(), 16u);
    Shot("mini_remote_left");
    DockInto(CRect(client.left, client.top, client.left + 50, client.top + 200));
    EXPECT_LT(Shown().size(), 16u);
    EXPECT_FALSE(mini_->ButtonForTesting(20116)->GetStyle() & WS_VISIBLE);
    Shot("mini_remote_short");
    CVideoWndDockingMsg undock(CVideoWndDockingMsg::kUndocked);
    mini_->Receive(&undock);
    EXPECT_FALSE(mini_->IsWindowVisible());
}

} // namespace

namespace {

// A look library without the remotes' bitmaps (the string library stands in for one): the big remote cannot be
// made without its skin and says so to its maker; the mini remote does without its background and pictures.
class RemotesWithoutBitmapsTest : public MiniRemoteTest {
    const char* LookFile() const override { return "KestoStr.dll"; }
};

TEST_F(RemotesWithoutBitmapsTest, BigRemoteRefusesMiniRemoteGoesOn) {
    EXPECT_ANY_THROW(CBigRemote(frame_.get(), &controller_, false, false, 2, true, true, true, true));
    // The video window needs its own skin as well; the frame holds the mini remote here.
    frame_->SetWindowPos(nullptr, 100, 100, 700, 200, SWP_NOZORDER);
    frame_->ShowWindow(SW_SHOW);
    CreateMini(MiniOptions(), false);
    DockInto(CRect(0, 0, 600, 60));
    EXPECT_TRUE(mini_->IsWindowVisible());
    log_.requests.clear();
    CQuorvelCtrlEx* stop = mini_->ButtonForTesting(20031);
    CRect r;
    stop->GetWindowRect(&r);
    telvio::testing::Click(r.left, r.top);
    Pump();
    EXPECT_EQ(log_.Count<CCommandMediaControlMsg>(), 1);
    Shot("mini_remote_without_bitmaps");
}

} // namespace
