// Dialogs from the test program's own resource bundle: controls, fonts and dialog units, the dialog keys, modal
// loops, the control factory, creation data and the control helpers.
#include "UserTestSupport.h"
#include "testdata/user_fixture_ids.h"

#include "testing/Screen.h"
#include "user/modal.h"
#include "user/testhooks_user.h"
#include "win32/debug.h"
#include "win32/prefix.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace usertest;

namespace {

// Each test opens a dialog from a template and lets LoggingProc record what the dialog procedure
// receives, so the test can compare that log and the live windows with what the template asks for.
// The log lives in the fixture and is reached through the global g_log, because a dialog procedure
// has no object of its own; SetUp connects it and TearDown disconnects it after the windows are
// gone. Tests steer the procedure by setting the extra hook or the log's answer before they open a
// dialog. Injected keys go into the message queue and take effect once PumpDialog or a modal loop
// fetches them.
struct DialogLog {
    std::vector<UINT> messages;
    std::vector<int> commands;
    LPARAM initParam = 0;
    WPARAM initFocus = 0;
    BOOL initResult = TRUE;
    std::function<void(HWND, UINT, WPARAM, LPARAM)> extra;
};
// Null outside a running test, which LoggingProc answers with FALSE. It points at the fixture's
// own member, so assigning a new DialogLog to that member resets the log without breaking this
// pointer.
DialogLog* g_log = nullptr;

// Records the message, runs the test's hook, then gives the procedure's answer. FALSE leaves a
// message to the dialog's default handling, which is how WM_CLOSE can turn into an IDCANCEL
// command in the modal tests.
INT_PTR CALLBACK LoggingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!g_log)
        return FALSE;
    // Logged before the hook runs, so messages that the hook itself causes come later in the list
    // and the order of arrival is kept.
    g_log->messages.push_back(msg);
    if (g_log->extra)
        g_log->extra(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_INITDIALOG:
        g_log->initParam = lParam;
        g_log->initFocus = wParam;
        return g_log->initResult;
    case WM_COMMAND:
        // Only the id is kept and the notification code in the high word is dropped, so control
        // notifications are logged too. Tests therefore look at the last entry, or clear the list
        // first when they need an exact count.
        g_log->commands.push_back(LOWORD(wParam));
        return TRUE;
    default:
        return FALSE;
    }
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { g_log = &log_; }
    // The order matters: windows go first, while their procedure still has a log to write to, then
    // the queue is drained, and only then is g_log cleared. Resetting the factory keeps one test's
    // control factory out of the next test.
    void TearDown() override {
        for (HWND h : windows_) {
            // A test may already have destroyed a window, or it may have gone with its owner, so
            // each handle is checked before use.
            if (IsWindow(h))
                DestroyWindow(h);
        }
        Pump();
        g_log = nullptr;
        telvio::user::SetDialogControlFactory(nullptr);
    }
    // Creates a modeless dialog with LoggingProc and remembers it for TearDown. The result is null
    // when creation fails, which some tests expect; param arrives as the lParam of WM_INITDIALOG.
    HWND Open(int id, HWND parent = nullptr, LPARAM param = 0) {
        HWND h = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(id), parent, LoggingProc, param);
        if (h)
            windows_.push_back(h);
        return h;
    }
    // For windows made without Open. A null handle does no harm in the list, since IsWindow
    // rejects it in TearDown.
    HWND Keep(HWND h) {
        windows_.push_back(h);
        return h;
    }
    // Keys go through the dialog's keys as a program's loop sends them.
    static void PumpDialog(HWND dialog) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message that IsDialogMessageA has handled must not be dispatched again, or the key
            // would act twice. The loop runs until the queue is empty, so the effects can be
            // checked on return.
            if (!IsDialogMessageA(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }
    // Queues the key's down and up together and then pumps. A modifier injected beforehand without
    // its release stays held during this, which is how the Shift and Alt cases work.
    static void Press(HWND dialog, UINT key) {
        telvio::user::InjectKey(key, true);
        telvio::user::InjectKey(key, false);
        PumpDialog(dialog);
    }
    DialogLog log_;
    std::vector<HWND> windows_;
};

RECT ChildRect(HWND dialog, HWND child) {
    RECT r = WindowRect(child);
    // The RECT is passed as two points, its top left and bottom right corners, and converted from
    // screen to dialog client coordinates, the system in which a template places its controls.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string ClassOf(HWND hwnd) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof(name));
    return name;
}

} // namespace

