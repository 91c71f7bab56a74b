// Scroll bars: the "ScrollBar" control (SB_CTL) and the bars of windows with WS_HSCROLL/WS_VSCROLL, their state,
// drawing, the mouse loop on them and the Set/GetScroll* functions.
#include "ctlcommon.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace telvio::user::wm::ctl {

namespace {

// Timer id set on the captured window; TrackScrollBar takes these WM_TIMER messages itself, so the
// window's own procedure does not see them while the loop runs.
constexpr UINT_PTR kRepeatTimer = 0xFFF0;
// A held arrow or page press steps at once, again after this longer delay, and then every
// kRepeatMs.
constexpr UINT kFirstDelayMs = 400;
constexpr UINT kRepeatMs = 50;

int Length(const RECT& r, bool vertical) {
    return vertical ? r.bottom - r.top : r.right - r.left;
}

int Breadth(const RECT& r, bool vertical) {
    return vertical ? r.right - r.left : r.bottom - r.top;
}

// Arrow buttons are square until the bar gets short: capping them at half the length keeps the two
// from overlapping. A bar 16 wide and 20 long gets arrows of 10, which leaves no track.
int ArrowSize(const RECT& r, bool vertical) {
    return std::max(0, std::min(Breadth(r, vertical), Length(r, vertical) / 2));
}

// The track as the system draws it when no parent chose a colour: white over the face in a checker, since the
// scroll-bar colour is the face's and a plain track would not be seen.
HBRUSH TrackBrush(HBRUSH given) {
    // The stock scroll-bar brush counts as no choice, so a parent that passes it back still gets
    // the checker.
    if (given && given != GetSysColorBrush(COLOR_SCROLLBAR))
        return given;
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    if (GetSysColor(COLOR_SCROLLBAR) != face)
        return GetSysColorBrush(COLOR_SCROLLBAR);
    // Built on the first call and shared from then on, so callers must not delete the returned
    // brush.
    static const HBRUSH checker = [] {
        const COLORREF light = GetSysColor(COLOR_3DHILIGHT);
        // A COLORREF holds red in its low byte, while a 32-bit bitmap pixel holds blue there, so
        // the channels are swapped by hand.
        const DWORD a = (GetRValue(light) << 16) | (GetGValue(light) << 8) | GetBValue(light);
        const COLORREF f = GetSysColor(COLOR_BTNFACE);
        const DWORD b = (GetRValue(f) << 16) | (GetGValue(f) << 8) | GetBValue(f);
        DWORD bits[8 * 8];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                bits[y * 8 + x] = ((x + y) & 1) ? b : a;
        HBITMAP pattern = CreateBitmap(8, 8, 1, 32, bits);
        HBRUSH brush = CreatePatternBrush(pattern);
        // The brush keeps its own copy of the pattern, so the bitmap can go right away.
        DeleteObject(pattern);
        return brush;
    }();
    return checker ? checker : GetSysColorBrush(COLOR_SCROLLBAR);
}

// The last page must end at max, so the highest position is max less page - 1. With 0..99 and a
// page of 10 that is 90; a page of 0 or 1 gives 99.
int MaxPos(const ScrollData& d) {
    return std::max(d.min, d.max - std::max(static_cast<int>(d.page) - 1, 0));
}

// Thumb offset from the start of the track and its size, in pixels; false when there is no thumb.
bool ThumbGeometry(const RECT& r, bool vertical, const ScrollData& d, int pos, int* offset, int* size) {
    // Worked case: a bar 200 long and 16 wide, range 0..99, page 10, position 45. The arrows take
    // 16 each, the track is 168, the thumb 168 * 10 / 100 = 16, and its offset 16 + 152 * 45 / 90
    // = 92.
    const int arrow = ArrowSize(r, vertical);
    const int track = Length(r, vertical) - 2 * arrow;
    if (!Scrollable(d) || track <= 0)
        return false;
    // Counted in 64 bits, because the number of positions can be larger than an int holds.
    const long long range = static_cast<long long>(d.max) - d.min + 1;
    // Without a page size there is no proportion to show, so the thumb is as long as an arrow
    // button.
    int thumb = arrow;
    if (d.page)
        thumb = static_cast<int>(std::min<long long>(track, track * static_cast<long long>(d.page) / range));
    // A huge range would shrink the thumb to nothing, so it keeps at least 8 pixels, or the whole
    // track when that is shorter.
    thumb = std::max(thumb, std::min(8, track));
    // A thumb that fills the track has nowhere to move, so it is treated as no thumb; this also
    // keeps the free track above zero for callers.
    if (thumb >= track)
        return false;
    const int span = MaxPos(d) - d.min;
    // The result is clamped because pos can come from a drag that began before the range was
    // changed.
    const int at = span > 0 ? static_cast<int>(static_cast<long long>(track - thumb) * (pos - d.min) / span) : 0;
    *offset = arrow + std::clamp(at, 0, track - thumb);
    *size = thumb;
    return true;
}

// The position whose thumb starts at `offset` pixels into the bar.
int PosFromOffset(const RECT& r, bool vertical, const ScrollData& d, int offset) {
    const int arrow = ArrowSize(r, vertical);
    int thumbOffset = 0, thumb = 0;
    // Only the thumb size is needed here, and it does not depend on the position, so d.min serves
    // as well as any other. With no thumb the current position stands.
    if (!ThumbGeometry(r, vertical, d, d.min, &thumbOffset, &thumb))
        return d.pos;
    const int free = Length(r, vertical) - 2 * arrow - thumb;
    if (free <= 0)
        return d.min;
    const int span = MaxPos(d) - d.min;
    const int at = std::clamp(offset - arrow, 0, free);
    // Adding half of the free track rounds to the nearest position, undoing the rounding down in
    // ThumbGeometry. In the case worked there, offset 92 gives (76 * 90 + 76) / 152 = 45 again.
    return d.min + static_cast<int>((static_cast<long long>(at) * span + free / 2) / free);
}

} // namespace

