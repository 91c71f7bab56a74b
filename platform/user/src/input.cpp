// Input: injected mouse and keyboard events, their routing and cooking (hit test, activation, cursor, double
// clicks), focus, activation, capture, key states, the cursor, hot keys and dropped files.
#include "wm.h"

#include "resources/winres.h"
#include "user/testhooks_user.h"
#include "win32/process.h"
#include "win32/thread.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <cctype>
#include <cstring>

namespace telvio::user::wm {

namespace {

bool Down(const std::array<BYTE, 256>& keys, int vk) {
    return (keys[static_cast<size_t>(vk)] & 0x80) != 0;
}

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

bool Within(const Window* w, const Window* ancestor) {
    for (; w; w = w->parent) {
        if (w == ancestor)
            return true;
    }
    return false;
}

struct ScanEntry {
    UINT vk;
    UINT scan;
};
const ScanEntry kScanCodes[] = {
    {VK_ESCAPE, 0x01},    {'1', 0x02},           {'2', 0x03},         {'3', 0x04},         {'4', 0x05},
    {'5', 0x06},          {'6', 0x07},           {'7', 0x08},         {'8', 0x09},         {'9', 0x0A},
    {'0', 0x0B},          {VK_OEM_MINUS, 0x0C},  {VK_OEM_PLUS, 0x0D}, {VK_BACK, 0x0E},     {VK_TAB, 0x0F},
    {'Q', 0x10},          {'W', 0x11},           {'E', 0x12},         {'R', 0x13},         {'T', 0x14},
    {'Y', 0x15},          {'U', 0x16},           {'I', 0x17},         {'O', 0x18},         {'P', 0x19},
    {VK_OEM_4, 0x1A},     {VK_OEM_6, 0x1B},      {VK_RETURN, 0x1C},   {VK_CONTROL, 0x1D},  {'A', 0x1E},
    {'S', 0x1F},          {'D', 0x20},           {'F', 0x21},         {'G', 0x22},         {'H', 0x23},
    {'J', 0x24},          {'K', 0x25},           {'L', 0x26},         {VK_OEM_1, 0x27},    {VK_OEM_7, 0x28},
    {VK_OEM_3, 0x29},     {VK_SHIFT, 0x2A},      {VK_OEM_5, 0x2B},    {'Z', 0x2C},         {'X', 0x2D},
    {'C', 0x2E},          {'V', 0x2F},           {'B', 0x30},         {'N', 0x31},         {'M', 0x32},
    {VK_OEM_COMMA, 0x33}, {VK_OEM_PERIOD, 0x34}, {VK_OEM_2, 0x35},    {VK_MULTIPLY, 0x37}, {VK_MENU, 0x38},
    {VK_SPACE, 0x39},     {VK_CAPITAL, 0x3A},    {VK_F1, 0x3B},       {VK_F2, 0x3C},       {VK_F3, 0x3D},
    {VK_F4, 0x3E},        {VK_F5, 0x3F},         {VK_F6, 0x40},       {VK_F7, 0x41},       {VK_F8, 0x42},
    {VK_F9, 0x43},        {VK_F10, 0x44},        {VK_NUMLOCK, 0x45},  {VK_SCROLL, 0x46},   {VK_NUMPAD7, 0x47},
    {VK_NUMPAD8, 0x48},   {VK_NUMPAD9, 0x49},    {VK_SUBTRACT, 0x4A}, {VK_NUMPAD4, 0x4B},  {VK_NUMPAD5, 0x4C},
    {VK_NUMPAD6, 0x4D},   {VK_ADD, 0x4E},        {VK_NUMPAD1, 0x4F},  {VK_NUMPAD2, 0x50},  {VK_NUMPAD3, 0x51},
    {VK_NUMPAD0, 0x52},   {VK_DECIMAL, 0x53},    {VK_F11, 0x57},      {VK_F12, 0x58},      {VK_HOME, 0x47},
    {VK_UP, 0x48},        {VK_PRIOR, 0x49},      {VK_LEFT, 0x4B},     {VK_RIGHT, 0x4D},    {VK_END, 0x4F},
    {VK_DOWN, 0x50},      {VK_NEXT, 0x51},       {VK_INSERT, 0x52},   {VK_DELETE, 0x53},   {VK_LSHIFT, 0x2A},
    {VK_RSHIFT, 0x36},    {VK_LCONTROL, 0x1D},   {VK_RCONTROL, 0x1D}, {VK_LMENU, 0x38},    {VK_RMENU, 0x38},
    {VK_DIVIDE, 0x35},    {VK_LWIN, 0x5B},       {VK_RWIN, 0x5C},     {VK_APPS, 0x5D},
};

UINT ScanOf(UINT vk) {
    for (const auto& e : kScanCodes) {
        if (e.vk == vk)
            return e.scan;
    }
    return 0;
}

bool Extended(UINT vk) {
    switch (vk) {
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_DIVIDE:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
        return true;
    default:
        return false;
    }
}

char CharFor(UINT vk, bool shift, bool caps, bool ctrl) {
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl)
            return static_cast<char>(vk - 'A' + 1);
        return (shift != caps) ? static_cast<char>(vk) : static_cast<char>(std::tolower(static_cast<int>(vk)));
    }
    if (ctrl) {
        if (vk == VK_RETURN)
            return '\n';
        if (vk == VK_BACK)
            return 0x7F;
        return 0;
    }
    if (vk >= '0' && vk <= '9')
        return shift ? ")!@#$%^&*("[vk - '0'] : static_cast<char>(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<char>('0' + (vk - VK_NUMPAD0));
    switch (vk) {
    case VK_SPACE:
        return ' ';
    case VK_RETURN:
        return '\r';
    case VK_BACK:
        return 8;
    case VK_TAB:
        return 9;
    case VK_ESCAPE:
        return 27;
    case VK_MULTIPLY:
        return '*';
    case VK_ADD:
        return '+';
    case VK_SUBTRACT:
        return '-';
    case VK_DECIMAL:
        return '.';
    case VK_DIVIDE:
        return '/';
    case VK_OEM_1:
        return shift ? ':' : ';';
    case VK_OEM_PLUS:
        return shift ? '+' : '=';
    case VK_OEM_COMMA:
        return shift ? '<' : ',';
    case VK_OEM_MINUS:
        return shift ? '_' : '-';
    case VK_OEM_PERIOD:
        return shift ? '>' : '.';
    case VK_OEM_2:
        return shift ? '?' : '/';
    case VK_OEM_3:
        return shift ? '~' : '`';
    case VK_OEM_4:
        return shift ? '{' : '[';
    case VK_OEM_5:
        return shift ? '|' : '\\';
    case VK_OEM_6:
        return shift ? '}' : ']';
    case VK_OEM_7:
        return shift ? '"' : '\'';
    default:
        return 0;
    }
}

bool IsModifier(UINT vk) {
    switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
        return true;
    default:
        return false;
    }
}

