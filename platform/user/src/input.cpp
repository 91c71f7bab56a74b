// Mouse input: injected mouse events, their routing and cooking (hit test, activation, cursor, double clicks),
// the queue's key state as input is read, and drag detection.
#include "input_internal.h"

#include "user/testhooks_user.h"

#include <algorithm>
#include <vector>

namespace telvio::user::wm {

bool Down(const std::array<BYTE, 256>& keys, int vk) {
    return (keys[static_cast<size_t>(vk)] & 0x80) != 0;
}

namespace {

bool LookUnderCursor();

WPARAM MouseKeyFlags(const std::array<BYTE, 256>& keys) {
    WPARAM f = 0;
    if (Down(keys, VK_LBUTTON))
        f |= MK_LBUTTON;
    if (Down(keys, VK_RBUTTON))
        f |= MK_RBUTTON;
    if (Down(keys, VK_MBUTTON))
        f |= MK_MBUTTON;
    if (Down(keys, VK_SHIFT))
        f |= MK_SHIFT;
    if (Down(keys, VK_CONTROL))
        f |= MK_CONTROL;
    return f;
}

// Where a mouse event goes: the capture window, else the window under the point.
Window* MouseTarget(POINT pt) {
    auto& m = M();
    if (auto* c = Find(m.capture))
        return c;
    return InputWindowAt(pt);
}

void QueueMouse(UINT msg, POINT pt, WPARAM extra) {
    auto& m = M();
    LookUnderCursor();
    Window* target = msg == WM_MOUSEWHEEL ? nullptr : MouseTarget(pt);
    if (msg == WM_MOUSEWHEEL) {
        target = Find(m.capture);
        if (!target)
            target = Find(m.focus);
        if (!target)
            target = InputWindowAt(pt);
    }
    const bool buttonsDown = Down(m.keys, VK_LBUTTON) || Down(m.keys, VK_RBUTTON) || Down(m.keys, VK_MBUTTON);
    const bool press = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
    if (!target && msg != WM_MOUSEWHEEL && (buttonsDown || !press)) {
        // Dragged off every window: the window that took the press still hears of it (its move or size loop
        // may be about to capture the mouse).
        target = Find(m.grab);
    }
    if (press && !Find(m.capture))
        m.grab = target ? target->hwnd : nullptr;
    if (!buttonsDown && !press) {
        HWND grab = m.grab;
        m.grab = nullptr;
        if (!target)
            target = Find(grab);
    }
    if (!target || !target->queue)
        return;
    QueuedInput in;
    in.mouse = true;
    in.byCapture = msg != WM_MOUSEWHEEL && target == Find(m.capture);
    in.msg.hwnd = target->hwnd;
    in.msg.message = msg;
    in.msg.wParam = extra;
    in.msg.pt = pt;
    in.msg.time = NowMs();
    in.keys = m.keys;
    QueueInput(*target->queue, in);
}

} // namespace

namespace {

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Lock held: what is under the cursor now, remembered; true when it is another window or that window moved.
bool LookUnderCursor() {
    auto& m = M();
    m.underCursorScene = SceneGeneration();
    Window* w = InputWindowAt(m.cursor);
    const HWND hwnd = w ? w->hwnd : nullptr;
    const RECT rect = w ? ScreenRect(w) : RECT{};
    const bool changed = hwnd != m.underCursor || !SameRect(rect, m.underCursorRect);
    m.underCursor = hwnd;
    m.underCursorRect = rect;
    return changed;
}

bool MadeUpMovePending() {
    for (const auto& [tid, q] : M().queues)
        for (const auto& in : q->input)
            if (in.madeUp && !in.cooked && !in.cooking)
                return true;
    return false;
}

thread_local bool t_lookingUnderCursor = false;

} // namespace

void SynthesizeMouseMove() {
    auto& m = M();
    LookUnderCursor();
    // One is enough: the window, point and keys are taken when it is read.
    if (MadeUpMovePending())
        return;
    Window* target = InputWindowAt(m.cursor);
    if (!target || !target->queue)
        return;
    QueuedInput in;
    in.mouse = true;
    in.madeUp = true;
    in.msg.hwnd = target->hwnd;
    in.msg.message = WM_MOUSEMOVE;
    in.msg.pt = m.cursor;
    in.msg.time = NowMs();
    in.keys = m.keys;
    QueueInput(*target->queue, in);
}

void CheckWindowUnderCursor() {
    auto& m = M();
    if (t_lookingUnderCursor || m.underCursorScene == SceneGeneration())
        return;
    t_lookingUnderCursor = true;
    // A window that holds the capture hears of the mouse itself; its release gives the move.
    if (LookUnderCursor() && m.underCursor && !Find(m.capture))
        SynthesizeMouseMove();
    t_lookingUnderCursor = false;
}

namespace {

// An event read on one thread for a window of another goes on to that window's queue, to be cooked there.
void HandOn(QueuedInput in, Window& w) {
    in.msg.hwnd = w.hwnd;
    in.cooking = false;
    QueueInput(*w.queue, in);
}

} // namespace

void ApplyKeyState(ThreadQueue& q, const QueuedInput& in) {
    q.keys = in.keys;
    q.keysValid = true;
    if (!in.mouse) {
        q.lastKey = in.msg;
        q.lastKeyHasCharacters = in.hasCharacters;
        q.lastKeyCharacters = in.characters;
    }
}

bool CookInput(QueuedInput& in) {
    auto q = CurrentQueue();
    if (in.mouse && in.madeUp) {
        Lock lock;
        auto& m = M();
        in.msg.pt = m.cursor;
        in.msg.time = NowMs();
        in.keys = m.keys;
        // A window that took the capture since hears of the mouse itself, and its release makes a move again.
        if (Find(m.capture))
            return false;
        auto* w = InputWindowAt(m.cursor);
        if (!w || !w->queue)
            return false;
        if (w->threadId != q->threadId) {
            HandOn(in, *w);
            return false;
        }
        in.msg.hwnd = w->hwnd;
    }
    const POINT pt = in.msg.pt;
    const UINT raw = in.msg.message;
    if (!in.mouse) {
        // Keys go to the window that has the focus when they are read, so that typing ahead follows focus
        // changes made by the keys before them.
        Lock lock;
        auto& m = M();
        auto* f = Find(m.focus);
        if (f && f->threadId == q->threadId) {
            in.msg.hwnd = f->hwnd;
        } else if (!Find(in.msg.hwnd)) {
            return false;
        }
        in.cooked = true;
        return true;
    }
    HWND target = in.msg.hwnd;
    bool captured = false;
    {
        Lock lock;
        auto& m = M();
        auto* c = Find(m.capture);
        if (c && c->threadId == q->threadId) {
            target = c->hwnd;
            captured = true;
        } else if (in.byCapture || !Find(target)) {
            // The window is chosen when the event is read: an event queued under a capture that has ended
            // since goes to the window where the mouse is, as one queued after it would.
            auto* w = InputWindowAt(pt);
            if (!w && !Find(target))
                return false;
            if (w && w->threadId != q->threadId) {
                QueuedInput moved = in;
                moved.byCapture = false;
                HandOn(moved, *w);
                return false;
            }
            if (w)
                target = w->hwnd;
        }
    }
    if (raw == WM_MOUSEWHEEL) {
        in.msg.hwnd = target;
        in.msg.wParam = MAKEWPARAM(static_cast<WORD>(MouseKeyFlags(in.keys)), static_cast<WORD>(in.msg.wParam));
        in.msg.lParam = MAKELPARAM(pt.x, pt.y);
        in.cooked = true;
        return true;
    }
    LRESULT hit = HTCLIENT;
    if (!captured) {
        std::vector<HWND> skip;
        hit = SendTo(target, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
        while (hit == HTTRANSPARENT) {
            skip.push_back(target);
            Lock lock;
            auto* w = InputWindowAt(pt, skip);
            if (!w)
                return false;
            if (w->threadId != q->threadId) {
                HandOn(in, *w);
                return false;
            }
            target = w->hwnd;
            lock.Release();
            hit = SendTo(target, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
        }
    }
    const bool down = raw == WM_LBUTTONDOWN || raw == WM_RBUTTONDOWN || raw == WM_MBUTTONDOWN;
    bool eat = false;
    if (!captured && down) {
        HWND top = GetAncestor(target, GA_ROOT);
        HWND active = nullptr;
        {
            Lock lock;
            active = M().active;
        }
        if (top && top != active) {
            const LRESULT ma = SendTo(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                      MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(raw)));
            bool activatable = false;
            {
                Lock lock;
                auto* t = Find(top);
                activatable =
                    t && (t->style & WS_VISIBLE) && !(t->style & WS_DISABLED) && !(t->exStyle & WS_EX_NOACTIVATE);
            }
            if ((ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT || ma == 0) && activatable)
                ActivateWindow(top, WA_CLICKACTIVE);
            if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT)
                eat = true;
        }
    }
    if (!captured && IsWindow(target))
        SendTo(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
               MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(raw)));
    if (eat || !IsWindow(target))
        return false;

