// Geometry and z-order: SetWindowPos and what builds on it, coordinate mapping and hit testing.
#include "wm.h"

#include "win32/thread.h"

#include <algorithm>

#ifndef SWP_NOCLIENTSIZE
// These two are added to the flags of the outgoing WM_WINDOWPOSCHANGED. SetWindowPos rejects them
// from callers because they are not in its mask of known flags.
#define SWP_NOCLIENTSIZE 0x0800
#define SWP_NOCLIENTMOVE 0x1000
#endif

namespace telvio::user::wm {

namespace {

// Sizes in pixels of the non-client parts, kept so that NcInsets can add them up without asking
// the system again.
struct Metrics {
    int frameX, frameY, dlgX, dlgY, borderX, borderY, edgeX, edgeY, caption, smallCaption, vscroll, hscroll, menu;
};

// Filled on the first call and kept for the life of the process; C++ runs the initialiser of a
// local static once even when threads race to it.
const Metrics& Nc() {
    static const Metrics metrics = [] {
        Metrics m{};
        m.frameX = GetSystemMetrics(SM_CXFRAME);
        m.frameY = GetSystemMetrics(SM_CYFRAME);
        m.dlgX = GetSystemMetrics(SM_CXDLGFRAME);
        m.dlgY = GetSystemMetrics(SM_CYDLGFRAME);
        m.borderX = GetSystemMetrics(SM_CXBORDER);
        m.borderY = GetSystemMetrics(SM_CYBORDER);
        m.edgeX = GetSystemMetrics(SM_CXEDGE);
        m.edgeY = GetSystemMetrics(SM_CYEDGE);
        m.caption = GetSystemMetrics(SM_CYCAPTION);
        m.smallCaption = GetSystemMetrics(SM_CYSMCAPTION);
        m.vscroll = GetSystemMetrics(SM_CXVSCROLL);
        m.hscroll = GetSystemMetrics(SM_CYHSCROLL);
        m.menu = GetSystemMetrics(SM_CYMENU);
        return m;
    }();
    return metrics;
}

bool IsTopmost(const Window* w) {
    return (w->exStyle & WS_EX_TOPMOST) != 0;
}

// Owned windows of w (recursively), in their present z-order.
void OwnedOf(const Window* w, std::vector<Window*>& out) {
    for (auto* t : M().desktop->children) {
        // The search in out ends the recursion if owners form a loop, and keeps a window from
        // being collected twice.
        if (t->owner == w->hwnd && std::find(out.begin(), out.end(), t) == out.end()) {
            out.push_back(t);
            OwnedOf(t, out);
        }
    }
}

void SetTopmost(Window* w, bool topmost) {
    if (topmost)
        w->exStyle |= WS_EX_TOPMOST;
    else
        w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    SceneChanged();
}

// Inserts w into the top-level list at `index` clamped into its band.
void InsertBanded(std::vector<Window*>& list, Window* w, size_t index) {
    // Topmost windows form an unbroken run at the front, and this counts them. w must already be
    // out of the list and carry its final WS_EX_TOPMOST bit. With two topmost windows and one
    // plain one, a plain w asked for index 0 lands at 2, and a topmost w asked for index 3 lands
    // at 2 as well.
    size_t firstPlain = 0;
    while (firstPlain < list.size() && IsTopmost(list[firstPlain]))
        ++firstPlain;
    if (IsTopmost(w))
        index = std::min(index, firstPlain);
    else
        index = std::clamp(index, firstPlain, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), w);
}

// Gives list.size() when w is not in the list. A smaller index means nearer to the front.
size_t IndexOf(const std::vector<Window*>& list, const Window* w) {
    return static_cast<size_t>(std::find(list.begin(), list.end(), w) - list.begin());
}

// Moves w in its sibling list; true when the order changed.
bool Reorder(Window* w, HWND after, bool withOwned) {
    auto& list = w->parent->children;
    // The copy serves twice: to put the order back when the request can't be met, and to tell at
    // the end whether anything moved.
    const std::vector<Window*> before = list;
    // Children have no topmost band, so HWND_TOPMOST and HWND_NOTOPMOST simply mean the front of
    // the sibling list.
    if (!w->IsTopLevel()) {
        list.erase(std::remove(list.begin(), list.end(), w), list.end());
        if (after == HWND_BOTTOM) {
            list.push_back(w);
        } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
            list.insert(list.begin(), w);
        } else {
            auto* a = Find(after);
            auto it = a ? std::find(list.begin(), list.end(), a) : list.end();
            if (it == list.end()) {
                list = before; // not a sibling: the order stays
                return false;
            }
            list.insert(it + 1, w);
        }
        return list != before;
    }