TEST_F(DialogTest, TemplateBuildsTheControlsInDialogUnitsWithTheTemplateFont) {
    HWND dialog = Open(IDD_FORM, nullptr, 77);
    ASSERT_NE(dialog, nullptr) << GetLastError();
    EXPECT_EQ(ClassOf(dialog), "#32770");
    char title[64];
    GetWindowTextA(dialog, title, sizeof(title));
    EXPECT_STREQ(title, "Recording");
    EXPECT_FALSE(IsWindowVisible(dialog)); // the template has no WS_VISIBLE
    EXPECT_EQ(log_.initParam, 77);

    // The procedure hears of the font before WM_INITDIALOG, and gets no WM_CREATE.
    auto font = std::find(log_.messages.begin(), log_.messages.end(), static_cast<UINT>(WM_SETFONT));
    auto init = std::find(log_.messages.begin(), log_.messages.end(), static_cast<UINT>(WM_INITDIALOG));
    // Also fails if either message is missing: std::find then returns end(), which is not before
    // anything, and without WM_SETFONT the end would lie after WM_INITDIALOG.
    EXPECT_LT(font, init);
    EXPECT_EQ(std::count(log_.messages.begin(), log_.messages.end(), static_cast<UINT>(WM_CREATE)), 0);
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(dialogFont, nullptr);
    // The template names a font, so the dialog must have made its own instead of falling back to
    // the stock one.
    EXPECT_NE(dialogFont, GetStockObject(DEFAULT_GUI_FONT));

    struct Expect {
        int id;
        const char* cls;
        RECT dlu;
    };
    // Each rectangle holds edges in dialog units, not a size: {7, 9, 47, 17} is a control at 7,9
    // that is 40 wide and 8 high.
    const Expect expected[] = {
        {IDC_LABEL, "STATIC", {7, 9, 47, 17}},   {IDC_NAME, "Edit", {50, 7, 190, 21}},
        {IDC_RADIO1, "BUTTON", {7, 30, 57, 40}}, {IDC_LOUD, "BUTTON", {80, 30, 130, 40}},
        {IDOK, "BUTTON", {30, 96, 80, 110}},     {IDC_APPLY, "BUTTON", {140, 96, 190, 110}},
    };
    for (const auto& e : expected) {
        HWND c = GetDlgItem(dialog, e.id);
        ASSERT_NE(c, nullptr) << e.id;
        EXPECT_STRCASEEQ(ClassOf(c).c_str(), e.cls) << e.id;
        // Position and size convert separately, as the template gives them.
        RECT pos{e.dlu.left, e.dlu.top, 0, 0};
        // Converting the edges instead could differ by a pixel. With an average character 5 pixels
        // wide and rounding to nearest, a control from 7 to 57 has left 8.75, so 9, and width
        // 62.5, so 63, giving a right edge of 72; converting 57 directly gives 71.25, so 71.
        RECT size{0, 0, e.dlu.right - e.dlu.left, e.dlu.bottom - e.dlu.top};
        ASSERT_TRUE(MapDialogRect(dialog, &pos));
        ASSERT_TRUE(MapDialogRect(dialog, &size));
        RECT want{pos.left, pos.top, pos.left + size.right, pos.top + size.bottom};
        RECT got = ChildRect(dialog, c);
        EXPECT_TRUE(EqualRect(&got, &want))
            << e.id << ": " << got.left << "," << got.top << " " << got.right << "," << got.bottom;
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(c, WM_GETFONT, 0, 0)), dialogFont) << e.id;
        EXPECT_EQ(GetDlgCtrlID(c), e.id);
    }
    // Dialog units come from the font: 4 horizontal units are one average character.
    RECT unit{0, 0, 4, 8};
    MapDialogRect(dialog, &unit);
    // Ranges instead of exact values, because the pixel size follows from the font that is really
    // used. Eight vertical units are the character height.
    EXPECT_GE(unit.right, 4);
    EXPECT_LE(unit.right, 9);
    EXPECT_GE(unit.bottom, 10);
    EXPECT_LE(unit.bottom, 18);
    // The client area has the template's size; the frame goes around it.
    RECT client{};
    GetClientRect(dialog, &client);
    RECT size{0, 0, 200, 120};
    MapDialogRect(dialog, &size);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);
    // Template position is relative to the screen without an owner.
    RECT pos{20, 40, 0, 0};
    MapDialogRect(dialog, &pos);
    POINT origin{0, 0};
    // The template position is compared with the client area's origin, not with the window's
    // corner, which lies further out by the frame and caption.
    ClientToScreen(dialog, &origin);
    EXPECT_EQ(origin.x, pos.left);
    EXPECT_EQ(origin.y, pos.top);
    // WM_INITDIALOG answered TRUE: the first tab stop gets the focus when the dialog shows.
    EXPECT_EQ(reinterpret_cast<HWND>(log_.initFocus), GetDlgItem(dialog, IDC_NAME));
    ShowWindow(dialog, SW_SHOW);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_NAME));
}

TEST_F(DialogTest, TheShownDialogPaintsItsControls) {
    HWND dialog = Open(IDD_FORM);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);
    Pump();
    auto shot = telvio::testing::CaptureWindow(dialog);
    ASSERT_NE(shot, nullptr);
    const COLORREF text = GetSysColor(COLOR_BTNTEXT);
    // The label's text, the check box's text and the push button's caption are drawn where the template put them.
    for (int id : {IDC_LABEL, IDC_LOUD, IDOK}) {
        RECT r = WindowRect(GetDlgItem(dialog, id));
        RECT win = WindowRect(dialog);
        // The picture covers the whole window with its frame, so screen rectangles are moved by
        // the window's corner and not by that of the client area.
        OffsetRect(&r, -win.left, -win.top);
        // CountPixels looks for the button text colour inside the control's own rectangle, so text
        // drawn at the wrong place does not count.
        EXPECT_GT(telvio::testing::CountPixels(*shot, text, &r), 5) << id;
    }
    // Between the controls lies the dialog's face.
    RECT gap{0, 0, 4, 4};
    MapDialogRect(dialog, &gap);
    // The middle of the first 4 by 4 units in the client area. The controls start at 7 units from
    // the left, so only the background can be here.
    POINT p{gap.right / 2, gap.bottom / 2};
    ClientToScreen(dialog, &p);
    RECT win = WindowRect(dialog);
    EXPECT_EQ(SurfacePixel(dialog, p.x - win.left, p.y - win.top), GetSysColor(COLOR_BTNFACE));
    const std::string out = telvio::win32::PrefixRoot() + "/dialog_form.png";
    EXPECT_TRUE(telvio::testing::SaveWindowScreenshot(dialog, out));
}

