// The big remote over the real buttons control and looks: clicks at the buttons' screen points become the
// requests the controller hears, its replies show in the buttons, held buttons repeat in virtual time, digits
// become channel numbers, the dial pauses and resumes, and the Shift-drag runs the docking protocol.
#include "RemoteFixture.h"

#include "overlay/ChannelOverlay.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"

using namespace remotetest;

namespace {

class BigRemoteTest : public RemoteTest {};

// One row per control id: the request a click sends.
struct ClickRow {
    UINT id;
    const char* type;
    int a, b;
};

TEST_F(BigRemoteTest, EachButtonSendsItsRequest) {
    CreateBig();
    const std::vector<ClickRow> rows = {
        {20012, typeid(CCommandVolumeControlMsg).name(), 0, 0}, {20015, typeid(CCommandChannelControlMsg).name(), 2, 0},
        {20017, typeid(CCommandTVPreviewMsg).name(), 0, 0}, // the preview button goes down: open
        {20031, typeid(CCommandMediaControlMsg).name(), 1, 1},  {20032, typeid(CCommandMediaControlMsg).name(), 2, 1},
        {20033, typeid(CCommandMediaControlMsg).name(), 5, 1},  {20030, typeid(CCommandMediaControlMsg).name(), 0, 1},
        {20110, typeid(CCommandCloseMsg).name(), 0, 0},         {20116, typeid(CCommandSnapshotMsg).name(), 0, 0},
        {20111, typeid(CCommandUseFavoritesMsg).name(), 1, 0},  {20016, typeid(CCommandMinimizeAppMsg).name(), 0, 0},
        {20119, typeid(CCommandRecallInfoMsg).name(), 0, 0},    {20140, typeid(CToolboxShowMsg).name(), 1, 1},
        {20141, typeid(CToolboxShowMsg).name(), 2, 1},          {20142, typeid(CToolboxShowMsg).name(), 3, 1},
        {20143, typeid(CToolboxShowMsg).name(), 4, 1},          {20144, typeid(CToolboxShowMsg).name(), 5, 1},
        {20146, typeid(CToolboxShowMsg).name(), 6, 1},          {20147, typeid(CToolboxShowMsg).name(), 7, 1},
    };
    for (const ClickRow& row : rows) {
        log_.requests.clear();
        ClickButton(row.id);
        ASSERT_FALSE(log_.requests.empty()) << row.id;
        EXPECT_EQ(log_.requests.front().type, row.type) << row.id;
        EXPECT_EQ(log_.requests.front().a, row.a) << row.id;
        EXPECT_EQ(log_.requests.front().b, row.b) << row.id;
    }
    // Held buttons: one request on press, the release form on release.
    const std::vector<std::pair<UINT, int>> held = {{20034, 3}, {20035, 4}};
    for (auto [id, command] : held) {
        log_.requests.clear();
        PressButton(id, true);
        PressButton(id, false);
        auto media = log_.Of<CCommandMediaControlMsg>();
        ASSERT_EQ(media.size(), 2u) << id;
        EXPECT_EQ(media[0].a, command);
        EXPECT_EQ(media[0].b, 1);
        EXPECT_EQ(media[1].b, 0);
    }
}

TEST_F(BigRemoteTest, RepliesShowInTheTransportButtons) {
    CreateBig();
    // Refused: Play stays released.
    ClickButton(20030);
    EXPECT_FALSE(Checked(20030));
    log_.Accept<CCommandMediaControlMsg>();
    ClickButton(20030);
    EXPECT_TRUE(Checked(20030));
    ClickButton(20032); // pause accepted
    EXPECT_TRUE(Checked(20032));
    ClickButton(20030); // play while paused: pause released, play unchanged
    EXPECT_FALSE(Checked(20032));
    EXPECT_TRUE(Checked(20030));
    // Record while Play is pressed sends nothing and stays released.
    log_.requests.clear();
    ClickButton(20033);
    EXPECT_EQ(log_.Count<CCommandMediaControlMsg>(), 0);
    EXPECT_FALSE(Checked(20033));
    ClickButton(20031); // stop accepted: everything released
    EXPECT_FALSE(Checked(20030));
    EXPECT_FALSE(Checked(20032));
}

TEST_F(BigRemoteTest, RecordingGatesChannelJumpWindAndSource) {
    CreateBig();
    log_.Accept<CCommandMediaControlMsg>();
    ClickButton(20033);
    EXPECT_TRUE(big_->IsRecording());
    EXPECT_TRUE(Checked(20033));
    log_.requests.clear();
    PressButton(20013, true);
    PressButton(20013, false);
    ClickButton(20015);
    PressButton(20034, true);
    PressButton(20034, false);
    PressButton(20035, true);
    PressButton(20035, false);
    ClickButton(20020);
    EXPECT_TRUE(log_.requests.empty());
    // Play only turns its own state while recording.
    ClickButton(20030);
    EXPECT_EQ(log_.Count<CCommandMediaControlMsg>(), 0);
    ClickButton(20031);
    EXPECT_FALSE(big_->IsRecording());
    EXPECT_FALSE(Checked(20033));
}

TEST_F(BigRemoteTest, VolumeRepeatsEvery150MsWhileHeld) {
    CreateBig();
    PressButton(20010, true);
    EXPECT_EQ(log_.Count<CCommandVolumeControlMsg>(), 1);
    Advance(600);
    EXPECT_EQ(log_.Count<CCommandVolumeControlMsg>(), 5);
    PressButton(20010, false);
    Advance(600);
    EXPECT_EQ(log_.Count<CCommandVolumeControlMsg>(), 5);
    for (const auto& r : log_.Of<CCommandVolumeControlMsg>())
        EXPECT_EQ(r.a, 3);
}

TEST_F(BigRemoteTest, ChannelRepeatsEvery350MsOnlyWhenAccepted) {
    CreateBig();
    PressButton(20013, true);
    Advance(1000);
    PressButton(20013, false);
    EXPECT_EQ(log_.Count<CCommandChannelControlMsg>(), 1);
    log_.requests.clear();
    log_.Accept<CCommandChannelControlMsg>();
    PressButton(20014, true);
    Advance(1050);
    PressButton(20014, false);
    Advance(1000);
    auto channel = log_.Of<CCommandChannelControlMsg>();
    EXPECT_EQ(channel.size(), 4u);
    for (const auto& r : channel)
        EXPECT_EQ(r.a, 1);
}

// A release that arrives while the channel request is still unanswered (a password prompt runs its own
// message loop) must not leave the repeat running.
TEST_F(BigRemoteTest, ReleaseDuringThePendingRequestStopsTheRepeat) {
    CreateBig();
    log_.Accept<CCommandChannelControlMsg>();
    bool released = false;
    log_.onRequest = [&](CMessage* m) {
        if (typeid(*m) == typeid(CCommandChannelControlMsg) && !released) {
            released = true;
            PressButton(20013, false); // handled inside the request, as a modal prompt would
        }
    };
    PressButton(20013, true);
    log_.onRequest = nullptr;
    Advance(1500);
    EXPECT_EQ(log_.Count<CCommandChannelControlMsg>(), 1);
}

TEST_F(BigRemoteTest, DigitsBecomeChannelNumbers) {
    CreateBig();
    struct Case {
        std::vector<UINT> digits;
        int waitMs;
        int expected;
    };
    const std::vector<Case> cases = {{{1, 5}, 1500, 15}, {{2, 5}, 0, 25}, {{0, 0, 7}, 0, 7}, {{3}, 1500, 3}};
    for (const Case& c : cases) {
        log_.requests.clear();
        for (UINT d : c.digits)
            ClickButton(20100 + d);
        if (c.waitMs) {
            Advance(c.waitMs - 50);
            EXPECT_EQ(log_.Count<CCommandChannelControlMsg>(), 0) << c.expected;
            Advance(100);
        }
        auto go = log_.Of<CCommandChannelControlMsg>();
        ASSERT_EQ(go.size(), 1u) << c.expected;
        EXPECT_EQ(go[0].a, 3);
        EXPECT_EQ(go[0].b, c.expected);
        EXPECT_EQ(go[0].c, 0);
    }
    // Jump with a digit typed goes there at once; without digits to the previous channel.
    log_.requests.clear();
    ClickButton(20104);
    ClickButton(20015);
    ClickButton(20015);
    Advance(2000);
    auto go = log_.Of<CCommandChannelControlMsg>();
    ASSERT_EQ(go.size(), 2u);
    EXPECT_EQ(go[0].a, 3);
    EXPECT_EQ(go[0].b, 4);
    EXPECT_EQ(go[1].a, 2);
}

TEST_F(BigRemoteTest, EuropeanModeUsesProgramNumbersAndTeletext) {
    CreateBig({.european = true});
    ClickButton(20102);
    ClickButton(20104);
    auto go = log_.Of<CCommandChannelControlMsg>();
    ASSERT_EQ(go.size(), 1u);
    EXPECT_EQ(go[0].c, 1);
    ClickButton(20144);
    auto show = log_.Of<CToolboxShowMsg>();
    ASSERT_EQ(show.size(), 1u);
    EXPECT_EQ(show[0].a, 10);
}

TEST_F(BigRemoteTest, DialPausesAndResumes) {
    CreateBig();
    log_.Accept<CCommandMediaControlMsg>();
    CQuorvelCtrlEx* dial = big_->ButtonForTesting(20130);
    const CPoint c = Centre(dial);
    // Playing: pause on press, seeks while turning, resume on release.
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, c);
    Pump();
    telvio::testing::MoveMouse(c.x, c.y - 13); // from the dial's lowest position
    Pump();
    telvio::testing::MoveMouse(c.x, c.y - 26);
    Pump();
    telvio::testing::MoveMouse(c.x, c.y + 13);
    Pump();
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, CPoint(c.x, c.y + 13));
    Pump();
    auto media = log_.Of<CCommandMediaControlMsg>();
    ASSERT_EQ(media.size(), 2u);
    EXPECT_EQ(media[0].a, 2);
    EXPECT_EQ(media[1].a, 2);
    auto seek = log_.Of<CCommandSeekMsg>();
    ASSERT_EQ(seek.size(), 3u);
    EXPECT_EQ(seek[1].a, 1);
    EXPECT_EQ(seek[1].b, 1);
    EXPECT_EQ(seek[2].a, -1); // back down, stopped by the dial's lowest position
    EXPECT_FALSE(Checked(20032));
    // Already paused: nothing on press or release.
    ClickButton(20032);
    ASSERT_TRUE(Checked(20032));
    log_.requests.clear();
    PressButton(20130, true);
    PressButton(20130, false);
    EXPECT_EQ(log_.Count<CCommandMediaControlMsg>(), 0);
    EXPECT_TRUE(Checked(20032));
}

