// Tracked pop-up menus: a "#32768" window per open level, the mouse and key loop, and the notifications to the
// owner window.
#include "menu_internal.h"
#include "modal_loop.h"
#include "wm.h"

#include "win32/thread.h"

#include <algorithm>
#include <cctype>

namespace telvio::user::menu {

namespace {

constexpr int kCheckArea = 22; // left of the text: check marks
constexpr int kArrowArea = 20; // right of the text: the arrow of a pop-up item
constexpr int kAccelGap = 24;  // between the text and its accelerator
constexpr int kPadding = 2;    // inside the border
constexpr int kSeparatorHeight = 9;

// One open pop-up. rows runs parallel to items, separators included, so a row number indexes both.
// selected is -1 when no row is highlighted. items is a copy taken when the level opens, so later
// changes to the menu do not show in a level already open.
struct Level {
    HMENU menu = nullptr;
    std::vector<Item> items;
    std::vector<RECT> rows; // client coordinates
    HWND window = nullptr;
    int selected = -1;
};

// State of one Track call, living on its stack. levels[0] is the menu the caller named and each
// further entry hangs off the selected row of the one before; levels.back() is the one the keys
// act on. Input handlers do not leave the loop themselves: they set done, and Pick also sets
// command, which stays 0 when nothing was picked.
struct Tracker {
    HWND owner = nullptr;
    UINT flags = 0;
    std::vector<Level> levels;
    bool done = false;
    UINT command = 0;
    HFONT font = nullptr;
    HFONT bold = nullptr;
    POINT mouse{}; // where the mouse was last seen: a move that leaves it there is no move of the user's
    bool Notify() const { return !(flags & TPM_NONOTIFY); }
};

// The innermost running Tracker of this thread, null when no menu is up. Track sets it and puts
// the outer one back before its Tracker goes out of scope. Paint and EndMenu find the menu through
// it, since neither is handed a Tracker.
thread_local Tracker* t_active = nullptr;

bool Selectable(const Item& item) {
    return !item.IsSeparator();
}

bool Enabled(const Item& item) {
    return !(item.state & (MF_GRAYED | MF_DISABLED));
}

// The part before the tab: "Open\tCtrl+O" gives "Open". Without a tab, find gives npos and substr
// returns the whole text. Any '&' stays in, for DrawTextA to turn into the underline.
std::string Label(const Item& item) {
    return item.text.substr(0, item.text.find('\t'));
}

std::string Accelerator(const Item& item) {
    const auto tab = item.text.find('\t');
    return tab == std::string::npos ? std::string() : item.text.substr(tab + 1);
}

// The letter after the first single '&', in lower case, or 0 when there is none. "&&" is a literal
// ampersand and is stepped over as a pair: "R&&D &Print" gives 'p'. A '&' at the very end has no
// letter after it, so the loop stops one short of the last character.
char MnemonicOf(const Item& item) {
    const std::string& t = item.text;
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != '&')
            continue;
        if (t[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(t[i + 1])));
    }
    return 0;
}

