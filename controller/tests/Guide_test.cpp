// The program-guide window in the running program: the controller makes it hidden and shows it when asked, it
// lists the stations the tuner receives from the store the install step filled with the tuned one selected, and
// a double click on a program on the air sends the program's channel to the controller.
#include "ProgramFixture.h"

#include "Program.h"
#include "ProgramList.h"
#include "TimerSettings.h"
#include "VideoPlaybackDevice.h"
#include "guide/EPGToolbox.h"
#include "messaging/PanelMessages.h"
#include "remotes/BigRemote.h"
#include "uikit/MMenuSelectionMsg.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "messaging/PanelMessages.h"
#include <chrono>

#include "sim/signal/Schedule.h"
#include "testing/Screen.h"
#include "win32/clock.h"
#include "win32/testhooks_files.h"

namespace {

using namespace programtest;

constexpr char kChannelsKey[] = "Software\\Vorkel\\Telvio\\TV\\Channels";
// 29 October 2026, 12:20 UTC, inside the guide's week.
constexpr std::int64_t kNow = (telvio::sim::kScheduleStartUtc + 12 * 3600 + 20 * 60) * 1'000'000'000LL;

class Guide : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        setenv("TZ", "UTC", 1);
        tzset();
        telvio::win32::clock::EnableVirtualTimeForTesting(kNow);
        // The guide is part of the 98 family's program.
        telvio::win32::SetWindows95ForTesting(true);
    }
    void TearDown() override {
        ProgramTest::TearDown();
        telvio::win32::SetWindows95ForTesting(false);
    }
};

TEST_F(Guide, TheControllerShowsTheGuideAndADoubleClickSendsTheProgramsChannel) {
    SetUserInt(kChannelsKey, "Last channel", 3);
    ASSERT_TRUE(Start());
    CEPGToolbox* guide = command_->GetEPGToolbox();
    ASSERT_NE(guide, nullptr);
    EXPECT_FALSE(guide->IsCreated()) << "made hidden, created at its first show";

    CToolboxShowMsg show(CEPGToolbox::kToolboxID, 1);
    command_->Receive(&show);
    Show(200);
    ASSERT_TRUE(guide->IsCreated());
    EXPECT_TRUE(guide->IsWindowVisible());
    CListCtrlEx& list = guide->GetListForTesting();
    int row5 = -1, selected = -1;
    for (int r = 0; r < list.GetItemCount(); ++r) {
        if (std::string(list.GetItemText(r, 0)).rfind("5 ", 0) == 0)
            row5 = r;
        if (list.GetItemState(r, LVIS_SELECTED) & LVIS_SELECTED)
            selected = r;
    }
    ASSERT_GE(row5, 0) << "channel 5 is listed";
    ASSERT_GE(selected, 0);
    EXPECT_EQ(std::string(list.GetItemText(selected, 0)).substr(0, 2), "3 ") << "the tuned channel is selected";

    ui_.Clear();
    CRect r;
    list.GetItemRect(row5, &r, LVIR_BOUNDS);
    list.ClientToScreen(&r);
    telvio::testing::DoubleClick(r.left + 20, r.CenterPoint().y);
    Show(1500);
    EXPECT_EQ(guide->GetCurrentChannelForTesting(), 5);
    // The request goes to the controller, which tunes the channel and passes the request on to the panels.
    EXPECT_EQ(ui_.channels, (std::vector<int>{3005}));
    EXPECT_EQ(command_->GetPlaybackDevice()->GetChannel(), 5);
    CToolboxShowMsg hide(CEPGToolbox::kToolboxID, 0);
    command_->Receive(&hide);
    Show(200);
    EXPECT_FALSE(guide->IsWindowVisible());
}

