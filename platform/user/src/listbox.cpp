// The standard "ListBox" class, and "ComboLBox", the same list serving a combo box: items with strings or data,
// single, multiple and extended selection, sorting, owner drawing, mouse, keyboard and vertical scrolling.
#include "listbox_internal.h"

namespace telvio::user::wm {

using namespace listbox;

namespace {

// Turns window messages into calls on a per-window ListState, for two window procedures that
// differ only in the comboList flag. The record is created in WM_NCCREATE, fetched with S(hwnd) on
// later messages and handed to ctl::EndState in WM_NCDESTROY. Mouse, key and scroll bar messages
// go to MousePick, KeyDown, TypeChar and Scroll, and the LB_ range to ListMessage. A plain list
// takes focus and capture itself, while a combo list reports to its combo window with
// kComboCloseUp. An owner answering a message can destroy the window, hence the IsWindow and
// S(hwnd) == s checks.
LRESULT ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool comboList) {
    ListState* s = S(hwnd);
    // WM_NCCREATE is let through without a record because it is the message that makes one; others
    // that come before it or after the record is gone get default handling.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE: {
        auto* state = new ListState();
        state->comboList = comboList;
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        state->style = cs ? static_cast<DWORD>(cs->style) : 0;
        if (comboList && cs)
            state->combo = reinterpret_cast<HWND>(cs->lpCreateParams);
        state->itemHeight = ctl::TextHeight(nullptr);
        // Attached before DefWindowProcA runs, so that a message sent from inside it already finds
        // the record.
        ctl::SetStateOf(hwnd, state);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case WM_CREATE:
        // Fixed owner-drawn rows share one height, asked for once here with index -1. Variable
        // rows are measured one by one in Insert.
        if (s->style & LBS_OWNERDRAWFIXED)
            Measure(hwnd, s, -1);
        // Measure sends WM_MEASUREITEM to the owner, whose handler may destroy this window, so the
        // record is checked before it is used again.
        if (IsWindow(hwnd) && S(hwnd) == s) {
            AdjustIntegralHeight(hwnd, s);
            UpdateScroll(hwnd, s);
        }
        return 0;
    case WM_DESTROY:
        // The items go while the window and its record still exist, because Reset sends
        // WM_DELETEITEM for them and needs both.
        Reset(hwnd, s);
        return 0;
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_MOUSEACTIVATE:
        // MA_NOACTIVATE keeps a click in the dropped list from taking activation away from the
        // window that has it.
        return comboList ? MA_NOACTIVATE : DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        // Nonzero tells the system that the background is dealt with, so it is not filled before
        // Paint draws.
        return 1;
    case WM_SIZE:
        // A taller window shows more rows, which lowers the largest useful top; without the clamp
        // the old top could leave empty space below the last item.
        s->top = std::clamp(s->top, 0, MaxTop(hwnd, s));
        UpdateScroll(hwnd, s);
        Redraw(hwnd);
        return 0;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        // Owner-drawn rows keep the heights the owner gave; only rows drawn by the list follow the
        // font.
        if (!OwnerDraw(s)) {
            s->itemHeight = ctl::TextHeight(s->font);
            for (auto& it : s->items)
                it.height = s->itemHeight;
        }
        UpdateScroll(hwnd, s);
        if (lParam)
            Redraw(hwnd);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
        s->focused = true;
        // Gives keyboard users a starting point: the selected item if there is one, otherwise the
        // first.
        if (s->caret < 0 && Count(s) > 0)
            s->caret = s->cur >= 0 ? s->cur : 0;
        Redraw(hwnd);
        Notify(hwnd, s, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        Redraw(hwnd);
        Notify(hwnd, s, LBN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        Redraw(hwnd);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        bool outside = false;
        const int i = ItemAt(hwnd, s, pt, &outside);
        if (comboList) {
            if (outside) {
                Notify(hwnd, s, LBN_SELCANCEL);
                if (s->combo)
                    SendMessageA(s->combo, ctl::kComboCloseUp, FALSE, 0);
                return 0;
            }
            s->tracking = true;
            MousePick(hwnd, s, i, wParam, true);
            return 0;
        }
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        // SetFocus delivers WM_SETFOCUS at once, and the notification sent from there lets the
        // parent destroy the list before the click is handled.
        if (!IsWindow(hwnd) || S(hwnd) != s)
            return 0;
        if (outside)
            return 0;
        MousePick(hwnd, s, i, wParam, true);
        s->tracking = true;
        SetCapture(hwnd);
        if (msg == WM_LBUTTONDBLCLK && Valid(s, i))
            Notify(hwnd, s, LBN_DBLCLK);
        return 0;
    }
    case WM_MOUSEMOVE: {
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        bool outside = false;
        const int i = ItemAt(hwnd, s, pt, &outside);
        if (comboList) {
            // The list follows the mouse while it is over it.
            if (!outside && Valid(s, i))
                MousePick(hwnd, s, i, 0, false);
            return 0;
        }
        if (s->tracking && GetCapture() == hwnd) {
            if (pt.y < 0)
                SetTop(hwnd, s, s->top - 1);
            else if (pt.y >= ClientHeight(hwnd))
                SetTop(hwnd, s, s->top + 1);
            // Above the client area the pick is the new top row; below the last item, where ItemAt
            // gives -1, it is the last one.
            const int at = pt.y < 0 ? s->top : (i < 0 ? Count(s) - 1 : i);
            // A plain multiple-selection list is left out because it toggles on presses, not on
            // dragging.
            if (!(s->style & LBS_MULTIPLESEL) || (s->style & LBS_EXTENDEDSEL))
                MousePick(hwnd, s, at, wParam, false);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        if (comboList) {
            const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            bool outside = false;
            const int i = ItemAt(hwnd, s, pt, &outside);
            s->tracking = false;
            // Only a release over an item closes the list with TRUE; a release elsewhere leaves it
            // open.
            if (!outside && Valid(s, i) && s->combo)
                SendMessageA(s->combo, ctl::kComboCloseUp, TRUE, 0);
            return 0;
        }
        if (s->tracking) {
            // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back to this procedure
            // before returning.
            s->tracking = false;
            if (GetCapture() == hwnd)
                ReleaseCapture();
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
        s->tracking = false;
        // lParam is the window gaining the capture. The request is posted, so the combo handles it
        // after the capture change has finished.
        if (comboList && s->combo && reinterpret_cast<HWND>(lParam) != hwnd)
            PostMessageA(s->combo, ctl::kComboCloseUp, FALSE, 1);
        return 0;
    case WM_KEYDOWN:
        KeyDown(hwnd, s, wParam);
        return 0;
    case WM_CHAR:
        TypeChar(hwnd, s, static_cast<char>(wParam));
        return 0;
    case WM_VSCROLL:
        Scroll(hwnd, s, LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
        return 0;
    case WM_MOUSEWHEEL: {
        const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        // Turning the wheel forward gives a positive delta and moves towards the start: a delta of
        // 240 is 2 notches, so top 10 becomes 4.
        SetTop(hwnd, s, s->top - notches * 3);
        return 0;
    }
    case ctl::kListSetCombo:
        s->combo = reinterpret_cast<HWND>(wParam);
        return 0;
    default:
        // The LB_ messages, 0x0180 to 0x01BF.
        if (msg >= LB_ADDSTRING && msg < LB_ADDSTRING + 0x40)
            return ListMessage(hwnd, s, msg, wParam, lParam);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ListProc(hwnd, msg, wParam, lParam, false);
}

LRESULT CALLBACK ComboLBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ListProc(hwnd, msg, wParam, lParam, true);
}

} // namespace telvio::user::wm