void DrawArrow(HDC hdc, const RECT& box, bool vertical, bool towardsEnd, bool enabled, bool pressed) {
    RECT b = box;
    FillRect(hdc, &b, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(hdc, &b, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    // A pressed button moves its arrow one pixel right and down, to go with the sunken edge.
    const int cx = (box.left + box.right) / 2 + (pressed ? 1 : 0);
    const int cy = (box.top + box.bottom) / 2 + (pressed ? 1 : 0);
    // The triangle's half width is a quarter of the shorter side. In a 16 by 16 box it is 4, so an
    // unpressed down arrow has its base from (4,6) to (12,6) and its tip at (8,10).
    const int s = std::max(1, std::min(box.right - box.left, box.bottom - box.top) / 4);
    POINT p[3];
    if (vertical) {
        const int d = towardsEnd ? 1 : -1;
        p[0] = {cx - s, cy - d * s / 2};
        p[1] = {cx + s, cy - d * s / 2};
        p[2] = {cx, cy + d * (s + 1) / 2};
    } else {
        const int d = towardsEnd ? 1 : -1;
        p[0] = {cx - d * s / 2, cy - s};
        p[1] = {cx - d * s / 2, cy + s};
        p[2] = {cx + d * (s + 1) / 2, cy};
    }
    HBRUSH brush = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    HGDIOBJ oldBrush = SelectObject(hdc, brush);
    HGDIOBJ oldPen = SelectObject(hdc, pen);
    Polygon(hdc, p, 3);
    // The old objects go back first, since a pen must not be deleted while it is selected. The
    // brush is a system one and is left alone.
    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldBrush);
    DeleteObject(pen);
}

namespace {

struct Bars {
    ScrollData horz;
    ScrollData vert;
};

// Function-local statics are built on first use, so neither the lock nor the map depends on the
// order in which globals are constructed. AllBars is to be touched only with this lock held.
std::mutex& BarsMutex() {
    static std::mutex m;
    return m;
}
// Each record is allocated on its own, so a pointer into it survives other windows being added or
// dropped.
std::map<HWND, std::unique_ptr<Bars>>& AllBars() {
    static std::map<HWND, std::unique_ptr<Bars>> bars;
    return bars;
}

} // namespace

// There is something to scroll when the range holds more positions than one page shows: 0..99 with
// a page of 99 scrolls, with a page of 100 it does not. A page of 0 means no page size was given,
// so any range above one position scrolls.
bool Scrollable(const ScrollData& d) {
    if (d.max <= d.min)
        return false;
    if (d.page == 0)
        return true;
    return static_cast<long long>(d.max) - d.min + 1 > static_cast<long long>(d.page);
}

// The order matters: range first, then the page limited to the range, then the position limited by
// both. The limits run whatever the mask says, so a smaller range or larger page alone can move
// the position. Asking for 95 in 0..99 with a page of 10 stores and returns 90.
int ApplyScrollInfo(ScrollData& d, const SCROLLINFO& si) {
    if (si.fMask & SIF_RANGE) {
        d.min = si.nMin;
        d.max = si.nMax;
        if (d.max < d.min)
            d.max = d.min; // an inverted range scrolls nothing
    }
    if (si.fMask & SIF_PAGE)
        d.page = si.nPage;
    // A page of 50 on the range 0..9 is cut to 10, which makes MaxPos equal to min and leaves a
    // single position.
    const long long range = static_cast<long long>(d.max) - d.min + 1;
    if (static_cast<long long>(d.page) > range)
        d.page = static_cast<UINT>(range);
    if (si.fMask & SIF_POS)
        d.pos = si.nPos;
    d.pos = std::clamp(d.pos, d.min, MaxPos(d));
    return d.pos;
}

// Only the fields named in the mask are written; the others keep what the caller had in them.
void ReadScrollInfo(const ScrollData& d, SCROLLINFO* si) {
    if (si->fMask & SIF_RANGE) {
        si->nMin = d.min;
        si->nMax = d.max;
    }
    if (si->fMask & SIF_PAGE)
        si->nPage = d.page;
    if (si->fMask & SIF_POS)
        si->nPos = d.pos;
    // Outside a drag there is no separate track position, so the settled one is reported.
    if (si->fMask & SIF_TRACKPOS)
        si->nTrackPos = d.tracking ? d.trackPos : d.pos;
}

void DrawScrollBar(HDC hdc, const RECT& rect, bool vertical, const ScrollData& d, bool enabled, ScrollPart pressed,
                   HBRUSH track) {
    const int arrow = ArrowSize(rect, vertical);
    const bool scrollable = enabled && Scrollable(d);
    RECT first = rect, last = rect, trackArea = rect;
    if (vertical) {
        first.bottom = rect.top + arrow;
        last.top = rect.bottom - arrow;
        trackArea.top = first.bottom;
        trackArea.bottom = last.top;
    } else {
        first.right = rect.left + arrow;
        last.left = rect.right - arrow;
        trackArea.left = first.right;
        trackArea.right = last.left;
    }
    FillRect(hdc, &trackArea, TrackBrush(track));
    // While a page press is held, the part of the track between that arrow and the thumb is
    // darkened. It must come after the track fill and before the thumb.
    if (pressed == ScrollPart::PageUp || pressed == ScrollPart::PageDown) {
        int offset = 0, size = 0;
        if (ThumbGeometry(rect, vertical, d, d.pos, &offset, &size)) {
            RECT dark = trackArea;
            if (pressed == ScrollPart::PageUp)
                (vertical ? dark.bottom : dark.right) = (vertical ? rect.top : rect.left) + offset;
            else
                (vertical ? dark.top : dark.left) = (vertical ? rect.top : rect.left) + offset + size;
            FillRect(hdc, &dark, GetSysColorBrush(COLOR_3DDKSHADOW));
        }
    }
    // An arrow greys when the whole bar cannot scroll or when its own disable bit is set.
    DrawArrow(hdc, first, vertical, false, scrollable && !(d.arrowsDisabled & ESB_DISABLE_LTUP),
              pressed == ScrollPart::LineUp);
    DrawArrow(hdc, last, vertical, true, scrollable && !(d.arrowsDisabled & ESB_DISABLE_RTDN),
              pressed == ScrollPart::LineDown);
    int offset = 0, size = 0;
    // During a drag the thumb follows trackPos, because the owner may not have stored a new pos
    // yet. With both arrows disabled no thumb is drawn.
    if (scrollable && d.arrowsDisabled != ESB_DISABLE_BOTH &&
        ThumbGeometry(rect, vertical, d, d.tracking ? d.trackPos : d.pos, &offset, &size)) {
        RECT thumb = rect;
        if (vertical) {
            thumb.top = rect.top + offset;
            thumb.bottom = thumb.top + size;
        } else {
            thumb.left = rect.left + offset;
            thumb.right = thumb.left + size;
        }
        FillRect(hdc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(hdc, &thumb, EDGE_RAISED, BF_RECT);
    }
}

// The point and the rectangle must be in the same coordinates. Disabled arrows are still reported
// as hit; TrackScrollBar turns them away itself.
ScrollPart HitScrollBar(const RECT& rect, bool vertical, const ScrollData& d, POINT pt) {
    if (!PtInRect(&rect, pt))
        return ScrollPart::None;
    const int arrow = ArrowSize(rect, vertical);
    const int at = vertical ? pt.y - rect.top : pt.x - rect.left;
    const int len = Length(rect, vertical);
    if (at < arrow)
        return ScrollPart::LineUp;
    if (at >= len - arrow)
        return ScrollPart::LineDown;
    // With the thumb at 92 and 16 long in a bar of 200 with arrows of 16, 16..91 is PageUp,
    // 92..107 the thumb, 108..183 PageDown, and 184 onward the end arrow. A track without a thumb
    // hits nothing.
    int offset = 0, size = 0;
    if (!ThumbGeometry(rect, vertical, d, d.pos, &offset, &size))
        return ScrollPart::None;
    if (at < offset)
        return ScrollPart::PageUp;
    if (at >= offset + size)
        return ScrollPart::PageDown;
    return ScrollPart::Thumb;
}

void TrackScrollBar(HWND capture, bool vertical, POINT screen, const std::function<RECT()>& barRect,
                    const std::function<ScrollData*()>& data, const std::function<void(WORD code, int pos)>& send,
                    const std::function<void(ScrollPart pressed)>& redraw) {
    // The loop does not return until the press ends, and the handlers called through send may
    // change the bar or destroy the window. The pointer is therefore fetched anew through data()
    // after sends, and null means that the bar is gone.
    ScrollData* d = data();
    if (!d || !Scrollable(*d))
        return;
    const RECT start = barRect();
    const ScrollPart part = HitScrollBar(start, vertical, *d, screen);
    if (part == ScrollPart::None)
        return;
    if (part == ScrollPart::LineUp && (d->arrowsDisabled & ESB_DISABLE_LTUP))
        return;
    if (part == ScrollPart::LineDown && (d->arrowsDisabled & ESB_DISABLE_RTDN))
        return;
    // A thumb press also lands on the last value here, but it sends the SB_THUMB codes instead and
    // starts no timer.
    const WORD code = part == ScrollPart::LineUp     ? SB_LINEUP
                      : part == ScrollPart::LineDown ? SB_LINEDOWN
                      : part == ScrollPart::PageUp   ? SB_PAGEUP
                                                     : SB_PAGEDOWN;
    int grab = 0; // where in the thumb it was taken
    if (part == ScrollPart::Thumb) {
        int offset = 0, size = 0;
        ThumbGeometry(start, vertical, *d, d->pos, &offset, &size);
        // Kept so the thumb does not jump under the cursor: a press at 97 on a thumb that starts
        // at 92 gives 5, which is taken off each later cursor offset.
        grab = (vertical ? screen.y - start.top : screen.x - start.left) - offset;
        // Starting trackPos at pos means that a release without movement reports the position the
        // bar already had.
        d->tracking = true;
        d->trackPos = d->pos;
    }
    SetCapture(capture);
    // Page presses repeat only while the thumb has not reached the cursor.
    auto stillHere = [&](POINT pt) {
        ScrollData* now = data();
        return now && HitScrollBar(barRect(), vertical, *now, pt) == part;
    };
    POINT cursor = screen;
    if (part != ScrollPart::Thumb) {
        // The pressed look is drawn before the first step is sent, so it shows even if the handler
        // is slow.
        redraw(part);
        send(code, 0);
        SetTimer(capture, kRepeatTimer, kFirstDelayMs, nullptr);
    } else {
        redraw(ScrollPart::None);
    }
    for (;;) {
        // A handler may take the capture or destroy the window; either one ends the press.
        if (GetCapture() != capture || !IsWindow(capture))
            break;
        MSG msg{};
        // Messages for all of the thread's windows are taken, not just this one's, so that the
        // rest can be dispatched below and painting goes on during the press.
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The button state is read as well, so a release whose message went elsewhere still
            // ends the loop; the wait below is limited to 50 ms so that this is checked regularly.
            if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000))
                break; // released with nothing left queued
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            continue;
        }
        if (msg.message == WM_QUIT) {
            // The quit message has been taken off the queue here, so it is posted again for the
            // outer message loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (msg.message == WM_LBUTTONUP)
            break;
        if (msg.message == WM_MOUSEMOVE) {
            // msg.pt is in screen coordinates, like the rectangle from barRect.
            cursor = msg.pt;
            if (part == ScrollPart::Thumb) {
                d = data();
                if (!d)
                    break;
                const RECT r = barRect();
                const int offset = (vertical ? cursor.y - r.top : cursor.x - r.left) - grab;
                const int pos = PosFromOffset(r, vertical, *d, offset);
                // Cursor moves that map to the same position send nothing, so the owner hears only
                // of real changes.
                if (pos != d->trackPos) {
                    // Stored before the send, so a handler that asks for SIF_TRACKPOS gets the new
                    // position in full; the message itself carries only 16 bits. After the send, d
                    // is not used again until it is refetched.
                    d->trackPos = pos;
                    send(SB_THUMBTRACK, pos);
                    redraw(ScrollPart::None);
                }
            } else {
                // The pressed look goes away while the cursor is off the part and returns when it
                // comes back.
                redraw(stillHere(cursor) ? part : ScrollPart::None);
            }
            continue;
        }
        if (msg.message == WM_TIMER && msg.hwnd == capture && msg.wParam == kRepeatTimer) {
            // Setting the same id again replaces the timer, which turns the long first delay into
            // the short repeat.
            SetTimer(capture, kRepeatTimer, kRepeatMs, nullptr);
            if (stillHere(cursor))
                send(code, 0);
            continue;
        }
        // Other mouse and keyboard input is swallowed for the length of the press. Escape ends it
        // through the same closing steps as a release.
        if ((msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) ||
            (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST)) {
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE)
                break;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (IsWindow(capture))
        KillTimer(capture, kRepeatTimer);
    // Released only if it is still ours, so a capture taken by another window is left in place.
    if (GetCapture() == capture)
        ReleaseCapture();
    d = data();
    if (part == ScrollPart::Thumb && d) {
        // tracking stays on during this send, so the handler can still read the final position
        // through SIF_TRACKPOS. Once it is cleared, the thumb is drawn at pos, and so goes back if
        // the owner did not store the new position.
        const int pos = d->trackPos;
        send(SB_THUMBPOSITION, pos);
        if ((d = data()) != nullptr)
            d->tracking = false;
    }
    // Sent after every press that entered the loop, however it ended, so the owner can finish its
    // work.
    send(SB_ENDSCROLL, 0);
    if (IsWindow(capture))
        redraw(ScrollPart::None);
}

ScrollData* WindowBar(HWND hwnd, int bar) {
    // The lock covers the map, not the fields of the returned record.
    std::lock_guard<std::mutex> guard(BarsMutex());
    auto& all = AllBars();
    // Handles are never reused within a process, so the records of destroyed windows are only dropped.
    for (auto it = all.begin(); it != all.end();) {
        // The window being asked for is skipped, so its record is not dropped just before use.
        if (it->first != hwnd && !IsLocalWindow(it->first))
            it = all.erase(it);
        else
            ++it;
    }
    // The first request makes a fresh record, whether or not the window has the style for a bar.
    auto& slot = all[hwnd];
    if (!slot)
        slot = std::make_unique<Bars>();
    // Whatever is not SB_HORZ gives the vertical bar, so callers must check the value first, as
    // BarOf does.
    return bar == SB_HORZ ? &slot->horz : &slot->vert;
}

} // namespace telvio::user::wm::ctl

