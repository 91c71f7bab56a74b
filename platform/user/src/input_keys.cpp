// Keyboard input: injected keys and characters, the system and per-queue key states, the platform's (US)
// layout of scan codes and characters, TranslateMessage and hot-key registration.
#include "input_internal.h"

#include "win32/process.h"
#include "win32/thread.h"

#include <cctype>
#include <cstring>
#include <string>

namespace telvio::user::wm {

namespace {

// Feeds key presses into the window manager and answers what the keys are and what they type.
// InjectKey updates the system key table in M(), offers a press to the hot keys, and otherwise
// queues a key message with a snapshot of the table for the focus window. The receiving thread's
// queries read its queue's own table when that is valid, else the system's. TranslateMessage then
// puts the characters of a press in front of the posted messages, from the display's layout or
// from the US tables here.
struct ScanEntry {
    UINT vk;
    UINT scan;
};
// Order matters, as MapVirtualKeyA takes the first entry with a scan code. Generic and keypad keys
// stand before those sharing their code: 0x2A gives VK_SHIFT and not VK_LSHIFT, 0x47 gives
// VK_NUMPAD7 and not VK_HOME.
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
    // 0 stands for a key without an entry, and MapVirtualKeyA hands it on as it is.
    return 0;
}

// Tells apart keys that share a scan code: VK_HOME and VK_NUMPAD7 are both 0x47, and bit 24 of
// lParam, set from this, marks the first.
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

// The character a key types on the US layout, or 0 for none. Ctrl is looked at before Shift, and
// Caps Lock affects letters alone.
char CharFor(UINT vk, bool shift, bool caps, bool ctrl) {
    if (vk >= 'A' && vk <= 'Z') {
        // Letters become control codes 1 to 26: Ctrl+C is 'C' - 'A' + 1 = 3.
        if (ctrl)
            return static_cast<char>(vk - 'A' + 1);
        // Shift and Caps Lock cancel out, so both together give a lower-case letter.
        return (shift != caps) ? static_cast<char>(vk) : static_cast<char>(std::tolower(static_cast<int>(vk)));
    }
    if (ctrl) {
        if (vk == VK_RETURN)
            return '\n';
        if (vk == VK_BACK)
            return 0x7F;
        return 0;
    }
    // The string is indexed by the digit, starting with that of 0: Shift+2 picks index 2, '@'.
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

// Keeps a modifier's own press from being looked up as a hot key.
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

} // namespace

void SetKey(UINT vk, bool down) {
    auto& m = M();
    auto& k = m.keys[vk & 0xFF];
    if (down) {
        // Just a change from up to down counts as a press. A repeat while the key is held would
        // otherwise flip the toggle again. For VK_CAPITAL from 0x00: press 0x81, release 0x01,
        // press 0x80, release 0x00.
        if (!(k & 0x80)) {
            m.pressedSince[vk & 0xFF] = true;
            if (vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL)
                k ^= 0x01;
        }
        k |= 0x80;
    } else {
        // Clears the down bit alone, so the toggle survives the release.
        k &= static_cast<BYTE>(~0x80);
    }
}

} // namespace telvio::user::wm

using namespace telvio::user;

namespace telvio::user {

// Applies a key change to the system state, then either fires a hot key or queues the message. The
// characters are what the display's layout types for the press; null leaves that to
// TranslateMessage.
void InjectKey(UINT vk, bool down, const char* characters) {
    vk &= 0xFF;
    bool wasDown = false;
    UINT mods = 0;
    {
        wm::Lock lock;
        auto& m = wm::M();
        // Must be read before SetKey changes the table; it becomes the previous-state bit of
        // lParam.
        wasDown = (m.keys[vk] & 0x80) != 0;
        wm::SetKey(vk, down);
        // Flipping the lowest bit gives the other side's key: VK_LSHIFT 0xA0 becomes VK_RSHIFT
        // 0xA1. So letting go of the left Shift with the right one held leaves VK_SHIFT down.
        if (UINT g = wm::Generic(vk))
            wm::SetKey(g, down || wm::Down(m.keys, static_cast<int>(vk ^ 1)));
        // A generic key counts as the left one, which keeps the sided entries in step with it.
        if (vk == VK_SHIFT)
            wm::SetKey(VK_LSHIFT, down);
        if (vk == VK_CONTROL)
            wm::SetKey(VK_LCONTROL, down);
        if (vk == VK_MENU)
            wm::SetKey(VK_LMENU, down);
        // Gathered after this key is applied, from the generic entries for all but the Windows
        // keys, which have none.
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
        // A match uses up the press: it returns without queuing a key message, though the key
        // table has changed. The release is not matched and is queued as usual.
        if (hotkeys::Find(mods, vk, &owner, &pid, &tid, &id)) {
            // Modifiers in the low word, key in the high one: Ctrl+F5 gives 0x00740002.
            const LPARAM lp = MAKELPARAM(mods, vk);
            if (owner)
                PostMessageA(owner, WM_HOTKEY, static_cast<WPARAM>(id), lp);
            else if (pid == GetCurrentProcessId())
                PostThreadMessageA(tid, WM_HOTKEY, static_cast<WPARAM>(id), lp);
            return;
        }
    }
    // Taken afresh, since the lock was free during the hot-key step; the focus is read now.
    wm::Lock lock;
    auto& m = wm::M();
    auto* target = wm::Find(m.focus);
    // Without a focus window the active one gets the key, as a system key message.
    const bool noFocus = target == nullptr;
    if (!target)
        target = wm::Find(m.active);
    if (!target || !target->queue)
        return;
    const bool alt = wm::Down(m.keys, VK_MENU);
    const bool ctrl = wm::Down(m.keys, VK_CONTROL);
    // Alt with Ctrl held counts as ordinary typing. VK_MENU is named apart because at its release
    // Alt is already up in the table, and the message must still be WM_SYSKEYUP.
    const bool sys = (alt && !ctrl) || vk == VK_F10 || (vk == VK_MENU) || noFocus;
    wm::QueuedInput in;
    in.mouse = false;
    in.msg.hwnd = target->hwnd;
    in.msg.message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    in.msg.wParam = vk;
    // Repeat count 1 with the scan code from bit 16. For 'A', scan 0x1E, a fresh press gives
    // 0x001E0001 and its release 0xC01E0001, with bits 30 and 31 set.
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
    // A copy taken after the change, so it shows this key in its new state and later input doesn't
    // alter it.
    in.keys = m.keys;
    // An empty string still sets the flag: it says that the press types nothing, which differs
    // from null.
    if (down && characters) {
        in.hasCharacters = true;
        in.characters = characters;
    }
    wm::QueueInput(*target->queue, in);
}

// Posts text as WM_CHAR alone, one message per byte, with no key messages and no change to the key
// table. The target is chosen once, before the first byte.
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
    // The unsigned cast keeps bytes from 0x80 up from being sign-extended: 0xE9 arrives as 0xE9.
    for (const char* c = characters; *c; ++c)
        PostMessageA(target, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(*c)), 1);
}

} // namespace telvio::user