// The generic key of a left or right one, and the other way round.
UINT Generic(UINT vk) {
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
        return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
        return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
        return VK_MENU;
    default:
        return 0;
    }
}

void SetKey(UINT vk, bool down) {
    auto& m = M();
    auto& k = m.keys[vk & 0xFF];
    if (down) {
        if (!(k & 0x80)) {
            m.pressedSince[vk & 0xFF] = true;
            if (vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL)
                k ^= 0x01;
        }
        k |= 0x80;
    } else {
        k &= static_cast<BYTE>(~0x80);
    }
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

POINT Clamp(POINT pt) {
    auto& m = M();
    if (m.clipping) {
        pt.x = std::clamp<LONG>(pt.x, m.clip.left, std::max(m.clip.left, m.clip.right - 1));
        pt.y = std::clamp<LONG>(pt.y, m.clip.top, std::max(m.clip.top, m.clip.bottom - 1));
    }
    return pt;
}

struct DropData {
    POINT pt{};
    bool nonClient = false;
    std::vector<std::string> files;
};
std::mutex g_dropMutex;
std::map<HDROP, std::unique_ptr<DropData>>& Drops() {
    static std::map<HDROP, std::unique_ptr<DropData>> drops;
    return drops;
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
                moved.msg.hwnd = w->hwnd;
                moved.byCapture = false;
                moved.cooking = false;
                QueueInput(*w->queue, moved);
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
                QueuedInput moved = in;
                moved.msg.hwnd = w->hwnd;
                moved.cooking = false;
                QueueInput(*w->queue, moved);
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

void ForgetWindow(Window* w) {
    auto& m = M();
    const HWND h = w->hwnd;
    if (m.focus == h)
        m.focus = nullptr;
    if (m.active == h)
        m.active = nullptr;
    if (m.capture == h)
        m.capture = nullptr;
    if (m.lockedUpdate == h)
        m.lockedUpdate = nullptr;
    if (m.grab == h)
        m.grab = nullptr;
    PurgeQueuedFor(h);
    FailSendsTo(h);
    DropDCsOf(h);
}

void ActivateWindow(HWND hwnd, int how) {
    HWND old = nullptr;
    DWORD oldThread = 0, newThread = 0;
    {
        Lock lock;
        auto& m = M();
        old = m.active;
        if (old == hwnd)
            return;
        if (hwnd) {
            auto* w = Find(hwnd);
            if (!w || !w->IsTopLevel())
                return;
            newThread = w->threadId;
            if (auto* o = Find(w->owner))
                o->lastActivePopup = hwnd;
        }
        if (auto* o = Find(old))
            oldThread = o->threadId;
        m.active = hwnd;
    }
    if (old && IsWindow(old)) {
        SendTo(old, WM_NCACTIVATE, FALSE, 0);
        SendTo(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0), reinterpret_cast<LPARAM>(hwnd));
    }
    if (oldThread != newThread) {
        std::vector<HWND> oldTops, newTops;
        {
            Lock lock;
            for (auto* t : M().desktop->children) {
                if (oldThread && t->threadId == oldThread)
                    oldTops.push_back(t->hwnd);
                if (newThread && t->threadId == newThread)
                    newTops.push_back(t->hwnd);
            }
        }
        for (HWND t : oldTops)
            SendTo(t, WM_ACTIVATEAPP, FALSE, newThread);
        for (HWND t : newTops)
            SendTo(t, WM_ACTIVATEAPP, TRUE, oldThread);
    }
    {
        Lock lock;
        if (M().active != hwnd)
            return; // a handler activated another window meanwhile
    }
    if (!hwnd) {
        SetFocus(nullptr);
        return;
    }
    SetWindowPosInternal(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendTo(hwnd, WM_NCACTIVATE, TRUE, 0);
    SendTo(hwnd, WM_ACTIVATE, MAKEWPARAM(how, IsIconic(hwnd) ? 1 : 0), reinterpret_cast<LPARAM>(old));
    bool focusOutside = false;
    {
        Lock lock;
        auto& m = M();
        auto* f = Find(m.focus);
        auto* a = Find(hwnd);
        focusOutside = f && a && m.active == hwnd && !Within(f, a);
    }
    if (focusOutside) {
        HWND oldFocus = nullptr;
        {
            Lock lock;
            oldFocus = M().focus;
            M().focus = nullptr;
        }
        SendTo(oldFocus, WM_KILLFOCUS, 0, 0);
    }
}

void ActivateNextAfter(HWND leaving) {
    HWND next = nullptr;
    {
        Lock lock;
        auto* w = Find(leaving);
        auto usable = [&](Window* c) {
            return c && c->hwnd != leaving && !c->destroying && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED) &&
                   !(c->exStyle & WS_EX_NOACTIVATE) && !(c->style & WS_MINIMIZE);
        };
        if (w) {
            if (auto* o = Find(w->owner); usable(o))
                next = o->hwnd;
        }
        if (!next) {
            for (auto* t : M().desktop->children) {
                if (usable(t) && !(t->exStyle & WS_EX_TOOLWINDOW)) {
                    next = t->hwnd;
                    break;
                }
            }
        }
    }
    ActivateWindow(next, WA_ACTIVE);
}

HCURSOR SystemCursor(WORD id) {
    static const WORD ids[] = {32512, 32513, 32514, 32515, 32516, 32640, 32641, 32642,
                               32643, 32644, 32645, 32646, 32648, 32649, 32650, 32651};
    static int slots[sizeof(ids) / sizeof(ids[0])];
    for (size_t i = 0; i < sizeof(ids) / sizeof(ids[0]); ++i) {
        if (ids[i] == id)
            return reinterpret_cast<HCURSOR>(&slots[i]);
    }
    return nullptr;
}

} // namespace telvio::user::wm

