// The list box's mouse, keys and scrolling: picking with the mouse, moving with the keys, typing to find
// an item and the scroll bar.
#include "listbox_internal.h"

#include <algorithm>
#include <string>

namespace telvio::user::wm::listbox {

// The mouse picked item i (button down or moving with it down).
void MousePick(HWND hwnd, ListState* s, int i, WPARAM keys, bool press) {
    // Callers may pass -1 for a point below the last item; such a pick changes nothing.
    if (!Valid(s, i))
        return;
    if (!MultiSel(s)) {
        // SelectOne returns false when the same item is picked again, so moving within one row
        // sends no repeated LBN_SELCHANGE.
        if (SelectOne(hwnd, s, i))
            Notify(hwnd, s, LBN_SELCHANGE);
        return;
    }
    if (s->style & LBS_EXTENDEDSEL) {
        bool changed = false;
        // Ctrl alone toggles the one item and makes it the anchor, leaving the rest of the
        // selection as it was.
        if (press && (keys & MK_CONTROL) && !(keys & MK_SHIFT)) {
            auto& it = s->items[static_cast<size_t>(i)];
            it.selected = !it.selected;
            s->anchor = i;
            changed = true;
            Redraw(hwnd);
        } else if ((keys & MK_SHIFT) || !press) {
            // With no anchor yet, the range starts and ends at this item.
            if (s->anchor < 0)
                s->anchor = i;
            // A drag or a Shift click selects from the anchor to i, and the anchor stays put so
            // the range can grow or shrink. With anchor 2, dragging to 5 and back to 3 leaves 2 to
            // 3 selected. Ctrl keeps the items outside the range.
            changed = SetRange(hwnd, s, s->anchor, i, true, !(keys & MK_CONTROL));
        } else {
            // A plain press starts afresh: this item alone is selected and becomes the anchor for
            // a later Shift click or drag.
            s->anchor = i;
            changed = SetRange(hwnd, s, i, i, true, true);
        }
        SetCaret(hwnd, s, i);
        if (changed)
            Notify(hwnd, s, LBN_SELCHANGE);
        return;
    }
    if (!press) // a multiple-selection list toggles on presses only
        return;
    auto& it = s->items[static_cast<size_t>(i)];
    it.selected = !it.selected;
    s->caret = i;
    Redraw(hwnd);
    Notify(hwnd, s, LBN_SELCHANGE);
}

namespace {

// Moves to item i as the keyboard does in each mode: a single-selection list selects it, an
// extended one selects it or a range, and a plain multiple-selection list moves just the caret,
// leaving the toggling to the space bar.
void KeyTo(HWND hwnd, ListState* s, int i) {
    if (!Valid(s, i))
        return;
    const bool shift = ctl::ShiftDown(), ctrl = ctl::ControlDown();
    bool changed = false;
    if (!MultiSel(s)) {
        changed = SelectOne(hwnd, s, i);
    } else if (s->style & LBS_EXTENDEDSEL) {
        if (shift) {
            // The first Shift move anchors at the caret it leaves, so the item the user started
            // from is part of the range.
            if (s->anchor < 0)
                s->anchor = s->caret >= 0 ? s->caret : i;
            changed = SetRange(hwnd, s, s->anchor, i, true, !ctrl);
        } else if (!ctrl) {
            s->anchor = i;
            changed = SetRange(hwnd, s, i, i, true, true);
        }
        // Ctrl without Shift reaches this line with the selection untouched, so the caret can
        // travel to an item that Ctrl+Space then toggles.
        SetCaret(hwnd, s, i);
    } else {
        SetCaret(hwnd, s, i);
    }
    EnsureVisible(hwnd, s, i);
    if (changed)
        Notify(hwnd, s, LBN_SELCHANGE);
}

} // namespace

void KeyDown(HWND hwnd, ListState* s, WPARAM vk) {
    if (Count(s) == 0)
        return;
    // Multiple selection moves from the caret. Single selection moves from the selected item and
    // falls back to the caret when nothing is selected.
    const int at = MultiSel(s) ? s->caret : (s->cur >= 0 ? s->cur : s->caret);
    const int page = PageSize(hwnd, s);
    const int last = Count(s) - 1;
    switch (vk) {
    case VK_UP:
    case VK_LEFT:
        // With no current position (-1), the first arrow key in either direction lands on item 0.
        KeyTo(hwnd, s, at < 0 ? 0 : std::max(0, at - 1));
        break;
    case VK_DOWN:
    case VK_RIGHT:
        KeyTo(hwnd, s, at < 0 ? 0 : std::min(last, at + 1));
        break;
    case VK_PRIOR:
        // Moves one row less than a page, so a row of the old view stays in sight: from item 10
        // with a page of 6 it goes to item 5.
        KeyTo(hwnd, s, std::max(0, (at < 0 ? 0 : at) - (page - 1)));
        break;
    case VK_NEXT:
        KeyTo(hwnd, s, std::min(last, (at < 0 ? 0 : at) + (page - 1)));
        break;
    case VK_HOME:
        KeyTo(hwnd, s, 0);
        break;
    case VK_END:
        KeyTo(hwnd, s, last);
        break;
    case VK_SPACE:
        if (MultiSel(s) && Valid(s, s->caret)) {
            auto& it = s->items[static_cast<size_t>(s->caret)];
            // In an extended list, Space alone selects just the caret item; with Ctrl, or in a
            // plain multiple-selection list, it toggles that item.
            if ((s->style & LBS_EXTENDEDSEL) && !ctl::ControlDown()) {
                s->anchor = s->caret;
                SetRange(hwnd, s, s->caret, s->caret, true, true);
            } else {
                it.selected = !it.selected;
                Redraw(hwnd);
            }
            Notify(hwnd, s, LBN_SELCHANGE);
        }
        break;
    default:
        break;
    }
}

// Typing selects the next item that starts with what was typed (a pause starts a new prefix).
void TypeChar(HWND hwnd, ListState* s, char c) {
    // Control characters such as Backspace, Enter and Escape arrive as WM_CHAR below 32 and must
    // not become part of the prefix.
    if (!HasStrings(s) || static_cast<unsigned char>(c) < 32)
        return;
    const DWORD now = static_cast<DWORD>(GetMessageTime());
    // Both times are unsigned, so the difference stays right when the millisecond tick count wraps
    // round to zero.
    if (now - s->typedAt > 1000)
        s->typed.clear();
    s->typedAt = now;
    s->typed.push_back(c);
    const int at = MultiSel(s) ? s->caret : s->cur;
    // A repeated single letter walks through the items with that letter; longer text searches from the current.
    const bool same = s->typed.size() > 1 && s->typed.find_first_not_of(s->typed[0]) == std::string::npos;
    const std::string prefix = same ? std::string(1, c) : s->typed;
    // Find begins one past the given start. A first or repeated letter passes the current item and
    // so moves on to the next match, while a longer prefix passes the one before, so the current
    // item is tested first. With item 4 current, typing "b" searches from 5, and adding "e"
    // searches again from wherever "b" landed.
    const int from = (s->typed.size() == 1 || same) ? at : at - 1;
    const LRESULT i = Find(s, from, reinterpret_cast<LPARAM>(prefix.c_str()), false);
    if (i != LB_ERR)
        KeyTo(hwnd, s, static_cast<int>(i));
}

void Scroll(HWND hwnd, ListState* s, WORD code, int thumb) {
    const int page = PageSize(hwnd, s);
    switch (code) {
    case SB_LINEUP:
        SetTop(hwnd, s, s->top - 1);
        break;
    case SB_LINEDOWN:
        SetTop(hwnd, s, s->top + 1);
        break;
    case SB_PAGEUP:
        SetTop(hwnd, s, s->top - page);
        break;
    case SB_PAGEDOWN:
        SetTop(hwnd, s, s->top + page);
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        SetTop(hwnd, s, thumb);
        break;
    case SB_TOP:
        SetTop(hwnd, s, 0);
        break;
    case SB_BOTTOM:
        // Count is one past the last index; SetTop is relied on to bring it back into range.
        SetTop(hwnd, s, Count(s));
        break;
    default:
        break;
    }
}

} // namespace telvio::user::wm::listbox
