// The panels in the running program: made in their order with their settings, each opened and closed from the
// side panel of the extended remote, and the whole screen with the remotes and three panels in both looks.
#include "ProgramFixture.h"
#include "UnderAModal.h"

#include "RecordToolbox.h"
#include "messaging/PanelMessages.h"
#include "panels/TVSettings.h"
#include "remotes/BigRemoteEx.h"
#include "remotes/MiniRemote.h"
#include "remotes/SidePanel.h"
#include "uikit/Toolbox.h"
#include "videownd/VideoWnd.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "testing/Cpu.h"
#include "testing/FileDialogs.h"
#include "testing/Screen.h"
#include "testing/Shots.h"
#include "win32/testhooks_files.h"

namespace {

using namespace programtest;

// Where time shift is possible: the extended remote with its side panel, and the two time-shift panels.
class Panels : public ProgramTest {
protected:
    telvio::sim::MachineConfig Machine() override { return SecondFamilyMachine(); }
    void SetUp() override {
        ProgramTest::SetUp();
        ASSERT_TRUE(telvio::testing::SetCpuForTesting({2, 6, 5, 590}));
        // The drive was measured once: the record panel offers no benchmark, which would wait for its user.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\DiskrateResults", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const char speed[] = "30000";
        RegSetValueExA(key, "C:\\", 0, REG_SZ, reinterpret_cast<const BYTE*>(speed), sizeof speed);
        RegCloseKey(key);
    }
    void TearDown() override {
        ProgramTest::TearDown();
        telvio::testing::ClearCpuForTesting();
        telvio::win32::SetWindows95ForTesting(false);
    }
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (const auto& toolbox : command_->GetToolboxes())
            ids.push_back(toolbox->GetToolboxID());
        return ids;
    }
    void StoreSidePanelOpen() {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Big Remote", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const BYTE on = 1;
        RegSetValueExA(key, "Side Panel", 0, REG_BINARY, &on, 1);
        RegCloseKey(key);
    }
    void Click(CWnd* button) {
        ASSERT_NE(button, nullptr);
        CRect r;
        button->GetWindowRect(&r);
        telvio::testing::Click(r.CenterPoint().x, r.CenterPoint().y);
        Show(150);
    }
    // The remote, the video and three panels laid out side by side, shot in this look and in the other one.
    void ShootBothLooks(const std::string& name) {
        const struct {
            int id;
            int x, y;
        } panels[] = {{2, 674, 0}, {6, 190, 330}, {11, 640, 420}};
        for (const auto& p : panels) {
            CToolboxShowMsg show(p.id, 1);
            command_->Receive(&show);
            CToolbox* panel = command_->FindToolbox(p.id);
            ASSERT_TRUE(panel && panel->IsWindowVisible()) << p.id;
            panel->SetWindowPos(nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        command_->GetVideoWnd()->SetWindowPos(nullptr, 200, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        command_->GetBigRemote()->SetWindowPos(nullptr, 10, 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        telvio::testing::MoveMouse(1010, 700);
        Show(500);
        const std::string first = name + "-look1.png", second = name + "-look2.png";
        ASSERT_NE(Shot(first), nullptr);
        Keep(first);
        const CString before = command_->GetLookName();
        CCommandNewLookMsg look(before == "Noctis" ? "Vorkel" : "Noctis");
        command_->Receive(&look);
        Show(500);
        EXPECT_NE(command_->GetLookName(), before);
        ASSERT_NE(Shot(second), nullptr);
        Keep(second);
        for (const auto& p : panels)
            EXPECT_TRUE(command_->FindToolbox(p.id)->IsWindowVisible()) << p.id;
    }
    void Keep(const std::string& name) { telvio::testing::KeepShot(HostPath(name), "controller"); }
};

TEST_F(Panels, EveryPanelIsMadeInItsOrderWithTheTVPanelsWindowAndTheOthersWindowless) {
    struct Case {
        bool windows98;
        std::vector<int> ids;
    };
    // The guide and the web TV launcher are not part of the NT family's program.
    for (const Case& c : {Case{false, {1, 2, 4, 3, 5, 11, 12, 6, 7, 13, 10, 14}},
                          Case{true, {1, 2, 4, 3, 5, 11, 12, 6, 7, 8, 9, 13, 10, 14}}}) {
        SCOPED_TRACE(c.windows98 ? "98 family" : "NT family");
        telvio::win32::SetWindows95ForTesting(c.windows98);
        ASSERT_TRUE(Start());
        EXPECT_EQ(Ids(), c.ids);
        EXPECT_EQ(command_->GetEPGToolbox() != nullptr, c.windows98);
        for (const auto& toolbox : command_->GetToolboxes()) {
            SCOPED_TRACE(toolbox->GetToolboxID());
            EXPECT_FALSE(toolbox->IsShown());
            EXPECT_EQ(toolbox->m_hWnd != nullptr, toolbox->GetToolboxID() == 4);
        }
        ASSERT_NE(command_->GetTVSettings(), nullptr);
        EXPECT_EQ(command_->GetChannelList(), command_->GetTVSettings()->GetChannelList());
        EXPECT_NE(command_->GetSnapshotSettings(), nullptr);
        EXPECT_NE(command_->GetCCSettings(), nullptr);
        EXPECT_NE(command_->GetImageSettings(), nullptr);
        EXPECT_NE(command_->GetCCEngine(), nullptr);
        EXPECT_NE(command_->GetTimerSettings(), nullptr);
        EXPECT_NE(command_->GetTimeShiftSettings(), nullptr);
        EXPECT_NE(dynamic_cast<CBigRemoteEx*>(command_->GetBigRemote()), nullptr);
        EXPECT_TRUE(command_->GetBigRemote()->IsWindowVisible());
        EXPECT_FALSE(command_->GetMiniRemote()->IsWindowVisible());
        // The mini remote's menu lists the panels by their titles.
        CCommandQueryToolboxesMsg query;
        command_->Receive(&query);
        EXPECT_EQ(query.GetToolboxes().size(), c.ids.size());
        Close();
    }
}

TEST_F(Panels, EachPanelOpensAndClosesFromTheSidePanelAndTheScreenShowsThemInBothLooks) {
    StoreSidePanelOpen();
    ASSERT_TRUE(Start());
    Show(500);
    auto* remote = dynamic_cast<CBigRemoteEx*>(command_->GetBigRemote());
    ASSERT_NE(remote, nullptr);
    CSidePanel* side = remote->GetSidePanel();
    ASSERT_NE(side, nullptr);
    ASSERT_TRUE(side->IsWindowVisible());
    // The side panel's buttons and the panels they stand for.
    const struct {
        UINT button;
        int panel;
    } buttons[] = {{20140, 1}, {20141, 2}, {20142, 3}, {20143, 4}, {20146, 6}, {20147, 7}, {20149, 13}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.panel);
        CToolbox* panel = command_->FindToolbox(b.panel);
        ASSERT_NE(panel, nullptr);
        Click(side->ButtonForTesting(b.button));
        EXPECT_TRUE(panel->IsShown());
        EXPECT_TRUE(panel->m_hWnd && panel->IsWindowVisible());
        // The panel may lie over the side panel: it closes from the remote's own request as the button does.
        CToolboxShowMsg hide(b.panel, 0);
        command_->Receive(&hide);
        Show(100);
        EXPECT_FALSE(panel->IsShown());
        EXPECT_FALSE(panel->IsWindowVisible());
        EXPECT_FALSE(side->ButtonForTesting(b.button)->GetCheck()) << "the button follows the panel";
    }

    ShootBothLooks("extended");
}

// Without time shift: the plain big remote.
class PanelsWithoutTimeShift : public Panels {
protected:
    telvio::sim::MachineConfig Machine() override { return telvio::sim::MachineConfig::MainRoad(); }
    void SetUp() override {
        Panels::SetUp();
        // The NT family's panel list: no guide or web-TV panel.
        telvio::win32::SetWindows95ForTesting(false);
    }
};

TEST_F(PanelsWithoutTimeShift, TheTimeShiftPanelsAreNotMadeAndTheScreenShowsThePlainRemote) {
    ASSERT_TRUE(Start());
    EXPECT_FALSE(command_->IsTimeShiftCapable());
    EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 4, 3, 5, 11, 12, 6, 7, 10}));
    EXPECT_EQ(dynamic_cast<CBigRemoteEx*>(command_->GetBigRemote()), nullptr);
    Show(300);
    ShootBothLooks("plain");
}

