// The edit control's record and layout: the lines of the text, positions of characters, the scroll bars
// and keeping the caret in view.
#include "edit_internal.h"

#include <algorithm>
#include <string>

namespace telvio::user::wm::edit {

// Splits the control's text into the lines kept in its state and converts between character
// indices, line numbers and client coordinates. Layout fills s->lines from the text, style, font
// and width, and the functions that find or place a character read that table, so Layout has to
// run after a change of the text and before them. Widths are measured on the string from Shown,
// which keeps the text's indices. ScrollCaret moves firstLine and scrollX until the caret is in
// view, then has the scroll bar and the window updated.
EditState* S(HWND hwnd) {
    return ctl::StateOf<EditState>(hwnd);
}

bool Multi(HWND hwnd) {
    return (ctl::StyleOf(hwnd) & ES_MULTILINE) != 0;
}

bool InCombo(HWND hwnd) {
    HWND parent = GetParent(hwnd);
    if (!parent || GetDlgCtrlID(hwnd) != kComboEditId)
        return false;
    // A longer class name is cut to 15 characters, which still cannot equal the 8 of "ComboBox".
    char cls[16] = {};
    GetClassNameA(parent, cls, sizeof(cls));
    return SameName(cls, "ComboBox");
}

// The anchor may lie behind the caret after a backward selection: anchor 7 and caret 3 give the
// range 3 to 7, with the end excluded.
int SelStart(const EditState* s) {
    return std::min(s->anchor, s->caret);
}
int SelEnd(const EditState* s) {
    return std::max(s->anchor, s->caret);
}

// What is shown for the text: the password character in place of every character of a password field.
std::string Shown(HWND hwnd, const EditState* s) {
    // One character for one, so an index into the text is also an index into the shown string. A
    // multi-line control shows its text even with ES_PASSWORD.
    if ((ctl::StyleOf(hwnd) & ES_PASSWORD) && !Multi(hwnd) && s->passwordChar)
        return std::string(s->text.size(), s->passwordChar);
    return s->text;
}

RECT FormatRect(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    r.left += kMargin;
    // In a client area narrower than the margins the width becomes 0, not negative.
    r.right = std::max(r.left, r.right - kMargin);
    if (!Multi(hwnd)) {
        if (const EditState* s = S(hwnd)) {
            // The rectangle of a single line is the one text row, cut off at the bottom of the
            // client area.
            r.top = TextTop(hwnd, s);
            r.bottom = std::min<LONG>(r.bottom, r.top + LineHeight(s));
        }
    }
    return r;
}

int LineHeight(const EditState* s) {
    return ctl::TextHeight(s->font);
}

// A single line stands in the middle of a field taller than the line, as a text beside the field does.
int TextTop(HWND hwnd, const EditState* s) {
    if (Multi(hwnd))
        return 0;
    RECT r;
    GetClientRect(hwnd, &r);
    // A client height of 30 with a line of 16 gives 7. A field lower than its line would give a
    // negative offset and gets 0, so the top of the text stays visible.
    return std::max(0, static_cast<int>(r.bottom - r.top - LineHeight(s)) / 2);
}

// Rebuilds the table as start and length pairs in ascending order. At least one line is stored
// even for empty text, which the lookups by line rely on. Break characters belong to no line:
// "ab\r\ncd" gives {0,2} and {4,2}.
void Layout(HWND hwnd, EditState* s) {
    s->lines.clear();
    if (!Multi(hwnd)) {
        s->lines.push_back({0, static_cast<int>(s->text.size())});
        return;
    }
    const bool wrap = !(ctl::StyleOf(hwnd) & ES_AUTOHSCROLL);
    const RECT fr = FormatRect(hwnd);
    const int width = fr.right - fr.left;
    MeasureDC m(hwnd, s->font);
    const std::string& t = s->text;
    const int n = static_cast<int>(t.size());
    int start = 0;
    for (;;) {
        int end = start;
        while (end < n && t[static_cast<size_t>(end)] != '\r' && t[static_cast<size_t>(end)] != '\n')
            ++end;
        // Soft breaks inside this hard line.
        int from = start;
        while (wrap && width > 0 && from < end && m.Width(t.data() + from, end - from) > width) {
            // Finds how many characters fit. The rest up to end is known to be too wide, so fit
            // stops before end and t[brk] below is a character of this hard line.
            int fit = from;
            while (fit < end && m.Width(t.data() + from, fit + 1 - from) <= width)
                ++fit;
            int brk = fit;
            // Goes back to a place beside a space. With "hello world" and room for 8 characters,
            // brk goes from 8 to 6 and the first line is "hello " with its space.
            while (brk > from && t[static_cast<size_t>(brk)] != ' ' && t[static_cast<size_t>(brk - 1)] != ' ')
                --brk;
            // A word wider than the line is broken where it stops fitting. Taking at least one
            // character keeps the loop moving when not even one fits.
            if (brk == from)
                brk = std::max(fit, from + 1);
            // Spaces at the break belong to neither line. If they reach the end of the hard line,
            // an empty line follows.
            int next = brk;
            while (next < end && t[static_cast<size_t>(next)] == ' ')
                ++next;
            s->lines.push_back({from, brk - from});
            from = next;
        }
        s->lines.push_back({from, end - from});
        if (end >= n)
            break;
        // CR followed by LF is one break of two characters; a lone CR or LF is a break of one.
        start =
            end +
            ((t[static_cast<size_t>(end)] == '\r' && end + 1 < n && t[static_cast<size_t>(end + 1)] == '\n') ? 2 : 1);
        // Text that ends in a break gets an empty last line, so the caret has a line to stand on
        // after it.
        if (start >= n) {
            s->lines.push_back({n, 0});
            break;
        }
    }
}

int LineOf(const EditState* s, int index) {
    int line = 0;
    for (size_t i = 0; i < s->lines.size(); ++i) {
        if (s->lines[i].start <= index)
            line = static_cast<int>(i);
        else
            break;
    }
    return line;
}

int VisibleLines(HWND hwnd, const EditState* s) {
    RECT r;
    GetClientRect(hwnd, &r);
    // Counts whole lines, so a height of 50 with lines of 16 gives 3. The minimum of 1 keeps the
    // scrolling arithmetic valid in a very low window.
    return std::max(1, (r.bottom - r.top) / LineHeight(s));
}

int LineX(HWND hwnd, const EditState* s, const MeasureDC& m, const std::string& shown, const Line& line) {
    const RECT fr = FormatRect(hwnd);
    const DWORD align = ctl::StyleOf(hwnd) & (ES_CENTER | ES_RIGHT);
    const int w = m.Width(shown.data() + line.start, line.length);
    const int room = fr.right - fr.left;
    int x = fr.left - s->scrollX;
    if (w < room) {
        if (align == ES_CENTER)
            x = fr.left + (room - w) / 2;
        else if (align == ES_RIGHT)
            x = fr.right - w;
    }
    return x;
}

POINT PosFromChar(HWND hwnd, const EditState* s, int index) {
    MeasureDC m(hwnd, s->font);
    const std::string shown = Shown(hwnd, s);
    const int li = LineOf(s, index);
    const Line& line = s->lines[static_cast<size_t>(li)];
    // An index inside a line break or among spaces dropped at a soft break is placed at the end of
    // its line.
    const int in = std::clamp(index - line.start, 0, line.length);
    const int x = LineX(hwnd, s, m, shown, line) + m.Width(shown.data() + line.start, in);
    const int y = TextTop(hwnd, s) + (li - s->firstLine) * LineHeight(s);
    return {x, y};
}

int CharFromPos(HWND hwnd, const EditState* s, POINT pt) {
    const int lh = LineHeight(s);
    pt.y -= TextTop(hwnd, s);
    // Division rounds toward zero, so a point just above the text would count as the first visible
    // line. The explicit -1 picks the line before it, which lets a drag upward reach hidden lines.
    int li = s->firstLine + (pt.y < 0 ? -1 : pt.y / lh);
    li = std::clamp(li, 0, static_cast<int>(s->lines.size()) - 1);
    const Line& line = s->lines[static_cast<size_t>(li)];
    MeasureDC m(hwnd, s->font);
    const std::string shown = Shown(hwnd, s);
    const int x0 = LineX(hwnd, s, m, shown, line);
    int best = line.start;
    // Looks for the nearest gap between characters. With gaps at 0, 8 and 16, x = 5 gives the gap
    // at 8; on a tie the earlier one stays.
    int bestDist = std::abs(pt.x - x0);
    for (int i = 1; i <= line.length; ++i) {
        const int x = x0 + m.Width(shown.data() + line.start, i);
        const int d = std::abs(pt.x - x);
        if (d < bestDist) {
            best = line.start + i;
            bestDist = d;
        }
    }
    return best;
}

void UpdateScrollBars(HWND hwnd, EditState* s) {
    if (!Multi(hwnd) || !(ctl::StyleOf(hwnd) & WS_VSCROLL))
        return;
    SCROLLINFO si{sizeof(si),
                  SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                  0,
                  static_cast<int>(s->lines.size()) - 1,
                  static_cast<UINT>(VisibleLines(hwnd, s)),
                  s->firstLine,
                  0};
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

void Redraw(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
}

void ScrollCaret(HWND hwnd, EditState* s) {
    const DWORD style = ctl::StyleOf(hwnd);
    const RECT fr = FormatRect(hwnd);
    const int room = fr.right - fr.left;
    bool changed = false;
    if (Multi(hwnd)) {
        const int li = LineOf(s, s->caret);
        const int visible = VisibleLines(hwnd, s);
        if (li < s->firstLine) {
            s->firstLine = li;
            changed = true;
        } else if (li >= s->firstLine + visible) {
            s->firstLine = li - visible + 1;
            changed = true;
        }
    }
    if (!Multi(hwnd) || (style & ES_AUTOHSCROLL)) {
        MeasureDC m(hwnd, s->font);
        const std::string shown = Shown(hwnd, s);
        const Line& line = s->lines[static_cast<size_t>(LineOf(s, s->caret))];
        const int cx = m.Width(shown.data() + line.start, s->caret - line.start);
        const int lineWidth = m.Width(shown.data() + line.start, line.length);
        int next = s->scrollX;
        // Past an edge the view jumps a third of the room further, so that typing on does not
        // scroll at each character. With room 90, scrollX 0 and the caret at 120, next becomes 61.
        if (cx < next)
            next = std::max(0, cx - room / 3);
        else if (cx > next + room - 1)
            next = cx - room + 1 + room / 3;
        next = std::clamp(next, 0, std::max(0, lineWidth - room + 2));
        // In a room of almost no width the steps above can pass the caret; this brings it back to
        // the left edge.
        if (cx < next)
            next = cx;
        if (next != s->scrollX) {
            s->scrollX = next;
            changed = true;
        }
    }
    if (changed) {
        UpdateScrollBars(hwnd, s);
        Redraw(hwnd);
    }
}

} // namespace telvio::user::wm::edit
