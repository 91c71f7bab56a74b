// The list view's LVM_ messages: columns, items, hit tests, scrolling, sorting, label editing and looks.
#include "listview_internal.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace telvio::user::wm::listview {

namespace {

// Answers the LVM_ messages that ListViewProc passes on, reading and changing the columns and
// items of the ListState. Columns live twice, in s->columns and in the header child, so
// insertions, deletions and changes of text, format or width are made in both; the column order is
// left to the header alone. Cell text is read through CellText, which may ask the parent, and
// state changes go through SetState, which notifies it. Notifications run the parent's code, which
// can destroy the list, so inserting or deleting an item fetches s again after its notification.
void FillItem(HWND hwnd, ListState* s, LVITEMA* out) {
    const Item& it = s->items[static_cast<size_t>(out->iItem)];
    // cchTextMax counts the terminator: a buffer of 4 gets "Hel" from "Hello" and a 0. The check
    // for a positive size keeps cchTextMax - 1 from turning into a huge size_t.
    if ((out->mask & LVIF_TEXT) && out->pszText && out->cchTextMax > 0) {
        const std::string text = CellText(hwnd, s, out->iItem, out->iSubItem);
        const size_t n = std::min(static_cast<size_t>(out->cchTextMax - 1), text.size());
        text.copy(out->pszText, n);
        out->pszText[n] = 0;
    }
    if (out->mask & LVIF_IMAGE)
        out->iImage = it.image;
    if (out->mask & LVIF_PARAM)
        out->lParam = it.lParam;
    if (out->mask & LVIF_STATE)
        out->state = it.state & out->stateMask;
    if (out->mask & LVIF_INDENT)
        out->iIndent = it.indent;
}

bool ApplyItem(HWND hwnd, ListState* s, const LVITEMA* in) {
    // Subitem 0 is accepted even in a list with no columns; three columns allow 0 to 2.
    if (!in || !ValidItem(s, in->iItem) || in->iSubItem < 0 || in->iSubItem >= std::max<int>(1, s->columns.size()))
        return false;
    Item& it = s->items[static_cast<size_t>(in->iItem)];
    // Rows may hold fewer cells than there are columns, so the vector grows on demand: writing
    // subitem 2 of a one-cell row makes it three cells long.
    if (it.cells.size() <= static_cast<size_t>(in->iSubItem))
        it.cells.resize(static_cast<size_t>(in->iSubItem) + 1);
    if (in->mask & LVIF_TEXT) {
        Cell& cell = it.cells[static_cast<size_t>(in->iSubItem)];
        // LPSTR_TEXTCALLBACKA is a marker and not a readable string, so it is told apart before
        // anything is copied. A null pointer empties the cell.
        cell.callback = in->pszText == LPSTR_TEXTCALLBACKA;
        cell.text = cell.callback || !in->pszText ? std::string() : std::string(in->pszText);
    }
    // Image, lParam and indent belong to the whole row and are taken only with subitem 0; for
    // other subitems they are ignored.
    if (in->iSubItem == 0) {
        if (in->mask & LVIF_IMAGE)
            it.image = in->iImage;
        if (in->mask & LVIF_PARAM)
            it.lParam = in->lParam;
        if (in->mask & LVIF_INDENT)
            it.indent = in->iIndent;
    }
    InvalidateItem(hwnd, s, in->iItem);
    // State comes last since SetState notifies the parent. If the parent refuses, the result is
    // false although the text and other fields set above stay changed.
    if ((in->mask & LVIF_STATE) && in->iSubItem == 0)
        return SetState(hwnd, s, in->iItem, in->state, in->stateMask & kStateMask);
    return true;
}

} // namespace

