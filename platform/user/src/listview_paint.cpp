// Painting the list view: each visible row, drawn by the list or by its owner (WM_DRAWITEM).
#include "listview_internal.h"

#include <algorithm>
#include <string>

namespace telvio::user::wm::listview {

namespace {

// Erases the list below its header and draws the rows that can be seen. Paint picks the rows by
// scroll position and update rectangle and hands them one at a time to PaintRow, which either
// passes the whole row to the parent as WM_DRAWITEM or fills and writes it cell by cell. Scroll
// position, colours and font come from the shared ListState, and rectangles come from ItemRect, so
// the header and row heights must be set before painting.
void PaintRow(HWND hwnd, ListState* s, HDC dc, int item) {
    const Item& it = s->items[static_cast<size_t>(item)];
    const DWORD style = ctl::StyleOf(hwnd);
    const RECT bounds = ItemRect(hwnd, s, item, LVIR_BOUNDS);
    // Without LVS_SHOWSELALWAYS a selection is shown only while the list has the focus; a drop
    // target is highlighted either way.
    const bool selected = (it.state & LVIS_SELECTED) && (s->focused || (style & LVS_SHOWSELALWAYS));
    const bool highlighted = selected || (it.state & LVIS_DROPHILITED);
    if (style & LVS_OWNERDRAWFIXED) {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_LISTVIEW;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        dis.itemID = static_cast<UINT>(item);
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState =
            ((it.state & LVIS_SELECTED) ? ODS_SELECTED : 0) | ((it.state & LVIS_FOCUSED) && s->focused ? ODS_FOCUS : 0);
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        dis.rcItem = bounds;
        dis.itemData = static_cast<ULONG_PTR>(it.lParam);
        if (HWND parent = GetParent(hwnd))
            SendMessageA(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    const bool fullRow = (s->exStyle & LVS_EX_FULLROWSELECT) != 0;
    for (int c = 0; c < static_cast<int>(s->columns.size()); ++c) {
        RECT cell = c == 0 ? ItemRect(hwnd, s, item, LVIR_LABEL) : SubItemRect(hwnd, s, item, c, LVIR_BOUNDS);
        const bool lit = highlighted && (c == 0 || fullRow);
        HBRUSH back = CreateSolidBrush(lit ? GetSysColor(COLOR_HIGHLIGHT) : TextBkColor(s));
        FillRect(dc, &cell, back);
        DeleteObject(back);
        SetTextColor(dc, lit ? GetSysColor(COLOR_HIGHLIGHTTEXT) : TextColor(s));
        const std::string text = CellText(hwnd, s, item, c);
        RECT textRect = cell;
        // A negative amount shrinks both sides: half of kCellMargin in the first column, twice
        // that in the others.
        InflateRect(&textRect, -kCellMargin / 2 - (c == 0 ? 0 : kCellMargin / 2), 0);
        const int justify = s->columns[static_cast<size_t>(c)].fmt & LVCFMT_JUSTIFYMASK;
        // DT_NOPREFIX keeps an ampersand in the text as a plain character.
        const UINT format = (justify == LVCFMT_RIGHT    ? DT_RIGHT
                             : justify == LVCFMT_CENTER ? DT_CENTER
                                                        : DT_LEFT) |
                            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
        DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &textRect, format);
    }
    if ((it.state & LVIS_FOCUSED) && s->focused) {
        RECT focus = fullRow ? bounds : ItemRect(hwnd, s, item, LVIR_LABEL);
        DrawFocusRect(dc, &focus);
    }
}

} // namespace

void Paint(HWND hwnd, ListState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    RECT below{client.left, s->headerHeight, client.right, client.bottom};
    HBRUSH back = CreateSolidBrush(BkColor(s));
    FillRect(dc, &below, back);
    DeleteObject(back);
    HGDIOBJ oldFont = SelectObject(dc, ctl::FontOr(s->font));
    SetBkMode(dc, TRANSPARENT);
    // The extra row is the one cut off at the bottom edge. With top 5 and 10 whole rows to a page,
    // rows 5 to 15 are drawn if there are that many.
    const int last = std::min(static_cast<int>(s->items.size()), s->top + PerPage(hwnd, s) + 1);
    for (int i = s->top; i < last; ++i) {
        RECT row = ItemRect(hwnd, s, i, LVIR_BOUNDS);
        row.left = 0;
        row.right = client.right;
        RECT overlap;
        if (!IntersectRect(&overlap, &row, &ps.rcPaint))
            continue;
        // Saving the DC lets RestoreDC undo both the clip and whatever an owner changed while
        // drawing. The clip keeps a row from drawing over the header or its neighbours.
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, 0, std::max<int>(row.top, s->headerHeight), client.right, row.bottom);
        PaintRow(hwnd, s, dc, i);
        RestoreDC(dc, saved);
        SelectObject(dc, ctl::FontOr(s->font));
        SetBkMode(dc, TRANSPARENT);
    }
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

} // namespace telvio::user::wm::listview