    bool topmost = IsTopmost(w);
    size_t index = 0;
    // w comes out before a position is worked out, so the indexes below count the list without it,
    // as InsertBanded expects.
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
    if (after == HWND_TOPMOST) {
        topmost = true;
        index = 0;
    } else if (after == HWND_NOTOPMOST) {
        // A window that is not topmost keeps its place here; it is not raised to the top of the
        // plain band.
        if (!topmost) {
            list = before;
            return false;
        }
        topmost = false;
        index = 0; // clamped to the top of the plain band
    } else if (after == HWND_BOTTOM) {
        // Going to the bottom costs a window its topmost state, otherwise the clamp would hold it
        // at the end of the topmost band.
        topmost = false;
        index = list.size();
    } else if (after == HWND_TOP) {
        index = 0;
    } else {
        auto* a = Find(after);
        auto it = a ? std::find(list.begin(), list.end(), a) : list.end();
        if (it == list.end()) {
            list = before; // not a sibling: the order stays
            return false;
        }
        // A topmost window placed behind a plain one becomes plain. The reverse does not hold: a
        // plain window placed behind a topmost one stays plain and is clamped to the first plain
        // slot.
        if (topmost && !IsTopmost(a))
            topmost = false;
        index = static_cast<size_t>(it - list.begin()) + 1;
    }
    const bool topmostChanged = topmost != IsTopmost(w);
    // The bit has to be set before InsertBanded, which reads it to choose the band.
    SetTopmost(w, topmost);
    InsertBanded(list, w, index);

    // An owned window stays above its owner.
    if (w->owner) {
        // A larger index means further back, so w is below its owner here. It is taken out and
        // given the owner's index, which pushes the owner one place down.
        if (auto* o = Find(w->owner); o && o->IsTopLevel() && IndexOf(list, w) > IndexOf(list, o)) {
            list.erase(std::remove(list.begin(), list.end(), w), list.end());
            InsertBanded(list, w, IndexOf(list, o));
        }
    }
    // A change of the topmost state carries the owned windows along even when the caller asked to
    // leave them alone, as they have to follow their owner into the other band.
    if (withOwned || topmostChanged) {
        std::vector<Window*> owned;
        OwnedOf(w, owned);
        // Keep their order, right above the owner.
        std::vector<Window*> ordered;
        // OwnedOf collects depth first, so the list is scanned again to get the owned windows in
        // their true front-to-back order.
        for (auto* t : list) {
            if (std::find(owned.begin(), owned.end(), t) != owned.end())
                ordered.push_back(t);
        }
        for (auto* t : ordered) {
            if (topmostChanged)
                SetTopmost(t, topmost);
            list.erase(std::remove(list.begin(), list.end(), t), list.end());
        }
        // Going backwards and inserting at the index of the window placed last keeps the order.
        // With A and B owned by w, B goes in at 0, giving B, w, and then A at 0, giving A, B, w.
        size_t at = IndexOf(list, w);
        for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
            InsertBanded(list, *it, at);
            at = IndexOf(list, *it);
        }
    }
    return list != before;
}

RECT Offset(RECT r, int dx, int dy) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    return r;
}

int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

// The right and bottom edges are outside, so windows that touch do not both claim the shared edge,
// and an empty rectangle contains no point.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool Skipped(const Window* w, const std::vector<HWND>& skip) {
    return std::find(skip.begin(), skip.end(), w->hwnd) != skip.end();
}

// Both bits are needed: a window with WS_EX_TRANSPARENT alone still takes input.
bool HitTransparentForInput(const Window* w) {
    return (w->exStyle & (WS_EX_TRANSPARENT | WS_EX_LAYERED)) == (WS_EX_TRANSPARENT | WS_EX_LAYERED);
}

} // namespace

// SetWindowPosInternal calls this before it takes the lock, so on that path the first reading of
// the system metrics happens outside it.
void EnsureMetrics() {
    (void)Nc();
}

// Returns four thicknesses, not a rectangle with a position. One base frame is chosen, in the
// order thick, dialog, plain border, and the caption, edges and scroll bars are added to it. With
// a dialog frame of 3 and a caption of 19 the result is 3, 22, 3, 3; a client edge of 2 makes it
// 5, 24, 5, 5. Menu height is not included.
RECT NcInsets(DWORD style, DWORD exStyle) {
    const auto& m = Nc();
    RECT r{0, 0, 0, 0};
    int bx = 0, by = 0;
    if (style & WS_THICKFRAME) {
        bx = m.frameX;
        by = m.frameY;
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        bx = m.dlgX;
        by = m.dlgY;
    } else if (style & WS_BORDER) {
        bx = m.borderX;
        by = m.borderY;
    }
    r = {bx, by, bx, by};
    // WS_CAPTION is made of WS_BORDER and WS_DLGFRAME, so both bits are compared; testing for
    // nonzero would give a caption to windows that have just a border.
    if ((style & WS_CAPTION) == WS_CAPTION)
        r.top += (exStyle & WS_EX_TOOLWINDOW) ? m.smallCaption : m.caption;
    if (exStyle & WS_EX_CLIENTEDGE) {
        r.left += m.edgeX;
        r.right += m.edgeX;
        r.top += m.edgeY;
        r.bottom += m.edgeY;
    }
    if (exStyle & WS_EX_STATICEDGE) {
        r.left += m.borderX;
        r.right += m.borderX;
        r.top += m.borderY;
        r.bottom += m.borderY;
    }
    if (style & WS_VSCROLL)
        r.right += m.vscroll;
    if (style & WS_HSCROLL)
        r.bottom += m.hscroll;
    return r;
}

