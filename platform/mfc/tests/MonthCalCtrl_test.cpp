// The month calendar class over the window system's control: a child or an owned popup, the selected day in
// both forms, the colours and the size a month needs.
#include "DialogTestSupport.h"

#include "mfc/CMonthCalCtrl.h"
#include "mfc/COleDateTime.h"

#include "testing/Screen.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

class MonthCalCtrlTest : public dialogtest::ParentWindowTest {};

} // namespace

TEST_F(MonthCalCtrlTest, ChildAndPopupKeepTheSelectedDayTheirColoursAndTheirSize) {
    struct Case {
        DWORD style;
        bool owned;
    };
    const Case cases[] = {{WS_CHILD | WS_VISIBLE, false}, {WS_POPUP | WS_VISIBLE | WS_BORDER, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owned);
        CMonthCalCtrl calendar;
        ASSERT_TRUE(calendar.Create(c.style, CRect(20, 30, 60, 60), &parent_, 77));
        EXPECT_EQ(::IsChild(parent_.m_hWnd, calendar.m_hWnd) != FALSE, !c.owned);
        EXPECT_EQ(::GetWindow(calendar.m_hWnd, GW_OWNER) == parent_.m_hWnd, c.owned);

        ASSERT_TRUE(calendar.SetCurSel(COleDateTime(2024, 2, 29, 13, 45, 0)));
        SYSTEMTIME day{};
        ASSERT_TRUE(calendar.GetCurSel(&day));
        EXPECT_EQ(day.wYear, 2024);
        EXPECT_EQ(day.wMonth, 2);
        EXPECT_EQ(day.wDay, 29);
        day.wMonth = 12;
        day.wDay = 31;
        ASSERT_TRUE(calendar.SetCurSel(&day));
        COleDateTime chosen;
        ASSERT_TRUE(calendar.GetCurSel(chosen));
        EXPECT_EQ(chosen, COleDateTime(2024, 12, 31, 0, 0, 0));

        const COLORREF before = calendar.GetColor(MCSC_MONTHBK);
        EXPECT_EQ(calendar.SetColor(MCSC_MONTHBK, RGB(248, 245, 225)), before);
        EXPECT_EQ(calendar.GetColor(MCSC_MONTHBK), RGB(248, 245, 225));

        RECT need{};
        ASSERT_TRUE(calendar.GetMinReqRect(&need));
        EXPECT_EQ(need.left, 0);
        EXPECT_EQ(need.top, 0);
        EXPECT_GT(need.right, 7 * 16);  // seven columns of days
        EXPECT_GT(need.bottom, 6 * 10); // six weeks under the title
    }
}
