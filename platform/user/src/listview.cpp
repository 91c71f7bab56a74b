// The list view "SysListView32" in report view: rows of items with texts per column under a header child,
// selection and focus states, owner-drawn rows (LVS_OWNERDRAWFIXED: WM_DRAWITEM to the parent), column widths
// with auto-size, hit tests, sorting by callback, label editing in an edit child (started by LVM_EDITLABEL, or
// with LVS_EDITLABELS by a second click on the focused row once the double-click time passed without a second
// press), the start of a drag (LVN_BEGINDRAG once the pressed mouse moved past the drag distance), and the
// notifications of every change to the parent.
//
// Image lists are kept as the handles given; the rows of a list that draws itself leave 16 pixels for a small
// or state image, which the owner draws.
#include "ctlcommon.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace telvio::user::wm {

namespace {

constexpr int kImageSize = 16; // small and state images
constexpr int kCellMargin = 6; // text inset in a cell, each side
constexpr int kEditId = 1;
constexpr UINT_PTR kEditTimer = 0x4C45; // a click on the focused row starts the label edit when it fires
constexpr UINT kStateMask = 0xFFFF;

struct Column {
    std::string text;
    int fmt = LVCFMT_LEFT;
    int width = 60;
    int image = -1;
};

struct Cell {
    std::string text;
    bool callback = false; // the parent tells the text (LVN_GETDISPINFO)
};

struct Item {
    std::vector<Cell> cells; // by column
    int image = 0;
    UINT state = 0;
    LPARAM lParam = 0;
    int indent = 0;
};

struct ListState {
    std::vector<Column> columns;
    std::vector<Item> items;
    HWND header = nullptr;
    HFONT font = nullptr;
    COLORREF text = CLR_INVALID, textBk = CLR_INVALID, bk = CLR_INVALID; // CLR_INVALID: the system colour
    HANDLE imageLists[3] = {};
    int top = 0;
    int headerHeight = 0;
    int rowHeight = 0;
    DWORD exStyle = 0;
    bool focused = false;
    HWND edit = nullptr;
    int editItem = -1;
    WNDPROC editProc = nullptr;
    bool ending = false;
    int editCandidate = -1; // the row a pending second click would edit
    int dragCandidate = -1; // the row the left button went down on
    POINT dragFrom{};
};

ListState* S(HWND hwnd) {
    return ctl::StateOf<ListState>(hwnd);
}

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

LRESULT SendNotify(HWND hwnd, NMHDR* hdr, UINT code) {
    hdr->hwndFrom = hwnd;
    hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    hdr->code = code;
    HWND parent = GetParent(hwnd);
    return parent ? SendMessageA(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}

LRESULT NotifyItem(HWND hwnd, UINT code, int item, int subItem = 0, UINT newState = 0, UINT oldState = 0,
                   UINT changed = 0, LPARAM lParam = 0) {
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
    return info.item.pszText ? std::string(info.item.pszText) : std::string();
}

void Layout(HWND hwnd, ListState* s) {
    RECT client;
    GetClientRect(hwnd, &client);
    if (s->header) {
        WINDOWPOS pos{};
        HDLAYOUT layout{&client, &pos};
        const bool hidden = (ctl::StyleOf(hwnd) & LVS_NOCOLUMNHEADER) != 0;
        SendMessageA(s->header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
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
        if (measure.itemHeight > 0)
            height = static_cast<int>(measure.itemHeight);
    }
    s->rowHeight = height;
}

int PerPage(HWND hwnd, const ListState* s) {
    RECT client;
    GetClientRect(hwnd, &client);
    return std::max(1, (client.bottom - s->headerHeight) / std::max(1, s->rowHeight));
}

void UpdateScroll(HWND hwnd, ListState* s) {
    const int count = static_cast<int>(s->items.size());
    const int page = PerPage(hwnd, s);
    s->top = std::clamp(s->top, 0, std::max(0, count - page));
    if (ctl::StyleOf(hwnd) & LVS_NOSCROLL)
        return;
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    si.nMin = 0;
    si.nMax = std::max(0, count - 1);
    si.nPage = static_cast<UINT>(page);
    si.nPos = s->top;
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    ShowScrollBar(hwnd, SB_VERT, count > page);
}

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
    r.left = 0;
    r.right = client.right;
    InvalidateRect(hwnd, &r, TRUE);
}

// Changes the masked state bits of one item, with the notifications; false when the parent refused.
bool SetState(HWND hwnd, ListState* s, int item, UINT state, UINT mask) {
    Item& it = s->items[static_cast<size_t>(item)];
    const UINT old = it.state;
    const UINT next = (old & ~mask) | (state & mask);
    if (next == old)
        return true;
    if (NotifyItem(hwnd, LVN_ITEMCHANGING, item, 0, next, old, LVIF_STATE, it.lParam))
        return false;
    // One focused item at a time; a single-selection list has one selected item.
    if ((next & LVIS_FOCUSED) && !(old & LVIS_FOCUSED))
        for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
            if (i != item && (s->items[static_cast<size_t>(i)].state & LVIS_FOCUSED))
                SetState(hwnd, s, i, 0, LVIS_FOCUSED);
    if ((next & LVIS_SELECTED) && !(old & LVIS_SELECTED) && (ctl::StyleOf(hwnd) & LVS_SINGLESEL))
        for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
            if (i != item && (s->items[static_cast<size_t>(i)].state & LVIS_SELECTED))
                SetState(hwnd, s, i, 0, LVIS_SELECTED);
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
    const int row = s->top + (pt.y - s->headerHeight) / std::max(1, s->rowHeight);
    if (row >= static_cast<int>(s->items.size()) || pt.x >= TotalWidth(s) || pt.x < 0) {
        *flags = row >= static_cast<int>(s->items.size()) ? LVHT_BELOW : LVHT_NOWHERE;
        return -1;
    }
    const int stateRight = ColumnLeft(hwnd, s, 0) + (s->imageLists[LVSIL_STATE] ? kImageSize : 0);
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
        if (pt.x >= left && pt.x < left + s->columns[static_cast<size_t>(c)].width)
            return c;
    }
    return -1;
}

void PaintRow(HWND hwnd, ListState* s, HDC dc, int item) {
    const Item& it = s->items[static_cast<size_t>(item)];
    const DWORD style = ctl::StyleOf(hwnd);
    const RECT bounds = ItemRect(hwnd, s, item, LVIR_BOUNDS);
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
        InflateRect(&textRect, -kCellMargin / 2 - (c == 0 ? 0 : kCellMargin / 2), 0);
        const int justify = s->columns[static_cast<size_t>(c)].fmt & LVCFMT_JUSTIFYMASK;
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
    const int last = std::min(static_cast<int>(s->items.size()), s->top + PerPage(hwnd, s) + 1);
    for (int i = s->top; i < last; ++i) {
        RECT row = ItemRect(hwnd, s, i, LVIR_BOUNDS);
        row.left = 0;
        row.right = client.right;
        RECT overlap;
        if (!IntersectRect(&overlap, &row, &ps.rcPaint))
            continue;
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

int AutoWidth(HWND hwnd, ListState* s, int column, bool useHeader) {
    int width = 0;
    for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
        width = std::max(width, TextWidth(hwnd, s, CellText(hwnd, s, i, column)));
    width += 2 * kCellMargin;
    if (column == 0)
        width += ImageSpace(s);
    if (useHeader)
        width = std::max(width, TextWidth(hwnd, s, s->columns[static_cast<size_t>(column)].text) + 2 * kCellMargin);
    return width;
}

void SetColumnWidth(HWND hwnd, ListState* s, int column, int width) {
    s->columns[static_cast<size_t>(column)].width = std::max(0, width);
    if (s->header) {
        HDITEMA hd{};
        hd.mask = HDI_WIDTH;
        hd.cxy = s->columns[static_cast<size_t>(column)].width;
        SendMessageA(s->header, HDM_SETITEMA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&hd));
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

void FillItem(HWND hwnd, ListState* s, LVITEMA* out) {
    const Item& it = s->items[static_cast<size_t>(out->iItem)];
    if ((out->mask & LVIF_TEXT) && out->pszText && out->cchTextMax > 0) {
        const std::string text = CellText(hwnd, s, out->iItem, out->iSubItem);
        const size_t n = std::min(static_cast<size_t>(out->cchTextMax - 1), text.size());
        text.copy(out->pszText, n);
        out->pszText[n] = 0;
    }
    if (out->mask & LVIF_IMAGE)
        out->iImage = it.image;
    if (out->mask & LVIF_PARAM)
        out->lParam = it.lParam;
    if (out->mask & LVIF_STATE)
        out->state = it.state & out->stateMask;
    if (out->mask & LVIF_INDENT)
        out->iIndent = it.indent;
}

bool ApplyItem(HWND hwnd, ListState* s, const LVITEMA* in) {
    if (!in || !ValidItem(s, in->iItem) || in->iSubItem < 0 || in->iSubItem >= std::max<int>(1, s->columns.size()))
        return false;
    Item& it = s->items[static_cast<size_t>(in->iItem)];
    if (it.cells.size() <= static_cast<size_t>(in->iSubItem))
        it.cells.resize(static_cast<size_t>(in->iSubItem) + 1);
    if (in->mask & LVIF_TEXT) {
        Cell& cell = it.cells[static_cast<size_t>(in->iSubItem)];
        cell.callback = in->pszText == LPSTR_TEXTCALLBACKA;
        cell.text = cell.callback || !in->pszText ? std::string() : std::string(in->pszText);
    }
    if (in->iSubItem == 0) {
        if (in->mask & LVIF_IMAGE)
            it.image = in->iImage;
        if (in->mask & LVIF_PARAM)
            it.lParam = in->lParam;
        if (in->mask & LVIF_INDENT)
            it.indent = in->iIndent;
    }
    InvalidateItem(hwnd, s, in->iItem);
    if ((in->mask & LVIF_STATE) && in->iSubItem == 0)
        return SetState(hwnd, s, in->iItem, in->state, in->stateMask & kStateMask);
    return true;
}

// ---- label editing ----

void EndEdit(HWND hwnd, ListState* s, bool accept);

LRESULT CALLBACK LabelEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND list = GetParent(edit);
    ListState* s = list ? S(list) : nullptr;
    WNDPROC original = s ? s->editProc : nullptr;
    if (!s || !original)
        return DefWindowProcA(edit, msg, wParam, lParam);
    switch (msg) {
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
            EndEdit(list, s, wParam == VK_RETURN);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == '\r' || wParam == 27)
            return 0;
        break;
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS | CallWindowProcA(original, edit, msg, wParam, lParam);
    case WM_KILLFOCUS: {
        const LRESULT r = CallWindowProcA(original, edit, msg, wParam, lParam);
        EndEdit(list, s, true);
        return r;
    }
    default:
        break;
    }
    return CallWindowProcA(original, edit, msg, wParam, lParam);
}

HWND BeginEdit(HWND hwnd, ListState* s, int item) {
    if (s->edit)
        EndEdit(hwnd, s, true);
    if (!ValidItem(s, item))
        return nullptr;
    EnsureVisible(hwnd, s, item);
    std::string text = CellText(hwnd, s, item, 0);
    // The edit exists, hidden, while the parent is asked, so that it can take the edit over (subclass it, set
    // its text); it is placed over the label and shown after the parent agreed.
    HWND edit = CreateWindowExA(0, "Edit", text.c_str(), WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 0, 0, hwnd,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
    if (!edit)
        return nullptr;
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), FALSE);
    s->edit = edit;
    s->editItem = item;
    s->editProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LabelEditProc)));
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT | LVIF_PARAM;
    info.item.iItem = item;
    info.item.pszText = text.data();
    info.item.lParam = s->items[static_cast<size_t>(item)].lParam;
    const LRESULT refused = SendNotify(hwnd, &info.hdr, LVN_BEGINLABELEDITA);
    s = S(hwnd);
    if (!s)
        return nullptr;
    if (refused || s->edit != edit || !IsWindow(edit)) {
        if (s->edit == edit) {
            s->ending = true; // a refused edit ends without a notification
            DestroyWindow(edit);
            s->edit = nullptr;
            s->editItem = -1;
            s->editProc = nullptr;
            s->ending = false;
        }
        return nullptr;
    }
    const RECT label = ItemRect(hwnd, s, item, LVIR_LABEL);
    SetWindowPos(edit, HWND_TOP, label.left, label.top, std::max<int>(label.right - label.left, 40),
                 label.bottom - label.top, SWP_SHOWWINDOW);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
    return edit;
}