using namespace telvio::user;

// ---- injection ----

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

void InjectKey(UINT vk, bool down, const char* characters) {
    vk &= 0xFF;
    bool wasDown = false;
    UINT mods = 0;
    {
        wm::Lock lock;
        auto& m = wm::M();
        wasDown = (m.keys[vk] & 0x80) != 0;
        wm::SetKey(vk, down);
        if (UINT g = wm::Generic(vk))
            wm::SetKey(g, down || wm::Down(m.keys, static_cast<int>(vk ^ 1)));
        if (vk == VK_SHIFT)
            wm::SetKey(VK_LSHIFT, down);
        if (vk == VK_CONTROL)
            wm::SetKey(VK_LCONTROL, down);
        if (vk == VK_MENU)
            wm::SetKey(VK_LMENU, down);
        if (wm::Down(m.keys, VK_MENU))
            mods |= MOD_ALT;
        if (wm::Down(m.keys, VK_CONTROL))
            mods |= MOD_CONTROL;
        if (wm::Down(m.keys, VK_SHIFT))
            mods |= MOD_SHIFT;
        if (wm::Down(m.keys, VK_LWIN) || wm::Down(m.keys, VK_RWIN))
            mods |= MOD_WIN;
    }
    if (down && !wm::IsModifier(vk)) {
        HWND owner = nullptr;
        DWORD pid = 0, tid = 0;
        int id = 0;
        if (hotkeys::Find(mods, vk, &owner, &pid, &tid, &id)) {
            const LPARAM lp = MAKELPARAM(mods, vk);
            if (owner)
                PostMessageA(owner, WM_HOTKEY, static_cast<WPARAM>(id), lp);
            else if (pid == GetCurrentProcessId())
                PostThreadMessageA(tid, WM_HOTKEY, static_cast<WPARAM>(id), lp);
            return;
        }
    }
    wm::Lock lock;
    auto& m = wm::M();
    auto* target = wm::Find(m.focus);
    const bool noFocus = target == nullptr;
    if (!target)
        target = wm::Find(m.active);
    if (!target || !target->queue)
        return;
    const bool alt = wm::Down(m.keys, VK_MENU);
    const bool ctrl = wm::Down(m.keys, VK_CONTROL);
    const bool sys = (alt && !ctrl) || vk == VK_F10 || (vk == VK_MENU) || noFocus;
    wm::QueuedInput in;
    in.mouse = false;
    in.msg.hwnd = target->hwnd;
    in.msg.message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    in.msg.wParam = vk;
    DWORD lp = 1 | (wm::ScanOf(vk) << 16);
    if (wm::Extended(vk))
        lp |= 1u << 24;
    if (alt)
        lp |= 1u << 29;
    if (wasDown)
        lp |= 1u << 30;
    if (!down)
        lp |= 1u << 31;
    in.msg.lParam = static_cast<LPARAM>(lp);
    in.msg.pt = m.cursor;
    in.msg.time = wm::NowMs();
    in.keys = m.keys;
    if (down && characters) {
        in.hasCharacters = true;
        in.characters = characters;
    }
    wm::QueueInput(*target->queue, in);
}

