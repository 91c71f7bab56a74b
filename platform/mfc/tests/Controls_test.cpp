// The control classes over real controls: owner-drawn lists drawn and measured by their own objects through
// reflected messages, and the wrappers' calls reaching the edit, combo box, button and scroll bar.
#include "DialogTestSupport.h"

#include "mfc/CButton.h"
#include "mfc/CComboBox.h"
#include "mfc/CDialog.h"
#include "mfc/CEdit.h"
#include "mfc/CListBox.h"
#include "mfc/CScrollBar.h"
#include "mfc/CStatic.h"

#include "testing/Prefix.h"
#include "testing/Screen.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace tt = telvio::testing;

namespace {

// Each colour serves twice, as the item data a row is painted from and as the pixel value searched
// for in the capture.
constexpr COLORREF kColors[] = {RGB(255, 0, 0), RGB(0, 200, 0), RGB(0, 0, 255)};

// Rows 12, 18 and 24 pixels high, each filled with the colour in its item data.
class CColorList : public CListBox {
public:
    // The list asks for the height while the item is being added, before the test sets its item
    // data, so the height depends on the index alone: 12, 18 and 24 for rows 0 to 2.
    void MeasureItem(LPMEASUREITEMSTRUCT mis) override { mis->itemHeight = 12 + 6 * mis->itemID; }
    // Fills the whole item rectangle and draws no text, selection or focus mark, which lets the
    // test expect every pixel of a row in its colour. An item ID of -1 stands for a list without
    // items, where there is no item data to paint from; such a call still counts as a draw.
    void DrawItem(LPDRAWITEMSTRUCT dis) override {
        ++m_draws;
        if (dis->itemID == static_cast<UINT>(-1))
            return;
        HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(dis->itemData));
        FillRect(dis->hDC, &dis->rcItem, brush);
        DeleteObject(brush);
    }
    // Keeps the item data of each removed row, by which the test tells which row went.
    void DeleteItem(LPDELETEITEMSTRUCT del) override { m_deleted.push_back(static_cast<COLORREF>(del->itemData)); }
    int m_draws = 0;
    std::vector<COLORREF> m_deleted;
};

class COwnerDrawDlg : public CDialog {
public:
    COwnerDrawDlg() : CDialog(IDD_OWNERDRAW) {}
    // Attaches m_list to the dialog's list box. Only from then on do the reflected messages reach
    // the overrides above, so rows may be added only after Create has run this exchange.
    void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_COLORS, m_list); }
    CColorList m_list;
};

class ControlsTest : public dialogtest::ParentWindowTest {};

} // namespace

TEST_F(ControlsTest, OwnerDrawnListMeasuresDrawsAndDeletesThroughItsOwnObject) {
    COwnerDrawDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_OWNERDRAW));
    ASSERT_NE(dlg.m_list.m_hWnd, nullptr);
    for (int i = 0; i < 3; ++i) {
        int index = dlg.m_list.AddString("row");
        // The index has to equal i, because both the row heights and the colours are checked by
        // index later.
        ASSERT_EQ(index, i);
        dlg.m_list.SetItemData(index, kColors[i]);
    }
    EXPECT_EQ(dlg.m_list.GetItemHeight(0), 12);
    EXPECT_EQ(dlg.m_list.GetItemHeight(2), 24);
    CString text;
    dlg.m_list.GetText(1, text);
    EXPECT_STREQ(text, "row");
    // Shown only once all item data is set, so that the rows are painted in their final colours.
    dlg.ShowWindow(SW_SHOW);
    dlg.UpdateWindow();
    tt::PumpMessages();
    // At least one draw for each row; the system may ask for more, so the count has no upper
    // bound.
    EXPECT_GE(dlg.m_list.m_draws, 3);

    // Each row shows its colour where the list says the row is.
    auto shot = tt::CaptureWindow(dlg.m_hWnd);
    ASSERT_NE(shot, nullptr);
    RECT window;
    dlg.GetWindowRect(&window);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RECT row;
        ASSERT_NE(dlg.m_list.GetItemRect(i, &row), LB_ERR);
        EXPECT_EQ(row.bottom - row.top, 12 + 6 * i);
        // The capture starts at the corner of the dialog's window, not of its client area. The row
        // therefore goes from list coordinates to the screen and then back by the window's origin.
        dlg.m_list.ClientToScreen(&row);
        OffsetRect(&row, -window.left, -window.top);
        // Width times height, so a single pixel of another colour in the row fails the check.
        EXPECT_EQ(tt::CountPixels(*shot, kColors[i], &row), (row.right - row.left) * (row.bottom - row.top));
    }

    // The result is the number of rows left, 2, not the index removed.
    EXPECT_EQ(dlg.m_list.DeleteString(1), 2);
    // Checked before the dialog is destroyed, as the end of the list would report the remaining
    // rows too.
    EXPECT_EQ(dlg.m_list.m_deleted, (std::vector<COLORREF>{kColors[1]}));
    dlg.DestroyWindow();
}

