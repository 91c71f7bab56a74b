// The header control "SysHeader32": the column titles of a report list. Items are kept in insertion order
// and shown in their display order; the divider at an item's right edge tracks its width; a click on an item
// is told to the parent.
#include "ctlcommon.h"

#include <algorithm>
#include <string>
#include <vector>

namespace telvio::user::wm {

namespace {

// Keeps the column titles of a header, draws them and turns mouse input into notifications to the
// parent. HeaderProc finds the state of the window and sends each press through HitTest, which
// decides between tracking a divider and pressing an item; the mouse is then captured until the
// button goes up or the capture is lost. Items are addressed by their index, while drawing and hit
// testing walk the display order and add up widths. Changes to existing items go through
// ChangeItem, where the parent can refuse them.
constexpr int kDividerGrip = 4; // pixels left and right of a divider that start tracking

struct HeaderItem {
    std::string text;
    int width = 0;
    int fmt = HDF_LEFT | HDF_STRING;
    LPARAM lParam = 0;
};

// The order holds each item index exactly once. Inserting, deleting and HDM_SETORDERARRAY keep it
// so, and the other functions use its entries as indices without checking.
struct HeaderState {
    std::vector<HeaderItem> items;
    std::vector<int> order; // display position -> item index
    HFONT font = nullptr;
    int pressed = -1; // item pressed with the button still down
    // Decides whether the pressed item is drawn sunken and whether releasing the button counts as
    // a click.
    bool pressedInside = false;
    int tracking = -1; // item whose divider is tracked
    // The width while tracking is computed from these two starting values, not from the last step,
    // so it does not matter where in the grip the divider was caught.
    int trackStartX = 0;
    int trackStartWidth = 0;
};

HeaderState* S(HWND hwnd) {
    return ctl::StateOf<HeaderState>(hwnd);
}

// Sent synchronously, so the parent can change the item behind pitem before the caller goes on;
// Press makes use of that. Without a parent the result is 0, which callers take as consent.
LRESULT Notify(HWND hwnd, UINT code, int item, int button, HDITEMA* pitem) {
    NMHEADERA nm{};
    nm.hdr.hwndFrom = hwnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    nm.hdr.code = code;
    nm.iItem = item;
    nm.iButton = button;
    nm.pitem = pitem;
    HWND parent = GetParent(hwnd);
    return parent ? SendMessageA(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm)) : 0;
}

// Adds up the widths in display order. With widths 50 and 80 and order {1, 0}, item 0 spans 80 to
// 130. An index that is not in the order gives an empty rectangle.
RECT ItemRect(HWND hwnd, const HeaderState* s, int index) {
    RECT client;
    GetClientRect(hwnd, &client);
    int x = 0;
    for (int item : s->order) {
        const int w = s->items[static_cast<size_t>(item)].width;
        if (item == index)
            return RECT{x, 0, x + w, client.bottom};
        x += w;
    }
    return RECT{0, 0, 0, 0};
}

// The item under x and whether x is on its right divider.
int HitTest(HWND hwnd, const HeaderState* s, POINT pt, UINT* flags) {
    RECT client;
    GetClientRect(hwnd, &client);
    *flags = HHT_NOWHERE;
    // The height is checked exactly; the grip reaches sideways beyond an item but not above or
    // below the header.
    if (pt.y < client.top || pt.y >= client.bottom)
        return -1;
    int x = 0;
    // A divider wins over the item beside it, the last divider first so that zero-width items stay reachable.
    for (int pos = static_cast<int>(s->order.size()) - 1; pos >= 0; --pos) {
        // The right edge of the item at this position. With widths 100 and 0 both edges lie at
        // 100, and the search from the end returns the second item, so dragging opens it again.
        int right = 0;
        for (int i = 0; i <= pos; ++i)
            right += s->items[static_cast<size_t>(s->order[static_cast<size_t>(i)])].width;
        // Both ends count: an edge at 100 is caught from 96 to 104.
        if (std::abs(pt.x - right) <= kDividerGrip) {
            *flags = HHT_ONDIVIDER;
            return s->order[static_cast<size_t>(pos)];
        }
    }
    for (int item : s->order) {
        const int w = s->items[static_cast<size_t>(item)].width;
        // The right end is excluded, so neighbouring items do not overlap and an item of width 0
        // is not hit here.
        if (pt.x >= x && pt.x < x + w) {
            *flags = HHT_ONHEADER;
            return item;
        }
        x += w;
    }
    return -1;
}

// Fills the fields the caller asked for in the mask and leaves the rest as they were.
void FillItem(const HeaderItem& item, HDITEMA* out, int order) {
    if (out->mask & HDI_WIDTH)
        out->cxy = item.width;
    if (out->mask & HDI_FORMAT)
        out->fmt = item.fmt;
    if (out->mask & HDI_LPARAM)
        out->lParam = item.lParam;
    if (out->mask & HDI_ORDER)
        out->iOrder = order;
    if ((out->mask & HDI_TEXT) && out->pszText && out->cchTextMax > 0) {
        // Leaves room for the terminator: a buffer of 4 receives "Nam" from "Name". The check for
        // a positive size above keeps the subtraction from going below zero.
        const size_t n = std::min(static_cast<size_t>(out->cchTextMax - 1), item.text.size());
        item.text.copy(out->pszText, n);
        out->pszText[n] = 0;
    }
}

// Takes over the fields named in the mask. HDI_ORDER is not handled here; insertion reads the
// position itself.
void ApplyItem(HeaderItem& item, const HDITEMA* in) {
    if (in->mask & HDI_WIDTH)
        item.width = std::max(0, in->cxy);
    if (in->mask & HDI_FORMAT)
        item.fmt = in->fmt;
    if (in->mask & HDI_LPARAM)
        item.lParam = in->lParam;
    // LPSTR_TEXTCALLBACKA is a marker and not the address of a string, so it must not be read as
    // one.
    if ((in->mask & HDI_TEXT) && in->pszText && in->pszText != LPSTR_TEXTCALLBACKA)
        item.text = in->pszText;
}

// The reverse of the order table: the display position of an item, or -1 if it is not listed.
int OrderOf(const HeaderState* s, int index) {
    auto it = std::find(s->order.begin(), s->order.end(), index);
    return it == s->order.end() ? -1 : static_cast<int>(it - s->order.begin());
}

// A change of one item: the parent may refuse it before, and hears of it after.
bool ChangeItem(HWND hwnd, HeaderState* s, int index, const HDITEMA* change) {
    // The parent gets a copy, so what it writes there does not alter the change being applied. The
    // copy is filled anew for the second notification. Callers must pass a valid index.
    HDITEMA copy = *change;
    if (Notify(hwnd, HDN_ITEMCHANGINGA, index, 0, &copy))
        return false;
    // Applied after the parent has agreed; a nonzero answer above leaves the item untouched.
    ApplyItem(s->items[static_cast<size_t>(index)], change);
    InvalidateRect(hwnd, nullptr, TRUE);
    copy = *change;
    Notify(hwnd, HDN_ITEMCHANGEDA, index, 0, &copy);
    return true;
}

// Goes through ChangeItem, so a width set by dragging can be refused and is reported like one set
// by message.
void SetWidth(HWND hwnd, HeaderState* s, int index, int width) {
    HDITEMA change{};
    change.mask = HDI_WIDTH;
    change.cxy = std::max(0, width);
    ChangeItem(hwnd, s, index, &change);
}

void Paint(HWND hwnd, HeaderState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ oldFont = SelectObject(dc, ctl::FontOr(s->font));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    // Ends up as the right edge of the last item; without items it stays 0 and the blank face
    // covers the whole header.
    int right = 0;
    for (int index : s->order) {
        const HeaderItem& item = s->items[static_cast<size_t>(index)];
        RECT r = ItemRect(hwnd, s, index);
        right = r.right;
        const bool down = s->pressed == index && s->pressedInside;
        DrawEdge(dc, &r, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        RECT text = r;
        InflateRect(&text, -6, 0);
        // The text moves with the sunken edge, which makes the item look pushed in.
        if (down)
            OffsetRect(&text, 1, 1);
        // Formats other than right and centre are drawn left.
        const UINT justify = (item.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT    ? DT_RIGHT
                             : (item.fmt & HDF_JUSTIFYMASK) == HDF_CENTER ? DT_CENTER
                                                                          : DT_LEFT;
        DrawTextA(dc, item.text.c_str(), static_cast<int>(item.text.size()), &text,
                  justify | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    // The part right of the last item is a blank raised face.
    if (right < client.right) {
        RECT rest{right, 0, client.right, client.bottom};
        DrawEdge(dc, &rest, EDGE_RAISED, BF_RECT);
    }
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

// Begins a drag or a press. The divider is tested first, so a click close to an edge resizes even
// if it lies on a neighbouring title.
void Press(HWND hwnd, HeaderState* s, POINT pt) {
    UINT flags = 0;
    const int item = HitTest(hwnd, s, pt, &flags);
    if (item < 0)
        return;
    if (flags & HHT_ONDIVIDER) {
        HDITEMA info{};
        info.mask = HDI_WIDTH;
        info.cxy = s->items[static_cast<size_t>(item)].width;
        // A nonzero answer from the parent forbids resizing this column.
        if (Notify(hwnd, HDN_BEGINTRACKA, item, 0, &info))
            return;
        s->tracking = item;
        s->trackStartX = pt.x;
        // Read back from the notification, so a width the parent put there becomes the starting
        // width.
        s->trackStartWidth = info.cxy;
        SetCapture(hwnd);
        return;
    }
    // Without HDS_BUTTONS no item gets pressed, and so no HDN_ITEMCLICKA follows.
    if (ctl::StyleOf(hwnd) & HDS_BUTTONS) {
        s->pressed = item;
        s->pressedInside = true;
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
    }
}

} // namespace

LRESULT CALLBACK HeaderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    HeaderState* s = S(hwnd);
    // Messages can arrive before WM_NCCREATE has attached the state; they get the default
    // handling, since the cases below use s unchecked.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    // The casts to short keep the sign: while the mouse is captured, a point left of or above the
    // window has negative coordinates. For messages other than mouse input the value means nothing
    // and is not used.
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new HeaderState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        // Reports the background as erased, since Paint fills the whole client area itself;
        // erasing first would flicker.
        return 1;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_LBUTTONDOWN:
        Press(hwnd, s, pt);
        return 0;
    case WM_LBUTTONDBLCLK: {
        UINT flags = 0;
        const int item = HitTest(hwnd, s, pt, &flags);
        // A double click on a divider is reported and does not begin another drag.
        if (item >= 0 && (flags & HHT_ONDIVIDER)) {
            Notify(hwnd, HDN_DIVIDERDBLCLICKA, item, 0, nullptr);
            return 0;
        }
        if (item >= 0)
            Notify(hwnd, HDN_ITEMDBLCLICKA, item, 0, nullptr);
        // The second press of a quick double click is a press too.
        Press(hwnd, s, pt);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s->tracking >= 0) {
            // A drag begun at x 100 with width 80 gives 110 at x 130; at x 10 it would give -10
            // and stops at 0.
            const int width = std::max(0, s->trackStartWidth + pt.x - s->trackStartX);
            HDITEMA info{};
            info.mask = HDI_WIDTH;
            info.cxy = width;
            // A nonzero answer skips this step while tracking goes on, so a later move can still
            // set a width.
            if (!Notify(hwnd, HDN_TRACKA, s->tracking, 0, &info))
                SetWidth(hwnd, s, s->tracking, width);
        } else if (s->pressed >= 0) {
            const RECT r = ItemRect(hwnd, s, s->pressed);
            const bool inside = PtInRect(&r, pt) != FALSE;
            // Repaints when the pointer crosses the item's border, not at each move.
            if (inside != s->pressedInside) {
                s->pressedInside = inside;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        if (s->tracking >= 0) {
            // ReleaseCapture brings WM_CAPTURECHANGED, which resets tracking, so the index is
            // saved first for the final notification.
            const int item = s->tracking;
            s->tracking = -1;
            ReleaseCapture();
            HDITEMA info{};
            info.mask = HDI_WIDTH;
            info.cxy = s->items[static_cast<size_t>(item)].width;
            Notify(hwnd, HDN_ENDTRACKA, item, 0, &info);
        } else if (s->pressed >= 0) {
            const int item = s->pressed;
            // Saved along with the index, and the press is cleared, before capture is released and
            // the parent called; its handler then finds the header at rest.
            const bool inside = s->pressedInside;
            s->pressed = -1;
            ReleaseCapture();
            InvalidateRect(hwnd, nullptr, TRUE);
            // Releasing outside the item cancels the click.
            if (inside)
                Notify(hwnd, HDN_ITEMCLICKA, item, 0, nullptr);
        }
        return 0;
    // Capture taken away by another window ends a drag or press without a click. Widths already
    // set by the drag remain.
    case WM_CAPTURECHANGED:
        s->tracking = -1;
        if (s->pressed >= 0) {
            s->pressed = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case HDM_GETITEMCOUNT:
        return static_cast<LRESULT>(s->items.size());
    case HDM_INSERTITEMA: {
        const auto* in = reinterpret_cast<const HDITEMA*>(lParam);
        if (!in)
            return -1;
        // An index past the end appends, and a negative one inserts at the front.
        const int index = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s->items.size()));
        HeaderItem item;
        ApplyItem(item, in);
        s->items.insert(s->items.begin() + index, item);
        // Items from the insertion point on move up by one, so their entries must follow before
        // the new index is added. Inserting at 1 turns the order {1, 0} into {2, 0}, and then {2,
        // 0, 1} with the new item shown last.
        for (int& i : s->order)
            if (i >= index)
                ++i;
        // Without HDI_ORDER a new item is shown last, whatever its index.
        const int at = (in->mask & HDI_ORDER) ? std::clamp(in->iOrder, 0, static_cast<int>(s->order.size()))
                                              : static_cast<int>(s->order.size());
        s->order.insert(s->order.begin() + at, index);
        InvalidateRect(hwnd, nullptr, TRUE);
        return index;
    }
    case HDM_DELETEITEM: {
        const int index = static_cast<int>(wParam);
        if (index < 0 || index >= static_cast<int>(s->items.size()))
            return FALSE;
        s->items.erase(s->items.begin() + index);
        // The entry has to go before the renumbering, or the deleted index could be confused with
        // its successor's. Deleting item 0 from {2, 0, 1} leaves {2, 1}, which becomes {1, 0}.
        s->order.erase(std::find(s->order.begin(), s->order.end(), index));
        for (int& i : s->order)
            if (i > index)
                --i;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case HDM_GETITEMA: {
        const int index = static_cast<int>(wParam);
        auto* out = reinterpret_cast<HDITEMA*>(lParam);
        if (!out || index < 0 || index >= static_cast<int>(s->items.size()))
            return FALSE;
        FillItem(s->items[static_cast<size_t>(index)], out, OrderOf(s, index));
        return TRUE;
    }
    case HDM_SETITEMA: {
        const int index = static_cast<int>(wParam);
        const auto* in = reinterpret_cast<const HDITEMA*>(lParam);
        if (!in || index < 0 || index >= static_cast<int>(s->items.size()))
            return FALSE;
        return ChangeItem(hwnd, s, index, in) ? TRUE : FALSE;
    }
    case HDM_LAYOUT: {
        auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
        if (!layout || !layout->prc || !layout->pwpos)
            return FALSE;
        // The height of the text plus 6 pixels. A hidden header takes no space but still answers
        // the message.
        const int height = (ctl::StyleOf(hwnd) & HDS_HIDDEN) ? 0 : ctl::TextHeight(s->font) + 6;
        *layout->pwpos =
            WINDOWPOS{hwnd,   nullptr,     layout->prc->left, layout->prc->top, layout->prc->right - layout->prc->left,
                      height, SWP_NOZORDER};
        // Moved after the header's own position was taken from it, so the parent's rectangle is
        // left with the area below the header.
        layout->prc->top += height;
        return TRUE;
    }
    case HDM_HITTEST: {
        auto* info = reinterpret_cast<HDHITTESTINFO*>(lParam);
        if (!info)
            return -1;
        info->iItem = HitTest(hwnd, s, info->pt, &info->flags);
        return info->iItem;
    }
    case HDM_GETITEMRECT: {
        const int index = static_cast<int>(wParam);
        auto* out = reinterpret_cast<RECT*>(lParam);
        if (!out || index < 0 || index >= static_cast<int>(s->items.size()))
            return FALSE;
        *out = ItemRect(hwnd, s, index);
        return TRUE;
    }
    case HDM_ORDERTOINDEX: {
        const int pos = static_cast<int>(wParam);
        // A position out of range is returned unchanged.
        return pos >= 0 && pos < static_cast<int>(s->order.size()) ? s->order[static_cast<size_t>(pos)] : pos;
    }
    case HDM_GETORDERARRAY: {
        auto* out = reinterpret_cast<int*>(lParam);
        // The count must match exactly, since the copy writes as many entries as there are items.
        if (!out || wParam != s->order.size())
            return FALSE;
        std::copy(s->order.begin(), s->order.end(), out);
        return TRUE;
    }
    case HDM_SETORDERARRAY: {
        const auto* in = reinterpret_cast<const int*>(lParam);
        if (!in || wParam != s->order.size())
            return FALSE;
        // Checked on a sorted copy: it must read 0, 1, 2 and so on, so {0, 0, 2} fails at the
        // second entry. A refused array leaves the old order in place, and a duplicate or foreign
        // index cannot reach the functions that index items through it.
        std::vector<int> order(in, in + wParam);
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i)
            if (sorted[i] != static_cast<int>(i))
                return FALSE;
        s->order = order;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
