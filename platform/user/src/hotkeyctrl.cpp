// The hot-key control "msctls_hotkey32": takes a key combination from the keyboard and shows it as text.
#include "ctlcommon.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace telvio::user::wm {

namespace {

// Turns key messages into a virtual key with modifier flags, kept in a per-window state that is
// created on WM_NCCREATE and handed to ctl::EndState on WM_NCDESTROY. While no key is chosen, held
// follows the modifiers that are down; a key press then fixes vk and mods and resets held.
// Describe makes the text for both painting and WM_GETTEXT, so the two agree.
struct HotKeyState {
    BYTE vk = 0;
    BYTE mods = 0;
    WORD invalid = 0;     // HKCOMB_* combinations not allowed
    WORD replacement = 0; // HOTKEYF_* used in their place
    BYTE held = 0;        // modifiers down while no key is set yet
    HFONT font = nullptr;
    bool focused = false;
};

HotKeyState* S(HWND hwnd) {
    return ctl::StateOf<HotKeyState>(hwnd);
}

// Larger sets are tested first because each test ignores further modifiers: Shift and Alt must
// give HKCOMB_SA, not HKCOMB_A. The result is one flag, ready to be masked with the invalid set.
WORD Combination(BYTE mods) {
    const bool sh = mods & HOTKEYF_SHIFT, c = mods & HOTKEYF_CONTROL, a = mods & HOTKEYF_ALT;
    if (sh && c && a)
        return HKCOMB_SCA;
    if (c && a)
        return HKCOMB_CA;
    if (sh && a)
        return HKCOMB_SA;
    if (sh && c)
        return HKCOMB_SC;
    if (a)
        return HKCOMB_A;
    if (c)
        return HKCOMB_C;
    if (sh)
        return HKCOMB_S;
    return HKCOMB_NONE;
}

std::string KeyName(BYTE vk) {
    // Virtual keys of digits and letters equal their ASCII codes, so the value is itself the
    // character.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return std::string(1, static_cast<char>(vk));
    if (vk >= VK_F1 && vk <= VK_F1 + 23)
        return "F" + std::to_string(vk - VK_F1 + 1);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return "Num " + std::to_string(vk - VK_NUMPAD0);
    switch (vk) {
    case VK_SPACE:
        return "Space";
    case VK_BACK:
        return "Backspace";
    case VK_TAB:
        return "Tab";
    case VK_RETURN:
        return "Enter";
    case VK_ESCAPE:
        return "Esc";
    case VK_PRIOR:
        return "Page Up";
    case VK_NEXT:
        return "Page Down";
    case VK_END:
        return "End";
    case VK_HOME:
        return "Home";
    case VK_LEFT:
        return "Left";
    case VK_UP:
        return "Up";
    case VK_RIGHT:
        return "Right";
    case VK_DOWN:
        return "Down";
    case VK_INSERT:
        return "Insert";
    case VK_DELETE:
        return "Delete";
    case VK_PAUSE:
        return "Pause";
    case VK_MULTIPLY:
        return "Num *";
    case VK_ADD:
        return "Num +";
    case VK_SUBTRACT:
        return "Num -";
    case VK_DECIMAL:
        return "Num Del";
    case VK_DIVIDE:
        return "Num /";
    case VK_OEM_PLUS:
        return "=";
    case VK_OEM_MINUS:
        return "-";
    case VK_OEM_COMMA:
        return ",";
    case VK_OEM_PERIOD:
        return ".";
    default: {
        // The fallback takes four characters and a terminator, such as "0xBA", so eight bytes are
        // enough.
        char buffer[8];
        std::snprintf(buffer, sizeof(buffer), "0x%02X", vk);
        return buffer;
    }
    }
}

// With no key set the text keeps its trailing separator, as in "Ctrl + Shift + ", to show that a
// key is still awaited. HOTKEYF_EXT is not shown.
std::string Describe(const HotKeyState* s) {
    const BYTE mods = s->vk ? s->mods : s->held;
    if (!s->vk && !mods)
        return "None";
    std::string t;
    if (mods & HOTKEYF_CONTROL)
        t += "Ctrl + ";
    if (mods & HOTKEYF_SHIFT)
        t += "Shift + ";
    if (mods & HOTKEYF_ALT)
        t += "Alt + ";
    if (s->vk)
        t += KeyName(s->vk);
    return t;
}

// The high bit of GetKeyState means down, as of the input this thread has read. HOTKEYF_EXT is not
// set here; it comes from the key message.
BYTE HeldModifiers() {
    BYTE m = 0;
    if (GetKeyState(VK_SHIFT) & 0x8000)
        m |= HOTKEYF_SHIFT;
    if (GetKeyState(VK_CONTROL) & 0x8000)
        m |= HOTKEYF_CONTROL;
    if (GetKeyState(VK_MENU) & 0x8000)
        m |= HOTKEYF_ALT;
    return m;
}

// For changes made by the user; HKM_SETHOTKEY repaints without sending EN_CHANGE.
void Changed(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
    ctl::NotifyCommand(hwnd, EN_CHANGE);
}

void Paint(HWND hwnd, HotKeyState* s) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT r;
    GetClientRect(hwnd, &r);
    HGDIOBJ old = SelectObject(hdc, ctl::FontOr(s->font));
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    HBRUSH back = ctl::ParentColor(hwnd, hdc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    FillRect(hdc, &r, back);
    // Set after ParentColor, since the parent may choose a text colour on the same device context.
    if (!enabled)
        SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(hdc, TRANSPARENT);
    const std::string t = Describe(s);
    SIZE sz{};
    GetTextExtentPoint32A(hdc, t.c_str(), static_cast<int>(t.size()), &sz);
    // A key longer than the field ends in an ellipsis clear of the edge, so a cut key is not read as another.
    RECT text{r.left + 1, r.top + 1, r.right - 4, r.bottom};
    DrawTextA(hdc, t.c_str(), static_cast<int>(t.size()), &text,
              DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // Keeps the caret beside the visible text when that is cut. In a field 100 wide the text runs
    // from 1 to 96, so a string measuring 140 counts as 95 and the caret is drawn at 96. The inner
    // maximum covers a field too narrow for any text.
    sz.cx = std::min<LONG>(sz.cx, std::max<LONG>(0, text.right - text.left));
    if (s->focused) {
        RECT caret{r.left + 1 + sz.cx, r.top + 1, r.left + 2 + sz.cx, r.top + 1 + sz.cy};
        HBRUSH b = CreateSolidBrush(GetTextColor(hdc));
        FillRect(hdc, &caret, b);
        DeleteObject(b);
    }
    SelectObject(hdc, old);
    EndPaint(hwnd, &ps);
}

} // namespace

LRESULT CALLBACK HotKeyCtrlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HotKeyState* s = S(hwnd);
    // Messages can arrive before WM_NCCREATE or after the state has ended, and the cases below use
    // s unchecked.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new HotKeyState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        // Paint fills the whole client area itself, so erasing first would only add flicker.
        return 1;
    case WM_GETDLGCODE:
        // Tab is not asked for, so a dialog can still use it to move the focus.
        return DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        s->focused = msg == WM_SETFOCUS;
        // A modifier released while another window has the focus sends no key-up here, so held
        // would go stale.
        s->held = 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        const BYTE vk = static_cast<BYTE>(wParam);
        if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_LSHIFT || vk == VK_RSHIFT ||
            vk == VK_LCONTROL || vk == VK_RCONTROL || vk == VK_LMENU || vk == VK_RMENU) {
            if (!s->vk || s->held == 0) {
                s->held = HeldModifiers();
                // Pressing a modifier after a finished combination starts a new one, so the old
                // key is dropped and the owner told.
                if (s->vk) {
                    s->vk = 0;
                    s->mods = 0;
                    Changed(hwnd);
                } else {
                    InvalidateRect(hwnd, nullptr, TRUE);
                }
            }
            return 0;
        }
        // Read afresh instead of from held, which misses modifiers already down when the focus
        // arrived.
        BYTE mods = HeldModifiers();
        // Backspace, Delete and Space alone clear the control.
        if (!mods && (vk == VK_BACK || vk == VK_DELETE || vk == VK_SPACE)) {
            s->vk = 0;
            s->mods = 0;
            s->held = 0;
            Changed(hwnd);
            return 0;
        }
        // If HKCOMB_NONE is invalid and the replacement is Ctrl with Alt, a plain A becomes Ctrl +
        // Alt + A. The replacement is not checked against the rules again.
        if (s->invalid & Combination(mods))
            mods = static_cast<BYTE>(s->replacement & (HOTKEYF_SHIFT | HOTKEYF_CONTROL | HOTKEYF_ALT));
        // Bit 24 marks an extended key, such as an arrow outside the numeric pad. It is added
        // after the replacement, which would otherwise overwrite it.
        if (lParam & (1 << 24))
            mods |= HOTKEYF_EXT;
        s->vk = vk;
        s->mods = mods;
        s->held = 0;
        Changed(hwnd);
        return 0;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP:
        // Once a key is set, letting go of the modifiers must not alter the combination.
        if (!s->vk) {
            s->held = HeldModifiers();
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
        // The key was already taken on key-down; passing WM_SYSCHAR on could open a menu or beep.
        return 0;
    case HKM_SETHOTKEY:
        // The key is in the low byte and the modifiers in the high one, so Ctrl + A is 0x0241. The
        // rules of HKM_SETRULES are not applied here.
        s->vk = LOBYTE(LOWORD(wParam));
        s->mods = HIBYTE(LOWORD(wParam));
        s->held = 0;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case HKM_GETHOTKEY:
        return MAKEWORD(s->vk, s->mods);
    case HKM_SETRULES:
        s->invalid = static_cast<WORD>(wParam);
        s->replacement = LOWORD(lParam);
        return 0;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
        const std::string t = Describe(s);
        if (msg == WM_GETTEXTLENGTH)
            return static_cast<LRESULT>(t.size());
        char* buffer = reinterpret_cast<char*>(lParam);
        // A zero size must leave here, as wParam - 1 would wrap to a huge count.
        if (!buffer || wParam == 0)
            return 0;
        // The size includes the terminator: "Ctrl + A" into five bytes copies "Ctrl" and returns
        // 4.
        const size_t n = std::min<size_t>(wParam - 1, t.size());
        t.copy(buffer, n);
        buffer[n] = 0;
        return static_cast<LRESULT>(n);
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