TEST_F(BigRemoteTest, AudioMenuOffersTheModesOfTheCurrentMode) {
    CreateBig();
    const std::vector<std::pair<int, int>> counts = {{1, 1}, {2, 2}, {16, 1}, {32, 2}, {64, 3}, {4, 0}};
    // Not the tuner: nothing asked.
    ClickButton(20149);
    EXPECT_EQ(log_.Count<CCommandQueryAudioModeMsg>(), 0);
    CCommandSetSourceMsg tuner(2, 1);
    controller_.Dispatch(&tuner);
    log_.Accept<CCommandQueryAudioModeMsg>();
    for (auto [mode, items] : counts) {
        log_.audioMode = mode;
        ClickButton(20149);
        ASSERT_NE(big_->GetAudioMenuForTesting(), nullptr) << mode;
        EXPECT_EQ(big_->GetAudioMenuForTesting()->GetNbrOfItems(), items) << mode;
        big_->SetFocus(); // the menu closes when it loses the focus
        Pump();
    }
    // A choice asks for the mode.
    CMMenuSelectionMsg choice(1000, 32, "");
    big_->Receive(&choice);
    auto audio = log_.Of<CCommandTVAudioMsg>();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].b, 32);
}

TEST_F(BigRemoteTest, RepliesToVolumeTVPreviewAndPanels) {
    CreateBig({.os = 0});
    log_.muteState = true;
    ClickButton(20012);
    CCommandVolumeControlMsg muted(0, false);
    muted.SetMuteState(true);
    controller_.Dispatch(&muted);
    EXPECT_TRUE(Checked(20012));
    CCommandVolumeControlMsg louder(3, false);
    controller_.Dispatch(&louder);
    EXPECT_FALSE(Checked(20012));

    CCommandTVPreviewMsg open(0);
    controller_.Dispatch(&open);
    EXPECT_FALSE(big_->ButtonForTesting(20013)->IsEnabled());
    EXPECT_TRUE(big_->ButtonForTesting(20030)->IsEnabled());
    EXPECT_FALSE(big_->ButtonForTesting(20016)->IsEnabled());
    EXPECT_TRUE(Checked(20017));
    CCommandTVPreviewMsg close(2);
    controller_.Dispatch(&close);
    EXPECT_TRUE(big_->ButtonForTesting(20013)->IsEnabled());
    EXPECT_FALSE(Checked(20017));

    CToolboxShowMsg all(0, 1);
    controller_.Dispatch(&all);
    for (UINT id : {20140u, 20141u, 20142u, 20143u, 20144u, 20146u, 20147u, 20148u})
        EXPECT_TRUE(Checked(id)) << id;
    // Windows 95: the TV-viewer cell is blank and stays disabled, also after a lock and unlock.
    CCommandLockInputMsg lock(1), unlock(0);
    controller_.Dispatch(&lock);
    EXPECT_FALSE(big_->ButtonForTesting(20030)->IsEnabled());
    controller_.Dispatch(&unlock);
    EXPECT_TRUE(big_->ButtonForTesting(20030)->IsEnabled());
    EXPECT_FALSE(big_->ButtonForTesting(20148)->IsEnabled());
}

