// The tree view "SysTreeView32": items under items, each parent expanded or collapsed; the visible items are
// drawn one per row, indented by depth, with the dotted lines and the plus/minus buttons the styles ask for.
// A click on a button toggles it, a click on a text selects it, a double click toggles its item.
#include "ctlcommon.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace telvio::user::wm {

namespace {

// Keeps a tree of items in memory and answers the tree view's messages from it. TreeViewProc
// fetches the window's TreeState, which must have been stored by WM_NCCREATE, and passes the
// longer jobs to helpers. Handles from callers are looked up in the state's table, so the handle
// of a deleted item comes out as null. No row list is kept: painting, clicking and the
// next-visible query flatten the expanded part of the tree afresh, and a row number is an index
// into that list. Painting and hit testing share one geometry function, so a click meets what was
// drawn. Changes to the tree invalidate the window and leave the drawing to WM_PAINT.
struct Node {
    // Both the key in the state's table and the value of the HTREEITEM that callers hold.
    std::uintptr_t id = 0;
    // Null for a top-level item, not the address of the state's root; code that needs the siblings
    // then takes root.children.
    Node* parent = nullptr;
    std::vector<Node*> children; // owned through the state's table
    std::string text;
    LPARAM param = 0;
    // TVIS_ bits; TVIS_EXPANDED is the one that decides which rows exist.
    UINT state = 0;
    int image = 0, selectedImage = 0;
};

// The table owns the items, and the child lists and the selection only borrow pointers to them.
// The root is a plain holder for the top-level list: it is not in the table and has no handle.
struct TreeState {
    std::map<std::uintptr_t, std::unique_ptr<Node>> nodes;
    Node root;
    // Counts up from a nonzero start, so no item gets the null handle and the handle of a deleted
    // item is not given out again.
    std::uintptr_t next = 0x100;
    Node* selected = nullptr;
    HFONT font = nullptr;
    int indent = 19;
    int top = 0; // first visible row
    // CLR_INVALID means that no colour was set, and Paint then asks for the system colour.
    COLORREF back = CLR_INVALID, text = CLR_INVALID;
};

TreeState* S(HWND hwnd) {
    return ctl::StateOf<TreeState>(hwnd);
}

// Null passes through as the null handle, so a missing parent or selection can be returned without
// a test.
HTREEITEM H(const Node* n) {
    return n ? reinterpret_cast<HTREEITEM>(n->id) : nullptr;
}

// TVI_ROOT gives null just as an unknown handle does. A caller for which the root is a valid
// answer has to test for it first, as Insert does.
Node* Find(TreeState* s, HTREEITEM h) {
    if (h == TVI_ROOT || !h)
        return nullptr;
    auto it = s->nodes.find(reinterpret_cast<std::uintptr_t>(h));
    return it == s->nodes.end() ? nullptr : it->second.get();
}

// Follows the font, so rows change height with WM_SETFONT. Painting and clicking must both use it,
// or a click would find the wrong row.
int RowHeight(TreeState* s) {
    return ctl::TextHeight(s->font) + 3;
}

bool Expanded(const Node* n) {
    return n->state & TVIS_EXPANDED;
}

// The visible items in row order, with their depth.
void Visible(const Node& parent, int depth, std::vector<std::pair<Node*, int>>& out) {
    // A parent comes before its children. With A expanded over B and C, and D after A, the rows
    // are A 0, B 1, C 1, D 0.
    for (Node* c : parent.children) {
        out.emplace_back(c, depth);
        // A collapsed item hides everything below it, but the items below keep their own expanded
        // bits and come back as they were.
        if (Expanded(c))
            Visible(*c, depth + 1, out);
    }
}

// Frees an item and all that lies under it, children first. It does not touch the list of the
// item's parent, so the caller must unlink the item before; Delete does that.
void Erase(TreeState* s, Node* n) {
    for (Node* c : n->children)
        Erase(s, c);
    n->children.clear();
    // The selection is a borrowed pointer, so it is dropped with its item. No neighbour is
    // selected instead.
    if (s->selected == n)
        s->selected = nullptr;
    s->nodes.erase(n->id);
}

// Unlinks the item from its parent's list, then frees the subtree. The unlinking comes first
// because Erase frees the node that n and the list entry point to.
void Delete(HWND hwnd, TreeState* s, Node* n) {
    Node* parent = n->parent ? n->parent : &s->root;
    parent->children.erase(std::remove(parent->children.begin(), parent->children.end(), n), parent->children.end());
    Erase(s, n);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Builds the node, links it among its siblings and gives it to the table. A null structure or an
// unknown parent handle returns null and changes nothing.
HTREEITEM Insert(HWND hwnd, TreeState* s, const TVINSERTSTRUCTA* ins) {
    if (!ins)
        return nullptr;
    Node* parent = ins->hParent == TVI_ROOT || !ins->hParent ? &s->root : Find(s, ins->hParent);
    if (!parent)
        return nullptr;
    auto node = std::make_unique<Node>();
    node->id = s->next++;
    // A top-level item stores null here, so walks up the parents end at it and TVGN_PARENT answers
    // null for it.
    node->parent = parent == &s->root ? nullptr : parent;
    const TVITEMA& it = ins->item;
    // Fields without their mask bit are not read and keep the defaults of Node.
    if ((it.mask & TVIF_TEXT) && it.pszText)
        node->text = it.pszText;
    if (it.mask & TVIF_PARAM)
        node->param = it.lParam;
    if (it.mask & TVIF_STATE)
        node->state = it.state & it.stateMask;
    if (it.mask & TVIF_IMAGE)
        node->image = it.iImage;
    if (it.mask & TVIF_SELECTEDIMAGE)
        node->selectedImage = it.iSelectedImage;
    // The pointer stays valid when the unique_ptr moves into the table below, since only the
    // ownership moves and not the node.
    Node* raw = node.get();
    auto& list = parent->children;
    if (ins->hInsertAfter == TVI_FIRST) {
        list.insert(list.begin(), raw);
    } else if (Node* after = Find(s, ins->hInsertAfter); after && after->parent == raw->parent) {
        // Inserting after A in A, B, C gives A, new, B, C. The handle counts only if it names a
        // sibling: a value that is not in the table, or an item under another parent, leads to the
        // append below.
        list.insert(std::find(list.begin(), list.end(), after) + 1, raw);
    } else {
        list.push_back(raw); // TVI_LAST, and TVI_SORT kept in insertion order
    }
    s->nodes.emplace(raw->id, std::move(node));
    InvalidateRect(hwnd, nullptr, TRUE);
    return H(raw);
}

// Sets or clears the expanded bit and repaints only if it changed. A null item gives FALSE, so
// callers may pass the result of Find as it is.
BOOL Expand(HWND hwnd, TreeState*, UINT code, Node* n) {
    if (!n)
        return FALSE;
    const bool was = Expanded(n);
    // The low two bits choose between collapse, expand and toggle; flag bits above them are not
    // acted on.
    const UINT action = code & 3;
    bool now = action == TVE_EXPAND ? true : action == TVE_COLLAPSE ? false : action == TVE_TOGGLE ? !was : was;
    if (now)
        n->state |= TVIS_EXPANDED;
    else
        n->state &= ~static_cast<UINT>(TVIS_EXPANDED);
    if (now != was)
        InvalidateRect(hwnd, nullptr, TRUE);
    // Tells whether the action was a known one, not whether something changed: expanding an open
    // item still returns TRUE, while action 0 leaves the state alone and returns FALSE.
    return action >= TVE_COLLAPSE && action <= TVE_TOGGLE;
}

// Finds the item that stands in the given relation to n, or 0 if there is none. Here n may be
// null, which TVGN_CHILD takes as the root.
LRESULT GetNext(TreeState* s, UINT code, Node* n) {
    // Returns a reference, not a copy, so the iterators taken below belong to the real list.
    auto siblings = [&](Node* x) -> std::vector<Node*>& { return x->parent ? x->parent->children : s->root.children; };
    switch (code) {
    case TVGN_ROOT:
    case TVGN_FIRSTVISIBLE:
        return reinterpret_cast<LRESULT>(s->root.children.empty() ? nullptr : H(s->root.children.front()));
    case TVGN_CARET:
        return reinterpret_cast<LRESULT>(H(s->selected));
    case TVGN_CHILD:
        if (!n)
            return reinterpret_cast<LRESULT>(s->root.children.empty() ? nullptr : H(s->root.children.front()));
        return reinterpret_cast<LRESULT>(n->children.empty() ? nullptr : H(n->children.front()));
    case TVGN_PARENT:
        return reinterpret_cast<LRESULT>(n ? H(n->parent) : nullptr);
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
        if (!n)
            return 0;
        auto& list = siblings(n);
        // An item is always in its parent's list, so the search succeeds and the neighbours can be
        // read from the position.
        auto at = std::find(list.begin(), list.end(), n);
        if (code == TVGN_NEXT)
            return reinterpret_cast<LRESULT>(at + 1 < list.end() ? H(*(at + 1)) : nullptr);
        return reinterpret_cast<LRESULT>(at != list.begin() ? H(*(at - 1)) : nullptr);
    }
    // Searches the flattened rows. The last row has no successor, and an item hidden under a
    // collapsed parent is not among the rows, so both give 0.
    case TVGN_NEXTVISIBLE: {
        std::vector<std::pair<Node*, int>> rows;
        Visible(s->root, 0, rows);
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
            if (rows[i].first == n)
                return reinterpret_cast<LRESULT>(H(rows[i + 1].first));
        return 0;
    }
    default:
        return 0;
    }
}

// Fills in only the fields the caller's mask asks for; an unknown item gives FALSE and leaves the
// structure alone.
BOOL GetItem(TreeState* s, TVITEMA* it) {
    Node* n = it ? Find(s, it->hItem) : nullptr;
    if (!n)
        return FALSE;
    if ((it->mask & TVIF_TEXT) && it->pszText && it->cchTextMax > 0) {
        // One place is kept for the closing zero: with cchTextMax 5, "Folder" is returned as
        // "Fold".
        std::size_t len = std::min<std::size_t>(n->text.size(), static_cast<std::size_t>(it->cchTextMax - 1));
        n->text.copy(it->pszText, len);
        it->pszText[len] = 0;
    }
    if (it->mask & TVIF_PARAM)
        it->lParam = n->param;
    // A zero stateMask is taken as a request for all bits.
    if (it->mask & TVIF_STATE)
        it->state = n->state & (it->stateMask ? it->stateMask : ~0u);
    if (it->mask & TVIF_CHILDREN)
        it->cChildren = n->children.empty() ? 0 : 1;
    if (it->mask & TVIF_IMAGE)
        it->iImage = n->image;
    if (it->mask & TVIF_SELECTEDIMAGE)
        it->iSelectedImage = n->selectedImage;
    return TRUE;
}

BOOL SetItem(HWND hwnd, TreeState* s, const TVITEMA* it) {
    Node* n = it ? Find(s, it->hItem) : nullptr;
    if (!n)
        return FALSE;
    if ((it->mask & TVIF_TEXT) && it->pszText)
        n->text = it->pszText;
    if (it->mask & TVIF_PARAM)
        n->param = it->lParam;
    // Bits outside stateMask keep their value: state 0x20 with mask and new value 0x02 becomes
    // 0x22. Setting TVIS_EXPANDED this way opens the item as Expand would.
    if (it->mask & TVIF_STATE)
        n->state = (n->state & ~it->stateMask) | (it->state & it->stateMask);
    if (it->mask & TVIF_IMAGE)
        n->image = it->iImage;
    if (it->mask & TVIF_SELECTEDIMAGE)
        n->selectedImage = it->iSelectedImage;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

// Where an item's row puts its button box and its text, from the left edge.
struct RowGeometry {
    int level; // indent steps before the item's own step
    RECT button;
    int textLeft;
};

// Takes the row as an index into the flattened list and subtracts the first visible row, so y is
// in client coordinates.
RowGeometry Geometry(HWND hwnd, TreeState* s, int depth, int row) {
    const DWORD style = ctl::StyleOf(hwnd);
    // TVS_LINESATROOT adds a column before the top-level items only if lines or buttons are there
    // to fill it.
    const bool atRoot = (style & TVS_LINESATROOT) && (style & (TVS_HASLINES | TVS_HASBUTTONS));
    RowGeometry g;
    g.level = depth + (atRoot ? 1 : 0);
    const int h = RowHeight(s);
    const int y = (row - s->top) * h;
    // With indent 19 and level 1, cx is 2 + 0 + 9 = 11, the button spans 7 to 16 and the text
    // starts at 23. At level 0 and that indent the box falls left of the window, and Paint draws
    // none.
    const int cx = 2 + (g.level - 1) * s->indent + s->indent / 2;
    const int cy = y + h / 2;
    // The right and bottom edges are exclusive, so the box is 9 by 9 pixels with its centre at cx,
    // cy.
    g.button = RECT{cx - 4, cy - 4, cx + 5, cy + 5};
    g.textLeft = 2 + g.level * s->indent + 2;
    return g;
}

// Draws straight lines only, setting every second pixel up to and including the end. Equal x
// values mean a vertical line.
void DottedLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    for (int x = x0, y = y0; x <= x1 && y <= y1; x0 == x1 ? y += 2 : x += 2)
        SetPixel(dc, x, y, colour);
}

void Paint(HWND hwnd, TreeState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc)
        return;
    RECT client;
    GetClientRect(hwnd, &client);
    HBRUSH back = CreateSolidBrush(s->back == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : s->back);
    FillRect(dc, &client, back);
    DeleteObject(back);
    const DWORD style = ctl::StyleOf(hwnd);
    const COLORREF lines = GetSysColor(COLOR_GRAYTEXT);
    const COLORREF textColour = s->text == CLR_INVALID ? GetSysColor(COLOR_WINDOWTEXT) : s->text;
    // The old font goes back into the DC before EndPaint.
    HGDIOBJ oldFont = SelectObject(dc, ctl::FontOr(s->font));
    SetBkMode(dc, TRANSPARENT);
    std::vector<std::pair<Node*, int>> rows;
    Visible(s->root, 0, rows);
    const int h = RowHeight(s);
    // Both pens serve all rows. Each button puts the old pen back, so neither pen is selected when
    // they are deleted after the loop.
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_GRAYTEXT));
    HPEN black = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWTEXT));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Node* n = rows[i].first;
        const int row = static_cast<int>(i);
        if (row < s->top)
            continue;
        const int y = (row - s->top) * h;
        // Rows run downwards, so the first one below the client area ends the work.
        if (y >= client.bottom)
            break;
        RowGeometry g = Geometry(hwnd, s, rows[i].second, row);
        const int cx = (g.button.left + g.button.right) / 2, cy = (g.button.top + g.button.bottom) / 2;
        if ((style & TVS_HASLINES) && g.level > 0) {
            auto& siblings = n->parent ? n->parent->children : s->root.children;
            const bool last = siblings.back() == n;
            // Only the first top-level item has nothing above it, so its line starts at its own
            // centre. The last sibling's line stops at the centre, and the others run through the
            // row.
            const bool first = n == siblings.front() && !n->parent;
            DottedLine(dc, cx, first ? cy : y, cx, last ? cy : y + h, lines);
            DottedLine(dc, cx, cy, g.textLeft - 3, cy, lines);
            // The lines of the ancestors that have later siblings pass through this row.
            int x = cx - s->indent;
            // Each step up the tree moves one indent to the left. The test on x ends the walk
            // where the top-level items have no column of their own.
            for (Node* a = n->parent; a && x > 0; a = a->parent, x -= s->indent) {
                auto& sib = a->parent ? a->parent->children : s->root.children;
                if (sib.back() != a)
                    DottedLine(dc, x, y, x, y + h, lines);
            }
        }
        // Drawn after the lines, so that the filled box covers the dots that cross it.
        if ((style & TVS_HASBUTTONS) && !n->children.empty() && g.level > 0) {
            HBRUSH white = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
            FillRect(dc, &g.button, white);
            DeleteObject(white);
            HGDIOBJ oldPen = SelectObject(dc, pen);
            // The null brush makes Rectangle draw the border only.
            HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
            Rectangle(dc, g.button.left, g.button.top, g.button.right, g.button.bottom);
            SelectObject(dc, black);
            MoveToEx(dc, cx - 2, cy, nullptr);
            // LineTo leaves out its end point, so the bar covers cx - 2 to cx + 2, five pixels.
            LineTo(dc, cx + 3, cy);
            // The second bar turns the minus into a plus for a collapsed item.
            if (!Expanded(n)) {
                MoveToEx(dc, cx, cy - 2, nullptr);
                LineTo(dc, cx, cy + 3);
            }
            SelectObject(dc, oldBrush);
            SelectObject(dc, oldPen);
        }
        SIZE size{};
        GetTextExtentPoint32A(dc, n->text.c_str(), static_cast<int>(n->text.size()), &size);
        RECT textBox{g.textLeft - 2, y + 1, g.textLeft + size.cx + 2, y + h - 1};
        // Without the focus the selection is shown only under TVS_SHOWSELALWAYS.
        const bool selected = n == s->selected && (GetFocus() == hwnd || (style & TVS_SHOWSELALWAYS));
        if (selected) {
            HBRUSH hl = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
            FillRect(dc, &textBox, hl);
            DeleteObject(hl);
        }
        SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : textColour);
        TextOutA(dc, g.textLeft, y + (h - size.cy) / 2, n->text.c_str(), static_cast<int>(n->text.size()));
    }
    DeleteObject(pen);
    DeleteObject(black);
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

