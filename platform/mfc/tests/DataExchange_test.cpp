// Data exchange through a dialog of a compiled test bundle: every DDX_ form shows its member in the control
// and reads it back; texts that do not parse and values outside their bounds fail with their message, keep the
// focus on the control and keep the member.
#include "DialogTestSupport.h"

#include "mfc/CComboBox.h"
#include "mfc/CDialog.h"
#include "mfc/CListBox.h"
#include "mfc/CScrollBar.h"

#include "testing/MessageBoxes.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using dialogtest::Scripted;
using dialogtest::Type;
namespace tt = telvio::testing;

namespace {

class CExchangeDlg : public CDialog {
public:
    CExchangeDlg() : CDialog(IDD_EXCHANGE) {}
    // Runs in both directions: UpdateData(FALSE) shows the members, UpdateData(TRUE) reads them
    // back. The controls are attached first. A field that fails ends the pass by an exception, so
    // the fields listed after it are not read.
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_Control(pDX, IDC_LIST, m_list);
        DDX_Control(pDX, IDC_COMBO, m_combo);
        DDX_Control(pDX, IDC_DROPLIST, m_dropList);
        DDX_Control(pDX, IDC_SCROLL, m_scroll);
        DDX_Text(pDX, IDC_TEXT, m_text);
        // Has to follow the exchange of the same field directly, because a validator acts on the
        // control exchanged last.
        DDV_MaxChars(pDX, m_text, 8);
        exchange(pDX);
        DDX_Check(pDX, IDC_CHECK, m_check);
        DDX_Radio(pDX, IDC_RADIO_ONE, m_radio);
        DDX_LBString(pDX, IDC_LIST, m_listText);
        DDX_CBString(pDX, IDC_COMBO, m_comboText);
        DDX_CBIndex(pDX, IDC_DROPLIST, m_dropIndex);
        DDX_Scroll(pDX, IDC_SCROLL, m_scrollPos);
    }
    BOOL OnInitDialog() override {
        // The lists are filled before the data is shown.
        for (const char* s : {"alpha", "beta", "gamma"}) {
            ::SendDlgItemMessageA(m_hWnd, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
            ::SendDlgItemMessageA(m_hWnd, IDC_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
            ::SendDlgItemMessageA(m_hWnd, IDC_DROPLIST, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        }
        ::SetScrollRange(::GetDlgItem(m_hWnd, IDC_SCROLL), SB_CTL, 0, 100, FALSE);
        // The base class runs the first UpdateData(FALSE), which also attaches the control
        // members. That is why the code above reaches the controls by their IDs, and why "beta",
        // index 2 and position 40 need the items and the range to be in place.
        return CDialog::OnInitDialog();
    }

    // The number field, exchanged by the test's choice of DDX_/DDV_ pair.
    std::function<void(CDataExchange*)> exchange = [](CDataExchange*) {};
    CString m_text = "abc";
    int m_check = 1;
    // Zero-based place within the radio group: 2 is the third button.
    int m_radio = 2;
    CString m_listText = "beta";
    CString m_comboText = "free text";
    int m_dropIndex = 2;
    int m_scrollPos = 40;
    CListBox m_list;
    CComboBox m_combo;
    CComboBox m_dropList;
    CScrollBar m_scroll;
};

class DataExchangeTest : public dialogtest::TestDialogsTest {
protected:
    // Reads at most 127 characters, which is plenty for the texts used here.
    static CString Text(HWND hWnd) {
        char text[128] = {};
        ::GetWindowTextA(hWnd, text, sizeof text);
        return text;
    }
};

} // namespace

TEST_F(DataExchangeTest, EveryFormShowsItsMemberAndReadsTheControlBack) {
    CExchangeDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_EXCHANGE));
    HWND h = dlg.m_hWnd;
    // Shown by OnInitDialog.
    EXPECT_STREQ(Text(GetDlgItem(h, IDC_TEXT)), "abc");
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_CHECK), BST_CHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_RADIO_ONE), BST_UNCHECKED);
    // The member's 2 checks the third button of the group and leaves the first one clear.
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_RADIO_THREE), BST_CHECKED);
    EXPECT_EQ(dlg.m_list.GetCurSel(), 1);
    EXPECT_STREQ(Text(dlg.m_combo.m_hWnd), "free text"); // no item: the edit field shows the text
    EXPECT_EQ(dlg.m_dropList.GetCurSel(), 2);
    EXPECT_EQ(dlg.m_scroll.GetScrollPos(), 40);
    // DDV_MaxChars limits the edit while showing.
    EXPECT_EQ(::SendDlgItemMessageA(h, IDC_TEXT, EM_GETLIMITTEXT, 0, 0), 8);

    // The user changes every control.
    ::SetDlgItemTextA(h, IDC_TEXT, "changed");
    dlg.CheckDlgButton(IDC_CHECK, BST_UNCHECKED);
    ::CheckRadioButton(h, IDC_RADIO_ONE, IDC_RADIO_THREE, IDC_RADIO_TWO);
    dlg.m_list.SetCurSel(2);
    dlg.m_combo.SetCurSel(0);
    dlg.m_dropList.SetCurSel(1);
    dlg.m_scroll.SetScrollPos(75);
    // TRUE means that every field was read and passed its check; only then are all the members
    // below up to date.
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_STREQ(dlg.m_text, "changed");
    EXPECT_EQ(dlg.m_check, 0);
    // The second button of the group reads as 1.
    EXPECT_EQ(dlg.m_radio, 1);
    EXPECT_STREQ(dlg.m_listText, "gamma");
    EXPECT_STREQ(dlg.m_comboText, "alpha");
    EXPECT_EQ(dlg.m_dropIndex, 1);
    EXPECT_EQ(dlg.m_scrollPos, 75);

    // No radio checked reads -1; a combo text that starts an item selects that item.
    ::CheckRadioButton(h, IDC_RADIO_ONE, IDC_RADIO_THREE, 0);
    ASSERT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.m_radio, -1);
    dlg.m_comboText = "gam";
    ASSERT_TRUE(dlg.UpdateData(FALSE));
    EXPECT_EQ(dlg.m_combo.GetCurSel(), 2);
    dlg.DestroyWindow();
}