// The ninth grid cell is the program guide's toggle wherever the guide panel is made (not on NT), kept in step
// with the panel however it opens or closes; on NT it stays blank, disabled and silent.
TEST_F(BigRemoteTest, GuideToggleOpensAndClosesTheGuideWhereTheGuideIsMade) {
    for (int os : {0, 1, 2}) {
        const bool guide = os != 2;
        CreateBig({.os = os});
        CQuorvelCtrlEx* cell = big_->ButtonForTesting(CBigRemote::kGuideId);
        ASSERT_NE(cell, nullptr) << os;
        EXPECT_EQ(cell->IsEnabled() != FALSE, guide) << os;
        log_.requests.clear();
        ClickButton(CBigRemote::kGuideId);
        ClickButton(CBigRemote::kGuideId);
        auto show = log_.Of<CToolboxShowMsg>();
        if (guide) {
            ASSERT_EQ(show.size(), 2u) << os;
            EXPECT_EQ(show[0].a, 8);
            EXPECT_EQ(show[0].b, 1);
            EXPECT_EQ(show[1].a, 8);
            EXPECT_EQ(show[1].b, 0);
        } else {
            EXPECT_TRUE(show.empty()) << os;
        }
        // The panel opened from elsewhere, closed by its own x, every panel shown: the cell follows.
        const struct {
            int panel, show;
            bool pressed;
        } steps[] = {{8, 1, true}, {9, 0, true}, {8, 0, false}, {0, 1, true}, {0, 0, false}};
        for (const auto& step : steps) {
            CToolboxShowMsg m(step.panel, step.show);
            controller_.Dispatch(&m);
            EXPECT_EQ(Checked(CBigRemote::kGuideId), guide && step.pressed) << os << " " << step.panel;
        }
        CCommandLockInputMsg lock(1), unlock(0);
        controller_.Dispatch(&lock);
        EXPECT_FALSE(cell->IsEnabled());
        controller_.Dispatch(&unlock);
        EXPECT_EQ(cell->IsEnabled() != FALSE, guide) << os;
        CCommandNewLookMsg look("Vorkel");
        controller_.Dispatch(&look);
        EXPECT_EQ(cell->IsEnabled() != FALSE, guide) << os;
        big_.reset();
        log_.Unlink();
    }
}

