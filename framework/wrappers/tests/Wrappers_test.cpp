// The wrappers against the real outside controls: the five control modules installed and registered by the
// install step, created through the wrappers in a real window, their properties and methods round-tripped
// through the wrappers' dispatch calls, their events received by a host's sink map, and their drawing shot.
#include "wrappers/Brisko.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/PictraEx.h"
#include "wrappers/QuorvelCtrlEx.h"
#include "wrappers/Sarvil.h"

#include "core/Exceptions.h"
#include "resources/PictureHolderMgr.h"
#include "resources/ResourceManager.h"
#include "testing/RunTool.h"

#include "com/objbase.h"
#include "gdi/surface.h"
#include "mfc/AfxGlobals.h"
#include "mfc/CFontHolder.h"
#include "mfc/COleControlContainer.h"
#include "mfc/CPictureHolder.h"
#include "mfc/EventSinkMap.h"
#include "testing/MessageBoxes.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "testing/Shots.h"
#include "win32/clock.h"

#include <algorithm>
#include <cstdlib>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace tt = telvio::testing;

namespace {

// These ids tie a control to its sink map entries: an event is recorded only if both the control
// id and the event number match.
constexpr UINT kButtonId = 1201;
constexpr UINT kEditId = 1202;
constexpr UINT kBarId = 1203;
constexpr UINT kItemId = 1204;
// Picture and string ids must exist in the two fixture libraries that SetUp loads.
constexpr UINT kUp = 301, kDown = 302, kChecked = 303, kHot = 304, kDisabled = 305;
constexpr UINT kCaption = 401, kToolTip = 402;
constexpr COLORREF kMagenta = RGB(255, 0, 255);
// The same all-ones value that SetLooks takes as no colour.
constexpr COLORREF kNone = static_cast<COLORREF>(-1);

struct Event {
    UINT id;
    DISPID event;
    // The member-wise comparison lets whole event lists be compared, order included.
    bool operator==(const Event&) const = default;
};

// A panel that records what its controls fire.
class CPanelHost : public CWnd {
public:
    // Events are appended as they arrive, so a test that cares about one action clears the list
    // first.
    std::vector<Event> events;
    BOOL CreateHost() {
        // The window class takes a system colour index plus one in place of a brush. The popup has
        // no border, so its client area starts at screen point (40, 40).
        return CreateEx(0, AfxRegisterWndClass(0, nullptr, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)), "Panel",
                        WS_POPUP | WS_VISIBLE, 40, 40, 520, 260, nullptr, nullptr);
    }

protected:
    // The handlers store fixed ids because each one is mapped to a single control; the mouse
    // arguments are dropped.
    void OnButtonClick() { events.push_back({kButtonId, DISPID_CLICK}); }
    void OnButtonDown(short, short, long, long) { events.push_back({kButtonId, DISPID_MOUSEDOWN}); }
    void OnButtonUp(short, short, long, long) { events.push_back({kButtonId, DISPID_MOUSEUP}); }
    void OnEditChange() { events.push_back({kEditId, 1}); }
    void OnEditKillFocus() { events.push_back({kEditId, 3}); }
    void OnBarDown(short, short, long, long) { events.push_back({kBarId, DISPID_MOUSEDOWN}); }
    DECLARE_EVENTSINK_MAP()
};

// The VTS lists must match the handler signatures, as the arguments are unpacked by them.
BEGIN_EVENTSINK_MAP(CPanelHost, CWnd)
ON_EVENT(CPanelHost, kButtonId, DISPID_CLICK, OnButtonClick, VTS_NONE)
ON_EVENT(CPanelHost, kButtonId, DISPID_MOUSEDOWN, OnButtonDown, VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS)
ON_EVENT(CPanelHost, kButtonId, DISPID_MOUSEUP, OnButtonUp, VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS)
ON_EVENT(CPanelHost, kEditId, 1, OnEditChange, VTS_NONE)
ON_EVENT(CPanelHost, kEditId, 3, OnEditKillFocus, VTS_NONE)
ON_EVENT(CPanelHost, kBarId, DISPID_MOUSEDOWN, OnBarDown, VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS)
END_EVENTSINK_MAP()

