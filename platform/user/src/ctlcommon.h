// What the standard controls share: their state record in the window's extra bytes, notifications to the
// parent, colours from the parent, and the drawing and tracking of scroll bars.
#pragma once

#include "wm.h"

#include <functional>
#include <string>

namespace telvio::user::wm::ctl {

// A control keeps one C++ record at extra offset 0, made at WM_NCCREATE and deleted at WM_NCDESTROY.
template <class T> T* StateOf(HWND hwnd) {
    return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, 0));
}
template <class T> void SetStateOf(HWND hwnd, T* state) {
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(state));
}
// At WM_NCDESTROY: the record leaves the window, then goes; the message's result.
template <class T> LRESULT EndState(HWND hwnd, T* state) {
    SetStateOf<T>(hwnd, nullptr);
    delete state;
    return 0;
}

inline DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

// WM_COMMAND with the control's id and code to `to` (the parent when null).
inline void NotifyCommand(HWND hwnd, WORD code, HWND to = nullptr) {
    HWND parent = to ? to : GetParent(hwnd);
    if (parent)
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
}

// Asks the parent for the colours of the control (msg one of WM_CTLCOLOR*); the system colours when it gives
// no brush.
inline HBRUSH ParentColor(HWND hwnd, HDC hdc, UINT msg) {
    HWND parent = GetParent(hwnd);
    HBRUSH brush = parent ? reinterpret_cast<HBRUSH>(SendMessageA(parent, msg, reinterpret_cast<WPARAM>(hdc),
                                                                  reinterpret_cast<LPARAM>(hwnd)))
                          : nullptr;
    if (brush)
        return brush;
    const bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
    SetTextColor(hdc, GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
    SetBkColor(hdc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
    return GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE);
}

inline HFONT FontOr(HFONT font) {
    return font ? font : DefaultGuiFont();
}

inline int TextHeight(HFONT font) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, FontOr(font));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return tm.tmHeight > 0 ? tm.tmHeight : 13;
}

inline bool ShiftDown() {
    return (GetKeyState(VK_SHIFT) & 0x8000) != 0;
}
inline bool ControlDown() {
    return (GetKeyState(VK_CONTROL) & 0x8000) != 0;
}

// ---- scroll bars ----

// A raised (sunken while pressed) arrow button: up or left, or with towardsEnd down or right.
void DrawArrow(HDC hdc, const RECT& box, bool vertical, bool towardsEnd, bool enabled, bool pressed);

struct ScrollData {
    int min = 0;
    int max = 100;
    UINT page = 0;
    int pos = 0;
    int trackPos = 0;
    bool tracking = false;
    UINT arrowsDisabled = ESB_ENABLE_BOTH; // ESB_DISABLE_* bits
};

enum class ScrollPart { None, LineUp, PageUp, Thumb, PageDown, LineDown };

// Sets what the mask names, keeps the position inside the range; returns the position.
int ApplyScrollInfo(ScrollData& d, const SCROLLINFO& si);
void ReadScrollInfo(const ScrollData& d, SCROLLINFO* si);
bool Scrollable(const ScrollData& d);

// rect in the coordinates of hdc.
void DrawScrollBar(HDC hdc, const RECT& rect, bool vertical, const ScrollData& d, bool enabled,
                   ScrollPart pressed = ScrollPart::None, HBRUSH track = nullptr);
ScrollPart HitScrollBar(const RECT& rect, bool vertical, const ScrollData& d, POINT pt);

// The modal mouse loop on a scroll bar, from a button press at `screen` until the button goes up. barRect gives
// the bar's rectangle in screen coordinates (asked again at each step), data the bar's state, send delivers a
// scroll code with its position (WM_HSCROLL/WM_VSCROLL to whom the bar reports), redraw repaints the bar.
void TrackScrollBar(HWND capture, bool vertical, POINT screen, const std::function<RECT()>& barRect,
                    const std::function<ScrollData*()>& data, const std::function<void(WORD code, int pos)>& send,
                    const std::function<void(ScrollPart pressed)>& redraw);

// The window scroll bar state of hwnd (SB_HORZ or SB_VERT); made on first use.
ScrollData* WindowBar(HWND hwnd, int bar);

} // namespace telvio::user::wm::ctl

namespace telvio::user::wm::ctl {

// Between a combo box and its list: the list asks the combo to close (wParam TRUE: take the selection).
constexpr UINT kComboCloseUp = WM_USER + 0x1F0;
// The list of a combo box learns its combo (wParam) right after creation.
constexpr UINT kListSetCombo = WM_USER + 0x1F1;
// The edit of a combo box lost the focus to wParam.
constexpr UINT kComboEditFocusLost = WM_USER + 0x1F2;

} // namespace telvio::user::wm::ctl
