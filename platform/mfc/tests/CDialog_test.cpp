// Dialogs through the real stack: templates of a compiled test bundle,
// shown by the dialog manager, painted by the controls, driven by injected keys and clicks.
#include "DialogTestSupport.h"

#include "testdata/dialogs_ids.h"

#include "mfc/CDialog.h"
#include "mfc/CEdit.h"
#include "mfc/CWinApp.h"

#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/modal.h"
#include "user/testhooks_user.h"
#include "win32/debug.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

using dialogtest::Scripted;
using dialogtest::Type;
namespace tt = telvio::testing;

namespace {

// A name dialog with its name member.
class CSaveNameDlg : public CDialog {
public:
    explicit CSaveNameDlg(CWnd* parent = nullptr, int maxChars = 64)
        : CDialog(IDD_SAVE_NAME, parent), m_maxChars(maxChars) {}
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_Control(pDX, IDC_SAVE_NAME, m_edit);
        DDX_Text(pDX, IDC_SAVE_NAME, m_strName);
        DDV_MaxChars(pDX, m_strName, m_maxChars);
    }
    CString m_strName;
    CEdit m_edit;
    int m_maxChars;

protected:
    // The template's buttons have ids of their own; they end the dialog as OK and Cancel do.
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CSaveNameDlg, CDialog)
ON_BN_CLICKED(IDC_SAVE_OK, OnOK)
ON_BN_CLICKED(IDC_SAVE_CANCEL, OnCancel)
END_MESSAGE_MAP()

using SaveNameDialogTest = dialogtest::TestDialogsTest;

// Where a control is, in the window's own pixel coordinates, and where the template says it must be.
RECT InWindow(HWND window, HWND control) {
    RECT w, c;
    GetWindowRect(window, &w);
    GetWindowRect(control, &c);
    OffsetRect(&c, -w.left, -w.top);
    return c;
}

// The dialog manager converts position and size each by the dialog's base units.
RECT TemplateRect(HWND dialog, int x, int y, int cx, int cy) {
    RECT r{x, y, cx, cy};
    MapDialogRect(dialog, &r);
    r.right += r.left;
    r.bottom += r.top;
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    RECT w;
    GetWindowRect(dialog, &w);
    OffsetRect(&r, origin.x - w.left, origin.y - w.top);
    return r;
}

long Differing(const telvio::gdi::Surface& shot, const RECT& area, COLORREF background) {
    long all = (area.right - area.left) * (area.bottom - area.top);
    return all - tt::CountPixels(shot, background, &area);
}

} // namespace