POINT CenterOf(HWND hwnd) {
    RECT r;
    ::GetWindowRect(hwnd, &r);
    // The result is in screen coordinates, as the mouse helpers are given. A 72 by 26 button at
    // (10, 10) on the panel spans 50 to 122 and 50 to 76, so its centre is (86, 63).
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

SIZE SizeOf(HWND hwnd) {
    RECT r;
    ::GetWindowRect(hwnd, &r);
    // Right and bottom are exclusive, so the plain difference is the size.
    return {r.right - r.left, r.bottom - r.top};
}

class Wrappers : public tt::PrefixTest {
protected:
    // Order matters: the controls are registered and the libraries loaded first, then COM and the
    // control container are started, and last comes the window that will host the controls.
    void SetUp() override {
        PrefixTest::SetUp();
        // The install step registers the controls of a build folder holding only them.
        const std::string build = HostPath("build");
        fs::create_directories(build + "/bin");
        fs::create_directories(build + "/lib");
        // Links stand in for copies, so the registered modules are the ones just built.
        for (const char* name : {"Quorvel", "Fendra", "Lumeth", "Brisko", "Sarvil"})
            fs::create_symlink(std::string(ACTIVEX_MODULE_DIR) + "/" + name + ".so", build + "/lib/" + name + ".so");
        telvio::testing::ToolResult setup = telvio::testing::RunTool(SETUP_PATH, {"--build", build});
        // The installer's output is printed on failure, since without registration each later
        // creation would fail with no such hint.
        ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;

        const fs::path program = HostPath("drive_c/Program Files/Vorkel/Telvio");
        // Overwriting is allowed because the install step may already have put files of these
        // names there.
        for (const char* file : {"KestoBmpWrapperTest.dll", "KestoStr.dll"})
            fs::copy_file(fs::path(WRAPPERS_FIXTURE_DIR) / file, program / file, fs::copy_options::overwrite_existing);
        CResourceManager table;
        // The numbers are the ones SetLooks uses: 1 for strings and 2 for pictures.
        table.LoadDLL(1, "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
        table.LoadDLL(2, "C:\\Program Files\\Vorkel\\Telvio\\KestoBmpWrapperTest.dll");

        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // MFC can host ActiveX controls only after this call.
        AfxEnableControlContainer();
        ASSERT_TRUE(host.CreateHost());
    }
    // Runs even when SetUp stopped early, hence the check for a window. What SetUp built is taken
    // down backwards: the window first, then pictures, libraries and COM.
    void TearDown() override {
        if (host.m_hWnd)
            host.DestroyWindow();
        // Looking up a dialog item can leave temporary CWnd objects behind; they are dropped here.
        CWnd::DeleteTempMap();
        // The cached pictures go while their library is still loaded and COM is still running.
        CPictureHolderMgr::RemoveAll();
        CResourceManager table;
        table.UnloadAllDLLs();
        CoFreeUnusedLibraries();
        CoUninitialize();
        PrefixTest::TearDown();
    }

    // A skinned two-state button at a point, as the remotes make theirs.
    std::unique_ptr<CQuorvelCtrlEx> MakeButton(UINT id, CPoint at, bool twoState) {
        // Type 0, shown at once and without a tab stop; the id need not belong to an existing
        // item, and then the point decides the place.
        auto button = std::make_unique<CQuorvelCtrlEx>(&host, id, 0, at, true, twoState, false);
        button->SetLooks(kUp, kDown, kChecked, kHot, kDisabled, 0, kMagenta, kCaption, nullptr, RGB(255, 255, 255),
                         RGB(255, 230, 120), kToolTip);
        return button;
    }

    void Shoot(HWND hwnd, const std::string& name) {
        const std::string path = HostPath(name);
        // A failed assertion leaves only this helper, so a caller that must stop as well wraps the
        // call.
        ASSERT_TRUE(tt::SaveWindowScreenshot(hwnd, path));
        // A copy to look at goes with the UI kit's own.
        tt::KeepShot(path, "uikit");
    }

    // The host outlives the buttons, which are locals of the test bodies and are gone before
    // TearDown destroys the window.
    CPanelHost host;
};

} // namespace

TEST_F(Wrappers, AButtonAtAPointSizesItselfAndOneOverAnItemTakesItsPlace) {
    auto atPoint = MakeButton(kButtonId, CPoint(10, 10), false);
    EXPECT_TRUE(atPoint->GetAutoSize());
    EXPECT_EQ(atPoint->GetButtonType(), 0);
    // The button was created one pixel wide, so this size proves that auto-size followed the
    // picture.
    EXPECT_EQ(SizeOf(atPoint->m_hWnd).cx, 72); // the first picture's size
    EXPECT_EQ(SizeOf(atPoint->m_hWnd).cy, 26);
    EXPECT_TRUE(::IsWindowVisible(atPoint->m_hWnd));
    EXPECT_EQ(::GetDlgCtrlID(atPoint->m_hWnd), static_cast<int>(kButtonId));

    // A placeholder item of the panel: the button takes its rectangle and leaves the size alone.
    HWND item = CreateWindowExA(0, "STATIC", "", WS_CHILD, 200, 100, 90, 30, host.m_hWnd,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kItemId)), nullptr, nullptr);
    ASSERT_NE(item, nullptr);
    // The point (0, 0) is passed to show that it is ignored once an item with this id exists.
    CQuorvelCtrlEx overItem(&host, kItemId, 2, CPoint(0, 0), false, true, true);
    EXPECT_FALSE(overItem.GetAutoSize());
    EXPECT_TRUE(overItem.GetTwoState());
    EXPECT_EQ(overItem.GetButtonType(), 2);
    EXPECT_FALSE(::IsWindowVisible(overItem.m_hWnd));
    EXPECT_TRUE(::GetWindowLongA(overItem.m_hWnd, GWL_STYLE) & WS_TABSTOP);
    RECT r;
    ::GetWindowRect(overItem.m_hWnd, &r);
    // The item was placed in panel coordinates and GetWindowRect answers in screen ones, so the
    // corner is converted back before comparing.
    POINT topLeft{r.left, r.top};
    ::ScreenToClient(host.m_hWnd, &topLeft);
    EXPECT_EQ(topLeft.x, 200);
    EXPECT_EQ(topLeft.y, 100);
    EXPECT_EQ(SizeOf(overItem.m_hWnd).cx, 90);
    // The item must really be gone, or two children would share one id.
    EXPECT_FALSE(::IsWindow(item));

    // No parent window at all: the creation fails with the wrapper's exception.
    EXPECT_THROW(CQuorvelCtrlEx(nullptr, 9, 0, CPoint(0, 0), true, false, false), CQuorvelCtrlExException);
}