// One dialog is used throughout, and each part starts from the focus, default button and check
// marks that the part before left behind. Moving a block changes what the later ones see.
TEST_F(DialogTest, TabEscEnterAndArrowsThroughIsDialogMessage) {
    HWND dialog = Open(IDD_FORM);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    HWND name = GetDlgItem(dialog, IDC_NAME);
    ASSERT_EQ(GetFocus(), name);

    struct Step {
        std::vector<UINT> keys; // VK_SHIFT is held for the keys after it
        int focusId;
    };
    // Each step starts where the last one ended. Tab goes from IDC_RADIO1 straight to IDC_LOUD,
    // because the other radio buttons are reached by the arrow keys and not by Tab.
    const Step steps[] = {
        {{VK_TAB}, IDC_RADIO1},          {{VK_TAB}, IDC_LOUD}, {{VK_TAB}, IDOK}, {{VK_TAB}, IDCANCEL},
        {{VK_TAB}, IDC_APPLY},           {{VK_TAB}, IDC_NAME}, // wraps round
        {{VK_SHIFT, VK_TAB}, IDC_APPLY},
    };
    for (const auto& s : steps) {
        bool shift = false;
        for (UINT k : s.keys) {
            if (k == VK_SHIFT) {
                telvio::user::InjectKey(VK_SHIFT, true);
                shift = true;
                continue;
            }
            Press(dialog, k);
        }
        // Shift is released only after all keys of the step, and the release is pumped so that the
        // next step starts with no modifier and an empty queue.
        if (shift) {
            telvio::user::InjectKey(VK_SHIFT, false);
            PumpDialog(dialog);
        }
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), s.focusId);
    }
    // A focused push button takes Enter and looks like the default meanwhile.
    EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog, IDC_APPLY), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    Press(dialog, VK_RETURN);
    ASSERT_FALSE(log_.commands.empty());
    EXPECT_EQ(log_.commands.back(), IDC_APPLY);

    // Elsewhere, Enter goes to the default button and it looks default again.
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(name), TRUE);
    EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    Press(dialog, VK_RETURN);
    EXPECT_EQ(log_.commands.back(), IDOK);
    // The answer packs the default id in the low word and the DC_HASDEFID mark in the high word.
    EXPECT_EQ(SendMessageA(dialog, DM_GETDEFID, 0, 0), MAKELRESULT(IDOK, DC_HASDEFID));
    SendMessageA(dialog, DM_SETDEFID, IDCANCEL, 0);
    Press(dialog, VK_RETURN);
    EXPECT_EQ(log_.commands.back(), IDCANCEL);
    EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog, IDCANCEL), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongA(GetDlgItem(dialog, IDOK), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    // A disabled default button makes Enter do nothing.
    EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
    // The log still holds the earlier commands, so an unchanged count is what shows that Enter
    // sent nothing.
    const size_t before = log_.commands.size();
    Press(dialog, VK_RETURN);
    EXPECT_EQ(log_.commands.size(), before);
    EnableWindow(GetDlgItem(dialog, IDCANCEL), TRUE);

    // Cleared so that the next check can demand exactly one command from Esc.
    log_.commands.clear();
    Press(dialog, VK_ESCAPE);
    ASSERT_EQ(log_.commands.size(), 1u);
    EXPECT_EQ(log_.commands[0], IDCANCEL);

    // Arrows move inside the radio group only, and an automatic radio button is checked as it is reached.
    SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_RADIO1)), TRUE);
    Press(dialog, VK_DOWN);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_RADIO2);
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_RADIO2), static_cast<UINT>(BST_CHECKED));
    // From IDC_RADIO2 the first press reaches IDC_RADIO3 and the second wraps to IDC_RADIO1; Up
    // then wraps the other way, back to IDC_RADIO3.
    Press(dialog, VK_DOWN);
    Press(dialog, VK_DOWN); // wraps inside the group
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_RADIO1);
    Press(dialog, VK_UP);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDC_RADIO3);
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_RADIO3), static_cast<UINT>(BST_CHECKED));
    // Checking an automatic radio button clears the others in its group, so the button that was
    // passed through is off again.
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_RADIO1), static_cast<UINT>(BST_UNCHECKED));

    // Mnemonics: Alt+L presses the check box, Alt+N moves to the control after the label.
    telvio::user::InjectKey(VK_MENU, true);
    Press(dialog, 'L');
    // Alt must be released and its message drained before the next mnemonic, or the key state
    // would carry over into the following checks.
    telvio::user::InjectKey(VK_MENU, false);
    PumpDialog(dialog);
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LOUD), static_cast<UINT>(BST_CHECKED));
    telvio::user::InjectKey(VK_MENU, true);
    Press(dialog, 'N');
    telvio::user::InjectKey(VK_MENU, false);
    PumpDialog(dialog);
    EXPECT_EQ(GetFocus(), name);
}

