// The list box's items and selection: measuring, sorted insertion, deletion, search by prefix, and single,
// multiple and extended selection.
#include "listbox_internal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace telvio::user::wm::listbox {

// Keeps the item vector and the three indexes into it (cur, caret, anchor) in step while items are
// measured, inserted, deleted and searched. Single selection lives in cur, multiple selection in
// each item's selected flag, and SelectedState picks between them. Row heights, sort order and
// item clean-up may be put to the owner through WM_MEASUREITEM, WM_COMPAREITEM and WM_DELETEITEM,
// so code that goes on to change items checks afterwards that the window and record still exist.
// The selection functions report whether anything changed and leave sending LBN_SELCHANGE to their
// callers.
void Measure(HWND hwnd, ListState* s, int i) {
    const Owner o = OwnerOf(hwnd, s);
    MEASUREITEMSTRUCT mis{};
    mis.CtlType = o.type;
    mis.CtlID = o.id;
    mis.itemID = static_cast<UINT>(std::max(i, 0));
    // Filled in beforehand, so an owner that does not answer leaves the row at the height of its
    // text.
    mis.itemHeight = static_cast<UINT>(ctl::TextHeight(s->font));
    RECT c;
    GetClientRect(hwnd, &c);
    mis.itemWidth = static_cast<UINT>(c.right - c.left);
    if (i >= 0)
        mis.itemData = s->items[static_cast<size_t>(i)].data;
    if (o.owner)
        SendMessageA(o.owner, WM_MEASUREITEM, o.id, reinterpret_cast<LPARAM>(&mis));
    // Zero would give rows no height, so an answer of 0 becomes 1 and one of 300 becomes 255.
    const int h = std::clamp(static_cast<int>(mis.itemHeight), 1, 255);
    // Index -1 sets the height shared by fixed rows. A single row is looked up afresh, because the
    // owner's handler may have removed it or destroyed the window.
    if (i < 0)
        s->itemHeight = h;
    else if (IsWindow(hwnd) && S(hwnd) == s && Valid(s, i))
        s->items[static_cast<size_t>(i)].height = h;
}