TEST_F(Wrappers, SetLooksPutsPicturesColoursAndTexts) {
    auto button = MakeButton(kButtonId, CPoint(10, 10), false);
    EXPECT_TRUE(button->GetTransparent());
    // The magenta is split into its parts 255, 0 and 255.
    EXPECT_EQ(button->GetTransparentRed(), 255);
    EXPECT_EQ(button->GetTransparentGreen(), 0);
    EXPECT_EQ(button->GetTransparentBlue(), 255);
    EXPECT_EQ(button->GetTextRed(), 255);
    EXPECT_EQ(button->GetText2Red(), 255);
    EXPECT_EQ(button->GetText2Green(), 230);
    EXPECT_EQ(button->GetText2Blue(), 120);
    EXPECT_TRUE(button->GetUseDisabledPicture());
    EXPECT_EQ(button->GetCaption(), "Record");
    EXPECT_EQ(button->GetToolTipText(), "Starts a recording");
    EXPECT_TRUE(button->GetShowToolTip());
    // Only presence is checked; the temporary wrappers release their references when the loop
    // ends.
    for (COleDispatchDriver picture : {button->GetUpPicture(), button->GetDownPicture(), button->GetCheckedPicture(),
                                       button->GetHotPicture(), button->GetDisabledPicture()})
        EXPECT_NE(LPDISPATCH(picture), nullptr);
    EXPECT_EQ(LPDISPATCH(button->GetDialPicture()), nullptr);

    // A sixth picture goes only to a dial; a button without a transparent colour has none.
    CQuorvelCtrlEx plain(&host, kButtonId + 10, 3, CPoint(100, 10), true, false, false);
    plain.SetLooks(kUp, 0, 0, 0, 0, kDisabled, kNone, 0, nullptr, kNone, kNone, 0);
    EXPECT_FALSE(plain.GetTransparent());
    EXPECT_EQ(LPDISPATCH(plain.GetDialPicture()), nullptr);
    EXPECT_EQ(LPDISPATCH(plain.GetDownPicture()), nullptr);
    EXPECT_FALSE(plain.GetUseDisabledPicture());
    EXPECT_FALSE(plain.GetShowToolTip());
    CQuorvelCtrlEx dial(&host, kButtonId + 11, 4, CPoint(200, 10), true, false, false);
    // The same arguments with type 4 set the dial picture.
    dial.SetLooks(kUp, 0, 0, 0, 0, kDisabled, kNone, 0, nullptr, kNone, kNone, 0);
    EXPECT_NE(LPDISPATCH(dial.GetDialPicture()), nullptr);

    // A font holder's font becomes the caption's.
    CFontHolder font(nullptr);
    // The size is a CY value, scaled by 10,000, so 120000 means 12 points.
    FONTDESC desc{
        sizeof(FONTDESC), const_cast<LPOLESTR>(u"Arial"), {{120000, 0}}, FW_BOLD, ANSI_CHARSET, FALSE, FALSE, FALSE};
    font.InitializeFont(&desc);
    // A second call on a dressed button is allowed; its zero ids leave the caption and tip from
    // the first call alone.
    button->SetLooks(kUp, 0, 0, 0, 0, 0, kNone, 0, &font, kNone, kNone, 0);
    EXPECT_NE(LPDISPATCH(button->GetFont()), nullptr);
}

