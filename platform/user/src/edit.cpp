// The standard "Edit" class: single- and multi-line text fields with selection, a caret, one level of undo,
// and a process-wide clipboard for cut, copy and paste.
#include "ctlcommon.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace telvio::user::wm {

namespace {

constexpr UINT kDefaultLimit = 0x7FFFFFFE;
constexpr int kMargin = 1;

// The platform has no clipboard API; the edit controls of the process share this one.
std::mutex& ClipboardMutex() {
    static std::mutex m;
    return m;
}
std::string& ClipboardText() {
    static std::string text;
    return text;
}

struct Line {
    int start = 0;
    int length = 0; // without the line break
};

struct EditState {
    std::string text;
    int anchor = 0;
    int caret = 0;
    UINT limit = kDefaultLimit;
    bool modified = false;
    char passwordChar = '*';
    bool canUndo = false;
    std::string undoText;
    int undoAnchor = 0;
    int undoCaret = 0;
    HFONT font = nullptr;
    int scrollX = 0;   // pixels
    int firstLine = 0; // multi-line
    bool focused = false;
    bool selecting = false;
    int desiredX = -1; // for Up/Down
    std::vector<Line> lines;
};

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
    char cls[16] = {};
    GetClassNameA(parent, cls, sizeof(cls));
    return SameName(cls, "ComboBox");
}

int SelStart(const EditState* s) {
    return std::min(s->anchor, s->caret);
}
int SelEnd(const EditState* s) {
    return std::max(s->anchor, s->caret);
}

// A DC of the control with its font selected, for measuring.
class MeasureDC {
public:
    MeasureDC(HWND hwnd, HFONT font) : hwnd_(hwnd), dc_(GetDC(hwnd)) { old_ = SelectObject(dc_, ctl::FontOr(font)); }
    ~MeasureDC() {
        SelectObject(dc_, old_);
        ReleaseDC(hwnd_, dc_);
    }
    MeasureDC(const MeasureDC&) = delete;
    MeasureDC& operator=(const MeasureDC&) = delete;
    HDC dc() const { return dc_; }
    int Width(const char* text, int n) const {
        if (n <= 0)
            return 0;
        SIZE sz{};
        GetTextExtentPoint32A(dc_, text, n, &sz);
        return sz.cx;
    }

private:
    HWND hwnd_;
    HDC dc_;
    HGDIOBJ old_;
};

// What is shown for the text: the password character in place of every character of a password field.
std::string Shown(HWND hwnd, const EditState* s) {
    if ((ctl::StyleOf(hwnd) & ES_PASSWORD) && !Multi(hwnd) && s->passwordChar)
        return std::string(s->text.size(), s->passwordChar);
    return s->text;
}

RECT FormatRect(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    r.left += kMargin;
    r.right = std::max(r.left, r.right - kMargin);
    return r;
}

int LineHeight(const EditState* s) {
    return ctl::TextHeight(s->font);
}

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
            int fit = from;
            while (fit < end && m.Width(t.data() + from, fit + 1 - from) <= width)
                ++fit;
            int brk = fit;
            while (brk > from && t[static_cast<size_t>(brk)] != ' ' && t[static_cast<size_t>(brk - 1)] != ' ')
                --brk;
            if (brk == from)
                brk = std::max(fit, from + 1);
            int next = brk;
            while (next < end && t[static_cast<size_t>(next)] == ' ')
                ++next;
            s->lines.push_back({from, brk - from});
            from = next;
        }
        s->lines.push_back({from, end - from});
        if (end >= n)
            break;
        start =
            end +
            ((t[static_cast<size_t>(end)] == '\r' && end + 1 < n && t[static_cast<size_t>(end + 1)] == '\n') ? 2 : 1);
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
    const int in = std::clamp(index - line.start, 0, line.length);
    const int x = LineX(hwnd, s, m, shown, line) + m.Width(shown.data() + line.start, in);
    const int y = (li - s->firstLine) * LineHeight(s);
    return {x, y};
}

