// Property sheets over the real dialog manager: pages from a compiled bundle, a wizard walked with Next, Back
// and Finish by keys and clicks, and a tabbed sheet with Apply and Cancel.
#include "DialogTestSupport.h"

#include "mfc/CPropertySheet.h"

#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/modal.h"
#include "user/testhooks_user.h"
#include "win32/debug.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dialogtest::Scripted;
using dialogtest::Type;
namespace tt = telvio::testing;

namespace {

// Shared by all pages so that one list shows the order of notifications across them. The fixture
// empties it before each test.
std::vector<std::string> g_log;

// A page that logs its notifications and asks the sheet for its wizard buttons when shown.
class CLoggedPage : public CPropertyPage {
public:
    // The caption is a string resource id; with 0 the tab falls back to the caption in the page's
    // dialog template.
    CLoggedPage(UINT id, const char* name, DWORD buttons, UINT caption = 0)
        : CPropertyPage(id, caption), m_name(name), m_buttons(buttons) {}
    BOOL OnSetActive() override {
        g_log.push_back("show " + m_name);
        // Only a wizard has these buttons, so the same page classes can also serve the tabbed
        // sheet.
        if (GetParentSheet()->IsWizard())
            GetParentSheet()->SetWizardButtons(m_buttons);
        return CPropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        g_log.push_back("leave " + m_name);
        // The base call moves the controls' text into the members through DoDataExchange, so
        // skipping it would lose what was typed.
        return CPropertyPage::OnKillActive();
    }
    BOOL OnApply() override {
        g_log.push_back("apply " + m_name);
        return CPropertyPage::OnApply();
    }
    void OnReset() override { g_log.push_back("reset " + m_name); }
    LRESULT OnWizardNext() override { return m_jump; }
    std::string m_name;
    DWORD m_buttons;
    // Zero means the next page in order. A page's dialog id sends the wizard to that page instead.
    LRESULT m_jump = 0;
};

class CNamePage : public CLoggedPage {
public:
    CNamePage() : CLoggedPage(IDD_PAGE_FIRST, "first", PSWIZB_NEXT) {}
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_PAGE_NAME, m_strName); }
    // The starting text appears in the edit control, so a test that types a new name has to
    // replace it first.
    CString m_strName = "none";
};

class CCountPage : public CLoggedPage {
public:
    // Passes a caption id, unlike the other pages, so the tab test can tell a caption string from
    // a template caption.
    CCountPage() : CLoggedPage(IDD_PAGE_SECOND, "second", PSWIZB_BACK | PSWIZB_NEXT, IDS_SECOND_CAPTION) {}
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_PAGE_COUNT, m_count); }
    int m_count = 1;
};

class CReadyPage : public CLoggedPage {
public:
    CReadyPage() : CLoggedPage(IDD_PAGE_THIRD, "third", PSWIZB_BACK | PSWIZB_FINISH) {}
    void DoDataExchange(CDataExchange* pDX) override { DDX_Check(pDX, IDC_PAGE_READY, m_ready); }
    int m_ready = 0;
};

class PropertySheetTest : public dialogtest::TestDialogsTest {
protected:
    void SetUp() override {
        g_log.clear();
        TestDialogsTest::SetUp();
    }
    static void ClickItem(HWND dialog, int id) {
        // The click is injected at screen coordinates and goes through normal mouse input rather
        // than as a command sent to the dialog.
        POINT p = dialogtest::CenterOf(GetDlgItem(dialog, id));
        tt::Click(p.x, p.y);
    }
    static bool Usable(HWND dialog, int id) {
        HWND item = GetDlgItem(dialog, id);
        // A missing, hidden or disabled button all count as unusable, so a false result alone
        // doesn't tell which it was.
        return item && IsWindowVisible(item) && IsWindowEnabled(item);
    }
};

} // namespace

