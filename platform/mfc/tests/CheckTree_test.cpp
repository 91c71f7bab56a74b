// The check list box and the tree control, as the disk benchmark's dialogs use them.
#include "DialogTestSupport.h"

#include "mfc/CCheckListBox.h"
#include "mfc/CTreeCtrl.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace tt = telvio::testing;

namespace {

// A parent that records the notifications of its children.
class CNotedParent : public CWnd {
public:
    // The high word of wParam carries the notification code. Focus codes are left out because a
    // click on a child may also move the focus, which would add entries to the exact sequence a
    // test compares. The message still goes on to CWnd, so its usual routing is not cut off.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (HIWORD(wParam) != LBN_SETFOCUS && HIWORD(wParam) != LBN_KILLFOCUS)
            codes.push_back(HIWORD(wParam));
        return CWnd::OnCommand(wParam, lParam);
    }
    // Codes in order of arrival. They pile up from the list's creation on, so a test clears them
    // just before the action it wants to observe.
    std::vector<int> codes;
};

class CheckTreeTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // The popup has neither caption nor border, so its client area starts at the window's
        // corner and a child's position is also its position in a capture of the parent.
        ASSERT_TRUE(parent_.CreateEx(0, AfxRegisterWndClass(0), "Parent", WS_POPUP | WS_VISIBLE, 20, 20, 400, 300,
                                     nullptr, nullptr));
    }
    void TearDown() override {
        parent_.DestroyWindow();
        PrefixTest::TearDown();
    }
    // Turns a point in the control's client area into the screen coordinates that Click takes.
    POINT ScreenPoint(CWnd& control, int x, int y) {
        POINT p{x, y};
        ::ClientToScreen(control.m_hWnd, &p);
        return p;
    }
    CNotedParent parent_;
};

TEST_F(CheckTreeTest, CheckListBoxTicksBySelfKeepsTheSelectionAndNotifies) {
    CCheckListBox list;
    ASSERT_TRUE(list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LBS_NOTIFY | LBS_MULTIPLESEL, CRect(10, 10, 200, 150),
                            &parent_, 1025));
    // With the automatic style the control flips the tick itself on a click; the test has no
    // handler that does so.
    list.SetCheckStyle(BS_AUTOCHECKBOX);
    for (const char* text : {"C:   \"\"", "E:   \"Data\"", "F:   \"Stick\""})
        list.AddString(text);
    list.SetCheck(0, 1);
    EXPECT_EQ(list.GetCheck(0), 1);
    EXPECT_EQ(list.GetCheck(1), 0);
    // The search matches the start of an item, and -1 begins it at the first one: "E:" finds the
    // item with the label "Data" at index 1.
    EXPECT_EQ(list.FindString(-1, "E:"), 1);
    EXPECT_EQ(list.FindString(-1, "Q:"), LB_ERR);
    list.SetSel(1, TRUE);
    // Compared with 0 rather than tested for truth, as LB_ERR is -1 and would pass as true.
    EXPECT_GT(list.GetSel(1), 0);
    EXPECT_EQ(list.GetSel(2), 0);
    tt::PumpMessages();

    // A click on a box ticks it and leaves the selection; the parent hears a selection change and the tick.
    RECT row;
    ASSERT_NE(list.GetItemRect(1, &row), LB_ERR);
    POINT box = ScreenPoint(list, row.left + 6, (row.top + row.bottom) / 2);
    // Cleared after the queue has been pumped, so that only what the click causes is compared
    // below.
    parent_.codes.clear();
    tt::Click(box.x, box.y);
    tt::PumpMessages();
    EXPECT_EQ(list.GetCheck(1), 1);
    // Row 1 was selected before the click. In a multiple-selection list a click on its text would
    // have switched that off, so a selection that is still there shows that the box was hit.
    EXPECT_GT(list.GetSel(1), 0);
    EXPECT_EQ(parent_.codes, (std::vector<int>{LBN_SELCHANGE, CLBN_CHKCHANGE}));

    // A click on a text selects (multiple selection: toggles) and leaves the tick.
    ASSERT_NE(list.GetItemRect(2, &row), LB_ERR);
    POINT text = ScreenPoint(list, row.left + 60, (row.top + row.bottom) / 2);
    tt::Click(text.x, text.y);
    tt::PumpMessages();
    // Row 2 started unselected, so one toggle selects it.
    EXPECT_GT(list.GetSel(2), 0);
    EXPECT_EQ(list.GetCheck(2), 0);

    // Deleting and resetting keep the ticks with their items.
    list.DeleteString(0);
    // "E:" moves from index 1 to 0 and brings its tick along, while the unticked "F:" moves from 2
    // to 1. Ticks stored by index alone would now be on the wrong rows.
    EXPECT_EQ(list.GetCheck(0), 1);
    EXPECT_EQ(list.GetCheck(1), 0);
    list.ResetContent();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCheck(0), 0);
}