SIZE TextSize(HDC dc, const std::string& text) {
    RECT r{0, 0, 0, 0};
    if (!text.empty())
        DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// Rows of the level and the size of its window.
SIZE Layout(Tracker& t, Level& level) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, t.font);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    // Rows get six pixels of air around the font height, at least 18: a font 13 high gives rows of
    // 19.
    const int rowHeight = std::max<int>(tm.tmHeight + 6, 18);
    int labelWidth = 0, accelWidth = 0;
    for (const auto& item : level.items) {
        if (item.IsSeparator())
            continue;
        // The default item is painted bold, so it must be measured bold too, or its text could
        // outgrow the column.
        SelectObject(dc, (item.state & MFS_DEFAULT) ? t.bold : t.font);
        labelWidth = std::max<int>(labelWidth, TextSize(dc, Label(item)).cx);
        accelWidth = std::max<int>(accelWidth, TextSize(dc, Accelerator(item)).cx);
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // With a label of 80 and an accelerator of 40 this is 2 + 22 + 80 + 24 + 40 + 20 + 2 = 190.
    // When no item has an accelerator the gap goes as well: 126 for the same label.
    const int width =
        kPadding + kCheckArea + labelWidth + (accelWidth ? kAccelGap + accelWidth : 0) + kArrowArea + kPadding;
    level.rows.clear();
    int y = kPadding;
    // Rows stack without gaps. An item, a separator and an item at height 19 take 2-21, 21-30 and
    // 30-49, and the client area ends at 51. Separators get a row too, to keep the numbers in step
    // with items.
    for (const auto& item : level.items) {
        const int h = item.IsSeparator() ? kSeparatorHeight : rowHeight;
        level.rows.push_back(RECT{kPadding, y, width - kPadding, y + h});
        y += h;
    }
    RECT frame{0, 0, std::max(width, 60), y + kPadding};
    // Client size to window size. The styles must match those Open passes to CreateWindowExA, or
    // the rows would not fit the client area.
    AdjustWindowRectEx(&frame, WS_POPUP | WS_BORDER, FALSE, WS_EX_TOOLWINDOW);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

RECT MonitorArea(POINT p) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoA(MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST), &info))
        return info.rcMonitor;
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

int LevelOf(const Tracker& t, HWND window) {
    for (size_t i = 0; i < t.levels.size(); ++i) {
        if (t.levels[i].window == window)
            return static_cast<int>(i);
    }
    return -1;
}

// Tells the owner which row is highlighted. A pop-up item is named by its position, since
// WM_MENUSELECT expects that for submenus; other items are named by their id.
void SendSelect(Tracker& t, size_t levelIndex) {
    if (!t.Notify())
        return;
    const Level& level = t.levels[levelIndex];
    if (level.selected < 0)
        return;
    const Item& item = level.items[static_cast<size_t>(level.selected)];
    const UINT flags = StateFlags(item);
    const UINT idOrPos = item.submenu ? static_cast<UINT>(level.selected) : item.id;
    SendMessageA(t.owner, WM_MENUSELECT, MAKEWPARAM(idOrPos, flags), reinterpret_cast<LPARAM>(level.menu));
}

void Redraw(const Level& level) {
    if (level.window) {
        InvalidateRect(level.window, nullptr, TRUE);
        UpdateWindow(level.window);
    }
}

// Closes the levels deeper than keep.
void CloseFrom(Tracker& t, size_t keep) {
    while (t.levels.size() > keep + 1) {
        // The level is copied and removed from the list before its window is destroyed, so code
        // that runs during DestroyWindow or in the owner's handler no longer finds it. The deepest
        // level goes first.
        Level level = t.levels.back();
        t.levels.pop_back();
        if (level.window)
            DestroyWindow(level.window);
        if (t.Notify())
            SendMessageA(t.owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(level.menu), 0);
    }
}

