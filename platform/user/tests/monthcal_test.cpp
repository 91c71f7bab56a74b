// The month calendar: the selection set and read back, dates it refuses, the size it asks for, and clicks on a
// day and on the arrows, with the notices its owner gets.
#include "UserTestSupport.h"

#include "user/commctrl.h"

#include <vector>

using namespace usertest;

namespace {

class MonthCalendar : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterClassOnce("CalendarOwner", CS_DBLCLKS, GetSysColorBrush(COLOR_BTNFACE));
        owner_ = Make("CalendarOwner", WS_POPUP | WS_VISIBLE, {100, 100, 500, 400}, nullptr, 0,
                      [this](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
                          if (msg != WM_NOTIFY)
                              return false;
                          const auto* change = reinterpret_cast<const NMSELCHANGE*>(lParam);
                          notices.push_back({change->nmhdr.code, change->stSelStart});
                          *result = 0;
                          return true;
                      });
        calendar_ = CreateWindowExA(0, MONTHCAL_CLASSA, "", WS_POPUP | WS_VISIBLE | WS_BORDER, 120, 130, 178, 155,
                                    owner_, nullptr, nullptr, nullptr);
        ASSERT_NE(calendar_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(calendar_);
        DestroyWindow(owner_);
    }
    // The screen point of a cell of the day grid: 24-pixel columns after a 5-pixel margin, rows of the text
    // height + 3 under the title (text + 8) and the weekdays.
    POINT Cell(int row, int column) {
        TEXTMETRICA tm{};
        HDC dc = GetDC(calendar_);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        GetTextMetricsA(dc, &tm);
        ReleaseDC(calendar_, dc);
        const int rowHeight = tm.tmHeight + 3;
        const int daysTop = tm.tmHeight + 8 + 2 + rowHeight + 2;
        POINT p{5 + column * 24 + 12, daysTop + row * rowHeight + rowHeight / 2};
        ClientToScreen(calendar_, &p);
        return p;
    }
    struct Notice {
        UINT code;
        SYSTEMTIME date;
    };
    std::vector<Notice> notices;
    HWND owner_ = nullptr;
    HWND calendar_ = nullptr;
};

SYSTEMTIME Day(int year, int month, int day) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    return st;
}

} // namespace

TEST_F(MonthCalendar, SelectionIsSetReadAndCheckedAndTheMinimalSizeHoldsTheMonth) {
    SYSTEMTIME st = Day(2027, 3, 4);
    ASSERT_TRUE(MonthCal_SetCurSel(calendar_, &st));
    SYSTEMTIME read{};
    ASSERT_TRUE(MonthCal_GetCurSel(calendar_, &read));
    EXPECT_EQ(read.wYear, 2027);
    EXPECT_EQ(read.wMonth, 3);
    EXPECT_EQ(read.wDay, 4);
    EXPECT_EQ(read.wDayOfWeek, 4); // a Thursday
    for (SYSTEMTIME bad : {Day(2027, 2, 29), Day(2027, 13, 1), Day(2027, 4, 0), Day(1500, 1, 1)})
        EXPECT_FALSE(MonthCal_SetCurSel(calendar_, &bad));
    ASSERT_TRUE(MonthCal_GetCurSel(calendar_, &read));
    EXPECT_EQ(read.wDay, 4);
    EXPECT_FALSE(MonthCal_SetCurSel(calendar_, nullptr));

    RECT need{};
    ASSERT_TRUE(MonthCal_GetMinReqRect(calendar_, &need));
    EXPECT_EQ(need.left, 0);
    EXPECT_EQ(need.top, 0);
    EXPECT_GE(need.right, 7 * 24);
    EXPECT_GT(need.bottom, 8 * 13);
    EXPECT_EQ(MonthCal_SetColor(calendar_, MCSC_MONTHBK, RGB(248, 245, 225)), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(SendMessageA(calendar_, MCM_GETCOLOR, MCSC_MONTHBK, 0), static_cast<LRESULT>(RGB(248, 245, 225)));
    EXPECT_EQ(MonthCal_SetColor(calendar_, 9, 0), static_cast<COLORREF>(-1));
}

TEST_F(MonthCalendar, ClickOnADaySelectsItAndTellsTheOwnerTheArrowsTurnTheMonth) {
    SYSTEMTIME st = Day(2027, 3, 4); // 1 March 2027 is a Monday: row 0 holds 28 February to 6 March
    ASSERT_TRUE(MonthCal_SetCurSel(calendar_, &st));
    Pump();
    Click(Cell(1, 3)); // Wednesday 10 March
    Pump();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].code, MCN_SELCHANGE);
    EXPECT_EQ(notices[1].code, MCN_SELECT);
    EXPECT_EQ(notices[1].date.wMonth, 3);
    EXPECT_EQ(notices[1].date.wDay, 10);
    SYSTEMTIME read{};
    MonthCal_GetCurSel(calendar_, &read);
    EXPECT_EQ(read.wDay, 10);

    // A trailing day of the month before selects that day and shows its month.
    Click(Cell(0, 0));
    Pump();
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[3].date.wMonth, 2);
    EXPECT_EQ(notices[3].date.wDay, 28);

    // The right arrow: March again, whose first row starts on 28 February.
    RECT r;
    GetClientRect(calendar_, &r);
    POINT arrow{r.right - 6, 6};
    ClientToScreen(calendar_, &arrow);
    Click(arrow);
    Pump();
    Click(Cell(0, 1));
    Pump();
    ASSERT_EQ(notices.size(), 6u);
    EXPECT_EQ(notices[5].date.wYear, 2027);
    EXPECT_EQ(notices[5].date.wMonth, 3);
    EXPECT_EQ(notices[5].date.wDay, 1);
}