// The guide's quick timer: after the user's yes, the controller arms a timer program for the entry chosen, the
// timer panel is asked for, and the scheduler, not running yet, is started to watch the program.
TEST_F(Guide, TheQuickTimerArmsAProgramAndStartsTheScheduler) {
    constexpr char kSchedulerTitle[] = "Vorkel Telvio Scheduler";
    SetUserInt(kChannelsKey, "Last channel", 5);
    ASSERT_TRUE(Start());
    ASSERT_EQ(::FindWindowA(nullptr, kSchedulerTitle), nullptr);
    CEPGToolbox* guide = command_->GetEPGToolbox();
    CToolboxShowMsg show(CEPGToolbox::kToolboxID, 1);
    command_->Receive(&show);
    CMMenuSelectionMsg view(CEPGToolbox::kViewMenu, 1, ""); // the channel's day
    guide->Receive(&view);
    Show(200);
    CListCtrlEx& list = guide->GetListForTesting();
    int onAir = -1;
    for (int r = 0; r < list.GetItemCount(); ++r)
        if (list.GetItemState(r, LVIS_SELECTED) & LVIS_SELECTED)
            onAir = r;
    ASSERT_GE(onAir, 0);
    ASSERT_LT(onAir + 1, list.GetItemCount());
    list.SetItemState(onAir, 0, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetItemState(onAir + 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    const std::string next(list.GetItemText(onAir + 1, 0));
    ui_.Clear();
    guide->OnClickQuickTimerBtn();
    Show(200);

    CProgram* armed = nullptr;
    CProgramList* programs = command_->GetTimerSettings()->GetProgramList();
    for (unsigned n = 1; n <= 8; ++n)
        if (CProgram* p = programs->GetProgram(n); p && p->IsActive())
            armed = p;
    ASSERT_NE(armed, nullptr) << ErrorLog();
    EXPECT_EQ(armed->GetChannel(), 5u);
    EXPECT_EQ(armed->GetInputType(), 2u);
    EXPECT_EQ(armed->GetAction(), 0u);
    EXPECT_GT(armed->GetDuration(), 0u);
    char start[8];
    std::snprintf(start, sizeof start, "%02d:%02d", armed->GetDateTime().GetHour(), armed->GetDateTime().GetMinute());
    EXPECT_EQ(std::string(start), next.substr(0, 5)) << "the entry chosen";
    EXPECT_EQ(ui_.Count<CToolboxShowMsg>(), 1) << "the timer panel is asked for";

    // The scheduler is its own process: its window comes when it has started.
    HWND scheduler = nullptr;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(scheduler = ::FindWindowA(nullptr, kSchedulerTitle)) && std::chrono::steady_clock::now() < until)
        Show(100);
    ASSERT_NE(scheduler, nullptr) << "Scheduler.exe runs";
    // With no program left it closes when told.
    armed->SetActive(0);
    armed->Save();
    ::PostMessageA(scheduler, CCommand::s_nUpdateProgramsMsg, 0, 0);
    const auto closing = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::FindWindowA(nullptr, kSchedulerTitle) && std::chrono::steady_clock::now() < closing)
        Show(100);
    EXPECT_EQ(::FindWindowA(nullptr, kSchedulerTitle), nullptr);
}

// The big remote's guide toggle opens the guide and closes it; the guide's own close releases the toggle. On the
// NT family, where the program has no guide, the cell stays blank and a click on it opens nothing.
TEST_F(Guide, TheBigRemotesGuideToggleOpensAndClosesTheGuideWhereTheProgramHasOne) {
    for (bool family98 : {true, false}) {
        SCOPED_TRACE(family98 ? "98 family" : "NT family");
        telvio::win32::SetWindows95ForTesting(family98);
        ASSERT_TRUE(Start());
        Show(300);
        CQuorvelCtrlEx* toggle = command_->GetBigRemote()->ButtonForTesting(CBigRemote::kGuideId);
        ASSERT_NE(toggle, nullptr);
        auto click = [&](CWnd* button) {
            CRect r;
            button->GetWindowRect(&r);
            telvio::testing::Click(r.CenterPoint().x, r.CenterPoint().y);
            Show(300);
        };
        CEPGToolbox* guide = command_->GetEPGToolbox();
        if (!family98) {
            EXPECT_EQ(guide, nullptr);
            EXPECT_FALSE(toggle->IsEnabled());
            click(toggle);
            EXPECT_FALSE(toggle->GetCheck());
            EXPECT_EQ(command_->FindToolbox(CEPGToolbox::kToolboxID), nullptr);
            Close();
            continue;
        }
        ASSERT_NE(guide, nullptr);
        EXPECT_TRUE(toggle->IsEnabled());
        click(toggle);
        ASSERT_TRUE(guide->IsCreated());
        EXPECT_TRUE(guide->IsWindowVisible());
        EXPECT_TRUE(toggle->GetCheck());
        click(toggle);
        EXPECT_FALSE(guide->IsWindowVisible());
        EXPECT_FALSE(toggle->GetCheck());
        click(toggle);
        ASSERT_TRUE(guide->IsWindowVisible());
        ASSERT_NE(guide->GetCloseButton(), nullptr);
        click(guide->GetCloseButton());
        EXPECT_FALSE(guide->IsWindowVisible());
        EXPECT_FALSE(toggle->GetCheck()) << "the guide's close releases the toggle";
        Close();
    }
}

} // namespace
