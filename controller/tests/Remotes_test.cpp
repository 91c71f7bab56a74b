// The remotes in the running program: docked into the real video window through the controller, typed digits
// shown over the live picture, the buttons whose requests the controller answers, and the ways to close.
#include "ProgramFixture.h"
#include "UnderAModal.h"

#include "messaging/PanelMessages.h"
#include "messaging/VideoWndMessages.h"
#include "panels/PropertiesToolbox.h"
#include "remotes/BigRemote.h"
#include "remotes/BigRemoteEx.h"
#include "remotes/MiniRemote.h"
#include "remotes/SidePanel.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "videownd/VideoWnd.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "ChannelOverlay.h"
#include "VideoPlaybackDevice.h"
#include "VolumeOutMaster.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"

#include "gdi/surface.h"
#include "testing/Cpu.h"
#include "testing/Drives.h"
#include "testing/Screen.h"
#include "testing/Shots.h"

namespace {

using namespace programtest;

constexpr UINT kDigit1 = 20101, kDigit5 = 20105, kClose = 20110, kFavorites = 20111, kHelp = 20120;
constexpr UINT kTVPreview = 20017, kAudio = 20149, kPlay = 20030, kStop = 20031;
// The guide to the time-shift sound line, a string of the string library.
constexpr UINT kSoundLineGuide = 1601;

class Remotes : public ProgramTest {
protected:
    CBigRemote& Big() { return *command_->GetBigRemote(); }
    CMiniRemote& Mini() { return *command_->GetMiniRemote(); }
    CVideoWnd& Video() { return *command_->GetVideoWnd(); }

    static CRect ScreenRect(CWnd& w) {
        CRect r;
        w.GetWindowRect(&r);
        return r;
    }
    // A docking zone of the video window in screen coordinates.
    CRect Zone(int zone) {
        CRect r = Video().GetDockingZones().at(zone);
        ::MapWindowPoints(Video().m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    // A point of the big remote that no button covers: on the skin between the close and the help buttons.
    CPoint BigGrab() { return ScreenRect(Big()).TopLeft() + CPoint(80, 30); }
    // The mini remote's margin, outside its buttons.
    CPoint MiniGrab() { return ScreenRect(Mini()).TopLeft() + CPoint(3, 3); }

    void Press(CPoint p, bool down) {
        telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, down, p);
        Show(40);
    }
    void Move(CPoint p) {
        telvio::testing::MoveMouse(p.x, p.y);
        Show(40);
    }
    // A Shift-drag from one screen point to another, released there with Shift still held.
    void ShiftDrag(CPoint from, CPoint to) {
        telvio::testing::KeyDown(VK_SHIFT);
        Press(from, true);
        Move(CPoint((from.x + to.x) / 2, (from.y + to.y) / 2));
        Move(to);
        Press(to, false);
        telvio::testing::KeyUp(VK_SHIFT);
        Show(100);
    }
    void ClickOn(CWnd* button) {
        ASSERT_NE(button, nullptr);
        const CPoint p = ScreenRect(*button).CenterPoint();
        telvio::testing::Click(p.x, p.y);
        Show(100);
    }
    void ClickBig(UINT id) { ClickOn(Big().ButtonForTesting(id)); }

    // A screenshot of the test's folder kept to look at.
    void Keep(const std::string& name) { telvio::testing::KeepShot(HostPath(name), "controller"); }

    // Pixels of the channel number's colour in the video's top right quarter, where the number stands.
    long GreenDigits(const std::string& name) {
        auto shot = Shot(name);
        if (!shot)
            return -1;
        CRect video = Video().GetVideoRect();
        ::MapWindowPoints(Video().m_hWnd, nullptr, reinterpret_cast<POINT*>(&video), 2);
        CRect area(video.left + video.Width() / 2, video.top, video.right, video.top + video.Height() / 4);
        long n = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x) {
                const std::uint32_t px = shot->Row(y)[x];
                const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
                n += (g > 200 && r < 60 && b < 60) ? 1 : 0;
            }
        return n;
    }
};

TEST_F(Remotes, AShiftDragDocksTheBigRemoteAsTheMiniRemoteAndADragOutBringsItBack) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(Big().IsWindowVisible()) << "the big remote shows with the video window";
    EXPECT_FALSE(Mini().IsWindowVisible());
    const CRect before = ScreenRect(Video());
    const CPoint grab = BigGrab();
    const CPoint bottom = Zone(3).CenterPoint();

