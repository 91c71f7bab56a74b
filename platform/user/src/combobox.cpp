// The standard "ComboBox" class: a selection field (an edit, or a drawn field for drop-down lists) over a list
// that is always shown (CBS_SIMPLE) or drops down as a "ComboLBox" popup.
#include "ctlcommon.h"

#include <algorithm>
#include <string>

namespace telvio::user::wm {

namespace {

// Runs a combo box as one window that forwards its work to a list window and, except for drop-down
// lists, an edit. The list holds the items and the current selection; the state kept here adds the
// heights, the focus and drop flags, and the selection last announced. User input moves the list's
// selection first, then the field is refreshed and the parent notified, while selections set by
// messages update the record silently. Notifications run parent code that may destroy the combo,
// so the state is checked again before it is used after one.
struct ComboState {
    // Stays null for CBS_DROPDOWNLIST, and that null is how the message handlers choose between
    // edit text and list text.
    HWND edit = nullptr;
    // A child window for CBS_SIMPLE, otherwise a popup that has to be destroyed explicitly.
    HWND list = nullptr;
    HFONT font = nullptr;
    bool dropped = false;
    bool focused = false; // the combo or its edit has the focus
    // Client height of the field: the text or item height plus 8 pixels, as MeasureField computes
    // it.
    int fieldHeight = 20;
    int dropHeight = 100; // the whole height with the list down
    int reported = -1;    // the selection the parent last heard of
    bool buttonPressed = false;
};

ComboState* S(HWND hwnd) {
    return ctl::StateOf<ComboState>(hwnd);
}

// The low two style bits hold one number, not separate flags: CBS_SIMPLE is 1, CBS_DROPDOWN 2 and
// CBS_DROPDOWNLIST 3, so they must be compared as a whole.
DWORD Type(HWND hwnd) {
    return ctl::StyleOf(hwnd) & 3;
}

void Notify(HWND hwnd, WORD code) {
    ctl::NotifyCommand(hwnd, code);
}

// The field strip less 2 pixels of edge on each side. A client width of 100 and a field height of
// 24 give left 2, top 2, right 98, bottom 22.
RECT Inner(HWND hwnd, const ComboState* s) {
    RECT c;
    GetClientRect(hwnd, &c);
    RECT f{c.left, c.top, c.right, c.top + s->fieldHeight};
    InflateRect(&f, -2, -2);
    return f;
}

// A simple combo gets a rectangle of zero width at the right edge. Layout then gives the edit the
// full width, DrawButton draws nothing and no click can hit it.
RECT ButtonRect(HWND hwnd, const ComboState* s) {
    RECT f = Inner(hwnd, s);
    if (Type(hwnd) == CBS_SIMPLE)
        return {f.right, f.top, f.right, f.bottom};
    f.left = std::max(f.left, f.right - GetSystemMetrics(SM_CXVSCROLL));
    return f;
}

// Gives -1 (LB_ERR) when nothing is selected, so callers test for i >= 0.
int CurSel(const ComboState* s) {
    return static_cast<int>(SendMessageA(s->list, LB_GETCURSEL, 0, 0));
}

std::string ItemText(const ComboState* s, int i) {
    const LRESULT n = SendMessageA(s->list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (n == LB_ERR || n < 0)
        return {};
    // LB_GETTEXT also writes a terminating zero, so the buffer is one byte longer than the text
    // and is trimmed afterwards.
    std::string t(static_cast<size_t>(n) + 1, '\0');
    SendMessageA(s->list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t.data()));
    t.resize(static_cast<size_t>(n));
    return t;
}

// Owner-drawn items without CBS_HASSTRINGS are values of the application and not text, so the
// field's text must stay empty for them.
bool HasStrings(HWND hwnd) {
    const DWORD style = ctl::StyleOf(hwnd);
    return !(style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (style & CBS_HASSTRINGS);
}

// The field shows the list's selection.
void ShowSelection(HWND hwnd, ComboState* s) {
    const int i = CurSel(s);
    if (s->edit) {
        const std::string t = (i >= 0 && HasStrings(hwnd)) ? ItemText(s, i) : std::string();
        SetWindowTextA(s->edit, t.c_str());
        // Selects the whole text, so that typing replaces it.
        SendMessageA(s->edit, EM_SETSEL, 0, -1);
    }
    InvalidateRect(hwnd, nullptr, FALSE);
}

// After the list's selection moved by the user: the field follows and the parent hears of it.
void SelectionMoved(HWND hwnd, ComboState* s) {
    const int i = CurSel(s);
    // Drops repeats: Up on the first item leaves the selection at 0, equal to the recorded 0, and
    // the parent hears nothing.
    if (i == s->reported)
        return;
    // Recorded before the parent is told, so a nested call from its handler finds nothing new to
    // announce.
    s->reported = i;
    ShowSelection(hwnd, s);
    Notify(hwnd, CBN_SELCHANGE);
}

// Places the parts for the current client size. A popup list is left alone here, because Drop
// positions it each time it opens.
void Layout(HWND hwnd, ComboState* s) {
    RECT c;
    GetClientRect(hwnd, &c);
    const RECT inner = Inner(hwnd, s);
    const RECT button = ButtonRect(hwnd, s);
    if (s->edit)
        MoveWindow(s->edit, inner.left, inner.top, button.left - inner.left, inner.bottom - inner.top, TRUE);
    if (Type(hwnd) == CBS_SIMPLE && s->list)
        MoveWindow(s->list, c.left, s->fieldHeight, c.right - c.left, std::max(0, c.bottom - s->fieldHeight), TRUE);
}

void Drop(HWND hwnd, ComboState* s) {
    if (s->dropped || Type(hwnd) == CBS_SIMPLE || !s->list)
        return;
    Notify(hwnd, CBN_DROPDOWN);
    // The handler of CBN_DROPDOWN may have destroyed the combo, and then s must not be touched.
    // The items are counted only after this call, so a handler can fill the list on demand.
    if (!IsWindow(hwnd) || S(hwnd) != s)
        return;
    RECT w;
    GetWindowRect(hwnd, &w);
    const int count = static_cast<int>(SendMessageA(s->list, LB_GETCOUNT, 0, 0));
    int itemHeight = static_cast<int>(SendMessageA(s->list, LB_GETITEMHEIGHT, 0, 0));
    if (itemHeight <= 0)
        itemHeight = ctl::TextHeight(s->font);
    const int border = 2;
    const int wanted = std::max(1, count) * itemHeight + border;
    // At least one item always fits. With 16-pixel items, a drop height of 120 and a field of 24,
    // the limit is 96: 30 items want 482 and get 96, while 3 items want 50 and get 50.
    const int most = std::max(itemHeight + border, s->dropHeight - s->fieldHeight);
    const int h = std::min(wanted, most);
    int y = w.bottom;
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // Opens upwards only if the list would pass the bottom of the screen and fits entirely above
    // the combo; otherwise it stays below.
    if (y + h > screenHeight && w.top - h >= 0)
        y = w.top - h;
    // The baseline for closing: accepting compares the list's selection with it, and cancelling
    // goes back to it.
    s->reported = CurSel(s);
    s->dropped = true;
    SetWindowPos(s->list, HWND_TOPMOST, w.left, y, w.right - w.left, h, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (s->reported >= 0)
        SendMessageA(s->list, LB_SETTOPINDEX, static_cast<WPARAM>(s->reported), 0);
    // With the capture, the list also receives mouse input outside its own window while it is
    // down.
    SetCapture(s->list);
    InvalidateRect(hwnd, nullptr, FALSE);
}

// Ends the drop, accepting the list's selection when ok is true and otherwise restoring the last
// announced one. The parent receives CBN_SELCHANGE if the selection differs, then CBN_SELENDOK or
// CBN_SELENDCANCEL, and CBN_CLOSEUP last.
void CloseUp(HWND hwnd, ComboState* s, bool ok) {
    if (!s->dropped)
        return;
    // Cleared first, because the notifications, the capture release and the hiding below can lead
    // back here; a nested call then returns at once.
    s->dropped = false;
    if (ok) {
        SelectionMoved(hwnd, s);
        if (!IsWindow(hwnd) || S(hwnd) != s)
            return;
        Notify(hwnd, CBN_SELENDOK);
    } else {
        // A recorded value of -1 clears the list's selection, which is right when nothing was
        // selected before.
        SendMessageA(s->list, LB_SETCURSEL, static_cast<WPARAM>(s->reported), 0);
        Notify(hwnd, CBN_SELENDCANCEL);
    }
    if (!IsWindow(hwnd) || S(hwnd) != s)
        return;
    // Another window may have taken the capture in the meantime, and it must keep it.
    if (GetCapture() == s->list)
        ReleaseCapture();
    ShowWindow(s->list, SW_HIDE);
    s->buttonPressed = false;
    InvalidateRect(hwnd, nullptr, FALSE);
    Notify(hwnd, CBN_CLOSEUP);
}

void FocusIn(HWND hwnd, ComboState* s) {
    // Focus can arrive at the combo itself or through the edit's EN_SETFOCUS; the flag keeps this
    // to one CBN_SETFOCUS.
    if (s->focused)
        return;
    s->focused = true;
    InvalidateRect(hwnd, nullptr, FALSE);
    Notify(hwnd, CBN_SETFOCUS);
}

void FocusOut(HWND hwnd, ComboState* s, HWND next) {
    // Focus moving between the combo, its edit and its list is not a loss. A null next window
    // counts as one.
    if (!s->focused || (next && (next == hwnd || next == s->edit || next == s->list)))
        return;
    s->focused = false;
    // An open list is cancelled before CBN_KILLFOCUS, so the parent hears of the closing first.
    CloseUp(hwnd, s, false);
    if (!IsWindow(hwnd) || S(hwnd) != s)
        return;
    InvalidateRect(hwnd, nullptr, FALSE);
    Notify(hwnd, CBN_KILLFOCUS);
}

void DrawButton(HDC hdc, const RECT& b, bool pressed, bool enabled) {
    if (b.right <= b.left)
        return;
    RECT e = b;
    FillRect(hdc, &e, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(hdc, &e, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    const int cx = (b.left + b.right) / 2 + (pressed ? 1 : 0);
    const int cy = (b.top + b.bottom) / 2 + (pressed ? 1 : 0);
    // Half the arrow's width, at least 2. A button 16 wide gives 4: the triangle runs from cx - 4
    // to cx + 4 and from cy - 2 down to cy + 2.
    const int k = std::max(2, (b.right - b.left) / 4);
    POINT p[3] = {{cx - k, cy - k / 2}, {cx + k, cy - k / 2}, {cx, cy + (k + 1) / 2}};
    HBRUSH brush = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    HGDIOBJ ob = SelectObject(hdc, brush);
    HGDIOBJ op = SelectObject(hdc, pen);
    Polygon(hdc, p, 3);
    // The pen has to be out of the device context before it is deleted. The brush is a system one
    // and is not deleted.
    SelectObject(hdc, op);
    SelectObject(hdc, ob);
    DeleteObject(pen);
}

// Draws the field, its button and, for a drop-down list, the selected item. With an edit present,
// that window shows the text itself.
void Paint(HWND hwnd, ComboState* s) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    const DWORD style = ctl::StyleOf(hwnd);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    HGDIOBJ oldFont = SelectObject(hdc, ctl::FontOr(s->font));
    const DWORD type = style & 3;
    HBRUSH back = ctl::ParentColor(hwnd, hdc, type == CBS_DROPDOWNLIST ? WM_CTLCOLORLISTBOX : WM_CTLCOLOREDIT);
    RECT field{c.left, c.top, c.right, c.top + s->fieldHeight};
    FillRect(hdc, &field, back);
    // The background below the field of a simple combo, where its list stands.
    if (type == CBS_SIMPLE && c.bottom > field.bottom) {
        RECT rest{c.left, field.bottom, c.right, c.bottom};
        FillRect(hdc, &rest, GetSysColorBrush(COLOR_BTNFACE));
    }
    RECT edge = field;
    DrawEdge(hdc, &edge, EDGE_SUNKEN, BF_RECT);
    const RECT button = ButtonRect(hwnd, s);
    DrawButton(hdc, button, s->dropped || s->buttonPressed, enabled);
    if (type == CBS_DROPDOWNLIST) {
        const RECT inner = Inner(hwnd, s);
        RECT item{inner.left, inner.top, button.left, inner.bottom};
        const int i = CurSel(s);
        // While the list is down it shows the selection itself, so the field is not highlighted as
        // well.
        const bool highlight = s->focused && !s->dropped;
        if (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = ODT_COMBOBOX;
            dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
            // With no selection this becomes the unsigned form of -1, and itemData stays 0. The
            // parent is still asked to draw, so it can paint an empty field.
            dis.itemID = static_cast<UINT>(i);
            dis.itemAction = ODA_DRAWENTIRE;
            dis.itemState =
                ODS_COMBOBOXEDIT | (highlight ? (ODS_SELECTED | ODS_FOCUS) : 0) | (enabled ? 0 : ODS_DISABLED);
            dis.hwndItem = hwnd;
            dis.hDC = hdc;
            dis.rcItem = item;
            if (i >= 0)
                dis.itemData = static_cast<ULONG_PTR>(SendMessageA(s->list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0));
            if (HWND parent = GetParent(hwnd))
                SendMessageA(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        } else {
            if (highlight)
                FillRect(hdc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetBkMode(hdc, TRANSPARENT);
            if (!enabled)
                SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
            else if (highlight)
                SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            const std::string t = i >= 0 ? ItemText(s, i) : std::string();
            RECT tr = item;
            tr.left += 2;
            DrawTextA(hdc, t.c_str(), static_cast<int>(t.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            if (highlight)
                DrawFocusRect(hdc, &item);
        }
    }
    SelectObject(hdc, oldFont);
    EndPaint(hwnd, &ps);
}

// Finds the field height from the font or, for owner-drawn combos, from the parent's answer. A
// text height of 16 gives 24; Inner later takes 4 of the extra 8 pixels for the edge.
int MeasureField(HWND hwnd, const ComboState* s) {
    int h = ctl::TextHeight(s->font);
    if (ctl::StyleOf(hwnd) & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) {
        MEASUREITEMSTRUCT mis{};
        mis.CtlType = ODT_COMBOBOX;
        mis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        // The index -1 asks about the selection field and not about a list item.
        mis.itemID = static_cast<UINT>(-1);
        // Filled in beforehand, so a parent that leaves the structure alone gets the font's
        // height.
        mis.itemHeight = static_cast<UINT>(h);
        if (HWND parent = GetParent(hwnd))
            SendMessageA(parent, WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
        h = std::clamp(static_cast<int>(mis.itemHeight), 1, 255);
    }
    return h + 8;
}

// Shrinks or grows the window until its client height equals the field height, then places the
// parts. A simple combo keeps its size, because its list is inside it.
void FitField(HWND hwnd, ComboState* s) {
    if (Type(hwnd) == CBS_SIMPLE) {
        Layout(hwnd, s);
        return;
    }
    RECT w;
    GetWindowRect(hwnd, &w);
    RECT c;
    GetClientRect(hwnd, &c);
    // The non-client height must be added back, since SetWindowPos takes the size of the whole
    // window.
    const int nc = (w.bottom - w.top) - (c.bottom - c.top);
    // The resize sends WM_SIZE with the height already right, which goes straight to Layout, so
    // the two do not call each other endlessly.
    if (c.bottom - c.top != s->fieldHeight)
        SetWindowPos(hwnd, nullptr, 0, 0, w.right - w.left, s->fieldHeight + nc,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Layout(hwnd, s);
}

// Builds the list and, where the type has one, the edit. A false result makes WM_CREATE return -1,
// which cancels the creation of the window.
bool Create(HWND hwnd, ComboState* s, const CREATESTRUCTA* cs) {
    const DWORD style = static_cast<DWORD>(cs->style);
    const DWORD type = style & 3;
    s->fieldHeight = MeasureField(hwnd, s);
    // The height asked for at creation means the height with the list down; FitField then reduces
    // the window to the field.
    s->dropHeight = std::max(cs->cy, s->fieldHeight);
    DWORD lbs = LBS_NOTIFY | LBS_COMBOBOX | LBS_NOINTEGRALHEIGHT | WS_VSCROLL;
    if (style & CBS_SORT)
        lbs |= LBS_SORT;
    if (style & CBS_OWNERDRAWFIXED)
        lbs |= LBS_OWNERDRAWFIXED;
    if (style & CBS_OWNERDRAWVARIABLE)
        lbs |= LBS_OWNERDRAWVARIABLE;
    if (style & CBS_HASSTRINGS)
        lbs |= LBS_HASSTRINGS;
    if (style & CBS_DISABLENOSCROLL)
        lbs |= LBS_DISABLENOSCROLL;
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE));
    if (type == CBS_SIMPLE) {
        s->list = CreateWindowExA(WS_EX_CLIENTEDGE, "ListBox", "", WS_CHILD | WS_VISIBLE | lbs, 0, s->fieldHeight,
                                  cs->cx, std::max(0, cs->cy - s->fieldHeight), hwnd,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kComboListId)), inst, nullptr);
        // A child list learns its combo through this message, while the popup below gets the
        // handle as its creation parameter.
        if (s->list)
            SendMessageA(s->list, ctl::kListSetCombo, reinterpret_cast<WPARAM>(hwnd), 0);
    } else {
        // A popup is not clipped to the combo and can extend past its parent. WS_EX_NOACTIVATE
        // keeps a click in it from activating it. The height of 10 is provisional until Drop sets
        // one.
        s->list = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, "ComboLBox", "",
                                  WS_POPUP | WS_BORDER | lbs, 0, 0, cs->cx, 10, hwnd, nullptr, inst, hwnd);
    }
    if (!s->list)
        return false;
    if (type != CBS_DROPDOWNLIST) {
        DWORD es = WS_CHILD | WS_VISIBLE | ES_LEFT;
        if ((style & CBS_AUTOHSCROLL) || type == CBS_SIMPLE)
            es |= ES_AUTOHSCROLL;
        if (style & CBS_UPPERCASE)
            es |= ES_UPPERCASE;
        if (style & CBS_LOWERCASE)
            es |= ES_LOWERCASE;
        s->edit =
            CreateWindowExA(0, "Edit", cs->lpszName && !IS_INTRESOURCE(cs->lpszName) ? cs->lpszName : "", es, 0, 0, 10,
                            10, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kComboEditId)), inst, nullptr);
        if (!s->edit)
            return false;
    }
    // Comes last because it moves both parts, which are created with provisional sizes.
    FitField(hwnd, s);
    return true;
}

// Keys of the closed or dropped list; true when handled.
bool Key(HWND hwnd, ComboState* s, UINT msg, WPARAM vk) {
    const bool alt = msg == WM_SYSKEYDOWN;
    // Alt+Down, Alt+Up and F4 toggle the list, and closing it this way accepts the selection.
    if ((alt && (vk == VK_DOWN || vk == VK_UP)) || (!alt && vk == VK_F4)) {
        if (s->dropped)
            CloseUp(hwnd, s, true);
        else
            Drop(hwnd, s);
        return true;
    }
    if (alt)
        return false;
    // With the list closed, Enter and Escape are reported as not handled.
    if (s->dropped && (vk == VK_RETURN || vk == VK_ESCAPE)) {
        CloseUp(hwnd, s, vk == VK_RETURN);
        return true;
    }
    switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_HOME:
    case VK_END:
        // With nothing selected, Down picks item 0 directly. The other movement keys are left to
        // the list, which knows its page size and limits.
        if (vk == VK_DOWN && CurSel(s) < 0 && SendMessageA(s->list, LB_GETCOUNT, 0, 0) > 0)
            SendMessageA(s->list, LB_SETCURSEL, 0, 0);
        else
            SendMessageA(s->list, WM_KEYDOWN, vk, 0);
        SelectionMoved(hwnd, s);
        return true;
    default:
        return false;
    }
}

} // namespace

LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ComboState* s = S(hwnd);
    // Windows sends some messages before WM_NCCREATE, such as WM_GETMINMAXINFO, when there is no
    // state yet.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new ComboState());
        // The scroll bars a combo box is given are its list's: the field itself shows only its drop button.
        SetWindowLongA(hwnd, GWL_STYLE, GetWindowLongA(hwnd, GWL_STYLE) & ~static_cast<LONG>(WS_VSCROLL | WS_HSCROLL));
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CREATE:
        return Create(hwnd, s, reinterpret_cast<const CREATESTRUCTA*>(lParam)) ? 0 : -1;
    case WM_DESTROY:
        // The popup is not a child, so it is destroyed here; a simple combo's list goes with its
        // parent.
        if (s->list && Type(hwnd) != CBS_SIMPLE)
            DestroyWindow(s->list);
        s->list = nullptr;
        return 0;
    case WM_NCDESTROY:
        // The last message a window receives, so s must not be used after this call.
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        // Paint fills the client area itself; reporting the background as erased avoids flicker.
        return 1;
    case WM_SIZE: {
        if (Type(hwnd) != CBS_SIMPLE && HIWORD(lParam) != s->fieldHeight) {
            // A drop-down combo keeps the field's height; the height asked for is the height with the list down.
            RECT c;
            GetClientRect(hwnd, &c);
            // With a field of 24, a resize to 150 records a drop height of 150 and FitField
            // returns the window to 24. A height below the field's leaves the drop height
            // unchanged.
            if (c.bottom - c.top > s->fieldHeight)
                s->dropHeight = c.bottom - c.top;
            FitField(hwnd, s);
            return 0;
        }
        Layout(hwnd, s);
        return 0;
    }
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        if (s->edit)
            SendMessageA(s->edit, WM_SETFONT, wParam, lParam);
        if (s->list)
            SendMessageA(s->list, WM_SETFONT, wParam, lParam);
        // A new font can change the field height, so it is measured again before the window is
        // fitted.
        s->fieldHeight = MeasureField(hwnd, s);
        FitField(hwnd, s);
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_GETDLGCODE: {
        LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
        const auto* m = reinterpret_cast<const MSG*>(lParam);
        // In a dialog, Enter and Escape would otherwise press the default or cancel button; with
        // the list down they must come here to close it.
        if (s->dropped && m && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE))
            code |= DLGC_WANTMESSAGE;
        return code;
    }
    case WM_SETFOCUS:
        if (s->edit) {
            // This takes the focus from the combo at once. The WM_KILLFOCUS that follows names the
            // edit as the next window, so FocusOut ignores it.
            SetFocus(s->edit);
            SendMessageA(s->edit, EM_SETSEL, 0, -1);
        } else {
            FocusIn(hwnd, s);
        }
        return 0;
    case WM_KILLFOCUS:
        FocusOut(hwnd, s, reinterpret_cast<HWND>(wParam));
        return 0;
    // When the edit loses the focus the combo gets no WM_KILLFOCUS of its own, so this message
    // brings the next window in wParam.
    case ctl::kComboEditFocusLost:
        FocusOut(hwnd, s, reinterpret_cast<HWND>(wParam));
        return 0;
    case WM_ENABLE:
        if (s->edit)
            EnableWindow(s->edit, static_cast<BOOL>(wParam));
        if (!wParam)
            CloseUp(hwnd, s, false);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (GetFocus() != hwnd && GetFocus() != s->edit)
            SetFocus(hwnd);
        // SetFocus sends notifications, and their handlers may have destroyed the combo.
        if (!IsWindow(hwnd) || S(hwnd) != s)
            return 0;
        const RECT button = ButtonRect(hwnd, s);
        // The whole field of a drop-down list acts as its button; with an edit, only the button
        // itself does.
        if (Type(hwnd) == CBS_DROPDOWNLIST || PtInRect(&button, pt)) {
            if (s->dropped)
                CloseUp(hwnd, s, false);
            else
                Drop(hwnd, s);
        }
        return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (Key(hwnd, s, msg, wParam))
            return 0;
        return msg == WM_SYSKEYDOWN ? DefWindowProcA(hwnd, msg, wParam, lParam) : 0;
    case WM_CHAR:
        if (Type(hwnd) == CBS_DROPDOWNLIST) {
            SendMessageA(s->list, WM_CHAR, wParam, lParam);
            // A typed character may make the list select another item, which is then shown and
            // announced.
            SelectionMoved(hwnd, s);
        } else if (s->edit) {
            SendMessageA(s->edit, WM_CHAR, wParam, lParam);
        }
        return 0;
    case WM_MOUSEWHEEL:
        if (!s->dropped) {
            // A delta of 240 is two notches and sends two Up keys. The selection is announced once
            // after the loop, not for each step.
            const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            for (int i = 0; i < std::abs(notches); ++i)
                SendMessageA(s->list, WM_KEYDOWN, notches > 0 ? VK_UP : VK_DOWN, 0);
            SelectionMoved(hwnd, s);
        } else {
            SendMessageA(s->list, msg, wParam, lParam);
        }
        return 0;
    case WM_COMMAND: {
        const HWND from = reinterpret_cast<HWND>(lParam);
        const WORD code = HIWORD(wParam);
        // Commands from menus carry a null lParam, which without the first test would match a null
        // edit.
        if (from && from == s->edit) {
            if (code == EN_CHANGE) {
                if (s->dropped) {
                    // The dropped list shows the first item that starts with what was typed.
                    const int n = GetWindowTextLengthA(s->edit);
                    std::string t(static_cast<size_t>(n) + 1, '\0');
                    GetWindowTextA(s->edit, t.data(), n + 1);
                    // Starting after index -1 searches from the first item. The match is selected
                    // without being recorded, so it is announced only if the list is closed with
                    // acceptance.
                    const LRESULT i = SendMessageA(s->list, LB_FINDSTRING, static_cast<WPARAM>(-1),
                                                   reinterpret_cast<LPARAM>(t.c_str()));
                    if (i != LB_ERR)
                        SendMessageA(s->list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
                }
                Notify(hwnd, CBN_EDITCHANGE);
            } else if (code == EN_UPDATE) {
                Notify(hwnd, CBN_EDITUPDATE);
            } else if (code == EN_SETFOCUS) {
                FocusIn(hwnd, s);
            }
            return 0;
        }
        if (from && from == s->list) {
            // While the list is down its changes are not announced here; CloseUp settles them.
            if (code == LBN_SELCHANGE && !s->dropped)
                SelectionMoved(hwnd, s); // the list of a simple combo box
            else if (code == LBN_DBLCLK)
                Notify(hwnd, CBN_DBLCLK);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case ctl::kComboCloseUp:
        if (lParam == 1 && GetCapture() == s->list)
            return 0; // capture already back with the list
        CloseUp(hwnd, s, wParam != 0);
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC: {
        // The parts take their colours from the combo's parent.
        HWND parent = GetParent(hwnd);
        // A parent that returns no brush leaves the colours to the default handling.
        HBRUSH b = parent ? reinterpret_cast<HBRUSH>(SendMessageA(parent, msg, wParam, lParam)) : nullptr;
        return b ? reinterpret_cast<LRESULT>(b) : DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case WM_SETTEXT:
        if (s->edit)
            return SendMessageA(s->edit, WM_SETTEXT, wParam, lParam);
        {
            // Without an edit, setting the text means selecting the item with exactly that text.
            // No match returns CB_ERR and keeps the old selection.
            const LRESULT i =
                lParam ? SendMessageA(s->list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lParam) : LB_ERR;
            if (i == LB_ERR)
                return CB_ERR;
            SendMessageA(s->list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
            s->reported = static_cast<int>(i);
            ShowSelection(hwnd, s);
            return TRUE;
        }
    case WM_GETTEXT: {
        if (s->edit)
            return SendMessageA(s->edit, WM_GETTEXT, wParam, lParam);
        char* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer || wParam == 0)
            return 0;
        const int i = CurSel(s);
        const std::string t = (i >= 0 && HasStrings(hwnd)) ? ItemText(s, i) : std::string();
        // wParam counts the terminator: a size of 5 with the text "Hello" copies "Hell" and
        // returns 4. Size 0 was turned away above, so the subtraction cannot wrap.
        const size_t n = std::min<size_t>(wParam - 1, t.size());
        t.copy(buffer, n);
        buffer[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        if (s->edit)
            return SendMessageA(s->edit, WM_GETTEXTLENGTH, 0, 0);
        const int i = CurSel(s);
        return (i >= 0 && HasStrings(hwnd)) ? static_cast<LRESULT>(ItemText(s, i).size()) : 0;
    }

    // List results can be returned unchanged, because LB_ERR and LB_ERRSPACE have the same values
    // as CB_ERR and CB_ERRSPACE.
    case CB_ADDSTRING:
        return SendMessageA(s->list, LB_ADDSTRING, 0, lParam);
    case CB_INSERTSTRING:
        return SendMessageA(s->list, LB_INSERTSTRING, wParam, lParam);
    case CB_DELETESTRING: {
        const LRESULT r = SendMessageA(s->list, LB_DELETESTRING, wParam, 0);
        // Deleting an item can shift or clear the selection. Reading it again keeps the next user
        // action from being compared with an old index.
        s->reported = CurSel(s);
        InvalidateRect(hwnd, nullptr, FALSE);
        return r;
    }
    case CB_RESETCONTENT:
        SendMessageA(s->list, LB_RESETCONTENT, 0, 0);
        s->reported = -1;
        if (s->edit)
            SetWindowTextA(s->edit, "");
        InvalidateRect(hwnd, nullptr, FALSE);
        return CB_OKAY;
    case CB_GETCOUNT:
        return SendMessageA(s->list, LB_GETCOUNT, 0, 0);
    case CB_GETCURSEL:
        return CurSel(s);
    case CB_SETCURSEL: {
        const LRESULT r = SendMessageA(s->list, LB_SETCURSEL, wParam, 0);
        // Recorded without a notification, since CBN_SELCHANGE is for changes by the user. An
        // index of -1 clears the selection and the field.
        s->reported = CurSel(s);
        ShowSelection(hwnd, s);
        return r;
    }
    case CB_GETLBTEXT:
        return SendMessageA(s->list, LB_GETTEXT, wParam, lParam);
    case CB_GETLBTEXTLEN:
        return SendMessageA(s->list, LB_GETTEXTLEN, wParam, 0);
    case CB_FINDSTRING:
        return SendMessageA(s->list, LB_FINDSTRING, wParam, lParam);
    case CB_FINDSTRINGEXACT:
        return SendMessageA(s->list, LB_FINDSTRINGEXACT, wParam, lParam);
    case CB_SELECTSTRING: {
        const LRESULT i = SendMessageA(s->list, LB_SELECTSTRING, wParam, lParam);
        // Without a match the field and the record stay as they are.
        if (i != LB_ERR) {
            s->reported = static_cast<int>(i);
            ShowSelection(hwnd, s);
        }
        return i;
    }
    case CB_SETITEMDATA:
        return SendMessageA(s->list, LB_SETITEMDATA, wParam, lParam);
    case CB_GETITEMDATA:
        return SendMessageA(s->list, LB_GETITEMDATA, wParam, 0);
    case CB_GETTOPINDEX:
        return SendMessageA(s->list, LB_GETTOPINDEX, 0, 0);
    case CB_SETTOPINDEX:
        return SendMessageA(s->list, LB_SETTOPINDEX, wParam, 0) == LB_ERR ? CB_ERR : 0;
    case CB_SHOWDROPDOWN:
        // Hiding the list by message cancels, so the last announced selection is restored.
        if (wParam)
            Drop(hwnd, s);
        else
            CloseUp(hwnd, s, false);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return s->dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT: {
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r)
            return CB_ERR;
        GetWindowRect(hwnd, r);
        // Gives the extent with the list down even while it is closed, measured from the top of
        // the field.
        if (Type(hwnd) != CBS_SIMPLE)
            r->bottom = r->top + s->dropHeight;
        return TRUE;
    }
    case CB_SETITEMHEIGHT: {
        const int h = static_cast<int>(LOWORD(lParam));
        if (h <= 0 || h > 255)
            return CB_ERR;
        // Index -1 means the field. A height of 16 is stored as 24 with the padding, and
        // CB_GETITEMHEIGHT takes the 8 off again; other indexes go to the list.
        if (static_cast<int>(wParam) == -1) {
            s->fieldHeight = h + 8;
            FitField(hwnd, s);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        return SendMessageA(s->list, LB_SETITEMHEIGHT, wParam, lParam) == LB_ERR ? CB_ERR : 0;
    }
    case CB_GETITEMHEIGHT:
        if (static_cast<int>(wParam) == -1)
            return s->fieldHeight - 8;
        return SendMessageA(s->list, LB_GETITEMHEIGHT, wParam, 0);
    case CB_LIMITTEXT:
        if (!s->edit)
            return CB_ERR;
        SendMessageA(s->edit, EM_LIMITTEXT, wParam, 0);
        return TRUE;
    case CB_GETEDITSEL:
        if (!s->edit)
            return CB_ERR;
        return SendMessageA(s->edit, EM_GETSEL, wParam, lParam);
    case CB_SETEDITSEL:
        if (!s->edit)
            return CB_ERR;
        // Both positions are 16-bit halves of lParam. Casting through short turns 0xFFFF into -1,
        // so a start of 0 and an end of -1 select all the text.
        SendMessageA(s->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lParam))),
                     static_cast<LPARAM>(static_cast<short>(HIWORD(lParam))));
        return TRUE;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
