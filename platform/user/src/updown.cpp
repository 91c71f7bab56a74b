// The up-down control "msctls_updown32": two arrows that step a position in a range, with a buddy window
// (usually an edit) that shows the position as text (UDS_SETBUDDYINT) and whose text is read back before each
// step. The parent may refuse a step (UDN_DELTAPOS) and hears of each as WM_VSCROLL (WM_HSCROLL with UDS_HORZ).
#include "ctlcommon.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace telvio::user::wm {

namespace {

// Steps a position through a range and keeps it in line with the text of a buddy window. Mouse
// presses and arrow keys both end in Step, which reads the buddy, asks the parent, limits the
// result, writes the buddy and then tells the parent. The range may run either way, so limits are
// taken through Lowest and Highest, and the sign of a step depends on the direction of the range.
// Sent messages run foreign code that may destroy the control, so the state is fetched again after
// the parent was asked.
struct UpDownState {
    int low = 100, high = 0; // the default range runs downwards, as the control's has always done
    int pos = 0;
    int base = 10;
    HWND buddy = nullptr;
    int pressed = 0; // +1 the up arrow, -1 the down arrow
};

UpDownState* S(HWND hwnd) {
    return ctl::StateOf<UpDownState>(hwnd);
}

bool Horizontal(HWND hwnd) {
    return (ctl::StyleOf(hwnd) & UDS_HORZ) != 0;
}

// Does nothing without a buddy or without UDS_SETBUDDYINT, so callers need not test for either.
void ShowInBuddy(HWND hwnd, const UpDownState* s) {
    if (!s->buddy || !(ctl::StyleOf(hwnd) & UDS_SETBUDDYINT))
        return;
    char text[32];
    // Position 26 is shown as 0x1A in base 16. The value is printed unsigned there, so -1 becomes
    // 0xFFFFFFFF.
    if (s->base == 16)
        std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(s->pos));
    else
        std::snprintf(text, sizeof text, "%d", s->pos);
    SetWindowTextA(s->buddy, text);
}

// The buddy's text, when it is a number, is the position the next step starts from.
void ReadBuddy(HWND hwnd, UpDownState* s) {
    if (!s->buddy || !(ctl::StyleOf(hwnd) & UDS_SETBUDDYINT))
        return;
    char text[64] = {};
    GetWindowTextA(s->buddy, text, sizeof text);
    char* end = nullptr;
    // In base 16 strtol accepts a leading 0x, so text written by ShowInBuddy can be read back. It
    // stops at the first character that does not fit: "12abc" counts as 12.
    const long value = std::strtol(text, &end, s->base == 16 ? 16 : 10);
    // Without any digits, end stays at the start of the text and the old position is kept. The
    // value is not limited here; Step does that after adding the delta.
    if (end != text)
        s->pos = static_cast<int>(value);
}

// The default range has low 100 and high 0, so the lowest position is 0 and the highest 100.
int Lowest(const UpDownState* s) {
    return std::min(s->low, s->high);
}
int Highest(const UpDownState* s) {
    return std::max(s->low, s->high);
}