TEST_F(BigRemoteTest, RemoteShowAddressesItsIdOrAll) {
    CreateBig();
    const std::vector<std::tuple<int, int, bool>> rows = {{2, 0, true}, {1, 0, false}, {0, 1, true}, {0, 0, false}};
    for (auto [id, show, visible] : rows) {
        CRemoteShowMsg m(id, show);
        controller_.Dispatch(&m);
        EXPECT_EQ(big_->IsWindowVisible() != FALSE, visible) << id << show;
    }
}

TEST_F(BigRemoteTest, BorderFlashSteps) {
    CreateBig();
    CRect r;
    big_->GetWindowRect(&r);
    const COLORREF start = big_->GetFlashColourForTesting();
    telvio::testing::KeyDown(VK_SHIFT);
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, CPoint(r.left + 80, r.top + 30));
    Pump();
    EXPECT_TRUE(big_->IsTracking());
    std::vector<int> steps;
    // Timers run at 10 ms at the shortest.
    for (int i = 0; i < 12; ++i) {
        Advance(10);
        steps.push_back(big_->GetFlashStepForTesting());
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6}));
    EXPECT_NE(big_->GetFlashColourForTesting(), start);
    Shot("big_remote_flash", &r);
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, CPoint(r.left + 300, r.top + 30));
    Pump();
    telvio::testing::KeyUp(VK_SHIFT);
    Pump();
    EXPECT_FALSE(big_->IsTracking());
    auto docking = log_.Of<CVideoWndDockingMsg>();
    ASSERT_FALSE(docking.empty());
    EXPECT_EQ(docking.back().a, 1);
    EXPECT_EQ(docking.back().b, r.left + 300);
    // Not accepted: the remote stays shown.
    EXPECT_TRUE(big_->IsWindowVisible());
}

