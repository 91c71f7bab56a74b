// The extended big remote with the side panel the controller makes for it: the first-run audio-line guidance,
// the time-shift and picture-in-picture buttons, and the side panel's size, slide and toggles.
#include "LayoutCheck.h"
#include "RemoteFixture.h"

#include "remotes/BigRemoteEx.h"
#include "remotes/SidePanel.h"

#include "UikitBoxes.h"
#include "messaging/RemoteMessages.h"
#include "messaging/WindowMessages.h"
#include "testing/MessageBoxes.h"

using namespace remotetest;

namespace {

const char kTimeShiftKey[] = "Software\\Vorkel\\Telvio\\TimeShift";

constexpr UINT kBoxOk = 1028; // the OK button of the program's own message box

void SetAlreadyRun(bool value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kTimeShiftKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE b = value ? 1 : 0;
    RegSetValueExA(key, "AlreadyRun", 0, REG_BINARY, &b, 1);
    RegCloseKey(key);
}

int ReadAlreadyRun() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kTimeShiftKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    BYTE b = 0;
    DWORD type = 0, size = 1;
    const bool ok = RegQueryValueExA(key, "AlreadyRun", nullptr, &type, &b, &size) == ERROR_SUCCESS &&
                    type == REG_BINARY && size == 1;
    RegCloseKey(key);
    return ok ? b : -1;
}

class BigRemoteExTest : public RemoteTest {
protected:
    void TearDown() override {
        ex_.reset();
        panel_.reset();
        RemoteTest::TearDown();
    }
    struct ExOptions {
        bool european = false;
        int os = 2;
        bool audioCapture = true, canRecord = true, captions = true;
    };
    CBigRemoteEx& CreateEx() { return CreateEx(ExOptions()); }
    CBigRemoteEx& CreateEx(ExOptions o) {
        ex_ = std::make_unique<CBigRemoteEx>(frame_.get(), frame_.get(), &controller_, false, o.european, o.os,
                                             o.audioCapture, true, o.canRecord, o.captions);
        log_.AddToDispatcher(ex_.get());
        log_.remote = ex_.get();
        // The controller makes and keeps the side panel on the remote's request.
        log_.onRequest = [this, o](CMessage* m) {
            if (typeid(*m) == typeid(CCommandSidePanelInstanceMsg)) {
                panel_ = std::make_unique<CSidePanel>(frame_.get(), &controller_, ex_.get(), o.european, o.os,
                                                      o.canRecord, o.captions);
                static_cast<CCommandSidePanelInstanceMsg*>(m)->SetSidePanel(panel_.get());
            } else if (typeid(*m) == typeid(CCommandCheckTimeShiftAudioMsg) && line_) {
                static_cast<CCommandCheckTimeShiftAudioMsg*>(m)->SetVolumeControl(line_);
            }
        };
        big_.reset();
        ex_->ShowWindow(SW_SHOW);
        ex_->SetActiveWindow();
        Pump();
        return *ex_;
    }
    void Click(UINT id) {
        CQuorvelCtrlEx* b = ex_->ButtonForTesting(id);
        ASSERT_NE(b, nullptr) << id;
        const CPoint p = Centre(b);
        telvio::testing::Click(p.x, p.y);
        Pump();
    }
    bool ExChecked(UINT id) { return ex_->ButtonForTesting(id)->GetCheck() != FALSE; }

    std::unique_ptr<CBigRemoteEx> ex_;
    std::unique_ptr<CSidePanel> panel_;
    const char* line_ = nullptr;
};

