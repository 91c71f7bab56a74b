// The edit control's caret and keys: moves by character, word and line, deletion, and typed characters.
#include "edit_internal.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace telvio::user::wm::edit {

// Turns keys and typed characters into caret moves and text changes. KeyDown covers navigation and
// deletion, Char covers typing and the Ctrl letters. The word and step helpers only compute an
// index; MoveCaret then sets the selection and scrolls to it, while changes go through Replace,
// which works on the selection. Cut, copy, paste and undo are sent as messages to the field
// itself, so they follow the same rules as when a program sends them. For word moves, bytes from
// 0xC0 up count as letters.
bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0xC0;
}

namespace {

// Skips separators first and then the word, to land on a word's start: in "one two", 6 goes to 4,
// and 4 goes to 0.
int WordLeft(const EditState* s, int p) {
    const std::string& t = s->text;
    while (p > 0 && !IsWordChar(t[static_cast<size_t>(p - 1)]))
        --p;
    while (p > 0 && IsWordChar(t[static_cast<size_t>(p - 1)]))
        --p;
    return p;
}

// Skips the rest of the word and then the separators, so it stops where the next word starts: in
// "one two", 0 goes to 4.
int WordRight(const EditState* s, int p) {
    const std::string& t = s->text;
    const int n = static_cast<int>(t.size());
    while (p < n && IsWordChar(t[static_cast<size_t>(p)]))
        ++p;
    while (p < n && !IsWordChar(t[static_cast<size_t>(p)]))
        ++p;
    return p;
}

// One step of the caret over a character (a CR LF pair is one step).
int StepLeft(const EditState* s, int p) {
    if (p <= 0)
        return 0;
    // In "a\r\nb" the step from 3 goes to 1, so the caret never rests inside the pair.
    if (p >= 2 && s->text[static_cast<size_t>(p - 1)] == '\n' && s->text[static_cast<size_t>(p - 2)] == '\r')
        return p - 2;
    return p - 1;
}
int StepRight(const EditState* s, int p) {
    const int n = static_cast<int>(s->text.size());
    if (p >= n)
        return n;
    if (p + 1 < n && s->text[static_cast<size_t>(p)] == '\r' && s->text[static_cast<size_t>(p + 1)] == '\n')
        return p + 2;
    return p + 1;
}

} // namespace

// Every move forgets the remembered column unless keepX is set, as it is for vertical moves. With
// extend the anchor stays and only the caret end travels.
void MoveCaret(HWND hwnd, EditState* s, int to, bool extend, bool keepX) {
    if (!keepX)
        s->desiredX = -1;
    SetSel(hwnd, s, extend ? s->anchor : to, to);
    ScrollCaret(hwnd, s);
}