// A window's client rectangle is stored in the client coordinates of its parent, like its rect, so
// the sum up the parent chain gives the screen position. The root has no parent and counts as 0,0.
// If a top-level client starts at x 108 and a child's client at x 10 within it, the child's origin
// is 118.
POINT ClientOrigin(const Window* w) {
    if (!w || !w->parent)
        return {0, 0};
    const POINT p = ClientOrigin(w->parent);
    return {p.x + w->client.left, p.y + w->client.top};
}

POINT WindowOrigin(const Window* w) {
    if (!w || !w->parent)
        return {0, 0};
    const POINT p = ClientOrigin(w->parent);
    return {p.x + w->rect.left, p.y + w->rect.top};
}

// A window without a parent is a root, whose rect is returned as it stands; others are shifted by
// the client origin of the parent.
RECT ScreenRect(const Window* w) {
    if (!w->parent)
        return w->rect;
    const POINT p = ClientOrigin(w->parent);
    return Offset(w->rect, p.x, p.y);
}

RECT ScreenClient(const Window* w) {
    if (!w->parent)
        return w->client;
    const POINT p = ClientOrigin(w->parent);
    return Offset(w->client, p.x, p.y);
}

// True only if the walk up reaches the desktop through windows that each have WS_VISIBLE. The
// desktop's own style is not looked at, and a chain that ends at the message root, or at no known
// root, counts as hidden.
bool VisibleChain(const Window* w) {
    auto& m = M();
    for (const Window* a = w; a; a = a->parent) {
        if (a == m.desktop.get())
            return true;
        if (a == m.messageRoot.get())
            return false;
        if (!(a->style & WS_VISIBLE))
            return false;
    }
    return false;
}

// Tests the window rectangle, frame included, and then the region if there is one. It does not
// clip to the ancestors; InputWindowAt takes care of that as it descends.
bool InWindowShape(const Window* w, POINT screen) {
    const RECT r = ScreenRect(w);
    if (!Contains(r, screen))
        return false;
    // Regions are relative to the window's top left corner: with the window at x 100, a screen x
    // of 130 is tested as 30.
    if (w->region && !PtInRegion(w->region, screen.x - r.left, screen.y - r.top))
        return false;
    return true;
}

// Finds the frontmost top-level window at the point and then descends through its children, front
// to back. The first match at each level is final, so a window further back is not tried if the
// descent ends early. The caller must hold the lock, since the result points into the window tree.
Window* InputWindowAt(POINT screen, const std::vector<HWND>& skip) {
    for (auto* top : Desktop()->children) {
        if (Skipped(top, skip) || !(top->style & WS_VISIBLE) || HitTransparentForInput(top) ||
            !InWindowShape(top, screen))
            continue;
        // A disabled top-level window swallows the point; windows behind it must not get the
        // input.
        if (top->style & WS_DISABLED)
            return nullptr;
        Window* w = top;
        for (;;) {
            // A point on the frame belongs to w itself, and children are not considered because
            // they are cut off at its client area.
            if (!Contains(ScreenClient(w), screen))
                break;
            Window* next = nullptr;
            bool blocked = false;
            for (auto* c : w->children) {
                if (Skipped(c, skip) || !(c->style & WS_VISIBLE) || HitTransparentForInput(c) ||
                    !InWindowShape(c, screen))
                    continue;
                // A disabled child hides the siblings behind it, so the search stops and the
                // parent becomes the result.
                if (c->style & WS_DISABLED) {
                    blocked = true;
                    break;
                }
                next = c;
                break;
            }
            if (blocked || !next)
                break;
            w = next;
        }
        return w;
    }
    return nullptr;
}

// Top-level windows carry a surface the size of their rect and other windows have none, so this
// must run after rect has been updated.
void EnsureSurface(Window* w) {
    if (!w->IsTopLevel()) {
        w->surface.reset();
        return;
    }
    const int cx = std::max(0, Width(w->rect));
    const int cy = std::max(0, Height(w->rect));
    // With an unchanged size the surface is kept, along with its pixels.
    if (w->surface && w->surface->Width() == cx && w->surface->Height() == cy)
        return;
    // The new surface is filled before it is put in place. As it is held by shared pointer,
    // another holder of the old one can go on using it.
    auto surface = std::make_shared<gdi::Surface>(cx, cy);
    if (w->surface) {
        auto gdiLock = gdi::LockGdi();
        // Only the overlap is carried over: going from 300x200 to 400x150 copies 300 pixels in
        // each of 150 rows.
        const int copyX = std::min(cx, w->surface->Width());
        const int copyY = std::min(cy, w->surface->Height());
        for (int y = 0; y < copyY; ++y)
            std::copy_n(w->surface->Row(y), copyX, surface->Row(y));
    }
    w->surface = std::move(surface);
    SceneChanged();
}

