// The list box's LB_ messages: items, texts and data, search, the top item, heights, and the selection.
#include "listbox_internal.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvio::user::wm::listbox {

namespace {

// Answers the LB_ messages by checking their parameters and then reading the ListState or passing
// the work to Insert, Delete, Find, SelectOne and SetRange. Indexes are validated here before
// items are touched, with LB_ERR for a bad index or for a message that does not fit the list's
// selection mode. Changes made by message send no LBN_SELCHANGE from here, unlike the mouse and
// key paths. Text is copied without a length limit, so a caller asks LB_GETTEXTLEN first and
// allows one more byte for the terminator.
LRESULT CopyText(const ListState* s, int i, char* buffer) {
    if (!Valid(s, i) || !buffer)
        return LB_ERR;
    const Item& it = s->items[static_cast<size_t>(i)];
    if (!HasStrings(s)) {
        // Without strings the caller receives the item's data instead, and the buffer must hold a
        // whole pointer-sized value.
        std::memcpy(buffer, &it.data, sizeof(it.data));
        return sizeof(it.data);
    }
    // The terminator is copied but not counted: "abc" writes 4 bytes and returns 3.
    std::memcpy(buffer, it.text.c_str(), it.text.size() + 1);
    return static_cast<LRESULT>(it.text.size());
}

} // namespace