    Lock lock;
    auto* w = Find(target);
    if (!w)
        return false;
    const bool client = captured || hit == HTCLIENT;
    UINT msg = client ? raw : raw - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
    if (down) {
        const bool dblclkClass = !client || (w->cls && (w->cls->style & CS_DBLCLKS));
        const int dx = std::abs(pt.x - q->clickPos.x);
        const int dy = std::abs(pt.y - q->clickPos.y);
        const bool isDouble = q->clickHwnd == target && q->clickMsg == raw && !q->clickWasDouble &&
                              in.msg.time - q->clickTime <= GetDoubleClickTime() && dx <= 2 && dy <= 2;
        if (isDouble && dblclkClass) {
            msg += 2; // the DBLCLK message of the button
            q->clickWasDouble = true;
        } else {
            q->clickWasDouble = isDouble; // a second click on a window without double clicks starts no third
        }
        q->clickHwnd = target;
        q->clickMsg = raw;
        q->clickTime = in.msg.time;
        q->clickPos = pt;
    }
    in.msg.hwnd = target;
    in.msg.message = msg;
    if (client) {
        const POINT o = ClientOrigin(w);
        in.msg.wParam = MouseKeyFlags(in.keys);
        in.msg.lParam = MAKELPARAM(pt.x - o.x, pt.y - o.y);
    } else {
        in.msg.wParam = static_cast<WPARAM>(hit);
        in.msg.lParam = MAKELPARAM(pt.x, pt.y);
    }
    in.cooked = true;
    return true;
}

} // namespace telvio::user::wm