// Runs each text through a dialog of its own, so that no case sees what the one before it left
// behind. Texts fail in two ways: they do not parse as the type, as "12abc" or "3000000000", which
// is above the largest int of 2147483647, or they parse but lie outside the bounds, as 150 against
// 100 or 99.5 against 50.5. "1e39" belongs to the first kind, since a float ends near 3.4e38.
TEST_F(DataExchangeTest, NumbersParseOrFailWithTheirMessage) {
    enum Kind { Int, Unsigned, Float, Double };
    struct Case {
        Kind kind;
        const char* text;
        bool ok;
        double value;        // when ok
        const char* message; // when not
    } cases[] = {
        {Int, " -42 ", true, -42, nullptr},
        {Int, "+7", true, 7, nullptr},
        {Int, "12abc", false, 0, "Please enter an integer."},
        {Int, "", false, 0, "Please enter an integer."},
        {Int, "3000000000", false, 0, "Please enter an integer."},
        {Int, "150", false, 0, "Please enter an integer between -100 and 100."},
        {Unsigned, "4000000000", true, 4000000000.0, nullptr},
        {Unsigned, "-1", false, 0, "Please enter a positive integer."},
        {Float, "2.5", true, 2.5, nullptr},
        {Float, "1e39", false, 0, "Please enter a number."},
        {Double, "-1.25e2", true, -125, nullptr},
        {Double, "0x10", false, 0, "Please enter a number."},
        {Double, "nan", false, 0, "Please enter a number."},
        {Double, "99.5", false, 0, "Please enter a number between -200 and 50.5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CExchangeDlg dlg;
        // All four variables start at 5, which lies within both pairs of bounds and shows as "5"
        // for each type, so one check of the first display serves every case.
        int i = 5;
        UINT u = 5;
        float f = 5;
        double d = 5;
        // Set before Create, because the dialog already runs an exchange while it is being
        // initialised. The variables are captured by reference, so what UpdateData reads can be
        // compared afterwards.
        dlg.exchange = [&](CDataExchange* pDX) {
            switch (c.kind) {
            case Int:
                DDX_Text(pDX, IDC_NUMBER, i);
                DDV_MinMaxInt(pDX, i, -100, 100);
                break;
            case Unsigned:
                DDX_Text(pDX, IDC_NUMBER, u);
                break;
            case Float:
                DDX_Text(pDX, IDC_NUMBER, f);
                break;
            case Double:
                DDX_Text(pDX, IDC_NUMBER, d);
                DDV_MinMaxDouble(pDX, d, -200, 50.5);
                break;
            }
        };
        ASSERT_TRUE(dlg.Create(IDD_EXCHANGE));
        EXPECT_STREQ(Text(GetDlgItem(dlg.m_hWnd, IDC_NUMBER)), "5");
        ::SetDlgItemTextA(dlg.m_hWnd, IDC_NUMBER, c.text);
        dlg.ShowWindow(SW_SHOW);
        // Moves the focus away from the number field; otherwise the later check could not tell
        // whether the failure had brought it back.
        dlg.GotoDlgCtrl(dlg.GetDlgItem(IDC_TEXT));
        tt::PumpMessages();
        // The message box of a failure is answered with Enter once it shows.
        tt::BoxAnswerer answerer({tt::SystemMessageBox()}, tt::PressKeyOn(VK_RETURN));
        answerer.OnlyTheFirst();
        // On a failure this call stays inside the message box until it is answered, so the
        // answerer has to be in place before it.
        BOOL saved = dlg.UpdateData(TRUE);
        EXPECT_EQ(saved, c.ok);
        // A text that parses must show no box at all, and a failing one exactly one.
        EXPECT_EQ(answerer.Seen().size(), c.ok ? 0u : 1u);
        if (c.ok) {
            // Picks the variable that the case's exchange filled. An int, an unsigned int and a
            // float all convert to double without loss.
            double got = c.kind == Int ? i : c.kind == Unsigned ? u : c.kind == Float ? f : d;
            EXPECT_DOUBLE_EQ(got, c.value);
        } else {
            EXPECT_EQ(answerer.Texts(), std::vector<std::string>{c.message});
            // The focus is back on the field, its text selected for retyping.
            EXPECT_EQ(GetFocus(), GetDlgItem(dlg.m_hWnd, IDC_NUMBER));
            DWORD end = 0;
            ::SendDlgItemMessageA(dlg.m_hWnd, IDC_NUMBER, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&end));
            // The selection has to end behind the last character: 3 for "150", and 0 for the empty
            // text.
            EXPECT_EQ(static_cast<int>(end), std::strlen(c.text));
        }
        tt::PumpMessages();
        dlg.DestroyWindow();
    }
}