TEST_F(ControlsTest, WrappersDriveTheirControls) {
    CEdit edit;
    ASSERT_TRUE(edit.Create(WS_CHILD | WS_VISIBLE | ES_MULTILINE, CRect(5, 5, 200, 60), &parent_, 1));
    edit.SetWindowText("first\r\nsecond");
    EXPECT_EQ(edit.GetLineCount(), 2);
    char line[16];
    // Line numbers start at 0, and the 6 counts the characters of "second" without a terminator.
    EXPECT_EQ(edit.GetLine(1, line, sizeof line), 6);
    EXPECT_STREQ(line, "second");
    edit.SetSel(0, 5);
    edit.ReplaceSel("1st");
    int start = 0, end = 0;
    edit.GetSel(start, end);
    // The five characters of "first" gave way to the three of "1st". The caret stands behind them
    // with nothing selected, so both ends are 3.
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 3);
    edit.SetModify(FALSE);
    EXPECT_FALSE(edit.GetModify());
    edit.SetLimitText(20);
    EXPECT_EQ(edit.GetLimitText(), 20u);
    edit.SetPasswordChar('*');
    EXPECT_EQ(edit.GetPasswordChar(), '*');
    EXPECT_TRUE(edit.SetReadOnly());
    EXPECT_TRUE(edit.GetStyle() & ES_READONLY);

    CComboBox combo;
    ASSERT_TRUE(combo.Create(WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, CRect(5, 70, 200, 170), &parent_, 2));
    combo.AddString("one");
    combo.AddString("two");
    EXPECT_EQ(combo.GetCount(), 2);
    CString item;
    combo.GetLBText(1, item);
    EXPECT_STREQ(item, "two");
    // The exact search wants the whole text but ignores case; SelectString below is content with
    // the beginning, so "tw" selects "two".
    EXPECT_EQ(combo.FindStringExact(-1, "ONE"), 0);
    EXPECT_EQ(combo.SelectString(-1, "tw"), 1);
    EXPECT_EQ(combo.GetCurSel(), 1);
    combo.ShowDropDown();
    EXPECT_TRUE(combo.GetDroppedState());
    combo.ShowDropDown(FALSE);
    EXPECT_FALSE(combo.GetDroppedState());

    CButton check;
    ASSERT_TRUE(check.Create("Check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, CRect(5, 180, 100, 200), &parent_, 3));
    EXPECT_EQ(check.GetButtonStyle(), static_cast<UINT>(BS_AUTOCHECKBOX));
    check.SetCheck(BST_CHECKED);
    EXPECT_EQ(check.GetCheck(), BST_CHECKED);
    EXPECT_TRUE(check.GetState() & BST_CHECKED);

    // Pictures: each set hands back the previous one and the control shows the one it holds.
    HBITMAP first = CreateBitmap(8, 8, 1, 32, nullptr);
    HBITMAP second = CreateBitmap(8, 8, 1, 32, nullptr);
    CStatic picture;
    ASSERT_TRUE(picture.Create(nullptr, WS_CHILD | WS_VISIBLE | SS_BITMAP, CRect(120, 180, 140, 200), &parent_));
    EXPECT_EQ(picture.SetBitmap(first), nullptr);
    EXPECT_EQ(picture.SetBitmap(second), first);
    EXPECT_EQ(picture.GetBitmap(), second);
    CButton pictureButton;
    ASSERT_TRUE(pictureButton.Create("", WS_CHILD | WS_VISIBLE | BS_BITMAP, CRect(150, 180, 170, 200), &parent_, 5));
    EXPECT_EQ(pictureButton.SetBitmap(first), nullptr);
    EXPECT_EQ(pictureButton.GetBitmap(), first);
    // The controls go first, so neither still holds a bitmap when it is deleted. The bitmaps
    // belong to the test, which made them.
    picture.DestroyWindow();
    pictureButton.DestroyWindow();
    DeleteObject(first);
    DeleteObject(second);

    CScrollBar bar;
    ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE | SBS_HORZ, CRect(5, 210, 200, 225), &parent_, 4));
    SCROLLINFO info{};
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = 100;
    info.nPage = 10;
    info.nPos = 30;
    EXPECT_TRUE(bar.SetScrollInfo(&info));
    EXPECT_EQ(bar.GetScrollPos(), 30);
    // The page takes up part of the range, so the highest position is 100 - 10 + 1 = 91.
    EXPECT_EQ(bar.GetScrollLimit(), 91);
    // Returns the position before the call, 30, and not the one that was asked for.
    EXPECT_EQ(bar.SetScrollPos(200), 30);
    EXPECT_EQ(bar.GetScrollPos(), 91); // kept within the limit
    int minPos = 0, maxPos = 0;
    bar.GetScrollRange(&minPos, &maxPos);
    // The range keeps its full maximum of 100; the page lowers only the highest position.
    EXPECT_EQ(maxPos, 100);
}