TEST_F(Wrappers, ButtonClicksFireEventsAndToggleATwoStateButton) {
    auto button = MakeButton(kButtonId, CPoint(10, 10), true);
    // Pending paint and show messages are handled first, so the click meets a settled window.
    tt::PumpMessages();
    const POINT center = CenterOf(button->m_hWnd);
    tt::Click(center.x, center.y);
    tt::PumpMessages();
    // The click comes last, after the button has been released.
    const std::vector<Event> oneClick = {
        {kButtonId, DISPID_MOUSEDOWN}, {kButtonId, DISPID_MOUSEUP}, {kButtonId, DISPID_CLICK}};
    EXPECT_EQ(host.events, oneClick);
    EXPECT_TRUE(button->GetCheck());
    // The second click must undo the first, which tells a toggle from a button that merely stays
    // down.
    tt::Click(center.x, center.y);
    tt::PumpMessages();
    EXPECT_FALSE(button->GetCheck());

    button->SetCheck(TRUE);
    EXPECT_TRUE(button->GetCheck());
    // A disabled button fires nothing and keeps its state.
    EXPECT_TRUE(button->Enable(FALSE));
    EXPECT_FALSE(button->IsEnabled());
    // The two earlier clicks have left their events, so the list is emptied before checking that
    // nothing more arrives.
    host.events.clear();
    tt::Click(center.x, center.y);
    tt::PumpMessages();
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(button->GetCheck());
    // FALSE is the earlier, disabled state and not a failure.
    EXPECT_FALSE(button->Enable(TRUE));
}