TEST_F(BigRemoteExTest, TimeShiftGuidanceMatrix) {
    struct Row {
        bool alreadyRun, audio;
        const char* line; // null: nobody answers, the message keeps "NULL"
        bool guidance;
    };
    const Row rows[] = {
        {false, true, nullptr, true},       {false, true, "Line In", true}, {false, false, "Line In", false},
        {true, true, "Line In", false},     {true, true, nullptr, false},   {true, true, "", true},
        {true, false, "Master Out", true},  {false, false, "", true},       {true, false, "NULL", false},
        {false, false, "Master Out", true},
    };
    for (const Row& row : rows) {
        SetAlreadyRun(row.alreadyRun);
        CreateEx({.audioCapture = row.audio});
        line_ = row.line;
        log_.requests.clear();
        int answered = 0;
        {
            telvio::testing::BoxAnswerer answer({uikittest::OkBox()}, telvio::testing::ClickButton(kBoxOk));
            Click(CBigRemoteEx::kTimeShiftId);
            answered = static_cast<int>(answer.Seen().size());
        }
        const std::string what = std::string(row.line ? row.line : "(none)") + " " + std::to_string(row.alreadyRun) +
                                 std::to_string(row.audio);
        EXPECT_EQ(answered, row.guidance ? 1 : 0) << what;
        EXPECT_EQ(log_.Count<CMakeAudioInputFlash>(), row.guidance ? 1 : 0) << what;
        EXPECT_EQ(log_.Count<CCommandTimeshiftStartMsg>(), row.guidance ? 0 : 1) << what;
        if (row.guidance) {
            auto show = log_.Of<CToolboxShowMsg>();
            ASSERT_EQ(show.size(), 1u) << what;
            EXPECT_EQ(show[0].a, 6);
            EXPECT_FALSE(ExChecked(CBigRemoteEx::kTimeShiftId)) << what;
            EXPECT_EQ(ReadAlreadyRun(), 1) << what;
        } else {
            EXPECT_EQ(ReadAlreadyRun(), row.alreadyRun ? 1 : 0) << what;
        }
        ex_.reset();
        panel_.reset();
        log_.Unlink();
        line_ = nullptr;
    }
}

// What the volume control's stand-in wrote at its starts.
DWORD VolumeControlStarts(std::string* commandLine) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Telvio Stand-ins\\Volume Control", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0;
    DWORD starts = 0, size = sizeof(starts), type = 0;
    RegQueryValueExA(key, "Starts", nullptr, &type, reinterpret_cast<BYTE*>(&starts), &size);
    char text[260] = {};
    size = sizeof(text) - 1;
    RegQueryValueExA(key, "Command Line", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    *commandLine = text;
    return starts;
}

