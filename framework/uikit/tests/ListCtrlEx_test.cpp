// The owner-drawn list in a real window: header sorting up and down, column sizing, title tips over clipped
// cells, the row-change notice, label editing by Alt + click, the full-row highlight, and the tracking tip.
#include "uikit/ListCtrlEx.h"
#include "uikit/ToolTipEx.h"

#include "mfc/AfxGlobals.h"
#include "testing/Screen.h"
#include "win32/prefix.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tt = telvio::testing;

namespace {

constexpr UINT kListId = 300;

// The panel the list sits on: it records the list's row-change notices.
class CListHost : public CWnd {
public:
    // This count only grows and is never reset, so a test saves it before acting and looks for a
    // larger value, not an exact one.
    int rowChanges = 0;
    BOOL CreateHost() {
        return CreateEx(0, AfxRegisterWndClass(CS_DBLCLKS, nullptr, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)),
                        "Guide", WS_POPUP | WS_VISIBLE, 50, 50, 560, 300, nullptr, nullptr);
    }

protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        // The notice is counted and ends here; every other one must still reach CWnd, or its
        // ordinary handling would be lost.
        if (hdr && hdr->code == CListCtrlEx::kCurrentRowNotify) {
            ++rowChanges;
            return TRUE;
        }
        return CWnd::OnNotify(wParam, lParam, pResult);
    }
};

// Messages pumped the way the application's loop does: pre-translation first.
void Pump() {
    // The loop ends as soon as the queue is empty, so it does not wait for a timer that is not yet
    // due.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

// Each test gets a fresh host and a list of four rows, with the messages of their creation already
// pumped.
class ListCtrlEx : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.CreateHost());
        // The style names no view type; the first test checks that the list ends up in report
        // view. At 510 wide, the list leaves blank space beyond its 220 of columns, which the
        // highlight test samples.
        ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | LVS_SHOWSELALWAYS, CRect(10, 10, 520, 260), &host, kListId));
        list.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        list.InsertColumn(0, "Time", LVCFMT_LEFT, 60);
        list.InsertColumn(1, "Title", LVCFMT_LEFT, 90);
        list.InsertColumn(2, "Channel", LVCFMT_RIGHT, 70);
        // No column starts out sorted, "weather" begins with a small letter to show the character
        // order, and the third title is too wide for its column of 90.
        const char* rows[][3] = {{"20:15", "News", "1"},
                                 {"18:00", "weather", "2"},
                                 {"21:00", "A long feature film with a title far too wide", "12"},
                                 {"06:30", "Breakfast", "3"}};
        for (int r = 0; r < 4; ++r) {
            list.InsertItem(r, rows[r][0]);
            list.SetItemText(r, 1, rows[r][1]);
            list.SetItemText(r, 2, rows[r][2]);
            // The data marks a row wherever sorting puts it: "weather" starts at index 1 and
            // carries 101.
            list.SetItemData(r, static_cast<DWORD_PTR>(100 + r));
        }
        Pump();
    }
    // The child goes before its parent, and the temporary wrappers last, so that none is left over
    // for a handle the next test might reuse.
    void TearDown() override {
        list.DestroyWindow();
        host.DestroyWindow();
        CWnd::DeleteTempMap();
    }

    // Reads the texts from top to bottom as the list now holds them, so a test sees the order that
    // sorting left.
    std::vector<std::string> Column(int col) {
        std::vector<std::string> texts;
        for (int r = 0; r < list.GetItemCount(); ++r)
            texts.push_back(std::string(LPCTSTR(list.GetItemText(r, col))));
        return texts;
    }
    POINT ScreenPoint(CWnd& wnd, POINT client) {
        wnd.ClientToScreen(&client);
        return client;
    }
    // The item's rectangle is relative to the header, not the list, so the header's own window
    // converts it. With widths 60 and 90, column 1 spans 60 to 150 and its centre is at 105.
    POINT HeaderPoint(int column) {
        CHeaderCtrl* header = list.GetHeaderCtrl();
        CRect r;
        header->GetItemRect(column, &r);
        POINT p{r.CenterPoint().x, r.CenterPoint().y};
        ::ClientToScreen(header->m_hWnd, &p);
        return p;
    }
    // For column 0 a list view gives the bounds of the whole row here, so this yields a single
    // cell just for columns 1 and up.
    CRect Cell(int row, int col) {
        CRect r;
        list.GetSubItemRect(row, col, LVIR_BOUNDS, r);
        return r;
    }

    // The host is declared first so that it is destroyed after the list, its child.
    CListHost host;
    CListCtrlEx list;
};

} // namespace

