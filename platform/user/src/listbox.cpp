// The standard "ListBox" class, and "ComboLBox", the same list serving a combo box: items with strings or data,
// single, multiple and extended selection, sorting, owner drawing, mouse, keyboard and vertical scrolling.
#include "ctlcommon.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace telvio::user::wm {

namespace {

struct Item {
    std::string text;
    ULONG_PTR data = 0;
    bool selected = false;
    int height = 0; // owner-drawn variable lists
};

struct ListState {
    std::vector<Item> items;
    int top = 0;
    int caret = -1;  // the item with the focus rectangle
    int anchor = -1; // where an extended selection starts
    int cur = -1;    // the selection of a single-selection list
    int itemHeight = 13;
    HFONT font = nullptr;
    bool focused = false;
    bool tracking = false;
    bool comboList = false;
    HWND combo = nullptr;
    std::string typed;
    DWORD typedAt = 0;
    DWORD style = 0; // the LBS_ bits in force (a combo's list takes them from the combo)
};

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

// Who gets the notifications and the owner-draw messages, with the control type and id to report.
struct Owner {
    HWND notify = nullptr; // WM_COMMAND
    HWND owner = nullptr;  // WM_DRAWITEM and the others
    UINT type = ODT_LISTBOX;
    UINT id = 0;
    HWND item = nullptr;
};

Owner OwnerOf(HWND hwnd, const ListState* s) {
    Owner o;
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
int ItemAt(HWND hwnd, const ListState* s, POINT pt, bool* outside = nullptr) {
    RECT c;
    GetClientRect(hwnd, &c);
    if (outside)
        *outside = !PtInRect(&c, pt);
    int y = 0;
    for (int i = s->top; i < Count(s); ++i) {
        const int h = HeightOf(s, i);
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
        int used = 0;
        top = i;
        while (top > 0 && used + HeightOf(s, top) + HeightOf(s, top - 1) <= ClientHeight(hwnd)) {
            used += HeightOf(s, top);
            --top;
        }
    }
    SetTop(hwnd, s, top);
}

void Measure(HWND hwnd, ListState* s, int i) {
    const Owner o = OwnerOf(hwnd, s);
    MEASUREITEMSTRUCT mis{};
    mis.CtlType = o.type;
    mis.CtlID = o.id;
    mis.itemID = static_cast<UINT>(std::max(i, 0));
    mis.itemHeight = static_cast<UINT>(ctl::TextHeight(s->font));
    RECT c;
    GetClientRect(hwnd, &c);
    mis.itemWidth = static_cast<UINT>(c.right - c.left);
    if (i >= 0)
        mis.itemData = s->items[static_cast<size_t>(i)].data;
    if (o.owner)
        SendMessageA(o.owner, WM_MEASUREITEM, o.id, reinterpret_cast<LPARAM>(&mis));
    const int h = std::clamp(static_cast<int>(mis.itemHeight), 1, 255);
    if (i < 0)
        s->itemHeight = h;
    else if (IsWindow(hwnd) && S(hwnd) == s && Valid(s, i))
        s->items[static_cast<size_t>(i)].height = h;
}

int Compare(HWND hwnd, const ListState* s, const Item& a, int indexA, const Item& b, int indexB) {
    if (HasStrings(s)) {
        const size_t n = std::min(a.text.size(), b.text.size());
        for (size_t k = 0; k < n; ++k) {
            const int ca = std::tolower(static_cast<unsigned char>(a.text[k]));
            const int cb = std::tolower(static_cast<unsigned char>(b.text[k]));
            if (ca != cb)
                return ca < cb ? -1 : 1;
        }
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
    if (HasStrings(s))
        it.text = reinterpret_cast<const char*>(lParam);
    else
        it.data = static_cast<ULONG_PTR>(lParam);
    return it;
}

int Insert(HWND hwnd, ListState* s, int index, LPARAM lParam, bool sorted) {
    if (HasStrings(s) && !lParam)
        return LB_ERR;
    Item it = MakeItem(s, lParam);
    if (sorted && (s->style & LBS_SORT)) {
        // After the equal ones, so adding keeps the order of arrival among equals.
        int lo = 0, hi = Count(s);
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (Compare(hwnd, s, it, -1, s->items[static_cast<size_t>(mid)], mid) < 0)
                hi = mid;
            else
                lo = mid + 1;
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

void SendDelete(HWND hwnd, const ListState* s, int i) {
    const Item& it = s->items[static_cast<size_t>(i)];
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

LRESULT Delete(HWND hwnd, ListState* s, int i) {
    if (!Valid(s, i))
        return LB_ERR;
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
    shift(s->cur);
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

bool PrefixMatch(const std::string& text, const char* prefix, bool exact) {
    const size_t n = std::strlen(prefix);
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

LRESULT Find(const ListState* s, int start, LPARAM lParam, bool exact) {
    const int n = Count(s);
    if (n == 0)
        return LB_ERR;
    if (start < -1 || start >= n)
        start = -1;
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
    const bool changed = s->cur != i;
    s->cur = i;
    s->caret = i;
    s->anchor = i;
    Redraw(hwnd);
    return changed;
}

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

void Paint(HWND hwnd, ListState* s) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    if (!hdc)
        return;
    RECT c;
    GetClientRect(hwnd, &c);
    HGDIOBJ oldFont = SelectObject(hdc, ctl::FontOr(s->font));
    HBRUSH back = ctl::ParentColor(s->combo ? s->combo : hwnd, hdc, WM_CTLCOLORLISTBOX);
    const COLORREF text = GetTextColor(hdc);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    const Owner o = OwnerOf(hwnd, s);
    int y = 0;
    for (int i = s->top; i < Count(s) && y < c.bottom; ++i) {
        const RECT r = ItemRect(hwnd, s, i);
        y = r.bottom;
        const bool sel = SelectedState(s, i);
        const bool focus = s->focused && i == s->caret;
        if (OwnerDraw(s)) {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = o.type;
            dis.CtlID = o.id;
            dis.itemID = static_cast<UINT>(i);
            dis.itemAction = ODA_DRAWENTIRE;
            dis.itemState = (sel ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
            dis.hwndItem = o.item;
            dis.hDC = hdc;
            dis.rcItem = r;
            dis.itemData = s->items[static_cast<size_t>(i)].data;
            FillRect(hdc, &r, back);
            if (o.owner)
                SendMessageA(o.owner, WM_DRAWITEM, o.id, reinterpret_cast<LPARAM>(&dis));
            if (!IsWindow(hwnd) || S(hwnd) != s)
                return;
            continue;
        }
        FillRect(hdc, &r, sel ? GetSysColorBrush(COLOR_HIGHLIGHT) : back);
        SetBkMode(hdc, TRANSPARENT);
        SetTextColor(hdc, !enabled ? GetSysColor(COLOR_GRAYTEXT) : sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
        RECT t = r;
        t.left += 2;
        const std::string& str = s->items[static_cast<size_t>(i)].text;
        DrawTextA(hdc, str.c_str(), static_cast<int>(str.size()), &t,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX |
                      ((s->style & LBS_USETABSTOPS) ? static_cast<UINT>(DT_EXPANDTABS) : 0U));
        if (focus)
            DrawFocusRect(hdc, &r);
    }
    if (y < c.bottom) {
        RECT rest{c.left, std::max(y, 0), c.right, c.bottom};
        FillRect(hdc, &rest, back);
    }
    SelectObject(hdc, oldFont);
    EndPaint(hwnd, &ps);
}

// The mouse picked item i (button down or moving with it down).
void MousePick(HWND hwnd, ListState* s, int i, WPARAM keys, bool press) {
    if (!Valid(s, i))
        return;
    if (!MultiSel(s)) {
        if (SelectOne(hwnd, s, i))
            Notify(hwnd, s, LBN_SELCHANGE);
        return;
    }
    if (s->style & LBS_EXTENDEDSEL) {
        bool changed = false;
        if (press && (keys & MK_CONTROL) && !(keys & MK_SHIFT)) {
            auto& it = s->items[static_cast<size_t>(i)];
            it.selected = !it.selected;
            s->anchor = i;
            changed = true;
            Redraw(hwnd);
        } else if ((keys & MK_SHIFT) || !press) {
            if (s->anchor < 0)
                s->anchor = i;
            changed = SetRange(hwnd, s, s->anchor, i, true, !(keys & MK_CONTROL));
        } else {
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

void KeyTo(HWND hwnd, ListState* s, int i) {
    if (!Valid(s, i))
        return;
    const bool shift = ctl::ShiftDown(), ctrl = ctl::ControlDown();
    bool changed = false;
    if (!MultiSel(s)) {
        changed = SelectOne(hwnd, s, i);
    } else if (s->style & LBS_EXTENDEDSEL) {
        if (shift) {
            if (s->anchor < 0)
                s->anchor = s->caret >= 0 ? s->caret : i;
            changed = SetRange(hwnd, s, s->anchor, i, true, !ctrl);
        } else if (!ctrl) {
            s->anchor = i;
            changed = SetRange(hwnd, s, i, i, true, true);
        }
        SetCaret(hwnd, s, i);
    } else {
        SetCaret(hwnd, s, i);
    }
    EnsureVisible(hwnd, s, i);
    if (changed)
        Notify(hwnd, s, LBN_SELCHANGE);
}

void KeyDown(HWND hwnd, ListState* s, WPARAM vk) {
    if (Count(s) == 0)
        return;
    const int at = MultiSel(s) ? s->caret : (s->cur >= 0 ? s->cur : s->caret);
    const int page = PageSize(hwnd, s);
    const int last = Count(s) - 1;
    switch (vk) {
    case VK_UP:
    case VK_LEFT:
        KeyTo(hwnd, s, at < 0 ? 0 : std::max(0, at - 1));
        break;
    case VK_DOWN:
    case VK_RIGHT:
        KeyTo(hwnd, s, at < 0 ? 0 : std::min(last, at + 1));
        break;
    case VK_PRIOR:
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
    if (!HasStrings(s) || static_cast<unsigned char>(c) < 32)
        return;
    const DWORD now = static_cast<DWORD>(GetMessageTime());
    if (now - s->typedAt > 1000)
        s->typed.clear();
    s->typedAt = now;
    s->typed.push_back(c);
    const int at = MultiSel(s) ? s->caret : s->cur;
    // A repeated single letter walks through the items with that letter; longer text searches from the current.
    const bool same = s->typed.size() > 1 && s->typed.find_first_not_of(s->typed[0]) == std::string::npos;
    const std::string prefix = same ? std::string(1, c) : s->typed;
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
        SetTop(hwnd, s, Count(s));
        break;
    default:
        break;
    }
}

void AdjustIntegralHeight(HWND hwnd, const ListState* s) {
    if ((s->style & (LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWVARIABLE)) || s->itemHeight <= 0)
        return;
    const int h = ClientHeight(hwnd);
    const int extra = h % s->itemHeight;
    if (extra == 0 || h <= s->itemHeight)
        return;
    RECT w;
    GetWindowRect(hwnd, &w);
    SetWindowPos(hwnd, nullptr, 0, 0, w.right - w.left, w.bottom - w.top - extra,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CopyText(const ListState* s, int i, char* buffer) {
    if (!Valid(s, i) || !buffer)
        return LB_ERR;
    const Item& it = s->items[static_cast<size_t>(i)];
    if (!HasStrings(s)) {
        std::memcpy(buffer, &it.data, sizeof(it.data));
        return sizeof(it.data);
    }
    std::memcpy(buffer, it.text.c_str(), it.text.size() + 1);
    return static_cast<LRESULT>(it.text.size());
}

LRESULT ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool comboList) {
    ListState* s = S(hwnd);
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE: {
        auto* state = new ListState();
        state->comboList = comboList;
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        state->style = cs ? static_cast<DWORD>(cs->style) : 0;
        if (comboList && cs)
            state->combo = reinterpret_cast<HWND>(cs->lpCreateParams);
        state->itemHeight = ctl::TextHeight(nullptr);
        ctl::SetStateOf(hwnd, state);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case WM_CREATE:
        if (s->style & LBS_OWNERDRAWFIXED)
            Measure(hwnd, s, -1);
        if (IsWindow(hwnd) && S(hwnd) == s) {
            AdjustIntegralHeight(hwnd, s);
            UpdateScroll(hwnd, s);
        }
        return 0;
    case WM_DESTROY:
        Reset(hwnd, s);
        return 0;
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_MOUSEACTIVATE:
        return comboList ? MA_NOACTIVATE : DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        s->top = std::clamp(s->top, 0, MaxTop(hwnd, s));
        UpdateScroll(hwnd, s);
        Redraw(hwnd);
        return 0;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        if (!OwnerDraw(s)) {
            s->itemHeight = ctl::TextHeight(s->font);
            for (auto& it : s->items)
                it.height = s->itemHeight;
        }
        UpdateScroll(hwnd, s);
        if (lParam)
            Redraw(hwnd);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
        s->focused = true;
        if (s->caret < 0 && Count(s) > 0)
            s->caret = s->cur >= 0 ? s->cur : 0;
        Redraw(hwnd);
        Notify(hwnd, s, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        Redraw(hwnd);
        Notify(hwnd, s, LBN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        Redraw(hwnd);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        bool outside = false;
        const int i = ItemAt(hwnd, s, pt, &outside);
        if (comboList) {
            if (outside) {
                Notify(hwnd, s, LBN_SELCANCEL);
                if (s->combo)
                    SendMessageA(s->combo, ctl::kComboCloseUp, FALSE, 0);
                return 0;
            }
            s->tracking = true;
            MousePick(hwnd, s, i, wParam, true);
            return 0;
        }
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        if (!IsWindow(hwnd) || S(hwnd) != s)
            return 0;
        if (outside)
            return 0;
        MousePick(hwnd, s, i, wParam, true);
        s->tracking = true;
        SetCapture(hwnd);
        if (msg == WM_LBUTTONDBLCLK && Valid(s, i))
            Notify(hwnd, s, LBN_DBLCLK);
        return 0;
    }
    case WM_MOUSEMOVE: {
        const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        bool outside = false;
        const int i = ItemAt(hwnd, s, pt, &outside);
        if (comboList) {
            // The list follows the mouse while it is over it.
            if (!outside && Valid(s, i))
                MousePick(hwnd, s, i, 0, false);
            return 0;
        }
        if (s->tracking && GetCapture() == hwnd) {
            if (pt.y < 0)
                SetTop(hwnd, s, s->top - 1);
            else if (pt.y >= ClientHeight(hwnd))
                SetTop(hwnd, s, s->top + 1);
            const int at = pt.y < 0 ? s->top : (i < 0 ? Count(s) - 1 : i);
            if (!(s->style & LBS_MULTIPLESEL) || (s->style & LBS_EXTENDEDSEL))
                MousePick(hwnd, s, at, wParam, false);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        if (comboList) {
            const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            bool outside = false;
            const int i = ItemAt(hwnd, s, pt, &outside);
            s->tracking = false;
            if (!outside && Valid(s, i) && s->combo)
                SendMessageA(s->combo, ctl::kComboCloseUp, TRUE, 0);
            return 0;
        }
        if (s->tracking) {
            s->tracking = false;
            if (GetCapture() == hwnd)
                ReleaseCapture();
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
        s->tracking = false;
        if (comboList && s->combo && reinterpret_cast<HWND>(lParam) != hwnd)
            PostMessageA(s->combo, ctl::kComboCloseUp, FALSE, 1);
        return 0;
    case WM_KEYDOWN:
        KeyDown(hwnd, s, wParam);
        return 0;
    case WM_CHAR:
        TypeChar(hwnd, s, static_cast<char>(wParam));
        return 0;
    case WM_VSCROLL:
        Scroll(hwnd, s, LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
        return 0;
    case WM_MOUSEWHEEL: {
        const int notches = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
        SetTop(hwnd, s, s->top - notches * 3);
        return 0;
    }
    case ctl::kListSetCombo:
        s->combo = reinterpret_cast<HWND>(wParam);
        return 0;

    case LB_ADDSTRING:
        return Insert(hwnd, s, -1, lParam, true);
    case LB_INSERTSTRING:
        return Insert(hwnd, s, static_cast<int>(wParam), lParam, false);
    case LB_DELETESTRING:
        return Delete(hwnd, s, static_cast<int>(wParam));
    case LB_RESETCONTENT:
        Reset(hwnd, s);
        return 0;
    case LB_GETCOUNT:
        return Count(s);
    case LB_GETCURSEL:
        if (MultiSel(s))
            return Valid(s, s->caret) ? s->caret : LB_ERR;
        return Valid(s, s->cur) ? s->cur : LB_ERR;
    case LB_SETCURSEL: {
        if (MultiSel(s))
            return LB_ERR;
        const int i = static_cast<int>(wParam);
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
        if (!Valid(s, i) && !(i == 0 && Count(s) == 0))
            return LB_ERR;
        SetTop(hwnd, s, i);
        return 0;
    }
    case LB_GETITEMHEIGHT: {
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
            i = std::max(0, Count(s) - 1);
            outside = true;
        }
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
        if (i == -1) {
            SetRange(hwnd, s, 0, Count(s) - 1, wParam != 0, false);
            return 0;
        }
        if (!Valid(s, i))
            return LB_ERR;
        SetRange(hwnd, s, i, i, wParam != 0, false);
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
            from = LOWORD(lParam);
            to = HIWORD(lParam);
            on = wParam != 0;
        } else {
            from = static_cast<int>(wParam);
            to = static_cast<int>(lParam);
            if (from > to) {
                on = false; // an inverted range clears
                std::swap(from, to);
            }
        }
        if (Count(s) == 0)
            return LB_ERR;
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
        for (int i = 0; i < Count(s) && n < static_cast<int>(wParam); ++i) {
            if (s->items[static_cast<size_t>(i)].selected)
                out[n++] = i;
        }
        return n;
    }
    case LB_GETCARETINDEX:
        if (Valid(s, s->caret))
            return s->caret;
        return Count(s) ? 0 : LB_ERR;
    case LB_SETCARETINDEX: {
        const int i = static_cast<int>(wParam);
        if (!Valid(s, i))
            return LB_ERR;
        SetCaret(hwnd, s, i);
        if (!LOWORD(lParam))
            EnsureVisible(hwnd, s, i);
        return 0;
    }
    case LB_SETANCHORINDEX: {
        const int i = static_cast<int>(wParam);
        if (!Valid(s, i))
            return LB_ERR;
        s->anchor = i;
        return 0;
    }
    case LB_GETANCHORINDEX:
        return Valid(s, s->anchor) ? s->anchor : LB_ERR;
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace

LRESULT CALLBACK ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ListProc(hwnd, msg, wParam, lParam, false);
}

LRESULT CALLBACK ComboLBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ListProc(hwnd, msg, wParam, lParam, true);
}

} // namespace telvio::user::wm