TEST_F(Wrappers, AButtonWithAToolTipShowsItWhenTheMouseRestsOnIt) {
    // The virtual clock goes on before the button exists, so the tip's waiting time can be passed
    // without a real delay.
    telvio::win32::clock::EnableVirtualTimeForTesting();
    auto button = MakeButton(kButtonId, CPoint(10, 10), false);
    tt::PumpMessages();
    const POINT over = CenterOf(button->m_hWnd);
    // The move must be pumped before the clock advances, or the button would not yet know the
    // mouse is resting on it.
    tt::MoveMouse(over.x, over.y);
    tt::PumpMessages();
    telvio::win32::clock::AdvanceVirtualTimeForTesting(700'000'000);
    tt::PumpMessages();
    // A tip is a top-level window, so it is found by class; the search does not tell whose tip it
    // is, which the text check below settles.
    HWND tip = ::FindWindowA(TOOLTIPS_CLASSA, nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(::IsWindowVisible(tip));
    TOOLINFOA ti{};
    // The tool tip window uses the size to recognise the structure, and finds the tool by the pair
    // of window and id.
    ti.cbSize = sizeof ti;
    ti.hwnd = button->m_hWnd;
    ti.uId = reinterpret_cast<UINT_PTR>(button->m_hWnd);
    // The text has 18 characters, so it fits with its terminator.
    char text[80] = {};
    ti.lpszText = text;
    ::SendMessageA(tip, TTM_GETTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_STREQ(text, "Starts a recording");
    // Switched off, the tip goes.
    button->SetShowToolTip(FALSE);
    EXPECT_FALSE(::IsWindow(tip));
}

// A hot button under a box that opens over it is hot no longer (its window's owner is disabled, the capture that
// tracked the mouse taken away), and it is hot again once the box closes with the mouse still over it: the window
// manager's move for the still cursor tells it; the mouse then leaving it ends it.
TEST_F(Wrappers, AHotButtonIsNotHotUnderABoxAndIsHotAgainWhenTheBoxClosesOverTheStillMouse) {
    auto button = MakeButton(kButtonId, CPoint(200, 100), false);
    tt::PumpMessages();
    // Taken before the mouse arrives, this is the picture against which each later state is
    // compared.
    const auto up = tt::CaptureWindow(button->m_hWnd);
    ASSERT_NE(up, nullptr);
    // Two signs are compared on each call: pixels that differ from the first picture, and the
    // mouse capture. A capture that yields no image counts as not hot.
    auto hot = [&] {
        const auto now = tt::CaptureWindow(button->m_hWnd);
        const bool drawnHot = now && tt::CountDifferingPixels(*up, *now) > 0;
        EXPECT_EQ(drawnHot, ::GetCapture() == button->m_hWnd) << "drawn hot only while it tracks the mouse";
        return drawnHot;
    };
    const POINT over = CenterOf(button->m_hWnd);
    tt::MoveMouse(over.x, over.y);
    tt::PumpMessages();
    ASSERT_TRUE(hot());

    // The answerer must be set up before the box opens, because MessageBoxA does not return until
    // someone presses a key.
    tt::BoxAnswerer answerer({tt::SystemMessageBox()}, tt::PressKeyOn(VK_RETURN));
    // Starts true, so the test fails if the callback never runs.
    bool hotUnderTheBox = true;
    answerer.OnFirstSight([&](const tt::SeenBox& box) {
        RECT r;
        ::GetWindowRect(box.hwnd, &r);
        // Without this overlap the mouse would not rest under the box and the check would prove
        // nothing.
        EXPECT_TRUE(::PtInRect(&r, over)) << "the box covers the button";
        hotUnderTheBox = hot();
        return false;
    });
    EXPECT_EQ(::MessageBoxA(host.m_hWnd, "A box over the button", "Wrappers", MB_OK), IDOK);
    ASSERT_EQ(answerer.Seen().size(), 1u);
    EXPECT_FALSE(hotUnderTheBox);
    // The mouse has not been moved; pumping alone has to bring the hot state back.
    tt::PumpMessages();
    EXPECT_TRUE(hot()) << "the mouse is over it again";

    RECT panel;
    ::GetWindowRect(host.m_hWnd, &panel);
    // Ten pixels in from the panel's lower left corner, well away from the button at (200, 100).
    tt::MoveMouse(panel.left + 10, panel.bottom - 10);
    tt::PumpMessages();
    EXPECT_FALSE(hot());
}

TEST_F(Wrappers, EditTextLimitsAndEvents) {
    CFendraCtl edit;
    ASSERT_TRUE(edit.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 60, 210, 82), &host, kEditId));
    edit.SetText("20:15");
    EXPECT_EQ(edit.GetText(), "20:15");
    ASSERT_FALSE(host.events.empty());
    // Setting the text from code counts as a change as well, so the host hears of it.
    EXPECT_EQ(host.events.back(), (Event{kEditId, 1}));

    edit.SetForeColor(RGB(10, 20, 30));
    EXPECT_EQ(edit.GetForeColor(), static_cast<LONG>(RGB(10, 20, 30)));
    edit.SetMaxLength(10);
    EXPECT_EQ(edit.GetMaxLength(), 10);

    // Typing goes into the field up to its limit; a read-only field takes nothing.
    edit.SetText("");
    edit.SelectAll();
    // Twelve keys against a limit of ten: the last two must be dropped. No shift is held, so the
    // letters come out small.
    for (int i = 0; i < 12; ++i)
        tt::PressKey('A');
    tt::PumpMessages();
    EXPECT_EQ(edit.GetText(), "aaaaaaaaaa");
    edit.SetReadOnly(1);
    EXPECT_EQ(edit.GetReadOnly(), 1);
    // The limit is raised to 20 so that only the read-only state can stop the next key.
    edit.SetMaxLength(20);
    tt::PressKey('B');
    tt::PumpMessages();
    EXPECT_EQ(edit.GetText(), "aaaaaaaaaa");

    // The focus leaving the field tells the host.
    host.events.clear();
    ::SetFocus(host.m_hWnd);
    tt::PumpMessages();
    // The event is searched for anywhere in the list, since others may arrive with the change of
    // focus.
    EXPECT_NE(std::find(host.events.begin(), host.events.end(), Event{kEditId, 3}), host.events.end());

    CPictureHolder background;
    {
        CResourceManager looks(2);
        // The bitmap is looked up by id, so the picture library has to be the current one here.
        ASSERT_TRUE(background.CreateFromBitmap(kUp));
    }
    LPPICTUREDISP picture = background.GetPictureDispatch();
    edit.SetPicture(picture);
    // This releases the test's own reference; the field is then asked for the picture again.
    picture->Release();
    EXPECT_NE(LPDISPATCH(edit.GetPicture()), nullptr);
}