    // While dragged over the bottom band the band is highlighted in the window's fill colour.
    telvio::testing::KeyDown(VK_SHIFT);
    Press(grab, true);
    Move(bottom + CPoint(-20, 0));
    Move(bottom);
    EXPECT_TRUE(Big().IsTracking());
    EXPECT_EQ(Video().GetHighlightedZone(), 3);
    auto shot = Shot("dragging.png");
    ASSERT_NE(shot, nullptr);
    const CRect band = Zone(3);
    EXPECT_GT(telvio::testing::CountPixels(*shot, Video().GetFillColour(), &band), band.Width() * band.Height() / 2);
    Press(bottom, false);
    telvio::testing::KeyUp(VK_SHIFT);
    Show(100);

    // Dropped: the video window grows by the band, the big remote goes and the mini remote sits in the band.
    EXPECT_EQ(Video().GetDockedZone(), 3);
    EXPECT_EQ(Video().GetHighlightedZone(), 0);
    EXPECT_EQ(Video().GetLastDockingZone(), 3);
    const int grown = Video().GetDockingBand();
    EXPECT_GT(grown, 0);
    const CRect docked = ScreenRect(Video());
    EXPECT_EQ(docked.Height(), before.Height() + grown);
    EXPECT_EQ(docked.Width(), before.Width());
    EXPECT_FALSE(Big().IsWindowVisible());
    ASSERT_TRUE(Mini().IsWindowVisible());
    EXPECT_FALSE(Mini().IsVertical());
    const CRect mini = ScreenRect(Mini());
    CRect inside;
    EXPECT_TRUE(inside.IntersectRect(mini, Zone(3)) && inside == mini) << "the mini remote sits in the bottom band";
    Shot("docked.png");
    Keep("docked.png");

    // Dragged out and dropped outside every zone: the band goes and the big remote shows where it was dropped,
    // its grab point under the cursor.
    const CPoint away(120, 680);
    ShiftDrag(MiniGrab(), away);
    EXPECT_EQ(Video().GetDockedZone(), 0);
    EXPECT_EQ(Video().GetDockingBand(), 0);
    EXPECT_EQ(ScreenRect(Video()), before);
    EXPECT_FALSE(Mini().IsWindowVisible());
    ASSERT_TRUE(Big().IsWindowVisible());
    EXPECT_EQ(ScreenRect(Big()).TopLeft(), CPoint(away.x - 80, away.y - 30));
}

TEST_F(Remotes, ACancelledDragDocksNothingAndADropBesideTheWindowOnlyMovesTheRemote) {
    ASSERT_TRUE(Start());
    const CRect video = ScreenRect(Video());
    const CRect remote = ScreenRect(Big());
    const CPoint top = Zone(1).CenterPoint();

    // Shift let go before the button: the next move cancels and the highlight goes.
    telvio::testing::KeyDown(VK_SHIFT);
    Press(BigGrab(), true);
    Move(top);
    EXPECT_EQ(Video().GetHighlightedZone(), 1);
    telvio::testing::KeyUp(VK_SHIFT);
    Show(40);
    Move(top + CPoint(5, 0));
    EXPECT_FALSE(Big().IsTracking());
    EXPECT_EQ(Video().GetHighlightedZone(), 0);
    Press(top + CPoint(5, 0), false);
    Show(600); // no double click with what follows
    EXPECT_EQ(Video().GetDockedZone(), 0);
    EXPECT_EQ(ScreenRect(Video()), video);
    EXPECT_EQ(ScreenRect(Big()), remote);
    EXPECT_TRUE(Big().IsWindowVisible());

    // Dropped on the desktop: nothing docks; the remote is told to go to the drop point.
    const CPoint desk(60, 600);
    ShiftDrag(BigGrab(), desk);
    EXPECT_EQ(Video().GetDockedZone(), 0);
    EXPECT_EQ(ScreenRect(Video()), video);
    EXPECT_TRUE(Big().IsWindowVisible());
    EXPECT_EQ(ScreenRect(Big()).TopLeft(), CPoint(desk.x - 80, desk.y - 30));
}

