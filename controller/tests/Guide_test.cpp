// The program-guide window in the running program: the controller makes it hidden and shows it when asked, it
// lists the stations the tuner receives from the store the install step filled with the tuned one selected, and
// a double click on a program on the air sends the program's channel to the controller.
#include "ProgramFixture.h"

#include "guide/EPGToolbox.h"
#include "messaging/PanelMessages.h"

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
    // The request goes to the controller, which passes it on to the panels.
    EXPECT_EQ(ui_.channels, (std::vector<int>{3005}));
    CToolboxShowMsg hide(CEPGToolbox::kToolboxID, 0);
    command_->Receive(&hide);
    Show(200);
    EXPECT_FALSE(guide->IsWindowVisible());
}

} // namespace