// Opens a level for menu at the screen point, or beside the parent's row `from` (screen rectangle).
bool Open(Tracker& t, HMENU menu, int x, int y, const RECT* from, UINT position) {
    // Sent before the snapshot, so that whatever the owner adds, checks or grays while handling it
    // appears in the level.
    if (t.Notify())
        SendMessageA(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(position, FALSE));
    Level level;
    level.menu = menu;
    if (!Snapshot(menu, &level.items))
        return false;
    const SIZE size = Layout(t, level);
    const RECT area = MonitorArea(POINT{from ? from->right : x, from ? from->top : y});
    if (from) {
        // Overlaps the parent by three pixels. The top is raised by the padding and a border of
        // one, so the first row lines up with the parent's row: a row at 200 puts the window at
        // 197 and its first row at 197 + 1 + 2 = 200.
        x = from->right - 3;
        y = from->top - kPadding - 1;
        // No room on the right: open to the left of the parent, with the same overlap. A parent
        // from 1700 to 1900 and a pop-up 180 wide on a monitor ending at 1920 would reach 2077, so
        // x becomes 1700 - 180 + 3 = 1523.
        if (x + size.cx > area.right)
            x = from->left - size.cx + 3;
        if (y + size.cy > area.bottom)
            y = area.bottom - size.cy;
    } else {
        if (t.flags & TPM_CENTERALIGN)
            x -= size.cx / 2;
        else if (t.flags & TPM_RIGHTALIGN)
            x -= size.cx;
        if (t.flags & TPM_VCENTERALIGN)
            y -= size.cy / 2;
        else if (t.flags & TPM_BOTTOMALIGN)
            y -= size.cy;
        // Off the monitor: to the other side of the point, then inside.
        if (x + size.cx > area.right)
            x = x - size.cx >= area.left ? x - size.cx : area.right - size.cx;
        if (y + size.cy > area.bottom)
            y = y - size.cy >= area.top ? y - size.cy : area.bottom - size.cy;
    }
    // Done last, so that a menu larger than the monitor keeps its left and top edges visible and
    // runs off the other side.
    x = std::max<int>(x, area.left);
    y = std::max<int>(y, area.top);
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, "#32768", "",
                                  WS_POPUP | WS_BORDER | WS_CLIPSIBLINGS, x, y, size.cx, size.cy, t.owner, nullptr,
                                  nullptr, nullptr);
    if (!window)
        return false;
    level.window = window;
    // The level joins the list before the window is shown. Paint looks the window up there, and
    // finding no level it would draw only the background.
    t.levels.push_back(std::move(level));
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    UpdateWindow(window);
    return true;
}

// Highlights a row and reports it to the owner. Levels below this one belong to the row selected
// before, so they close first. The reference stays valid, as CloseFrom removes entries only behind
// it.
void Select(Tracker& t, size_t levelIndex, int row) {
    CloseFrom(t, levelIndex);
    Level& level = t.levels[levelIndex];
    if (level.selected == row)
        return;
    level.selected = row;
    Redraw(level);
    SendSelect(t, levelIndex);
}

// Opens the pop-up of the selected item of the level; true when it opened.
bool OpenSelected(Tracker& t, size_t levelIndex, bool selectFirst) {
    Level& level = t.levels[levelIndex];
    if (level.selected < 0)
        return false;
    // A copy, because Open runs the owner's handlers and adds to levels, which may move the level
    // that holds the item.
    const Item item = level.items[static_cast<size_t>(level.selected)];
    if (!item.submenu || !Enabled(item))
        return false;
    if (t.levels.size() > levelIndex + 1 && t.levels[levelIndex + 1].menu == item.submenu)
        return true;
    CloseFrom(t, levelIndex);
    // The row comes in client coordinates and is mapped to the screen as two points. Its left and
    // right are then replaced by the window's own edges, so that the pop-up is placed against the
    // outside of the parent, not against the padding.
    RECT row = t.levels[levelIndex].rows[static_cast<size_t>(level.selected)];
    MapWindowPoints(level.window, nullptr, reinterpret_cast<POINT*>(&row), 2);
    RECT owner{};
    GetWindowRect(level.window, &owner);
    row.left = owner.left;
    row.right = owner.right;
    if (!Open(t, item.submenu, 0, 0, &row, static_cast<UINT>(level.selected)))
        return false;
    if (selectFirst) {
        // Fetched only now: adding the new level may have moved the vector's storage, and `level`
        // from above must not be used after Open.
        Level& sub = t.levels.back();
        for (size_t i = 0; i < sub.items.size(); ++i) {
            if (Selectable(sub.items[i])) {
                Select(t, t.levels.size() - 1, static_cast<int>(i));
                break;
            }
        }
    }
    return true;
}

void Pick(Tracker& t, const Item& item) {
    t.command = item.id;
    t.done = true;
}

// Enter on the selected item of the deepest level.
void Execute(Tracker& t) {
    const size_t last = t.levels.size() - 1;
    Level& level = t.levels[last];
    if (level.selected < 0)
        return;
    const Item item = level.items[static_cast<size_t>(level.selected)];
    if (item.submenu)
        OpenSelected(t, last, true);
    else if (Enabled(item) && Selectable(item))
        Pick(t, item);
}

