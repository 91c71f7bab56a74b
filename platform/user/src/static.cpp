// The standard "STATIC" class: text, bitmaps, simple rectangles and frames, etched lines, owner-drawn areas.
// Transparent to the mouse unless SS_NOTIFY.
#include "wm.h"

#include <cstring>

namespace telvio::user::wm {

namespace {

// Draws a static control and answers its messages, keeping its state in the window itself: a
// bitmap handle and a font handle in the window's extra bytes, plus the window's text and style
// bits. StaticProc's handlers change that state and invalidate the window, and the next WM_PAINT
// runs Paint, which reads it afresh and branches on the style's type. The class must therefore be
// registered with extra bytes for two LONG_PTR values.
constexpr int kImageOffset = 0;
constexpr int kFontOffset = sizeof(LONG_PTR);

HBITMAP Image(HWND hwnd) {
    return reinterpret_cast<HBITMAP>(GetWindowLongPtrA(hwnd, kImageOffset));
}

// The background is filled before the image is looked at, so a control without a bitmap still
// covers what was there. The parent picks the brush through WM_CTLCOLORSTATIC, and a null answer
// falls back to the button face colour.
void PaintBitmap(HWND hwnd, HDC hdc, const RECT& r, DWORD style) {
    HWND parent = GetParent(hwnd);
    HBRUSH brush = parent
                       ? reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                                                               reinterpret_cast<LPARAM>(hwnd)))
                       : nullptr;
    FillRect(hdc, &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
    HBITMAP image = Image(hwnd);
    BITMAP bm{};
    if (!image || !GetObjectA(image, sizeof(bm), &bm))
        return;
    int x = r.left, y = r.top;
    if (style & SS_CENTERIMAGE) {
        // A 40 pixel bitmap in a 100 pixel client area starts at 30; a 140 pixel one starts at -20
        // and loses the same amount on both sides.
        x = r.left + (r.right - r.left - bm.bmWidth) / 2;
        y = r.top + (r.bottom - r.top - bm.bmHeight) / 2;
    }
    HDC mem = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(mem, image);
    BitBlt(hdc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory DC before that is deleted: a bitmap can be selected into
    // only one DC at a time, and the next paint selects it again.
    SelectObject(mem, old);
    DeleteDC(mem);
}

// A bitmap static takes the size of its picture unless it keeps its own size or centres the picture.
void FitToImage(HWND hwnd) {
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    BITMAP bm{};
    HBITMAP image = Image(hwnd);
    if ((style & (SS_CENTERIMAGE | SS_REALSIZECONTROL)) || !image || !GetObjectA(image, sizeof(bm), &bm))
        return;
    RECT w, c;
    GetWindowRect(hwnd, &w);
    GetClientRect(hwnd, &c);
    // The client rectangle starts at zero, so right and bottom are its size. A window 104 wide
    // with a client area of 100 has 4 pixels of border, and a 32 pixel bitmap then needs an outer
    // width of 36.
    const int ncx = (w.right - w.left) - c.right, ncy = (w.bottom - w.top) - c.bottom;
    SetWindowPos(hwnd, nullptr, 0, 0, bm.bmWidth + ncx, bm.bmHeight + ncy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT Font(HWND hwnd) {
    HFONT f = reinterpret_cast<HFONT>(GetWindowLongPtrA(hwnd, kFontOffset));
    return f ? f : DefaultGuiFont();
}

void Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT r;
    GetClientRect(hwnd, &r);
    const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    const DWORD type = style & SS_TYPEMASK;
    switch (type) {
    case SS_BITMAP:
        PaintBitmap(hwnd, hdc, r, style);
        break;
    case SS_OWNERDRAW: {
        DRAWITEMSTRUCT dis{};
        dis.CtlType = ODT_STATIC;
        dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        dis.itemAction = ODA_DRAWENTIRE;
        dis.itemState = IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED;
        dis.hwndItem = hwnd;
        dis.hDC = hdc;
        dis.rcItem = r;
        // SendMessageA returns only after the parent has handled the message, so the structure on
        // the stack and the DC stay valid for it. With no parent the item is not drawn.
        if (HWND parent = GetParent(hwnd))
            SendMessageA(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        break;
    }
    case SS_ETCHEDHORZ: {
        RECT e{r.left, r.top, r.right, r.top + 2};
        DrawEdge(hdc, &e, EDGE_ETCHED, BF_TOP);
        break;
    }
    case SS_ETCHEDVERT: {
        RECT e{r.left, r.top, r.left + 2, r.bottom};
        DrawEdge(hdc, &e, EDGE_ETCHED, BF_LEFT);
        break;
    }
    case SS_ETCHEDFRAME: {
        RECT e = r;
        DrawEdge(hdc, &e, EDGE_ETCHED, BF_RECT);
        break;
    }
    case SS_BLACKRECT:
        FillRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        break;
    case SS_GRAYRECT:
        FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        break;
    case SS_WHITERECT:
        FillRect(hdc, &r, GetSysColorBrush(COLOR_WINDOW));
        break;
    case SS_BLACKFRAME:
        FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        break;
    case SS_GRAYFRAME:
        FrameRect(hdc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
        break;
    case SS_WHITEFRAME:
        FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOW));
        break;
    default: {
        HWND parent = GetParent(hwnd);
        HGDIOBJ oldFont = SelectObject(hdc, Font(hwnd));
        // Default colours go in before the parent is asked, so that its WM_CTLCOLORSTATIC handler
        // can replace them on the same DC.
        SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
        SetBkColor(hdc, GetSysColor(COLOR_BTNFACE));
        HBRUSH brush =
            parent ? reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                                                           reinterpret_cast<LPARAM>(hwnd)))
                   : nullptr;
        FillRect(hdc, &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
        // Grey is set after the parent's answer and so wins over a text colour the parent chose.
        if (!IsWindowEnabled(hwnd))
            SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
        SetBkMode(hdc, TRANSPARENT);
        const int len = GetWindowTextLengthA(hwnd);
        std::string text(static_cast<size_t>(len) + 1, '\0');
        GetWindowTextA(hwnd, text.data(), len + 1);
        UINT fmt = DT_WORDBREAK | DT_EXPANDTABS;
        if (type == SS_CENTER)
            fmt |= DT_CENTER;
        if (type == SS_RIGHT)
            fmt |= DT_RIGHT;
        if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP)
            fmt = DT_SINGLELINE | DT_EXPANDTABS;
        if (style & SS_NOPREFIX)
            fmt |= DT_NOPREFIX;
        // DT_VCENTER works only with DT_SINGLELINE, so wrapping is given up, while DT_CENTER or
        // DT_RIGHT chosen above is kept.
        if (style & SS_CENTERIMAGE)
            fmt = (fmt & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
        const DWORD ellipsis = style & SS_ELLIPSISMASK;
        if (ellipsis)
            fmt = (fmt & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE |
                  (ellipsis == SS_ENDELLIPSIS    ? DT_END_ELLIPSIS
                   : ellipsis == SS_PATHELLIPSIS ? DT_PATH_ELLIPSIS
                                                 : DT_WORD_ELLIPSIS);
        DrawTextA(hdc, text.c_str(), len, &r, fmt);
        SelectObject(hdc, oldFont);
        break;
    }
    }
    // The sunken edge goes on last, over whatever the type has drawn.
    if (style & SS_SUNKEN) {
        RECT e = r;
        DrawEdge(hdc, &e, BDR_SUNKENOUTER, BF_RECT);
    }
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    // Claiming the erase keeps DefWindowProcA from filling the background first, which would
    // flicker under the fill done in Paint.
    case WM_ERASEBKGND:
        return 1;
    case WM_NCHITTEST:
        // HTTRANSPARENT passes the mouse on to the window beneath in the same thread.
        return (GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY) {
            HWND parent = GetParent(hwnd);
            if (parent)
                SendMessageA(
                    parent, WM_COMMAND,
                    MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), msg == WM_LBUTTONDOWN ? STN_CLICKED : STN_DBLCLK),
                    reinterpret_cast<LPARAM>(hwnd));
        }
        return 0;
    case WM_SETTEXT: {
        // The default procedure stores the new text, which Paint later reads back.
        const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        if (GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY) {
            if (HWND parent = GetParent(hwnd))
                SendMessageA(parent, WM_COMMAND,
                             MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), wParam ? STN_ENABLE : STN_DISABLE),
                             reinterpret_cast<LPARAM>(hwnd));
        }
        return 0;
    // The control only stores the handle and deletes neither bitmap: the old one goes back to the
    // caller, who has to free it when it is no longer needed.
    case STM_SETIMAGE: {
        if (wParam != IMAGE_BITMAP)
            return 0;
        const LONG_PTR old = GetWindowLongPtrA(hwnd, kImageOffset);
        SetWindowLongPtrA(hwnd, kImageOffset, lParam);
        // The new handle must already be in its slot here, because FitToImage reads it from there.
        if ((GetWindowLongA(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP)
            FitToImage(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case STM_GETIMAGE:
        return wParam == IMAGE_BITMAP ? GetWindowLongPtrA(hwnd, kImageOffset) : 0;
    case WM_SETFONT:
        SetWindowLongPtrA(hwnd, kFontOffset, static_cast<LONG_PTR>(wParam));
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return GetWindowLongPtrA(hwnd, kFontOffset);
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