namespace {
// What the control answers to WM_GETDLGCODE, that is, which keys it claims from the dialog. Each
// case sets it before pressing its key.
UINT g_hungryCode = 0;
std::vector<WPARAM> g_hungryKeys;
// A control that claims whatever g_hungryCode says and records the key presses that get through to
// it. A key handled by the dialog produces no WM_KEYDOWN here, so an empty list means the dialog
// kept it.
LRESULT CALLBACK HungryProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_GETDLGCODE)
        return g_hungryCode;
    if (msg == WM_KEYDOWN)
        g_hungryKeys.push_back(wParam);
    if (msg == WM_LBUTTONDOWN)
        SetFocus(hwnd);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
} // namespace

TEST_F(DialogTest, TheFocusedControlKeepsTheKeysItClaims) {
    // The class has to exist before the dialog opens, because the template names it and creating
    // the control would fail otherwise.
    WNDCLASSA wc{};
    wc.lpfnWndProc = HungryProc;
    wc.lpszClassName = "KeyHungry";
    RegisterClassA(&wc);
    HWND dialog = Open(IDD_HUNGRY);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ClassOf(GetDlgItem(dialog, IDC_HUNGRY)), "KeyHungry");
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    HWND hungry = GetDlgItem(dialog, IDC_HUNGRY);
    ASSERT_EQ(GetFocus(), hungry);

    struct Case {
        UINT code;
        UINT key;
        bool controlGetsIt;
    };
    // A claim covers only its own keys: DLGC_WANTARROWS gets Down but leaves Tab to the dialog,
    // while DLGC_WANTALLKEYS also takes Enter and Esc. With no claim, Tab moves the focus, Esc
    // sends IDCANCEL and Enter sends IDOK.
    const Case cases[] = {
        {0, VK_TAB, false},
        {DLGC_WANTTAB, VK_TAB, true},
        {DLGC_WANTARROWS, VK_DOWN, true},
        {DLGC_WANTARROWS, VK_TAB, false},
        {DLGC_WANTALLKEYS, VK_RETURN, true},
        {DLGC_WANTALLKEYS, VK_ESCAPE, true},
        {0, VK_ESCAPE, false},
        {0, VK_RETURN, false},
    };
    for (const auto& c : cases) {
        g_hungryCode = c.code;
        g_hungryKeys.clear();
        log_.commands.clear();
        // A Tab that the dialog handled has moved the focus to IDOK, so every case first puts it
        // back on the control.
        SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(hungry), TRUE);
        Press(dialog, c.key);
        EXPECT_EQ(!g_hungryKeys.empty() && g_hungryKeys[0] == c.key, c.controlGetsIt)
            << "code " << c.code << " key " << c.key;
        if (!c.controlGetsIt && c.key == VK_TAB) {
            EXPECT_EQ(GetDlgCtrlID(GetFocus()), IDOK);
        }
        if (!c.controlGetsIt && c.key == VK_ESCAPE) {
            EXPECT_EQ(log_.commands, std::vector<int>{IDCANCEL});
        }
        if (!c.controlGetsIt && c.key == VK_RETURN) {
            EXPECT_EQ(log_.commands, std::vector<int>{IDOK});
        }
        if (c.controlGetsIt) {
            EXPECT_TRUE(log_.commands.empty());
        }
    }
    g_hungryCode = 0;
}

// No one sees the windows: a modal dialog is made, so its start-up runs and may name it, but neither shown nor
// run; it says so by its title on stderr and in the debugger output and ends cancelled. One its start-up ended
// keeps its own answer and says nothing.
TEST_F(DialogTest, UnseenModalDialogEndsCancelledAtOnceAndSaysSoByItsTitle) {
    telvio::user::SetSomeoneSeesWindowsForTesting(false);
    RegisterClassOnce("DialogOwner");
    HWND owner = Keep(Make("DialogOwner", WS_POPUP | WS_VISIBLE, {0, 0, 300, 200}));
    struct Case {
        const char* retitle; // set in WM_INITDIALOG, or the template's caption stays
        bool endsAtStart;
        INT_PTR expected;
        const char* told;
    };
    // The first two cases end with IDCANCEL and name the title as it stands after WM_INITDIALOG,
    // so the second reports the new title. The third calls EndDialog(7) while starting and so
    // keeps 7 and prints nothing.
    const Case cases[] = {
        {nullptr, false, IDCANCEL, "Recording: not shown [no display: answered Cancel]\n"},
        {"Channel 5 is locked", false, IDCANCEL, "Channel 5 is locked: not shown [no display: answered Cancel]\n"},
        {nullptr, true, 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        // Replaces the whole log, including the hook and the recorded messages, so nothing from
        // the previous case counts in this one.
        log_ = DialogLog{};
        bool shown = false, ran = false;
        log_.extra = [&](HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
            if (msg == WM_INITDIALOG) {
                if (c.retitle)
                    SetWindowTextA(hwnd, c.retitle);
                if (c.endsAtStart)
                    EndDialog(hwnd, 7);
                // Were the loop to run after all, this would end it with another answer.
                PostMessageA(hwnd, WM_APP, 0, 0);
            }
            if (msg == WM_SHOWWINDOW && wParam)
                shown = true;
            if (msg == WM_APP) {
                ran = true;
                EndDialog(hwnd, 42);
            }
        };
        // Cleared for each case so that a line from an earlier one cannot satisfy the search
        // below. Stderr is captured around the dialog call alone, because it is compared as a
        // whole.
        telvio::win32::ClearDebugOutputForTesting();
        ::testing::internal::CaptureStderr();
        const INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_FORM), owner, LoggingProc, 0);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(told, c.told);
        if (*c.told) {
            EXPECT_NE(telvio::win32::DebugOutputForTesting().find(c.told), std::string::npos);
        }
        EXPECT_FALSE(shown);
        EXPECT_FALSE(ran);
        EXPECT_TRUE(IsWindowEnabled(owner));
        // No modal loop may remain counted after the call, and the owner must be usable again,
        // even though the dialog was never run.
        EXPECT_EQ(telvio::user::ModalLoopDepth(), 0);
        for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
            EXPECT_NE(w.className, "#32770"); // the dialog went
    }
}