TEST_F(BigRemoteExTest, FirstClickGuidesThenTheNextStartsTimeShift) {
    SetAlreadyRun(false);
    char system[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    ASSERT_NE(GetFileAttributesA((std::string(system) + "\\sndvol32.exe").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the volume control's stand-in is installed";
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, "Telvio Volume Control Started");
    ASSERT_NE(started, nullptr);
    CreateEx();
    line_ = "Line In";
    log_.Accept<CCommandTimeshiftStartMsg>();
    {
        telvio::testing::BoxAnswerer answer({uikittest::OkBox()}, telvio::testing::ClickButton(kBoxOk));
        Click(CBigRemoteEx::kTimeShiftId);
    }
    EXPECT_EQ(log_.Count<CCommandTimeshiftStartMsg>(), 0);
    // The volume control was started on its recording view; its handles went at once, so its event tells.
    EXPECT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
    CloseHandle(started);
    std::string commandLine;
    EXPECT_EQ(VolumeControlStarts(&commandLine), 1u);
    EXPECT_EQ(commandLine, "/r");
    Click(CBigRemoteEx::kTimeShiftId);
    EXPECT_EQ(log_.Count<CCommandTimeshiftStartMsg>(), 1);
    EXPECT_TRUE(ExChecked(CBigRemoteEx::kTimeShiftId));
    EXPECT_EQ(VolumeControlStarts(&commandLine), 1u);
    // Started or stopped from elsewhere: the button follows and Source is only usable while stopped.
    CTimeshiftStartMsg off(0), on(1);
    controller_.Dispatch(&off);
    EXPECT_FALSE(ExChecked(CBigRemoteEx::kTimeShiftId));
    EXPECT_TRUE(ex_->ButtonForTesting(20020)->IsEnabled());
    controller_.Dispatch(&on);
    EXPECT_TRUE(ExChecked(CBigRemoteEx::kTimeShiftId));
    EXPECT_FALSE(ex_->ButtonForTesting(20020)->IsEnabled());
}

TEST_F(BigRemoteExTest, PictureInPictureAndTheTimeShiftButtons) {
    CreateEx();
    Click(CBigRemoteEx::kPIPId);
    EXPECT_FALSE(ExChecked(CBigRemoteEx::kPIPId)); // refused
    log_.Accept<CCommandPIPMsg>();
    Click(CBigRemoteEx::kPIPId);
    EXPECT_TRUE(ExChecked(CBigRemoteEx::kPIPId));
    CCommandPIPMsg off(0, false);
    controller_.Dispatch(&off);
    EXPECT_FALSE(ExChecked(CBigRemoteEx::kPIPId));
    log_.requests.clear();
    Click(CBigRemoteEx::kPIPSwapId);
    Click(CBigRemoteEx::kInstantReplayId);
    Click(CBigRemoteEx::kJumpToLiveId);
    Click(CBigRemoteEx::kProgressBarId);
    ASSERT_EQ(log_.requests.size(), 4u);
    EXPECT_EQ(log_.requests[0].type, typeid(CCommandPIPMsg).name());
    EXPECT_EQ(log_.requests[1].type, typeid(CCommandTimeshiftInstantReplayMsg).name());
    EXPECT_EQ(log_.requests[2].type, typeid(CCommandTimeshiftJumpToLiveMsg).name());
    EXPECT_EQ(log_.requests[3].type, typeid(CToolboxShowMsg).name());
    EXPECT_EQ(log_.requests[3].a, 14);
}

TEST_F(BigRemoteExTest, SidePanelHeights) {
    struct Row {
        bool european;
        int os;
        int buttons, height;
    };
    // The guide's toggle is the last row wherever the guide is made (not on NT).
    const Row rows[] = {{false, 2, 8, 230}, {false, 1, 10, 280}, {true, 1, 9, 255}, {false, 0, 9, 255}};
    for (const Row& row : rows) {
        log_.requests.clear();
        CreateEx({.european = row.european, .os = row.os});
        ASSERT_NE(panel_, nullptr);
        EXPECT_EQ(log_.Count<CCommandSidePanelInstanceMsg>(), 1);
        EXPECT_EQ(panel_->GetNumberOfButtons(), row.buttons);
        EXPECT_EQ(panel_->GetHeight(), row.height);
        CRect r;
        panel_->GetWindowRect(&r);
        EXPECT_EQ(r.Height(), row.height);
        ex_.reset();
        panel_.reset();
        log_.Unlink();
    }
}

TEST_F(BigRemoteExTest, SidePanelSlidesOutAndIn) {
    CreateEx();
    ASSERT_NE(panel_, nullptr);
    CRect remote;
    ex_->GetWindowRect(&remote);
    EXPECT_EQ(panel_->GetSlideOffset(), 50);
    CCommandShowSidePanelMsg out(1);
    controller_.Dispatch(&out);
    EXPECT_TRUE(ExChecked(CBigRemoteEx::kSidePanelId));
    std::vector<int> lefts;
    for (int tick = 0; tick < 11; ++tick) {
        Advance(20);
        CRect r;
        panel_->GetWindowRect(&r);
        lefts.push_back(r.left - remote.left);
    }
    EXPECT_EQ(lefts, (std::vector<int>{-5, -10, -15, -20, -25, -30, -35, -40, -45, -50, -50}));
    EXPECT_TRUE(panel_->IsWindowVisible());
    Shot("big_remote_ex_side_panel");
    // The strip has no title: nothing of a dark title band behind its first toggle.
    {
        auto shot = telvio::testing::CaptureWindow(panel_->m_hWnd);
        ASSERT_NE(shot, nullptr);
        // Beside the first toggle the panel's background shows, no darker than it is beside the others.
        auto level = [&](int x, int y) {
            const COLORREF c = telvio::gdi::ColorFromPixel(shot->Pixel(x, y));
            return GetRValue(c) + GetGValue(c) + GetBValue(c);
        };
        int darkest = 3 * 255;
        for (int y = 60; y < 100; ++y)
            for (int x = 44; x < 120; ++x)
                darkest = std::min(darkest, level(x, y));
        int darker = 0;
        for (int y = 8; y < 40; ++y)
            for (int x = 44; x < 120; ++x)
                darker += level(x, y) < darkest - 6 ? 1 : 0;
        EXPECT_EQ(darker, 0);
    }
    // Every control of the strip inside it, its title bar's close button too.
    EXPECT_EQ(layoutcheck::Describe("side panel", layoutcheck::CheckDialog(panel_->m_hWnd)), "");
    // Hiding the remote hides the open panel; showing it again slides it out again.
    CRemoteShowMsg hide(1, 0), show(1, 1);
    controller_.Dispatch(&hide);
    EXPECT_FALSE(panel_->IsWindowVisible());
    controller_.Dispatch(&show);
    Advance(40);
    EXPECT_TRUE(panel_->IsWindowVisible());
    CCommandShowSidePanelMsg in(0);
    controller_.Dispatch(&in);
    Advance(200);
    EXPECT_EQ(panel_->GetSlideOffset(), 50);
    EXPECT_FALSE(panel_->IsWindowVisible());
}

TEST_F(BigRemoteExTest, SidePanelToggles) {
    CreateEx({.european = true, .os = 2});
    ASSERT_NE(panel_, nullptr);
    CCommandShowSidePanelMsg out(1);
    controller_.Dispatch(&out);
    Advance(300);
    // Clicked toggles go out as the panels' show requests; in European mode the captions one is teletext.
    const std::vector<std::pair<UINT, int>> rows = {{20140, 1},  {20141, 2}, {20142, 3}, {20143, 4},
                                                    {20144, 10}, {20146, 6}, {20147, 7}, {20149, 13}};
    for (auto [id, panel] : rows) {
        log_.requests.clear();
        CQuorvelCtrlEx* b = panel_->ButtonForTesting(id);
        ASSERT_NE(b, nullptr) << id;
        const CPoint p = Centre(b);
        telvio::testing::Click(p.x, p.y);
        Pump();
        auto show = log_.Of<CToolboxShowMsg>();
        ASSERT_EQ(show.size(), 1u) << id;
        EXPECT_EQ(show[0].a, panel);
        EXPECT_EQ(show[0].b, 1);
    }
    // Both caption panel ids press and release the captions toggle.
    for (int id : {5, 10}) {
        CToolboxShowMsg hide(id, 0), show(id, 1);
        controller_.Dispatch(&hide);
        EXPECT_FALSE(panel_->ButtonForTesting(20144)->GetCheck());
        controller_.Dispatch(&show);
        EXPECT_TRUE(panel_->ButtonForTesting(20144)->GetCheck());
    }
}

// Under the time-shift wait the remote's input lock holds the side panel's toggles as it holds the remote's own
// panel keys; the unlock gives them back.
TEST_F(BigRemoteExTest, TheInputLockHoldsTheSidePanelsToggles) {
    CreateEx({.european = true, .os = 2});
    ASSERT_NE(panel_, nullptr);
    CCommandShowSidePanelMsg out(1);
    controller_.Dispatch(&out);
    Advance(300);
    CQuorvelCtrlEx* image = panel_->ButtonForTesting(20142);
    ASSERT_NE(image, nullptr);
    const CPoint p = Centre(image);
    const auto clickShows = [&] {
        log_.requests.clear();
        telvio::testing::Click(p.x, p.y);
        Pump();
        return log_.Of<CToolboxShowMsg>().size();
    };
    for (int lock : {1, 0}) {
        CCommandLockInputMsg message(lock);
        controller_.Dispatch(&message);
        Pump();
        for (UINT id : {20140u, 20142u, 20147u, 20149u})
            EXPECT_EQ(IsWindowEnabled(panel_->ButtonForTesting(id)->GetSafeHwnd()) != 0, lock == 0)
                << "toggle " << id << " lock " << lock;
        EXPECT_EQ(clickShows(), lock ? 0u : 1u) << "lock " << lock;
    }
}

// Where the guide panel is made the side panel ends with its toggle, one row below the time-shift one; the
// toggle asks for the guide and follows the panel's own closing.
TEST_F(BigRemoteExTest, SidePanelEndsWithTheGuideToggle) {
    CreateEx({.os = 1});
    ASSERT_NE(panel_, nullptr);
    CCommandShowSidePanelMsg out(1);
    controller_.Dispatch(&out);
    Advance(300);
    CQuorvelCtrlEx* guide = panel_->ButtonForTesting(CSidePanel::kGuideButtonId);
    CQuorvelCtrlEx* timeShift = panel_->ButtonForTesting(20149);
    ASSERT_NE(guide, nullptr);
    ASSERT_NE(timeShift, nullptr);
    CRect g, t, p;
    guide->GetWindowRect(&g);
    timeShift->GetWindowRect(&t);
    panel_->GetWindowRect(&p);
    EXPECT_EQ(g.top - t.top, 25);
    EXPECT_EQ(g.left, t.left);
    EXPECT_LE(g.bottom, p.bottom);
    for (int expected : {1, 0}) {
        log_.requests.clear();
        telvio::testing::Click(g.CenterPoint().x, g.CenterPoint().y);
        Pump();
        auto show = log_.Of<CToolboxShowMsg>();
        ASSERT_EQ(show.size(), 1u);
        EXPECT_EQ(show[0].a, 8);
        EXPECT_EQ(show[0].b, expected);
    }
    CToolboxShowMsg opened(8, 1), closed(8, 0);
    controller_.Dispatch(&opened);
    EXPECT_TRUE(guide->GetCheck());
    controller_.Dispatch(&closed);
    EXPECT_FALSE(guide->GetCheck());
}

// The side panel's buttons whose tips stand on the screen, by control id; -1 for a tip of no button of the panel.
std::vector<int> ShownTips(const CSidePanel& panel) {
    std::vector<HWND> tips;
    EnumWindows(
        [](HWND hwnd, LPARAM lParam) -> BOOL {
            char name[64] = {};
            GetClassNameA(hwnd, name, sizeof name);
            if (std::string(name) == TOOLTIPS_CLASSA && IsWindowVisible(hwnd))
                reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tips));
    std::vector<int> ids;
    for (HWND tip : tips) {
        int id = -1;
        for (UINT button = 20140; button <= 20149; ++button) {
            CQuorvelCtrlEx* b = panel.ButtonForTesting(button);
            if (!b)
                continue;
            // A button's tool is its whole window.
            char text[80] = {};
            TOOLINFOA ti{};
            ti.cbSize = sizeof ti;
            ti.hwnd = b->m_hWnd;
            ti.uId = reinterpret_cast<UINT_PTR>(b->m_hWnd);
            ti.lpszText = text;
            if (SendMessageA(tip, TTM_GETTEXTA, 0, reinterpret_cast<LPARAM>(&ti)))
                id = static_cast<int>(button);
        }
        ids.push_back(id);
    }
    return ids;
}

// The mouse travels to a point as a hand moves it, through the points between.
void MoveMouseTo(CPoint to) {
    POINT from{};
    GetCursorPos(&from);
    for (int i = 1; i <= 4; ++i) {
        telvio::testing::MoveMouse(from.x + (to.x - from.x) * i / 4, from.y + (to.y - from.y) * i / 4);
        telvio::testing::PumpMessages();
    }
}

// Going down the side panel's buttons, resting on each and clicking it: one tip at a time, the one of the
// button under the mouse, gone at the click and when the mouse leaves the panel.
TEST_F(BigRemoteExTest, SidePanelTipsComeOneAtATimeAndGoWhenTheMouseLeaves) {
    CreateEx();
    ASSERT_NE(panel_, nullptr);
    CShowTooltipsMsg tips(1);
    controller_.Dispatch(&tips);
    CCommandShowSidePanelMsg out(1);
    controller_.Dispatch(&out);
    Advance(300);
    for (int id : {20140, 20142, 20141, 20143, 20144, 20147, 20146, 20149}) {
        SCOPED_TRACE(id);
        CQuorvelCtrlEx* b = panel_->ButtonForTesting(static_cast<UINT>(id));
        ASSERT_NE(b, nullptr);
        MoveMouseTo(Centre(b));
        Advance(200);
        EXPECT_EQ(ShownTips(*panel_), std::vector<int>{}) << "before its delay";
        Advance(400);
        EXPECT_EQ(ShownTips(*panel_), std::vector<int>{id});
        const CPoint p = Centre(b);
        telvio::testing::Click(p.x, p.y);
        Pump();
        EXPECT_EQ(ShownTips(*panel_), std::vector<int>{}) << "gone at the click";
        Advance(250);
        EXPECT_EQ(ShownTips(*panel_), std::vector<int>{}) << "not back while the mouse stays";
    }
    // Away from the panel the last button's tip does not come up later.
    MoveMouseTo({1010, 700});
    Advance(1000);
    EXPECT_EQ(ShownTips(*panel_), std::vector<int>{});
    // Resting on a button and leaving it.
    MoveMouseTo(Centre(panel_->ButtonForTesting(20141)));
    Advance(600);
    EXPECT_EQ(ShownTips(*panel_), std::vector<int>{20141});
    MoveMouseTo({1010, 700});
    Advance(150);
    EXPECT_EQ(ShownTips(*panel_), std::vector<int>{});
}

} // namespace

namespace {

// The controller keeps the side panel to its end, after the remote: the panel then works on alone.
TEST_F(BigRemoteExTest, SidePanelOutlivesTheRemote) {
    CreateEx();
    ASSERT_NE(panel_, nullptr);
    CCommandShowSidePanelMsg out(1);
    controller_.Dispatch(&out);
    Advance(60); // still sliding
    ex_.reset();
    Advance(300);
    EXPECT_EQ(panel_->GetSlideOffset(), 0);
    panel_->SetPosition(300, 100);
    CQuorvelCtrlEx* playlist = panel_->ButtonForTesting(20140);
    const CPoint p = Centre(playlist);
    telvio::testing::Click(p.x, p.y);
    Pump();
    EXPECT_EQ(log_.Count<CToolboxShowMsg>(), 0);
    panel_.reset();
}

} // namespace
