// The list box's record and geometry: its styles, its owner and notifications, row heights, scrolling and
// the integral height.
#include "listbox_internal.h"

#include <algorithm>

namespace telvio::user::wm::listbox {

// Computes which rows of a list box are visible and where they lie, and reports events to the
// window that answers for it. The geometry hangs on s->top, the first row shown: ItemRect and
// ItemAt measure from it, and SetTop changes it, clamped by MaxTop, then updates the scroll bar
// and repaints. Lists with one row height work by division, while LBS_OWNERDRAWVARIABLE lists add
// up the items' own heights.
ListState* S(HWND hwnd) {
    return ctl::StateOf<ListState>(hwnd);
}

bool OwnerDraw(const ListState* s) {
    return (s->style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0;
}
bool HasStrings(const ListState* s) {
    return !OwnerDraw(s) || (s->style & LBS_HASSTRINGS);
}
bool MultiSel(const ListState* s) {
    return (s->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
}
bool Variable(const ListState* s) {
    return (s->style & LBS_OWNERDRAWVARIABLE) != 0;
}
int Count(const ListState* s) {
    return static_cast<int>(s->items.size());
}
bool Valid(const ListState* s, int i) {
    return i >= 0 && i < Count(s);
}

Owner OwnerOf(HWND hwnd, const ListState* s) {
    Owner o;
    // Inside a combo box, notifications go to the combo and drawing requests to the combo's
    // parent, under the combo's id.
    if (s->combo) {
        o.notify = s->combo;
        o.owner = GetParent(s->combo);
        o.type = ODT_COMBOBOX;
        o.id = static_cast<UINT>(GetDlgCtrlID(s->combo));
        o.item = s->combo;
    } else {
        o.notify = GetParent(hwnd);
        o.owner = o.notify;
        o.id = static_cast<UINT>(GetDlgCtrlID(hwnd));
        o.item = hwnd;
    }
    return o;
}

void Notify(HWND hwnd, const ListState* s, WORD code) {
    // Focus changes are reported even without LBS_NOTIFY; other codes need the style.
    const bool always = code == LBN_SETFOCUS || code == LBN_KILLFOCUS;
    if (!always && !(s->style & LBS_NOTIFY))
        return;
    const Owner o = OwnerOf(hwnd, s);
    if (o.notify)
        SendMessageA(o.notify, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
}

int ClientHeight(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    return r.bottom - r.top;
}

// The variable case indexes items, so i must be valid; the fixed one never looks at i.
int HeightOf(const ListState* s, int i) {
    return Variable(s) ? s->items[static_cast<size_t>(i)].height : s->itemHeight;
}

// How many items, from the top, are seen whole (at least one).
int PageSize(HWND hwnd, const ListState* s) {
    const int h = ClientHeight(hwnd);
    if (!Variable(s))
        return std::max(1, h / std::max(1, s->itemHeight));
    int used = 0, n = 0;
    for (int i = s->top; i < Count(s); ++i) {
        used += HeightOf(s, i);
        if (used > h)
            break;
        ++n;
    }
    return std::max(1, n);
}

int MaxTop(HWND hwnd, const ListState* s) {
    if (!Variable(s))
        return std::max(0, Count(s) - PageSize(hwnd, s));
    // The smallest top that still shows the last item whole.
    const int h = ClientHeight(hwnd);
    // Heights 20, 30, 40 in a client of 60: 40 fits, 70 does not, so top ends at 2. A last item
    // taller than the client leaves top at Count, which the min below brings back to the last
    // index.
    int used = 0, top = Count(s);
    while (top > 0 && used + HeightOf(s, top - 1) <= h) {
        used += HeightOf(s, top - 1);
        --top;
    }
    return std::min(top, std::max(0, Count(s) - 1));
}

RECT ItemRect(HWND hwnd, const ListState* s, int i) {
    RECT c;
    GetClientRect(hwnd, &c);
    int y = 0;
    if (!Variable(s)) {
        y = (i - s->top) * s->itemHeight;
    } else if (i >= s->top) {
        for (int k = s->top; k < i; ++k)
            y += HeightOf(s, k);
    } else {
        for (int k = i; k < s->top; ++k)
            y -= HeightOf(s, k);
    }
    return {c.left, y, c.right, y + HeightOf(s, i)};
}

// The item under a client point, or -1 below the last one.
int ItemAt(HWND hwnd, const ListState* s, POINT pt, bool* outside) {
    RECT c;
    GetClientRect(hwnd, &c);
    if (outside)
        *outside = !PtInRect(&c, pt);
    int y = 0;
    for (int i = s->top; i < Count(s); ++i) {
        const int h = HeightOf(s, i);
        // In the first pass any negative y lands here and gives the row above top, or 0.
        if (pt.y < y + h)
            return pt.y < 0 ? std::max(0, s->top - 1) : i;
        y += h;
    }
    return -1;
}

void UpdateScroll(HWND hwnd, ListState* s) {
    if (!(GetWindowLongA(hwnd, GWL_STYLE) & WS_VSCROLL) && !(s->style & WS_VSCROLL))
        return;
    UINT mask = SIF_RANGE | SIF_PAGE | SIF_POS;
    if (s->style & LBS_DISABLENOSCROLL)
        mask |= SIF_DISABLENOSCROLL;
    // The range ends at the last index, not at the count: 10 items with a page of 6 give 0 to 9,
    // whose highest position 9 - 6 + 1 = 4 equals MaxTop.
    SCROLLINFO si{sizeof(si), mask, 0, std::max(0, Count(s) - 1), static_cast<UINT>(PageSize(hwnd, s)), s->top, 0};
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

void Redraw(HWND hwnd) {
    InvalidateRect(hwnd, nullptr, TRUE);
}

void SetTop(HWND hwnd, ListState* s, int top) {
    top = std::clamp(top, 0, MaxTop(hwnd, s));
    if (top == s->top)
        return;
    s->top = top;
    UpdateScroll(hwnd, s);
    Redraw(hwnd);
}

void EnsureVisible(HWND hwnd, ListState* s, int i) {
    if (!Valid(s, i))
        return;
    if (i < s->top) {
        SetTop(hwnd, s, i);
        return;
    }
    const RECT r = ItemRect(hwnd, s, i);
    if (r.bottom <= ClientHeight(hwnd))
        return;
    int top = s->top;
    if (!Variable(s)) {
        top = i - PageSize(hwnd, s) + 1;
    } else {
        // used holds the heights below top. With heights 20, 30, 40, 10, i = 3 and a client of 60,
        // 10 + 40 fits and adding 30 does not, so top becomes 2 and item 3 is the lowest row seen
        // whole.
        int used = 0;
        top = i;
        while (top > 0 && used + HeightOf(s, top) + HeightOf(s, top - 1) <= ClientHeight(hwnd)) {
            used += HeightOf(s, top);
            --top;
        }
    }
    SetTop(hwnd, s, top);
}

void AdjustIntegralHeight(HWND hwnd, const ListState* s) {
    if ((s->style & (LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWVARIABLE)) || s->itemHeight <= 0)
        return;
    const int h = ClientHeight(hwnd);
    const int extra = h % s->itemHeight;
    // A client of 100 with rows of 16 has 4 to spare, so the window shrinks by 4 and six rows fit
    // exactly; a client no taller than one row stays as it is.
    if (extra == 0 || h <= s->itemHeight)
        return;
    RECT w;
    GetWindowRect(hwnd, &w);
    SetWindowPos(hwnd, nullptr, 0, 0, w.right - w.left, w.bottom - w.top - extra,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace telvio::user::wm::listbox
