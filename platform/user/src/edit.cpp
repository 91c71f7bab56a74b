// The standard "Edit" class: single- and multi-line text fields with selection, a caret, one level of undo,
// and a process-wide clipboard for cut, copy and paste.
#include "edit_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace telvio::user::wm {

using namespace edit;

namespace {

// Runs the window procedure of an edit field. WM_NCCREATE attaches an EditState to the window,
// later messages work on that record, and WM_NCDESTROY ends it. The record's text is what
// WM_GETTEXT answers from, while the window's own text is a mirror for outside readers. A new size
// or font goes through Layout before UpdateScrollBars and any redraw. Inside a combo box, the list
// keys go to the parent before the field sees them.
LRESULT GetDlgCode(HWND hwnd, LPARAM lParam) {
    LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    if (!Multi(hwnd))
        return code;
    code |= DLGC_WANTALLKEYS;
    // The dialog manager may ask without a message; a multi-line field then claims all keys.
    if (const auto* msg = reinterpret_cast<const MSG*>(lParam)) {
        if (msg->message == WM_KEYDOWN) {
            // Giving up the flag for these keys lets Tab move the focus, Escape cancel and Enter
            // press the default button. ES_WANTRETURN keeps Enter as a line break.
            const DWORD style = ctl::StyleOf(hwnd);
            if ((msg->wParam == VK_RETURN && !(style & ES_WANTRETURN)) || msg->wParam == VK_ESCAPE ||
                msg->wParam == VK_TAB)
                code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS); // the dialog keeps these
        }
    }
    return code;
}

} // namespace

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    EditState* s = S(hwnd);
    // Without a record only the default handling can run; everything below may rely on s, except
    // WM_NCCREATE, which makes it.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE: {
        auto* state = new EditState();
        ctl::SetStateOf(hwnd, state);
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // The name can be a resource id packed into the pointer, which must not be read as a
        // string.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
            state->text = cs->lpszName;
        // A single-line field keeps only what stands before the first line break: "ab\r\ncd"
        // becomes "ab".
        if (!(cs && (cs->style & ES_MULTILINE))) {
            const size_t br = state->text.find_first_of("\r\n");
            if (br != std::string::npos)
                state->text.resize(br);
        }
        const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
        // Comes after the default handling, so that MirrorText has the last word on the window's
        // own text, which matters for password fields.
        MirrorText(hwnd, state);
        return r;
    }
    case WM_CREATE:
        Layout(hwnd, s);
        UpdateScrollBars(hwnd, s);
        return 0;
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        // Nonzero reports the background as dealt with, which leaves all drawing to WM_PAINT.
        return 1;
    case WM_SIZE:
        Layout(hwnd, s);
        UpdateScrollBars(hwnd, s);
        Redraw(hwnd);
        return 0;
    case WM_SETTEXT:
        SetText(hwnd, s, reinterpret_cast<const char*>(lParam));
        // Only a single-line field reports text set by the program, with EN_UPDATE ahead of
        // EN_CHANGE.
        if (!Multi(hwnd)) {
            ctl::NotifyCommand(hwnd, EN_UPDATE);
            ctl::NotifyCommand(hwnd, EN_CHANGE);
        }
        return TRUE;
    case WM_GETTEXT: {
        char* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer || wParam == 0)
            return 0;
        // The count in wParam includes the terminator: a buffer of 4 gets "hel" from "hello", and
        // the answer is 3.
        const size_t n = std::min<size_t>(wParam - 1, s->text.size());
        std::memcpy(buffer, s->text.data(), n);
        buffer[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(s->text.size());
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        Layout(hwnd, s);
        UpdateScrollBars(hwnd, s);
        if (lParam)
            Redraw(hwnd);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_GETDLGCODE:
        return GetDlgCode(hwnd, lParam);
    case WM_SETFOCUS:
        s->focused = true;
        Redraw(hwnd);
        ctl::NotifyCommand(hwnd, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        s->selecting = false;
        Redraw(hwnd);
        // The combo box hears of the loss before the field's own EN_KILLFOCUS, along with the
        // window that gets the focus.
        if (InCombo(hwnd))
            SendMessageA(GetParent(hwnd), ctl::kComboEditFocusLost, wParam, 0);
        ctl::NotifyCommand(hwnd, EN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        Redraw(hwnd);
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (InCombo(hwnd)) {
            // The combo box moves its list with these keys.
            const bool altArrow = msg == WM_SYSKEYDOWN && (wParam == VK_DOWN || wParam == VK_UP);
            const bool listKey =
                msg == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN || wParam == VK_PRIOR || wParam == VK_NEXT ||
                                      wParam == VK_F4 || wParam == VK_RETURN || wParam == VK_ESCAPE);
            // Returning here keeps the caret still while the list moves, and passes the parent's
            // answer back.
            if (altArrow || listKey)
                return SendMessageA(GetParent(hwnd), msg, wParam, lParam);
        }
        // Alt combinations belong to the system, such as Alt+F4, so KeyDown never sees them.
        if (msg == WM_SYSKEYDOWN)
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        KeyDown(hwnd, s, wParam);
        // What the field does not use (the media keys) the default handling turns into commands.
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CHAR:
        // The key press of Enter or Escape already went to the combo box. Its character is dropped
        // here, or Char would beep at an Enter in a single-line field.
        if (InCombo(hwnd) && (wParam == '\r' || wParam == 27))
            return 0;
        Char(hwnd, s, static_cast<unsigned char>(wParam));
        return 0;
    case WM_LBUTTONDOWN: {
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        const int at = CharFromPos(hwnd, s, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        // Shift keeps the old anchor, so the click extends the selection; a plain click sets both
        // ends.
        MoveCaret(hwnd, s, at, (wParam & MK_SHIFT) != 0);
        s->selecting = true;
        // With the capture the drag goes on receiving moves outside the window.
        SetCapture(hwnd);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s->selecting && GetCapture() == hwnd) {
            const int at = CharFromPos(hwnd, s, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            MoveCaret(hwnd, s, at, true);
        }
        return 0;
    case WM_LBUTTONUP:
        if (s->selecting) {
            // Cleared before ReleaseCapture, which itself brings WM_CAPTURECHANGED back to this
            // procedure.
            s->selecting = false;
            if (GetCapture() == hwnd)
                ReleaseCapture();
        }
        return 0;
    // Another window may take the capture in the middle of a drag; later moves must then no longer
    // extend the selection.
    case WM_CAPTURECHANGED:
        s->selecting = false;
        return 0;
    case WM_LBUTTONDBLCLK: {
        const int at = CharFromPos(hwnd, s, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        int from = at, to = at;
        const std::string& t = s->text;
        // Widens from the click to both ends of the word: in "foo bar" a click at 5 selects 4 to
        // 7. With no word character on either side the selection is empty.
        while (from > 0 && IsWordChar(t[static_cast<size_t>(from - 1)]))
            --from;
        while (to < static_cast<int>(t.size()) && IsWordChar(t[static_cast<size_t>(to)]))
            ++to;
        SetSel(hwnd, s, from, to);
        ScrollCaret(hwnd, s);
        return 0;
    }
    case WM_VSCROLL: {
        if (!Multi(hwnd))
            return 0;
        const int page = VisibleLines(hwnd, s);
        int first = s->firstLine;
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
            --first;
            break;
        case SB_LINEDOWN:
            ++first;
            break;
        case SB_PAGEUP:
            first -= page;
            break;
        case SB_PAGEDOWN:
            first += page;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            // The thumb position arrives as 16 bits and is read as signed; the clamp below turns a
            // negative one into 0.
            first = static_cast<short>(HIWORD(wParam));
            break;
        case SB_TOP:
            first = 0;
            break;
        case SB_BOTTOM:
            first = static_cast<int>(s->lines.size());
            break;
        default:
            return 0;
        }
        first = std::clamp(first, 0, std::max(0, static_cast<int>(s->lines.size()) - page));
        // A scroll that ends where it began neither redraws nor notifies.
        if (first != s->firstLine) {
            s->firstLine = first;
            UpdateScrollBars(hwnd, s);
            Redraw(hwnd);
            ctl::NotifyCommand(hwnd, EN_VSCROLL);
        }
        return 0;
    }
    case WM_MOUSEWHEEL:
        if (Multi(hwnd)) {
            // Three lines for each whole notch: a delta of -240 is two notches down and sends six
            // SB_LINEDOWN. Less than a full notch divides to 0 and does nothing.
            const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            for (int i = 0; i < std::abs(notches) * 3; ++i)
                SendMessageA(hwnd, WM_VSCROLL, notches > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CUT:
        // A single-line password field ignores the cut altogether, so its text is not deleted
        // either.
        if (ReadOnly(hwnd) || ((ctl::StyleOf(hwnd) & ES_PASSWORD) && !Multi(hwnd)))
            return 0;
        // The copy must come first, as Replace removes the selected text.
        Copy(hwnd, s);
        Replace(hwnd, s, "", true, true);
        return 0;
    case WM_COPY:
        Copy(hwnd, s);
        return 0;
    case WM_PASTE: {
        if (ReadOnly(hwnd))
            return 0;
        std::string text;
        {
            // The lock covers only the copy of the text. Replace notifies the parent, whose
            // handler may use the clipboard through another edit field, and this mutex cannot be
            // locked twice by one thread.
            std::lock_guard<std::mutex> guard(ClipboardMutex());
            text = ClipboardText();
        }
        if (!text.empty())
            Replace(hwnd, s, text, true, true);
        return 0;
    }
    case WM_CLEAR:
        if (!ReadOnly(hwnd))
            Replace(hwnd, s, "", true, true);
        return 0;
    default:
        // The EM_ messages, 0x00B0 to 0x00FF, and WM_UNDO.
        if ((msg >= EM_GETSEL && msg <= 0x00FF) || msg == WM_UNDO)
            return EditMessage(hwnd, s, msg, wParam, lParam);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