// The Save As dialog this thread shows, or null.
HWND SaveAs() {
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
        if (w.visible && w.threadId == ::GetCurrentThreadId() && w.className == "#32770" &&
            telvio::testing::WindowTextOf(w.hwnd) == "Save As")
            return w.hwnd;
    return nullptr;
}

// The record panel's Browse... dialog holds the program as any box does: under it a click on the panel's close
// and a double click on the video window do nothing; once it is cancelled, the panel's close works again.
TEST_F(Panels, TheRecordPanelsFileDialogHoldsThePanelAndTheVideoWindowUntilItEnds) {
    StoreSidePanelOpen();
    ASSERT_TRUE(Start());
    Show(300);
    // Opened as the user does, from the side panel.
    auto* ex = dynamic_cast<CBigRemoteEx*>(command_->GetBigRemote());
    ASSERT_TRUE(ex && ex->GetSidePanel());
    Click(ex->GetSidePanel()->ButtonForTesting(20142));
    auto* panel = dynamic_cast<CRecordToolbox*>(command_->FindToolbox(CRecordToolbox::kToolboxID));
    ASSERT_TRUE(panel && panel->IsWindowVisible());
    CRect video, remote;
    command_->GetVideoWnd()->GetWindowRect(&video);
    command_->GetBigRemote()->GetWindowRect(&remote);
    panel->SetWindowPos(nullptr, std::max(video.right, remote.right) + 10, 10, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Show(200);

    StopAnsweringBoxes();
    telvio::testing::ResetFileDialogs();
    UnderAModal under;
    under.video = command_->GetVideoWnd()->m_hWnd;
    under.panel = panel->m_hWnd;
    under.find = &SaveAs;
    bool videoClicked = false;
    under.firstSight = [&](UnderAModal& t) {
        const CPoint close = UnderAModal::CentreOf(::GetDlgItem(t.panel, CDialogEx::kCloseButtonId));
        telvio::testing::Click(close.x, close.y);
        // A point of the video window that the dialog leaves uncovered.
        CRect v;
        ::GetWindowRect(t.video, &v);
        for (const CPoint p : {v.CenterPoint(), CPoint(v.left + 20, v.bottom - 20), CPoint(v.right - 20, v.bottom - 20),
                               CPoint(v.left + 20, v.top + 20), CPoint(v.right - 20, v.top + 20)})
            if (::GetAncestor(::WindowFromPoint(p), GA_ROOT) == t.video) {
                telvio::testing::DoubleClick(p.x, p.y);
                videoClicked = true;
                break;
            }
    };
    under.end = [](HWND dialog) { ::PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0); };
    UnderAModal::s_now = &under;
    boxTimer_ = ::SetTimer(nullptr, 0, 50, &UnderAModal::Tick);
    Click(panel->GetButtonForTesting(1192)); // Browse...
    for (int i = 0; i < 100 && (under.step < 2 || SaveAs()); ++i)
        Show(50);
    ::KillTimer(nullptr, boxTimer_);
    boxTimer_ = 0;
    UnderAModal::s_now = nullptr;
    ASSERT_EQ(under.step, 2) << "the file dialog came and was cancelled";
    ASSERT_EQ(SaveAs(), nullptr);
    EXPECT_EQ(under.owner, panel->m_hWnd) << "the dialog belongs to the panel";
    EXPECT_TRUE(videoClicked);
    EXPECT_FALSE(under.panelEnabled);
    EXPECT_FALSE(under.videoEnabled);
    EXPECT_TRUE(under.panelShownUnder) << "the panel took a click under its file dialog";
    EXPECT_FALSE(under.fullScreenUnder) << "the video window took a double click under the file dialog";

    Show(200);
    ASSERT_TRUE(panel->IsWindowVisible());
    Click(CWnd::FromHandle(::GetDlgItem(panel->m_hWnd, CDialogEx::kCloseButtonId)));
    EXPECT_FALSE(panel->IsWindowVisible()) << "the panel's close works again";
}

