// The edit control's text: the selection, replacing it through the control's filters and limit, one level
// of undo, and the clipboard the controls of the process share.
#include "edit_internal.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

namespace telvio::user::wm::edit {

std::mutex& ClipboardMutex() {
    static std::mutex m;
    return m;
}
std::string& ClipboardText() {
    static std::string text;
    return text;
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

namespace {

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

} // namespace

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

} // namespace telvio::user::wm::edit