TEST_F(DialogTest, ModalDialogEndsByEndDialogFromAPostedMessageAndDisablesTheOwner) {
    RegisterClassOnce("DialogOwner");
    HWND owner = Keep(Make("DialogOwner", WS_POPUP | WS_VISIBLE, {0, 0, 300, 200}));
    SetForegroundWindow(owner);
    bool ownerWasDisabled = false;
    bool visibleWhileRunning = false;
    log_.extra = [&](HWND hwnd, UINT msg, WPARAM, LPARAM) {
        // A posted message is fetched only once the modal loop runs, so the WM_APP branch sees the
        // state during the loop: owner disabled and dialog visible. Checking in WM_INITDIALOG
        // would be too early.
        if (msg == WM_INITDIALOG)
            PostMessageA(hwnd, WM_APP, 0, 0);
        if (msg == WM_APP) {
            ownerWasDisabled = !IsWindowEnabled(owner);
            visibleWhileRunning = IsWindowVisible(hwnd) != FALSE;
            EndDialog(hwnd, 42);
        }
    };
    const INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_FORM), owner, LoggingProc, 5);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(log_.initParam, 5);
    EXPECT_TRUE(ownerWasDisabled);
    EXPECT_TRUE(visibleWhileRunning); // shown although the template is not WS_VISIBLE
    EXPECT_TRUE(IsWindowEnabled(owner));
    // The owner must be enabled again before the dialog goes, since a disabled window cannot take
    // the activation back.
    EXPECT_EQ(GetActiveWindow(), owner);
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
        EXPECT_NE(w.className, "#32770"); // the dialog went

    // Esc in the modal loop reaches the procedure through the dialog keys; WM_CLOSE becomes IDCANCEL too.
    for (UINT how : {0u, 1u}) {
        log_ = DialogLog{};
        log_.extra = [how](HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
            if (msg == WM_INITDIALOG)
                PostMessageA(hwnd, WM_APP, 0, 0);
            if (msg == WM_APP) {
                if (how == 0) {
                    telvio::user::InjectKey(VK_ESCAPE, true);
                    telvio::user::InjectKey(VK_ESCAPE, false);
                } else {
                    PostMessageA(hwnd, WM_CLOSE, 0, 0);
                }
            }
            if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
                EndDialog(hwnd, IDCANCEL);
        };
        EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_FORM), owner, LoggingProc, 0), IDCANCEL) << how;
    }
    // Ended while it starts: never shown; a quit message ends the loop and is posted again for the outer one.
    log_ = DialogLog{};
    bool shown = false;
    log_.extra = [&shown](HWND hwnd, UINT msg, WPARAM, LPARAM) {
        if (msg == WM_INITDIALOG)
            EndDialog(hwnd, 7);
        if (msg == WM_SHOWWINDOW)
            shown = true;
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_FORM), owner, LoggingProc, 0), 7);
    EXPECT_FALSE(shown);
    log_ = DialogLog{};
    // The quit message is posted during start-up, so the modal loop meets it without any EndDialog
    // call. The result is then 0, while the exit code 3 stays with the quit message.
    log_.extra = [](HWND, UINT msg, WPARAM, LPARAM) {
        if (msg == WM_INITDIALOG)
            PostQuitMessage(3);
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_FORM), owner, LoggingProc, 0), 0);
    MSG quit{};
    // The filter fetches only WM_QUIT, and removing it keeps it from reaching the loops that run
    // later in this test or in TearDown.
    EXPECT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 3u);
    EXPECT_TRUE(IsWindowEnabled(owner));

    // A dialog that is not in the bundle does not run.
    SetLastError(0);
    // Failure to create the dialog gives -1, distinct from the 0 of a loop ended by a quit
    // message. The last error is cleared first so that the code checked comes from this call.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), owner, LoggingProc, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_TRUE(IsWindowEnabled(owner));
}