int CharFromPos(HWND hwnd, const EditState* s, POINT pt) {
    const int lh = LineHeight(s);
    int li = s->firstLine + (pt.y < 0 ? -1 : pt.y / lh);
    li = std::clamp(li, 0, static_cast<int>(s->lines.size()) - 1);
    const Line& line = s->lines[static_cast<size_t>(li)];
    MeasureDC m(hwnd, s->font);
    const std::string shown = Shown(hwnd, s);
    const int x0 = LineX(hwnd, s, m, shown, line);
    int best = line.start;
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
        if (cx < next)
            next = std::max(0, cx - room / 3);
        else if (cx > next + room - 1)
            next = cx - room + 1 + room / 3;
        next = std::clamp(next, 0, std::max(0, lineWidth - room + 2));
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

// The window's own text follows the field's, for what looks at windows from outside (the window directory is
// shared with other processes, so a password field shows nothing there).
void MirrorText(HWND hwnd, const EditState* s) {
    const bool secret = (ctl::StyleOf(hwnd) & ES_PASSWORD) && !(ctl::StyleOf(hwnd) & ES_MULTILINE);
    DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(secret ? "" : s->text.c_str()));
}

void SetSel(HWND hwnd, EditState* s, int anchor, int caret) {
    const int n = static_cast<int>(s->text.size());
    anchor = std::clamp(anchor, 0, n);
    caret = std::clamp(caret, 0, n);
    // A position between CR and LF is not a place.
    auto fix = [&](int p) {
        if (p > 0 && p < n && s->text[static_cast<size_t>(p - 1)] == '\r' && s->text[static_cast<size_t>(p)] == '\n')
            return p - 1;
        return p;
    };
    anchor = fix(anchor);
    caret = fix(caret);
    if (anchor == s->anchor && caret == s->caret)
        return;
    s->anchor = anchor;
    s->caret = caret;
    Redraw(hwnd);
}

void SaveUndo(EditState* s) {
    s->undoText = s->text;
    s->undoAnchor = s->anchor;
    s->undoCaret = s->caret;
    s->canUndo = true;
}

// The control's filters for typed or pasted text.
std::string Filter(HWND hwnd, std::string in) {
    const DWORD style = ctl::StyleOf(hwnd);
    if (!(style & ES_MULTILINE)) {
        const size_t br = in.find_first_of("\r\n");
        if (br != std::string::npos)
            in.resize(br);
    }
    for (char& c : in) {
        if (style & ES_UPPERCASE)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (style & ES_LOWERCASE)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return in;
}

// Puts `in` in place of the selection. False when nothing could be put (limit or width reached).
bool Replace(HWND hwnd, EditState* s, std::string in, bool undoable, bool notify) {
    in = Filter(hwnd, std::move(in));
    const int start = SelStart(s);
    const int end = SelEnd(s);
    const size_t kept = s->text.size() - static_cast<size_t>(end - start);
    bool full = false;
    if (kept + in.size() > s->limit) {
        const size_t room = s->limit > kept ? s->limit - kept : 0;
        in.resize(room);
        if (room > 0 && in.back() == '\r')
            in.pop_back(); // never split a line break
        full = true;
    }
    std::string next = s->text;
    next.replace(static_cast<size_t>(start), static_cast<size_t>(end - start), in);
    const DWORD style = ctl::StyleOf(hwnd);
    if (!(style & ES_MULTILINE) && !(style & ES_AUTOHSCROLL) && !in.empty()) {
        // Without automatic scrolling a field takes only what it can show.
        const std::string shown = (style & ES_PASSWORD) ? std::string(next.size(), s->passwordChar) : next;
        MeasureDC m(hwnd, s->font);
        const RECT fr = FormatRect(hwnd);
        if (m.Width(shown.data(), static_cast<int>(shown.size())) > fr.right - fr.left) {
            ctl::NotifyCommand(hwnd, EN_MAXTEXT);
            return false;
        }
    }
    if ((style & ES_MULTILINE) && !(style & (ES_AUTOVSCROLL | WS_VSCROLL)) && !in.empty()) {
        // Without automatic vertical scrolling a field takes no more lines than it shows.
        std::swap(s->text, next);
        Layout(hwnd, s);
        const bool fits = static_cast<int>(s->lines.size()) <= VisibleLines(hwnd, s);
        std::swap(s->text, next);
        Layout(hwnd, s);
        if (!fits) {
            ctl::NotifyCommand(hwnd, EN_MAXTEXT);
            return false;
        }
    }
    if (in.empty() && start == end) {
        if (full)
            ctl::NotifyCommand(hwnd, EN_MAXTEXT);
        return false;
    }
    if (undoable)
        SaveUndo(s);
    s->text = std::move(next);
    s->anchor = s->caret = start + static_cast<int>(in.size());
    s->modified = true;
    Layout(hwnd, s);
    MirrorText(hwnd, s);
    if (notify)
        ctl::NotifyCommand(hwnd, EN_UPDATE);
    UpdateScrollBars(hwnd, s);
    ScrollCaret(hwnd, s);
    Redraw(hwnd);
    if (notify)
        ctl::NotifyCommand(hwnd, EN_CHANGE);
    if (full)
        ctl::NotifyCommand(hwnd, EN_MAXTEXT);
    return true;
}

void SetText(HWND hwnd, EditState* s, const char* text) {
    std::string t = text ? text : "";
    if (!Multi(hwnd)) {
        const size_t br = t.find_first_of("\r\n");
        if (br != std::string::npos)
            t.resize(br);
    }
    s->text = std::move(t);
    s->anchor = s->caret = 0;
    s->scrollX = 0;
    s->firstLine = 0;
    s->modified = false;
    s->canUndo = false;
    s->undoText.clear();
    Layout(hwnd, s);
    MirrorText(hwnd, s);
    UpdateScrollBars(hwnd, s);
    Redraw(hwnd);
}

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0xC0;
}