void InjectCharacters(const char* characters) {
    if (!characters || !*characters)
        return;
    HWND target = nullptr;
    {
        wm::Lock lock;
        auto& m = wm::M();
        target = m.focus ? m.focus : m.active;
    }
    if (!target)
        return;
    for (const char* c = characters; *c; ++c)
        PostMessageA(target, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(*c)), 1);
}

bool DropFilesForTesting(POINT screen, const std::vector<std::string>& files) {
    wm::Lock lock;
    auto* w = wm::InputWindowAt(screen);
    while (w && !(w->exStyle & WS_EX_ACCEPTFILES))
        w = w->IsChild() ? w->parent : nullptr;
    if (!w || w == wm::M().desktop.get())
        return false;
    auto data = std::make_unique<wm::DropData>();
    const POINT o = wm::ClientOrigin(w);
    data->pt = {screen.x - o.x, screen.y - o.y};
    const RECT c = wm::ScreenClient(w);
    data->nonClient = !(screen.x >= c.left && screen.x < c.right && screen.y >= c.top && screen.y < c.bottom);
    data->files = files;
    HDROP h = reinterpret_cast<HDROP>(data.get());
    {
        std::lock_guard<std::mutex> guard(wm::g_dropMutex);
        wm::Drops()[h] = std::move(data);
    }
    if (!wm::PostTo(w, WM_DROPFILES, reinterpret_cast<WPARAM>(h), 0)) {
        DragFinish(h);
        return false;
    }
    return true;
}

} // namespace telvio::user

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR buffer, UINT size) {
    std::lock_guard<std::mutex> guard(wm::g_dropMutex);
    auto& drops = wm::Drops();
    auto it = drops.find(drop);
    if (it == drops.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const auto& files = it->second->files;
    if (index == 0xFFFFFFFF)
        return static_cast<UINT>(files.size());
    if (index >= files.size())
        return 0;
    const std::string& f = files[index];
    if (!buffer)
        return static_cast<UINT>(f.size());
    if (size == 0)
        return 0;
    const size_t n = std::min<size_t>(size - 1, f.size());
    std::memcpy(buffer, f.data(), n);
    buffer[n] = 0;
    return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, LPPOINT pt) {
    std::lock_guard<std::mutex> guard(wm::g_dropMutex);
    auto& drops = wm::Drops();
    auto it = drops.find(drop);
    if (it == drops.end() || !pt)
        return FALSE;
    *pt = it->second->pt;
    return it->second->nonClient ? FALSE : TRUE;
}

void DragFinish(HDROP drop) {
    std::lock_guard<std::mutex> guard(wm::g_dropMutex);
    wm::Drops().erase(drop);
}

void DragAcceptFiles(HWND hwnd, BOOL accept) {
    const LONG ex = GetWindowLongA(hwnd, GWL_EXSTYLE);
    SetWindowLongA(hwnd, GWL_EXSTYLE, accept ? (ex | WS_EX_ACCEPTFILES) : (ex & ~WS_EX_ACCEPTFILES));
}

// ---- focus, activation, capture ----

HWND SetFocus(HWND hwnd) {
    if (!hwnd) {
        HWND old = nullptr;
        {
            wm::Lock lock;
            old = wm::M().focus;
            wm::M().focus = nullptr;
        }
        if (old)
            wm::SendTo(old, WM_KILLFOCUS, 0, 0);
        return old;
    }
    HWND top = nullptr;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return nullptr;
        }
        if (w->style & WS_MINIMIZE)
            return nullptr;
        top = wm::TopLevelOf(w)->hwnd;
        if (wm::M().active == top)
            top = nullptr;
    }
    if (top && top != GetDesktopWindow())
        wm::ActivateWindow(top, WA_ACTIVE);
    HWND old = nullptr;
    {
        wm::Lock lock;
        old = wm::M().focus;
        if (old == hwnd)
            return old;
    }
    if (old && IsWindow(old))
        wm::SendTo(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    {
        wm::Lock lock;
        if (!wm::Find(hwnd))
            return old;
        wm::M().focus = hwnd;
    }
    wm::SendTo(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    wm::Lock lock;
    auto* w = wm::Find(wm::M().focus);
    return w && w->threadId == GetCurrentThreadId() ? w->hwnd : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
    HWND old = nullptr;
    {
        wm::Lock lock;
        old = wm::M().active;
        if (hwnd) {
            auto* w = wm::Find(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (w->threadId != GetCurrentThreadId()) {
                SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
                return nullptr;
            }
            hwnd = wm::TopLevelOf(w)->hwnd;
        }
    }
    wm::ActivateWindow(hwnd, WA_ACTIVE);
    return old;
}

HWND GetActiveWindow() {
    wm::Lock lock;
    auto* w = wm::Find(wm::M().active);
    return w && w->threadId == GetCurrentThreadId() ? w->hwnd : nullptr;
}

BOOL SetForegroundWindow(HWND hwnd) {
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        hwnd = wm::TopLevelOf(w)->hwnd;
    }
    wm::ActivateWindow(hwnd, WA_ACTIVE);
    return TRUE;
}

HWND GetForegroundWindow() {
    wm::Lock lock;
    return wm::Find(wm::M().active) ? wm::M().active : nullptr;
}

BOOL GetGUIThreadInfo(DWORD threadId, PGUITHREADINFO info) {
    if (!info || info->cbSize != sizeof(GUITHREADINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wm::Lock lock;
    auto& m = wm::M();
    if (threadId == 0) {
        auto* a = wm::Find(m.active);
        if (!a) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        threadId = a->threadId;
    }
    if (!wm::QueueOf(threadId)) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    auto mine = [&](HWND h) -> HWND {
        auto* w = wm::Find(h);
        return w && w->threadId == threadId ? h : nullptr;
    };
    const DWORD size = info->cbSize;
    *info = {};
    info->cbSize = size;
    info->hwndActive = mine(m.active);
    info->hwndFocus = mine(m.focus);
    info->hwndCapture = mine(m.capture);
    return TRUE;
}

HWND SetCapture(HWND hwnd) {
    HWND old = nullptr;
    {
        wm::Lock lock;
        auto& m = wm::M();
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = m.capture;
        m.capture = hwnd;
    }
    if (old && old != hwnd && IsWindow(old))
        wm::SendTo(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    HWND old = nullptr;
    {
        wm::Lock lock;
        old = wm::M().capture;
        wm::M().capture = nullptr;
    }
    if (old && IsWindow(old))
        wm::SendTo(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    wm::Lock lock;
    auto* w = wm::Find(wm::M().capture);
    return w && w->threadId == GetCurrentThreadId() ? w->hwnd : nullptr;
}

// ---- keys ----

SHORT GetKeyState(int vk) {
    auto q = wm::CurrentQueue();
    wm::Lock lock;
    const auto& keys = q->keysValid ? q->keys : wm::M().keys;
    const BYTE k = keys[static_cast<size_t>(vk & 0xFF)];
    return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

SHORT GetAsyncKeyState(int vk) {
    wm::Lock lock;
    auto& m = wm::M();
    const size_t i = static_cast<size_t>(vk & 0xFF);
    SHORT r = (m.keys[i] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
    if (m.pressedSince[i])
        r = static_cast<SHORT>(r | 1);
    m.pressedSince[i] = false;
    return r;
}

BOOL GetKeyboardState(PBYTE out) {
    if (!out)
        return FALSE;
    auto q = wm::CurrentQueue();
    wm::Lock lock;
    const auto& keys = q->keysValid ? q->keys : wm::M().keys;
    std::memcpy(out, keys.data(), keys.size());
    return TRUE;
}

UINT MapVirtualKeyA(UINT code, UINT type) {
    switch (type) {
    case 0:
        return wm::ScanOf(code); // virtual key to scan code
    case 1:                      // scan code to virtual key
        for (const auto& e : wm::kScanCodes) {
            if (e.scan == code)
                return e.vk;
        }
        return 0;
    case 2: { // virtual key to its unshifted character (letters upper case)
        const char c = wm::CharFor(code, false, false, false);
        if (code >= 'A' && code <= 'Z')
            return code;
        return static_cast<UINT>(static_cast<unsigned char>(c));
    }
    default:
        return 0;
    }
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg)
        return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN && msg->message != WM_KEYUP &&
        msg->message != WM_SYSKEYUP)
        return FALSE;
    if (msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP)
        return TRUE;
    auto q = wm::CurrentQueue();
    wm::Lock lock;
    const auto& keys = q->keysValid ? q->keys : wm::M().keys;
    const bool shift = wm::Down(keys, VK_SHIFT);
    const bool ctrl = wm::Down(keys, VK_CONTROL) && !wm::Down(keys, VK_MENU);
    const bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
    // The display's keyboard layout said what this press types; else the platform's own (US) layout does.
    const bool fromLayout = q->lastKeyHasCharacters && !ctrl && q->lastKey.message == msg->message &&
                            q->lastKey.wParam == msg->wParam && q->lastKey.lParam == msg->lParam &&
                            q->lastKey.time == msg->time && q->lastKey.hwnd == msg->hwnd;
    std::string characters;
    if (fromLayout) {
        characters = q->lastKeyCharacters;
    } else if (const char c = wm::CharFor(static_cast<UINT>(msg->wParam), shift, caps, ctrl)) {
        characters.assign(1, c);
    }
    if (characters.empty())
        return TRUE;
    MSG ch = *msg;
    ch.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    // The characters come next, in order.
    for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
        ch.wParam = static_cast<WPARAM>(static_cast<unsigned char>(*it));
        q->posted.push_front(ch);
    }
    wm::Wake(*q);
    return TRUE;
}

// ---- the cursor ----

BOOL GetCursorPos(LPPOINT pt) {
    if (!pt) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wm::Lock lock;
    *pt = wm::M().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    telvio::user::InjectMouseMove({x, y});
    return TRUE;
}

BOOL ClipCursor(const RECT* rect) {
    wm::Lock lock;
    auto& m = wm::M();
    if (!rect) {
        m.clipping = false;
        return TRUE;
    }
    m.clipping = true;
    m.clip = *rect;
    m.cursor = wm::Clamp(m.cursor);
    return TRUE;
}

BOOL GetClipCursor(LPRECT rect) {
    if (!rect)
        return FALSE;
    wm::RefreshDesktop();
    wm::Lock lock;
    auto& m = wm::M();
    *rect = m.clipping ? m.clip : wm::M().desktop->rect;
    return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
    wm::Lock lock;
    HCURSOR old = wm::M().cursorShape;
    wm::M().cursorShape = cursor;
    return old;
}

HCURSOR GetCursor() {
    wm::Lock lock;
    return wm::M().cursorShape;
}

int ShowCursor(BOOL show) {
    wm::Lock lock;
    return show ? ++wm::M().cursorCount : --wm::M().cursorCount;
}

namespace {

// A cursor of a module's resources: its first image's size and hot spot, and the image (bitmap and mask).
// Loaded once per module and name and kept for the process, as shared cursors are.
struct ModuleCursor {
    int width = 0, height = 0, hotX = 0, hotY = 0;
    std::vector<BYTE> image;
};

std::mutex g_cursorLock;
std::map<std::pair<HINSTANCE, std::string>, std::unique_ptr<ModuleCursor>> g_moduleCursors;

std::string CursorKey(LPCSTR name) {
    return IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name)) : std::string(name);
}

const BYTE* ResourceBytes(HINSTANCE instance, LPCSTR name, LPCSTR type, DWORD* size) {
    HRSRC found = FindResourceA(instance, name, type);
    if (!found)
        return nullptr;
    HGLOBAL loaded = LoadResource(instance, found);
    *size = SizeofResource(instance, found);
    return loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
}

HCURSOR LoadModuleCursor(HINSTANCE instance, LPCSTR name) {
    std::lock_guard<std::mutex> guard(g_cursorLock);
    auto key = std::make_pair(instance, CursorKey(name));
    if (auto it = g_moduleCursors.find(key); it != g_moduleCursors.end())
        return reinterpret_cast<HCURSOR>(it->second.get());
    DWORD size = 0;
    const BYTE* group = ResourceBytes(instance, name, RT_GROUP_CURSOR, &size);
    auto word = [](const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); };
    // The group: reserved, type 2, count, then 14-byte entries ending in the image's number.
    if (!group || size < 6 + 14 || word(group + 2) != 2 || word(group + 4) == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const BYTE* entry = group + 6;
    const WORD number = word(entry + 12);
    DWORD imageSize = 0;
    const BYTE* image = ResourceBytes(instance, MAKEINTRESOURCEA(number), RT_CURSOR, &imageSize);
    if (!image || imageSize < 4 + 40) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    auto cursor = std::make_unique<ModuleCursor>();
    cursor->width = word(entry);
    cursor->height = word(entry + 2) / 2;
    cursor->hotX = word(image);
    cursor->hotY = word(image + 2);
    cursor->image.assign(image + 4, image + imageSize);
    HCURSOR handle = reinterpret_cast<HCURSOR>(cursor.get());
    g_moduleCursors.emplace(key, std::move(cursor));
    return handle;
}

} // namespace

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (!instance && IS_INTRESOURCE(name)) {
        if (HCURSOR c = wm::SystemCursor(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name))))
            return c;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (!instance || !name) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return LoadModuleCursor(instance, name);
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    static int icons[6];
    if (!instance && IS_INTRESOURCE(name)) {
        const auto id = reinterpret_cast<ULONG_PTR>(name);
        if (id >= 32512 && id <= 32517)
            return reinterpret_cast<HICON>(&icons[id - 32512]);
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (!instance || !name) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A module's icon at the standard size, loaded once and shared, as LoadIcon's icons are.
    return static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
}

BOOL DestroyCursor(HCURSOR) {
    return TRUE;
} // system cursors are shared and never destroyed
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

// ---- hot keys ----

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
    if (hwnd) {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return FALSE;
        }
    } else {
        wm::CurrentQueue();
    }
    modifiers &= ~static_cast<UINT>(MOD_NOREPEAT);
    if ((modifiers & ~static_cast<UINT>(MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN)) || vk == 0 || vk > 0xFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return hotkeys::Register(hwnd, GetCurrentThreadId(), id, modifiers, vk) ? TRUE : FALSE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
    if (hwnd) {
        wm::Lock lock;
        if (!wm::Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    return hotkeys::Unregister(hwnd, GetCurrentThreadId(), id) ? TRUE : FALSE;
}