// Steps the selection of the deepest level up or down, wrapping at the ends and passing over
// separators. Grayed items do get selected. At most n steps are tried, so a menu of separators
// alone ends the loop with nothing changed.
void Move(Tracker& t, int step) {
    const size_t last = t.levels.size() - 1;
    Level& level = t.levels[last];
    const int n = static_cast<int>(level.items.size());
    if (n == 0)
        return;
    int i = level.selected;
    for (int k = 0; k < n; ++k) {
        // Nothing selected yet: down starts at the first row, up at the last. Otherwise n is added
        // before the remainder to keep it from going negative: from row 0 of 5 upwards, (0 - 1 +
        // 5) % 5 = 4.
        if (i < 0)
            i = step > 0 ? 0 : n - 1;
        else
            i = (i + step + n) % n;
        if (Selectable(level.items[static_cast<size_t>(i)])) {
            Select(t, last, i);
            return;
        }
    }
}

// A typed character, looked up in the deepest level only. One match is selected and executed;
// several are cycled through without executing; with none the owner is asked by WM_MENUCHAR. The
// loop passes in only characters above the space, so the 0 of an item without a mnemonic cannot
// match.
void MnemonicKey(Tracker& t, char typed) {
    const size_t last = t.levels.size() - 1;
    Level& level = t.levels[last];
    const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(typed)));
    std::vector<int> matches;
    for (size_t i = 0; i < level.items.size(); ++i) {
        if (Selectable(level.items[i]) && MnemonicOf(level.items[i]) == ch)
            matches.push_back(static_cast<int>(i));
    }
    if (matches.size() == 1) {
        Select(t, last, matches[0]);
        Execute(t);
        return;
    }
    if (matches.size() > 1) {
        // The first match below the selection, else back to the top one. With matches 1, 4 and 6,
        // a selection of 4 goes to 6, 6 goes to 1, and -1 goes to 1.
        auto next = std::upper_bound(matches.begin(), matches.end(), level.selected);
        Select(t, last, next == matches.end() ? matches[0] : *next);
        return;
    }
    if (!t.Notify())
        return;
    const LRESULT r = SendMessageA(t.owner, WM_MENUCHAR, MAKEWPARAM(static_cast<BYTE>(typed), MF_POPUP),
                                   reinterpret_cast<LPARAM>(level.menu));
    const int pos = LOWORD(r);
    switch (HIWORD(r)) {
    case MNC_CLOSE:
        t.done = true;
        break;
    case MNC_EXECUTE:
    case MNC_SELECT:
        // The owner's answer holds the position in its low word. It is checked against the items
        // before use, as it may be any 16-bit number.
        if (pos >= 0 && static_cast<size_t>(pos) < level.items.size() && Selectable(level.items[pos])) {
            Select(t, last, pos);
            if (HIWORD(r) == MNC_EXECUTE)
                Execute(t);
        }
        break;
    default:
        break;
    }
}

void Key(Tracker& t, WPARAM key) {
    switch (key) {
    case VK_DOWN:
        Move(t, 1);
        break;
    case VK_UP:
        Move(t, -1);
        break;
    case VK_HOME:
        // Clearing the selection makes Move start at the first row, or at the last for VK_END, and
        // skip separators there as usual.
        t.levels.back().selected = -1;
        Move(t, 1);
        break;
    case VK_END:
        t.levels.back().selected = -1;
        Move(t, -1);
        break;
    case VK_RIGHT:
        OpenSelected(t, t.levels.size() - 1, true);
        break;
    case VK_LEFT:
        // Closes just the deepest level: with three open, CloseFrom(1) keeps levels 0 and 1. On
        // the first level VK_LEFT does nothing, while VK_ESCAPE ends the menu.
        if (t.levels.size() > 1)
            CloseFrom(t, t.levels.size() - 2);
        break;
    case VK_ESCAPE:
        if (t.levels.size() > 1)
            CloseFrom(t, t.levels.size() - 2);
        else
            t.done = true;
        break;
    case VK_RETURN:
        Execute(t);
        break;
    case VK_MENU:
    case VK_F10:
        t.done = true;
        break;
    default:
        break;
    }
}