TEST_F(ListCtrlEx, TheListOwnsItsDrawingInReportView) {
    EXPECT_TRUE(list.IsFullRowSelect());
    EXPECT_EQ(list.GetStyle() & LVS_TYPEMASK, static_cast<DWORD>(LVS_REPORT));
    EXPECT_TRUE(list.GetStyle() & LVS_OWNERDRAWFIXED);
    // The result tells whether the setting changed: switching off succeeds once, and the same call
    // repeated returns false.
    EXPECT_TRUE(list.SetFullRowSelect(FALSE));
    EXPECT_FALSE(list.GetStyle() & LVS_OWNERDRAWFIXED);
    EXPECT_FALSE(list.SetFullRowSelect(FALSE));
    EXPECT_TRUE(list.SetFullRowSelect(TRUE));
}

TEST_F(ListCtrlEx, HeaderClicksSortUpThenDownAndAnotherColumnUp) {
    list.EnableHeaderSort();
    // Row 1, "weather", is selected before the sort; it must arrive at index 3 still selected,
    // while index 0 must not be.
    list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    const POINT title = HeaderPoint(1);
    tt::Click(title.x, title.y);
    Pump();
    EXPECT_EQ(list.GetSortColumn(), 1);
    EXPECT_TRUE(list.IsSortAscending());
    // By character code: capitals before small letters.
    EXPECT_EQ(Column(1), (std::vector<std::string>{"A long feature film with a title far too wide", "Breakfast", "News",
                                                   "weather"}));
    // Every column and the row's data and selection move with the row.
    EXPECT_EQ(Column(0), (std::vector<std::string>{"21:00", "06:30", "20:15", "18:00"}));
    EXPECT_EQ(list.GetItemData(3), 101u);
    EXPECT_EQ(list.GetItemState(3, LVIS_SELECTED), static_cast<UINT>(LVIS_SELECTED));
    EXPECT_EQ(list.GetItemState(0, LVIS_SELECTED), 0u);

    tt::Click(title.x, title.y);
    Pump();
    EXPECT_FALSE(list.IsSortAscending());
    EXPECT_EQ(Column(1), (std::vector<std::string>{"weather", "News", "Breakfast",
                                                   "A long feature film with a title far too wide"}));

    // The last order was descending, so an ascending result here shows that a new column starts
    // afresh instead of going on with the toggle.
    const POINT time = HeaderPoint(0);
    tt::Click(time.x, time.y);
    Pump();
    EXPECT_EQ(list.GetSortColumn(), 0);
    EXPECT_TRUE(list.IsSortAscending());
    // The times are padded to two digits, so comparing characters also gives the order of the
    // clock.
    EXPECT_EQ(Column(0), (std::vector<std::string>{"06:30", "18:00", "20:15", "21:00"}));
}

TEST_F(ListCtrlEx, SortingRefusesAColumnPastTheLastAndAListOfOneRow) {
    // The columns are 0 to 2, so 3 is the first index refused, and the rows must stay as they
    // were.
    EXPECT_FALSE(list.SortTextItems(3, TRUE));
    EXPECT_EQ(Column(0), (std::vector<std::string>{"20:15", "18:00", "21:00", "06:30"}));
    EXPECT_TRUE(list.SortTextItems(0, FALSE));
    EXPECT_EQ(Column(0), (std::vector<std::string>{"21:00", "20:15", "18:00", "06:30"}));
    // Deleting at index 1 keeps the top row: three deletions leave "21:00" alone.
    while (list.GetItemCount() > 1)
        list.DeleteItem(1);
    EXPECT_FALSE(list.SortTextItems(0, TRUE));
    // Without header sorting a header click changes nothing.
    list.InsertItem(1, "00:00");
    // An ascending sort would put "00:00" above "21:00", so the unchanged order shows that the
    // click did not sort.
    const POINT title = HeaderPoint(0);
    tt::Click(title.x, title.y);
    Pump();
    // The earlier direct call to SortTextItems succeeded, yet no sort column is recorded for it.
    EXPECT_EQ(list.GetSortColumn(), -1);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"21:00", "00:00"}));
}

