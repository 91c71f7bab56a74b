// The month calendar "SysMonthCal32": one month with its weeks, a selected day, and the owner told of a click on
// a day by MCN_SELCHANGE and MCN_SELECT.
#include "ctlcommon.h"

#include "win32/datetime.h"
#include "win32/locale.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace telvio::user::wm {

namespace {

// One per control window, created at WM_NCCREATE and given up at WM_NCDESTROY. The month shown is
// separate from the selection, so paging leaves the selected day alone.
struct MonthCalState {
    SYSTEMTIME selected{};
    SYSTEMTIME today{};
    int year = 2000, month = 1; // the month shown
    // Indexed by the MCSC_ constants.
    std::array<COLORREF, 6> colors{};
};

MonthCalState* S(HWND hwnd) {
    return ctl::StateOf<MonthCalState>(hwnd);
}

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table.
int DaysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

// 0 Sunday.
int DayOfWeek(int year, int month, int day) {
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day shifts only the dates
    // from March on.
    if (month < 3)
        --year;
    // For 1 March 2024: 2024 + 506 - 20 + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
    return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

// The month is checked before DaysIn uses it as an index. The weekday and the time of day are not
// looked at; callers rebuild the value with Date.
bool IsDate(const SYSTEMTIME& st) {
    return st.wYear >= 1601 && st.wYear <= 9999 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
           st.wDay <= DaysIn(st.wYear, st.wMonth);
}

// Leaves the time of day at zero and computes the weekday, so a wrong weekday from a caller is not
// carried along.
SYSTEMTIME Date(int year, int month, int day) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wDayOfWeek = static_cast<WORD>(DayOfWeek(year, month, day));
    return st;
}

// Cell sizes from the font.
struct Layout {
    // In pixels, stacked as title, weekday names, six rows of days and the line for today. With a
    // text height of 13, LayoutOf gives cells 16 high and a title of 21, so the days start at 41,
    // today's line at 139, and the whole is 178 by 159.
    int cellWidth, cellHeight, title, margin;
    RECT Title(const RECT& client) const { return {client.left, client.top, client.right, client.top + title}; }
    int WeekdayTop() const { return title + 2; }
    int DaysTop() const { return WeekdayTop() + cellHeight + 2; }
    int TodayTop() const { return DaysTop() + 6 * cellHeight + 2; }
    int Width() const { return 7 * cellWidth + 2 * margin; }
    int Height() const { return TodayTop() + cellHeight + 4; }
};

// Paint, Click and MCM_GETMINREQRECT all take their geometry from here, which keeps the clickable
// cells where they are drawn.
Layout LayoutOf(HWND) {
    const int text = ctl::TextHeight(nullptr);
    return Layout{24, text + 3, text + 8, 5};
}

// The day shown in a cell (row 0 to 5, column 0 to 6), with its month and year.
SYSTEMTIME CellDate(const MonthCalState* s, int row, int column) {
    // Also the number of cells before the 1st, since column 0 is Sunday.
    const int first = DayOfWeek(s->year, s->month, 1);
    // Below 1 it falls in the month before, past the end in the month after. March 2024 starts on
    // a Friday (5): the first cell gives -4, plus 29 is 25 February; the last gives 37, minus 31
    // is 6 April.
    int day = row * 7 + column - first + 1;
    int year = s->year, month = s->month;
    if (day < 1) {
        if (--month < 1) {
            month = 12;
            --year;
        }
        day += DaysIn(year, month);
    } else if (day > DaysIn(s->year, s->month)) {
        day -= DaysIn(s->year, s->month);
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    return Date(year, month, day);
}

// Takes months out of range and carries them into the year: month 0 of 2024 becomes December 2023.
void ShowMonth(HWND hwnd, MonthCalState* s, int year, int month) {
    while (month < 1) {
        month += 12;
        --year;
    }
    while (month > 12) {
        month -= 12;
        ++year;
    }
    // Outside these years the view stays as it was.
    if (year < 1601 || year > 9999)
        return;
    s->year = year;
    s->month = month;
    // Needed even when the month is the same: Click and MCM_SETCURSEL rely on it to redraw the
    // selection.
    InvalidateRect(hwnd, nullptr, TRUE);
}

// The owner comes first, for a calendar that is a popup window; a child window has no owner and
// tells its parent.
void Notify(HWND hwnd, MonthCalState* s, UINT code) {
    HWND to = GetWindow(hwnd, GW_OWNER);
    if (!to)
        to = GetParent(hwnd);
    if (!to)
        return;
    NMSELCHANGE change{};
    change.nmhdr.hwndFrom = hwnd;
    change.nmhdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    change.nmhdr.code = code;
    // One day is selected at a time, so the range starts and ends on it.
    change.stSelStart = s->selected;
    change.stSelEnd = s->selected;
    SendMessageA(to, WM_NOTIFY, change.nmhdr.idFrom, reinterpret_cast<LPARAM>(&change));
}

// The rectangle is a copy, so DrawTextA cannot change the caller's.
void Text(HDC dc, const char* text, RECT r, COLORREF color) {
    SetTextColor(dc, color);
    DrawTextA(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Fills the whole client area itself, since WM_ERASEBKGND leaves the background alone.
void Paint(HWND hwnd, MonthCalState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    const Layout l = LayoutOf(hwnd);
    HBRUSH back = CreateSolidBrush(s->colors[MCSC_BACKGROUND]);
    FillRect(dc, &client, back);
    DeleteObject(back);
    HGDIOBJ oldFont = SelectObject(dc, ctl::FontOr(nullptr));
    // Keeps the text from painting boxes over the fills beneath it.
    SetBkMode(dc, TRANSPARENT);

    RECT title = l.Title(client);
    HBRUSH titleBack = CreateSolidBrush(s->colors[MCSC_TITLEBK]);
    FillRect(dc, &title, titleBack);
    DeleteObject(titleBack);
    char text[64] = {};
    const SYSTEMTIME first = Date(s->year, s->month, 1);
    GetDateFormatA(LOCALE_USER_DEFAULT, 0, &first, "MMMM yyyy", text, sizeof text);
    Text(dc, text, title, s->colors[MCSC_TITLETEXT]);
    // The arrows take one cell width at each end of the title, the same zones Click tests.
    Text(dc, "<", RECT{title.left, title.top, title.left + l.cellWidth, title.bottom}, s->colors[MCSC_TITLETEXT]);
    Text(dc, ">", RECT{title.right - l.cellWidth, title.top, title.right, title.bottom}, s->colors[MCSC_TITLETEXT]);

    RECT month{client.left + l.margin, l.WeekdayTop(), client.left + l.margin + 7 * l.cellWidth, l.TodayTop()};
    HBRUSH monthBack = CreateSolidBrush(s->colors[MCSC_MONTHBK]);
    FillRect(dc, &month, monthBack);
    DeleteObject(monthBack);
    for (int column = 0; column < 7; ++column) {
        // 2 January 2000 was a Sunday.
        const SYSTEMTIME day = Date(2000, 1, 2 + column);
        char name[16] = {};
        GetDateFormatA(LOCALE_USER_DEFAULT, 0, &day, "ddd", name, sizeof name);
        // Keeps two characters, so "Sun" becomes "Su" and fits the narrow cell.
        name[2] = 0;
        const int x = month.left + column * l.cellWidth;
        Text(dc, name, RECT{x, l.WeekdayTop(), x + l.cellWidth, l.WeekdayTop() + l.cellHeight},
             s->colors[MCSC_TITLEBK]);
    }
    HPEN line = CreatePen(PS_SOLID, 1, s->colors[MCSC_TRAILINGTEXT]);
    HGDIOBJ oldPen = SelectObject(dc, line);
    MoveToEx(dc, month.left, l.DaysTop() - 1, nullptr);
    LineTo(dc, month.right, l.DaysTop() - 1);
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 7; ++column) {
            const SYSTEMTIME day = CellDate(s, row, column);
            const int x = month.left + column * l.cellWidth, y = l.DaysTop() + row * l.cellHeight;
            RECT cell{x, y, x + l.cellWidth, y + l.cellHeight};
            // The month alone is enough: 42 days in a row cannot reach the same month of another
            // year.
            const bool inMonth = day.wMonth == s->month;
            const bool selected =
                day.wYear == s->selected.wYear && day.wMonth == s->selected.wMonth && day.wDay == s->selected.wDay;
            COLORREF color = inMonth ? s->colors[MCSC_TEXT] : s->colors[MCSC_TRAILINGTEXT];
            // The fill goes first, then today's ring, then the number; in another order the fill
            // would cover them.
            if (selected) {
                HBRUSH mark = CreateSolidBrush(s->colors[MCSC_TITLEBK]);
                FillRect(dc, &cell, mark);
                DeleteObject(mark);
                color = s->colors[MCSC_TITLETEXT];
            }
            if (day.wYear == s->today.wYear && day.wMonth == s->today.wMonth && day.wDay == s->today.wDay) {
                HBRUSH ring = CreateSolidBrush(RGB(255, 0, 0));
                FrameRect(dc, &cell, ring);
                DeleteObject(ring);
            }
            // Reuses the title's buffer, which has been drawn by now.
            std::snprintf(text, sizeof text, "%d", day.wDay);
            Text(dc, text, cell, color);
        }
    }
    // The old pen goes back first, because a pen must not be deleted while selected into a device
    // context.
    SelectObject(dc, oldPen);
    DeleteObject(line);
    char today[64] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &s->today, nullptr, today, sizeof today);
    Text(dc, today, RECT{client.left, l.TodayTop(), client.right, l.TodayTop() + l.cellHeight}, s->colors[MCSC_TEXT]);
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

void Click(HWND hwnd, MonthCalState* s, POINT pt) {
    RECT client;
    GetClientRect(hwnd, &client);
    const Layout l = LayoutOf(hwnd);
    // An arrow pages by one month without changing the selection or telling the owner; the title
    // between the arrows does nothing.
    if (pt.y < l.title) {
        if (pt.x < client.left + l.cellWidth)
            ShowMonth(hwnd, s, s->year, s->month - 1);
        else if (pt.x >= client.right - l.cellWidth)
            ShowMonth(hwnd, s, s->year, s->month + 1);
        return;
    }
    const int x = pt.x - (client.left + l.margin), y = pt.y - l.DaysTop();
    // Must come before the divisions: they round toward zero, so an x of -5 would otherwise count
    // as column 0.
    if (x < 0 || y < 0 || x >= 7 * l.cellWidth || y >= 6 * l.cellHeight)
        return;
    // With cells 24 by 16, x = 50 and y = 20 give row 1, column 2.
    s->selected = CellDate(s, y / l.cellHeight, x / l.cellWidth);
    // A click on a grey day of a neighbouring month moves the view there.
    ShowMonth(hwnd, s, s->selected.wYear, s->selected.wMonth);
    // Both codes are sent for a click on any day, even the one already selected.
    Notify(hwnd, s, MCN_SELCHANGE);
    Notify(hwnd, s, MCN_SELECT);
}

} // namespace

LRESULT CALLBACK MonthCalProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    MonthCalState* s = S(hwnd);
    // Messages can arrive before WM_NCCREATE has attached the state; the cases below may rely on
    // having one.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE: {
        auto* state = new MonthCalState();
        GetLocalTime(&state->today);
        // Rebuilt through Date to drop the time of day.
        state->today = Date(state->today.wYear, state->today.wMonth, state->today.wDay);
        state->selected = state->today;
        state->year = state->today.wYear;
        state->month = state->today.wMonth;
        // The order must follow the MCSC_ values: background, text, title background, title text,
        // month background, trailing text.
        state->colors = {GetSysColor(COLOR_WINDOW),        GetSysColor(COLOR_WINDOWTEXT),
                         GetSysColor(COLOR_ACTIVECAPTION), GetSysColor(COLOR_CAPTIONTEXT),
                         GetSysColor(COLOR_WINDOW),        GetSysColor(COLOR_GRAYTEXT)};
        ctl::SetStateOf(hwnd, state);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    // Claims the background is erased; Paint fills it, which avoids flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
        // The casts to short keep the sign of coordinates left of or above the client area, as
        // they occur with mouse capture.
        Click(hwnd, s, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        return 0;
    case MCM_GETCURSEL:
        if (auto* st = reinterpret_cast<SYSTEMTIME*>(lParam)) {
            *st = s->selected;
            return TRUE;
        }
        return FALSE;
    case MCM_SETCURSEL: {
        const auto* st = reinterpret_cast<const SYSTEMTIME*>(lParam);
        // A missing or impossible date, such as 30 February, leaves the selection as it is.
        if (!st || !IsDate(*st))
            return FALSE;
        // Unlike a click, a selection set by the program sends no notification.
        s->selected = Date(st->wYear, st->wMonth, st->wDay);
        ShowMonth(hwnd, s, s->selected.wYear, s->selected.wMonth);
        return TRUE;
    }
    case MCM_GETTODAY:
        if (auto* st = reinterpret_cast<SYSTEMTIME*>(lParam)) {
            *st = s->today;
            return TRUE;
        }
        return FALSE;
    case MCM_SETTODAY: {
        const auto* st = reinterpret_cast<const SYSTEMTIME*>(lParam);
        if (st && IsDate(*st)) {
            s->today = Date(st->wYear, st->wMonth, st->wDay);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    }
    case MCM_GETMINREQRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r)
            return FALSE;
        const Layout l = LayoutOf(hwnd);
        // The window's border around the client area.
        RECT frame{0, 0, l.Width(), l.Height()};
        // Uses the window's present styles, so a border adds to the size. The result is moved to
        // start at 0, 0 because the adjusted rectangle may begin at negative coordinates.
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE)));
        *r = RECT{0, 0, frame.right - frame.left, frame.bottom - frame.top};
        return TRUE;
    }
    case MCM_SETCOLOR: {
        // The index is unsigned, so a negative one is huge and is refused here as well.
        if (wParam >= s->colors.size())
            return static_cast<LRESULT>(-1);
        const COLORREF old = s->colors[wParam];
        s->colors[wParam] = static_cast<COLORREF>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        // The caller gets the previous colour and can restore it later.
        return old;
    }
    case MCM_GETCOLOR:
        return wParam < s->colors.size() ? static_cast<LRESULT>(s->colors[wParam]) : static_cast<LRESULT>(-1);
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
