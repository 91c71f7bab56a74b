// DefWindowProcA: the default behaviour of every window, the frame painting, and the move and size loops.
#include "modal_loop.h"
#include "wm.h"

#include "user/volumekeys.h"
#include "win32/registry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#ifndef SWP_NOCLIENTSIZE
// Answers the messages a window procedure leaves alone, which gives a window its frame, dragging,
// closing, text and colours. A press on the frame travels in steps: WM_NCHITTEST names the part,
// WM_NCLBUTTONDOWN turns it into WM_SYSCOMMAND, and SysCommand closes the window or runs
// SizeMoveLoop. The steps are messages to the window, so its own procedure can step in at each.
// HitTest and DrawFrame work from the same ShapeOf copy and the same caption and button
// rectangles, which keeps what is drawn and what is hit together. Window state is copied under a
// short Lock before drawing or sending.
#define SWP_NOCLIENTSIZE 0x0800
#define SWP_NOCLIENTMOVE 0x1000
#endif

namespace telvio::user::wm {

namespace {

int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

// A copy of the window's state, so that hit testing and painting can go on without the Lock while
// the window changes.
struct Shape {
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT window{}; // screen
    RECT client{}; // screen
    std::string text;
    bool child = false;
    HWND parent = nullptr;
    bool active = false;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
};

// Returns false and leaves the Shape untouched when the window is unknown or destroyed.
bool ShapeOf(HWND hwnd, Shape* s) {
    Lock lock;
    auto* w = Find(hwnd);
    if (!w)
        return false;
    s->style = w->style;
    s->exStyle = w->exStyle;
    s->window = ScreenRect(w);
    s->client = ScreenClient(w);
    s->text = w->text;
    s->child = w->IsChild() && w->parent != M().desktop.get();
    s->parent = w->parent ? w->parent->hwnd : nullptr;
    s->active = w->activeCaption;
    s->cursor = w->cls ? w->cls->cursor : nullptr;
    s->background = w->cls ? w->cls->background : nullptr;
    return true;
}

RECT CaptionRect(const Shape& s) {
    EnsureMetrics();
    // The caption and client edge styles are masked out so that they add nothing; what remains
    // serves as the thickness of the sizing frame.
    const RECT in = NcInsets(s.style & ~static_cast<DWORD>(WS_CAPTION),
                             s.exStyle & ~static_cast<DWORD>(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    const int ch = (s.exStyle & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION) : GetSystemMetrics(SM_CYCAPTION);
    // The caption sits inside the outer frame (WS_CAPTION brings its own one-pixel dialog border).
    const int bx = (s.style & WS_THICKFRAME) ? in.left : GetSystemMetrics(SM_CXDLGFRAME);
    const int by = (s.style & WS_THICKFRAME) ? in.top : GetSystemMetrics(SM_CYDLGFRAME);
    // In screen coordinates, one row short of the caption height: window top 100, border 4 and
    // height 19 give rows from 104 to a bottom of 122.
    return {s.window.left + bx, s.window.top + by, s.window.right - bx, s.window.top + by + ch - 1};
}

// A square two pixels inside the caption's right end. A caption with right 500, top 104 and height
// 18 gives a size of 14 and the box 484, 106, 498, 120.
RECT CloseButtonRect(const RECT& caption) {
    const int size = Height(caption) - 4;
    return {caption.right - 2 - size, caption.top + 2, caption.right - 2, caption.top + 2 + size};
}

LRESULT HitTest(HWND hwnd, POINT pt) {
    Shape s;
    if (!ShapeOf(hwnd, &s))
        return HTNOWHERE;
    if (!PtInRect(&s.window, pt))
        return HTNOWHERE;
    // The client area is settled first; the tests below therefore deal with frame points only.
    if (PtInRect(&s.client, pt))
        return HTCLIENT;
    // A minimized or maximized window has no sizing edges, so its frame falls through to the later
    // tests.
    if ((s.style & WS_THICKFRAME) && !(s.style & (WS_MINIMIZE | WS_MAXIMIZE))) {
        const int fx = GetSystemMetrics(SM_CXFRAME);
        const int fy = GetSystemMetrics(SM_CYFRAME);
        // Corners reach further along an edge than the frame is thick. With a frame of 4 and a
        // button size of 18 the reach is 22: on the top strip, 10 pixels from the left is
        // HTTOPLEFT and 30 pixels is HTTOP.
        const int corner = GetSystemMetrics(SM_CXSIZE) + fx;
        const bool left = pt.x < s.window.left + fx;
        const bool right = pt.x >= s.window.right - fx;
        const bool top = pt.y < s.window.top + fy;
        const bool bottom = pt.y >= s.window.bottom - fy;
        const bool nearLeft = pt.x < s.window.left + corner;
        const bool nearRight = pt.x >= s.window.right - corner;
        const bool nearTop = pt.y < s.window.top + corner;
        const bool nearBottom = pt.y >= s.window.bottom - corner;
        if (top)
            return nearLeft ? HTTOPLEFT : nearRight ? HTTOPRIGHT : HTTOP;
        if (bottom)
            return nearLeft ? HTBOTTOMLEFT : nearRight ? HTBOTTOMRIGHT : HTBOTTOM;
        // Points in the top and bottom strips have already returned, so here the corners are the
        // parts of the side strips near either end.
        if (left)
            return nearTop ? HTTOPLEFT : nearBottom ? HTBOTTOMLEFT : HTLEFT;
        if (right)
            return nearTop ? HTTOPRIGHT : nearBottom ? HTBOTTOMRIGHT : HTRIGHT;
    }
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together. A plain non-zero test would take
    // a window with only a border for one with a caption.
    if ((s.style & WS_CAPTION) == WS_CAPTION) {
        const RECT cap = CaptionRect(s);
        // The bottom row is included because CaptionRect ends one row early; a strict comparison
        // would leave a dead row under the caption.
        if (pt.y >= cap.top && pt.y <= cap.bottom && pt.x >= cap.left && pt.x < cap.right) {
            if (s.style & WS_SYSMENU) {
                const RECT close = CloseButtonRect(cap);
                if (PtInRect(&close, pt))
                    return HTCLOSE;
            }
            return HTCAPTION;
        }
    }
    // The bars lie just outside the client rectangle, the vertical one to its right and the
    // horizontal one below it.
    if (s.style & WS_VSCROLL) {
        const int w = GetSystemMetrics(SM_CXVSCROLL);
        if (pt.x >= s.client.right && pt.x < s.client.right + w && pt.y >= s.client.top && pt.y < s.client.bottom)
            return HTVSCROLL;
    }
    if (s.style & WS_HSCROLL) {
        const int h = GetSystemMetrics(SM_CYHSCROLL);
        if (pt.y >= s.client.bottom && pt.y < s.client.bottom + h && pt.x >= s.client.left && pt.x < s.client.right)
            return HTHSCROLL;
    }
    // What is left, such as the corner between two scroll bars, belongs to the window but does
    // nothing when pressed.
    return HTBORDER;
}

// Opposite edges and opposite corners share a cursor, as they are dragged along the same line.
// Other parts get the default one.
HCURSOR CursorForHit(LRESULT hit) {
    switch (hit) {
    case HTLEFT:
    case HTRIGHT:
        return SystemCursor(32644);
    case HTTOP:
    case HTBOTTOM:
        return SystemCursor(32645);
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
        return SystemCursor(32642);
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
        return SystemCursor(32643);
    default:
        return SystemCursor(32512);
    }
}

LRESULT SysCommand(HWND hwnd, WPARAM cmd) {
    // The low four bits carry the edge or hit code and are masked off to find the command: 0xF008
    // is SC_SIZE with edge 8. SizeMoveLoop gets the whole value, since it needs those bits.
    switch (cmd & 0xFFF0) {
    case SC_MOVE:
    case SC_SIZE:
        SizeMoveLoop(hwnd, cmd);
        return 0;
    case SC_CLOSE:
        // Sent as a message and not carried out here, so that the window's procedure can ask the
        // user or refuse.
        SendTo(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case SC_MINIMIZE:
        ShowWindow(hwnd, SW_MINIMIZE);
        return 0;
    case SC_MAXIMIZE:
        ShowWindow(hwnd, SW_MAXIMIZE);
        return 0;
    case SC_RESTORE:
        ShowWindow(hwnd, SW_RESTORE);
        return 0;
    default:
        return 0;
    }
}

} // namespace

void DrawFrame(HWND hwnd, HRGN clip) {
    Shape s;
    if (!ShapeOf(hwnd, &s))
        return;
    EnsureMetrics();
    const RECT in = NcInsets(s.style, s.exStyle);
    if (in.left == 0 && in.top == 0 && in.right == 0 && in.bottom == 0)
        return;
    HRGN region = nullptr;
    // WM_NCPAINT uses the value 1 for the whole window, so neither null nor 1 is a region. A real
    // one is copied, because GetDCEx takes over the region it gets with DCX_INTERSECTRGN and clip
    // stays with the caller.
    if (clip && reinterpret_cast<ULONG_PTR>(clip) > 1) {
        region = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(region, clip, nullptr, RGN_COPY);
    }
    HDC hdc = GetDCEx(hwnd, region, DCX_WINDOW | DCX_CACHE | (region ? DCX_INTERSECTRGN : 0));
    if (!hdc)
        return;
    RECT r{0, 0, Width(s.window), Height(s.window)};
    // The device context starts at the window's corner, so screen positions are shifted: a client
    // left of 104 in a window at 100 becomes 4.
    const RECT clientInWindow{s.client.left - s.window.left, s.client.top - s.window.top,
                              s.client.right - s.window.left, s.client.bottom - s.window.top};
    // Paint everything but the client area.
    ExcludeClipRect(hdc, clientInWindow.left, clientInWindow.top, clientInWindow.right, clientInWindow.bottom);
    // The border goes first, as its fill covers the whole window rectangle; the caption and edges
    // are drawn over it.
    if (s.style & WS_THICKFRAME) {
        FillRect(hdc, &r, GetSysColorBrush(s.active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER));
        RECT e = r;
        DrawEdge(hdc, &e, EDGE_RAISED, BF_RECT);
    } else if ((s.style & WS_DLGFRAME) || (s.exStyle & WS_EX_DLGMODALFRAME)) {
        FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNFACE));
        RECT e = r;
        DrawEdge(hdc, &e, EDGE_RAISED, BF_RECT);
    } else if (s.style & WS_BORDER) {
        FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    }
    if ((s.style & WS_CAPTION) == WS_CAPTION) {
        RECT cap = CaptionRect(s);
        // CaptionRect answers in screen coordinates, which are moved to the window's own here; the
        // button rectangle derived from it follows.
        OffsetRect(&cap, -s.window.left, -s.window.top);
        FillRect(hdc, &cap, GetSysColorBrush(s.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        HGDIOBJ oldFont = SelectObject(hdc, DefaultGuiFont());
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, GetSysColor(s.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
        RECT text = cap;
        text.left += 4;
        if (s.style & WS_SYSMENU) {
            RECT close = CloseButtonRect(cap);
            // The title ends two pixels before the button, so a long one is cut with an ellipsis
            // and does not run under it.
            text.right = close.left - 2;
            FillRect(hdc, &close, GetSysColorBrush(COLOR_BTNFACE));
            RECT e = close;
            DrawEdge(hdc, &e, EDGE_RAISED, BF_RECT);
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
            HGDIOBJ oldPen = SelectObject(hdc, pen);
            const int m = 4;
            MoveToEx(hdc, close.left + m, close.top + m, nullptr);
            LineTo(hdc, close.right - m, close.bottom - m);
            // LineTo leaves out its end point, hence the shifts by one. In a box from 0 to 14 the
            // first stroke covers columns 4 to 9 and this one 9 back to 4, so the cross is
            // symmetrical.
            MoveToEx(hdc, close.right - m - 1, close.top + m, nullptr);
            LineTo(hdc, close.left + m - 1, close.bottom - m);
            // The pen must be out of the device context before it is deleted.
            SelectObject(hdc, oldPen);
            DeleteObject(pen);
        }
        DrawTextA(hdc, s.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | DT_NOPREFIX);
        SelectObject(hdc, oldFont);
    }
    if (s.exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) {
        RECT e = clientInWindow;
        const int ex = (s.exStyle & WS_EX_CLIENTEDGE) ? GetSystemMetrics(SM_CXEDGE) : GetSystemMetrics(SM_CXBORDER);
        const int ey = (s.exStyle & WS_EX_CLIENTEDGE) ? GetSystemMetrics(SM_CYEDGE) : GetSystemMetrics(SM_CYBORDER);
        // The edge runs around the client area and its bars together. A client of 0 to 200 with a
        // bar of 16 and an edge of 2 gives 0 to 216, then -2 to 218.
        if (s.style & WS_VSCROLL)
            e.right += GetSystemMetrics(SM_CXVSCROLL);
        if (s.style & WS_HSCROLL)
            e.bottom += GetSystemMetrics(SM_CYHSCROLL);
        InflateRect(&e, ex, ey);
        DrawEdge(hdc, &e, (s.exStyle & WS_EX_CLIENTEDGE) ? EDGE_SUNKEN : BDR_SUNKENOUTER, BF_RECT);
    }
    // Only the tracks are filled here; on WM_NCPAINT, DrawNcScrollBars follows.
    if (s.style & (WS_VSCROLL | WS_HSCROLL)) {
        RECT bar = clientInWindow;
        if (s.style & WS_VSCROLL) {
            RECT v{bar.right, bar.top, bar.right + GetSystemMetrics(SM_CXVSCROLL), bar.bottom};
            FillRect(hdc, &v, GetSysColorBrush(COLOR_SCROLLBAR));
        }
        if (s.style & WS_HSCROLL) {
            RECT h{bar.left, bar.bottom, bar.right, bar.bottom + GetSystemMetrics(SM_CYHSCROLL)};
            FillRect(hdc, &h, GetSysColorBrush(COLOR_SCROLLBAR));
        }
    }
    ReleaseDC(hwnd, hdc);
}

// The modal move and size loops of a window, driven by the mouse (or the arrow keys) until the button is
// released, Enter ends it or Esc cancels it.
void SizeMoveLoop(HWND hwnd, WPARAM command) {
    const bool moving = (command & 0xFFF0) == SC_MOVE;
    // A move carries HTCAPTION in these bits, which is no edge and is dropped below. A size
    // command without a valid edge, such as one with 0, drags the bottom right corner.
    int edge = static_cast<int>(command & 0x0F); // WMSZ_* when sizing
    if (moving)
        edge = 0;
    if (!moving && (edge < WMSZ_LEFT || edge > WMSZ_BOTTOMRIGHT))
        edge = WMSZ_BOTTOMRIGHT;
    if (IsZoomed(hwnd) || !IsWindowVisible(hwnd))
        return;

    // Each step is worked out from this rectangle and not from the last position, so limits and
    // changes by the window's handlers do not add up during a drag. Esc goes back to it.
    RECT start{}; // screen
    GetWindowRect(hwnd, &start);
    HWND parent = nullptr;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return;
        if (!w->IsTopLevel())
            parent = w->parent->hwnd;
    }
    const DWORD pos = GetMessagePos();
    // The halves are read as signed, because screen coordinates may be negative on a monitor left
    // of or above the primary one.
    const POINT origin{static_cast<SHORT>(LOWORD(pos)), static_cast<SHORT>(HIWORD(pos))};
    MINMAXINFO mmi{};
    GetMinMax(hwnd, &mmi);

    // Capture comes first: without it the loop would miss moves outside the window, and its loss
    // is one of the signs that end the loop.
    SetCapture(hwnd);
    SendTo(hwnd, WM_ENTERSIZEMOVE, 0, 0);

    // Places the window for a pointer at `now`, in screen coordinates. The window's procedure sees
    // the proposed rectangle and may change it before it is used.
    auto apply = [&](POINT now) {
        RECT r = start;
        const int dx = now.x - origin.x;
        const int dy = now.y - origin.y;
        if (moving) {
            OffsetRect(&r, dx, dy);
            SendTo(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
        } else {
            const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
            const bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
            const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
            const bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
            if (left)
                r.left += dx;
            if (right)
                r.right += dx;
            if (top)
                r.top += dy;
            if (bottom)
                r.bottom += dy;
            // Keep the track size limits; the dragged edge gives way, the opposite one stays.
            const int w =
                std::clamp<int>(Width(r), mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
            // The upper limit is raised to the minimum when it is smaller, since std::clamp
            // requires its bounds in order.
            const int h =
                std::clamp<int>(Height(r), mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
            // Dragging the left edge of 100 to 300 by 150 leaves a width of 50; with a minimum of
            // 112 the left edge stops at 188 and the right one stays at 300.
            if (left)
                r.left = r.right - w;
            else
                r.right = r.left + w;
            if (top)
                r.top = r.bottom - h;
            else
                r.bottom = r.top + h;
            // Sent after the limits are applied, so a handler's own change to the rectangle is
            // final.
            SendTo(hwnd, WM_SIZING, static_cast<WPARAM>(edge), reinterpret_cast<LPARAM>(&r));
        }
        // A child is placed in its parent's client coordinates, while the loop reckons in screen
        // coordinates.
        POINT tl{r.left, r.top};
        if (parent)
            ScreenToClient(parent, &tl);
        SetWindowPosInternal(hwnd, nullptr, tl.x, tl.y, Width(r), Height(r),
                             SWP_NOZORDER | SWP_NOACTIVATE | (moving ? SWP_NOSIZE : 0));
    };

    POINT cursor = origin;
    ModalQuit pump;
    bool cancelled = false;
    MSG msg{};
    for (;;) {
        // Checked on each round, as a handler run from the loop may have destroyed the window or
        // taken the capture away.
        if (GetCapture() != hwnd || !IsWindow(hwnd))
            break;
        if (!pump.Get(&msg))
            break;
        const UINT m = msg.message;
        const bool mouse =
            (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK);
        // Mouse messages are used up here and not dispatched, so nothing else reacts to the drag.
        if (mouse) {
            if (m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE) {
                cursor = msg.pt;
                apply(cursor);
            } else if (m == WM_LBUTTONUP || m == WM_NCLBUTTONUP) {
                // The button may come up at a point no move message reported; that last step is
                // still applied.
                if (msg.pt.x != cursor.x || msg.pt.y != cursor.y)
                    apply(msg.pt);
                break;
            }
            continue;
        }
        if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
            const WPARAM vk = msg.wParam;
            if (vk == VK_ESCAPE) {
                cancelled = true;
                break;
            }
            if (vk == VK_RETURN)
                break;
            int dx = 0, dy = 0;
            if (vk == VK_LEFT)
                dx = -8;
            if (vk == VK_RIGHT)
                dx = 8;
            if (vk == VK_UP)
                dy = -8;
            if (vk == VK_DOWN)
                dy = 8;
            // The keys shift the remembered pointer by 8 pixels, not the real one: two presses of
            // Right put the window 16 from its start. The next mouse move replaces the remembered
            // point with its own.
            if (dx || dy) {
                cursor.x += dx;
                cursor.y += dy;
                apply(cursor);
            }
            continue;
        }
        // Dropped, so that releasing a key or the character it makes does not reach the window
        // during the loop.
        if (m == WM_KEYUP || m == WM_SYSKEYUP || m == WM_CHAR || m == WM_SYSCHAR)
            continue;
        // Other messages, such as paints and timers, are dispatched as usual, so the program goes
        // on working during a drag.
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Both position and size are restored, and only if the window still exists.
    if (cancelled && IsWindow(hwnd)) {
        POINT tl{start.left, start.top};
        if (parent)
            ScreenToClient(parent, &tl);
        SetWindowPosInternal(hwnd, nullptr, tl.x, tl.y, Width(start), Height(start), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Released only if this window still holds it, so another window's capture is left alone.
    if (GetCapture() == hwnd)
        ReleaseCapture();
    if (IsWindow(hwnd))
        SendTo(hwnd, WM_EXITSIZEMOVE, 0, 0);
    pump.Repost();
}

HFONT DefaultGuiFont() {
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

namespace {

// Null while no handler is set. It is atomic because it may be set on one thread and read on
// another.
std::atomic<VolumeKeyHandler> g_volumeKeys{nullptr};

// The shell's own answer to the volume keys, when it has one.
LRESULT VolumeKey(LPARAM lParam) {
    const int command = GET_APPCOMMAND_LPARAM(lParam);
    if (command != APPCOMMAND_VOLUME_MUTE && command != APPCOMMAND_VOLUME_DOWN && command != APPCOMMAND_VOLUME_UP)
        return FALSE;
    // Loaded once, so that the pointer tested is also the one called.
    const VolumeKeyHandler handler = g_volumeKeys.load();
    return handler && handler(command) ? TRUE : FALSE;
}

} // namespace

// A command that no window of the chain took goes, as the shell hands it on, to the keyboard's registered media
// players: the top-level window titled with a player's "AppName". A player that passes it back ends the road.
// The volume keys no one took move the speakers, as the shell does.
LRESULT AppCommandToMediaPlayer(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    // A player window on this thread that passes the command to DefWindowProcA gets back here
    // while the send is running; the flag then answers FALSE and no second search starts.
    thread_local bool forwarding = false;
    if (forwarding)
        return FALSE;
    HKEY players = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Keyboard\\Native Media Players", 0, KEY_READ,
                      &players) != ERROR_SUCCESS)
        return VolumeKey(lParam);
    LRESULT taken = FALSE;
    char name[256];
    for (DWORD i = 0; !taken; ++i) {
        // Set again on each round, because RegEnumKeyExA overwrites it with the length of the name
        // found.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(players, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY player = nullptr;
        if (RegOpenKeyExA(players, name, 0, KEY_READ, &player) != ERROR_SUCCESS)
            continue;
        char title[256] = {};
        // One byte less than the buffer: the last byte stays zero, so a value stored without its
        // terminator still ends.
        DWORD size = sizeof title - 1, type = 0;
        const bool named = RegQueryValueExA(player, "AppName", nullptr, &type, reinterpret_cast<LPBYTE>(title),
                                            &size) == ERROR_SUCCESS &&
                           type == REG_SZ && title[0];
        RegCloseKey(player);
        if (!named)
            continue;
        // Several windows may bear the title, so the search goes on after each one until a window
        // takes the command.
        for (HWND target = FindWindowExA(nullptr, nullptr, nullptr, title); target && !taken;
             target = FindWindowExA(nullptr, target, nullptr, title)) {
            // This window has already declined the command; sending it back would only repeat
            // that.
            if (target == hwnd)
                continue;
            forwarding = true;
            taken = SendMessageA(target, WM_APPCOMMAND, wParam, lParam);
            forwarding = false;
        }
    }
    RegCloseKey(players);
    return taken ? taken : VolumeKey(lParam);
}

} // namespace telvio::user::wm

namespace telvio::user {
// Takes effect with the next volume command; null removes the handler.
void SetVolumeKeyHandler(VolumeKeyHandler handler) {
    wm::g_volumeKeys.store(handler);
}
} // namespace telvio::user

using namespace telvio::user;

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE: {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        // The name may be a resource number in place of a pointer, and must not be read as text
        // then.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
            wm::Lock lock;
            if (auto* w = wm::Find(hwnd)) {
                w->text = cs->lpszName;
                wm::Notify(WindowChange::Text, hwnd);
            }
        }
        // FALSE would make the creation of the window fail.
        return TRUE;
    }
    case WM_NCCALCSIZE: {
        DWORD style = 0, exStyle = 0;
        {
            wm::Lock lock;
            auto* w = wm::Find(hwnd);
            if (!w)
                return 0;
            style = w->style;
            exStyle = w->exStyle;
        }
        wm::EnsureMetrics();
        RECT* r = reinterpret_cast<RECT*>(lParam); // also the first member of NCCALCSIZE_PARAMS
        if (!r)
            return 0;
        // A minimized window has an empty client area at its top left corner.
        if (style & WS_MINIMIZE) {
            r->right = r->left;
            r->bottom = r->top;
            return 0;
        }
        const RECT in = wm::NcInsets(style, exStyle);
        r->left += in.left;
        r->top += in.top;
        // Keeps a tiny window from getting a negative client size: from 100 to 105 with insets of
        // 4, left becomes 104 and right is held at 104 instead of 101.
        r->right = std::max(r->left, r->right - in.right);
        r->bottom = std::max(r->top, r->bottom - in.bottom);
        return 0;
    }
    case WM_NCHITTEST:
        return wm::HitTest(hwnd, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    case WM_NCPAINT:
        // The order matters: DrawFrame fills the tracks, and the bars are drawn over them.
        wm::DrawFrame(hwnd, reinterpret_cast<HRGN>(wParam));
        wm::DrawNcScrollBars(hwnd);
        return 0;
    case WM_NCACTIVATE: {
        {
            wm::Lock lock;
            auto* w = wm::Find(hwnd);
            if (!w)
                return TRUE;
            // Stored before the drawing below, which reads it back through ShapeOf to choose the
            // caption colours.
            w->activeCaption = wParam != 0;
        }
        if (GetWindowLongA(hwnd, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME))
            wm::DrawFrame(hwnd, nullptr);
        return TRUE;
    }
    case WM_NCLBUTTONDOWN:
        switch (wParam) {
        case HTCAPTION:
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOVE + HTCAPTION, lParam);
            break;
        case HTLEFT:
        case HTRIGHT:
        case HTTOP:
        case HTTOPLEFT:
        case HTTOPRIGHT:
        case HTBOTTOM:
        case HTBOTTOMLEFT:
        case HTBOTTOMRIGHT:
            // The hit codes and the WMSZ_ values list the edges in the same order, so a shift
            // converts them: HTBOTTOMRIGHT is 17, and 17 - 10 + 1 gives 8, WMSZ_BOTTOMRIGHT.
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_SIZE + (wParam - HTLEFT + WMSZ_LEFT), lParam);
            break;
        case HTCLOSE:
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
            break;
        case HTHSCROLL:
        case HTVSCROLL:
            wm::TrackNcScrollBar(hwnd, wParam, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            break;
        default:
            break;
        }
        return 0;
    case WM_NCLBUTTONDBLCLK:
        if (wParam == HTCAPTION && (GetWindowLongA(hwnd, GWL_STYLE) & WS_MAXIMIZEBOX))
            SendMessageA(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
        return 0;
    case WM_NCRBUTTONUP:
    case WM_RBUTTONUP: {
        POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // WM_RBUTTONUP comes in client coordinates, WM_NCRBUTTONUP in screen coordinates;
        // WM_CONTEXTMENU carries screen ones.
        if (msg == WM_RBUTTONUP)
            ClientToScreen(hwnd, &pt);
        SendMessageA(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(pt.x, pt.y));
        return 0;
    }
    case WM_CONTEXTMENU:
    case WM_MOUSEWHEEL:
    case WM_HELP: {
        // The style is tested because GetParent returns the owner for a popup, and these messages
        // go up to real parents only.
        HWND parent = (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
        return parent ? SendMessageA(parent, msg, wParam, lParam) : 0;
    }
    case WM_KEYDOWN: {
        // The keyboard's media keys are commands to the focused window.
        static constexpr std::pair<UINT, int> kCommands[] = {
            {VK_VOLUME_MUTE, APPCOMMAND_VOLUME_MUTE},
            {VK_VOLUME_DOWN, APPCOMMAND_VOLUME_DOWN},
            {VK_VOLUME_UP, APPCOMMAND_VOLUME_UP},
            {VK_MEDIA_NEXT_TRACK, APPCOMMAND_MEDIA_NEXTTRACK},
            {VK_MEDIA_PREV_TRACK, APPCOMMAND_MEDIA_PREVIOUSTRACK},
            {VK_MEDIA_STOP, APPCOMMAND_MEDIA_STOP},
            {VK_MEDIA_PLAY_PAUSE, APPCOMMAND_MEDIA_PLAY_PAUSE},
        };
        for (const auto& [key, command] : kCommands) {
            // The command sits in the high word, where GET_APPCOMMAND_LPARAM looks for it, with
            // the bits marking a key as its source.
            if (wParam == key)
                SendMessageA(hwnd, WM_APPCOMMAND, reinterpret_cast<WPARAM>(hwnd),
                             MAKELPARAM(0, command | FAPPCOMMAND_KEY));
        }
        return 0;
    }
    case WM_APPCOMMAND: {
        // Unanswered, a command goes up to the parent, and from a top-level window to its owner: the program's
        // window that the window belongs to (a panel's or the video window's commands reach the main window). A
        // window at the end of that road hands it to the system.
        HWND next = (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : GetWindow(hwnd, GW_OWNER);
        return next ? SendMessageA(next, msg, wParam, lParam) : wm::AppCommandToMediaPlayer(hwnd, wParam, lParam);
    }
    case WM_SYSCOMMAND:
        return wm::SysCommand(hwnd, wParam);
    case WM_SYSKEYDOWN:
        // This bit of the high word is set while Alt is held. F10 and keys without a focused
        // window also arrive as WM_SYSKEYDOWN, so the message alone does not prove Alt.
        if (wParam == VK_F4 && (HIWORD(lParam) & 0x2000))
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SETTEXT: {
        const char* text = reinterpret_cast<const char*>(lParam);
        bool frame = false;
        {
            wm::Lock lock;
            auto* w = wm::Find(hwnd);
            if (!w)
                return FALSE;
            w->text = text ? text : "";
            frame = (w->style & WS_CAPTION) == WS_CAPTION;
        }
        // Told after the Lock's scope has ended and before the frame is redrawn with the new
        // title.
        wm::Notify(WindowChange::Text, hwnd);
        if (frame)
            wm::DrawFrame(hwnd, nullptr);
        return TRUE;
    }
    case WM_GETTEXT: {
        char* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer || wParam == 0)
            return 0;
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            buffer[0] = 0;
            return 0;
        }
        // wParam counts the terminator: a buffer of 5 takes 4 characters of "Window" and the zero,
        // and 4 is returned.
        const size_t n = std::min<size_t>(wParam - 1, w->text.size());
        std::memcpy(buffer, w->text.data(), n);
        buffer[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // Draws nothing, but BeginPaint validates the update region; without that WM_PAINT would
        // keep coming back.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        HBRUSH brush = nullptr;
        {
            wm::Lock lock;
            auto* w = wm::Find(hwnd);
            if (w && w->cls)
                brush = w->cls->background;
        }
        // Zero says that the background was not erased, which leaves it to the window's painting.
        if (!brush)
            return 0;
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
        return 1;
    }
    case WM_SETCURSOR: {
        // The parent is asked first and may set the cursor for its children; a non-zero answer
        // ends the matter.
        if (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) {
            HWND parent = GetParent(hwnd);
            if (parent && SendMessageA(parent, WM_SETCURSOR, wParam, lParam))
                return TRUE;
        }
        // Signed, because HTERROR is negative and would not compare equal as an unsigned word.
        const LRESULT hit = static_cast<SHORT>(LOWORD(lParam));
        if (hit == HTCLIENT) {
            HCURSOR c = reinterpret_cast<HCURSOR>(GetClassLongPtrA(hwnd, GCLP_HCURSOR));
            if (c) {
                SetCursor(c);
                return TRUE;
            }
            return FALSE;
        }
        if (hit == HTERROR) {
            const UINT m = HIWORD(lParam);
            if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN)
                MessageBeep(0);
            return FALSE;
        }
        SetCursor(wm::CursorForHit(hit));
        return TRUE;
    }
    case WM_MOUSEACTIVATE: {
        if (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) {
            HWND parent = GetParent(hwnd);
            if (parent) {
                // The request climbs to the top before any default applies, so the outermost
                // parent with a non-zero answer decides for the child.
                const LRESULT r = SendMessageA(parent, WM_MOUSEACTIVATE, wParam, lParam);
                if (r)
                    return r;
            }
        }
        return (GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) ? MA_NOACTIVATE : MA_ACTIVATE;
    }
    case WM_ACTIVATE:
        // The high word is non-zero for a minimized window, which gets no focus.
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam))
            SetFocus(hwnd);
        return 0;
    case WM_WINDOWPOSCHANGED: {
        const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!wp)
            return 0;
        RECT client{};
        DWORD style = 0;
        {
            wm::Lock lock;
            auto* w = wm::Find(hwnd);
            if (!w)
                return 0;
            // Copied out, as the handlers of WM_MOVE and WM_SIZE run without the Lock and may move
            // the window again.
            client = w->client;
            style = w->style;
        }
        if (!(wp->flags & SWP_NOCLIENTMOVE))
            SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
        if (!(wp->flags & SWP_NOCLIENTSIZE)) {
            const WPARAM type = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                                : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                        : SIZE_RESTORED;
            SendMessageA(hwnd, WM_SIZE, type, MAKELPARAM(client.right - client.left, client.bottom - client.top));
        }
        return 0;
    }
    case WM_SHOWWINDOW:
        // Only a window visible at this moment is marked as hidden by its owner. One the program
        // had hidden itself gets no mark here, so the owner's return does not bring it up.
        if (lParam == SW_PARENTCLOSING && !wParam && IsWindowVisible(hwnd)) {
            ShowWindow(hwnd, SW_HIDE);
            wm::Lock lock;
            if (auto* w = wm::Find(hwnd))
                w->hiddenByOwner = true;
        } else if (lParam == SW_PARENTOPENING && wParam) {
            bool wasHidden = false;
            {
                wm::Lock lock;
                auto* w = wm::Find(hwnd);
                wasHidden = w && w->hiddenByOwner;
            }
            if (wasHidden)
                ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        }
        return 0;
    case WM_SETREDRAW: {
        // Invalidations made meanwhile are kept; the caller repaints what it changed, as on Windows.
        wm::Lock lock;
        if (auto* w = wm::Find(hwnd))
            w->redraw = wParam != 0;
        return 0;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
        HDC hdc = reinterpret_cast<HDC>(wParam);
        const bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
        SetTextColor(hdc, GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_BTNTEXT));
        SetBkColor(hdc, GetSysColor(window ? COLOR_WINDOW : COLOR_BTNFACE));
        // A scroll bar gets the system's track, which it draws as the system does.
        if (msg == WM_CTLCOLORSCROLLBAR)
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_SCROLLBAR));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_BTNFACE));
    }
    case WM_CANCELMODE:
        if (GetCapture() == hwnd)
            ReleaseCapture();
        return 0;
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
        return TRUE;
    case WM_SETICON: {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        // wParam is the index into the window's icons, of which 0 and 1 are accepted.
        if (!w || wParam > 1)
            return 0;
        // The former icon is handed back and not destroyed, as it belongs to the caller.
        HICON old = w->icons[wParam];
        w->icons[wParam] = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w || wParam > 1)
            return 0;
        return reinterpret_cast<LRESULT>(w->icons[wParam]);
    }
    default:
        return 0;
    }
}
