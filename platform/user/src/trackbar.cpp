// The trackbar "msctls_trackbar32": a thumb on a channel between a minimum and a maximum, across (TBS_HORZ) or
// upright (TBS_VERT, the minimum at the top). The parent hears of every move as WM_HSCROLL or WM_VSCROLL.
#include "ctlcommon.h"

#include <algorithm>

namespace telvio::user::wm {

namespace {

// Turns mouse, keyboard and TBM_ messages into a position within a range, and draws it as a thumb
// on a channel. The geometry is worked out anew from the client area each time: Offset maps a
// value to pixels for painting and hit testing, and ValueAt maps pixels back to a value. User
// input goes through MoveTo, which clamps and repaints, and then Notify, which tells the parent;
// changes made by message skip Notify.
constexpr int kThumbLength = 11; // along the channel
constexpr int kThumbBreadth = 21;
constexpr int kMargin = 8; // from the ends of the window to the channel's ends

// The range messages keep min <= max and pos inside the range, clamping pos again after each
// change. The line and page sizes are stored as given.
struct TrackState {
    int min = 0, max = 100, pos = 0;
    int line = 1, page = 20, ticFreq = 1;
    bool dragging = false;
    int dragOffset = 0;
    bool focused = false;
};

TrackState* S(HWND hwnd) {
    return ctl::StateOf<TrackState>(hwnd);
}

bool Vertical(HWND hwnd) {
    return (ctl::StyleOf(hwnd) & TBS_VERT) != 0;
}

// The channel is 4 pixels thick and centred across the window: a client height of 30 puts it from
// 13 to 17. In a window too short for both margins its length becomes 0, never negative.
RECT Channel(HWND hwnd) {
    RECT client;
    GetClientRect(hwnd, &client);
    if (Vertical(hwnd)) {
        const int x = (client.right - 4) / 2;
        return RECT{x, kMargin, x + 4, std::max<int>(kMargin, client.bottom - kMargin)};
    }
    const int y = (client.bottom - 4) / 2;
    return RECT{kMargin, y, std::max<int>(kMargin, client.right - kMargin), y + 4};
}

// Where a value lies along the channel.
int Offset(HWND hwnd, const TrackState* s, int value) {
    const RECT c = Channel(hwnd);
    const int length = Vertical(hwnd) ? c.bottom - c.top : c.right - c.left;
    if (s->max <= s->min)
        return 0;
    // The product is taken in 64 bits so that a wide range cannot overflow it. With a range of 0
    // to 100 and a channel of 184 pixels, value 25 lies at 25 * 184 / 100 = 46.
    return static_cast<int>(static_cast<long long>(value - s->min) * length / (s->max - s->min));
}

RECT Thumb(HWND hwnd, const TrackState* s) {
    const RECT c = Channel(hwnd);
    const int at = Offset(hwnd, s, s->pos);
    if (Vertical(hwnd)) {
        const int cx = (c.left + c.right) / 2;
        const int y = c.top + at;
        return RECT{cx - kThumbBreadth / 2, y - kThumbLength / 2, cx + kThumbBreadth / 2 + 1, y + kThumbLength / 2 + 1};
    }
    const int cy = (c.top + c.bottom) / 2;
    const int x = c.left + at;
    // The extra 1 is there because right and bottom are exclusive: a centre at x = 54 gives 49 to
    // 60, which is 11 pixels.
    return RECT{x - kThumbLength / 2, cy - kThumbBreadth / 2, x + kThumbLength / 2 + 1, cy + kThumbBreadth / 2 + 1};
}

// The inverse of Offset, rounded to the nearest value by adding half the length before dividing.
// On a 184 pixel channel with a range of 0 to 100, pixel 47 gives (4700 + 92) / 184 = 26. Points
// beyond the ends are clamped, and an empty channel answers the minimum instead of dividing by
// zero.
int ValueAt(HWND hwnd, const TrackState* s, POINT pt) {
    const RECT c = Channel(hwnd);
    const int length = Vertical(hwnd) ? c.bottom - c.top : c.right - c.left;
    const int along = Vertical(hwnd) ? pt.y - c.top : pt.x - c.left;
    if (length <= 0)
        return s->min;
    const long long span = s->max - s->min;
    const int value = s->min + static_cast<int>((static_cast<long long>(along) * span + length / 2) / length);
    return std::clamp(value, s->min, s->max);
}

void Notify(HWND hwnd, const TrackState* s, WORD code) {
    HWND parent = GetParent(hwnd);
    if (!parent)
        return;
    // Only the thumb codes carry a position, and just its low 16 bits: 70000 arrives as 4464.
    // TBM_GETPOS gives the full value.
    const WORD pos = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(s->pos) : 0;
    SendMessageA(parent, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos),
                 reinterpret_cast<LPARAM>(hwnd));
}

// False means the clamped value was already set, which lets a drag stay silent until the value
// really changes. The parent is not told here; that is up to the caller.
bool MoveTo(HWND hwnd, TrackState* s, int value) {
    value = std::clamp(value, s->min, s->max);
    if (value == s->pos)
        return false;
    s->pos = value;
    InvalidateRect(hwnd, nullptr, TRUE);
    return true;
}

void Paint(HWND hwnd, TrackState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, ctl::ParentColor(hwnd, dc, WM_CTLCOLORSTATIC));
    RECT channel = Channel(hwnd);
    DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT);
    const DWORD style = ctl::StyleOf(hwnd);
    if ((style & TBS_AUTOTICKS) && !(style & TBS_NOTICKS) && s->ticFreq > 0) {
        HBRUSH tick = GetSysColorBrush(COLOR_BTNTEXT);
        for (int v = s->min; v <= s->max; v += s->ticFreq) {
            const int at = Offset(hwnd, s, v);
            RECT mark = Vertical(hwnd)
                            ? RECT{client.right - 6, channel.top + at, client.right - 2, channel.top + at + 1}
                            : RECT{channel.left + at, client.bottom - 6, channel.left + at + 1, client.bottom - 2};
            FillRect(dc, &mark, tick);
            // With a span above 1000 the loop ends after the mark at the minimum, which bounds the
            // drawing work.
            if (s->max - s->min > 1000)
                break;
        }
    }
    if (!(style & TBS_NOTHUMB)) {
        RECT thumb = Thumb(hwnd, s);
        FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
    }
    if (s->focused) {
        RECT focus = client;
        InflateRect(&focus, -1, -1);
        DrawFocusRect(dc, &focus);
    }
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT CALLBACK TrackBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TrackState* s = S(hwnd);
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // The casts keep the sign: while the mouse is captured, points left of or above the window are
    // negative.
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new TrackState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_GETDLGCODE:
        // Without this a dialog would take the arrow keys to move between its controls.
        return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        s->focused = msg == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        SetFocus(hwnd);
        const RECT thumb = Thumb(hwnd, s);
        if (PtInRect(&thumb, pt)) {
            s->dragging = true;
            // Remembers how far from the thumb's middle the press fell, so that the thumb does not
            // jump under the mouse. A press at 57 on a thumb from 49 to 60 has its middle at 54
            // and an offset of 3.
            s->dragOffset =
                Vertical(hwnd) ? pt.y - (thumb.top + thumb.bottom) / 2 : pt.x - (thumb.left + thumb.right) / 2;
            SetCapture(hwnd);
            return 0;
        }
        // A press beside the thumb moves it one page towards the press.
        const bool before = ValueAt(hwnd, s, pt) < s->pos;
        // MoveTo stops at the ends of the range, yet the page code and TB_ENDTRACK go out even
        // when the position stayed the same.
        MoveTo(hwnd, s, s->pos + (before ? -s->page : s->page));
        Notify(hwnd, s, before ? TB_PAGEUP : TB_PAGEDOWN);
        Notify(hwnd, s, TB_ENDTRACK);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s->dragging) {
            const POINT at = Vertical(hwnd) ? POINT{pt.x, pt.y - s->dragOffset} : POINT{pt.x - s->dragOffset, pt.y};
            if (MoveTo(hwnd, s, ValueAt(hwnd, s, at)))
                Notify(hwnd, s, TB_THUMBTRACK);
        }
        return 0;
    case WM_LBUTTONUP:
        if (s->dragging) {
            // Cleared before ReleaseCapture, which itself sends WM_CAPTURECHANGED to this window.
            s->dragging = false;
            ReleaseCapture();
            Notify(hwnd, s, TB_THUMBPOSITION);
            Notify(hwnd, s, TB_ENDTRACK);
        }
        return 0;
    // Losing the capture to another window ends the drag where it stands, with no notification.
    case WM_CAPTURECHANGED:
        s->dragging = false;
        return 0;
    case WM_KEYDOWN: {
        WORD code;
        int value;
        switch (wParam) {
        case VK_LEFT:
        case VK_UP:
            code = TB_LINEUP, value = s->pos - s->line;
            break;
        case VK_RIGHT:
        case VK_DOWN:
            code = TB_LINEDOWN, value = s->pos + s->line;
            break;
        case VK_PRIOR:
            code = TB_PAGEUP, value = s->pos - s->page;
            break;
        case VK_NEXT:
            code = TB_PAGEDOWN, value = s->pos + s->page;
            break;
        case VK_HOME:
            code = TB_TOP, value = s->min;
            break;
        case VK_END:
            code = TB_BOTTOM, value = s->max;
            break;
        default:
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        }
        // The value may lie outside the range until MoveTo clamps it: from 95, a page of 20 asks
        // for 115 and ends at 100 when that is the maximum.
        MoveTo(hwnd, s, value);
        Notify(hwnd, s, code);
        return 0;
    }
    // A held key repeats WM_KEYDOWN, so the end of tracking is reported once, on release.
    case WM_KEYUP:
        if (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN || wParam == VK_PRIOR ||
            wParam == VK_NEXT || wParam == VK_HOME || wParam == VK_END)
            Notify(hwnd, s, TB_ENDTRACK);
        return 0;
    case TBM_GETPOS:
        return s->pos;
    case TBM_GETRANGEMIN:
        return s->min;
    case TBM_GETRANGEMAX:
        return s->max;
    case TBM_SETPOS:
        MoveTo(hwnd, s, static_cast<int>(lParam));
        return 0;
    case TBM_SETRANGE:
        // Both ends are packed as signed 16-bit halves; wider ranges need the separate minimum and
        // maximum messages. A maximum below the minimum is raised to it.
        s->min = static_cast<short>(LOWORD(lParam));
        s->max = std::max<int>(s->min, static_cast<short>(HIWORD(lParam)));
        s->pos = std::clamp(s->pos, s->min, s->max);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case TBM_SETRANGEMIN:
        // A minimum above the maximum is cut to it, not the other way round: asking for 150 with a
        // maximum of 100 sets 100.
        s->min = std::min(static_cast<int>(lParam), s->max);
        s->pos = std::clamp(s->pos, s->min, s->max);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case TBM_SETRANGEMAX:
        s->max = std::max(static_cast<int>(lParam), s->min);
        s->pos = std::clamp(s->pos, s->min, s->max);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case TBM_SETTICFREQ:
        // At least 1, so the tick loop in Paint moves forward on each step.
        s->ticFreq = std::max(1, static_cast<int>(wParam));
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case TBM_SETPAGESIZE: {
        const int old = s->page;
        s->page = static_cast<int>(lParam);
        return old;
    }
    case TBM_GETPAGESIZE:
        return s->page;
    case TBM_SETLINESIZE: {
        const int old = s->line;
        s->line = static_cast<int>(lParam);
        return old;
    }
    case TBM_GETLINESIZE:
        return s->line;
    case TBM_GETTHUMBRECT:
        if (lParam)
            *reinterpret_cast<RECT*>(lParam) = Thumb(hwnd, s);
        return 0;
    case TBM_GETCHANNELRECT:
        if (lParam)
            *reinterpret_cast<RECT*>(lParam) = Channel(hwnd);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