namespace {

// Orders two items for sorted insertion, giving -1, 0 or 1. Strings are compared here without
// regard to case; items without strings are compared by the owner, and with no owner they count as
// equal, which keeps them in order of arrival.
int Compare(HWND hwnd, const ListState* s, const Item& a, int indexA, const Item& b, int indexB) {
    if (HasStrings(s)) {
        const size_t n = std::min(a.text.size(), b.text.size());
        for (size_t k = 0; k < n; ++k) {
            // The cast to unsigned char matters: tolower is undefined for negative values, which
            // characters above 127 would be where char is signed.
            const int ca = std::tolower(static_cast<unsigned char>(a.text[k]));
            const int cb = std::tolower(static_cast<unsigned char>(b.text[k]));
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
        // When one text begins with the other, the shorter comes first: "car" before "card".
        return a.text.size() == b.text.size() ? 0 : (a.text.size() < b.text.size() ? -1 : 1);
    }
    const Owner o = OwnerOf(hwnd, s);
    COMPAREITEMSTRUCT cis{};
    cis.CtlType = o.type;
    cis.CtlID = o.id;
    cis.hwndItem = o.item;
    cis.itemID1 = static_cast<UINT>(indexA);
    cis.itemData1 = a.data;
    cis.itemID2 = static_cast<UINT>(indexB);
    cis.itemData2 = b.data;
    cis.dwLocaleId = 0x0409;
    const LRESULT r = o.owner ? SendMessageA(o.owner, WM_COMPAREITEM, o.id, reinterpret_cast<LPARAM>(&cis)) : 0;
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

Item MakeItem(const ListState* s, LPARAM lParam) {
    Item it;
    // lParam is a string pointer, copied into the item, or the item's data itself, depending on
    // the style. Insert has already refused a null string.
    if (HasStrings(s))
        it.text = reinterpret_cast<const char*>(lParam);
    else
        it.data = static_cast<ULONG_PTR>(lParam);
    return it;
}

} // namespace

int Insert(HWND hwnd, ListState* s, int index, LPARAM lParam, bool sorted) {
    if (HasStrings(s) && !lParam)
        return LB_ERR;
    Item it = MakeItem(s, lParam);
    if (sorted && (s->style & LBS_SORT)) {
        // After the equal ones, so adding keeps the order of arrival among equals.
        int lo = 0, hi = Count(s);
        // Binary search for the first item greater than the new one. Adding "b" to a, b, b, c: mid
        // 2 is equal, so lo becomes 3; mid 3 is greater, so hi becomes 3, and "b" goes in at 3.
        // The new item has no place yet and is compared as index -1.
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (Compare(hwnd, s, it, -1, s->items[static_cast<size_t>(mid)], mid) < 0)
                hi = mid;
            else
                lo = mid + 1;
            // Compare may have sent WM_COMPAREITEM, and the owner could have destroyed the list
            // while answering it.
            if (!IsWindow(hwnd) || S(hwnd) != s)
                return LB_ERR;
        }
        index = lo;
    } else if (index == -1) {
        index = Count(s);
    } else if (index < 0 || index > Count(s)) {
        return LB_ERR;
    }
    try {
        s->items.insert(s->items.begin() + index, std::move(it));
    } catch (const std::bad_alloc&) {
        return LB_ERRSPACE;
    }
    // Indexes at or after the new item move up so that they keep naming the same items: with cur
    // 3, inserting at 3 makes it 4. An unset index of -1 is below any position and stays unset.
    if (s->cur >= index)
        ++s->cur;
    if (s->caret >= index)
        ++s->caret;
    if (s->anchor >= index)
        ++s->anchor;
    if (Variable(s))
        Measure(hwnd, s, index);
    else
        s->items[static_cast<size_t>(index)].height = s->itemHeight;
    UpdateScroll(hwnd, s);
    Redraw(hwnd);
    return index;
}

namespace {

void SendDelete(HWND hwnd, const ListState* s, int i) {
    const Item& it = s->items[static_cast<size_t>(i)];
    // The owner hears of a deletion only when it may have something to release: the list is
    // owner-drawn or the item carries data.
    if (!OwnerDraw(s) && it.data == 0)
        return;
    const Owner o = OwnerOf(hwnd, s);
    DELETEITEMSTRUCT dis{};
    dis.CtlType = o.type;
    dis.CtlID = o.id;
    dis.itemID = static_cast<UINT>(i);
    dis.hwndItem = o.item;
    dis.itemData = it.data;
    if (o.owner)
        SendMessageA(o.owner, WM_DELETEITEM, o.id, reinterpret_cast<LPARAM>(&dis));
}

} // namespace

LRESULT Delete(HWND hwnd, ListState* s, int i) {
    if (!Valid(s, i))
        return LB_ERR;
    // Sent while the item is still in place, so that its index and data are right. The handler may
    // change the list, so everything is checked again before the erase.
    SendDelete(hwnd, s, i);
    if (!IsWindow(hwnd) || S(hwnd) != s || !Valid(s, i))
        return LB_ERR;
    s->items.erase(s->items.begin() + i);
    auto shift = [&](int& v) {
        if (v == i)
            v = -1;
        else if (v > i)
            --v;
    };
    // Deleting the selected item leaves nothing selected; deleting an earlier one moves cur down.
    // Deleting 2 turns cur 4 into 3 and cur 2 into -1.
    shift(s->cur);
    // Unlike cur, a caret on the deleted item stays at that index and so lands on the next item,
    // or on the new last one if there is none. Deleting the sole item takes it to -1.
    if (s->caret > i || (s->caret == i && s->caret >= Count(s)))
        --s->caret;
    if (s->anchor > i)
        --s->anchor;
    s->top = std::clamp(s->top, 0, MaxTop(hwnd, s));
    UpdateScroll(hwnd, s);
    Redraw(hwnd);
    return Count(s);
}

void Reset(HWND hwnd, ListState* s) {
    // The items stay in the vector until the messages are sent, so each index reported matches its
    // item.
    for (int i = 0; i < Count(s); ++i)
        SendDelete(hwnd, s, i);
    if (!IsWindow(hwnd) || S(hwnd) != s)
        return;
    s->items.clear();
    s->top = 0;
    s->cur = s->caret = s->anchor = -1;
    UpdateScroll(hwnd, s);
    Redraw(hwnd);
}

namespace {

bool PrefixMatch(const std::string& text, const char* prefix, bool exact) {
    const size_t n = std::strlen(prefix);
    // An exact match needs equal lengths; the loop below then compares the whole text, ignoring
    // case.
    if (exact && text.size() != n)
        return false;
    if (text.size() < n)
        return false;
    for (size_t k = 0; k < n; ++k) {
        if (std::tolower(static_cast<unsigned char>(text[k])) != std::tolower(static_cast<unsigned char>(prefix[k])))
            return false;
    }
    return true;
}

} // namespace

LRESULT Find(const ListState* s, int start, LPARAM lParam, bool exact) {
    const int n = Count(s);
    if (n == 0)
        return LB_ERR;
    // An out-of-range start is treated as -1, which makes the search begin at item 0.
    if (start < -1 || start >= n)
        start = -1;
    // Starts after start and wraps, testing start itself last: with 5 items and start 3 the order
    // is 4, 0, 1, 2, 3. A lone match at start is therefore still found.
    for (int k = 1; k <= n; ++k) {
        const int i = (start + k) % n;
        const Item& it = s->items[static_cast<size_t>(i)];
        if (HasStrings(s)) {
            if (lParam && PrefixMatch(it.text, reinterpret_cast<const char*>(lParam), exact))
                return i;
        } else if (it.data == static_cast<ULONG_PTR>(lParam)) {
            return i;
        }
    }
    return LB_ERR;
}

bool SelectedState(const ListState* s, int i) {
    return MultiSel(s) ? s->items[static_cast<size_t>(i)].selected : i == s->cur;
}

void SetCaret(HWND hwnd, ListState* s, int i) {
    if (s->caret == i)
        return;
    s->caret = i;
    Redraw(hwnd);
}

// Single selection; true when it changed.
bool SelectOne(HWND hwnd, ListState* s, int i) {
    if (s->cur == i && s->caret == i)
        return false;
    // The caret can differ from cur, for instance after a deletion. Bringing it back redraws the
    // list but does not count as a change of selection.
    const bool changed = s->cur != i;
    s->cur = i;
    s->caret = i;
    s->anchor = i;
    Redraw(hwnd);
    return changed;
}

// Sets the selected flags from one index to the other, both included and in either order, and with
// clearOthers drops the rest. It returns true only if a flag really flipped, so callers can avoid
// needless notifications.
bool SetRange(HWND hwnd, ListState* s, int from, int to, bool on, bool clearOthers) {
    if (from > to)
        std::swap(from, to);
    bool changed = false;
    for (int i = 0; i < Count(s); ++i) {
        const bool inside = i >= from && i <= to;
        bool want = s->items[static_cast<size_t>(i)].selected;
        if (inside)
            want = on;
        else if (clearOthers)
            want = false;
        if (want != s->items[static_cast<size_t>(i)].selected) {
            s->items[static_cast<size_t>(i)].selected = want;
            changed = true;
        }
    }
    if (changed)
        Redraw(hwnd);
    return changed;
}

} // namespace telvio::user::wm::listbox
