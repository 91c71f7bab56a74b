// The list view's mouse and keys: clicks that select and may start a label edit, and keys that move the focus.
#include "listview_internal.h"

#include <algorithm>

namespace telvio::user::wm::listview {

// ---- input ----

void CancelEditCandidate(HWND hwnd, ListState* s) {
    if (s->editCandidate >= 0)
        KillTimer(hwnd, kEditTimer);
    s->editCandidate = -1;
}

void Click(HWND hwnd, ListState* s, POINT pt, UINT code) {
    // Read before SetFocus, whose WM_SETFOCUS sets s->focused; the click that brings the focus
    // must not start an edit.
    const bool hadFocus = s->focused;
    if (GetFocus() != hwnd)
        SetFocus(hwnd);
    UINT flags = 0;
    const int row = HitRow(hwnd, s, pt, &flags);
    const UINT both = LVIS_SELECTED | LVIS_FOCUSED;
    // Taken before the selection changes below, which would make the clicked row look current.
    const bool wasCurrent = row >= 0 && (s->items[static_cast<size_t>(row)].state & both) == both;
    // A double click's second press also comes through here and so stops the timer its first press
    // may have started.
    CancelEditCandidate(hwnd, s);
    s->dragCandidate = -1;
    if (code == NM_CLICK && row >= 0) {
        s->dragCandidate = row;
        s->dragFrom = pt;
        if ((ctl::StyleOf(hwnd) & LVS_EDITLABELS) && wasCurrent && hadFocus && !ctl::ControlDown() &&
            !ctl::ShiftDown()) {
            s->editCandidate = row;
            SetTimer(hwnd, kEditTimer, GetDoubleClickTime(), nullptr);
        }
    }
    if (row >= 0) {
        if (ctl::ControlDown() && !(ctl::StyleOf(hwnd) & LVS_SINGLESEL)) {
            const bool selected = (s->items[static_cast<size_t>(row)].state & LVIS_SELECTED) != 0;
            SetState(hwnd, s, row, (selected ? 0 : LVIS_SELECTED) | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        } else {
            SelectOnly(hwnd, s, row);
        }
    } else {
        // A click off the rows clears the selection but leaves LVIS_FOCUSED where it is.
        for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
            if (s->items[static_cast<size_t>(i)].state & LVIS_SELECTED)
                SetState(hwnd, s, i, 0, LVIS_SELECTED);
    }
    // Sent last, so that the parent is told of the click after the selection has been dealt with.
    NMLISTVIEW nm{};
    nm.iItem = row;
    nm.iSubItem = row >= 0 ? HitColumn(hwnd, s, pt) : -1;
    nm.ptAction = pt;
    SendNotify(hwnd, &nm.hdr, code);
}

void Key(HWND hwnd, ListState* s, WPARAM vk) {
    NMLVKEYDOWN nm{};
    nm.wVKey = static_cast<WORD>(vk);
    SendNotify(hwnd, &nm.hdr, LVN_KEYDOWN);
    // The parent may have destroyed the list or deleted rows in LVN_KEYDOWN, so the record is
    // fetched again and the count is taken after that.
    s = S(hwnd);
    if (!s || s->items.empty())
        return;
    const int count = static_cast<int>(s->items.size());
    const int focus = FocusedItem(s);
    int next = focus;
    switch (vk) {
    case VK_UP:
        next = std::max(0, focus - 1);
        break;
    case VK_DOWN:
        next = std::min(count - 1, focus + 1);
        break;
    case VK_HOME:
        next = 0;
        break;
    case VK_END:
        next = count - 1;
        break;
    case VK_PRIOR:
        // With 10 rows, the focus on 7 and a page of 5, VK_PRIOR goes to 2 and VK_NEXT to 9.
        next = std::max(0, focus - PerPage(hwnd, s));
        break;
    case VK_NEXT:
        next = std::min(count - 1, focus + PerPage(hwnd, s));
        break;
    case VK_RETURN:
        NotifySimple(hwnd, NM_RETURN);
        return;
    default:
        return;
    }
    if (next < 0)
        next = 0;
    SelectOnly(hwnd, s, next);
    EnsureVisible(hwnd, s, next);
}

} // namespace telvio::user::wm::listview
