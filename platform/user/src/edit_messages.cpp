// The edit control's EM_ messages: the selection, the limit, lines, read-only, modified, password, undo,
// scrolling and positions.
#include "edit_internal.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace telvio::user::wm::edit {

// Answers the EM_ messages and WM_UNDO from the control's state and hands other messages to
// DefWindowProcA. Changes of text go through Replace and Undo and selections through SetSel, so
// their filters, limits and notifications hold here too. The line queries read s->lines as the
// last Layout left it and count on at least one line being there. Read-only and password mode live
// in the window style, where the painting and editing code looks them up.
LRESULT EditMessage(HWND hwnd, EditState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case EM_GETSEL: {
        const DWORD a = static_cast<DWORD>(SelStart(s)), b = static_cast<DWORD>(SelEnd(s));
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = a;
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = b;
        // The pointers receive the full values, while the packed result stops at 65535 for each
        // half: a selection from 10 to 70000 returns 10 and 65535.
        return MAKELRESULT(std::min<DWORD>(a, 0xFFFF), std::min<DWORD>(b, 0xFFFF));
    }
    case EM_SETSEL: {
        const int n = static_cast<int>(s->text.size());
        int a = static_cast<int>(wParam), b = static_cast<int>(lParam);
        // A start of -1 removes the selection and leaves the caret where it is.
        if (a == -1) {
            SetSel(hwnd, s, s->caret, s->caret);
            return 0;
        }
        if (a < -1)
            a = n;
        // A negative end means the end of the text, so 0 and -1 select everything.
        if (b < 0)
            b = n;
        // The first value becomes the anchor and the second the caret, unsorted; SetSel brings
        // both into the text.
        SetSel(hwnd, s, a, b);
        return 0;
    }
    case EM_REPLACESEL:
        // wParam decides whether the change can be undone. The parent is notified in either case.
        if (lParam)
            Replace(hwnd, s, reinterpret_cast<const char*>(lParam), wParam != 0, true);
        return 0;
    case EM_LIMITTEXT:
        // Zero asks for the largest limit, and larger requests are cut to it. Text already over a
        // new limit stays; Replace applies the limit to later insertions.
        s->limit = wParam ? static_cast<UINT>(std::min<WPARAM>(wParam, kDefaultLimit)) : kDefaultLimit;
        return 0;
    case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(s->limit);
    case EM_GETLINECOUNT:
        return static_cast<LRESULT>(s->lines.size());
    case EM_LINEINDEX: {
        // Here -1 means the line of the caret, whereas EM_LINEFROMCHAR takes the start of the
        // selection.
        const int line = static_cast<int>(wParam) == -1 ? LineOf(s, s->caret) : static_cast<int>(wParam);
        if (line < 0 || line >= static_cast<int>(s->lines.size()))
            return -1;
        return s->lines[static_cast<size_t>(line)].start;
    }
    case EM_LINEFROMCHAR: {
        const int index = static_cast<int>(wParam) == -1 ? SelStart(s) : static_cast<int>(wParam);
        return LineOf(s, std::clamp(index, 0, static_cast<int>(s->text.size())));
    }
    case EM_LINELENGTH: {
        if (static_cast<int>(wParam) == -1) {
            // The characters of the selected lines that are not selected.
            const Line& first = s->lines[static_cast<size_t>(LineOf(s, SelStart(s)))];
            const Line& last = s->lines[static_cast<size_t>(LineOf(s, SelEnd(s)))];
            // With lines {0,5} and {7,5} and a selection from 2 to 9, this is 2 before it plus 3
            // after it, so 5. The lower bound of 0 covers a selection that ends beyond the line's
            // last character, inside its break.
            return (SelStart(s) - first.start) + std::max(0, last.start + last.length - SelEnd(s));
        }
        // wParam is a character index here, not a line number.
        const int index = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s->text.size()));
        return s->lines[static_cast<size_t>(LineOf(s, index))].length;
    }
    case EM_GETLINE: {
        char* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer)
            return 0;
        WORD size = 0;
        // The caller passes the buffer's size in its first WORD, which has to be read before the
        // text overwrites it.
        std::memcpy(&size, buffer, sizeof(size));
        const int line = Multi(hwnd) ? static_cast<int>(wParam) : 0;
        if (line < 0 || line >= static_cast<int>(s->lines.size()))
            return 0;
        const Line& l = s->lines[static_cast<size_t>(line)];
        const int n = std::min<int>(size, l.length);
        std::memcpy(buffer, s->text.data() + l.start, static_cast<size_t>(n));
        // The terminator is written if there is room for it. A line of 5 characters in a buffer of
        // 5 gets none, so the caller has to go by the returned count.
        if (n < size)
            buffer[n] = 0;
        return n;
    }
    case EM_SETREADONLY: {
        const DWORD style = ctl::StyleOf(hwnd);
        SetWindowLongA(hwnd, GWL_STYLE,
                       static_cast<LONG>(wParam ? (style | ES_READONLY) : (style & ~static_cast<DWORD>(ES_READONLY))));
        Redraw(hwnd);
        return TRUE;
    }
    case EM_GETMODIFY:
        return s->modified ? TRUE : FALSE;
    case EM_SETMODIFY:
        s->modified = wParam != 0;
        return 0;
    case EM_SETPASSWORDCHAR: {
        s->passwordChar = static_cast<char>(wParam);
        const DWORD style = ctl::StyleOf(hwnd);
        SetWindowLongA(hwnd, GWL_STYLE,
                       static_cast<LONG>(wParam ? (style | ES_PASSWORD) : (style & ~static_cast<DWORD>(ES_PASSWORD))));
        // The replacement characters have other widths, so the caret may have left the view.
        // ScrollCaret redraws when it scrolls, hence the separate Redraw.
        ScrollCaret(hwnd, s);
        Redraw(hwnd);
        return 0;
    }
    case EM_GETPASSWORDCHAR:
        return (ctl::StyleOf(hwnd) & ES_PASSWORD) ? static_cast<unsigned char>(s->passwordChar) : 0;
    case EM_UNDO:
    case WM_UNDO: {
        // Taken before Undo, which saves the current text as the next undo step and so leaves
        // canUndo set.
        const bool could = s->canUndo;
        if (!ReadOnly(hwnd))
            Undo(hwnd, s);
        return could ? TRUE : FALSE;
    }
    case EM_CANUNDO:
        return s->canUndo ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
        s->canUndo = false;
        s->undoText.clear();
        return 0;
    case EM_SCROLLCARET:
        ScrollCaret(hwnd, s);
        return TRUE;
    case EM_GETFIRSTVISIBLELINE:
        return Multi(hwnd) ? s->firstLine : 0;
    case EM_LINESCROLL:
        if (!Multi(hwnd))
            return FALSE;
        // Scrolling stops with the last line at the top, so the view keeps at least one line.
        s->firstLine =
            std::clamp(s->firstLine + static_cast<int>(lParam), 0, std::max(0, static_cast<int>(s->lines.size()) - 1));
        UpdateScrollBars(hwnd, s);
        Redraw(hwnd);
        return TRUE;
    case EM_POSFROMCHAR: {
        // An index equal to the length is valid and gives the place after the last character.
        if (static_cast<int>(wParam) < 0 || static_cast<size_t>(wParam) > s->text.size())
            return -1;
        const POINT p = PosFromChar(hwnd, s, static_cast<int>(wParam));
        // A line scrolled out above the view has a negative y, so the caller must read the halves
        // as signed 16-bit values.
        return MAKELRESULT(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
    }
    case EM_CHARFROMPOS: {
        // Read as signed, since a point left of or above the client area has negative coordinates.
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const int index = CharFromPos(hwnd, s, p);
        // The line is counted from the start of the text, not from the first visible line.
        return MAKELRESULT(static_cast<WORD>(index), static_cast<WORD>(LineOf(s, index)));
    }
    case EM_GETRECT:
        if (lParam)
            *reinterpret_cast<RECT*>(lParam) = FormatRect(hwnd);
        return 0;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm::edit