int WordLeft(const EditState* s, int p) {
    const std::string& t = s->text;
    while (p > 0 && !IsWordChar(t[static_cast<size_t>(p - 1)]))
        --p;
    while (p > 0 && IsWordChar(t[static_cast<size_t>(p - 1)]))
        --p;
    return p;
}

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

void MoveCaret(HWND hwnd, EditState* s, int to, bool extend, bool keepX = false) {
    if (!keepX)
        s->desiredX = -1;
    SetSel(hwnd, s, extend ? s->anchor : to, to);
    ScrollCaret(hwnd, s);
}

void Copy(HWND hwnd, const EditState* s) {
    if ((ctl::StyleOf(hwnd) & ES_PASSWORD) && !Multi(hwnd))
        return; // a password is never handed out
    const int a = SelStart(s), b = SelEnd(s);
    if (a == b)
        return;
    std::lock_guard<std::mutex> guard(ClipboardMutex());
    ClipboardText() = s->text.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
}

bool ReadOnly(HWND hwnd) {
    return (ctl::StyleOf(hwnd) & ES_READONLY) != 0;
}

void Undo(HWND hwnd, EditState* s) {
    if (!s->canUndo)
        return;
    std::string text = s->undoText;
    const int a = s->undoAnchor, c = s->undoCaret;
    SaveUndo(s); // undoing again brings the change back
    s->text = std::move(text);
    s->anchor = a;
    s->caret = c;
    s->modified = true;
    Layout(hwnd, s);
    MirrorText(hwnd, s);
    ctl::NotifyCommand(hwnd, EN_UPDATE);
    UpdateScrollBars(hwnd, s);
    ScrollCaret(hwnd, s);
    Redraw(hwnd);
    ctl::NotifyCommand(hwnd, EN_CHANGE);
}

void KeyDown(HWND hwnd, EditState* s, WPARAM vk) {
    const bool shift = ctl::ShiftDown();
    const bool ctrl = ctl::ControlDown();
    const bool multi = Multi(hwnd);
    switch (vk) {
    case VK_LEFT:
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
            MoveCaret(hwnd, s, l.start + l.length, shift);
        }
        break;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
        if (!multi) {
            if (vk == VK_UP || vk == VK_DOWN)
                MoveCaret(hwnd, s, vk == VK_UP ? StepLeft(s, s->caret) : StepRight(s, s->caret), shift);
            break;
        }
        const int page = VisibleLines(hwnd, s);
        const int delta = vk == VK_UP ? -1 : vk == VK_DOWN ? 1 : vk == VK_PRIOR ? -page : page;
        const POINT at = PosFromChar(hwnd, s, s->caret);
        if (s->desiredX < 0)
            s->desiredX = at.x;
        const int line = std::clamp(LineOf(s, s->caret) + delta, 0, static_cast<int>(s->lines.size()) - 1);
        if (vk == VK_PRIOR || vk == VK_NEXT) {
            const int maxFirst = std::max(0, static_cast<int>(s->lines.size()) - page);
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
        Replace(hwnd, s, "\r\n", true, true);
        return;
    }
    if (c == '\t') {
        if (style & ES_MULTILINE)
            Replace(hwnd, s, "\t", true, true);
        return;
    }
    if (c < 32 || c == 0x7F)
        return;
    if ((style & ES_NUMBER) && !std::isdigit(c)) {
        MessageBeep(0);
        return;
    }
    if (!Replace(hwnd, s, std::string(1, static_cast<char>(c)), true, true))
        MessageBeep(0);
}

