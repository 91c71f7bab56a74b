// The standard "STATIC" class: text and simple rectangles and frames. Transparent to the mouse unless SS_NOTIFY.
#include "wm.h"

#include <cstring>

namespace telvio::user::wm {

namespace {

constexpr int kFontOffset = sizeof(LONG_PTR);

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
        SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
        SetBkColor(hdc, GetSysColor(COLOR_BTNFACE));
        HBRUSH brush =
            parent ? reinterpret_cast<HBRUSH>(SendMessageA(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(hdc),
                                                           reinterpret_cast<LPARAM>(hwnd)))
                   : nullptr;
        FillRect(hdc, &r, brush ? brush : GetSysColorBrush(COLOR_BTNFACE));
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
        if (style & SS_CENTERIMAGE)
            fmt = (fmt & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
        if (style & SS_ENDELLIPSIS)
            fmt = (fmt & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_END_ELLIPSIS;
        DrawTextA(hdc, text.c_str(), len, &r, fmt);
        SelectObject(hdc, oldFont);
        break;
    }
    }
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
    case WM_ERASEBKGND:
        return 1;
    case WM_NCHITTEST:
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
        const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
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