// Fills in the default limits and then lets the window change them through WM_GETMINMAXINFO. Style
// and screen size are copied under the lock, and the message goes out after it is released,
// because the window procedure may call back into this code.
void GetMinMax(HWND hwnd, MINMAXINFO* mmi) {
    RefreshDesktop();
    DWORD style = 0, exStyle = 0;
    RECT screen{};
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return;
        style = w->style;
        exStyle = w->exStyle;
        screen = Desktop()->rect;
    }
    const RECT in = NcInsets(style, exStyle);
    const int fx = (style & WS_THICKFRAME) ? Nc().frameX : in.left;
    const int fy = (style & WS_THICKFRAME) ? Nc().frameY : in.left;
    *mmi = {};
    // The frame of a maximized window hangs over the screen edges: with a screen 1920 wide and a
    // frame of 4, the width is 1928 and the position -4.
    mmi->ptMaxSize = {Width(screen) + 2 * fx, Height(screen) + 2 * fy};
    mmi->ptMaxPosition = {-fx, -fy};
    if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME))
        mmi->ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    else
        mmi->ptMinTrackSize = {in.left + in.right, in.top + in.bottom};
    mmi->ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    // A maximum of zero or less would make the clamp in SetWindowPosInternal shrink the window to
    // nothing, so 32767 is used instead.
    if (mmi->ptMaxTrackSize.x <= 0)
        mmi->ptMaxTrackSize.x = 0x7FFF;
    if (mmi->ptMaxTrackSize.y <= 0)
        mmi->ptMaxTrackSize.y = 0x7FFF;
    SendTo(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(mmi));
}