TEST_F(BigRemoteTest, ShiftDragDocksOrCancels) {
    CreateBig();
    CRect r;
    big_->GetWindowRect(&r);
    // Shift released before the button: the next move cancels.
    telvio::testing::KeyDown(VK_SHIFT);
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, CPoint(r.left + 80, r.top + 30));
    Pump();
    telvio::testing::MoveMouse(r.left + 90, r.top + 40);
    Pump();
    telvio::testing::KeyUp(VK_SHIFT);
    Pump();
    telvio::testing::MoveMouse(r.left + 95, r.top + 45);
    Pump();
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, CPoint(r.left + 95, r.top + 45));
    Pump();
    auto docking = log_.Of<CVideoWndDockingMsg>();
    ASSERT_GE(docking.size(), 2u);
    EXPECT_EQ(docking[0].a, 0);
    EXPECT_EQ(docking.back().a, 2);
    EXPECT_EQ(log_.Count<CVideoWndDockingMsg>(), 2);
    // An accepted drop that docks the remote hides it: the video window answers with a dock request.
    Advance(1000); // not a double click
    log_.requests.clear();
    log_.Accept<CVideoWndDockingMsg>();
    log_.onRequest = [&](CMessage* m) {
        // Not every request is a docking one: the remote's focus hears the shift key go up too.
        auto* d = dynamic_cast<CVideoWndDockingMsg*>(m);
        if (d && typeid(*m) == typeid(CVideoWndDockingMsg) && d->GetOperation() == 1) {
            CVideoWndDockingMsg dock(3, CRect(0, 0, 100, 400));
            big_->Receive(&dock);
        }
    };
    telvio::testing::KeyDown(VK_SHIFT);
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, CPoint(r.left + 80, r.top + 30));
    Pump();
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, CPoint(r.left + 85, r.top + 35));
    Pump();
    telvio::testing::KeyUp(VK_SHIFT);
    Pump();
    log_.onRequest = nullptr;
    EXPECT_FALSE(big_->IsWindowVisible());
    // Undock at a point: the grab point lands there and the remote shows again.
    CVideoWndDockingMsg undock(4, CPoint(400, 300));
    big_->Receive(&undock);
    CRect now;
    big_->GetWindowRect(&now);
    EXPECT_TRUE(big_->IsWindowVisible());
    EXPECT_EQ(now.TopLeft(), CPoint(400 - 80, 300 - 30));
}