namespace {
std::vector<std::string> g_factoryCalls;
HWND g_factoryResult = nullptr;
// A factory that succeeds: it records the class text it was given and creates a plain STATIC in
// its place. The template's id goes in through the menu argument, as for any child window, so
// GetDlgItem finds the control; the item's own style carries over its tab stop.
HWND MakeControl(HWND dialog, const telvio::resources::DialogItem& item, HINSTANCE) {
    g_factoryCalls.push_back(item.windowClass.text);
    RECT r{item.x, item.y, item.x + item.cx, item.y + item.cy};
    MapDialogRect(dialog, &r);
    g_factoryResult = CreateWindowExA(0, "STATIC", "ActiveX", WS_CHILD | WS_VISIBLE | item.style, r.left, r.top,
                                      r.right - r.left, r.bottom - r.top, dialog,
                                      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), nullptr, nullptr);
    return g_factoryResult;
}
// A factory that was asked but makes nothing. Its null result must fail the whole dialog.
HWND RefuseControl(HWND, const telvio::resources::DialogItem& item, HINSTANCE) {
    g_factoryCalls.push_back(item.windowClass.text);
    return nullptr;
}
} // namespace

// Runs the same template three times: with no factory, with one that refuses and with one that
// creates the control. Only the last may produce a dialog.
TEST_F(DialogTest, AClassIdItemGoesToTheControlFactoryAndFailsTheDialogWithoutOne) {
    const char* clsid = "{0C9E7A51-2B64-4F1D-9E0A-7F3B5C2D1E48}";
    g_factoryCalls.clear();
    SetLastError(0);
    EXPECT_EQ(Open(IDD_ACTIVEX), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    telvio::user::SetDialogControlFactory(RefuseControl);
    EXPECT_EQ(Open(IDD_ACTIVEX), nullptr);
    // Comparing with a list of one entry checks both the class id text and that the factory was
    // called exactly once.
    EXPECT_EQ(g_factoryCalls, std::vector<std::string>{clsid});
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
        EXPECT_NE(w.className, "#32770"); // no dialog is left behind
    // The log still covers both failed attempts, so this shows that neither got as far as
    // WM_INITDIALOG; earlier messages such as the font are allowed.
    EXPECT_TRUE(log_.messages.empty() || std::find(log_.messages.begin(), log_.messages.end(),
                                                   static_cast<UINT>(WM_INITDIALOG)) == log_.messages.end());

    g_factoryCalls.clear();
    telvio::user::SetDialogControlFactory(MakeControl);
    HWND dialog = Open(IDD_ACTIVEX);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(g_factoryCalls, std::vector<std::string>{clsid});
    HWND control = GetDlgItem(dialog, IDC_CONTROL);
    EXPECT_EQ(control, g_factoryResult);
    // The item is at 10,10 and measures 60 by 20. Its edges are converted in one call, just as
    // MakeControl does, so rounding agrees; change both together.
    RECT want{10, 10, 70, 30};
    MapDialogRect(dialog, &want);
    RECT got = ChildRect(dialog, control);
    EXPECT_TRUE(EqualRect(&got, &want));
    // It is a tab stop like any other control and has the dialog's font.
    EXPECT_EQ(reinterpret_cast<HWND>(log_.initFocus), control);
    EXPECT_EQ(SendMessageA(control, WM_GETFONT, 0, 0), SendMessageA(dialog, WM_GETFONT, 0, 0));
}

namespace {
std::vector<BYTE> g_createData;
bool g_createDataNull = false;
// Takes the creation data out of WM_CREATE: a WORD with the byte count, followed by that many
// bytes. With a null pointer g_createData keeps its old content, and g_createDataNull records the
// fact.
LRESULT CALLBACK DataProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        g_createDataNull = cs->lpCreateParams == nullptr;
        if (cs->lpCreateParams) {
            WORD n = 0;
            std::memcpy(&n, cs->lpCreateParams, sizeof(n));
            const BYTE* data = static_cast<const BYTE*>(cs->lpCreateParams) + sizeof(WORD);
            g_createData.assign(data, data + n);
        }
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A DLGTEMPLATE in memory with one item of the given class and creation data.
std::vector<BYTE> BuildTemplate(const char* className, const std::vector<BYTE>& creation, DWORD dialogStyle) {
    // The bytes follow the classic DLGTEMPLATE layout, in which fields have no names, only
    // positions. Reordering, adding or dropping a write shifts everything after it.
    std::vector<BYTE> t;
    // Writes the low byte first: 1040 is 0x0410 and becomes 0x10, 0x04. The dword helper likewise
    // writes the low word first.
    auto word = [&](WORD w) {
        t.push_back(static_cast<BYTE>(w & 0xFF));
        t.push_back(static_cast<BYTE>(w >> 8));
    };
    auto dword = [&](DWORD d) {
        word(static_cast<WORD>(d & 0xFFFF));
        word(static_cast<WORD>(d >> 16));
    };
    // Template strings are UTF-16 with a zero word at the end. Each char is simply widened, which
    // suits the plain ASCII names used here.
    auto text = [&](const char* s) {
        for (; *s; ++s)
            word(static_cast<BYTE>(*s));
        word(0);
    };
    // Style, extended style, item count, position and size, then menu, class and title. No font
    // follows the title, so dialogStyle must not contain DS_SETFONT, or the reader would take the
    // item's bytes for a font.
    dword(dialogStyle);
    dword(0);
    word(1); // one item
    word(0), word(0), word(100), word(50);
    word(0); // no menu
    word(0); // the dialog class
    text("Indirect");
    // An item must start on a 4-byte boundary. Here the fixed part takes 22 bytes and the title
    // 18, which makes 40 and needs no padding; a title one letter shorter would give 38 and two
    // bytes of it.
    while (t.size() % 4)
        t.push_back(0);
    dword(WS_CHILD | WS_VISIBLE | WS_TABSTOP);
    dword(0);
    word(4), word(4), word(40), word(12);
    word(1040);
    text(className);
    text("probe");
    // The count covers only the data bytes, not the count word itself, and DataProbeProc reads it
    // the same way. With no data it is 0 and ends the item.
    word(static_cast<WORD>(creation.size()));
    t.insert(t.end(), creation.begin(), creation.end());
    return t;
}
} // namespace

TEST_F(DialogTest, IndirectTemplateHandsTheCreationDataToTheControl) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DataProbeProc;
    wc.lpszClassName = "DataProbe";
    RegisterClassA(&wc);
    const std::vector<BYTE> data{1, 2, 3, 0xFE, 5, 6};
    auto t = BuildTemplate("DataProbe", data, WS_POPUP);
    g_createData.clear();
    HWND dialog =
        Keep(CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), nullptr, LoggingProc, 9));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(g_createData, data);
    EXPECT_EQ(log_.initParam, 9);
    // No font in the template: the system font's base units.
    RECT r{0, 0, 4, 8};
    MapDialogRect(dialog, &r);
    const LONG units = GetDialogBaseUnits();
    EXPECT_EQ(r.right, LOWORD(units));
    EXPECT_EQ(r.bottom, HIWORD(units));

    auto empty = BuildTemplate("DataProbe", {}, WS_POPUP);
    // Set to false first, so the check below passes only if a new WM_CREATE really arrived with a
    // null pointer. An item with a count of 0 must hand over no data at all.
    g_createDataNull = false;
    Keep(CreateDialogIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(empty.data()), nullptr, LoggingProc, 0));
    EXPECT_TRUE(g_createDataNull);
}