void EndEdit(HWND hwnd, ListState* s, bool accept) {
    if (!s->edit || s->ending)
        return;
    s->ending = true;
    HWND edit = s->edit;
    const int item = s->editItem;
    const int length = GetWindowTextLengthA(edit);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetWindowTextA(edit, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT | LVIF_PARAM;
    info.item.iItem = item;
    info.item.pszText = accept ? text.data() : nullptr;
    info.item.cchTextMax = length + 1;
    if (ValidItem(s, item))
        info.item.lParam = s->items[static_cast<size_t>(item)].lParam;
    // The parent takes the new text by answering TRUE.
    const LRESULT take = SendNotify(hwnd, &info.hdr, LVN_ENDLABELEDITA);
    s = S(hwnd);
    if (!s)
        return;
    if (accept && take && ValidItem(s, item)) {
        s->items[static_cast<size_t>(item)].cells.resize(
            std::max<size_t>(1, s->items[static_cast<size_t>(item)].cells.size()));
        s->items[static_cast<size_t>(item)].cells[0] = Cell{text, false};
        InvalidateItem(hwnd, s, item);
    }
    // The edit goes with its procedures in place, so that a parent that took it over sees it go.
    const bool hadFocus = GetFocus() == edit;
    DestroyWindow(edit);
    s->edit = nullptr;
    s->editItem = -1;
    s->editProc = nullptr;
    if (hadFocus)
        SetFocus(hwnd);
    s->ending = false;
}

// ---- input ----

void CancelEditCandidate(HWND hwnd, ListState* s) {
    if (s->editCandidate >= 0)
        KillTimer(hwnd, kEditTimer);
    s->editCandidate = -1;
}

void Click(HWND hwnd, ListState* s, POINT pt, UINT code) {
    const bool hadFocus = s->focused;
    if (GetFocus() != hwnd)
        SetFocus(hwnd);
    UINT flags = 0;
    const int row = HitRow(hwnd, s, pt, &flags);
    const UINT both = LVIS_SELECTED | LVIS_FOCUSED;
    const bool wasCurrent = row >= 0 && (s->items[static_cast<size_t>(row)].state & both) == both;
    CancelEditCandidate(hwnd, s);
    s->dragCandidate = -1;
    if (code == NM_CLICK && row >= 0) {
        s->dragCandidate = row;
        s->dragFrom = pt;
        if ((ctl::StyleOf(hwnd) & LVS_EDITLABELS) && wasCurrent && hadFocus && !ctl::ControlDown() &&
            !ctl::ShiftDown()) {
            s->editCandidate = row;
            SetTimer(hwnd, kEditTimer, GetDoubleClickTime(), nullptr);
        }
    }
    if (row >= 0) {
        if (ctl::ControlDown() && !(ctl::StyleOf(hwnd) & LVS_SINGLESEL)) {
            const bool selected = (s->items[static_cast<size_t>(row)].state & LVIS_SELECTED) != 0;
            SetState(hwnd, s, row, (selected ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        } else {
            SelectOnly(hwnd, s, row);
        }
    } else {
        for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
            if (s->items[static_cast<size_t>(i)].state & LVIS_SELECTED)
                SetState(hwnd, s, i, 0, LVIS_SELECTED);
    }
    NMLISTVIEW nm{};
    nm.iItem = row;
    nm.iSubItem = row >= 0 ? HitColumn(hwnd, s, pt) : -1;
    nm.ptAction = pt;
    SendNotify(hwnd, &nm.hdr, code);
}

void Key(HWND hwnd, ListState* s, WPARAM vk) {
    NMLVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(vk);
    SendNotify(hwnd, &nm.hdr, LVN_KEYDOWN);
    s = S(hwnd);
    if (!s || s->items.empty())
        return;
    const int count = static_cast<int>(s->items.size());
    const int focus = FocusedItem(s);
    int next = focus;
    switch (vk) {
    case VK_UP:
        next = std::max(0, focus - 1);
        break;
    case VK_DOWN:
        next = std::min(count - 1, focus + 1);
        break;
    case VK_HOME:
        next = 0;
        break;
    case VK_END:
        next = count - 1;
        break;
    case VK_PRIOR:
        next = std::max(0, focus - PerPage(hwnd, s));
        break;
    case VK_NEXT:
        next = std::min(count - 1, focus + PerPage(hwnd, s));
        break;
    case VK_RETURN:
        NotifySimple(hwnd, NM_RETURN);
        return;
    default:
        return;
    }
    if (next < 0)
        next = 0;
    SelectOnly(hwnd, s, next);
    EnsureVisible(hwnd, s, next);
}

} // namespace

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ListState* s = S(hwnd);
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new ListState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CREATE: {
        s->header = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | WS_VISIBLE | HDS_BUTTONS | HDS_HORZ, 0, 0, 0, 0, hwnd,
                                    nullptr, nullptr, nullptr);
        Layout(hwnd, s);
        UpdateScroll(hwnd, s);
        return 0;
    }
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_DESTROY:
        if (s->edit) {
            s->ending = true; // no notifications from a list that goes
            DestroyWindow(s->edit);
            s->edit = nullptr;
        }
        NotifyItem(hwnd, LVN_DELETEALLITEMS, -1);
        return 0;
    case WM_SIZE:
        Layout(hwnd, s);
        UpdateScroll(hwnd, s);
        return 0;
    case WM_STYLECHANGED:
        Layout(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        return 1; // the rows and the space below them are painted whole
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        if (s->header)
            SendMessageA(s->header, WM_SETFONT, wParam, lParam);
        Layout(hwnd, s);
        UpdateScroll(hwnd, s);
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETFOCUS:
        s->focused = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifySimple(hwnd, NM_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifySimple(hwnd, NM_KILLFOCUS);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
        Click(hwnd, s, pt, NM_CLICK);
        return 0;
    case WM_LBUTTONDBLCLK:
        Click(hwnd, s, pt, NM_DBLCLK);
        return 0;
    case WM_MOUSEMOVE:
        if (s->dragCandidate >= 0 && (wParam & MK_LBUTTON) &&
            (std::abs(pt.x - s->dragFrom.x) > std::max(1, GetSystemMetrics(SM_CXDRAG)) ||
             std::abs(pt.y - s->dragFrom.y) > std::max(1, GetSystemMetrics(SM_CYDRAG)))) {
            const int row = s->dragCandidate;
            s->dragCandidate = -1;
            CancelEditCandidate(hwnd, s);
            if (ValidItem(s, row)) {
                NMLISTVIEW nm{};
                nm.iItem = row;
                nm.ptAction = s->dragFrom;
                nm.lParam = s->items[static_cast<size_t>(row)].lParam;
                SendNotify(hwnd, &nm.hdr, LVN_BEGINDRAG);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        s->dragCandidate = -1;
        return 0;
    case WM_TIMER:
        if (wParam == kEditTimer) {
            const int row = s->editCandidate;
            CancelEditCandidate(hwnd, s);
            if (ValidItem(s, row))
                BeginEdit(hwnd, s, row);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_RBUTTONDOWN:
        Click(hwnd, s, pt, NM_RCLICK);
        return 0;
    case WM_KEYDOWN:
        Key(hwnd, s, wParam);
        return 0;
    case WM_VSCROLL: {
        const int page = PerPage(hwnd, s);
        int top = s->top;
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
            --top;
            break;
        case SB_LINEDOWN:
            ++top;
            break;
        case SB_PAGEUP:
            top -= page;
            break;
        case SB_PAGEDOWN:
            top += page;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            top = static_cast<short>(HIWORD(wParam));
            break;
        case SB_TOP:
            top = 0;
            break;
        case SB_BOTTOM:
            top = static_cast<int>(s->items.size());
            break;
        default:
            return 0;
        }
        s->top = top;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_MOUSEWHEEL:
        s->top -= 3 * static_cast<short>(HIWORD(wParam)) / WHEEL_DELTA;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (!hdr || hdr->hwndFrom != s->header)
            return 0;
        auto* nm = reinterpret_cast<NMHEADERA*>(lParam);
        switch (hdr->code) {
        case HDN_ITEMCHANGEDA:
        case HDN_ITEMCHANGEDW:
            if (nm->pitem && (nm->pitem->mask & HDI_WIDTH) && nm->iItem >= 0 &&
                nm->iItem < static_cast<int>(s->columns.size())) {
                s->columns[static_cast<size_t>(nm->iItem)].width = nm->pitem->cxy;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case HDN_ITEMCLICKA:
        case HDN_ITEMCLICKW:
            if (!(ctl::StyleOf(hwnd) & LVS_NOSORTHEADER))
                NotifyItem(hwnd, LVN_COLUMNCLICK, -1, nm->iItem);
            return 0;
        case HDN_DIVIDERDBLCLICKA:
        case HDN_DIVIDERDBLCLICKW:
            if (nm->iItem >= 0 && nm->iItem < static_cast<int>(s->columns.size()))
                SetColumnWidth(hwnd, s, nm->iItem, AutoWidth(hwnd, s, nm->iItem, false));
            return 0;
        default:
            return 0;
        }
    }
    case WM_COMMAND:
        return 0;

    // ---- columns ----
    case LVM_INSERTCOLUMNA: {
        const auto* in = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!in)
            return -1;
        const int index = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s->columns.size()));
        Column column;
        if ((in->mask & LVCF_TEXT) && in->pszText)
            column.text = in->pszText;
        if (in->mask & LVCF_FMT)
            column.fmt = in->fmt;
        if (in->mask & LVCF_WIDTH)
            column.width = std::max(0, in->cx);
        if (in->mask & LVCF_IMAGE)
            column.image = in->iImage;
        // Column 0 is always left-aligned.
        if (index == 0)
            column.fmt &= ~LVCFMT_JUSTIFYMASK;
        s->columns.insert(s->columns.begin() + index, column);
        for (Item& it : s->items)
            if (it.cells.size() > static_cast<size_t>(index))
                it.cells.insert(it.cells.begin() + index, Cell{});
        HDITEMA hd{};
        hd.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
        hd.pszText = column.text.data();
        hd.cxy = column.width;
        hd.fmt = (column.fmt & LVCFMT_JUSTIFYMASK) | HDF_STRING;
        if (in->mask & LVCF_ORDER) {
            hd.mask |= HDI_ORDER;
            hd.iOrder = in->iOrder;
        }
        SendMessageA(s->header, HDM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&hd));
        InvalidateRect(hwnd, nullptr, TRUE);
        return index;
    }
    case LVM_DELETECOLUMN: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(s->columns.size()))
            return FALSE;
        s->columns.erase(s->columns.begin() + index);
        for (Item& it : s->items)
            if (it.cells.size() > static_cast<size_t>(index))
                it.cells.erase(it.cells.begin() + index);
        SendMessageA(s->header, HDM_DELETEITEM, wParam, 0);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETCOLUMNA: {
        const int index = static_cast<int>(wParam);
        auto* out = reinterpret_cast<LVCOLUMNA*>(lParam);
        if (!out || index < 0 || index >= static_cast<int>(s->columns.size()))
            return FALSE;
        const Column& c = s->columns[static_cast<size_t>(index)];
        if (out->mask & LVCF_FMT)
            out->fmt = c.fmt;
        if (out->mask & LVCF_WIDTH)
            out->cx = c.width;
        if (out->mask & LVCF_SUBITEM)
            out->iSubItem = index;
        if (out->mask & LVCF_IMAGE)
            out->iImage = c.image;
        if (out->mask & LVCF_ORDER) {
            HDITEMA hd{};
            hd.mask = HDI_ORDER;
            SendMessageA(s->header, HDM_GETITEMA, wParam, reinterpret_cast<LPARAM>(&hd));
            out->iOrder = hd.iOrder;
        }
        if ((out->mask & LVCF_TEXT) && out->pszText && out->cchTextMax > 0) {
            const size_t n = std::min(static_cast<size_t>(out->cchTextMax - 1), c.text.size());
            c.text.copy(out->pszText, n);
            out->pszText[n] = 0;
        }
        return TRUE;
    }
    case LVM_SETCOLUMNA: {
        const int index = static_cast<int>(wParam);
        const auto* in = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!in || index < 0 || index >= static_cast<int>(s->columns.size()))
            return FALSE;
        Column& c = s->columns[static_cast<size_t>(index)];
        HDITEMA hd{};
        if ((in->mask & LVCF_TEXT) && in->pszText) {
            c.text = in->pszText;
            hd.mask |= HDI_TEXT;
            hd.pszText = c.text.data();
        }
        if (in->mask & LVCF_FMT) {
            c.fmt = index == 0 ? (in->fmt & ~LVCFMT_JUSTIFYMASK) : in->fmt;
            hd.mask |= HDI_FORMAT;
            hd.fmt = (c.fmt & LVCFMT_JUSTIFYMASK) | HDF_STRING;
        }
        if (in->mask & LVCF_WIDTH) {
            c.width = std::max(0, in->cx);
            hd.mask |= HDI_WIDTH;
            hd.cxy = c.width;
        }
        if (in->mask & LVCF_IMAGE)
            c.image = in->iImage;
        if (hd.mask)
            SendMessageA(s->header, HDM_SETITEMA, wParam, reinterpret_cast<LPARAM>(&hd));
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
        const int index = static_cast<int>(wParam);
        return index >= 0 && index < static_cast<int>(s->columns.size()) ? s->columns[static_cast<size_t>(index)].width
                                                                         : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(s->columns.size()))
            return FALSE;
        const int cx = static_cast<short>(LOWORD(lParam));
        const int width = cx == LVSCW_AUTOSIZE             ? AutoWidth(hwnd, s, index, false)
                          : cx == LVSCW_AUTOSIZE_USEHEADER ? AutoWidth(hwnd, s, index, true)
                                                           : cx;
        SetColumnWidth(hwnd, s, index, width);
        return TRUE;
    }
    case LVM_GETHEADER:
        return reinterpret_cast<LRESULT>(s->header);
    case LVM_GETCOLUMNORDERARRAY:
        return SendMessageA(s->header, HDM_GETORDERARRAY, wParam, lParam);
    case LVM_SETCOLUMNORDERARRAY: {
        const LRESULT r = SendMessageA(s->header, HDM_SETORDERARRAY, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }

    // ---- items ----
    case LVM_GETITEMCOUNT:
        return static_cast<LRESULT>(s->items.size());
    case LVM_INSERTITEMA: {
        const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
        if (!in || in->iSubItem != 0)
            return -1;
        Item item;
        item.cells.resize(std::max<size_t>(1, s->columns.size()));
        if (in->mask & LVIF_TEXT) {
            item.cells[0].callback = in->pszText == LPSTR_TEXTCALLBACKA;
            if (!item.cells[0].callback && in->pszText)
                item.cells[0].text = in->pszText;
        }
        if (in->mask & LVIF_IMAGE)
            item.image = in->iImage;
        if (in->mask & LVIF_PARAM)
            item.lParam = in->lParam;
        if (in->mask & LVIF_INDENT)
            item.indent = in->iIndent;
        if (in->mask & LVIF_STATE)
            item.state = in->state & in->stateMask & ~static_cast<UINT>(LVIS_FOCUSED | LVIS_SELECTED);
        int index = std::clamp(in->iItem, 0, static_cast<int>(s->items.size()));
        const DWORD style = ctl::StyleOf(hwnd);
        if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
            const bool up = (style & LVS_SORTASCENDING) != 0;
            index = 0;
            while (index < static_cast<int>(s->items.size())) {
                const int cmp = s->items[static_cast<size_t>(index)].cells[0].text.compare(item.cells[0].text);
                if (up ? cmp > 0 : cmp < 0)
                    break;
                ++index;
            }
        }
        s->items.insert(s->items.begin() + index, item);
        if (s->editItem >= index)
            ++s->editItem;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyItem(hwnd, LVN_INSERTITEM, index);
        s = S(hwnd);
        if (s && (in->mask & LVIF_STATE) && (in->stateMask & (LVIS_FOCUSED | LVIS_SELECTED)))
            SetState(hwnd, s, index, in->state, in->stateMask & (LVIS_FOCUSED | LVIS_SELECTED));
        return index;
    }
    case LVM_DELETEITEM: {
        const int index = static_cast<int>(wParam);
        if (!ValidItem(s, index))
            return FALSE;
        NotifyItem(hwnd, LVN_DELETEITEM, index, 0, 0, 0, 0, s->items[static_cast<size_t>(index)].lParam);
        s = S(hwnd);
        if (!s || !ValidItem(s, index))
            return FALSE;
        if (s->editItem == index)
            EndEdit(hwnd, s, false);
        s->items.erase(s->items.begin() + index);
        if (s->editItem > index)
            --s->editItem;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_DELETEALLITEMS: {
        EndEdit(hwnd, s, false);
        // A parent that answers TRUE does not want one notification per item.
        if (!NotifyItem(hwnd, LVN_DELETEALLITEMS, -1)) {
            for (int i = 0; s && i < static_cast<int>(s->items.size()); ++i) {
                NotifyItem(hwnd, LVN_DELETEITEM, i, 0, 0, 0, 0, s->items[static_cast<size_t>(i)].lParam);
                s = S(hwnd);
            }
        }
        if (!s)
            return FALSE;
        s->items.clear();
        s->top = 0;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETITEMA: {
        auto* out = reinterpret_cast<LVITEMA*>(lParam);
        if (!out || !ValidItem(s, out->iItem))
            return FALSE;
        FillItem(hwnd, s, out);
        return TRUE;
    }
    case LVM_SETITEMA:
        return ApplyItem(hwnd, s, reinterpret_cast<const LVITEMA*>(lParam)) ? TRUE : FALSE;
    case LVM_GETITEMTEXTA: {
        auto* out = reinterpret_cast<LVITEMA*>(lParam);
        if (!out || !ValidItem(s, static_cast<int>(wParam)) || !out->pszText || out->cchTextMax <= 0)
            return 0;
        const std::string text = CellText(hwnd, s, static_cast<int>(wParam), out->iSubItem);
        const size_t n = std::min(static_cast<size_t>(out->cchTextMax - 1), text.size());
        text.copy(out->pszText, n);
        out->pszText[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case LVM_SETITEMTEXTA: {
        const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
        if (!in)
            return FALSE;
        LVITEMA item = *in;
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(wParam);
        return ApplyItem(hwnd, s, &item) ? TRUE : FALSE;
    }
    case LVM_SETITEMSTATE: {
        const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
        if (!in)
            return FALSE;
        const int index = static_cast<int>(wParam);
        if (index == -1) {
            for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
                SetState(hwnd, s, i, in->state, in->stateMask & kStateMask);
            return TRUE;
        }
        if (!ValidItem(s, index))
            return FALSE;
        return SetState(hwnd, s, index, in->state, in->stateMask & kStateMask) ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE: {
        const int index = static_cast<int>(wParam);
        return ValidItem(s, index) ? s->items[static_cast<size_t>(index)].state & static_cast<UINT>(lParam) : 0;
    }
    case LVM_GETNEXTITEM: {
        const UINT flags = LOWORD(lParam);
        for (int i = static_cast<int>(wParam) + 1; i < static_cast<int>(s->items.size()); ++i) {
            const UINT state = s->items[static_cast<size_t>(i)].state;
            if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED))
                continue;
            if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED))
                continue;
            return i;
        }
        return -1;
    }
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(s->items.begin(), s->items.end(),
                             [](const Item& it) { return (it.state & LVIS_SELECTED) != 0; });
    case LVM_GETITEMRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!out || !ValidItem(s, static_cast<int>(wParam)))
            return FALSE;
        *out = ItemRect(hwnd, s, static_cast<int>(wParam), out->left);
        return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!out || !ValidItem(s, static_cast<int>(wParam)) || out->top < 0 ||
            out->top >= static_cast<int>(s->columns.size()))
            return FALSE;
        *out = SubItemRect(hwnd, s, static_cast<int>(wParam), out->top, out->left);
        return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
        auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
        if (!info)
            return -1;
        info->iItem = HitRow(hwnd, s, info->pt, &info->flags);
        if (msg == LVM_SUBITEMHITTEST)
            info->iSubItem = info->iItem >= 0 ? HitColumn(hwnd, s, info->pt) : -1;
        return info->iItem;
    }
    case LVM_ENSUREVISIBLE:
        if (!ValidItem(s, static_cast<int>(wParam)))
            return FALSE;
        EnsureVisible(hwnd, s, static_cast<int>(wParam));
        return TRUE;
    case LVM_SCROLL:
        s->top += static_cast<int>(lParam) / std::max(1, s->rowHeight);
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETTOPINDEX:
        return s->top;
    case LVM_GETCOUNTPERPAGE:
        return PerPage(hwnd, s);
    case LVM_REDRAWITEMS:
        for (int i = std::max(0, static_cast<int>(wParam)); i <= static_cast<int>(lParam) && ValidItem(s, i); ++i)
            InvalidateItem(hwnd, s, i);
        return TRUE;
    case LVM_UPDATE:
        if (ValidItem(s, static_cast<int>(wParam)))
            InvalidateItem(hwnd, s, static_cast<int>(wParam));
        return TRUE;
    case LVM_SORTITEMS: {
        auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
        if (!compare)
            return FALSE;
        const LPARAM sortParam = static_cast<LPARAM>(wParam);
        std::stable_sort(s->items.begin(), s->items.end(),
                         [&](const Item& a, const Item& b) { return compare(a.lParam, b.lParam, sortParam) < 0; });
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETSTRINGWIDTHA:
        return lParam ? TextWidth(hwnd, s, reinterpret_cast<LPCSTR>(lParam)) : 0;
    case LVM_EDITLABELA:
        if (static_cast<int>(wParam) < 0) {
            EndEdit(hwnd, s, false);
            return 0;
        }
        return reinterpret_cast<LRESULT>(BeginEdit(hwnd, s, static_cast<int>(wParam)));
    case LVM_GETEDITCONTROL:
        return reinterpret_cast<LRESULT>(s->edit);

    // ---- looks ----
    case LVM_SETTEXTCOLOR:
        s->text = static_cast<COLORREF>(lParam);
        return TRUE;
    case LVM_GETTEXTCOLOR:
        return TextColor(s);
    case LVM_SETTEXTBKCOLOR:
        s->textBk = static_cast<COLORREF>(lParam);
        return TRUE;
    case LVM_GETTEXTBKCOLOR:
        return TextBkColor(s);
    case LVM_SETBKCOLOR:
        s->bk = static_cast<COLORREF>(lParam);
        return TRUE;
    case LVM_GETBKCOLOR:
        return BkColor(s);
    case LVM_SETIMAGELIST: {
        const int which = static_cast<int>(wParam);
        if (which < LVSIL_NORMAL || which > LVSIL_STATE)
            return 0;
        HANDLE old = s->imageLists[which];
        s->imageLists[which] = reinterpret_cast<HANDLE>(lParam);
        Layout(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST: {
        const int which = static_cast<int>(wParam);
        return which >= LVSIL_NORMAL && which <= LVSIL_STATE ? reinterpret_cast<LRESULT>(s->imageLists[which]) : 0;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD old = s->exStyle;
        const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        s->exStyle = (s->exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return s->exStyle;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