TEST_F(ListCtrlEx, ColumnsSizeToTheirContentsAndNeverBelow65) {
    // Both columns are empty and start at 20, below the minimum, so any wider result comes from
    // the sizing.
    list.InsertColumn(3, "", LVCFMT_LEFT, 20);
    list.InsertColumn(4, "", LVCFMT_LEFT, 20);
    list.AutoSizeColumns(3);
    EXPECT_EQ(list.GetColumnWidth(3), 65);
    // The last column also fills the rest of the list.
    list.AutoSizeColumns(4);
    CRect client;
    list.GetClientRect(&client);
    int others = 0;
    for (int c = 0; c < 4; ++c)
        others += list.GetColumnWidth(c);
    // If the other columns took 285 of a client width of 510, the last would get 225; with less
    // than 65 left it would still get 65.
    EXPECT_EQ(list.GetColumnWidth(4), std::max(65, static_cast<int>(client.right) - others));
    // Without column 4 the empty column 3 is the last and takes the spare width, so columns 0 to 2
    // show what their contents alone need.
    list.DeleteColumn(4);
    list.AutoSizeColumns();
    EXPECT_GE(list.GetColumnWidth(1), list.GetStringWidth("A long feature film with a title far too wide"));
    EXPECT_EQ(list.GetColumnWidth(0), 65);
    // The channel numbers are shorter than the title "Channel", so the title plus 12 decides the
    // width, unless that is below 65.
    EXPECT_EQ(list.GetColumnWidth(2), std::max(65, list.GetStringWidth("Channel") + 12));
}

TEST_F(ListCtrlEx, AClippedCellShowsItsTitleTipAndAFittingOneDoesNot) {
    // The key press at the end goes to the window with the focus, so the list must have it.
    list.SetFocus();
    const CRect fits = Cell(0, 1);
    const POINT onFit = ScreenPoint(list, POINT{fits.left + 10, fits.CenterPoint().y});
    tt::MoveMouse(onFit.x, onFit.y);
    Pump();
    // The tip is found by its window class even while hidden, so its existence and its visibility
    // are checked separately.
    HWND tip = ::FindWindowA("ZTitleTip", nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_FALSE(::IsWindowVisible(tip));

    const CRect clipped = Cell(2, 1);
    const POINT onClipped = ScreenPoint(list, POINT{clipped.left + 10, clipped.CenterPoint().y});
    tt::MoveMouse(onClipped.x, onClipped.y);
    Pump();
    ASSERT_TRUE(::IsWindowVisible(tip));
    RECT shown;
    ::GetWindowRect(tip, &shown);
    const POINT cellOnScreen = ScreenPoint(list, POINT{clipped.left, clipped.top - 1});
    // For a cell starting at client x 60 the tip starts at 63.
    EXPECT_EQ(shown.left, cellOnScreen.x + 5 - 2); // 5 into the cell, less the text offset
    EXPECT_EQ(shown.top, cellOnScreen.y);
    EXPECT_GT(shown.right - shown.left, clipped.Width());
    // While shown, the tip holds the mouse capture, so mouse messages go to it and not to the list
    // below.
    EXPECT_EQ(::GetCapture(), tip);
    // A fatal assertion inside a called function ends just that function; the wrapper makes it end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(tt::SaveScreenshot(telvio::win32::PrefixRoot() + "/listctrlex_titletip.png"));

    // A key press hides it and tells the panel of the row change.
    const int before = host.rowChanges;
    tt::PressKey(VK_DOWN);
    Pump();
    EXPECT_FALSE(::IsWindowVisible(tip));
    EXPECT_GT(host.rowChanges, before);
}

TEST_F(ListCtrlEx, APressOnTheTipReachesTheListAndSelectsTheRow) {
    list.SetFocus();
    const CRect clipped = Cell(2, 1);
    const POINT onClipped = ScreenPoint(list, POINT{clipped.left + 10, clipped.CenterPoint().y});
    tt::MoveMouse(onClipped.x, onClipped.y);
    Pump();
    HWND tip = ::FindWindowA("ZTitleTip", nullptr);
    ASSERT_TRUE(tip && ::IsWindowVisible(tip));
    const int before = host.rowChanges;
    // The tip covers the cell and takes the click first, so the selected row 2 shows that the
    // press was passed on.
    tt::Click(onClipped.x, onClipped.y);
    Pump();
    EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 2);
    EXPECT_GT(host.rowChanges, before);
}