void Paint(HWND hwnd, EditState* s) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT r;
    GetClientRect(hwnd, &r);
    const DWORD style = ctl::StyleOf(hwnd);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    HGDIOBJ oldFont = SelectObject(hdc, ctl::FontOr(s->font));
    const UINT colorMsg = (!enabled || (style & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    HBRUSH back = ctl::ParentColor(hwnd, hdc, colorMsg);
    FillRect(hdc, &r, back);
    if (!enabled)
        SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(hdc, TRANSPARENT);
    const COLORREF textColor = GetTextColor(hdc);
    const std::string shown = Shown(hwnd, s);
    const int lh = LineHeight(s);
    const bool showSel = s->focused || (style & ES_NOHIDESEL);
    const int a = SelStart(s), b = SelEnd(s);
    MeasureDC m(hwnd, s->font);
    const int visible = VisibleLines(hwnd, s) + 1;
    const int last = std::min(static_cast<int>(s->lines.size()), s->firstLine + visible);
    for (int li = s->firstLine; li < last; ++li) {
        const Line& line = s->lines[static_cast<size_t>(li)];
        const int y = (li - s->firstLine) * lh;
        const int x0 = LineX(hwnd, s, m, shown, line);
        const char* base = shown.data() + line.start;
        const int selFrom = std::clamp(a - line.start, 0, line.length);
        const int selTo = std::clamp(b - line.start, 0, line.length);
        TextOutA(hdc, x0, y, base, line.length);
        if (showSel && selTo > selFrom) {
            const int sx = x0 + m.Width(base, selFrom);
            const int ex = x0 + m.Width(base, selTo);
            RECT sel{sx, y, ex, y + lh};
            FillRect(hdc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            TextOutA(hdc, sx, y, base + selFrom, selTo - selFrom);
            SetTextColor(hdc, textColor);
        }
    }
    if (s->focused) {
        const POINT c = PosFromChar(hwnd, s, s->caret);
        if (c.y >= 0 && c.y < r.bottom) {
            // In the gap before the character, not over its first column.
            const int x = std::max<int>(0, c.x - 1);
            RECT caret{x, c.y, x + 1, c.y + lh};
            HBRUSH brush = CreateSolidBrush(textColor);
            FillRect(hdc, &caret, brush);
            DeleteObject(brush);
        }
    }
    SelectObject(hdc, oldFont);
    EndPaint(hwnd, &ps);
}

LRESULT GetDlgCode(HWND hwnd, LPARAM lParam) {
    LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    if (!Multi(hwnd))
        return code;
    code |= DLGC_WANTALLKEYS;
    if (const auto* msg = reinterpret_cast<const MSG*>(lParam)) {
        if (msg->message == WM_KEYDOWN) {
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
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE: {
        auto* state = new EditState();
        ctl::SetStateOf(hwnd, state);
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName))
            state->text = cs->lpszName;
        if (!(cs && (cs->style & ES_MULTILINE))) {
            const size_t br = state->text.find_first_of("\r\n");
            if (br != std::string::npos)
                state->text.resize(br);
        }
        const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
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
        return 1;
    case WM_SIZE:
        Layout(hwnd, s);
        UpdateScrollBars(hwnd, s);
        Redraw(hwnd);
        return 0;
    case WM_SETTEXT:
        SetText(hwnd, s, reinterpret_cast<const char*>(lParam));
        if (!Multi(hwnd)) {
            ctl::NotifyCommand(hwnd, EN_UPDATE);
            ctl::NotifyCommand(hwnd, EN_CHANGE);
        }
        return TRUE;
    case WM_GETTEXT: {
        char* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer || wParam == 0)
            return 0;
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
            if (altArrow || listKey)
                return SendMessageA(GetParent(hwnd), msg, wParam, lParam);
        }
        if (msg == WM_SYSKEYDOWN)
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        KeyDown(hwnd, s, wParam);
        return 0;
    case WM_CHAR:
        if (InCombo(hwnd) && (wParam == '\r' || wParam == 27))
            return 0;
        Char(hwnd, s, static_cast<unsigned char>(wParam));
        return 0;
    case WM_LBUTTONDOWN: {
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        const int at = CharFromPos(hwnd, s, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        MoveCaret(hwnd, s, at, (wParam & MK_SHIFT) != 0);
        s->selecting = true;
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
            s->selecting = false;
            if (GetCapture() == hwnd)
                ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        s->selecting = false;
        return 0;
    case WM_LBUTTONDBLCLK: {
        const int at = CharFromPos(hwnd, s, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        int from = at, to = at;
        const std::string& t = s->text;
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
            const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            for (int i = 0; i < std::abs(notches) * 3; ++i)
                SendMessageA(hwnd, WM_VSCROLL, notches > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CUT:
        if (ReadOnly(hwnd) || ((ctl::StyleOf(hwnd) & ES_PASSWORD) && !Multi(hwnd)))
            return 0;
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
    case EM_GETSEL: {
        const DWORD a = static_cast<DWORD>(SelStart(s)), b = static_cast<DWORD>(SelEnd(s));
        if (wParam)
            *reinterpret_cast<DWORD*>(wParam) = a;
        if (lParam)
            *reinterpret_cast<DWORD*>(lParam) = b;
        return MAKELRESULT(std::min<DWORD>(a, 0xFFFF), std::min<DWORD>(b, 0xFFFF));
    }
    case EM_SETSEL: {
        const int n = static_cast<int>(s->text.size());
        int a = static_cast<int>(wParam), b = static_cast<int>(lParam);
        if (a == -1) {
            SetSel(hwnd, s, s->caret, s->caret);
            return 0;
        }
        if (a < -1)
            a = n;
        if (b < 0)
            b = n;
        SetSel(hwnd, s, a, b);
        return 0;
    }
    case EM_REPLACESEL:
        if (lParam)
            Replace(hwnd, s, reinterpret_cast<const char*>(lParam), wParam != 0, true);
        return 0;
    case EM_LIMITTEXT:
        s->limit = wParam ? static_cast<UINT>(std::min<WPARAM>(wParam, kDefaultLimit)) : kDefaultLimit;
        return 0;
    case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(s->limit);
    case EM_GETLINECOUNT:
        return static_cast<LRESULT>(s->lines.size());
    case EM_LINEINDEX: {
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
            return (SelStart(s) - first.start) + std::max(0, last.start + last.length - SelEnd(s));
        }
        const int index = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s->text.size()));
        return s->lines[static_cast<size_t>(LineOf(s, index))].length;
    }
    case EM_GETLINE: {
        char* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer)
            return 0;
        WORD size = 0;
        std::memcpy(&size, buffer, sizeof(size));
        const int line = Multi(hwnd) ? static_cast<int>(wParam) : 0;
        if (line < 0 || line >= static_cast<int>(s->lines.size()))
            return 0;
        const Line& l = s->lines[static_cast<size_t>(line)];
        const int n = std::min<int>(size, l.length);
        std::memcpy(buffer, s->text.data() + l.start, static_cast<size_t>(n));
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
        ScrollCaret(hwnd, s);
        Redraw(hwnd);
        return 0;
    }
    case EM_GETPASSWORDCHAR:
        return (ctl::StyleOf(hwnd) & ES_PASSWORD) ? static_cast<unsigned char>(s->passwordChar) : 0;
    case EM_UNDO:
    case WM_UNDO: {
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
        s->firstLine =
            std::clamp(s->firstLine + static_cast<int>(lParam), 0, std::max(0, static_cast<int>(s->lines.size()) - 1));
        UpdateScrollBars(hwnd, s);
        Redraw(hwnd);
        return TRUE;
    case EM_POSFROMCHAR: {
        if (static_cast<int>(wParam) < 0 || static_cast<size_t>(wParam) > s->text.size())
            return -1;
        const POINT p = PosFromChar(hwnd, s, static_cast<int>(wParam));
        return MAKELRESULT(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
    }
    case EM_CHARFROMPOS: {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        const int index = CharFromPos(hwnd, s, p);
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

} // namespace telvio::user::wm