TEST_F(Wrappers, LabelCaptionAndTheHeightItsTextNeeds) {
    CLumeth label;
    ASSERT_TRUE(label.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 10, 130, 30), &host, 1300));
    label.SetCaption("Short");
    EXPECT_EQ(label.GetCaption(), "Short");
    label.SetForeColor(RGB(200, 0, 0));
    EXPECT_EQ(label.GetForeColor(), static_cast<LONG>(RGB(200, 0, 0)));
    // The height of one line is measured rather than fixed, so the test does not depend on the
    // font; the lower bound only rules out an empty result.
    const LONG oneLine = label.GetTextHeight();
    EXPECT_GT(oneLine, 5);
    label.SetWordWrap(TRUE);
    label.SetCaption("A message that is far too long to stand on one line of this narrow label");
    // The label is 120 pixels wide, so the long caption needs at least three lines.
    EXPECT_GE(label.GetTextHeight(), 3 * oneLine);
}

TEST_F(Wrappers, LevelBarValuesAndItsZones) {
    CBrisko bar;
    ASSERT_TRUE(bar.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 10, 210, 26), &host, 1301));
    bar.SetMin(0);
    bar.SetMax(200);
    // Both thresholds lie above the value of 50, so the filled part stays in the first zone's
    // colour.
    bar.SetThreshold1(100);
    bar.SetThreshold2(160);
    bar.SetValue(50);
    bar.SetText("50 %");
    bar.SetTextColor(RGB(255, 255, 255));
    EXPECT_FLOAT_EQ(bar.GetMax(), 200);
    EXPECT_FLOAT_EQ(bar.GetValue(), 50);
    EXPECT_EQ(bar.GetText(), "50 %");
    bar.UpdateWindow();
    tt::PumpMessages();
    auto shot = tt::CaptureWindow(bar.m_hWnd);
    ASSERT_NE(shot, nullptr);
    // A value of 50 out of 200 fills a quarter of the 200-pixel bar, to about x = 51. The first
    // box ends at 40 and the second starts at 120, so both keep clear of that edge.
    const RECT filled{4, 4, 40, 12}, empty{120, 4, 190, 12};
    // The filled box holds 36 by 8, or 288, pixels; asking for over 100 leaves room for the text
    // drawn on it.
    EXPECT_GT(tt::CountPixels(*shot, RGB(40, 200, 90), &filled), 100);
    EXPECT_EQ(tt::CountPixels(*shot, RGB(40, 200, 90), &empty), 0);
    bar.SetWarning(1);
    EXPECT_EQ(bar.GetWarning(), 1);
}