TEST_F(ListCtrlEx, AltClickEditsTheRowsLabel) {
    const CRect cell = Cell(1, 1);
    const POINT at = ScreenPoint(list, POINT{cell.CenterPoint().x, cell.CenterPoint().y});
    // Alt must be down before the click and released after it; left down, it would affect the
    // input of later tests.
    tt::KeyDown(VK_MENU);
    tt::Click(at.x, at.y);
    tt::KeyUp(VK_MENU);
    Pump();
    CEdit* edit = list.GetEditControl();
    ASSERT_NE(edit, nullptr);
    CString text;
    edit->GetWindowText(text);
    // The click falls in column 1, but the text edited is the row's label in column 0.
    EXPECT_EQ(text, "18:00");
}

TEST_F(ListCtrlEx, ASelectedRowIsHighlightedToTheRightEdge) {
    list.SetFocus();
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.Invalidate();
    list.UpdateWindow();
    Pump();
    auto shot = tt::CaptureWindow(list.m_hWnd);
    ASSERT_NE(shot, nullptr);
    CRect row;
    list.GetItemRect(1, row, LVIR_BOUNDS);
    CRect client;
    list.GetClientRect(&client);
    const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
    // Past the last column, at the row's middle, the highlight still shows.
    const RECT strip{row.right + 5, row.top + 2, client.right - 2, row.bottom - 2};
    // Half of the strip is enough, which leaves room for pixels in other colours.
    EXPECT_GT(tt::CountPixels(*shot, highlight, &strip), (strip.right - strip.left) * (strip.bottom - strip.top) / 2);
    // A band of 4 pixels inside the next row, where any highlight would mean that the fill runs
    // past its own row.
    const RECT other{row.right + 5, row.bottom + 4, client.right - 2, row.bottom + 8};
    EXPECT_EQ(tt::CountPixels(*shot, highlight, &other), 0);
    EXPECT_TRUE(tt::SaveWindowScreenshot(list.m_hWnd, telvio::win32::PrefixRoot() + "/listctrlex_rows.png"));
}

TEST_F(ListCtrlEx, ATrackingTipFollowsItsPosition) {
    CToolTipEx tips;
    ASSERT_TRUE(tips.Create(&host));
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    // With the absolute flag the tip stands exactly at the tracked coordinates, which the checks
    // on its corner rely on.
    ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    ti.hwnd = host.m_hWnd;
    ti.uId = 1;
    ti.lpszText = const_cast<char*>("Channel 12");
    ASSERT_TRUE(tips.SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
    // The position is set before the tip is activated, so it first appears in the right place.
    tips.TrackPosition(200, 150);
    tips.TrackActivate(TRUE, &ti);
    EXPECT_TRUE(tips.IsWindowVisible());
    CRect r;
    tips.GetWindowRect(&r);
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 150);
    // The tip is moved while visible, without being activated again.
    tips.TrackPosition(240, 160);
    tips.GetWindowRect(&r);
    EXPECT_EQ(r.TopLeft(), CPoint(240, 160));
    tips.TrackActivate(FALSE, &ti);
    EXPECT_FALSE(tips.IsWindowVisible());
}