TEST_F(SaveNameDialogTest, SaveDialogPaintsItsControlsWhereTheTemplatePutsThemAndExchangesTheName) {
    CSaveNameDlg dlg;
    dlg.m_strName = "Evening news";
    ASSERT_TRUE(dlg.Create(IDD_SAVE_NAME));
    ASSERT_NE(dlg.m_edit.m_hWnd, nullptr); // DDX_Control subclassed the edit during OnInitDialog
    dlg.ShowWindow(SW_SHOW);
    dlg.UpdateWindow();
    tt::PumpMessages();

    // UpdateData(FALSE) in OnInitDialog put the member into the edit.
    CString shown;
    dlg.m_edit.GetWindowText(shown);
    EXPECT_STREQ(shown, "Evening news");

    struct Item {
        int id;
        int x, y, cx, cy;
        const char* text;
    } items[] = {
        {IDC_SAVE_LABEL, 10, 8, 166, 10, "Name:"},
        {IDC_SAVE_NAME, 10, 20, 166, 12, "Evening news"},
        {IDC_SAVE_OK, 70, 40, 50, 14, "OK"},
        {IDC_SAVE_CANCEL, 126, 40, 50, 14, "Cancel"},
    };
    EXPECT_TRUE(tt::SaveWindowScreenshot(dlg.m_hWnd, HostPath("SaveName.png")));
    auto shot = tt::CaptureWindow(dlg.m_hWnd);
    ASSERT_NE(shot, nullptr);
    const RECT first = TemplateRect(dlg.m_hWnd, 0, 0, 0, 0);
    // The dialog's own background, left of the label and between the controls.
    const COLORREF background = telvio::gdi::ColorFromPixel(shot->Pixel(first.left + 3, first.top + 3));
    EXPECT_EQ(background, GetSysColor(COLOR_BTNFACE));
    const RECT between = TemplateRect(dlg.m_hWnd, 10, 33, 166, 6);
    EXPECT_EQ(Differing(*shot, between, background), 0);
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        HWND control = GetDlgItem(dlg.m_hWnd, item.id);
        ASSERT_NE(control, nullptr);
        const RECT expected = TemplateRect(dlg.m_hWnd, item.x, item.y, item.cx, item.cy);
        const RECT actual = InWindow(dlg.m_hWnd, control);
        EXPECT_TRUE(EqualRect(&expected, &actual))
            << expected.left << "," << expected.top << " " << expected.right << "," << expected.bottom << " vs "
            << actual.left << "," << actual.top << " " << actual.right << "," << actual.bottom;
        char text[64] = {};
        GetWindowTextA(control, text, sizeof text);
        EXPECT_STREQ(text, item.text);
        // Painted: the control's pixels are not the dialog background, and its text is drawn in the text colour.
        EXPECT_GT(Differing(*shot, actual, background), (actual.right - actual.left) / 2);
        EXPECT_GT(tt::CountPixels(*shot, GetSysColor(COLOR_WINDOWTEXT), &actual), 5);
    }
    // The edit's inside is the window colour around the text.
    const RECT edit = InWindow(dlg.m_hWnd, dlg.m_edit.m_hWnd);
    EXPECT_GT(tt::CountPixels(*shot, GetSysColor(COLOR_WINDOW), &edit), (edit.right - edit.left) * 4);

    // Typed keys replace the selected text; UpdateData(TRUE) reads them back.
    dlg.m_edit.SetFocus();
    dlg.m_edit.SetSel(0, -1);
    Type("radio 4");
    tt::PumpMessages();
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_STREQ(dlg.m_strName, "radio 4");
    dlg.DestroyWindow();
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(SaveNameDialogTest, DoModalEndsByKeysAndClicksWithTheirResults) {
    struct Case {
        const char* name;
        std::function<void(CSaveNameDlg&)> act;
        INT_PTR result;
        const char* member;
    } cases[] = {
        {"Esc", [](CSaveNameDlg&) { tt::PressKey(VK_ESCAPE); }, IDCANCEL, "old"},
        {"typing and Enter",
         [](CSaveNameDlg& d) {
             d.m_edit.SetSel(0, -1);
             Type("news");
             tt::PressKey(VK_RETURN);
         },
         IDOK, "news"},
        {"click on OK",
         [](CSaveNameDlg& d) {
             POINT p = dialogtest::CenterOf(GetDlgItem(d.m_hWnd, IDC_SAVE_OK));
             tt::Click(p.x, p.y);
         },
         IDOK, "old"},
        {"typing and a click on Cancel",
         [](CSaveNameDlg& d) {
             d.m_edit.SetSel(0, -1);
             Type("lost");
             POINT p = dialogtest::CenterOf(GetDlgItem(d.m_hWnd, IDC_SAVE_CANCEL));
             tt::Click(p.x, p.y);
         },
         IDCANCEL, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWnd owner;
        ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300,
                                   200, nullptr, nullptr));
        Scripted<CSaveNameDlg> dlg(&owner);
        dlg.m_strName = "old";
        bool ownerDisabled = false;
        dlg.m_steps = {[&] {
            ownerDisabled = !owner.IsWindowEnabled();
            EXPECT_TRUE(dlg.IsWindowVisible());
            c.act(dlg);
        }};
        INT_PTR result = dlg.DoModal();
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(dlg.m_strName, c.member);
        EXPECT_TRUE(ownerDisabled);
        EXPECT_TRUE(owner.IsWindowEnabled());
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        owner.DestroyWindow();
    }
}

// The name field holding a count from 1 to 10.
class CCountDlg : public CSaveNameDlg {
public:
    using CSaveNameDlg::CSaveNameDlg;
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Control(pDX, IDC_SAVE_NAME, m_edit);
        DDX_Text(pDX, IDC_SAVE_NAME, m_count);
        DDV_MinMaxInt(pDX, m_count, 1, 10);
    }
    int m_count = 3;
};