TEST_F(DialogTest, CentredDialogAndControlParentPanes) {
    HWND centred = Open(IDD_CENTERED);
    ASSERT_NE(centred, nullptr);
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    RECT r = WindowRect(centred);
    // Halving odd sums drops half a pixel on either side, so the two centres may differ by one.
    EXPECT_LE(std::abs((r.left + r.right) / 2 - (work.left + work.right) / 2), 1);
    EXPECT_LE(std::abs((r.top + r.bottom) / 2 - (work.top + work.bottom) / 2), 1);

    // A DS_CONTROL pane inside a dialog: a control parent whose controls join the dialog's tab order.
    HWND dialog = Open(IDD_FORM);
    ASSERT_NE(dialog, nullptr);
    // Not added to the fixture's list: the pane is a child of the dialog and is destroyed with it.
    HWND pane = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(IDD_PANE), dialog, LoggingProc, 0);
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(GetWindowLongA(pane, GWL_EXSTYLE) & WS_EX_CONTROLPARENT);
    // WS_CAPTION is made of two style bits, and this demands that both are clear, so the pane has
    // no border left from it either.
    EXPECT_FALSE(GetWindowLongA(pane, GWL_STYLE) & WS_CAPTION);
    EXPECT_EQ(GetParent(pane), dialog);
    HWND check = GetDlgItem(pane, IDC_PANE_CHECK);
    // The check box must be a tab stop to take part. The pane was created last, so its control
    // follows IDC_APPLY, and the order then wraps to IDC_NAME.
    SetWindowLongA(check, GWL_STYLE, GetWindowLongA(check, GWL_STYLE) | WS_TABSTOP);
    EXPECT_EQ(GetNextDlgTabItem(dialog, GetDlgItem(dialog, IDC_APPLY), FALSE), check);
    EXPECT_EQ(GetNextDlgTabItem(dialog, check, FALSE), GetDlgItem(dialog, IDC_NAME));
    EXPECT_EQ(GetNextDlgTabItem(dialog, GetDlgItem(dialog, IDC_NAME), TRUE), check);

    // Hidden and disabled controls are passed over; the first and last tab stops without a control.
    ShowWindow(GetDlgItem(dialog, IDC_LOUD), SW_HIDE);
    EnableWindow(GetDlgItem(dialog, IDOK), FALSE);
    // After IDC_RADIO1 come IDC_LOUD, now hidden, and IDOK, now disabled, so the next usable stop
    // is IDCANCEL.
    EXPECT_EQ(GetNextDlgTabItem(dialog, GetDlgItem(dialog, IDC_RADIO1), FALSE), GetDlgItem(dialog, IDCANCEL));
    EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, FALSE), GetDlgItem(dialog, IDC_NAME));
    EXPECT_EQ(GetNextDlgTabItem(dialog, nullptr, TRUE), check);
    EnableWindow(GetDlgItem(dialog, IDC_RADIO2), FALSE);
    // With IDC_RADIO2 disabled, both directions from IDC_RADIO1 lead to IDC_RADIO3: forwards by
    // skipping, backwards by wrapping round the group.
    EXPECT_EQ(GetNextDlgGroupItem(dialog, GetDlgItem(dialog, IDC_RADIO1), FALSE), GetDlgItem(dialog, IDC_RADIO3));
    EXPECT_EQ(GetNextDlgGroupItem(dialog, GetDlgItem(dialog, IDC_RADIO1), TRUE), GetDlgItem(dialog, IDC_RADIO3));
    EXPECT_EQ(GetNextDlgGroupItem(dialog, GetDlgItem(dialog, IDCANCEL), FALSE), GetDlgItem(dialog, IDC_APPLY));
}