// Dispatches one message and returns its result. wParam often carries a row or column index; the
// cast to int turns a wParam of -1 back into -1, which the range checks then catch.
LRESULT ListMessage(HWND hwnd, ListState* s, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    // ---- columns ----
    case LVM_INSERTCOLUMNA: {
        const auto* in = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!in)
            return -1;
        const int index = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s->columns.size()));
        Column column;
        if ((in->mask & LVCF_TEXT) && in->pszText)
            column.text = in->pszText;
        if (in->mask & LVCF_FMT)
            column.fmt = in->fmt;
        if (in->mask & LVCF_WIDTH)
            column.width = std::max(0, in->cx);
        if (in->mask & LVCF_IMAGE)
            column.image = in->iImage;
        // Column 0 is always left-aligned.
        if (index == 0)
            column.fmt &= ~LVCFMT_JUSTIFYMASK;
        s->columns.insert(s->columns.begin() + index, column);
        // Cells move with their columns. Rows too short to reach the new column are left alone:
        // inserting at 2 changes a three-cell row but not a two-cell one.
        for (Item& it : s->items)
            if (it.cells.size() > static_cast<size_t>(index))
                it.cells.insert(it.cells.begin() + index, Cell{});
        HDITEMA hd{};
        hd.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
        hd.pszText = column.text.data();
        hd.cxy = column.width;
        hd.fmt = (column.fmt & LVCFMT_JUSTIFYMASK) | HDF_STRING;
        if (in->mask & LVCF_ORDER) {
            hd.mask |= HDI_ORDER;
            hd.iOrder = in->iOrder;
        }
        SendMessageA(s->header, HDM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&hd));
        InvalidateRect(hwnd, nullptr, TRUE);
        return index;
    }
    case LVM_DELETECOLUMN: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(s->columns.size()))
            return FALSE;
        s->columns.erase(s->columns.begin() + index);
        for (Item& it : s->items)
            if (it.cells.size() > static_cast<size_t>(index))
                it.cells.erase(it.cells.begin() + index);
        SendMessageA(s->header, HDM_DELETEITEM, wParam, 0);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETCOLUMNA: {
        const int index = static_cast<int>(wParam);
        auto* out = reinterpret_cast<LVCOLUMNA*>(lParam);
        if (!out || index < 0 || index >= static_cast<int>(s->columns.size()))
            return FALSE;
        const Column& c = s->columns[static_cast<size_t>(index)];
        if (out->mask & LVCF_FMT)
            out->fmt = c.fmt;
        if (out->mask & LVCF_WIDTH)
            out->cx = c.width;
        if (out->mask & LVCF_SUBITEM)
            out->iSubItem = index;
        if (out->mask & LVCF_IMAGE)
            out->iImage = c.image;
        if (out->mask & LVCF_ORDER) {
            HDITEMA hd{};
            hd.mask = HDI_ORDER;
            SendMessageA(s->header, HDM_GETITEMA, wParam, reinterpret_cast<LPARAM>(&hd));
            out->iOrder = hd.iOrder;
        }
        if ((out->mask & LVCF_TEXT) && out->pszText && out->cchTextMax > 0) {
            const size_t n = std::min(static_cast<size_t>(out->cchTextMax - 1), c.text.size());
            c.text.copy(out->pszText, n);
            out->pszText[n] = 0;
        }
        return TRUE;
    }
    case LVM_SETCOLUMNA: {
        const int index = static_cast<int>(wParam);
        const auto* in = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!in || index < 0 || index >= static_cast<int>(s->columns.size()))
            return FALSE;
        Column& c = s->columns[static_cast<size_t>(index)];
        // hd collects just the fields given, so the header keeps the rest. An image alone leaves
        // hd.mask at 0 and sends nothing.
        HDITEMA hd{};
        if ((in->mask & LVCF_TEXT) && in->pszText) {
            c.text = in->pszText;
            hd.mask |= HDI_TEXT;
            hd.pszText = c.text.data();
        }
        if (in->mask & LVCF_FMT) {
            // Column 0 stays left-aligned here too: the alignment bits are dropped before the
            // format is stored and passed on.
            c.fmt = index == 0 ? (in->fmt & ~LVCFMT_JUSTIFYMASK) : in->fmt;
            hd.mask |= HDI_FORMAT;
            hd.fmt = (c.fmt & LVCFMT_JUSTIFYMASK) | HDF_STRING;
        }
        if (in->mask & LVCF_WIDTH) {
            c.width = std::max(0, in->cx);
            hd.mask |= HDI_WIDTH;
            hd.cxy = c.width;
        }
        if (in->mask & LVCF_IMAGE)
            c.image = in->iImage;
        if (hd.mask)
            SendMessageA(s->header, HDM_SETITEMA, wParam, reinterpret_cast<LPARAM>(&hd));
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
        const int index = static_cast<int>(wParam);
        return index >= 0 && index < static_cast<int>(s->columns.size()) ? s->columns[static_cast<size_t>(index)].width
                                                                         : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(s->columns.size()))
            return FALSE;
        // The width is a signed 16-bit value: a low word of 0xFFFF becomes -1, LVSCW_AUTOSIZE, and
        // 0xFFFE becomes -2, LVSCW_AUTOSIZE_USEHEADER. Other numbers go to SetColumnWidth as they
        // are.
        const int cx = static_cast<short>(LOWORD(lParam));
        const int width = cx == LVSCW_AUTOSIZE             ? AutoWidth(hwnd, s, index, false)
                          : cx == LVSCW_AUTOSIZE_USEHEADER ? AutoWidth(hwnd, s, index, true)
                                                           : cx;
        SetColumnWidth(hwnd, s, index, width);
        return TRUE;
    }
    case LVM_GETHEADER:
        return reinterpret_cast<LRESULT>(s->header);
    case LVM_GETCOLUMNORDERARRAY:
        return SendMessageA(s->header, HDM_GETORDERARRAY, wParam, lParam);
    case LVM_SETCOLUMNORDERARRAY: {
        const LRESULT r = SendMessageA(s->header, HDM_SETORDERARRAY, wParam, lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return r;
    }

    // ---- items ----
    case LVM_GETITEMCOUNT:
        return static_cast<LRESULT>(s->items.size());
    case LVM_INSERTITEMA: {
        const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
        if (!in || in->iSubItem != 0)
            return -1;
        Item item;
        // At least one cell is made, so cells[0] exists for the text below even in a list with no
        // columns.
        item.cells.resize(std::max<size_t>(1, s->columns.size()));
        if (in->mask & LVIF_TEXT) {
            item.cells[0].callback = in->pszText == LPSTR_TEXTCALLBACKA;
            if (!item.cells[0].callback && in->pszText)
                item.cells[0].text = in->pszText;
        }
        if (in->mask & LVIF_IMAGE)
            item.image = in->iImage;
        if (in->mask & LVIF_PARAM)
            item.lParam = in->lParam;
        if (in->mask & LVIF_INDENT)
            item.indent = in->iIndent;
        // Focus and selection are held back here and set through SetState once the row is in the
        // list, so that the change is notified.
        if (in->mask & LVIF_STATE)
            item.state = in->state & in->stateMask & ~static_cast<UINT>(LVIS_FOCUSED | LVIS_SELECTED);
        int index = std::clamp(in->iItem, 0, static_cast<int>(s->items.size()));
        const DWORD style = ctl::StyleOf(hwnd);
        // A sort style overrides the index asked for. The scan stops at the first row that sorts
        // after the new one, so equal texts keep their order of insertion: in an ascending list of
        // "Ant" and "Cat", "Bee" goes to 1 and a second "Cat" to 2. The stored texts are compared,
        // and that of a callback cell is empty.
        if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
            const bool up = (style & LVS_SORTASCENDING) != 0;
            index = 0;
            while (index < static_cast<int>(s->items.size())) {
                const int cmp = s->items[static_cast<size_t>(index)].cells[0].text.compare(item.cells[0].text);
                if (up ? cmp > 0 : cmp < 0)
                    break;
                ++index;
            }
        }
        s->items.insert(s->items.begin() + index, item);
        // The row under edit moves down one when the new row lands at or above it; editItem is -1
        // without an edit and so never matches.
        if (s->editItem >= index)
            ++s->editItem;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifyItem(hwnd, LVN_INSERTITEM, index);
        s = S(hwnd);
        if (s && (in->mask & LVIF_STATE) && (in->stateMask & (LVIS_FOCUSED | LVIS_SELECTED)))
            SetState(hwnd, s, index, in->state, in->stateMask & (LVIS_FOCUSED | LVIS_SELECTED));
        return index;
    }
    case LVM_DELETEITEM: {
        const int index = static_cast<int>(wParam);
        if (!ValidItem(s, index))
            return FALSE;
        // Sent while the row still exists, with its lParam, so that the parent can release what it
        // keeps there. The parent may also change or destroy the list, hence the second check of s
        // and index.
        NotifyItem(hwnd, LVN_DELETEITEM, index, 0, 0, 0, 0, s->items[static_cast<size_t>(index)].lParam);
        s = S(hwnd);
        if (!s || !ValidItem(s, index))
            return FALSE;
        // An edit of this very row is ended without taking its text before the row goes; an edit
        // further down follows its row up by one.
        if (s->editItem == index)
            EndEdit(hwnd, s, false);
        s->items.erase(s->items.begin() + index);
        if (s->editItem > index)
            --s->editItem;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_DELETEALLITEMS: {
        EndEdit(hwnd, s, false);
        // A parent that answers TRUE does not want one notification per item.
        if (!NotifyItem(hwnd, LVN_DELETEALLITEMS, -1)) {
            // The rows stay in place until all are announced, so i matches the index the parent
            // knows. s is fetched after each of these notifications and ends the loop when the
            // list is gone.
            for (int i = 0; s && i < static_cast<int>(s->items.size()); ++i) {
                NotifyItem(hwnd, LVN_DELETEITEM, i, 0, 0, 0, 0, s->items[static_cast<size_t>(i)].lParam);
                s = S(hwnd);
            }
        }
        if (!s)
            return FALSE;
        s->items.clear();
        s->top = 0;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETITEMA: {
        auto* out = reinterpret_cast<LVITEMA*>(lParam);
        if (!out || !ValidItem(s, out->iItem))
            return FALSE;
        FillItem(hwnd, s, out);
        return TRUE;
    }
    case LVM_SETITEMA:
        return ApplyItem(hwnd, s, reinterpret_cast<const LVITEMA*>(lParam)) ? TRUE : FALSE;
    case LVM_GETITEMTEXTA: {
        auto* out = reinterpret_cast<LVITEMA*>(lParam);
        if (!out || !ValidItem(s, static_cast<int>(wParam)) || !out->pszText || out->cchTextMax <= 0)
            return 0;
        const std::string text = CellText(hwnd, s, static_cast<int>(wParam), out->iSubItem);
        const size_t n = std::min(static_cast<size_t>(out->cchTextMax - 1), text.size());
        text.copy(out->pszText, n);
        out->pszText[n] = 0;
        // The result is the number of characters copied without the terminator, so a text cut to
        // fit reports the cut length.
        return static_cast<LRESULT>(n);
    }
    case LVM_SETITEMTEXTA: {
        const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
        if (!in)
            return FALSE;
        // A copy with its mask reduced to LVIF_TEXT, so that whatever the caller left in the other
        // flags has no effect; the row comes from wParam and not from iItem.
        LVITEMA item = *in;
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(wParam);
        return ApplyItem(hwnd, s, &item) ? TRUE : FALSE;
    }
    case LVM_SETITEMSTATE: {
        const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
        if (!in)
            return FALSE;
        const int index = static_cast<int>(wParam);
        // An index of -1 means all rows. The answer is TRUE even when the parent refused the
        // change for some of them.
        if (index == -1) {
            for (int i = 0; i < static_cast<int>(s->items.size()); ++i)
                SetState(hwnd, s, i, in->state, in->stateMask & kStateMask);
            return TRUE;
        }
        if (!ValidItem(s, index))
            return FALSE;
        return SetState(hwnd, s, index, in->state, in->stateMask & kStateMask) ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE: {
        const int index = static_cast<int>(wParam);
        return ValidItem(s, index) ? s->items[static_cast<size_t>(index)].state & static_cast<UINT>(lParam) : 0;
    }
    case LVM_GETNEXTITEM: {
        const UINT flags = LOWORD(lParam);
        // The search starts behind wParam, so -1 begins at row 0 and passing the last result back
        // continues it. With both flags a row must be selected and focused to match.
        for (int i = static_cast<int>(wParam) + 1; i < static_cast<int>(s->items.size()); ++i) {
            const UINT state = s->items[static_cast<size_t>(i)].state;
            if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED))
                continue;
            if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED))
                continue;
            return i;
        }
        return -1;
    }
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(s->items.begin(), s->items.end(),
                             [](const Item& it) { return (it.state & LVIS_SELECTED) != 0; });
    case LVM_GETITEMRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        // On entry out->left says which LVIR_ part is wanted; it is read before the result
        // overwrites the structure.
        if (!out || !ValidItem(s, static_cast<int>(wParam)))
            return FALSE;
        *out = ItemRect(hwnd, s, static_cast<int>(wParam), out->left);
        return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        // Here top carries the column and left the part, both on entry only.
        if (!out || !ValidItem(s, static_cast<int>(wParam)) || out->top < 0 ||
            out->top >= static_cast<int>(s->columns.size()))
            return FALSE;
        *out = SubItemRect(hwnd, s, static_cast<int>(wParam), out->top, out->left);
        return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
        auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
        if (!info)
            return -1;
        info->iItem = HitRow(hwnd, s, info->pt, &info->flags);
        if (msg == LVM_SUBITEMHITTEST)
            info->iSubItem = info->iItem >= 0 ? HitColumn(hwnd, s, info->pt) : -1;
        return info->iItem;
    }
    case LVM_ENSUREVISIBLE:
        if (!ValidItem(s, static_cast<int>(wParam)))
            return FALSE;
        EnsureVisible(hwnd, s, static_cast<int>(wParam));
        return TRUE;
    case LVM_SCROLL:
        // lParam is in pixels while top counts rows: with rows of 17, 50 scrolls two rows and 16
        // none. The max keeps a rowHeight still at 0 from dividing by zero.
        s->top += static_cast<int>(lParam) / std::max(1, s->rowHeight);
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case LVM_GETTOPINDEX:
        return s->top;
    case LVM_GETCOUNTPERPAGE:
        return PerPage(hwnd, s);
    case LVM_REDRAWITEMS:
        // ValidItem ends the loop after the last row, so lParam may lie far beyond it.
        for (int i = std::max(0, static_cast<int>(wParam)); i <= static_cast<int>(lParam) && ValidItem(s, i); ++i)
            InvalidateItem(hwnd, s, i);
        return TRUE;
    case LVM_UPDATE:
        if (ValidItem(s, static_cast<int>(wParam)))
            InvalidateItem(hwnd, s, static_cast<int>(wParam));
        return TRUE;
    case LVM_SORTITEMS: {
        auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
        if (!compare)
            return FALSE;
        const LPARAM sortParam = static_cast<LPARAM>(wParam);
        // The callback sees only the lParam values of two rows and the caller's value from wParam.
        // Whole items move, states included, and rows that compare equal keep their order.
        std::stable_sort(s->items.begin(), s->items.end(),
                         [&](const Item& a, const Item& b) { return compare(a.lParam, b.lParam, sortParam) < 0; });
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETSTRINGWIDTHA:
        return lParam ? TextWidth(hwnd, s, reinterpret_cast<LPCSTR>(lParam)) : 0;
    case LVM_EDITLABELA:
        // A negative index cancels a running edit; EndEdit does nothing when there is none.
        if (static_cast<int>(wParam) < 0) {
            EndEdit(hwnd, s, false);
            return 0;
        }
        return reinterpret_cast<LRESULT>(BeginEdit(hwnd, s, static_cast<int>(wParam)));
    case LVM_GETEDITCONTROL:
        return reinterpret_cast<LRESULT>(s->edit);

    // ---- looks ----
    case LVM_SETTEXTCOLOR:
        // The colour setters store the value without invalidating, so setting a colour does not
        // itself repaint the list.
        s->text = static_cast<COLORREF>(lParam);
        return TRUE;
    case LVM_GETTEXTCOLOR:
        return TextColor(s);
    case LVM_SETTEXTBKCOLOR:
        s->textBk = static_cast<COLORREF>(lParam);
        return TRUE;
    case LVM_GETTEXTBKCOLOR:
        return TextBkColor(s);
    case LVM_SETBKCOLOR:
        s->bk = static_cast<COLORREF>(lParam);
        return TRUE;
    case LVM_GETBKCOLOR:
        return BkColor(s);
    case LVM_SETIMAGELIST: {
        const int which = static_cast<int>(wParam);
        // Keeps the index inside the three-entry array. The earlier handle goes back to the caller
        // and nothing is destroyed here.
        if (which < LVSIL_NORMAL || which > LVSIL_STATE)
            return 0;
        HANDLE old = s->imageLists[which];
        s->imageLists[which] = reinterpret_cast<HANDLE>(lParam);
        Layout(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST: {
        const int which = static_cast<int>(wParam);
        return which >= LVSIL_NORMAL && which <= LVSIL_STATE ? reinterpret_cast<LRESULT>(s->imageLists[which]) : 0;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD old = s->exStyle;
        // A mask of 0 means all bits: style 0x21 with mask 0x20 and value 0 becomes 0x01, while
        // with mask 0 it becomes 0.
        const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
        s->exStyle = (s->exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return s->exStyle;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm::listview