namespace telvio::user::wm {

namespace {

using ctl::ScrollData;
using ctl::ScrollPart;

// Held per control from WM_NCCREATE on. The pressed part is kept here because the control draws in
// WM_PAINT, which has no other way to learn of it from the mouse loop.
struct ScrollBarState {
    ScrollData data;
    ScrollPart pressed = ScrollPart::None;
};

bool Vertical(HWND hwnd) {
    return (ctl::StyleOf(hwnd) & SBS_VERT) != 0;
}

RECT ScreenClientRect(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The position is cut to 16 bits in the message, so 70000 arrives as 4464; a parent with a larger
// range has to ask the control. The control's handle in lParam tells its messages from those of a
// window's own bar, which carry 0.
void SendToParent(HWND hwnd, WORD code, int pos) {
    HWND parent = GetParent(hwnd);
    if (parent)
        SendMessageA(parent, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)),
                     reinterpret_cast<LPARAM>(hwnd));
}

void PaintControl(HWND hwnd, ScrollBarState* s) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT r;
    GetClientRect(hwnd, &r);
    const DWORD style = ctl::StyleOf(hwnd);
    // Size boxes share the class but have no arrows, track or thumb, so they are just filled with
    // the face colour.
    if (style & (SBS_SIZEBOX | SBS_SIZEGRIP)) {
        FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
    } else {
        HBRUSH track = ctl::ParentColor(hwnd, hdc, WM_CTLCOLORSCROLLBAR);
        ctl::DrawScrollBar(hdc, r, (style & SBS_VERT) != 0, s->data, IsWindowEnabled(hwnd) != FALSE, s->pressed, track);
    }
    EndPaint(hwnd, &ps);
}