// Moves the position by one step; direction is 1 for the up arrow and -1 for the down arrow. The
// buddy is read first, so that a number typed by the user is where the step starts.
void Step(HWND hwnd, UpDownState* s, int direction) {
    ReadBuddy(hwnd, s);
    // "Up" moves towards the range's upper end, whichever way the range runs.
    const int delta = s->high >= s->low ? direction : -direction;
    NMUPDOWN nm{};
    nm.hdr.hwndFrom = hwnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    nm.hdr.code = UDN_DELTAPOS;
    nm.iPos = s->pos;
    // In the default range, where high is below low, the up arrow carries -1: 50 goes to 49.
    nm.iDelta = delta;
    HWND parent = GetParent(hwnd);
    // The call returns after the parent has handled it. A nonzero answer cancels the step, and the
    // parent may also change iDelta, which is read from the structure afterwards.
    if (parent && SendMessageA(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm)))
        return; // refused
    // The parent's handler may have destroyed the control, which would leave the earlier pointer
    // dangling.
    s = S(hwnd);
    if (!s)
        return;
    int next = s->pos + nm.iDelta;
    // In a range of 0 to 100, a step from 100 to 101 gives 0 with UDS_WRAP and 100 without. The
    // overshoot is not carried over.
    if (next > Highest(s))
        next = (ctl::StyleOf(hwnd) & UDS_WRAP) ? Lowest(s) : Highest(s);
    else if (next < Lowest(s))
        next = (ctl::StyleOf(hwnd) & UDS_WRAP) ? Highest(s) : Lowest(s);
    s->pos = next;
    ShowInBuddy(hwnd, s);
    // Sent after the buddy was updated, so a handler that reads the buddy sees the new number. The
    // message carries only the low 16 bits of the position; UDM_GETPOS32 gives all of it.
    if (parent)
        SendMessageA(parent, Horizontal(hwnd) ? WM_HSCROLL : WM_VSCROLL,
                     MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(s->pos)), reinterpret_cast<LPARAM>(hwnd));
}