void KeyDown(HWND hwnd, EditState* s, WPARAM vk) {
    const bool shift = ctl::ShiftDown();
    const bool ctrl = ctl::ControlDown();
    const bool multi = Multi(hwnd);
    switch (vk) {
    case VK_LEFT:
        // Without Shift an existing selection collapses to its left edge instead of stepping on
        // from the caret, even with Ctrl held.
        if (!shift && SelStart(s) != SelEnd(s))
            MoveCaret(hwnd, s, SelStart(s), false);
        else
            MoveCaret(hwnd, s, ctrl ? WordLeft(s, s->caret) : StepLeft(s, s->caret), shift);
        break;
    case VK_RIGHT:
        if (!shift && SelStart(s) != SelEnd(s))
            MoveCaret(hwnd, s, SelEnd(s), false);
        else
            MoveCaret(hwnd, s, ctrl ? WordRight(s, s->caret) : StepRight(s, s->caret), shift);
        break;
    case VK_HOME:
        if (ctrl || !multi)
            MoveCaret(hwnd, s, 0, shift);
        else
            MoveCaret(hwnd, s, s->lines[static_cast<size_t>(LineOf(s, s->caret))].start, shift);
        break;
    case VK_END:
        if (ctrl || !multi) {
            MoveCaret(hwnd, s, static_cast<int>(s->text.size()), shift);
        } else {
            const Line& l = s->lines[static_cast<size_t>(LineOf(s, s->caret))];
            // The length leaves out the line break, so End stops in front of it.
            MoveCaret(hwnd, s, l.start + l.length, shift);
        }
        break;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
        if (!multi) {
            // In a single-line field Up and Down act as Left and Right, and the page keys do
            // nothing.
            if (vk == VK_UP || vk == VK_DOWN)
                MoveCaret(hwnd, s, vk == VK_UP ? StepLeft(s, s->caret) : StepRight(s, s->caret), shift);
            break;
        }
        const int page = VisibleLines(hwnd, s);
        const int delta = vk == VK_UP ? -1 : vk == VK_DOWN ? 1 : vk == VK_PRIOR ? -page : page;
        const POINT at = PosFromChar(hwnd, s, s->caret);
        // The column is taken once, at the first vertical move, so passing through a short line
        // does not pull the caret left for good.
        if (s->desiredX < 0)
            s->desiredX = at.x;
        const int line = std::clamp(LineOf(s, s->caret) + delta, 0, static_cast<int>(s->lines.size()) - 1);
        if (vk == VK_PRIOR || vk == VK_NEXT) {
            const int maxFirst = std::max(0, static_cast<int>(s->lines.size()) - page);
            // The view moves before y is worked out below, because y is relative to the first line
            // shown.
            s->firstLine = std::clamp(s->firstLine + delta, 0, maxFirst);
            UpdateScrollBars(hwnd, s);
            Redraw(hwnd);
        }
        const int y = (line - s->firstLine) * LineHeight(s) + LineHeight(s) / 2;
        const int to = CharFromPos(hwnd, s, {s->desiredX, y});
        MoveCaret(hwnd, s, to, shift, true);
        break;
    }
    case VK_DELETE:
        if (ReadOnly(hwnd))
            break;
        if (shift) {
            SendMessageA(hwnd, WM_CUT, 0, 0);
            break;
        }
        // With nothing selected, the next character becomes the selection and Replace deletes it,
        // a CR LF pair as one. At the end of the text anchor and caret stay equal.
        if (SelStart(s) == SelEnd(s))
            s->anchor = StepRight(s, s->caret);
        Replace(hwnd, s, "", true, true);
        break;
    case VK_INSERT:
        if (ctrl)
            SendMessageA(hwnd, WM_COPY, 0, 0);
        else if (shift)
            SendMessageA(hwnd, WM_PASTE, 0, 0);
        break;
    default:
        break;
    }
}

// The Ctrl letters come before the read-only test, so selecting all and copying work in a
// read-only field; WM_CUT and WM_PASTE test for it themselves.
void Char(HWND hwnd, EditState* s, unsigned char c) {
    const DWORD style = ctl::StyleOf(hwnd);
    switch (c) {
    case 1: // Ctrl+A
        SetSel(hwnd, s, 0, static_cast<int>(s->text.size()));
        return;
    case 3: // Ctrl+C
        SendMessageA(hwnd, WM_COPY, 0, 0);
        return;
    case 22: // Ctrl+V
        SendMessageA(hwnd, WM_PASTE, 0, 0);
        return;
    case 24: // Ctrl+X
        SendMessageA(hwnd, WM_CUT, 0, 0);
        return;
    case 26: // Ctrl+Z
        SendMessageA(hwnd, WM_UNDO, 0, 0);
        return;
    default:
        break;
    }
    if (style & ES_READONLY) {
        MessageBeep(0);
        return;
    }
    if (c == 8) {
        // Backspace selects the character before the caret, the mirror image of Delete.
        if (SelStart(s) == SelEnd(s))
            s->anchor = StepLeft(s, s->caret);
        Replace(hwnd, s, "", true, true);
        return;
    }
    if (c == '\r' || c == '\n') {
        if (!(style & ES_MULTILINE)) {
            MessageBeep(0);
            return;
        }
        // Either character is stored as a CR LF pair, the form the step helpers treat as one
        // position.
        Replace(hwnd, s, "\r\n", true, true);
        return;
    }
    if (c == '\t') {
        // A single-line field drops the tab without a beep.
        if (style & ES_MULTILINE)
            Replace(hwnd, s, "\t", true, true);
        return;
    }
    // Other control codes, Escape among them, are ignored in silence.
    if (c < 32 || c == 0x7F)
        return;
    if ((style & ES_NUMBER) && !std::isdigit(c)) {
        MessageBeep(0);
        return;
    }
    // A false answer means the limit or the width was reached and nothing was inserted, which the
    // beep tells the user.
    if (!Replace(hwnd, s, std::string(1, static_cast<char>(c)), true, true))
        MessageBeep(0);
}

} // namespace telvio::user::wm::edit