// The marks stop clear of the text: a mark under the text's middle keeps its ends above and below the text, a
// mark beside the text runs across the whole bar.
TEST_F(Wrappers, LevelBarMarksStopClearOfItsText) {
    CBrisko bar;
    ASSERT_TRUE(bar.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 40, 184, 60), &host, 1302));
    bar.SetMin(0);
    bar.SetMax(10);
    bar.SetThreshold1(5);    // under the text's middle
    bar.SetThreshold2(9.5f); // beside it
    // The full value fills the bar past both thresholds.
    bar.SetValue(10);
    bar.SetText("4.50 MB/sec");
    bar.SetTextColor(RGB(255, 255, 255));
    bar.UpdateWindow();
    tt::PumpMessages();
    auto shot = tt::CaptureWindow(bar.m_hWnd);
    ASSERT_NE(shot, nullptr);
    const std::uint32_t mark = telvio::gdi::PixelFromColor(RGB(200, 200, 210));
    // The text's box: every pixel that is neither the bar's colours nor a mark.
    const COLORREF zones[] = {RGB(40, 200, 90), RGB(240, 200, 40), RGB(230, 50, 40), RGB(24, 28, 36), RGB(90, 96, 110)};
    // The box starts inside out, so the first text pixel sets all four sides and a bar without
    // text fails the check below.
    RECT text{shot->Width(), shot->Height(), -1, -1};
    // The two-pixel frame is skipped on each side.
    for (int y = 2; y < shot->Height() - 2; ++y)
        for (int x = 2; x < shot->Width() - 2; ++x) {
            const std::uint32_t p = shot->Pixel(x, y);
            // Blended edge pixels match none of the listed colours, so they count as text.
            bool plain = p == mark;
            for (COLORREF z : zones)
                plain = plain || p == telvio::gdi::PixelFromColor(z);
            if (plain)
                continue;
            text.left = std::min<LONG>(text.left, x);
            text.top = std::min<LONG>(text.top, y);
            // One is added because the right and bottom sides of a RECT are exclusive.
            text.right = std::max<LONG>(text.right, x + 1);
            text.bottom = std::max<LONG>(text.bottom, y + 1);
        }
    ASSERT_LT(text.left, text.right) << "the text was drawn";
    EXPECT_EQ(tt::CountPixels(*shot, RGB(200, 200, 210), &text), 0) << "no mark crosses the text";
    // The bar is 20 pixels high, which leaves 16 inside the frame.
    const int inner = shot->Height() - 4;
    // The inner width is 170, so the middle mark stands at 2 + 85 = 87 and the one at 9.5 of 10 at
    // 2 + 162 = 164.
    const int x1 = 2 + (shot->Width() - 4) / 2, x2 = 2 + static_cast<int>(0.95f * (shot->Width() - 4) + 0.5f);
    const RECT column1{x1, 0, x1 + 1, shot->Height()}, column2{x2, 0, x2 + 1, shot->Height()};
    ASSERT_TRUE(text.left < x1 && x1 < text.right) << "the first mark lies under the text";
    const long shown = tt::CountPixels(*shot, RGB(200, 200, 210), &column1);
    EXPECT_GT(shown, 0) << "the mark's ends stay";
    // A text box 10 pixels high, for example, would leave at most 6 pixels of the mark.
    EXPECT_LE(shown, inner - (text.bottom - text.top));
    // Beside the text nothing is cut, so all 16 inner pixels show the mark.
    EXPECT_EQ(tt::CountPixels(*shot, RGB(200, 200, 210), &column2), inner);
}

TEST_F(Wrappers, TimeShiftBarPositionsAndThePositionUnderTheMouse) {
    CSarvil bar;
    ASSERT_TRUE(bar.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 100, 316, 118), &host, kBarId));
    // A length of zero is refused, and the refusal does not hinder the valid length that follows.
    EXPECT_FALSE(bar.SetMaxTime(0));
    EXPECT_TRUE(bar.SetMaxTime(600));
    EXPECT_TRUE(bar.SetLivePosition(500));
    EXPECT_TRUE(bar.SetPlayPosition(300));
    // One past the end and one below zero test the two ends of the range.
    EXPECT_FALSE(bar.SetPlayPosition(601));
    EXPECT_FALSE(bar.SetLivePosition(-1));
    bar.SetText("00:05:00");
    // The scale runs 3 pixels in from each side: its middle is 300 seconds.
    RECT r;
    ::GetWindowRect(bar.m_hWnd, &r);
    // The bar is 306 pixels wide, so 300 pixels stand for 600 seconds, or 2 seconds each, and 150
    // pixels in gives 300.
    tt::MoveMouse(r.left + 3 + 150, r.top + 9);
    tt::PumpMessages();
    EXPECT_EQ(bar.GetPositionAtCursor(), 300);
    tt::MoveMouse(r.left - 5, r.top - 5);
    tt::PumpMessages();
    // Outside the bar the answer is -1, which no valid position can be.
    EXPECT_EQ(bar.GetPositionAtCursor(), -1);
    tt::Click(r.left + 40, r.top + 9);
    tt::PumpMessages();
    // Exactly one event is expected, as the sink map listens for nothing but the button press on
    // this bar.
    EXPECT_EQ(host.events, (std::vector<Event>{{kBarId, DISPID_MOUSEDOWN}}));
}

TEST_F(Wrappers, AThumbnailFileNameIsKeptUntilTheControlExists) {
    // No window is ever created here, so both names can only have been kept by the wrapper itself.
    CPictraEx player("C:\\clips\\one.avi");
    EXPECT_EQ(player.GetStoredFilename(), "C:\\clips\\one.avi");
    player.SetFilename("C:\\clips\\two.avi");
    EXPECT_EQ(player.GetStoredFilename(), "C:\\clips\\two.avi");
    EXPECT_EQ(player.GetSafeHwnd(), nullptr);
}