// The common path for position, size, order and visibility changes. It alternates between short
// locked steps and messages sent without the lock: limits, WM_WINDOWPOSCHANGING, the proposed
// rectangles, WM_NCCALCSIZE, the commit, and WM_WINDOWPOSCHANGED. A handler may destroy the
// window, so each locked step looks it up again and gives up if it is gone.
void SetWindowPosInternal(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    EnsureMetrics();
    WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
    bool sizable = false;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return;
        }
        // The unused values are replaced by the current ones, so that a WM_WINDOWPOSCHANGING
        // handler sees real coordinates whatever the flags are.
        if (flags & SWP_NOMOVE) {
            wp.x = w->rect.left;
            wp.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            wp.cx = Width(w->rect);
            wp.cy = Height(w->rect);
        }
        // Size limits apply to top-level windows with a thick frame and to overlapped ones, which
        // have neither WS_POPUP nor WS_CHILD. Minimized windows are left out, as the minimum would
        // blow them up.
        sizable = w->IsTopLevel() && !(w->style & WS_MINIMIZE) &&
                  ((w->style & WS_THICKFRAME) || !(w->style & (WS_POPUP | WS_CHILD)));
    }
    if (!(flags & SWP_NOSIZE) && sizable) {
        MINMAXINFO mmi{};
        GetMinMax(hwnd, &mmi);
        // The lower bound is never above the requested size, so these two lines apply just the
        // maximum and the next two the minimum. With limits of 120 and 1000, a width of 50 passes
        // here and is then raised to 120, while 1500 is cut to 1000.
        wp.cx = std::clamp<int>(wp.cx, std::min<int>(mmi.ptMinTrackSize.x, wp.cx), mmi.ptMaxTrackSize.x);
        wp.cy = std::clamp<int>(wp.cy, std::min<int>(mmi.ptMinTrackSize.y, wp.cy), mmi.ptMaxTrackSize.y);
        wp.cx = std::max(wp.cx, static_cast<int>(mmi.ptMinTrackSize.x));
        wp.cy = std::max(wp.cy, static_cast<int>(mmi.ptMinTrackSize.y));
    }
    if (!(flags & SWP_NOSENDCHANGING))
        SendTo(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    // The handler could write to the whole structure, so the handle is put back and negative sizes
    // are raised to zero. From here on wp.flags counts, not the flags argument.
    wp.hwnd = hwnd;
    wp.cx = std::max(wp.cx, 0);
    wp.cy = std::max(wp.cy, 0);

    RECT oldRect{}, oldClient{}, newRect{};
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return;
        oldRect = w->rect;
        oldClient = w->client;
        newRect = oldRect;
        if (!(wp.flags & SWP_NOMOVE))
            newRect = Offset(newRect, wp.x - oldRect.left, wp.y - oldRect.top);
        if (!(wp.flags & SWP_NOSIZE)) {
            // Built on the moved left and top edges, so moving and sizing in one call work
            // together.
            newRect.right = newRect.left + wp.cx;
            newRect.bottom = newRect.top + wp.cy;
        }
    }
    const bool sized = Width(newRect) != Width(oldRect) || Height(newRect) != Height(oldRect);
    const bool moved = newRect.left != oldRect.left || newRect.top != oldRect.top;
    // Without WM_NCCALCSIZE the client area keeps its size and travels with the window.
    RECT newClient = Offset(oldClient, newRect.left - oldRect.left, newRect.top - oldRect.top);
    // On the way in, the first rectangle is the proposed window; on return it holds the new client
    // area, in the same parent coordinates. The other two give the old window and old client area.
    if (sized || (wp.flags & SWP_FRAMECHANGED)) {
        NCCALCSIZE_PARAMS p{};
        p.rgrc[0] = newRect;
        p.rgrc[1] = oldRect;
        p.rgrc[2] = oldClient;
        p.lppos = &wp;
        SendTo(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
        newClient = p.rgrc[0];
    }

    bool activate = false;
    bool deactivate = false;
    bool focusToParent = false;
    HWND parentHwnd = nullptr;
    UINT changedFlags = wp.flags;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return;
        auto& m = M();
        const bool wasVisible = (w->style & WS_VISIBLE) != 0;
        // Compared before the new values are stored, so a call that changes neither rectangle does
        // not report a layout change.
        if (!EqualRect(&w->rect, &newRect) || !EqualRect(&w->client, &newClient))
            wm::LayoutChanged();
        w->rect = newRect;
        w->client = newClient;
        w->sentPosChanged = true;
        bool zChanged = false;
        if (!(wp.flags & SWP_NOZORDER))
            zChanged = Reorder(w, wp.hwndInsertAfter, !(wp.flags & SWP_NOOWNERZORDER));
        bool shown = false, hidden = false;
        if ((wp.flags & SWP_SHOWWINDOW) && !wasVisible) {
            w->style |= WS_VISIBLE;
            shown = true;
        } else if ((wp.flags & SWP_HIDEWINDOW) && wasVisible) {
            w->style &= ~static_cast<DWORD>(WS_VISIBLE);
            hidden = true;
        }
        // Needs the new rect stored above, from which EnsureSurface takes the size.
        if (w->IsTopLevel())
            EnsureSurface(w);
        const bool clientSized = Width(newClient) != Width(oldClient) || Height(newClient) != Height(oldClient);
        const bool clientMoved = newClient.left != oldClient.left || newClient.top != oldClient.top;
        // These go into changedFlags alone; wp.flags stays as the handler left it for the tests
        // below.
        if (!clientSized)
            changedFlags |= SWP_NOCLIENTSIZE;
        if (!clientMoved)
            changedFlags |= SWP_NOCLIENTMOVE;

        if (!(wp.flags & SWP_NOREDRAW)) {
            const bool child = !w->IsTopLevel();
            if (shown) {
                InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
                if (!child)
                    w->unpainted = true;
            } else if (hidden) {
                // The parent has to repaint what the child covered, at its old place.
                if (child)
                    InvalidateParentArea(w->parent, oldRect);
            } else if (wasVisible) {
                const UINT cs = w->cls ? w->cls->style : 0;
                // CS_HREDRAW and CS_VREDRAW look at the client size in their own direction, so a
                // change of height alone does not trigger CS_HREDRAW.
                const bool redrawAll = (wp.flags & SWP_FRAMECHANGED) ||
                                       ((cs & CS_HREDRAW) && Width(newClient) != Width(oldClient)) ||
                                       ((cs & CS_VREDRAW) && Height(newClient) != Height(oldClient));
                // A child has no surface of its own to keep its pixels, so after a move, a resize
                // or a change of order both the area it left and the child itself are painted
                // anew.
                if (child && (moved || sized || zChanged)) {
                    InvalidateParentArea(w->parent, oldRect);
                    InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
                } else if (redrawAll) {
                    InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
                } else if (clientSized || sized) {
                    // Only what was not there before needs painting.
                    HRGN fresh = CreateRectRgn(0, 0, Width(newClient), Height(newClient));
                    // Growing from 300x200 to 400x200 leaves the strip from x 300 to 400. When the
                    // window shrinks the region is empty, yet still a valid handle, which differs
                    // from the null that stands for the whole window in the calls above.
                    HRGN kept = CreateRectRgn(0, 0, Width(oldClient), Height(oldClient));
                    CombineRgn(fresh, fresh, kept, RGN_DIFF);
                    DeleteObject(kept);
                    InvalidateLocked(w, fresh, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
                    DeleteObject(fresh);
                    if (sized)
                        w->frame = true;
                }
            }
        }
        // Sent under the lock once rectangles, order and visibility have been stored.
        if (moved || sized)
            Notify(WindowChange::Moved, hwnd);
        if (shown)
            Notify(WindowChange::Shown, hwnd);
        if (hidden)
            Notify(WindowChange::Hidden, hwnd);
        if (hidden && w->IsTopLevel())
            w->unpainted = false;
        if (zChanged)
            Notify(WindowChange::ZOrder, hwnd);

        // Focus and activation are only decided here. The calls themselves come after the lock is
        // released and WM_WINDOWPOSCHANGED has been delivered.
        if (w->IsTopLevel()) {
            if (hidden && m.active == hwnd)
                deactivate = true;
            // A window is activated only from the thread it belongs to, and not if it is hidden,
            // disabled, marked WS_EX_NOACTIVATE or already active.
            if (!(wp.flags & SWP_NOACTIVATE) && (w->style & WS_VISIBLE) && !(w->style & WS_DISABLED) &&
                !(w->exStyle & WS_EX_NOACTIVATE) && m.active != hwnd && w->threadId == GetCurrentThreadId())
                activate = true;
        } else if (hidden) {
            // Walks up from the focus window; if that meets w, the focus sits in the part being
            // hidden and moves to the parent of w.
            if (auto* f = Find(m.focus)) {
                for (auto* a = f; a; a = a->parent) {
                    if (a == w) {
                        focusToParent = true;
                        parentHwnd = w->parent->hwnd;
                        break;
                    }
                }
            }
        }
    }
    WINDOWPOS changed = wp;
    changed.flags = changedFlags;
    SendTo(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&changed));
    if (focusToParent)
        SetFocus(parentHwnd);
    if (deactivate)
        ActivateNextAfter(hwnd);
    if (activate)
        ActivateWindow(hwnd, WA_ACTIVE);
}