// A drive never measured: the record panel's first show asks whether to measure it, over the panel the user
// just opened, which is on the screen by then.
TEST_F(Panels, TheRecordPanelsBenchmarkQuestionOpensCentredOverThePanelOnceItShows) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\DiskrateResults", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    RegDeleteValueA(key, "C:\\");
    RegCloseKey(key);
    StoreSidePanelOpen();
    ASSERT_TRUE(Start());
    Show(300);
    // Only the skinned box is answered, with its second button (not measured now): the panel is a dialog too.
    s_skinned.clear();
    s_skinnedPlaces.clear();
    answerer_ = std::make_unique<telvio::testing::BoxAnswerer>(
        std::vector<telvio::testing::BoxKind>{uikittest::OkBox()},
        telvio::testing::BoxReply{[](HWND box) { ::PostMessageA(box, WM_COMMAND, IDCANCEL, 0); }, true}, 50);
    answerer_->OnFirstSight([](const telvio::testing::SeenBox& seen) {
        s_skinned.push_back({uikittest::TitleOf(seen.hwnd), uikittest::CaptionOf(seen.hwnd, 1029)});
        s_skinnedPlaces.push_back(PlaceOf(seen.hwnd));
        return false;
    });
    auto* ex = dynamic_cast<CBigRemoteEx*>(command_->GetBigRemote());
    ASSERT_TRUE(ex && ex->GetSidePanel());
    Click(ex->GetSidePanel()->ButtonForTesting(20142));
    for (int i = 0; i < 40 && s_skinned.empty(); ++i)
        Show(50);
    auto* panel = dynamic_cast<CRecordToolbox*>(command_->FindToolbox(CRecordToolbox::kToolboxID));
    ASSERT_TRUE(panel && panel->IsWindowVisible());
    ASSERT_EQ(s_skinned.size(), 1u);
    EXPECT_EQ(s_skinned[0].second, LibraryText(1354));
    const BoxPlace& place = s_skinnedPlaces[0];
    EXPECT_EQ(place.owner, panel->m_hWnd);
    EXPECT_TRUE(place.ownerVisible) << "asked while the panel was still hidden";
    EXPECT_NEAR((place.box.left + place.box.right) / 2, (place.ownerRect.left + place.ownerRect.right) / 2, 1);
    EXPECT_NEAR((place.box.top + place.box.bottom) / 2, (place.ownerRect.top + place.ownerRect.bottom) / 2, 1);

    // Asked once: hidden and shown again, no question.
    CToolboxShowMsg hide(CRecordToolbox::kToolboxID, 0), show(CRecordToolbox::kToolboxID, 1);
    command_->Receive(&hide);
    command_->Receive(&show);
    Show(300);
    EXPECT_EQ(s_skinned.size(), 1u);
}

} // namespace