TEST_F(BigRemoteTest, KeysGoToTheController) {
    CreateBig();
    big_->SetFocus();
    telvio::testing::PressKey('7');
    Pump();
    auto keys = log_.Of<CCommandKeypadMsg>();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].a, '7');
}

TEST_F(BigRemoteTest, ShapedRemoteAgainstADesktop) {
    CreateBig();
    big_->SetWindowPos(nullptr, 300, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    CRect r;
    big_->GetWindowRect(&r);
    EXPECT_EQ(r.Width(), 172);
    EXPECT_EQ(r.Height(), 478);
    Shot("big_remote");
    // Outside the region the desktop shows; a click there reaches no remote button.
    const COLORREF corner = telvio::testing::ScreenPixel(r.left + 1, r.top + 1);
    const COLORREF inside = telvio::testing::ScreenPixel(r.left + 86, r.top + 200);
    EXPECT_NE(corner, inside);
    log_.requests.clear();
    telvio::testing::Click(r.left + 1, r.bottom - 2);
    Pump();
    EXPECT_TRUE(log_.requests.empty());
    // Position kept across runs.
    big_.reset();
    CreateBig();
    big_->GetWindowRect(&r);
    EXPECT_EQ(r.TopLeft(), CPoint(300, 100));
}

class BigRemoteNoctisTest : public BigRemoteTest {
    const char* LookFile() const override { return "KestoBmpNoctis.dll"; }
};

TEST_F(BigRemoteNoctisTest, SecondLook) {
    CreateBig({.european = true, .os = 1, .audioProcessor = false, .canRecord = false, .captions = false});
    CRect r;
    big_->GetWindowRect(&r);
    Shot("big_remote_noctis", &r);
    EXPECT_FALSE(big_->ButtonForTesting(20142)->IsEnabled());
    EXPECT_FALSE(big_->ButtonForTesting(20144)->IsEnabled());
    EXPECT_FALSE(big_->ButtonForTesting(20148)->IsEnabled());
}

} // namespace

namespace {

TEST_F(BigRemoteTest, SourceMenuListsTheSourcesAndSwitches) {
    CreateBig();
    ClickButton(20020);
    EXPECT_EQ(big_->GetSourceMenuForTesting(), nullptr); // refused: no menu
    log_.Accept<CCommandQueryCaptureSourcesMsg>();
    ClickButton(20020);
    CMMenu* menu = big_->GetSourceMenuForTesting();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetNbrOfItems(), 3);
    EXPECT_EQ(menu->GetCurrentItemID(), 2);
    CRect source, shown;
    big_->ButtonForTesting(20020)->GetWindowRect(&source);
    menu->GetWindowRect(&shown);
    EXPECT_EQ(shown.TopLeft(), CPoint(source.left, source.bottom));
    big_->SetFocus(); // the menu closes
    Pump();
    CMMenuSelectionMsg choice(100, 1, "S-Video");
    big_->Receive(&choice);
    auto set = log_.Of<CCommandSetSourceMsg>();
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].a, 1);
    EXPECT_EQ(set[0].b, 1);
    // The tuner chosen: digits show their overlay; another source resets the transport buttons.
    CCommandSetSourceMsg tuner(2, 1);
    controller_.Dispatch(&tuner);
    EXPECT_TRUE(big_->IsSourceTuner());
    log_.requests.clear();
    ClickButton(20101);
    EXPECT_EQ(log_.Count<CChannelOverlay>(), 1);
}

} // namespace