// UpdateWindow paints at once instead of waiting for the queue, so a pressed arrow shows before
// the mouse loop goes on. Nothing is erased, as the painting covers the whole client area.
void Repaint(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
}

// The bar a window reports for nBar; false (with the error) when it has none.
ScrollData* BarOf(HWND hwnd, int bar, bool creating) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (bar != SB_HORZ && bar != SB_VERT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD style = ctl::StyleOf(hwnd);
    const DWORD need = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
    // Readers need the style bit, but setters pass creating, since a bar's range has to be stored
    // before it is known whether the bar should show.
    if (!creating && !(style & need)) {
        SetLastError(ERROR_NO_SCROLLBARS);
        return nullptr;
    }
    return ctl::WindowBar(hwnd, bar);
}

void SetBarShown(HWND hwnd, int bar, bool show) {
    const DWORD style = ctl::StyleOf(hwnd);
    DWORD bits = 0;
    if (bar == SB_HORZ || bar == SB_BOTH)
        bits |= WS_HSCROLL;
    if (bar == SB_VERT || bar == SB_BOTH)
        bits |= WS_VSCROLL;
    const DWORD next = show ? (style | bits) : (style & ~bits);
    // Nothing to change means no frame change, so repeated SetScrollInfo calls do not lay the
    // window out again.
    if (next == style)
        return;
    SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(next));
    // A new style bit does not move the client area by itself; SWP_FRAMECHANGED makes the window
    // recompute its frame so that room for the bar appears or goes.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

} // namespace