TEST_F(SaveNameDialogTest, FailedValidationKeepsTheModalDialogOpenOnTheField) {
    Scripted<CCountDlg> dlg;
    dialogtest::WindowTextRecorder texts;
    bool stayedOpen = false, focusOnField = false;
    CString selectedText;
    dlg.m_steps = {[&] {
                       dlg.m_edit.SetSel(0, -1);
                       Type("42");
                       tt::PressKey(VK_RETURN); // OK: the check fails and a message box gives the range
                       tt::PressKey(VK_RETURN); // answers the message box
                   },
                   [&] {
                       stayedOpen = dlg.IsWindowVisible();
                       focusOnField = GetFocus() == dlg.m_edit.m_hWnd;
                       int start = 0, end = 0;
                       dlg.m_edit.GetSel(start, end);
                       CString text;
                       dlg.m_edit.GetWindowText(text);
                       selectedText = text.Mid(start, end - start);
                       Type("7"); // replaces the selected text
                       tt::PressKey(VK_RETURN);
                   }};
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(texts.Saw("Please enter an integer between 1 and 10."));
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(focusOnField);
    EXPECT_STREQ(selectedText, "42");
    EXPECT_EQ(dlg.m_count, 7);
}

TEST_F(SaveNameDialogTest, DoModalTakesTheTemplateFromTheCurrentResourceModule) {
    CSaveNameDlg dlg;
    AfxSetResourceHandle(previous_); // the test program's own module has no such dialog
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    AfxSetResourceHandle(dialogs_);
}