LRESULT ListMessage(HWND hwnd, ListState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case LB_ADDSTRING:
        // Goes to the end unless the list has LBS_SORT, in which case Insert works out the place.
        return Insert(hwnd, s, -1, lParam, true);
    case LB_INSERTSTRING:
        // Keeps the position asked for even in a sorted list; -1 appends.
        return Insert(hwnd, s, static_cast<int>(wParam), lParam, false);
    case LB_DELETESTRING:
        return Delete(hwnd, s, static_cast<int>(wParam));
    case LB_RESETCONTENT:
        Reset(hwnd, s);
        return 0;
    case LB_GETCOUNT:
        return Count(s);
    case LB_GETCURSEL:
        // With multiple selection there is no single selected item, so the caret is reported,
        // whether or not that item is selected.
        if (MultiSel(s))
            return Valid(s, s->caret) ? s->caret : LB_ERR;
        return Valid(s, s->cur) ? s->cur : LB_ERR;
    case LB_SETCURSEL: {
        if (MultiSel(s))
            return LB_ERR;
        const int i = static_cast<int>(wParam);
        // Index -1 clears the selection and returns LB_ERR even though it succeeded, which is the
        // documented result of this message. The caret stays where it was.
        if (i == -1) {
            s->cur = -1;
            Redraw(hwnd);
            return LB_ERR;
        }
        if (!Valid(s, i))
            return LB_ERR;
        SelectOne(hwnd, s, i);
        EnsureVisible(hwnd, s, i);
        return i;
    }
    case LB_GETTEXT:
        return CopyText(s, static_cast<int>(wParam), reinterpret_cast<char*>(lParam));
    case LB_GETTEXTLEN: {
        const int i = static_cast<int>(wParam);
        if (!Valid(s, i))
            return LB_ERR;
        return HasStrings(s) ? static_cast<LRESULT>(s->items[static_cast<size_t>(i)].text.size())
                             : static_cast<LRESULT>(sizeof(ULONG_PTR));
    }
    case LB_SETITEMDATA: {
        const int i = static_cast<int>(wParam);
        if (!Valid(s, i))
            return LB_ERR;
        s->items[static_cast<size_t>(i)].data = static_cast<ULONG_PTR>(lParam);
        return TRUE;
    }
    case LB_GETITEMDATA: {
        const int i = static_cast<int>(wParam);
        if (!Valid(s, i))
            return LB_ERR;
        return static_cast<LRESULT>(s->items[static_cast<size_t>(i)].data);
    }
    case LB_FINDSTRING:
        return Find(s, static_cast<int>(wParam), lParam, false);
    case LB_FINDSTRINGEXACT:
        return Find(s, static_cast<int>(wParam), lParam, true);
    case LB_SELECTSTRING: {
        const LRESULT i = Find(s, static_cast<int>(wParam), lParam, false);
        if (i == LB_ERR)
            return LB_ERR;
        // With multiple selection the found item is added to what is already selected; in a
        // single-selection list it replaces the selection.
        if (MultiSel(s)) {
            s->items[static_cast<size_t>(i)].selected = true;
            SetCaret(hwnd, s, static_cast<int>(i));
        } else {
            SelectOne(hwnd, s, static_cast<int>(i));
        }
        EnsureVisible(hwnd, s, static_cast<int>(i));
        Redraw(hwnd);
        return i;
    }
    case LB_GETTOPINDEX:
        return s->top;
    case LB_SETTOPINDEX: {
        const int i = static_cast<int>(wParam);
        // Index 0 is accepted on an empty list, so a caller can reset the top without counting the
        // items first.
        if (!Valid(s, i) && !(i == 0 && Count(s) == 0))
            return LB_ERR;
        SetTop(hwnd, s, i);
        return 0;
    }
    case LB_GETITEMHEIGHT: {
        // Rows of a variable list have their own heights, so wParam must name one; otherwise one
        // height serves the list and wParam is ignored.
        if (Variable(s)) {
            const int i = static_cast<int>(wParam);
            if (!Valid(s, i))
                return LB_ERR;
            return HeightOf(s, i);
        }
        return s->itemHeight;
    }
    case LB_SETITEMHEIGHT: {
        const int h = static_cast<int>(LOWORD(lParam));
        // The same bounds, 1 to 255, that Measure applies to an owner's answer, but a value
        // outside them is refused, not clamped.
        if (h <= 0 || h > 255)
            return LB_ERR;
        if (Variable(s)) {
            const int i = static_cast<int>(wParam);
            if (!Valid(s, i))
                return LB_ERR;
            s->items[static_cast<size_t>(i)].height = h;
        } else {
            s->itemHeight = h;
            for (auto& it : s->items)
                it.height = h;
        }
        // Taller or shorter rows change how many fit, and so the largest top; the clamp must come
        // before the scroll bar is updated.
        s->top = std::clamp(s->top, 0, MaxTop(hwnd, s));
        UpdateScroll(hwnd, s);
        Redraw(hwnd);
        return 0;
    }
    case LB_GETITEMRECT: {
        const int i = static_cast<int>(wParam);
        auto* r = reinterpret_cast<RECT*>(lParam);
        if (!r || (!Valid(s, i) && !(i == 0 && Count(s) == 0)))
            return LB_ERR;
        // An empty list has no row to measure, so item 0 gets the place a first row would take:
        // the client width and one item height.
        if (Count(s) == 0) {
            RECT c;
            GetClientRect(hwnd, &c);
            *r = {c.left, 0, c.right, s->itemHeight};
            return 0;
        }
        *r = ItemRect(hwnd, s, i);
        return 0;
    }
    case LB_ITEMFROMPOINT: {
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        bool outside = false;
        int i = ItemAt(hwnd, s, pt, &outside);
        if (i < 0) {
            // A point below the last item reports that last item, with the high word set to 1 to
            // say the point was outside. An empty list gives index 0 and 1.
            i = std::max(0, Count(s) - 1);
            outside = true;
        }
        // The index travels in the low 16 bits, so it can be told apart only up to 65535.
        return MAKELRESULT(static_cast<WORD>(i), outside ? 1 : 0);
    }
    case LB_GETSEL: {
        const int i = static_cast<int>(wParam);
        if (!Valid(s, i))
            return LB_ERR;
        return SelectedState(s, i) ? 1 : 0;
    }
    case LB_SETSEL: {
        if (!MultiSel(s))
            return LB_ERR;
        const int i = static_cast<int>(lParam);
        // Index -1 selects or clears all items, leaving the caret and anchor alone.
        if (i == -1) {
            SetRange(hwnd, s, 0, Count(s) - 1, wParam != 0, false);
            return 0;
        }
        if (!Valid(s, i))
            return LB_ERR;
        SetRange(hwnd, s, i, i, wParam != 0, false);
        // A single item set this way becomes the caret too, and when it is being selected, the
        // anchor for a later range.
        s->caret = i;
        if (wParam)
            s->anchor = i;
        Redraw(hwnd);
        return 0;
    }
    case LB_SELITEMRANGE:
    case LB_SELITEMRANGEEX: {
        if (!MultiSel(s))
            return LB_ERR;
        int from = 0, to = 0;
        bool on = true;
        if (msg == LB_SELITEMRANGE) {
            // Here both ends are packed into lParam as 16-bit values; the EX form below carries
            // them in full, one in each parameter.
            from = LOWORD(lParam);
            to = HIWORD(lParam);
            on = wParam != 0;
        } else {
            from = static_cast<int>(wParam);
            to = static_cast<int>(lParam);
            // First 5 and last 2 clears items 2 to 5, while first 2 and last 5 selects them.
            if (from > to) {
                on = false; // an inverted range clears
                std::swap(from, to);
            }
        }
        // Must come before the clamps, whose upper bound would be -1 on an empty list.
        if (Count(s) == 0)
            return LB_ERR;
        // Ends past the list are pulled in: 3 to 100 in a list of 10 becomes 3 to 9.
        from = std::clamp(from, 0, Count(s) - 1);
        to = std::clamp(to, 0, Count(s) - 1);
        SetRange(hwnd, s, from, to, on, false);
        return 0;
    }
    case LB_GETSELCOUNT: {
        if (!MultiSel(s))
            return LB_ERR;
        return std::count_if(s->items.begin(), s->items.end(), [](const Item& it) { return it.selected; });
    }
    case LB_GETSELITEMS: {
        if (!MultiSel(s))
            return LB_ERR;
        auto* out = reinterpret_cast<int*>(lParam);
        if (!out)
            return LB_ERR;
        int n = 0;
        // wParam is the room in the caller's array, in ints, and stops the copying. The indexes
        // come out in ascending order, and the return value is how many were written.
        for (int i = 0; i < Count(s) && n < static_cast<int>(wParam); ++i) {
            if (s->items[static_cast<size_t>(i)].selected)
                out[n++] = i;
        }
        return n;
    }
    case LB_GETCARETINDEX:
        if (Valid(s, s->caret))
            return s->caret;
        // With items but no caret yet, 0 is reported; LB_ERR is left for an empty list.
        return Count(s) ? 0 : LB_ERR;
    case LB_SETCARETINDEX: {
        const int i = static_cast<int>(wParam);
        if (!Valid(s, i))
            return LB_ERR;
        SetCaret(hwnd, s, i);
        // A nonzero low word moves the caret without scrolling it into view.
        if (!LOWORD(lParam))
            EnsureVisible(hwnd, s, i);
        return 0;
    }
    case LB_SETANCHORINDEX: {
        const int i = static_cast<int>(wParam);
        if (!Valid(s, i))
            return LB_ERR;
        // Moves just the anchor; the selection changes when a later Shift move or drag builds a
        // range from it.
        s->anchor = i;
        return 0;
    }
    case LB_GETANCHORINDEX:
        return Valid(s, s->anchor) ? s->anchor : LB_ERR;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm::listbox