TEST_F(PropertySheetTest, WizardWalksWithNextBackAndFinishAndKeepsWhatWasEntered) {
    CNamePage first;
    CCountPage second;
    CReadyPage third;
    // Pages and sheet are locals, and the steps capture them by reference. They must therefore
    // live until DoModal returns.
    Scripted<CPropertySheet> sheet("Setup");
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.AddPage(&third);
    sheet.SetWizardMode();
    HWND h = nullptr;
    std::vector<int> pages;
    // Each step leaves the sheet in the state the next one expects, so their order matters. The
    // page index is recorded on entry to prove where the previous step led.
    sheet.m_steps = {
        [&] {
            h = sheet.m_hWnd;
            pages.push_back(sheet.GetActiveIndex());
            EXPECT_FALSE(Usable(h, ID_WIZBACK));
            EXPECT_TRUE(Usable(h, ID_WIZNEXT));
            EXPECT_FALSE(Usable(h, ID_WIZFINISH));
            EXPECT_EQ(GetFocus(), GetDlgItem(first.m_hWnd, IDC_PAGE_NAME));
            // Selects the initial "none", so typing replaces it instead of adding to it.
            SendMessageA(GetFocus(), EM_SETSEL, 0, -1);
            Type("tuner");
            tt::PressKey(VK_RETURN); // Next is the default button
        },
        [&] {
            pages.push_back(sheet.GetActiveIndex());
            EXPECT_TRUE(Usable(h, ID_WIZBACK));
            EXPECT_FALSE(IsWindowVisible(first.m_hWnd));
            // Going back leaves the second page and activates the first again, which adds a second
            // "show first" to the log.
            ClickItem(h, ID_WIZBACK);
        },
        [&] {
            pages.push_back(sheet.GetActiveIndex());
            char text[32] = {};
            GetDlgItemTextA(first.m_hWnd, IDC_PAGE_NAME, text, sizeof text);
            EXPECT_STREQ(text, "tuner"); // shown again from the member
            // Must be set before Next is pressed, as OnWizardNext returns it. The wizard then goes
            // from index 0 straight to 2.
            first.m_jump = IDD_PAGE_THIRD;
            sheet.PressButton(PSBTN_NEXT);
        },
        [&] {
            pages.push_back(sheet.GetActiveIndex());
            EXPECT_FALSE(IsWindowVisible(GetDlgItem(h, ID_WIZNEXT)));
            EXPECT_TRUE(Usable(h, ID_WIZFINISH));
            // Space acts on the focused control, so the check box needs the focus first.
            SetFocus(GetDlgItem(third.m_hWnd, IDC_PAGE_READY));
            tt::PressKey(VK_SPACE);  // checks Ready
            tt::PressKey(VK_RETURN); // Finish is now the default button
        },
    };
    EXPECT_EQ(sheet.DoModal(), ID_WIZFINISH);
    EXPECT_EQ(pages, (std::vector<int>{0, 1, 0, 2}));
    EXPECT_STREQ(first.m_strName, "tuner");
    EXPECT_EQ(third.m_ready, 1);
    // The second page appears just once because the jump passes it by. Finish leaves the last page
    // but calls no OnApply.
    EXPECT_EQ(g_log, (std::vector<std::string>{"show first", "leave first", "show second", "leave second", "show first",
                                               "leave first", "show third", "leave third"}));
    EXPECT_EQ(sheet.m_hWnd, nullptr);
    EXPECT_EQ(first.m_hWnd, nullptr);
}

TEST_F(PropertySheetTest, TabbedSheetAppliesChangedPagesAndCancelResetsThem) {
    CNamePage first;
    CCountPage second;
    Scripted<CPropertySheet> sheet("Options");
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    HWND h = nullptr;
    sheet.m_steps = {
        [&] {
            h = sheet.m_hWnd;
            char caption[32] = {};
            GetWindowTextA(h, caption, sizeof caption);
            EXPECT_STREQ(caption, "Options");
            char tab[32] = {};
            GetDlgItemTextA(h, AFX_IDC_TAB_FIRST, tab, sizeof tab);
            EXPECT_STREQ(tab, "First"); // the template's caption
            GetDlgItemTextA(h, AFX_IDC_TAB_FIRST + 1, tab, sizeof tab);
            EXPECT_STREQ(tab, "Second"); // the caption string
            // Nothing has changed yet, so Apply stays disabled until a page calls SetModified.
            EXPECT_FALSE(Usable(h, ID_APPLY_NOW));
            ClickItem(h, AFX_IDC_TAB_FIRST + 1);
        },
        [&] {
            EXPECT_EQ(sheet.GetActivePage(), &second);
            // Sets only the control. The member still holds 1 until Apply makes the page exchange
            // its data.
            SetDlgItemTextA(second.m_hWnd, IDC_PAGE_COUNT, "5");
            // Setting the text here does not mark the page as changed, so the step does it
            // explicitly.
            second.SetModified();
            EXPECT_TRUE(Usable(h, ID_APPLY_NOW));
            ClickItem(h, ID_APPLY_NOW);
        },
        [&] {
            // The member now holds the 5 from the control, and Apply is disabled again because
            // nothing is pending.
            EXPECT_EQ(second.m_count, 5);
            EXPECT_FALSE(Usable(h, ID_APPLY_NOW));
            tt::PressKey(VK_ESCAPE);
        },
    };
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // Apply first leaves the active page to collect its data, then calls OnApply on both pages,
    // even the unchanged one. Escape later resets both without leaving a page.
    EXPECT_EQ(g_log, (std::vector<std::string>{"show first", "leave first", "show second", "leave second",
                                               "apply first", "apply second", "reset first", "reset second"}));
}

// No one sees the windows: the wizard makes its first page but neither shows nor runs, and ends cancelled.
TEST_F(PropertySheetTest, UnseenWizardEndsCancelledAtOnceAndSaysSoByItsTitle) {
    telvio::user::SetSomeoneSeesWindowsForTesting(false);
    CNamePage first;
    CReadyPage second;
    Scripted<CPropertySheet> sheet("Setup");
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    sheet.SetWizardMode();
    // If this step ran, the result would be ID_WIZFINISH, so IDCANCEL below proves that the modal
    // loop never started.
    sheet.m_steps = {[&] { sheet.EndDialog(ID_WIZFINISH); }};
    telvio::win32::ClearDebugOutputForTesting();
    ::testing::internal::CaptureStderr();
    const INT_PTR result = sheet.DoModal();
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, IDCANCEL);
    // The first page is activated while the sheet is being built, but there is no "leave" because
    // nothing moves on from it.
    EXPECT_EQ(g_log, std::vector<std::string>{"show first"});
    EXPECT_EQ(told, "Setup: not shown [no display: answered Cancel]\n");
    EXPECT_EQ(sheet.m_hWnd, nullptr);
}