TEST_F(CheckTreeTest, TreeInsertsLastExpandsAndDeletesAll) {
    CTreeCtrl tree;
    ASSERT_TRUE(tree.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT,
                            CRect(10, 10, 300, 250), &parent_, 1009));
    HTREEITEM c = tree.InsertItem("C:", TVI_ROOT, TVI_LAST);
    // Without a parent or position the item goes to the end of the root level, which the sibling
    // check below confirms.
    HTREEITEM e = tree.InsertItem("E:");
    HTREEITEM free = tree.InsertItem("Free disk space = 20.00 MB", c, TVI_LAST);
    HTREEITEM perf = tree.InsertItem("Performance = 6.35 MB/sec", c, TVI_LAST);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(perf, nullptr);
    // The count covers items at every level, including the two children of the still collapsed
    // "C:".
    EXPECT_EQ(tree.GetCount(), 4u);
    EXPECT_EQ(tree.GetRootItem(), c);
    EXPECT_EQ(tree.GetNextSiblingItem(c), e);
    EXPECT_EQ(tree.GetChildItem(c), free);
    EXPECT_EQ(tree.GetNextSiblingItem(free), perf);
    EXPECT_EQ(tree.GetParentItem(perf), c);
    EXPECT_STREQ(tree.GetItemText(perf), "Performance = 6.35 MB/sec");
    EXPECT_TRUE(tree.ItemHasChildren(c));
    EXPECT_FALSE(tree.ItemHasChildren(e));
    EXPECT_EQ(tree.GetItemState(c, TVIS_EXPANDED), 0u);
    EXPECT_TRUE(tree.Expand(c, TVE_EXPAND));
    EXPECT_EQ(tree.GetItemState(c, TVIS_EXPANDED), static_cast<UINT>(TVIS_EXPANDED));
    // The next visible item is the first child only because "C:" is expanded; while collapsed it
    // would be "E:".
    EXPECT_EQ(tree.GetNextItem(c, TVGN_NEXTVISIBLE), free);

    // The children show in rows below their parent: dark text pixels in the third row.
    tree.UpdateWindow();
    tt::PumpMessages();
    auto shot = tt::CaptureWindow(parent_.m_hWnd);
    ASSERT_NE(shot, nullptr);
    int h = static_cast<int>(::SendMessageA(tree.m_hWnd, TVM_GETITEMHEIGHT, 0, 0));
    // In the parent's coordinates: 10 for the tree's position plus 2 more, then two rows down. Row
    // 0 is "C:", row 1 the free space and row 2 the performance. With a row height of 16 the strip
    // runs from y = 44 to 60.
    RECT third{12 + 20, 12 + 2 * h, 12 + 250, 12 + 3 * h};
    EXPECT_GT(tt::CountPixels(*shot, RGB(0, 0, 0), &third), 10);

    // A click on the button collapses again.
    RECT client;
    tree.GetClientRect(&client);
    // Integer division makes 19 / 2 equal 9, so the click lands at x = 11, halfway down the first
    // row, on the button of "C:".
    POINT button = ScreenPoint(tree, 2 + 19 / 2, h / 2);
    tt::Click(button.x, button.y);
    tt::PumpMessages();
    EXPECT_EQ(tree.GetItemState(c, TVIS_EXPANDED), 0u);

    EXPECT_TRUE(tree.DeleteAllItems());
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_EQ(tree.GetRootItem(), nullptr);
    EXPECT_STREQ(tree.GetItemText(c), "");
}

} // namespace
