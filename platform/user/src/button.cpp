// The standard "BUTTON" class: push buttons, check boxes, radio buttons and group boxes.
#include "wm.h"

#include <cstring>

namespace telvio::user::wm {

namespace {

// Each button keeps its data in three pointer-sized slots of window extra bytes: state, font and
// image. The class registration must reserve all three. The state word holds the check value in
// its low two bits and the BST_PUSHED and BST_FOCUS flags above them. Input messages change that
// word through the helpers below, which repaint at once, and a completed press ends in Click,
// which updates the check and tells the parent.
constexpr int kStateOffset = 0;
constexpr int kFontOffset = sizeof(LONG_PTR);
constexpr int kImageOffset = 2 * sizeof(LONG_PTR);

LONG_PTR State(HWND hwnd) {
    return GetWindowLongPtrA(hwnd, kStateOffset);
}
void SetState(HWND hwnd, LONG_PTR state) {
    SetWindowLongPtrA(hwnd, kStateOffset, state);
}
// An empty slot means that WM_SETFONT has set nothing yet, so painting falls back to the default
// font.
HFONT Font(HWND hwnd) {
    HFONT f = reinterpret_cast<HFONT>(GetWindowLongPtrA(hwnd, kFontOffset));
    return f ? f : DefaultGuiFont();
}
// The button type is a number in the low style bits, not a set of flags, so it must be masked out
// and compared as a whole.
UINT Type(HWND hwnd) {
    return static_cast<UINT>(GetWindowLongA(hwnd, GWL_STYLE)) & BS_TYPEMASK;
}
// Owner-drawn buttons are not counted here, so ButtonProc and Paint handle them by their own
// tests.
bool IsPush(UINT type) {
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_PUSHBOX;
}
bool IsRadio(UINT type) {
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}
// A name longer than the buffer is cut to 15 characters, which is still too long to equal
// "BUTTON".
bool IsButtonClass(HWND hwnd) {
    char cls[16] = {};
    GetClassNameA(hwnd, cls, sizeof(cls));
    return SameName(cls, "BUTTON");
}

// UpdateWindow paints before this returns, so the new look is on screen before a notification that
// follows.
void Redraw(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
    UpdateWindow(hwnd);
}

// Leaving early when nothing changes spares a repaint for each mouse move during a press, and
// makes repeated releases harmless.
void SetPushed(HWND hwnd, bool pushed) {
    const LONG_PTR s = State(hwnd);
    const LONG_PTR n = pushed ? (s | BST_PUSHED) : (s & ~static_cast<LONG_PTR>(BST_PUSHED));
    if (n == s)
        return;
    SetState(hwnd, n);
    Redraw(hwnd);
}

// The parent handles this before the call returns and may destroy the button meanwhile, so callers
// must not count on hwnd afterwards.
void Notify(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
}

// The check changes first and BN_CLICKED goes out last, so a parent that asks for the state in its
// handler sees the new value. The types without automatic behaviour only notify, and their owner
// sets the check.
void Click(HWND hwnd) {
    const UINT type = Type(hwnd);
    if (type == BS_AUTOCHECKBOX) {
        SendMessageA(hwnd, BM_SETCHECK, (State(hwnd) & BST_CHECKED) ? BST_UNCHECKED : BST_CHECKED, 0);
    } else if (type == BS_AUTO3STATE) {
        // The cycle is unchecked, checked, indeterminate, and back to unchecked.
        const LONG_PTR c = State(hwnd) & 3;
        SendMessageA(hwnd, BM_SETCHECK,
                     c == BST_UNCHECKED ? BST_CHECKED
                     : c == BST_CHECKED ? BST_INDETERMINATE
                                        : BST_UNCHECKED,
                     0);
    } else if (type == BS_AUTORADIOBUTTON) {
        // Check this one and clear the other automatic radio buttons of its group: from the sibling with
        // WS_GROUP at or before it up to the next one with WS_GROUP.
        HWND first = hwnd;
        // Walk back to the start of the group. Without a WS_GROUP sibling the walk stops at the
        // first child.
        while (!(GetWindowLongA(first, GWL_STYLE) & WS_GROUP)) {
            HWND prev = GetWindow(first, GW_HWNDPREV);
            if (!prev)
                break;
            first = prev;
        }
        // The first window usually carries WS_GROUP itself, so it must not end the loop. For
        // siblings A (group), B, C, D (group) and a click on C, the walk starts at A, clears A and
        // B, and stops at D.
        for (HWND s = first; s; s = GetWindow(s, GW_HWNDNEXT)) {
            if (s != first && (GetWindowLongA(s, GWL_STYLE) & WS_GROUP))
                break;
            // The class is checked too, because the same style bits mean something else in a
            // control of another class.
            if (s != hwnd && Type(s) == BS_AUTORADIOBUTTON && IsButtonClass(s))
                SendMessageA(s, BM_SETCHECK, BST_UNCHECKED, 0);
        }
        SendMessageA(hwnd, BM_SETCHECK, BST_CHECKED, 0);
    }
    Notify(hwnd, BN_CLICKED);
}

// Draws the whole button from its current state. Each object selected into the device context is
// put back before EndPaint, and the owner-drawn branch, which returns early, does this for itself.
void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT r;
    GetClientRect(hwnd, &r);
    const UINT type = Type(hwnd);
    const LONG_PTR state = State(hwnd);
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    const bool enabled = IsWindowEnabled(hwnd);
    // A caption longer than 511 characters is cut for drawing.
    char text[512] = {};
    GetWindowTextA(hwnd, text, sizeof(text));
    HGDIOBJ oldFont = SelectObject(hdc, Font(hwnd));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    HWND parent = GetParent(hwnd);
    if (type == BS_OWNERDRAW) {
        // The parent draws it all.
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_BUTTON;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        dis.itemAction = ODA_DRAWENTIRE;
        // The button's own flags are translated to the owner-draw ones, so the parent need not
        // query the button.
        dis.itemState = ((state & BST_PUSHED) ? ODS_SELECTED : 0) | ((state & BST_FOCUS) ? ODS_FOCUS : 0) |
                        (enabled ? 0 : ODS_DISABLED);
        dis.hwndItem = hwnd;
        dis.hDC = hdc;
        dis.rcItem = r;
        if (parent)
            SendMessageA(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        SelectObject(hdc, oldFont);
        EndPaint(hwnd, &ps);
        return;
    }
    // The parent is asked after the text colour is set, so a colour it selects into hdc replaces
    // the default. The brush remains the parent's and is not deleted here.
    HBRUSH back = parent ? reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORBTN, reinterpret_cast<WPARAM>(hdc),
                                                                 reinterpret_cast<LPARAM>(hwnd)))
                         : nullptr;
    HBITMAP image = (style & BS_BITMAP) ? reinterpret_cast<HBITMAP>(GetWindowLongPtrA(hwnd, kImageOffset)) : nullptr;
    if (IsPush(type)) {
        FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
        RECT e = r;
        // The default button gets a dark outer frame, and its raised edge moves one pixel inwards
        // to leave that frame visible.
        if (type == BS_DEFPUSHBUTTON) {
            FrameRect(hdc, &e, GetSysColorBrush(COLOR_WINDOWFRAME));
            InflateRect(&e, -1, -1);
        }
        DrawEdge(hdc, &e, (state & BST_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        // The content of a pushed button shifts by one pixel right and down, which makes it look
        // pressed.
        RECT t = r;
        if (state & BST_PUSHED)
            OffsetRect(&t, 1, 1);
        UINT fmt = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
        // DT_VCENTER works only together with DT_SINGLELINE, so wrapped text starts at the top.
        if (style & BS_MULTILINE)
            fmt = DT_CENTER | DT_WORDBREAK;
        BITMAP bm{};
        // GetObjectA also supplies the size. When it fails, for instance because the handle is no
        // bitmap, the caption is drawn instead.
        if (image && GetObjectA(image, sizeof(bm), &bm)) {
            // A bitmap button shows its picture centred in place of the text.
            HDC mem = CreateCompatibleDC(hdc);
            HGDIOBJ oldBitmap = SelectObject(mem, image);
            // Half of the spare room goes on each side: a picture 16 wide in a button 80 wide
            // starts at 32.
            BitBlt(hdc, t.left + (t.right - t.left - bm.bmWidth) / 2, t.top + (t.bottom - t.top - bm.bmHeight) / 2,
                   bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            // The bitmap must leave the memory context before that is deleted, so that it can be
            // selected again at the next paint.
            SelectObject(mem, oldBitmap);
            DeleteDC(mem);
        } else {
            DrawTextA(hdc, text, -1, &t, fmt);
        }
        if (state & BST_FOCUS) {
            RECT f = r;
            InflateRect(&f, -4, -4);
            DrawFocusRect(hdc, &f);
        }
    } else if (type == BS_GROUPBOX) {
        FillRect(hdc, &r, back ? back : GetSysColorBrush(COLOR_BTNFACE));
        SIZE sz{};
        GetTextExtentPoint32A(hdc, text, static_cast<int>(std::strlen(text)), &sz);
        // The frame starts at half the text height, so its top line runs through the middle of the
        // caption. With text 16 high it begins 8 below the top.
        RECT frame{r.left, r.top + sz.cy / 2, r.right, r.bottom};
        DrawEdge(hdc, &frame, EDGE_ETCHED, BF_RECT);
        // This patch wipes the line behind the caption, with two pixels to spare on each side of
        // the text at 10. It has to come after the frame and before the text.
        RECT label{r.left + 8, r.top, r.left + 12 + sz.cx, r.top + sz.cy};
        FillRect(hdc, &label, back ? back : GetSysColorBrush(COLOR_BTNFACE));
        TextOutA(hdc, r.left + 10, r.top, text, static_cast<int>(std::strlen(text)));
    } else {
        FillRect(hdc, &r, back ? back : GetSysColorBrush(COLOR_BTNFACE));
        const int box = 13;
        // Centres the 13-pixel box vertically: in a button 21 high it starts at 4.
        const int y = r.top + (r.bottom - r.top - box) / 2;
        RECT b{r.left, y, r.left + box, y + box};
        const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
        if (radio) {
            // A round box tells a choice among several from an on-off check box.
            HGDIOBJ oldPen = SelectObject(hdc, GetStockObject(BLACK_PEN));
            HGDIOBJ oldBrush = SelectObject(hdc, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
            Ellipse(hdc, b.left, b.top, b.right, b.bottom);
            SelectObject(hdc, oldBrush);
            SelectObject(hdc, oldPen);
        } else {
            FillRect(hdc, &b, GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
            RECT e = b;
            DrawEdge(hdc, &e, EDGE_SUNKEN, BF_RECT);
        }
        // The low two bits hold the check. The indeterminate state draws the same mark as the
        // checked one, but in grey.
        const LONG_PTR check = state & 3;
        if (check) {
            HPEN pen =
                CreatePen(PS_SOLID, 2, GetSysColor(check == BST_INDETERMINATE ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
            HGDIOBJ oldPen = SelectObject(hdc, pen);
            if (radio) {
                HGDIOBJ oldBrush = SelectObject(hdc, GetStockObject(BLACK_BRUSH));
                // An inset of 4 on each side leaves a dot 5 pixels across in the box of 13.
                Ellipse(hdc, b.left + 4, b.top + 4, b.right - 4, b.bottom - 4);
                SelectObject(hdc, oldBrush);
            } else {
                // The tick is two joined strokes, down to the right and then up, each LineTo going
                // on from where the last ended.
                MoveToEx(hdc, b.left + 3, b.top + 6, nullptr);
                LineTo(hdc, b.left + 5, b.top + 9);
                LineTo(hdc, b.left + 10, b.top + 3);
            }
            // The pen is deselected first, since a pen still selected into a device context cannot
            // be deleted.
            SelectObject(hdc, oldPen);
            DeleteObject(pen);
        }
        RECT t{b.right + 4, r.top, r.right, r.bottom};
        DrawTextA(hdc, text, -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (state & BST_FOCUS) {
            SIZE sz{};
            GetTextExtentPoint32A(hdc, text, static_cast<int>(std::strlen(text)), &sz);
            // The rectangle hugs the text line with one pixel around it. For a height of 20 and
            // text 16 high it runs from 1 to 19.
            RECT f{t.left - 1, (t.top + t.bottom - sz.cy) / 2 - 1, t.left + sz.cx + 1,
                   (t.top + t.bottom + sz.cy) / 2 + 1};
            DrawFocusRect(hdc, &f);
        }
    }
    SelectObject(hdc, oldFont);
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    // Paint fills the background itself, so claiming the erase as done avoids a flash before each
    // redraw.
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDBLCLK: {
        // Radio and owner-drawn buttons, and any with BS_NOTIFY, report double clicks; radio and owner-drawn
        // ones take the second click as nothing else.
        const UINT type = Type(hwnd);
        const bool reports = IsRadio(type) || type == BS_OWNERDRAW || (GetWindowLongA(hwnd, GWL_STYLE) & BS_NOTIFY);
        if (reports)
            Notify(hwnd, BN_DOUBLECLICKED);
        if (IsRadio(type) || type == BS_OWNERDRAW)
            return 0;
        // The parent may have destroyed the button while handling the double click. If it lives,
        // the second click counts as a normal press.
        if (!IsWindow(hwnd))
            return 0;
        [[fallthrough]];
    }
    case WM_LBUTTONDOWN:
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        // With the capture held, moves and the release arrive here even when the pointer has left
        // the button.
        SetCapture(hwnd);
        SetPushed(hwnd, true);
        return 0;
    case WM_MOUSEMOVE:
        if (GetCapture() == hwnd) {
            RECT r;
            GetClientRect(hwnd, &r);
            // Dragging off the button lifts it and dragging back presses it again. The coordinates
            // are signed, as they turn negative left of or above the button.
            SetPushed(hwnd, PtInRect(&r, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != FALSE);
        }
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == hwnd) {
            // Read the flag first: ReleaseCapture sends WM_CAPTURECHANGED, whose handler clears
            // it. A release outside the button finds it already clear and makes no click.
            const bool pushed = (State(hwnd) & BST_PUSHED) != 0;
            ReleaseCapture();
            SetPushed(hwnd, false);
            if (pushed)
                Click(hwnd);
        }
        return 0;
    case WM_CAPTURECHANGED:
        SetPushed(hwnd, false);
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_SPACE)
            SetPushed(hwnd, true);
        return 0;
    case WM_KEYUP:
        // The release counts as a click only if the press is still on. Losing the focus in between
        // clears BST_PUSHED and so cancels it.
        if (wParam == VK_SPACE && (State(hwnd) & BST_PUSHED)) {
            SetPushed(hwnd, false);
            Click(hwnd);
        }
        return 0;
    case WM_SETFOCUS:
        SetState(hwnd, State(hwnd) | BST_FOCUS);
        Redraw(hwnd);
        if (GetWindowLongA(hwnd, GWL_STYLE) & BS_NOTIFY)
            Notify(hwnd, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        // Both flags go before the capture is released, so the WM_CAPTURECHANGED that follows
        // finds nothing to change.
        SetState(hwnd, State(hwnd) & ~static_cast<LONG_PTR>(BST_FOCUS | BST_PUSHED));
        if (GetCapture() == hwnd)
            ReleaseCapture();
        Redraw(hwnd);
        if (GetWindowLongA(hwnd, GWL_STYLE) & BS_NOTIFY)
            Notify(hwnd, BN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        Redraw(hwnd);
        return 0;
    case WM_SETTEXT: {
        // The default procedure stores the new text first, since Paint reads it back from the
        // window.
        const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        Redraw(hwnd);
        return r;
    }
    case WM_SETFONT:
        SetWindowLongPtrA(hwnd, kFontOffset, static_cast<LONG_PTR>(wParam));
        if (lParam)
            Redraw(hwnd);
        return 0;
    case WM_GETFONT:
        // Returns 0 while no font has been set, although Paint then uses the default one.
        return GetWindowLongPtrA(hwnd, kFontOffset);
    // Dialog code uses these answers to move the default button and to handle arrow keys among
    // radio buttons.
    case WM_GETDLGCODE: {
        const UINT type = Type(hwnd);
        if (type == BS_DEFPUSHBUTTON)
            return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (IsPush(type))
            return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
            return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (type == BS_GROUPBOX)
            return DLGC_STATIC;
        return DLGC_BUTTON;
    }
    case WM_NCHITTEST:
        // A group box frames other controls: the mouse goes through it to them.
        if (Type(hwnd) == BS_GROUPBOX)
            return HTTRANSPARENT;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case BM_CLICK:
        // Clicks directly, without the focus, the capture or the pushed look of a mouse press.
        Click(hwnd);
        return 0;
    case BM_GETCHECK:
        return State(hwnd) & 3;
    case BM_SETCHECK: {
        const UINT type = Type(hwnd);
        if (IsPush(type) || type == BS_GROUPBOX)
            return 0;
        // Indeterminate exists for the three-state types alone, and becomes checked for others.
        LONG_PTR check = static_cast<LONG_PTR>(wParam) & 3;
        if (check == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE)
            check = BST_CHECKED;
        // The pushed and focus flags share this word and must survive.
        SetState(hwnd, (State(hwnd) & ~static_cast<LONG_PTR>(3)) | check);
        Redraw(hwnd);
        return 0;
    }
    case BM_GETSTATE:
        return State(hwnd);
    case BM_SETIMAGE: {
        if (wParam != IMAGE_BITMAP && wParam != IMAGE_ICON)
            return 0;
        // Bitmaps and icons share one slot. The old handle goes back to the caller, as the button
        // never frees an image.
        const LONG_PTR old = GetWindowLongPtrA(hwnd, kImageOffset);
        SetWindowLongPtrA(hwnd, kImageOffset, lParam);
        Redraw(hwnd);
        return old;
    }
    case BM_GETIMAGE:
        if (wParam != IMAGE_BITMAP && wParam != IMAGE_ICON)
            return 0;
        return GetWindowLongPtrA(hwnd, kImageOffset);
    case BM_SETSTATE:
        SetPushed(hwnd, wParam != 0);
        return 0;
    case BM_SETSTYLE: {
        const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
        // Replaces the type bits and keeps the rest of the style, such as WS_GROUP or BS_BITMAP.
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>((style & ~BS_TYPEMASK) | (wParam & BS_TYPEMASK)));
        if (lParam)
            Redraw(hwnd);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