TEST_F(Remotes, DoubleClicksDockIntoTheLastZoneAndUndock) {
    SetUserInt("Software\\Vorkel\\Telvio\\VideoWindow", "Last docking zone", 2);
    ASSERT_TRUE(Start());
    const CRect video = ScreenRect(Video());
    const CRect remote = ScreenRect(Big());

    // A double click on the big remote's body docks it into the left band: the mini remote stands upright.
    const CPoint grab = BigGrab();
    telvio::testing::DoubleClick(grab.x, grab.y);
    Show(100);
    EXPECT_EQ(Video().GetDockedZone(), 2);
    EXPECT_FALSE(Big().IsWindowVisible());
    ASSERT_TRUE(Mini().IsWindowVisible());
    EXPECT_TRUE(Mini().IsVertical());
    int orientation = -1;
    EXPECT_TRUE(ReadInt(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Mini Remote", "Orientation", &orientation));
    EXPECT_EQ(orientation, 1);
    const CRect docked = ScreenRect(Video());
    EXPECT_EQ(docked.Width(), video.Width() + Video().GetDockingBand());
    EXPECT_EQ(docked.right, video.right) << "the band grows on the left";

    // A double click on the mini remote undocks: the big remote comes back where it was.
    Show(600);
    const CPoint margin = MiniGrab();
    telvio::testing::DoubleClick(margin.x, margin.y);
    Show(100);
    EXPECT_EQ(Video().GetDockedZone(), 0);
    EXPECT_EQ(ScreenRect(Video()), video);
    EXPECT_FALSE(Mini().IsWindowVisible());
    EXPECT_TRUE(Big().IsWindowVisible());
    EXPECT_EQ(ScreenRect(Big()), remote);
}

TEST_F(Remotes, TypedDigitsShowOverThePictureForTheirWait) {
    ASSERT_TRUE(Start());
    Show(3500); // the start-up's channel and input indicators have gone
    const long none = GreenDigits("before.png");
    ClickBig(kDigit1);
    const long one = GreenDigits("one.png");
    ClickBig(kDigit5);
    const long fifteen = GreenDigits("fifteen.png");
    Keep("fifteen.png");
    EXPECT_EQ(none, 0);
    EXPECT_GT(one, 20) << "the typed 1 shows top right";
    EXPECT_GT(fifteen, one) << "15 takes more room than 1";
    // After its 1500 ms the typed number becomes a channel change, which shows the channel's own overlay
    // for its 3000 ms; then the picture is clear again.
    Show(1600);
    EXPECT_EQ(command_->GetPlaybackDevice()->GetChannel(), 15);
    Show(3100);
    EXPECT_EQ(GreenDigits("after.png"), 0) << "the number goes with its 1500 ms, the channel's with its 3000";
}

TEST_F(Remotes, OnAnotherInputNoDigitIsShown) {
    SetUserInt("Software\\Vorkel\\Telvio\\Command", "Video input", 0);
    ASSERT_TRUE(Start()) << "a start on another input than the tuner";
    ASSERT_EQ(command_->GetVideoInput(), 0);
    Show(3500);
    EXPECT_FALSE(Big().IsSourceTuner());
    ClickBig(kDigit1);
    EXPECT_EQ(GreenDigits("remote.png"), 0);
    // Nor does an overlay sent to the controller by anyone else reach the picture.
    CChannelOverlay digits(7, 1500);
    command_->Receive(&digits);
    Show(100);
    EXPECT_EQ(GreenDigits("sent.png"), 0);
}

TEST_F(Remotes, HelpFavoritesAndPreviewSendTheirRequests) {
    ASSERT_TRUE(Start());
    ui_.Clear();
    ClickBig(kHelp);
    std::ifstream in(HostPath("drive_c/WINDOWS/WinHelp.log"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << "the help request reaches the shell";
    EXPECT_EQ(line, "HELP_CONTEXT\t90\t" + std::string(app_->m_pszHelpFilePath) + "\tmissing\r");

    // Favourites: the pressed state goes to the controller, which relays it (there is a favourite to step to).
    struct Log : public CReceiver {
        ~Log() override { RemoveFromAllDispatchers(); }
        void Receive(CMessage* m) override {
            if (auto* f = dynamic_cast<CCommandUseFavoritesMsg*>(m))
                favorites.push_back(f->GetFavoritesOnly());
            if (auto* p = dynamic_cast<CCommandTVPreviewMsg*>(m))
                preview.push_back(p->GetValue());
        }
        std::vector<int> favorites, preview;
    } log;
    log.AddToDispatcher(command_);
    command_->GetChannelList()->FindChannel(3)->SetFavorite(1);
    ClickBig(kFavorites);
    ClickBig(kFavorites);
    EXPECT_EQ(log.favorites, (std::vector<int>{1, 0}));

    // The preview button: open when it goes down, close (back to the channel) when it comes up; the relayed
    // request locks the transport but Play, and unlocks it.
    ClickBig(kTVPreview);
    EXPECT_TRUE(Big().ButtonForTesting(kTVPreview)->GetCheck());
    EXPECT_FALSE(Big().ButtonForTesting(kStop)->IsEnabled());
    EXPECT_TRUE(Big().ButtonForTesting(kPlay)->IsEnabled());
    ClickBig(kTVPreview);
    EXPECT_FALSE(Big().ButtonForTesting(kTVPreview)->GetCheck());
    EXPECT_TRUE(Big().ButtonForTesting(kStop)->IsEnabled());
    EXPECT_EQ(log.preview, (std::vector<int>{0, 2}));
}

TEST_F(Remotes, TheAudioMenuOffersTheProcessorsModesAndSetsTheChosenOne) {
    ASSERT_TRUE(Start());
    CVideoPlaybackDevice* device = command_->GetPlaybackDevice();
    ASSERT_TRUE(device->IsMSPAvailable()) << "the simulated card carries the TV audio processor";
    const int mode = device->GetCurrentTVAudioMode();
    ClickBig(kAudio);
    CMMenu* menu = Big().GetAudioMenuForTesting();
    ASSERT_NE(menu, nullptr) << "the controller answered the query with mode " << mode;
    std::vector<int> items;
    for (int id : {1, 2, 16, 32, 64})
        if (!menu->GetItemString(id).IsEmpty())
            items.push_back(id);
    ASSERT_FALSE(items.empty()) << "mode " << mode;
    // The last item offered is the mode the processor detected; the first is always one it can play.
    EXPECT_EQ(items.back(), mode);
    CMMenuSelectionMsg choose(1000, items.front(), menu->GetItemString(items.front()));
    Big().Receive(&choose);
    Show(100);
    EXPECT_EQ(menu->GetCurrentItemID(), items.front()) << "the controller took the mode";
}

// Where time shift is possible: the extended remote, whose side panel the controller makes at its first
// activation and which goes and comes back with the remote when it docks and undocks.
class RemotesOnATimeShiftMachine : public Remotes {
protected:
    telvio::sim::MachineConfig Machine() override { return SecondFamilyMachine(); }
    void SetUp() override {
        Remotes::SetUp();
        ASSERT_TRUE(telvio::testing::SetCpuForTesting({2, 6, 5, 590}));
        // No message box is expected here, and the box answerer would press the side panel's OK.
        StopAnsweringBoxes();
    }
    void TearDown() override {
        Remotes::TearDown();
        telvio::testing::ClearCpuForTesting();
    }
};

TEST_F(RemotesOnATimeShiftMachine, TheSidePanelGoesAndComesBackWithTheDockedRemote) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Big Remote", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE on = 1;
    RegSetValueExA(key, "Side Panel", 0, REG_BINARY, &on, 1);
    RegCloseKey(key);
    ASSERT_TRUE(Start());
    Show(500);
    auto* remote = dynamic_cast<CBigRemoteEx*>(command_->GetBigRemote());
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(remote->IsWindowVisible());
    CSidePanel* panel = remote->GetSidePanel();
    ASSERT_NE(panel, nullptr) << "made by the controller at the remote's first activation";
    EXPECT_TRUE(panel->IsOpen()) << "the stored setting opens it";
    EXPECT_TRUE(panel->IsWindowVisible());
    // Enter and Esc in the panel (what the dialog manager makes of them) leave it out.
    ::PostMessageA(panel->m_hWnd, WM_COMMAND, IDOK, 0);
    ::PostMessageA(panel->m_hWnd, WM_COMMAND, IDCANCEL, 0);
    Show(100);
    EXPECT_TRUE(panel->IsWindowVisible());

    ShiftDrag(BigGrab(), Zone(3).CenterPoint());
    Show(300);
    EXPECT_EQ(Video().GetDockedZone(), 3);
    EXPECT_FALSE(remote->IsWindowVisible());
    EXPECT_FALSE(panel->IsWindowVisible()) << "hidden with its remote";
    EXPECT_TRUE(Mini().IsWindowVisible());

    const CPoint away(150, 650);
    ShiftDrag(MiniGrab(), away);
    Show(300);
    EXPECT_TRUE(remote->IsWindowVisible());
    EXPECT_EQ(remote->GetSidePanel(), panel) << "asked for once";
    EXPECT_TRUE(panel->IsWindowVisible()) << "open, it slides out again";
    EXPECT_EQ(ScreenRect(*remote).TopLeft(), CPoint(away.x - 80, away.y - 30));
}

// The program ends by each of its close controls: the big remote's, the docked mini remote's, and the video
// window's own close (the system's close command).
enum class CloseBy { BigRemote, DockedMiniRemote, VideoWindow };

class Closing : public Remotes, public ::testing::WithParamInterface<CloseBy> {};

TEST_P(Closing, EndsTheProgram) {
    ASSERT_TRUE(Start());
    const HWND frame = command_->m_hWnd;
    switch (GetParam()) {
    case CloseBy::BigRemote:
        ClickBig(kClose);
        break;
    case CloseBy::DockedMiniRemote:
        ShiftDrag(BigGrab(), Zone(3).CenterPoint());
        ASSERT_TRUE(Mini().IsWindowVisible());
        ClickOn(Mini().ButtonForTesting(kClose));
        break;
    case CloseBy::VideoWindow:
        ::PostMessageA(Video().m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
    for (int i = 0; i < 100 && ::IsWindow(frame); ++i)
        Show(20);
    EXPECT_FALSE(::IsWindow(frame)) << "the program ended";
    command_ = nullptr;
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("Timers killed"), std::string::npos) << "through the controller's shutdown";
}

INSTANTIATE_TEST_SUITE_P(Controls, Closing,
                         ::testing::Values(CloseBy::BigRemote, CloseBy::DockedMiniRemote, CloseBy::VideoWindow),
                         [](const ::testing::TestParamInfo<CloseBy>& info) {
                             switch (info.param) {
                             case CloseBy::BigRemote:
                                 return std::string("BigRemote");
                             case CloseBy::DockedMiniRemote:
                                 return std::string("DockedMiniRemote");
                             default:
                                 return std::string("VideoWindow");
                             }
                         });

// The extended remote's time-shift button on a machine whose sound line is still the master output (as
// installed): each press guides to the line choice and starts nothing, also once the guide has run; the line
// chosen in the general settings panel it opens lets the next press start time shift, and stays chosen for the
// next run of the program.
class TimeShiftButton : public Remotes {
protected:
    telvio::sim::MachineConfig Machine() override { return SecondFamilyMachine(); }
    void SetUp() override {
        Remotes::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(telvio::testing::SetCpuForTesting({2, 6, 5, 590}));
        SetUserInt("Software\\Vorkel\\Telvio\\TimeShift\\", "TimeShiftOn", 0);
        SetUserDword("Software\\Vorkel\\Telvio\\TimeShift\\", "FileSize", 100);
        telvio::testing::SetDiskFreeSpaceForTesting('C', 200ull << 20);
    }
    void TearDown() override {
        Remotes::TearDown();
        telvio::testing::ClearDiskFreeSpaceForTesting('C');
        telvio::testing::ClearCpuForTesting();
    }
    CBigRemoteEx& Ex() { return dynamic_cast<CBigRemoteEx&>(Big()); }
    void WaitFor(const std::function<bool()>& done, DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds && !done(); t += 100)
            Show(100);
    }
    bool Pressed() { return Ex().ButtonForTesting(CBigRemoteEx::kTimeShiftId)->GetCheck() != FALSE; }
    // One press; what the guide showed of its text, or empty when no guide came.
    std::string Press() {
        s_skinned.clear();
        ClickBig(CBigRemoteEx::kTimeShiftId);
        Show(300);
        return s_skinned.empty() ? std::string() : s_skinned.back().second;
    }
    static int StoredAlreadyRun() {
        int value = -1;
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\TimeShift", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return value;
        BYTE b = 0;
        DWORD size = 1;
        if (RegQueryValueExA(key, "AlreadyRun", nullptr, nullptr, &b, &size) == ERROR_SUCCESS)
            value = b;
        RegCloseKey(key);
        return value;
    }
};

TEST_F(TimeShiftButton, GuidesUntilASoundLineIsChosenThenStarts) {
    ASSERT_TRUE(Start());
    Show(300);
    const std::string guide = LibraryText(kSoundLineGuide);
    ASSERT_FALSE(guide.empty());
    auto* settings = dynamic_cast<CPropertiesToolbox*>(command_->FindToolbox(CPropertiesToolbox::kToolboxID));
    ASSERT_NE(settings, nullptr);
    // The panel the guide opens, closed by its own button.
    const auto closeSettings = [&] {
        ASSERT_TRUE(settings->IsWindowVisible()) << "the guide opened the general settings";
        ClickOn(CWnd::FromHandle(::GetDlgItem(settings->m_hWnd, CDialogEx::kCloseButtonId)));
        ASSERT_FALSE(settings->IsWindowVisible());
    };
    // It opens beside the remote, clear of it: the third press reaches the button with the panel still open.
    for (int press = 1; press <= 3; ++press) {
        EXPECT_EQ(Press(), guide) << "press " << press;
        EXPECT_FALSE(command_->IsTimeShifting()) << "press " << press;
        EXPECT_FALSE(Pressed()) << "press " << press;
        EXPECT_EQ(StoredAlreadyRun(), 1) << "press " << press;
        CRect panel, remote, overlap;
        settings->GetWindowRect(&panel);
        Ex().GetWindowRect(&remote);
        EXPECT_FALSE(overlap.IntersectRect(&panel, &remote)) << "press " << press;
        if (press == 1)
            closeSettings();
    }
    CCommandCheckTimeShiftAudioMsg check;
    command_->Receive(&check);
    EXPECT_EQ(std::string(check.GetVolumeControl()), "") << "the master output is no choice";
    // Before a line is chosen the button names the line the volume drives, the sound card's master output.
    EXPECT_EQ(std::string(settings->GetButtonForTesting(CPropertiesToolbox::kLineButton)->GetCaption()), "Master Out");

    // The line the card's sound comes in on, chosen from the panel's menu.
    CMixerLineMap lines;
    CVolumeOutMaster mixer;
    ASSERT_TRUE(mixer.IsVolumeAvailable());
    mixer.EnumerateLines(lines);
    const auto lineIn = lines.find(CString("Line In"));
    ASSERT_NE(lineIn, lines.end());
    CMMenu* menu = settings->GetMenuForTesting(CPropertiesToolbox::kLineMenu);
    ASSERT_NE(menu, nullptr);
    const int item = static_cast<int>(lineIn->second);
    ASSERT_EQ(std::string(menu->GetItemString(item)), "Line In");
    CMMenuSelectionMsg choose(CPropertiesToolbox::kLineMenu, item, menu->GetItemString(item));
    menu->Dispatch(&choose);
    Show(100);
    EXPECT_EQ(std::string(settings->GetButtonForTesting(CPropertiesToolbox::kLineButton)->GetCaption()), "Line In");
    closeSettings();

    EXPECT_EQ(Press(), "") << "no guide once a line is chosen";
    WaitFor([&] { return command_->IsTimeShifting() && !command_->HasWaitDialog(); }, 10000);
    EXPECT_TRUE(command_->IsTimeShifting());
    EXPECT_TRUE(Pressed());
    EXPECT_EQ(Press(), "");
    EXPECT_FALSE(command_->IsTimeShifting()) << "the second press stops it";

    // The next run starts time shift at the first press.
    Close();
    ASSERT_TRUE(Start());
    Show(300);
    EXPECT_EQ(Press(), "");
    WaitFor([&] { return command_->IsTimeShifting() && !command_->HasWaitDialog(); }, 10000);
    EXPECT_TRUE(command_->IsTimeShifting());
    EXPECT_EQ(Press(), "");
    EXPECT_FALSE(command_->IsTimeShifting());
}

// The guide's box belongs to the remote, and holds the whole program as a box of the frame does: while it is up a
// double click on the video window and a click on a panel's close button do nothing; once it is answered, both work.
TEST_F(TimeShiftButton, TheRemotesBoxHoldsTheVideoWindowAndThePanelsUntilItIsAnswered) {
    ASSERT_TRUE(Start());
    Show(300);
    // A panel open beside the video window, clear of it and of the remote.
    CToolboxShowMsg show(2, 1);
    command_->Receive(&show);
    CToolbox* panel = command_->FindToolbox(2);
    ASSERT_TRUE(panel && panel->IsWindowVisible());
    CRect video = ScreenRect(Video()), remote = ScreenRect(Ex());
    panel->SetWindowPos(nullptr, std::max(video.right, remote.right) + 10, 10, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Show(200);
    ASSERT_FALSE(Video().IsFullScreen());

    StopAnsweringBoxes();
    UnderAModal under;
    under.video = Video().m_hWnd;
    under.panel = panel->m_hWnd;
    under.find = [] { return telvio::testing::FrontBox({uikittest::OkBox()}); };
    const HWND remoteWindow = Ex().m_hWnd;
    bool remoteEnabled = true;
    under.firstSight = [&](UnderAModal& t) {
        remoteEnabled = ::IsWindowEnabled(remoteWindow) != FALSE;
        const CPoint video = UnderAModal::CentreOf(t.video);
        telvio::testing::DoubleClick(video.x, video.y);
        const CPoint close = UnderAModal::CentreOf(::GetDlgItem(t.panel, CDialogEx::kCloseButtonId));
        telvio::testing::Click(close.x, close.y);
    };
    // Ended straight: where the video window took the clicks it holds the focus Enter would press.
    under.end = [](HWND box) { dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(box))->EndDialog(IDOK); };
    UnderAModal::s_now = &under;
    boxTimer_ = ::SetTimer(nullptr, 0, 50, &UnderAModal::Tick);
    ClickBig(CBigRemoteEx::kTimeShiftId);
    for (int i = 0; i < 100 && under.step < 2; ++i)
        Show(50);
    ::KillTimer(nullptr, boxTimer_);
    boxTimer_ = 0;
    UnderAModal::s_now = nullptr;
    ASSERT_EQ(under.step, 2) << "the guide's box came and was answered";
    EXPECT_EQ(under.owner, Ex().m_hWnd) << "the box belongs to the remote";
    EXPECT_FALSE(remoteEnabled);
    EXPECT_FALSE(under.videoEnabled);
    EXPECT_FALSE(under.panelEnabled);
    EXPECT_FALSE(under.fullScreenUnder) << "the video window took a double click under the box";
    EXPECT_TRUE(under.panelShownUnder) << "the panel took a click under the box";

    Show(300);
    ASSERT_TRUE(Video().IsWindowEnabled());
    ASSERT_TRUE(panel->IsWindowEnabled());
    // The general settings the guide opened go first: they may lie over the video window.
    CToolboxShowMsg hide(6, 0);
    command_->Receive(&hide);
    Show(100);
    ClickOn(CWnd::FromHandle(::GetDlgItem(panel->m_hWnd, CDialogEx::kCloseButtonId)));
    EXPECT_FALSE(panel->IsWindowVisible()) << "the panel's close works again";
    const CPoint centre = ScreenRect(Video()).CenterPoint();
    telvio::testing::DoubleClick(centre.x, centre.y);
    Show(300);
    EXPECT_TRUE(Video().IsFullScreen()) << "the video window's double click works again";
    telvio::testing::DoubleClick(centre.x, centre.y);
    Show(300);
}

} // namespace