namespace {

// A top-level window that counts the mouse presses that reach it.
class CPressCounter : public CWnd {
public:
    int m_presses = 0;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_LBUTTONDOWN || message == WM_NCLBUTTONDOWN)
            ++m_presses;
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

POINT CentreOfWindow(HWND hWnd) {
    RECT r{};
    GetWindowRect(hWnd, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

} // namespace

// A box opens centred over what it belongs to, and that window takes no click while the box is up: the given
// parent, else the main window's last active popup (a page over a hidden main window), else the work area. The
// top of the owner's own chain goes disabled with it.
TEST_F(SaveNameDialogTest, ModalBoxIsCentredOverItsOwnerWhichTakesNoClickMeanwhile) {
    enum class Owner { Parent, ParentOffScreen, PageOfMain, ActivePageOfHiddenMain, None };
    struct Case {
        const char* name;
        Owner owner;
    } cases[] = {
        {"the given parent", Owner::Parent},
        {"a parent kept off every screen: the work area", Owner::ParentOffScreen},
        {"a page the main window owns: both disabled", Owner::PageOfMain},
        {"no parent: the main window's active page", Owner::ActivePageOfHiddenMain},
        {"no parent and a hidden main window: the work area", Owner::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWinApp app;
        CPressCounter main;
        const bool given = c.owner != Owner::ActivePageOfHiddenMain && c.owner != Owner::None;
        const DWORD mainStyle = WS_OVERLAPPEDWINDOW | (given ? WS_VISIBLE : 0);
        ASSERT_TRUE(main.CreateEx(0, AfxRegisterWndClass(0), "Main", mainStyle, 0, 0, 200, 100, nullptr, nullptr));
        app.m_pMainWnd = &main;
        CPressCounter page;
        ASSERT_TRUE(page.CreateEx(0, AfxRegisterWndClass(0), "Page", WS_POPUP | WS_CAPTION | WS_VISIBLE, 600, 380, 360,
                                  300, main.m_hWnd, nullptr));
        page.SetActiveWindow();
        const bool onPage = c.owner == Owner::PageOfMain || c.owner == Owner::ActivePageOfHiddenMain;
        CPressCounter* expectedOwner = onPage ? &page : given ? &main : nullptr;
        if (c.owner == Owner::None)
            page.ShowWindow(SW_HIDE);
        if (c.owner == Owner::Parent)
            main.MoveWindow(40, 300, 420, 320);
        if (c.owner == Owner::ParentOffScreen)
            main.MoveWindow(-10000, -10000, 112, 27);

        Scripted<CSaveNameDlg> dlg(c.owner == Owner::PageOfMain ? &page : given ? &main : nullptr);
        POINT centre{}, expected{};
        HWND owner = nullptr;
        bool ownerDisabled = false, mainDisabled = false, stillActive = false;
        int pressesBefore = 0;
        dlg.m_steps = {
            [&] {
                centre = CentreOfWindow(dlg.m_hWnd);
                owner = ::GetWindow(dlg.m_hWnd, GW_OWNER);
                if (expectedOwner)
                    ownerDisabled = !expectedOwner->IsWindowEnabled();
                mainDisabled = !main.IsWindowEnabled();
                const bool onScreen = expectedOwner && c.owner != Owner::ParentOffScreen;
                if (onScreen) {
                    expected = CentreOfWindow(expectedOwner->m_hWnd);
                    pressesBefore = expectedOwner->m_presses;
                    RECT r{};
                    expectedOwner->GetWindowRect(&r);
                    tt::Click(r.left + 12, r.bottom - 12); // on the owner, beside the box
                }
                // Wakes the loop for the next step whatever became of the click.
                ::PostMessageA(dlg.m_hWnd, WM_NULL, 0, 0);
                if (!onScreen) {
                    MONITORINFO info{};
                    info.cbSize = sizeof info;
                    GetMonitorInfoA(MonitorFromWindow(dlg.m_hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
                    expected = {(info.rcWork.left + info.rcWork.right) / 2, (info.rcWork.top + info.rcWork.bottom) / 2};
                }
            },
            [&] {
                stillActive = ::GetActiveWindow() == dlg.m_hWnd;
                dlg.EndDialog(IDCANCEL); // not by a key: that goes where the click put the activation
            }};
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_NEAR(centre.x, expected.x, 1);
        EXPECT_NEAR(centre.y, expected.y, 1);
        if (expectedOwner) {
            EXPECT_EQ(owner, expectedOwner->m_hWnd);
            EXPECT_TRUE(ownerDisabled);
            EXPECT_EQ(expectedOwner->m_presses, pressesBefore) << "the click reached the owner";
            EXPECT_TRUE(stillActive);
            EXPECT_TRUE(expectedOwner->IsWindowEnabled());
            EXPECT_EQ(::GetActiveWindow(), expectedOwner->m_hWnd) << "the activation did not go back to the owner";
            EXPECT_TRUE(mainDisabled) << "the main window took input under the box";
            EXPECT_TRUE(main.IsWindowEnabled());
        }
        app.m_pMainWnd = nullptr;
        page.DestroyWindow();
        main.DestroyWindow();
    }
}

// No one sees the windows: the dialog is made, so its start-up runs and gives it its title, but it is neither
// shown nor run. It says so on stderr and in the debugger output, ends cancelled, and gives its owner back.
TEST_F(SaveNameDialogTest, UnseenDoModalEndsCancelledAtOnceAndSaysSoByItsTitle) {
    struct CTitledDlg : CSaveNameDlg {
        using CSaveNameDlg::CSaveNameDlg;
        BOOL OnInitDialog() override {
            initialised = true;
            SetWindowText("Name the recording");
            return CSaveNameDlg::OnInitDialog();
        }
        bool initialised = false;
    };
    telvio::user::SetSomeoneSeesWindowsForTesting(false);
    CWnd owner;
    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 200,
                               nullptr, nullptr));
    Scripted<CTitledDlg> dlg(&owner);
    bool ran = false;
    // Were the loop to run after all, its first idle turn would end the dialog as OK.
    dlg.m_steps = {[&] {
        ran = true;
        dlg.EndDialog(IDOK);
    }};
    telvio::win32::ClearDebugOutputForTesting();
    ::testing::internal::CaptureStderr();
    const INT_PTR result = dlg.DoModal();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(dlg.initialised);
    EXPECT_FALSE(ran);
    const std::string line = "Name the recording: not shown [no display: answered Cancel]\n";
    EXPECT_EQ(told, line);
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find(line), std::string::npos);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_TRUE(owner.IsWindowEnabled());
    EXPECT_EQ(telvio::user::ModalLoopDepth(), 0);
    owner.DestroyWindow();
}
