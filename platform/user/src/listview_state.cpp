// The list view's record and geometry: colours, notifications, cell texts, the header and rows, scrolling,
// item states and selection, hit tests and column widths.
#include "listview_internal.h"

#include <algorithm>
#include <string>
#include <vector>

namespace telvio::user::wm::listview {

// Holds the geometry, cell texts and item states that painting a list view relies on. Layout
// stores the header and row heights, and page size, rectangles and hit tests are computed from
// those together with the scroll position and column widths. State changes go through SetState,
// which asks the parent first and reports afterwards. Notifications are sent synchronously, so the
// parent's code runs in the middle of these functions and may call back into the list.
ListState* S(HWND hwnd) {
    return ctl::StateOf<ListState>(hwnd);
}

// CLR_INVALID means no colour was set. The system colour is then looked up on each call, so a
// change to it shows at the next paint.
COLORREF TextColor(const ListState* s) {
    return s->text == CLR_INVALID ? GetSysColor(COLOR_WINDOWTEXT) : s->text;
}
COLORREF TextBkColor(const ListState* s) {
    return s->textBk == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : s->textBk;
}
COLORREF BkColor(const ListState* s) {
    return s->bk == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : s->bk;
}

bool ValidItem(const ListState* s, int i) {
    return i >= 0 && i < static_cast<int>(s->items.size());
}

// Returns the parent's answer, or 0 when there is no parent, which SetState takes as consent.
LRESULT SendNotify(HWND hwnd, NMHDR* hdr, UINT code) {
    hdr->hwndFrom = hwnd;
    hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    hdr->code = code;
    HWND parent = GetParent(hwnd);
    return parent ? SendMessageA(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}

LRESULT NotifyItem(HWND hwnd, UINT code, int item, int subItem, UINT newState, UINT oldState, UINT changed,
                   LPARAM lParam) {
    NMLISTVIEW nm{};
    nm.iItem = item;
    nm.iSubItem = subItem;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = changed;
    nm.lParam = lParam;
    return SendNotify(hwnd, &nm.hdr, code);
}

void NotifySimple(HWND hwnd, UINT code) {
    NMHDR hdr{};
    SendNotify(hwnd, &hdr, code);
}

// The list's own font is selected before measuring, as the width would otherwise not match the
// text that Paint draws.
int TextWidth(HWND hwnd, const ListState* s, const std::string& text) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(s->font));
    SIZE size{0, 0};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size.cx;
}

// The text of a cell, from the parent when it keeps it.
std::string CellText(HWND hwnd, ListState* s, int item, int column) {
    // The item index must be valid, as only the column is checked. A row may have fewer cells than
    // the list has columns, and a missing cell reads as empty text.
    const Item& it = s->items[static_cast<size_t>(item)];
    if (column < 0 || column >= static_cast<int>(it.cells.size()))
        return {};
    const Cell& cell = it.cells[static_cast<size_t>(column)];
    if (!cell.callback)
        return cell.text;
    char buffer[260] = {};
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT;
    info.item.iItem = item;
    info.item.iSubItem = column;
    info.item.pszText = buffer;
    info.item.cchTextMax = sizeof buffer;
    info.item.lParam = it.lParam;
    SendNotify(hwnd, &info.hdr, LVN_GETDISPINFOA);
    // The parent may fill the buffer or point pszText at a string of its own. Either way the text
    // is copied before the buffer goes out of scope.
    return info.item.pszText ? std::string(info.item.pszText) : std::string();
}

