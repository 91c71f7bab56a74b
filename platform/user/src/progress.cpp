// The progress bar "msctls_progress32": a position in a range shown as a filled bar, in blocks unless smooth,
// from the left or (PBS_VERTICAL) from the bottom.
#include "ctlcommon.h"

#include <algorithm>

namespace telvio::user::wm {

namespace {

// The message handlers keep low <= high and the position within that range, which std::clamp and
// the bar calculation depend on. CLR_INVALID means no colour was chosen, and Paint then takes the
// system colour.
struct ProgressState {
    int low = 0, high = 100, pos = 0, step = 10;
    COLORREF bar = CLR_INVALID, back = CLR_INVALID;
};

ProgressState* S(HWND hwnd) {
    return ctl::StateOf<ProgressState>(hwnd);
}

// Out-of-range positions are clamped, not rejected. The return value is the previous position, and
// an unchanged one causes no repaint.
int SetPos(HWND hwnd, ProgressState* s, int pos) {
    const int old = s->pos;
    s->pos = std::clamp(pos, s->low, s->high);
    if (s->pos != old)
        InvalidateRect(hwnd, nullptr, TRUE);
    return old;
}

void Paint(HWND hwnd, ProgressState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH back = CreateSolidBrush(s->back == CLR_INVALID ? GetSysColor(COLOR_BTNFACE) : s->back);
    FillRect(dc, &client, back);
    DeleteObject(back);
    RECT inner = client;
    DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);
    InflateRect(&inner, -2, -2);
    const bool vertical = (ctl::StyleOf(hwnd) & PBS_VERTICAL) != 0;
    const int length = vertical ? inner.bottom - inner.top : inner.right - inner.left;
    // The product is formed in 64 bits because a wide range times the length could overflow an
    // int. Position 30 in 0 to 100 over 200 pixels fills 60. An empty range or a window too small
    // for the border gives 0, which also avoids dividing by zero.
    const int filled = s->high > s->low && length > 0
                           ? static_cast<int>(static_cast<long long>(s->pos - s->low) * length / (s->high - s->low))
                           : 0;
    HBRUSH bar = CreateSolidBrush(s->bar == CLR_INVALID ? GetSysColor(COLOR_HIGHLIGHT) : s->bar);
    if (ctl::StyleOf(hwnd) & PBS_SMOOTH) {
        RECT r = vertical ? RECT{inner.left, inner.bottom - filled, inner.right, inner.bottom}
                          : RECT{inner.left, inner.top, inner.left + filled, inner.bottom};
        FillRect(dc, &r, bar);
    } else {
        // Blocks two thirds as long as the bar is thick, a gap of two between them; the last may be cut.
        const int thickness = vertical ? inner.right - inner.left : inner.bottom - inner.top;
        // With a thickness of 15 a block is 10 long, so blocks start at 0, 12, 24, 36 and 48;
        // filled to 55, the last runs from 48 to 55. The minimum of 2 keeps the loop advancing
        // even when there is no thickness left.
        const int block = std::max(2, thickness * 2 / 3);
        for (int at = 0; at < filled; at += block + 2) {
            const int end = std::min(filled, at + block);
            RECT r = vertical ? RECT{inner.left, inner.bottom - end, inner.right, inner.bottom - at}
                              : RECT{inner.left + at, inner.top, inner.left + end, inner.bottom};
            FillRect(dc, &r, bar);
        }
    }
    DeleteObject(bar);
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ProgressState* s = S(hwnd);
    // Some messages arrive before WM_NCCREATE has attached the state, and they must not reach the
    // handlers below, which use it unchecked.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new ProgressState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased, since Paint fills the whole client area itself; erasing
        // first would only add flicker.
        return 1;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
        // Packed before the range is overwritten. Each limit keeps only its low 16 bits, so
        // PBM_GETRANGE is the way to read larger ones.
        const LRESULT old = MAKELPARAM(s->low, s->high);
        const int low = msg == PBM_SETRANGE ? LOWORD(lParam) : static_cast<int>(wParam);
        const int high = msg == PBM_SETRANGE ? HIWORD(lParam) : static_cast<int>(lParam);
        s->low = low;
        // A high limit below the low one is raised to it. The range is then empty, the position is
        // forced to that single value and the bar is drawn empty.
        s->high = std::max(low, high);
        s->pos = std::clamp(s->pos, s->low, s->high);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case PBM_GETRANGE: {
        if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) {
            range->iLow = s->low;
            range->iHigh = s->high;
        }
        return wParam ? s->low : s->high;
    }
    case PBM_SETPOS:
        return SetPos(hwnd, s, static_cast<int>(wParam));
    case PBM_DELTAPOS:
        // The cast makes negative deltas work, and SetPos stops the result at either end rather
        // than wrapping as PBM_STEPIT does.
        return SetPos(hwnd, s, s->pos + static_cast<int>(wParam));
    case PBM_SETSTEP: {
        const int old = s->step;
        s->step = static_cast<int>(wParam);
        return old;
    }
    case PBM_STEPIT: {
        // Stepping past the end starts again from the beginning.
        int next = s->pos + s->step;
        // In the range 0 to 100, position 95 with step 10 reaches 105 and becomes 5. A negative
        // step wraps the other way: 5 with step -10 gives -5 and becomes 95.
        if (next > s->high)
            next = s->low + (next - s->high);
        if (next < s->low)
            next = s->high - (s->low - next);
        const int old = s->pos;
        // Only one wrap is made, so a step longer than the range can still land outside: from 0
        // with step 250 it comes to 150 and is held at 100.
        s->pos = std::clamp(next, s->low, s->high);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case PBM_GETPOS:
        return s->pos;
    case PBM_SETBARCOLOR: {
        const COLORREF old = s->bar;
        // Setting CLR_INVALID returns to the system colour, and the same value comes back as the
        // old colour if none was set before.
        s->bar = static_cast<COLORREF>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case PBM_SETBKCOLOR: {
        const COLORREF old = s->back;
        s->back = static_cast<COLORREF>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