namespace {

// With activate false, an active window hands activation on after it has been minimized. The owned
// windows are just told through WM_SHOWWINDOW; nothing is hidden here directly.
void Minimize(HWND hwnd, bool activate) {
    std::vector<HWND> owned;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return;
        // The rectangle is saved only when leaving the normal state. Minimizing a maximized window
        // must not replace it with the maximized one.
        if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE)))
            w->normalRect = w->rect;
        // Set before SetWindowPosInternal, which then skips the size limits, so the small
        // minimized size is not raised to the minimum.
        w->style = (w->style | WS_MINIMIZE) & ~static_cast<DWORD>(WS_MAXIMIZE);
        SceneChanged();
        std::vector<Window*> list;
        OwnedOf(w, list);
        for (auto* o : list) {
            if (o->style & WS_VISIBLE)
                owned.push_back(o->hwnd);
        }
    }
    for (HWND o : owned)
        SendTo(o, WM_SHOWWINDOW, FALSE, SW_PARENTCLOSING);
    // The window stays visible by style but is parked far off the screen.
    SetWindowPosInternal(hwnd, nullptr, -32000, -32000, GetSystemMetrics(SM_CXMINIMIZED),
                         GetSystemMetrics(SM_CYMINIMIZED),
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    bool wasActive = false;
    {
        Lock lock;
        wasActive = M().active == hwnd;
    }
    if (wasActive && !activate)
        ActivateNextAfter(hwnd);
}

// Returns to normalRect, even if the window was maximized before it was minimized, because both
// state bits are cleared.
void Restore(HWND hwnd, bool activate) {
    RECT r{};
    bool wasMinimized = false;
    std::vector<HWND> owned;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return;
        wasMinimized = (w->style & WS_MINIMIZE) != 0;
        w->style &= ~static_cast<DWORD>(WS_MINIMIZE | WS_MAXIMIZE);
        SceneChanged();
        r = w->normalRect;
        // Collects the windows marked hiddenByOwner, so that an owned window hidden by its user
        // does not reappear with the owner.
        for (auto& [h, o] : M().windows) {
            if (o->owner == hwnd && o->hiddenByOwner)
                owned.push_back(h);
        }
    }
    SetWindowPosInternal(hwnd, nullptr, r.left, r.top, Width(r), Height(r),
                         SWP_NOZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED | (activate ? 0 : SWP_NOACTIVATE));
    if (wasMinimized) {
        for (HWND o : owned)
            SendTo(o, WM_SHOWWINDOW, TRUE, SW_PARENTOPENING);
    }
}

// Fills the work area of the nearest monitor, or the primary screen if that cannot be read. The
// monitor is queried before the lock is taken.
void Maximize(HWND hwnd) {
    RECT work{};
    HMONITOR mon = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    if (mon && GetMonitorInfoA(mon, &mi))
        work = mi.rcWork;
    else
        work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return;
        if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE)))
            w->normalRect = w->rect;
        w->style = (w->style | WS_MAXIMIZE) & ~static_cast<DWORD>(WS_MINIMIZE);
        SceneChanged();
    }
    // Without SWP_NOZORDER the null handle means HWND_TOP, so maximizing also raises the window
    // and may activate it.
    SetWindowPosInternal(hwnd, nullptr, work.left, work.top, Width(work), Height(work),
                         SWP_SHOWWINDOW | SWP_FRAMECHANGED);
}

} // namespace

} // namespace telvio::user::wm

using namespace telvio::user;