// Stores headerHeight and rowHeight, on which every row rectangle depends, so it has to run again
// when the font, image lists, header or relevant styles change.
void Layout(HWND hwnd, ListState* s) {
    RECT client;
    GetClientRect(hwnd, &client);
    if (s->header) {
        WINDOWPOS pos{};
        HDLAYOUT layout{&client, &pos};
        const bool hidden = (ctl::StyleOf(hwnd) & LVS_NOCOLUMNHEADER) != 0;
        SendMessageA(s->header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
        // The header proposes its own position and height. When hidden it takes no height, so the
        // rows start at the top of the client area.
        s->headerHeight = hidden ? 0 : pos.cy;
        SetWindowPos(s->header, nullptr, pos.x, pos.y, pos.cx, hidden ? 0 : pos.cy,
                     SWP_NOZORDER | SWP_NOACTIVATE | (hidden ? SWP_HIDEWINDOW : SWP_SHOWWINDOW));
    }
    int height = ctl::TextHeight(s->font) + 4;
    if (s->imageLists[LVSIL_SMALL] || s->imageLists[LVSIL_STATE])
        height = std::max(height, kImageSize + 1);
    if (ctl::StyleOf(hwnd) & LVS_OWNERDRAWFIXED) {
        // The owner may ask for its own row height.
        MEASUREITEMSTRUCT measure{};
        measure.CtlType = ODT_LISTVIEW;
        measure.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        measure.itemHeight = static_cast<UINT>(height);
        if (HWND parent = GetParent(hwnd))
            SendMessageA(parent, WM_MEASUREITEM, measure.CtlID, reinterpret_cast<LPARAM>(&measure));
        // The default height is passed in, so a parent that doesn't handle the message leaves it
        // standing. A zero answer is ignored.
        if (measure.itemHeight > 0)
            height = static_cast<int>(measure.itemHeight);
    }
    s->rowHeight = height;
}

// Counts whole rows only: a client height of 200 with a 20 pixel header and 17 pixel rows gives
// 180 / 17 = 10. The result is at least 1, even for a tiny window or before a row height is set.
int PerPage(HWND hwnd, const ListState* s) {
    RECT client;
    GetClientRect(hwnd, &client);
    return std::max(1, (client.bottom - s->headerHeight) / std::max(1, s->rowHeight));
}

void UpdateScroll(HWND hwnd, ListState* s) {
    const int count = static_cast<int>(s->items.size());
    const int page = PerPage(hwnd, s);
    // With 100 items and a page of 10, top can be at most 90; when everything fits it is 0. This
    // comes before the style test so that a list without scroll bars is kept in range too.
    s->top = std::clamp(s->top, 0, std::max(0, count - page));
    if (ctl::StyleOf(hwnd) & LVS_NOSCROLL)
        return;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    si.nMin = 0;
    // With the page size set, the scroll bar stops at nMax - nPage + 1. For 100 items and a page
    // of 10 that is 99 - 10 + 1 = 90, the same limit as the clamp above.
    si.nMax = std::max(0, count - 1);
    si.nPage = static_cast<UINT>(page);
    si.nPos = s->top;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    ShowScrollBar(hwnd, SB_VERT, count > page);
}

// Adds up widths in display order, which differs from column order once headers have been
// rearranged. With widths 50, 80 and 30 shown in the order 2, 0, 1, column 1 starts at 30 + 50 =
// 80. A column that isn't in the order gives the sum of all widths.
int ColumnLeft(HWND, const ListState* s, int column) {
    const int count = static_cast<int>(s->columns.size());
    std::vector<int> order(static_cast<size_t>(count));
    if (s->header && count > 0)
        SendMessageA(s->header, HDM_GETORDERARRAY, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(order.data()));
    else
        for (int i = 0; i < count; ++i)
            order[static_cast<size_t>(i)] = i;
    int x = 0;
    for (int c : order) {
        if (c == column)
            return x;
        x += s->columns[static_cast<size_t>(c)].width;
    }
    return x;
}

int TotalWidth(const ListState* s) {
    int w = 0;
    for (const Column& c : s->columns)
        w += c.width;
    return w;
}

int ImageSpace(const ListState* s) {
    return (s->imageLists[LVSIL_STATE] ? kImageSize : 0) + (s->imageLists[LVSIL_SMALL] ? kImageSize : 0);
}

// The row's rectangles in client coordinates (which LVIR_ part).
RECT ItemRect(HWND hwnd, const ListState* s, int item, int part) {
    // Rows above the scroll position get smaller, even negative, values. With a 20 pixel header,
    // 17 pixel rows and top 5, item 7 starts at 54 and item 3 at -14.
    const int y = s->headerHeight + (item - s->top) * s->rowHeight;
    const int left0 = ColumnLeft(hwnd, s, 0);
    const int width0 = s->columns.empty() ? 0 : s->columns[0].width;
    const int state = s->imageLists[LVSIL_STATE] ? kImageSize : 0;
    const int icon = s->imageLists[LVSIL_SMALL] ? kImageSize : 0;
    RECT r{0, y, TotalWidth(s), y + s->rowHeight};
    switch (part) {
    case LVIR_ICON:
        r.left = left0 + state;
        r.right = r.left + icon;
        break;
    case LVIR_LABEL:
        r.left = left0 + state + icon;
        // Keeps the rectangle from turning inside out when the column is narrower than its images.
        r.right = std::max(r.left, left0 + width0);
        break;
    case LVIR_SELECTBOUNDS:
        r.left = left0 + state;
        r.right = std::max(r.left, left0 + width0);
        break;
    default:
        break;
    }
    return r;
}

// For column 0, LVIR_BOUNDS means the entire row and not just the first cell, which is why
// PaintRow asks for LVIR_LABEL there. Other columns ignore the part and must be valid indexes.
RECT SubItemRect(HWND hwnd, const ListState* s, int item, int column, int part) {
    if (column == 0)
        return ItemRect(hwnd, s, item, part == LVIR_BOUNDS ? LVIR_BOUNDS : part);
    RECT r = ItemRect(hwnd, s, item, LVIR_BOUNDS);
    r.left = ColumnLeft(hwnd, s, column);
    r.right = r.left + s->columns[static_cast<size_t>(column)].width;
    return r;
}

void InvalidateItem(HWND hwnd, const ListState* s, int item) {
    RECT client;
    GetClientRect(hwnd, &client);
    RECT r = ItemRect(hwnd, s, item, LVIR_BOUNDS);
    // Widened to the full client width, so the area right of the last column is repainted as well.
    r.left = 0;
    r.right = client.right;
    InvalidateRect(hwnd, &r, TRUE);
}

// Changes the masked state bits of one item, with the notifications; false when the parent refused.
bool SetState(HWND hwnd, ListState* s, int item, UINT state, UINT mask) {
    Item& it = s->items[static_cast<size_t>(item)];
    const UINT old = it.state;
    // Bits outside the mask keep their value: clearing LVIS_SELECTED on a selected, focused item
    // leaves it focused.
    const UINT next = (old & ~mask) | (state & mask);
    if (next == old)
        return true;
    // The parent is asked before anything changes, and a nonzero answer leaves the item as it was.
    if (NotifyItem(hwnd, LVN_ITEMCHANGING, item, 0, next, old, LVIF_STATE, it.lParam))
        return false;
    // One focused item at a time; a single-selection list has one selected item.
    if ((next & LVIS_FOCUSED) && !(old & LVIS_FOCUSED))
        for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
            if (i != item && (s->items[static_cast<size_t>(i)].state & LVIS_FOCUSED))
                SetState(hwnd, s, i, 0, LVIS_FOCUSED);
    // The nested calls pass state 0, so they gain no bit and don't enter either loop themselves.
    if ((next & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (ctl::StyleOf(hwnd) & LVS_SINGLESEL))
        for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
            if (i != item && (s->items[static_cast<size_t>(i)].state & LVIS_SELECTED))
                SetState(hwnd, s, i, 0, LVIS_SELECTED);
    // The item is looked up by index again because the parent has run code since the reference was
    // taken, and a vector that was reallocated meanwhile would leave that reference dangling.
    s->items[static_cast<size_t>(item)].state = next;
    InvalidateItem(hwnd, s, item);
    NotifyItem(hwnd, LVN_ITEMCHANGED, item, 0, next, old, LVIF_STATE, s->items[static_cast<size_t>(item)].lParam);
    return true;
}

int FocusedItem(const ListState* s) {
    for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
        if (s->items[static_cast<size_t>(i)].state & LVIS_FOCUSED)
            return i;
    return -1;
}

// Scrolls no further than needed. With top 5 and a page of 10, item 20 moves top to 11 and becomes
// the last whole row, while item 3 moves top to 3.
void EnsureVisible(HWND hwnd, ListState* s, int item) {
    const int page = PerPage(hwnd, s);
    if (item < s->top)
        s->top = item;
    else if (item >= s->top + page)
        s->top = item - page + 1;
    UpdateScroll(hwnd, s);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Selects only this item and gives it the focus.
void SelectOnly(HWND hwnd, ListState* s, int item) {
    // The others are cleared first, so the parent hears of the lost selections before the new one.
    for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
        if (i != item && (s->items[static_cast<size_t>(i)].state & LVIS_SELECTED))
            SetState(hwnd, s, i, 0, LVIS_SELECTED);
    SetState(hwnd, s, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

int HitRow(HWND hwnd, const ListState* s, POINT pt, UINT* flags) {
    RECT client;
    GetClientRect(hwnd, &client);
    *flags = LVHT_NOWHERE;
    if (pt.y < s->headerHeight) {
        *flags = LVHT_ABOVE;
        return -1;
    }
    // With a 20 pixel header, 17 pixel rows and top 5, a y of 60 gives 5 + 40 / 17 = row 7. Points
    // above the rows were turned away earlier, so the offset isn't negative.
    const int row = s->top + (pt.y - s->headerHeight) / std::max(1, s->rowHeight);
    if (row >= static_cast<int>(s->items.size()) || pt.x >= TotalWidth(s) || pt.x < 0) {
        *flags = row >= static_cast<int>(s->items.size()) ? LVHT_BELOW : LVHT_NOWHERE;
        return -1;
    }
    const int stateRight = ColumnLeft(hwnd, s, 0) + (s->imageLists[LVSIL_STATE] ? kImageSize : 0);
    // Without a small image list this rectangle has no width, so no point can match it. Everything
    // else in the row counts as the label, even over other columns; HitColumn tells which column
    // it is.
    const RECT icon = ItemRect(hwnd, s, row, LVIR_ICON);
    if (s->imageLists[LVSIL_STATE] && pt.x >= ColumnLeft(hwnd, s, 0) && pt.x < stateRight)
        *flags = LVHT_ONITEMSTATEICON;
    else if (pt.x >= icon.left && pt.x < icon.right)
        *flags = LVHT_ONITEMICON;
    else
        *flags = LVHT_ONITEMLABEL;
    return row;
}

int HitColumn(HWND hwnd, const ListState* s, POINT pt) {
    for (int c = 0; c < static_cast<int>(s->columns.size()); ++c) {
        const int left = ColumnLeft(hwnd, s, c);
        // The right edge belongs to the next column, and a column of zero width can't be hit.
        if (pt.x >= left && pt.x < left + s->columns[static_cast<size_t>(c)].width)
            return c;
    }
    return -1;
}

// Measures the text of every item, so callback cells cost one request to the parent for each row.
int AutoWidth(HWND hwnd, ListState* s, int column, bool useHeader) {
    int width = 0;
    for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
        width = std::max(width, TextWidth(hwnd, s, CellText(hwnd, s, i, column)));
    width += 2 * kCellMargin;
    if (column == 0)
        width += ImageSpace(s);
    if (useHeader) {
        width = std::max(width, TextWidth(hwnd, s, s->columns[static_cast<size_t>(column)].text) + 2 * kCellMargin);
        // The last column also fills what is left of the list's width, so no empty header follows it.
        int total = 0;
        for (const Column& c : s->columns)
            total += c.width;
        const int left = ColumnLeft(hwnd, s, column);
        // True for the column that ends at the right edge in display order, whatever its index.
        // With widths 50 and 80 in a 200 pixel client, the second column becomes at least 150
        // wide.
        if (left + s->columns[static_cast<size_t>(column)].width == total) {
            RECT client{};
            GetClientRect(hwnd, &client);
            width = std::max(width, static_cast<int>(client.right) - left);
        }
    }
    return width;
}

void SetColumnWidth(HWND hwnd, ListState* s, int column, int width) {
    // The clamped width is also what the header gets, so that headers and cells stay aligned.
    s->columns[static_cast<size_t>(column)].width = std::max(0, width);
    if (s->header) {
        HDITEMA hd{};
        hd.mask = HDI_WIDTH;
        hd.cxy = s->columns[static_cast<size_t>(column)].width;
        SendMessageA(s->header, HDM_SETITEMA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&hd));
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

} // namespace telvio::user::wm::listview