void DrawNcScrollBars(HWND hwnd) {
    const DWORD style = ctl::StyleOf(hwnd);
    if (!(style & (WS_HSCROLL | WS_VSCROLL)))
        return;
    RECT window{}, client{};
    GetWindowRect(hwnd, &window);
    client = ScreenClientRect(hwnd);
    // A window DC has its origin at the window's corner, so the client rectangle is moved from
    // screen to window coordinates: with the window at x = 100, a client edge at 290 becomes 190.
    OffsetRect(&client, -window.left, -window.top);
    HDC hdc = GetWindowDC(hwnd);
    if (!hdc)
        return;
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    if (style & WS_VSCROLL) {
        // The bars lie directly outside the client area, right and below. TrackNcScrollBar builds
        // the same rectangles in screen coordinates, and the two must agree or clicks miss what is
        // drawn.
        RECT v{client.right, client.top, client.right + GetSystemMetrics(SM_CXVSCROLL), client.bottom};
        ctl::DrawScrollBar(hdc, v, true, *ctl::WindowBar(hwnd, SB_VERT), enabled);
    }
    if (style & WS_HSCROLL) {
        RECT h{client.left, client.bottom, client.right, client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
        ctl::DrawScrollBar(hdc, h, false, *ctl::WindowBar(hwnd, SB_HORZ), enabled);
    }
    // With both bars shown, the square where they meet belongs to neither and is filled here.
    if ((style & WS_VSCROLL) && (style & WS_HSCROLL)) {
        RECT corner{client.right, client.bottom, client.right + GetSystemMetrics(SM_CXVSCROLL),
                    client.bottom + GetSystemMetrics(SM_CYHSCROLL)};
        FillRect(hdc, &corner, GetSysColorBrush(COLOR_BTNFACE));
    }
    ReleaseDC(hwnd, hdc);
}

void TrackNcScrollBar(HWND hwnd, WPARAM hit, POINT screen) {
    const bool vertical = hit == HTVSCROLL;
    if (!vertical && hit != HTHSCROLL)
        return;
    const int bar = vertical ? SB_VERT : SB_HORZ;
    // Worked out on each call, since a handler may resize the window or hide the bar during the
    // press.
    auto rect = [hwnd, vertical]() {
        const RECT c = ScreenClientRect(hwnd);
        if (vertical)
            return RECT{c.right, c.top, c.right + GetSystemMetrics(SM_CXVSCROLL), c.bottom};
        return RECT{c.left, c.bottom, c.right, c.bottom + GetSystemMetrics(SM_CYHSCROLL)};
    };
    // Each callback checks the window first, because the one before it may have run a handler that
    // destroyed it.
    ctl::TrackScrollBar(
        hwnd, vertical, screen, rect, [hwnd, bar]() { return IsWindow(hwnd) ? ctl::WindowBar(hwnd, bar) : nullptr; },
        [hwnd, vertical](WORD code, int pos) {
            if (IsWindow(hwnd))
                SendMessageA(hwnd, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)), 0);
        },
        [hwnd](ScrollPart) {
            if (IsWindow(hwnd))
                DrawNcScrollBars(hwnd);
        });
}

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* s = ctl::StateOf<ScrollBarState>(hwnd);
    // Without state there is nothing to work on, which is so before WM_NCCREATE has stored it, so
    // such messages get the default handling.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new ScrollBarState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        PaintControl(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        // WM_PAINT covers the whole control, so erasing first would only add flicker.
        return 1;
    case WM_LBUTTONDOWN:
    // The second press of a quick pair arrives as a double click; handling it the same way keeps
    // fast clicking from losing steps.
    case WM_LBUTTONDBLCLK: {
        if ((ctl::StyleOf(hwnd) & WS_TABSTOP) && GetFocus() != hwnd)
            SetFocus(hwnd);
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The mouse loop works in screen coordinates throughout, while the message gives client
        // ones.
        ClientToScreen(hwnd, &pt);
        const bool vertical = Vertical(hwnd);
        ctl::TrackScrollBar(
            hwnd, vertical, pt, [hwnd]() { return ScreenClientRect(hwnd); },
            [hwnd]() {
                // The state is looked up anew instead of capturing s, which would dangle if the
                // parent destroyed the control while handling a scroll message.
                auto* st = IsWindow(hwnd) ? ctl::StateOf<ScrollBarState>(hwnd) : nullptr;
                return st ? &st->data : nullptr;
            },
            [hwnd](WORD code, int pos) {
                if (IsWindow(hwnd))
                    SendToParent(hwnd, code, pos);
            },
            [hwnd](ScrollPart pressed) {
                if (auto* st = IsWindow(hwnd) ? ctl::StateOf<ScrollBarState>(hwnd) : nullptr) {
                    st->pressed = pressed;
                    Repaint(hwnd);
                }
            });
        return 0;
    }
    case WM_KEYDOWN: {
        // Marks a key that does not scroll; such keys send nothing.
        WORD code = 0xFFFF;
        switch (wParam) {
        case VK_UP:
        case VK_LEFT:
            code = SB_LINEUP;
            break;
        case VK_DOWN:
        case VK_RIGHT:
            code = SB_LINEDOWN;
            break;
        case VK_PRIOR:
            code = SB_PAGEUP;
            break;
        case VK_NEXT:
            code = SB_PAGEDOWN;
            break;
        case VK_HOME:
            code = SB_TOP;
            break;
        case VK_END:
            code = SB_BOTTOM;
            break;
        default:
            break;
        }
        if (code != 0xFFFF) {
            // The control does not move its own thumb. The parent decides on the new position and
            // sets it, as with mouse presses.
            SendToParent(hwnd, code, 0);
            SendToParent(hwnd, SB_ENDSCROLL, 0);
        }
        return 0;
    }
    case WM_GETDLGCODE:
        // Keeps a dialog from using the arrow keys to move the focus, so that they reach
        // WM_KEYDOWN above.
        return DLGC_WANTARROWS;
    case WM_ENABLE:
        Repaint(hwnd);
        return 0;
    case SBM_SETPOS: {
        const int old = s->data.pos;
        SCROLLINFO si{sizeof(si), SIF_POS, 0, 0, 0, static_cast<int>(wParam), 0};
        ctl::ApplyScrollInfo(s->data, si);
        if (lParam)
            Repaint(hwnd);
        return old;
    }
    case SBM_GETPOS:
        return s->data.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
        // The old position is returned, not the old range, because the new range may have moved
        // it.
        const int old = s->data.pos;
        SCROLLINFO si{sizeof(si), SIF_RANGE, static_cast<int>(wParam), static_cast<int>(lParam), 0, 0, 0};
        ctl::ApplyScrollInfo(s->data, si);
        if (msg == SBM_SETRANGEREDRAW)
            Repaint(hwnd);
        return old;
    }
    case SBM_GETRANGE:
        // Either pointer may be null when the caller wants only one end.
        if (wParam)
            *reinterpret_cast<LPINT>(wParam) = s->data.min;
        if (lParam)
            *reinterpret_cast<LPINT>(lParam) = s->data.max;
        return 0;
    case SBM_SETSCROLLINFO: {
        const auto* si = reinterpret_cast<LPCSCROLLINFO>(lParam);
        if (!si || (si->cbSize != sizeof(SCROLLINFO))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        const int pos = ctl::ApplyScrollInfo(s->data, *si);
        if (wParam)
            Repaint(hwnd);
        return pos;
    }
    case SBM_GETSCROLLINFO: {
        auto* si = reinterpret_cast<LPSCROLLINFO>(lParam);
        if (!si || si->cbSize != sizeof(SCROLLINFO)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ctl::ReadScrollInfo(s->data, si);
        return TRUE;
    }
    case SBM_ENABLE_ARROWS: {
        const UINT arrows = static_cast<UINT>(wParam) & ESB_DISABLE_BOTH;
        // FALSE tells the caller that nothing changed; EnableScrollBar passes this on as its own
        // result.
        if (arrows == s->data.arrowsDisabled)
            return FALSE;
        s->data.arrowsDisabled = arrows;
        Repaint(hwnd);
        return TRUE;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm

using namespace telvio::user;

int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO si, BOOL redraw) {
    if (!si || si->cbSize != sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A control keeps its own state, so the request goes to it as a message, with redraw in
    // wParam.
    if (bar == SB_CTL)
        return static_cast<int>(SendMessageA(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(si)));
    auto* d = wm::BarOf(hwnd, bar, true);
    if (!d)
        return 0;
    const int pos = wm::ctl::ApplyScrollInfo(*d, *si);
    // A window bar shows while it has something to scroll; with SIF_DISABLENOSCROLL it stays and greys instead.
    const bool needed = wm::ctl::Scrollable(*d);
    // Only a new range or page can show or hide the bar; setting the position alone leaves it as
    // it is. The range 0..9 with a page of 10 hides it, with a page of 9 shows it.
    if (si->fMask & (SIF_RANGE | SIF_PAGE)) {
        if (needed || (si->fMask & SIF_DISABLENOSCROLL))
            wm::SetBarShown(hwnd, bar, true);
        else
            wm::SetBarShown(hwnd, bar, false);
    }
    // Drawn after the style is settled, since DrawNcScrollBars goes by the style bits.
    if (redraw)
        wm::DrawNcScrollBars(hwnd);
    return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO si) {
    if (!si || si->cbSize != sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (bar == SB_CTL)
        return static_cast<BOOL>(SendMessageA(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(si)));
    auto* d = wm::BarOf(hwnd, bar, false);
    if (!d)
        return FALSE;
    // A mask that asks for no known field is refused rather than reported as a success with
    // nothing filled in.
    if (!(si->fMask & SIF_ALL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wm::ctl::ReadScrollInfo(*d, si);
    return TRUE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    SCROLLINFO old{sizeof(old), SIF_POS, 0, 0, 0, 0, 0};
    // Reading fails for a bar without its style bit, yet its position can still be set, so only a
    // bad window or bar value stops here.
    if (!GetScrollInfo(hwnd, bar, &old) && bar != SB_CTL) {
        if (!IsWindow(hwnd) || (bar != SB_HORZ && bar != SB_VERT))
            return 0;
        old.nPos = 0; // a bar not shown yet keeps its state all the same
    }
    SCROLLINFO si{sizeof(si), SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(hwnd, bar, &si, redraw);
    return old.nPos;
}

int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof(si), SIF_POS, 0, 0, 0, 0, 0};
    // A failure also gives 0, which can be a real position too.
    if (!GetScrollInfo(hwnd, bar, &si))
        return 0;
    return si.nPos;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
    // The difference is taken in 64 bits, since it can overflow an int: -2000000000 to 2000000000
    // spans 4000000000 and is refused.
    if (static_cast<long long>(maxPos) - minPos > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SCROLLINFO si{sizeof(si), SIF_RANGE, minPos, maxPos, 0, 0, 0};
    // Page and position are not in the mask but are still fitted to the new range, and the bar may
    // be shown or hidden as a result.
    SetScrollInfo(hwnd, bar, &si, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, LPINT minPos, LPINT maxPos) {
    if (!minPos || !maxPos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SCROLLINFO si{sizeof(si), SIF_RANGE, 0, 0, 0, 0, 0};
    // Both outputs are cleared on failure, so the caller does not read stale values.
    if (!GetScrollInfo(hwnd, bar, &si)) {
        *minPos = *maxPos = 0;
        return FALSE;
    }
    *minPos = si.nMin;
    *maxPos = si.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (bar == SB_CTL) {
        ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
        return TRUE;
    }
    if (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the style changes; range, page and position stay stored for when the bar is shown
    // again.
    wm::SetBarShown(hwnd, bar, show != FALSE);
    return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows) {
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    arrows &= ESB_DISABLE_BOTH;
    if (bar == SB_CTL)
        return static_cast<BOOL>(SendMessageA(hwnd, SBM_ENABLE_ARROWS, arrows, 0));
    if (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool changed = false;
    // SB_BOTH visits both bars, any other value just the one that matches. The state is stored
    // even for a bar that is not shown, and the result is TRUE if at least one bar changed.
    for (int b : {SB_HORZ, SB_VERT}) {
        if (bar != SB_BOTH && static_cast<int>(bar) != b)
            continue;
        auto* d = wm::ctl::WindowBar(hwnd, b);
        if (d->arrowsDisabled != arrows) {
            d->arrowsDisabled = arrows;
            changed = true;
        }
    }
    if (changed)
        wm::DrawNcScrollBars(hwnd);
    return changed ? TRUE : FALSE;
}
