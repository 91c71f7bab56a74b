// Painting the list box: rows drawn by the list or by its owner (WM_DRAWITEM), and the space below them.
#include "listbox_internal.h"

#include <algorithm>
#include <string>

namespace telvio::user::wm::listbox {

// Paints the rows from s->top down to the client's bottom edge, then fills the space left over. A
// row is either filled and its text drawn here, or filled and then handed to the owner found by
// OwnerOf in a WM_DRAWITEM.
void Paint(HWND hwnd, ListState* s) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    HGDIOBJ oldFont = SelectObject(hdc, ctl::FontOr(s->font));
    HBRUSH back = ctl::ParentColor(s->combo ? s->combo : hwnd, hdc, WM_CTLCOLORLISTBOX);
    // Read after ParentColor, since a WM_CTLCOLORLISTBOX handler may set the text colour in hdc.
    const COLORREF text = GetTextColor(hdc);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const Owner o = OwnerOf(hwnd, s);
    int y = 0;
    for (int i = s->top; i < Count(s) && y < c.bottom; ++i) {
        const RECT r = ItemRect(hwnd, s, i);
        y = r.bottom;
        const bool sel = SelectedState(s, i);
        const bool focus = s->focused && i == s->caret;
        if (OwnerDraw(s)) {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = o.type;
            dis.CtlID = o.id;
            dis.itemID = static_cast<UINT>(i);
            dis.itemAction = ODA_DRAWENTIRE;
            dis.itemState = (sel ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
            dis.hwndItem = o.item;
            dis.hDC = hdc;
            dis.rcItem = r;
            dis.itemData = s->items[static_cast<size_t>(i)].data;
            FillRect(hdc, &r, back);
            if (o.owner)
                SendMessageA(o.owner, WM_DRAWITEM, o.id, reinterpret_cast<LPARAM>(&dis));
            // The owner's handler can destroy the list, so s is compared with the window's current
            // record before the loop uses it again.
            if (!IsWindow(hwnd) || S(hwnd) != s)
                return;
            continue;
        }
        FillRect(hdc, &r, sel ? GetSysColorBrush(COLOR_HIGHLIGHT) : back);
        SetBkMode(hdc, TRANSPARENT);
        // Disabled wins over selected: a selected row of a disabled list has grey text on the
        // highlight.
        SetTextColor(hdc, !enabled ? GetSysColor(COLOR_GRAYTEXT) : sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
        RECT t = r;
        t.left += 2;
        const std::string& str = s->items[static_cast<size_t>(i)].text;
        DrawTextA(hdc, str.c_str(), static_cast<int>(str.size()), &t,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                      ((s->style & LBS_USETABSTOPS) ? static_cast<UINT>(DT_EXPANDTABS) : 0U));
        if (focus)
            DrawFocusRect(hdc, &r);
    }
    // y is the bottom of the last painted row, or 0 in an empty list: three rows of 16 in a client
    // of 100 leave 48 to 100 to fill.
    if (y < c.bottom) {
        RECT rest{c.left, std::max(y, 0), c.right, c.bottom};
        FillRect(hdc, &rest, back);
    }
    SelectObject(hdc, oldFont);
    EndPaint(hwnd, &ps);
}

} // namespace telvio::user::wm::listbox