// Stores the buddy, fits the two windows together if an alignment style is set, and shows the
// position. Null detaches the buddy.
void AttachBuddy(HWND hwnd, UpDownState* s, HWND buddy) {
    s->buddy = buddy;
    if (!buddy)
        return;
    const DWORD style = ctl::StyleOf(hwnd);
    if (style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
        // The arrows take the buddy's edge: the buddy narrows by their width.
        RECT b, me;
        GetWindowRect(buddy, &b);
        GetWindowRect(hwnd, &me);
        HWND parent = GetParent(hwnd);
        // GetWindowRect gives screen coordinates, but child windows are placed in their parent's.
        // The RECT is converted as two points.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&b), 2);
        const int width = me.right - me.left;
        const int height = b.bottom - b.top;
        if (style & UDS_ALIGNRIGHT) {
            // With a buddy from 10 to 110 and arrows 16 wide, the buddy shrinks to 84 and the
            // arrows go to 94. Both places come from the rectangle read before the buddy was
            // resized.
            SetWindowPos(buddy, nullptr, b.left, b.top, std::max<int>(0, b.right - b.left - width), height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            SetWindowPos(hwnd, nullptr, b.right - width, b.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            SetWindowPos(buddy, nullptr, b.left + width, b.top, std::max<int>(0, b.right - b.left - width), height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            SetWindowPos(hwnd, nullptr, b.left, b.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    ShowInBuddy(hwnd, s);
}

void Paint(HWND hwnd, UpDownState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    RECT first = client, second = client;
    // Both halves share the middle line, so they meet without a gap.
    if (Horizontal(hwnd))
        first.right = second.left = (client.left + client.right) / 2;
    else
        first.bottom = second.top = (client.top + client.bottom) / 2;
    // The first half steps down across (left arrow) and up upright (up arrow).
    const bool vertical = !Horizontal(hwnd);
    // The last argument is true for the half that is held down. Upright, the first half is the up
    // arrow (+1); across, it is the left one (-1).
    ctl::DrawArrow(dc, first, vertical, false, true, vertical ? s->pressed > 0 : s->pressed < 0);
    ctl::DrawArrow(dc, second, vertical, true, true, vertical ? s->pressed < 0 : s->pressed > 0);
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT CALLBACK UpDownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    UpDownState* s = S(hwnd);
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // Only mouse messages carry a point in lParam; the other cases do not use this value.
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new UpDownState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CREATE:
        // The window created just before is the buddy.
        if (ctl::StyleOf(hwnd) & UDS_AUTOBUDDY)
            AttachBuddy(hwnd, s, GetWindow(hwnd, GW_HWNDPREV));
        return 0;
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        RECT client;
        GetClientRect(hwnd, &client);
        // Up is the upper half (across: the right half steps up).
        const bool up =
            Horizontal(hwnd) ? pt.x >= (client.left + client.right) / 2 : pt.y < (client.top + client.bottom) / 2;
        s->pressed = up ? 1 : -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        // The capture brings the button's release here even if the pointer has left the control.
        SetCapture(hwnd);
        // Comes last because the step sends messages that may end the control; the state is not
        // touched after it.
        Step(hwnd, s, up ? 1 : -1);
        return 0;
    }
    case WM_LBUTTONUP:
        if (s->pressed) {
            // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case then
            // finds nothing left to do.
            s->pressed = 0;
            ReleaseCapture();
            InvalidateRect(hwnd, nullptr, TRUE);
            if (HWND parent = GetParent(hwnd))
                SendMessageA(parent, Horizontal(hwnd) ? WM_HSCROLL : WM_VSCROLL,
                             MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(s->pos)), reinterpret_cast<LPARAM>(hwnd));
        }
        return 0;
    // When something else takes the capture, the arrow springs back and no SB_ENDSCROLL is sent.
    case WM_CAPTURECHANGED:
        if (s->pressed) {
            s->pressed = 0;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case WM_KEYDOWN:
        if ((ctl::StyleOf(hwnd) & UDS_ARROWKEYS) && (wParam == VK_UP || wParam == VK_DOWN)) {
            Step(hwnd, s, wParam == VK_UP ? 1 : -1);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case UDM_SETRANGE:
        // The low word holds the upper end and the high word the lower one, both as signed 16-bit
        // numbers.
        s->high = static_cast<short>(LOWORD(lParam));
        s->low = static_cast<short>(HIWORD(lParam));
        // std::clamp needs its bounds in order, which low and high themselves do not promise.
        s->pos = std::clamp(s->pos, Lowest(s), Highest(s));
        return 0;
    case UDM_GETRANGE:
        return MAKELONG(static_cast<WORD>(s->high), static_cast<WORD>(s->low));
    case UDM_SETRANGE32:
        s->low = static_cast<int>(wParam);
        s->high = static_cast<int>(lParam);
        s->pos = std::clamp(s->pos, Lowest(s), Highest(s));
        return 0;
    case UDM_GETRANGE32:
        // Either pointer may be null if the caller wants just one end.
        if (wParam)
            *reinterpret_cast<int*>(wParam) = s->low;
        if (lParam)
            *reinterpret_cast<int*>(lParam) = s->high;
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        const int old = s->pos;
        // The 16-bit form extends the sign, so a low word of 0xFFFF means -1.
        const int value = msg == UDM_SETPOS ? static_cast<short>(LOWORD(lParam)) : static_cast<int>(lParam);
        s->pos = std::clamp(value, Lowest(s), Highest(s));
        ShowInBuddy(hwnd, s);
        return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
        // The buddy's text counts; a text that is no number is an error (high word 1).
        bool error = false;
        // Asking for the position also stores the buddy's number, limited to the range. An
        // unreadable text leaves the old position in place and is reported beside it.
        if (s->buddy && (ctl::StyleOf(hwnd) & UDS_SETBUDDYINT)) {
            char text[64] = {};
            GetWindowTextA(s->buddy, text, sizeof text);
            char* end = nullptr;
            const long value = std::strtol(text, &end, s->base == 16 ? 16 : 10);
            if (end == text)
                error = true;
            else
                s->pos = std::clamp(static_cast<int>(value), Lowest(s), Highest(s));
        }
        if (msg == UDM_GETPOS32) {
            if (lParam)
                *reinterpret_cast<BOOL*>(lParam) = error ? TRUE : FALSE;
            return s->pos;
        }
        return MAKELONG(static_cast<WORD>(s->pos), error ? 1 : 0);
    }
    case UDM_SETBUDDY: {
        HWND old = s->buddy;
        AttachBuddy(hwnd, s, reinterpret_cast<HWND>(wParam));
        return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(s->buddy);
    case UDM_SETBASE: {
        // Other bases are refused with 0, which cannot be mistaken for an old base of 10 or 16.
        if (wParam != 10 && wParam != 16)
            return 0;
        const int old = s->base;
        s->base = static_cast<int>(wParam);
        // Rewrites the buddy in the new base, so that the next read parses it as the same number.
        ShowInBuddy(hwnd, s);
        return old;
    }
    case UDM_GETBASE:
        return s->base;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
