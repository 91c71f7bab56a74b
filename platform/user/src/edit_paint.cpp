// Painting the edit control: the visible lines, the selection and the background.
#include "edit_internal.h"

#include <algorithm>
#include <string>

namespace telvio::user::wm::edit {

// Paints the whole client area in one pass: background, visible lines with the selection over
// them, then the caret. Places come from LineX and PosFromChar, the functions that also serve hit
// testing, so what is drawn agrees with where a click lands.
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
    // Set after the parent has chosen its colours, so a disabled field is grey whatever the parent
    // picked.
    if (!enabled)
        SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(hdc, TRANSPARENT);
    // Kept to restore the colour after a selected part and to draw the caret in it.
    const COLORREF textColor = GetTextColor(hdc);
    const std::string shown = Shown(hwnd, s);
    const int lh = LineHeight(s);
    const bool showSel = s->focused || (style & ES_NOHIDESEL);
    const int a = SelStart(s), b = SelEnd(s);
    MeasureDC m(hwnd, s->font);
    // One more line than fits whole, for the one cut off at the bottom.
    const int visible = VisibleLines(hwnd, s) + 1;
    const int last = std::min(static_cast<int>(s->lines.size()), s->firstLine + visible);
    for (int li = s->firstLine; li < last; ++li) {
        const Line& line = s->lines[static_cast<size_t>(li)];
        const int y = TextTop(hwnd, s) + (li - s->firstLine) * lh;
        const int x0 = LineX(hwnd, s, m, shown, line);
        const char* base = shown.data() + line.start;
        // The selection within this line: for 3 to 12, a line {5,4} is selected from 0 to 4. A
        // line outside the selection gets two equal ends and is skipped below.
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
        // A caret scrolled out above or below is not drawn.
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

} // namespace telvio::user::wm::edit