// Finds the row under the point and then tests the button before the text. A point left of the
// text and off the button does nothing.
void Click(HWND hwnd, TreeState* s, int x, int y, bool twice) {
    std::vector<std::pair<Node*, int>> rows;
    Visible(s->root, 0, rows);
    const int row = y / RowHeight(s) + s->top;
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    Node* n = rows[static_cast<std::size_t>(row)].first;
    RowGeometry g = Geometry(hwnd, s, rows[static_cast<std::size_t>(row)].second, row);
    // The button reacts two pixels beyond each side, over the whole row height. An item without
    // children has no button and goes on to the text test.
    if (!n->children.empty() && x >= g.button.left - 2 && x < g.button.right + 2) {
        Expand(hwnd, s, TVE_TOGGLE, n);
        return;
    }
    // There is no right limit, so a click beyond the end of the text also selects the item.
    if (x >= g.textLeft - 2) {
        s->selected = n;
        InvalidateRect(hwnd, nullptr, TRUE);
        if (twice && !n->children.empty())
            Expand(hwnd, s, TVE_TOGGLE, n);
    }
}

} // namespace

LRESULT CALLBACK TreeViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TreeState* s = S(hwnd);
    // Messages can arrive before WM_NCCREATE has stored a state; they get the default handling.
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new TreeState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    // Paint fills the whole client area itself, so the background counts as already erased.
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        SetFocus(hwnd);
        // The casts to short keep the sign of coordinates left of or above the client area.
        Click(hwnd, s, static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)), msg == WM_LBUTTONDBLCLK);
        return 0;
    case TVM_INSERTITEMA:
        return reinterpret_cast<LRESULT>(Insert(hwnd, s, reinterpret_cast<const TVINSERTSTRUCTA*>(lParam)));
    case TVM_DELETEITEM: {
        auto h = reinterpret_cast<HTREEITEM>(lParam);
        if (h == TVI_ROOT || !h) {
            // Runs over a copy, since Delete removes each item from the real list during the loop.
            for (Node* c : std::vector<Node*>(s->root.children))
                Delete(hwnd, s, c);
            s->top = 0;
            return TRUE;
        }
        Node* n = Find(s, h);
        if (!n)
            return FALSE;
        Delete(hwnd, s, n);
        return TRUE;
    }
    case TVM_EXPAND:
        return Expand(hwnd, s, static_cast<UINT>(wParam), Find(s, reinterpret_cast<HTREEITEM>(lParam)));
    case TVM_GETCOUNT:
        return static_cast<LRESULT>(s->nodes.size());
    case TVM_GETINDENT:
        return s->indent;
    case TVM_SETINDENT:
        // Indents below 8 are raised to 8, which keeps the columns from closing up on the button
        // boxes.
        s->indent = std::max(8, static_cast<int>(wParam));
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case TVM_GETITEMHEIGHT:
        return RowHeight(s);
    case TVM_GETVISIBLECOUNT: {
        RECT client;
        GetClientRect(hwnd, &client);
        // Counts whole rows only: 100 pixels at a row height of 16 give 6.
        return (client.bottom - client.top) / RowHeight(s);
    }
    case TVM_GETNEXTITEM: {
        HTREEITEM h = reinterpret_cast<HTREEITEM>(lParam);
        Node* n = Find(s, h);
        // An unknown handle is refused, except for the two queries that do not look at the item.
        // Null and TVI_ROOT go on as a null item.
        if (h && h != TVI_ROOT && !n && wParam != TVGN_ROOT && wParam != TVGN_CARET)
            return 0;
        return GetNext(s, static_cast<UINT>(wParam), n);
    }
    case TVM_SELECTITEM: {
        Node* n = Find(s, reinterpret_cast<HTREEITEM>(lParam));
        // Only the caret can be set. A null handle clears the selection, while a handle that finds
        // no item fails and keeps the old one.
        if (wParam != TVGN_CARET || (lParam && !n))
            return FALSE;
        s->selected = n;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    }
    case TVM_GETITEMA:
        return GetItem(s, reinterpret_cast<TVITEMA*>(lParam));
    case TVM_SETITEMA:
        return SetItem(hwnd, s, reinterpret_cast<const TVITEMA*>(lParam));
    // Returns the former colour, which is CLR_INVALID if none was set; passing CLR_INVALID goes
    // back to the system colour.
    case TVM_SETBKCOLOR: {
        COLORREF old = s->back;
        s->back = static_cast<COLORREF>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    case TVM_SETTEXTCOLOR: {
        COLORREF old = s->text;
        s->text = static_cast<COLORREF>(lParam);
        InvalidateRect(hwnd, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