using namespace telvio::user;

namespace telvio::user {

void InjectMouseMove(POINT screen) {
    wm::Lock lock;
    auto& m = wm::M();
    const POINT pt = wm::Clamp(screen);
    m.cursor = pt;
    wm::QueueMouse(WM_MOUSEMOVE, pt, 0);
}

void InjectMouseButton(MouseButton button, bool down, POINT screen) {
    wm::Lock lock;
    auto& m = wm::M();
    const POINT pt = wm::Clamp(screen);
    if (pt.x != m.cursor.x || pt.y != m.cursor.y) {
        m.cursor = pt;
        wm::QueueMouse(WM_MOUSEMOVE, pt, 0);
    }
    UINT vk = VK_LBUTTON, msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    if (button == MouseButton::Right) {
        vk = VK_RBUTTON;
        msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    } else if (button == MouseButton::Middle) {
        vk = VK_MBUTTON;
        msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    }
    wm::SetKey(vk, down);
    wm::QueueMouse(msg, pt, 0);
}

void InjectMouseWheel(int delta, POINT screen) {
    wm::Lock lock;
    auto& m = wm::M();
    const POINT pt = wm::Clamp(screen);
    m.cursor = pt;
    wm::QueueMouse(WM_MOUSEWHEEL, pt, static_cast<WPARAM>(static_cast<WORD>(static_cast<short>(delta))));
}

} // namespace telvio::user

UINT GetDoubleClickTime() {
    return 500;
}

BOOL DragDetect(HWND hwnd, POINT pt) {
    const int cx = std::max(1, GetSystemMetrics(SM_CXDRAG));
    const int cy = std::max(1, GetSystemMetrics(SM_CYDRAG));
    POINT origin = pt;
    ClientToScreen(hwnd, &origin);
    SetCapture(hwnd);
    BOOL dragged = FALSE;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_MOUSEMOVE) {
            if (std::abs(msg.pt.x - origin.x) > cx || std::abs(msg.pt.y - origin.y) > cy) {
                dragged = TRUE;
                break;
            }
            continue;
        }
        if (msg.message == WM_LBUTTONUP || msg.message == WM_RBUTTONUP)
            break;
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE)
            break;
        if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST)
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (msg.message == WM_QUIT)
        PostQuitMessage(static_cast<int>(msg.wParam));
    ReleaseCapture();
    return dragged;
}