TEST_F(DialogTest, ItemTextNumbersAndButtons) {
    HWND dialog = Open(IDD_FORM);
    ASSERT_NE(dialog, nullptr);
    struct Case {
        const char* text;
        BOOL isSigned;
        BOOL translated;
        UINT value;
    };
    // The limits depend on the sign flag: 4294967295 is the largest unsigned value and one more
    // fails, while signed text may run from -2147483648 to 2147483647. Spaces around the number
    // are accepted, but letters after it or an empty text are not, and a failure gives 0.
    const Case cases[] = {
        {"42", FALSE, TRUE, 42},
        {"  -17 ", TRUE, TRUE, static_cast<UINT>(-17)},
        {"-17", FALSE, FALSE, 0},
        {"4294967295", FALSE, TRUE, 4294967295u},
        {"4294967296", FALSE, FALSE, 0},
        {"2147483648", TRUE, FALSE, 0},
        {"-2147483648", TRUE, TRUE, 0x80000000u},
        {"12abc", FALSE, FALSE, 0},
        {"", FALSE, FALSE, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetDlgItemTextA(dialog, IDC_NAME, c.text));
        // Starts as the opposite of the expected result, so the check fails if the call leaves the
        // flag untouched.
        BOOL translated = !c.translated;
        EXPECT_EQ(GetDlgItemInt(dialog, IDC_NAME, &translated, c.isSigned), c.value) << c.text;
        EXPECT_EQ(translated, c.translated) << c.text;
    }
    SetDlgItemInt(dialog, IDC_NAME, static_cast<UINT>(-5), TRUE);
    char text[32];
    EXPECT_EQ(GetDlgItemTextA(dialog, IDC_NAME, text, sizeof(text)), 2u);
    EXPECT_STREQ(text, "-5");
    // The same 32 bits written as unsigned: 4294967296 - 5 = 4294967291.
    SetDlgItemInt(dialog, IDC_NAME, static_cast<UINT>(-5), FALSE);
    GetDlgItemTextA(dialog, IDC_NAME, text, sizeof(text));
    EXPECT_STREQ(text, "4294967291");
    // Old content is put in first to show that asking for a control that does not exist empties
    // the buffer as well as returning 0.
    std::strcpy(text, "stale");
    EXPECT_EQ(GetDlgItemTextA(dialog, 4242, text, sizeof(text)), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(SetDlgItemTextA(dialog, 4242, "x"));

    EXPECT_TRUE(CheckDlgButton(dialog, IDC_LOUD, BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LOUD), static_cast<UINT>(BST_CHECKED));
    EXPECT_FALSE(CheckDlgButton(dialog, 4242, BST_CHECKED));
    // Checks one button and clears the others whose ids lie between the first and the last given.
    CheckRadioButton(dialog, IDC_RADIO1, IDC_RADIO3, IDC_RADIO2);
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_RADIO2), static_cast<UINT>(BST_CHECKED));
    CheckRadioButton(dialog, IDC_RADIO1, IDC_RADIO3, IDC_RADIO3);
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_RADIO2), static_cast<UINT>(BST_UNCHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_RADIO3), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_LOUD), static_cast<UINT>(BST_CHECKED)); // outside the range

    // The dialog fields: a handled message answers DWLP_MSGRESULT, a handled WM_CTLCOLOR* the procedure's value.
    auto answer = [](HWND hwnd, UINT msg, WPARAM, LPARAM) -> INT_PTR {
        if (msg == WM_APP + 1)
            SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 99);
        if (msg == WM_APP || msg == WM_APP + 1)
            return TRUE;
        if (msg == WM_CTLCOLORDLG)
            return reinterpret_cast<INT_PTR>(GetStockObject(BLACK_BRUSH));
        return LoggingProc(hwnd, msg, 0, 0);
    };
    SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(static_cast<DLGPROC>(answer)));
    // The 5 must not come back from the WM_APP below: the stored result is reset before the
    // procedure is called, so a handled message that sets nothing answers 0.
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 5);
    EXPECT_EQ(SendMessageA(dialog, WM_APP, 0, 0), 0); // the procedure did not set it
    EXPECT_EQ(SendMessageA(dialog, WM_APP + 1, 0, 0), 99);
    EXPECT_EQ(SendMessageA(dialog, WM_CTLCOLORDLG, 0, 0), reinterpret_cast<LRESULT>(GetStockObject(BLACK_BRUSH)));
    // Puts the logging procedure back, which the DWLP_DLGPROC check below relies on.
    SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&LoggingProc));
    SetWindowLongPtrA(dialog, DWLP_USER, 1234);
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_USER), 1234);
    EXPECT_EQ(GetWindowLongPtrA(dialog, DWLP_DLGPROC), reinterpret_cast<LONG_PTR>(&LoggingProc));
    EXPECT_FALSE(EndDialog(reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x12345)), 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}