// Every control in its states on one panel, for the eye.
TEST_F(Wrappers, ScreenshotOfTheControlsInTheirStates) {
    // The buttons stand 80 pixels apart and are 72 wide, which leaves gaps of 8. Their ids are not
    // in the sink map, so nothing is recorded for them.
    auto normal = MakeButton(1401, CPoint(10, 10), false);
    auto hot = MakeButton(1402, CPoint(90, 10), false);
    auto pressed = MakeButton(1403, CPoint(170, 10), false);
    auto disabled = MakeButton(1404, CPoint(250, 10), false);
    auto checked = MakeButton(1405, CPoint(330, 10), true);
    disabled->Enable(FALSE);
    checked->SetCheck(TRUE);
    pressed->SetPressed(TRUE);
    const POINT over = CenterOf(hot->m_hWnd);
    // The mouse is moved last, after the other states are set, and stays there so that this button
    // is still hot in the picture.
    tt::MoveMouse(over.x, over.y);
    tt::PumpMessages();

    CFendraCtl edit;
    ASSERT_TRUE(edit.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 50, 190, 72), &host, 1410));
    edit.SetText("Channel 12");
    edit.SetForeColor(RGB(255, 255, 255));
    {
        CPictureHolder background;
        CResourceManager looks(2);
        ASSERT_TRUE(background.CreateFromBitmap(kDown));
        LPPICTUREDISP picture = background.GetPictureDispatch();
        edit.SetPicture(picture);
        // The test's reference ends here and the holder goes with the block, while the field is
        // drawn only later.
        picture->Release();
    }
    CFendraCtl readOnly;
    ASSERT_TRUE(readOnly.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(200, 50, 380, 72), &host, 1411));
    readOnly.SetText("read only");
    readOnly.SetReadOnly(1);
    readOnly.SetForeColor(RGB(128, 128, 128));

    CLumeth label;
    ASSERT_TRUE(label.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 84, 380, 120), &host, 1420));
    label.SetWordWrap(TRUE);
    label.SetForeColor(RGB(20, 40, 120));
    label.SetCaption("A text label that wraps its words when they do not fit on one line of the label.");

    const float levels[] = {40, 80, 100};
    std::vector<std::unique_ptr<CBrisko>> bars;
    for (int i = 0; i < 3; ++i) {
        bars.push_back(std::make_unique<CBrisko>());
        // Each bar is 18 pixels high and starts 22 below the one before: 128, 150 and 172, which
        // ends above the time-shift bar at 200.
        ASSERT_TRUE(bars.back()->Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 128 + i * 22, 250, 146 + i * 22),
                                        &host, 1430 + i));
        bars.back()->SetValue(levels[i]);
        // Only the third level, 100, reaches the warning and the other text.
        bars.back()->SetWarning(levels[i] >= 100 ? 1 : 0);
        bars.back()->SetText(levels[i] >= 100 ? "Full" : "Level");
    }
    CSarvil timeShift;
    ASSERT_TRUE(timeShift.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 200, 500, 220), &host, 1440));
    timeShift.SetMaxTime(3600);
    timeShift.SetStartPosition(600);
    timeShift.SetLivePosition(3000);
    // The play position lies 900 seconds behind the live one at 3000, which is the quarter of an
    // hour shown in the text.
    timeShift.SetPlayPosition(2100);
    timeShift.SetText("-00:15:00");

    // Outstanding painting is done and messages are handled before the shot, so no control is
    // caught half drawn.
    host.UpdateWindow();
    tt::PumpMessages();
    // An assertion inside the helper ends only the helper, so this wrapper is what stops the test.
    ASSERT_NO_FATAL_FAILURE(Shoot(host.m_hWnd, "activex_controls.png"));
    auto shot = tt::CaptureWindow(host.m_hWnd);
    ASSERT_NE(shot, nullptr);
    // The buttons' transparent corners show the panel, not magenta.
    const RECT buttons{0, 0, 420, 44};
    // The box reaches to 420 by 44 and so covers the last button, which ends at 402 by 36.
    EXPECT_EQ(tt::CountPixels(*shot, kMagenta, &buttons), 0);
}