// The level and row under a screen point; false when it is outside every level.
bool HitTest(const Tracker& t, POINT screen, size_t* levelIndex, int* row) {
    // Deepest level first, because a pop-up lies over the edge of its parent and must win where
    // they overlap. The outputs are written only on a hit; row is -1 on the border or padding.
    for (size_t i = t.levels.size(); i-- > 0;) {
        const Level& level = t.levels[i];
        RECT r{};
        GetWindowRect(level.window, &r);
        if (!PtInRect(&r, screen))
            continue;
        POINT p = screen;
        ScreenToClient(level.window, &p);
        *levelIndex = i;
        *row = -1;
        for (size_t k = 0; k < level.rows.size(); ++k) {
            if (PtInRect(&level.rows[k], p))
                *row = static_cast<int>(k);
        }
        return true;
    }
    return false;
}

// The first level's window has the capture, so a message may be addressed to it while the cursor
// is over another level or outside them all. The position is therefore turned into screen
// coordinates and hit-tested against every level.
void Mouse(Tracker& t, const MSG& msg) {
    POINT screen{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    const bool client = msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST;
    if (client)
        ClientToScreen(msg.hwnd, &screen);
    UINT m = msg.message;
    // Non-client messages already carry screen coordinates and run in the same order as the client
    // ones, so an offset maps them: WM_NCLBUTTONDOWN, one past WM_NCMOUSEMOVE, becomes
    // WM_LBUTTONDOWN.
    if (!client)
        m = m - WM_NCMOUSEMOVE + WM_MOUSEMOVE;
    size_t levelIndex = 0;
    int row = -1;
    const bool inside = HitTest(t, screen, &levelIndex, &row);
    const bool right = (t.flags & TPM_RIGHTBUTTON) != 0;
    switch (m) {
    case WM_MOUSEMOVE:
        // The window manager's own move for a still cursor (a capture let go) leaves the keys' selection alone.
        if (screen.x == t.mouse.x && screen.y == t.mouse.y)
            break;
        t.mouse = screen;
        if (inside && row >= 0 && Selectable(t.levels[levelIndex].items[static_cast<size_t>(row)])) {
            Select(t, levelIndex, row);
            OpenSelected(t, levelIndex, false);
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
        // A press outside closes the menu. The loop does not dispatch mouse messages, so the
        // window under the cursor does not get this one.
        if (!inside) {
            t.done = true;
        } else if (row >= 0 && Selectable(t.levels[levelIndex].items[static_cast<size_t>(row)])) {
            Select(t, levelIndex, row);
            OpenSelected(t, levelIndex, false);
        }
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        if (m == WM_RBUTTONUP && !right)
            break;
        // Items are picked on release, not on press. A release outside is ignored, so letting go
        // of the button that brought the menu up does not close it.
        if (inside && row >= 0) {
            const Item item = t.levels[levelIndex].items[static_cast<size_t>(row)];
            if (!item.submenu && Selectable(item) && Enabled(item))
                Pick(t, item);
        }
        break;
    default:
        break;
    }
}

void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    Tracker* t = t_active;
    const int index = t ? LevelOf(*t, hwnd) : -1;
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_MENU));
    // The window has no level in the current tracker: background only. EndPaint is still due, as
    // it pairs with BeginPaint.
    if (index < 0) {
        EndPaint(hwnd, &ps);
        return;
    }
    const Level& level = t->levels[static_cast<size_t>(index)];
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, t->font);
    for (size_t i = 0; i < level.items.size() && i < level.rows.size(); ++i) {
        const Item& item = level.items[i];
        const RECT row = level.rows[i];
        if (item.IsSeparator()) {
            // An etched line, one dark pixel row above a light one: a separator at 21-30 gives y =
            // 25, dark at 24 and light at 25.
            const int y = (row.top + row.bottom) / 2;
            RECT dark{row.left + 1, y - 1, row.right - 1, y};
            RECT light{row.left + 1, y, row.right - 1, y + 1};
            FillRect(dc, &dark, GetSysColorBrush(COLOR_BTNSHADOW));
            FillRect(dc, &light, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
            continue;
        }
        const bool selected = static_cast<int>(i) == level.selected;
        if (selected)
            FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
        // Gray wins over the highlight, so a disabled item stays recognisable when the keys select
        // it.
        const int colour = !Enabled(item) ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT;
        SetTextColor(dc, GetSysColor(colour));
        SelectObject(dc, (item.state & MFS_DEFAULT) ? t->bold : t->font);
        RECT text{row.left + kCheckArea, row.top, row.right - kArrowArea, row.bottom};
        const std::string label = Label(item);
        DrawTextA(dc, label.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
        const std::string accel = Accelerator(item);
        if (!accel.empty())
            DrawTextA(dc, accel.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
        HBRUSH mark = GetSysColorBrush(colour);
        const int cy = (row.top + row.bottom) / 2;
        if (item.state & MFS_CHECKED) {
            const int cx = row.left + kCheckArea / 2;
            if (item.type & MFT_RADIOCHECK) {
                HGDIOBJ oldBrush = SelectObject(dc, mark);
                HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
                Ellipse(dc, cx - 3, cy - 3, cx + 4, cy + 4);
                SelectObject(dc, oldPen);
                SelectObject(dc, oldBrush);
            } else {
                // A tick two pixels thick.
                for (int d = 0; d < 2; ++d) {
                    // Three pixels going down to the right, then five going up from cy + 1 to cy -
                    // 3. The second pass of d repeats the shape one pixel lower.
                    for (int k = 0; k < 3; ++k) {
                        RECT px{cx - 4 + k, cy - 1 + k + d, cx - 3 + k, cy + k + d};
                        FillRect(dc, &px, mark);
                    }
                    for (int k = 0; k < 5; ++k) {
                        RECT px{cx - 1 + k, cy + 1 - k + d, cx + k, cy + 2 - k + d};
                        FillRect(dc, &px, mark);
                    }
                }
            }
        }
        if (item.submenu) {
            const int ax = row.right - kArrowArea / 2 - 2;
            // A triangle pointing right, drawn as four columns 7, 5, 3 and 1 pixels high around
            // cy.
            for (int k = 0; k < 4; ++k) {
                RECT line{ax + k, cy - 3 + k, ax + k + 1, cy + 4 - k};
                FillRect(dc, &line, mark);
            }
        }
    }
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

// Runs the menu from start to end and returns only when it is closed. The owner sees
// WM_ENTERMENULOOP, WM_INITMENU, the messages of the levels, the closing WM_MENUSELECT and
// WM_EXITMENULOOP; TPM_NONOTIFY leaves the first and last of these. Handlers may destroy the owner
// at any of these points, hence the repeated IsWindow checks.
BOOL Track(HMENU handle, UINT flags, int x, int y, HWND owner) {
    if (!IsMenu(handle)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The loop reads the queue of the calling thread, so the owner must live on that thread.
    if (GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return FALSE;
    }
    // A second menu on the thread needs TPM_RECURSE; the running one is then kept in outer and
    // comes back when this one ends.
    if (t_active && !(flags & TPM_RECURSE)) {
        SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
        return FALSE;
    }
    Tracker t;
    t.owner = owner;
    t.flags = flags;
    t.font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    LOGFONTA lf{};
    if (GetObjectA(t.font, sizeof(lf), &lf)) {
        lf.lfWeight = FW_BOLD;
        t.bold = CreateFontIndirectA(&lf);
    }
    if (!t.bold)
        t.bold = t.font;
    Tracker* outer = t_active;
    t_active = &t;

    SendMessageA(owner, WM_ENTERMENULOOP, TRUE, 0);
    if (t.Notify())
        SendMessageA(owner, WM_INITMENU, reinterpret_cast<WPARAM>(handle), 0);
    // Taken before the menu opens, so that a move message for a cursor that has not moved does not
    // select the row that happens to appear under it.
    GetCursorPos(&t.mouse);
    bool ok = Open(t, handle, x, y, nullptr, 0);
    HWND previousCapture = nullptr;
    if (ok) {
        previousCapture = GetCapture();
        SetCapture(t.levels[0].window);
    }
    ModalQuit pump;
    MSG msg{};
    while (ok && !t.done) {
        // Checked before each message, since the one before may have destroyed a window. Losing
        // the capture to another window also ends the menu.
        if (!IsWindow(owner) || !IsWindow(t.levels[0].window) || GetCapture() != t.levels[0].window)
            break;
        if (!pump.Get(&msg))
            break;
        const UINT m = msg.message;
        if ((m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK)) {
            Mouse(t, msg);
        } else if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
            Key(t, msg.wParam);
        } else if (m == WM_CHAR || m == WM_SYSCHAR) {
            // Enter, Escape, Tab and space also make characters (13, 27, 9 and 32) and are dropped
            // here. The unsigned cast keeps characters above 127 from comparing as negative.
            if (static_cast<unsigned char>(msg.wParam) > ' ')
                MnemonicKey(t, static_cast<char>(msg.wParam));
        } else if (m == WM_KEYUP || m == WM_SYSKEYUP) {
            // the menu's own
        } else {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Keys make their characters only through TranslateMessage.
        if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN)
            TranslateMessage(&msg);
    }
    if (!t.levels.empty()) {
        CloseFrom(t, 0);
        HWND window = t.levels[0].window;
        // The handle is saved and the list emptied first, so that code running while the window
        // goes away, such as Paint or EndMenu, finds no level.
        t.levels.clear();
        if (GetCapture() == window)
            ReleaseCapture();
        if (previousCapture && IsWindow(previousCapture))
            SetCapture(previousCapture);
        if (IsWindow(window))
            DestroyWindow(window);
        if (t.Notify() && IsWindow(owner))
            SendMessageA(owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(handle), 0);
    }
    t_active = outer;
    // Only the font created above is deleted; when that failed, bold is the stock font itself.
    if (t.bold != t.font)
        DeleteObject(t.bold);
    if (IsWindow(owner)) {
        // Flags of 0xFFFF with a null menu are the standard sign that the menu has closed, on
        // which owners clear their status text.
        if (t.Notify())
            SendMessageA(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        SendMessageA(owner, WM_EXITMENULOOP, TRUE, 0);
    }
    pump.Repost();
    if (!ok)
        return FALSE;
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(t.command);
    // Posted, not sent, so the owner handles the command after this call has returned and the menu
    // is gone. With TPM_RETURNCMD the id is the return value instead, 0 when nothing was picked.
    if (t.command && t.Notify() && IsWindow(owner))
        PostMessageA(owner, WM_COMMAND, MAKEWPARAM(t.command, 0), 0);
    return TRUE;
}

} // namespace

} // namespace telvio::user::menu

namespace telvio::user::wm {

// Window procedure of the pop-up windows. Paint fills the whole client area itself, so
// WM_ERASEBKGND only reports itself handled, which saves a flicker. MA_NOACTIVATE leaves the
// active window as it is when a row is clicked.
LRESULT CALLBACK MenuWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT:
        menu::Paint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm

using namespace telvio::user;

BOOL TrackPopupMenu(HMENU handle, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    return menu::Track(handle, flags, x, y, owner);
}

BOOL TrackPopupMenuEx(HMENU handle, UINT flags, int x, int y, HWND owner, LPTPMPARAMS params) {
    if (params && params->cbSize != sizeof(TPMPARAMS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return menu::Track(handle, flags, x, y, owner);
}

// Ends the innermost menu of the calling thread; FALSE when none is up. It only sets done, and
// Track does the closing. The loop may be waiting for a message, so a WM_NULL is posted to wake it
// and let it see the flag.
BOOL EndMenu() {
    menu::Tracker* t = menu::t_active;
    if (!t)
        return FALSE;
    t->done = true;
    if (!t->levels.empty())
        PostMessageA(t->levels[0].window, WM_NULL, 0, 0);
    return TRUE;
}