// Checks the arguments and leaves the work to SetWindowPosInternal. The lock is released first,
// since that function sends messages.
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        const UINT known = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                           SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_NOCOPYBITS | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING |
                           SWP_DEFERERASE | SWP_ASYNCWINDOWPOS;
        if ((flags & ~known) || ((flags & SWP_SHOWWINDOW) && (flags & SWP_HIDEWINDOW))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The window to insert behind only has to exist. If it turns out not to be a sibling,
        // Reorder keeps the present order and the rest of the call still takes effect.
        if (!(flags & SWP_NOZORDER) && after != HWND_TOP && after != HWND_BOTTOM && after != HWND_TOPMOST &&
            after != HWND_NOTOPMOST) {
            auto* a = wm::Find(after);
            if (!a) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            // A window cannot be placed behind itself, so the order is left as it is.
            if (a == w)
                flags |= SWP_NOZORDER;
        }
    }
    // SWP_ASYNCWINDOWPOS is accepted but dropped; the change is carried out before the call
    // returns.
    wm::SetWindowPosInternal(hwnd, after, x, y, cx, cy, flags & ~static_cast<UINT>(SWP_ASYNCWINDOWPOS));
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// As SWP_NOACTIVATE is missing, this can also activate a top-level window of the calling thread.
BOOL BringWindowToTop(HWND hwnd) {
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The state is read once under the lock, and the cases work from that copy, as messages sent along
// the way may change the window. The result tells whether the window was visible before, not
// whether the call succeeded.
BOOL ShowWindow(HWND hwnd, int cmd) {
    bool wasVisible = false, child = false, minimized = false, maximized = false;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        child = !w->IsTopLevel();
        minimized = (w->style & WS_MINIMIZE) != 0;
        maximized = (w->style & WS_MAXIMIZE) != 0;
        // A direct request overrides the owner: once cleared, Restore on the owner no longer
        // brings this window back.
        w->hiddenByOwner = false;
    }
    // WM_SHOWWINDOW goes out only when a hidden window is about to appear, and before the position
    // messages.
    auto show = [&](UINT extra) {
        if (!wasVisible)
            wm::SendTo(hwnd, WM_SHOWWINDOW, TRUE, 0);
        wm::SetWindowPosInternal(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | extra);
    };
    switch (cmd) {
    case SW_HIDE:
        if (!wasVisible)
            return FALSE;
        wm::SendTo(hwnd, WM_SHOWWINDOW, FALSE, 0);
        wm::SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0,
                                 SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
        if (!wasVisible)
            wm::SendTo(hwnd, WM_SHOWWINDOW, TRUE, 0);
        // SW_SHOWMINIMIZED alone lets the window stay active; the other three commands pass
        // activation on.
        if (!minimized)
            wm::Minimize(hwnd, cmd == SW_SHOWMINIMIZED);
        break;
    case SW_SHOWMAXIMIZED:
        if (!wasVisible)
            wm::SendTo(hwnd, WM_SHOWWINDOW, TRUE, 0);
        // Children are not enlarged to the work area, whose coordinates are those of the screen;
        // they are just shown.
        if (!child)
            wm::Maximize(hwnd);
        else
            show(0);
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
        if (minimized || maximized) {
            if (!wasVisible)
                wm::SendTo(hwnd, WM_SHOWWINDOW, TRUE, 0);
            wm::Restore(hwnd, true);
        } else {
            // Showing a child leaves its place among its siblings alone, while a top-level window
            // is raised and may be activated.
            show(child ? SWP_NOACTIVATE | SWP_NOZORDER : 0);
        }
        break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE:
        show(SWP_NOACTIVATE | SWP_NOZORDER);
        break;
    case SW_SHOW:
        show(child ? SWP_NOACTIVATE | SWP_NOZORDER : 0);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return wasVisible;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* wp) {
    if (!wp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    wp->length = sizeof(WINDOWPLACEMENT);
    wp->flags = 0;
    // WS_MINIMIZE is tested first, so it wins if both bits are set.
    wp->showCmd = (w->style & WS_MINIMIZE)   ? SW_SHOWMINIMIZED
                  : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                             : SW_SHOWNORMAL;
    wp->ptMinPosition = {-1, -1};
    wp->ptMaxPosition = {-1, -1};
    // normalRect is saved when the window leaves the normal state, so in the normal state the
    // current rect is the one to report.
    wp->rcNormalPosition = (w->style & (WS_MINIMIZE | WS_MAXIMIZE)) ? w->normalRect : w->rect;
    return TRUE;
}

// Uses only the normal rectangle and showCmd. For a minimized or maximized window the rectangle is
// just stored, and takes effect when Restore runs; a normal window is moved at once. ShowWindow
// then applies the state, and its result is ignored because it reports the former visibility.
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* wp) {
    if (!wp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool normal = false;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        w->normalRect = wp->rcNormalPosition;
        normal = !(w->style & (WS_MINIMIZE | WS_MAXIMIZE));
    }
    const RECT& r = wp->rcNormalPosition;
    if (normal)
        wm::SetWindowPosInternal(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(hwnd, static_cast<int>(wp->showCmd));
    return TRUE;
}

namespace {

// Shared checks of GetWindowRect and GetClientRect; `read` runs under the lock.
template <typename Read> BOOL ReadWindowRect(HWND hwnd, LPRECT rect, Read read) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Brings the desktop's size up to date first, and before the lock is taken.
    if (hwnd == GetDesktopWindow())
        wm::RefreshDesktop();
    wm::Lock lock;
    auto* w = wm::FindAny(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = read(w);
    return TRUE;
}

} // namespace

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    return ReadWindowRect(hwnd, rect, [](auto* w) { return wm::ScreenRect(w); });
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    // The client area is reported relative to itself, so left and top are zero and the other two
    // are width and height.
    return ReadWindowRect(hwnd, rect, [](auto* w) {
        return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    });
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wm::EnsureMetrics();
    // A style with neither WS_POPUP nor WS_CHILD is an overlapped window, which has a caption even
    // if the caller did not ask for one.
    if (!(style & (WS_POPUP | WS_CHILD)))
        style |= WS_CAPTION;
    // Scroll bars are left out of the sum; the caller has to allow for them. With insets of 3, 22,
    // 3, 3, a client area of 300x200 at 0,0 becomes -3, -22, 303, 203, which is 306x225.
    const RECT in = wm::NcInsets(style & ~static_cast<DWORD>(WS_VSCROLL | WS_HSCROLL), exStyle);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    if (menu)
        rect->top -= GetSystemMetrics(SM_CYMENU);
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL ClientToScreen(HWND hwnd, LPPOINT p) {
    if (!p)
        return FALSE;
    wm::Lock lock;
    auto* w = wm::FindAny(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const POINT o = wm::ClientOrigin(w);
    p->x += o.x;
    p->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT p) {
    if (!p)
        return FALSE;
    wm::Lock lock;
    auto* w = wm::FindAny(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const POINT o = wm::ClientOrigin(w);
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

// A null handle stands for the screen, with its origin at 0,0. Both windows are looked up before a
// point is touched, so a failure leaves the array as it was.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    wm::Lock lock;
    POINT a{0, 0}, b{0, 0};
    if (from) {
        auto* w = wm::FindAny(from);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        a = wm::ClientOrigin(w);
    }
    if (to) {
        auto* w = wm::FindAny(to);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        b = wm::ClientOrigin(w);
    }
    // With the source origin at 118,60 and the target at 100,50, each point moves by 18,10.
    const int dx = a.x - b.x;
    const int dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    // A return value of 0 also occurs when both origins coincide; clearing the last error lets
    // callers tell that from a failure.
    SetLastError(ERROR_SUCCESS);
    // The horizontal shift is in the low word and the vertical one in the high word, each cut to
    // 16 bits, so callers have to read them as signed: -5 is stored as 0xFFFB.
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

HWND WindowFromPoint(POINT pt) {
    std::vector<HWND> skip;
    // Each round finds a window and asks it for a hit test; HTTRANSPARENT adds it to skip and the
    // search runs again for what lies beneath. The limit of 64 rounds bounds the messages sent,
    // after which the result is null.
    for (int guard = 0; guard < 64; ++guard) {
        HWND found = nullptr;
        bool sameThread = false;
        {
            wm::Lock lock;
            auto* w = wm::InputWindowAt(pt, skip);
            if (!w) {
                // A disabled top-level window is still a window at that point.
                for (auto* top : wm::Desktop()->children) {
                    // InputWindowAt gives null for a disabled top-level window, so the list is
                    // searched again without regard to WS_DISABLED, still passing over windows
                    // that answered HTTRANSPARENT.
                    if ((top->style & WS_VISIBLE) && wm::InWindowShape(top, pt) &&
                        std::find(skip.begin(), skip.end(), top->hwnd) == skip.end())
                        return top->hwnd;
                }
                return nullptr;
            }
            found = w->hwnd;
            sameThread = w->threadId == GetCurrentThreadId();
        }
        // A window of another thread is returned without a hit test, so this call does not wait on
        // that thread.
        if (!sameThread)
            return found;
        if (wm::SendTo(found, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)) != HTTRANSPARENT)
            return found;
        skip.push_back(found);
    }
    return nullptr;
}

// Looks at direct children only, front to back. The point is in the parent's client coordinates:
// outside the client area the result is null, and inside it the parent itself is returned when no
// child matches.
HWND ChildWindowFromPointEx(HWND parent, POINT pt, UINT flags) {
    wm::Lock lock;
    auto* p = wm::FindAny(parent);
    if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const RECT client{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top};
    if (!(pt.x >= client.left && pt.x < client.right && pt.y >= client.top && pt.y < client.bottom) &&
        p != wm::Desktop())
        return nullptr;
    const POINT origin = wm::ClientOrigin(p);
    const POINT screen{pt.x + origin.x, pt.y + origin.y};
    for (auto* c : p->children) {
        if ((flags & CWP_SKIPINVISIBLE) && !(c->style & WS_VISIBLE))
            continue;
        if ((flags & CWP_SKIPDISABLED) && (c->style & WS_DISABLED))
            continue;
        if ((flags & CWP_SKIPTRANSPARENT) && (c->exStyle & WS_EX_TRANSPARENT))
            continue;
        if (wm::InWindowShape(c, screen))
            return c->hwnd;
    }
    return parent;
}

// CWP_ALL sets no skip flag, so hidden, disabled and transparent children count too.
HWND ChildWindowFromPoint(HWND parent, POINT pt) {
    return ChildWindowFromPointEx(parent, pt, CWP_ALL);
}

HWND SetParent(HWND child, HWND newParent) {
    HWND old = nullptr;
    {
        wm::Lock lock;
        auto& m = wm::M();
        auto* w = wm::Find(child);
        auto* p = newParent ? wm::FindAny(newParent) : wm::Desktop();
        if (!w || !p) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // The walk starts at the new parent itself, so it refuses both the window as its own
        // parent and one of its descendants. A loop in the chain would keep ClientOrigin from
        // ending.
        for (auto* a = p; a; a = a->parent) {
            if (a == w) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
        }
        old = w->parent ? w->parent->hwnd : nullptr;
        // Must come before the move, as rect is relative to the old parent.
        if (w->parent && (w->style & WS_VISIBLE))
            wm::InvalidateParentArea(w->parent, w->rect);
        if (w->parent) {
            auto& list = w->parent->children;
            list.erase(std::remove(list.begin(), list.end(), w), list.end());
        }
        // rect and client keep their numbers and now count from the new parent's client area, so
        // the window shifts on the screen if the two origins differ. The style bits are not
        // changed.
        w->parent = p;
        wm::LayoutChanged();
        // Index 0 puts a topmost window at the very front and a plain one at the top of the plain
        // band; other parents have no bands.
        if (p == m.desktop.get())
            wm::InsertBanded(p->children, w, 0);
        else
            p->children.insert(p->children.begin(), w);
        // The window may have gained or lost its top-level standing, so its surface is created or
        // dropped to match.
        wm::EnsureSurface(w);
        if (w->style & WS_VISIBLE)
            wm::InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        wm::Notify(WindowChange::ZOrder, child);
    }
    return old;
}