// ---- keys ----

SHORT GetKeyState(int vk) {
    // Fetched before the lock is taken, here as in GetKeyboardState and TranslateMessage.
    auto q = wm::CurrentQueue();
    wm::Lock lock;
    // The queue's table fits the input the thread has reached; the system's is used until the
    // queue has a valid one.
    const auto& keys = q->keysValid ? q->keys : wm::M().keys;
    const BYTE k = keys[static_cast<size_t>(vk & 0xFF)];
    // A key that is down gives 0xFF80, negative as a SHORT, so callers can test the sign; the
    // toggle is bit 0, so Caps Lock held and on gives 0xFF81.
    return static_cast<SHORT>(((k & 0x80) ? 0xFF80 : 0) | (k & 0x01));
}

// Reads the system's table, not the queue's. Bit 0 tells of a press since the last call and is
// cleared by reading: a quick tap between two calls gives 1, and the next call 0. That mark is
// shared, so one caller's query clears it for the others.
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
    // The whole table is copied, so the caller's buffer must hold 256 bytes.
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
        // CharFor without Shift gives 'a' for this key, so letters are answered with their own
        // code, 'A' as 65.
        if (code >= 'A' && code <= 'Z')
            return code;
        return static_cast<UINT>(static_cast<unsigned char>(c));
    }
    default:
        return 0;
    }
}

// Returns TRUE for any of the four key messages, even when no character comes of it, and FALSE for
// others. Only presses are translated; the key message itself is left as it is.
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
    // Ctrl with Alt does not count as Ctrl, so characters that a layout puts on that pair still
    // come through. Ctrl alone passes over the layout's characters and takes CharFor's control
    // code.
    const bool ctrl = wm::Down(keys, VK_CONTROL) && !wm::Down(keys, VK_MENU);
    const bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
    // The display's keyboard layout said what this press types; else the platform's own (US) layout does.
    const bool fromLayout = q->lastKeyHasCharacters && !ctrl && q->lastKey.message == msg->message &&
                            q->lastKey.wParam == msg->wParam && q->lastKey.lParam == msg->lParam &&
                            q->lastKey.time == msg->time && q->lastKey.hwnd == msg->hwnd;
    std::string characters;
    // The characters belong to the last key kept in the queue, so all five compared fields must
    // match; a message altered by the caller falls back to CharFor.
    if (fromLayout) {
        characters = q->lastKeyCharacters;
    } else if (const char c = wm::CharFor(static_cast<UINT>(msg->wParam), shift, caps, ctrl)) {
        characters.assign(1, c);
    }
    if (characters.empty())
        return TRUE;
    // The copy keeps the key's window, time, position and lParam; message and wParam are replaced.
    MSG ch = *msg;
    ch.message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    // The characters come next, in order.
    for (auto it = characters.rbegin(); it != characters.rend(); ++it) {
        ch.wParam = static_cast<WPARAM>(static_cast<unsigned char>(*it));
        // Pushed to the front in reverse: for "ab", b goes in first and a before it, so a is read
        // first.
        q->posted.push_front(ch);
    }
    wm::Wake(*q);
    return TRUE;
}

// ---- hot keys ----

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
    // A window must belong to the calling thread, as the hot key is registered under that thread's
    // ID.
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
        // Without a window, WM_HOTKEY is posted to the thread itself, so its queue is fetched
        // here; the result isn't needed.
        wm::CurrentQueue();
    }
    // Dropped before the check, so the flag is accepted but does not reach the registered
    // modifiers.
    modifiers &= ~static_cast<UINT>(MOD_NOREPEAT);
    // A modifier bit left over is refused, and so is a key outside 1 to 0xFF; InjectKey cuts keys
    // to eight bits, so a larger one could not match.
    if ((modifiers & ~static_cast<UINT>(MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN)) || vk == 0 || vk > 0xFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return hotkeys::Register(hwnd, GetCurrentThreadId(), id, modifiers, vk) ? TRUE : FALSE;
}

// The window has to exist still, and the calling thread's ID goes along with the id, as it did at
// registration.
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
