// Painting: update regions, WM_PAINT and its companions, window device contexts, window regions, colours.
//
// Every top-level window paints into its own surface; a child paints into its top-level window's surface at its
// offset, clipped to what of it is visible there (parents' client areas, regions, and per WS_CLIPCHILDREN and
// WS_CLIPSIBLINGS the windows above it).
#include "wm.h"

#include <algorithm>

namespace telvio::user::wm {

namespace {

RECT Offset(RECT r, int dx, int dy) {
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
    return r;
}

RECT ClientBox(const Window* w) {
    return {0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
}

// Frame and client rectangles share one coordinate system, so a difference on any edge means there
// is non-client area to paint. A window without any never gets its frame flag set in
// InvalidateLocked.
bool HasFrame(const Window* w) {
    return w->rect.left != w->client.left || w->rect.top != w->client.top || w->rect.right != w->client.right ||
           w->rect.bottom != w->client.bottom;
}

HRGN EmptyRgn() {
    return CreateRectRgn(0, 0, 0, 0);
}

bool RgnEmpty(HRGN r) {
    RECT box{};
    return GetRgnBox(r, &box) == NULLREGION;
}

// A window's shape (rectangle and region) as a region in the coordinates of the surface of `top`.
HRGN ShapeIn(const Window* w, POINT topOrigin) {
    const RECT r = Offset(ScreenRect(w), -topOrigin.x, -topOrigin.y);
    HRGN rgn = CreateRectRgnIndirect(&r);
    if (w->region) {
        HRGN shape = EmptyRgn();
        CombineRgn(shape, w->region, nullptr, RGN_COPY);
        OffsetRgn(shape, r.left, r.top);
        CombineRgn(rgn, rgn, shape, RGN_AND);
        DeleteObject(shape);
    }
    return rgn;
}

// Walks from the window up to the desktop, so redraw switched off or an update lock on any
// ancestor also silences everything inside it. A lock left on a window that no longer exists
// resolves to null and suppresses nothing.
bool PaintSuppressed(const Window* w) {
    auto& m = M();
    const Window* locked = m.lockedUpdate ? Find(m.lockedUpdate) : nullptr;
    for (const Window* a = w; a && a != m.desktop.get(); a = a->parent) {
        if (!a->redraw)
            return true;
        if (a == locked)
            return true;
    }
    return false;
}

// One shared surface of no size stands in wherever there is no real one, so callers get a non-null
// pointer and need no special case.
std::shared_ptr<gdi::Surface> EmptySurface() {
    static auto surface = std::make_shared<gdi::Surface>(0, 0);
    return surface;
}

// The DC origin (in the top-level surface) and the visible rectangles in DC coordinates.
struct DcGeometry {
    std::shared_ptr<gdi::Surface> surface;
    POINT origin{};
    std::vector<RECT> visible;
};

// Computes what a DC needs without creating it, so that MakeDC and the own-DC path in GetDCEx
// share the same rules. `extra` must be in DC coordinates and stays the caller's to delete. A
// hidden or suppressed window still gets a surface and an origin but no visible rectangles, so
// drawing succeeds and changes nothing.
DcGeometry Geometry(Window* w, bool windowArea, bool clipChildren, bool clipSiblings, HRGN extra, int extraMode,
                    bool ignoreLock) {
    DcGeometry g;
    Window* top = TopLevelOf(w);
    if (!top || !top->IsTopLevel()) {
        g.surface = EmptySurface();
        return g;
    }
    EnsureSurface(top);
    g.surface = top->surface ? top->surface : EmptySurface();
    const POINT topOrigin = WindowOrigin(top);
    const POINT o = windowArea ? WindowOrigin(w) : ClientOrigin(w);
    g.origin = {o.x - topOrigin.x, o.y - topOrigin.y};
    HRGN vis = nullptr;
    const bool suppressed = !VisibleChain(w) || (!ignoreLock && PaintSuppressed(w));
    if (suppressed) {
        vis = EmptyRgn();
    } else {
        vis = VisibleRegion(w, windowArea, clipChildren, clipSiblings);
    }
    // The visible region arrives in surface coordinates and has to be moved to DC coordinates
    // before `extra` is combined with it. With the origin at (30, 40), a visible area starting at
    // surface (30, 40) becomes one starting at (0, 0).
    OffsetRgn(vis, -g.origin.x, -g.origin.y);
    if (extra)
        CombineRgn(vis, vis, extra, extraMode);
    g.visible = gdi::GetRegionRects(vis);
    DeleteObject(vis);
    return g;
}

// Besides creating the DC, this enters it in the DC table. ReleaseDC refuses a handle that is not
// there, and WindowFromDC finds its window through the same entry. The table is shared, so the
// caller must hold the lock.
HDC MakeDC(Window* w, bool windowArea, bool clipChildren, bool clipSiblings, HRGN extra, int extraMode, bool ignoreLock,
           DWORD flags) {
    DcGeometry g = Geometry(w, windowArea, clipChildren, clipSiblings, extra, extraMode, ignoreLock);
    HDC hdc = gdi::CreateSurfaceDC(g.surface, g.origin, g.visible);
    if (hdc) {
        DcRecord rec;
        rec.hwnd = w->hwnd;
        rec.flags = flags;
        M().dcs[hdc] = rec;
    }
    return hdc;
}

// Indexed directly by the COLOR_ constants, so the order matters: COLOR_HIGHLIGHT is 13 and gives
// RGB(10, 36, 106). The brush cache in GetSysColorBrush has its own 31 slots and must grow
// together with this table.
COLORREF g_sysColors[31] = {RGB(212, 208, 200), RGB(58, 110, 165),  RGB(10, 36, 106),   RGB(128, 128, 128),
                            RGB(212, 208, 200), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
                            RGB(0, 0, 0),       RGB(255, 255, 255), RGB(212, 208, 200), RGB(212, 208, 200),
                            RGB(128, 128, 128), RGB(10, 36, 106),   RGB(255, 255, 255), RGB(212, 208, 200),
                            RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(212, 208, 200),
                            RGB(255, 255, 255), RGB(64, 64, 64),    RGB(212, 208, 200), RGB(0, 0, 0),
                            RGB(255, 255, 225), RGB(181, 181, 181), RGB(0, 0, 128),     RGB(166, 202, 240),
                            RGB(192, 192, 192), RGB(49, 106, 197),  RGB(236, 233, 216)};

} // namespace

// Returns a new region, owned by the caller, in the coordinates of the top-level window's surface.
// It starts with the whole window or client area and only ever shrinks. Redraw state and update
// locks are not considered here; Geometry checks those first.
HRGN VisibleRegion(Window* w, bool windowArea, bool clipChildren, bool clipSiblings) {
    Window* top = TopLevelOf(w);
    const POINT topOrigin = WindowOrigin(top);
    const RECT area = Offset(windowArea ? ScreenRect(w) : ScreenClient(w), -topOrigin.x, -topOrigin.y);
    HRGN rgn = CreateRectRgnIndirect(&area);
    auto intersect = [&](HRGN other) {
        CombineRgn(rgn, rgn, other, RGN_AND);
        DeleteObject(other);
    };
    auto subtract = [&](HRGN other) {
        CombineRgn(rgn, rgn, other, RGN_DIFF);
        DeleteObject(other);
    };
    if (w->region)
        intersect(ShapeIn(w, topOrigin));
    // Each step up clips to the parent's client area and region, then removes the siblings in
    // front. The loop stops at the top-level window, since other top-level windows have surfaces
    // of their own and cannot cover this one.
    for (Window* p = w; p != top && p->parent; p = p->parent) {
        Window* parent = p->parent;
        const RECT pc = Offset(ScreenClient(parent), -topOrigin.x, -topOrigin.y);
        intersect(CreateRectRgnIndirect(&pc));
        if (parent->region)
            intersect(ShapeIn(parent, topOrigin));
        // For the window itself the caller decides about siblings, because GetDCEx flags can
        // differ from the style. For its ancestors only their own style counts.
        if ((p == w ? clipSiblings : (p->style & WS_CLIPSIBLINGS) != 0)) {
            // Children are listed front to back, so the siblings before `p` lie above it and the
            // loop ends on reaching it. With children A, B, C, painting C loses the areas of A and
            // B, while A loses nothing.
            for (auto* s : parent->children) {
                if (s == p)
                    break;
                if (s->style & WS_VISIBLE)
                    subtract(ShapeIn(s, topOrigin));
            }
        }
    }
    const RECT bounds{0, 0, top->rect.right - top->rect.left, top->rect.bottom - top->rect.top};
    intersect(CreateRectRgnIndirect(&bounds));
    if (clipChildren) {
        for (auto* c : w->children) {
            if (c->style & WS_VISIBLE)
                subtract(ShapeIn(c, topOrigin));
        }
    }
    return rgn;
}

// Adds to or removes from the pending paint state of a window and, where the flags allow, its
// children; it sends no messages itself. The caller must hold the lock and keeps ownership of
// `clientRgn`, which is in client coordinates; null means the whole client area. Hidden windows
// are skipped, so they collect nothing.
void InvalidateLocked(Window* w, HRGN clientRgn, UINT flags) {
    if (!w || w->destroyed)
        return;
    if (w == M().desktop.get()) {
        for (auto* t : std::vector<Window*>(w->children))
            InvalidateLocked(t, nullptr, flags | RDW_ALLCHILDREN);
        return;
    }
    if (!VisibleChain(w))
        return;
    const RECT box = ClientBox(w);
    if (flags & RDW_INVALIDATE) {
        HRGN add = CreateRectRgnIndirect(&box);
        if (clientRgn)
            CombineRgn(add, add, clientRgn, RGN_AND);
        // An empty area creates no region. Together with the cleanup in the validate branch this
        // keeps `w->update` either null or non-empty, which is why NeedsPaint can test just the
        // pointer.
        if (!RgnEmpty(add)) {
            if (!w->update)
                w->update = EmptyRgn();
            CombineRgn(w->update, w->update, add, RGN_OR);
            if (flags & RDW_ERASE)
                w->erase = true;
        }
        DeleteObject(add);
        if ((flags & RDW_FRAME) && HasFrame(w))
            w->frame = true;
        if (flags & RDW_INTERNALPAINT)
            w->internalPaint = true;
        // A window whose painting is suppressed keeps the new update region but does not wake its
        // queue, as NeedsPaint is false for it.
        if (NeedsPaint(w) && w->queue)
            Wake(*w->queue);
    } else if (flags & RDW_VALIDATE) {
        if (w->update) {
            if (clientRgn)
                CombineRgn(w->update, w->update, clientRgn, RGN_DIFF);
            else
                CombineRgn(w->update, w->update, w->update, RGN_DIFF);
            if (RgnEmpty(w->update)) {
                DeleteObject(w->update);
                w->update = nullptr;
            }
        }
        // With no update region left there is nothing to erase. After a partial validation the
        // flag stays, so the remainder still gets its background, unless RDW_NOERASE asks
        // otherwise.
        if (!w->update || (flags & RDW_NOERASE))
            w->erase = false;
        if (flags & RDW_NOFRAME)
            w->frame = false;
        if (flags & RDW_NOINTERNALPAINT)
            w->internalPaint = false;
    }
    // An explicit flag wins, and RDW_ALLCHILDREN beats RDW_NOCHILDREN. With neither, children are
    // included only if the parent lacks WS_CLIPCHILDREN, because then the parent's painting runs
    // over them.
    const bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    if (!children)
        return;
    for (auto* c : std::vector<Window*>(w->children)) {
        if (!(c->style & WS_VISIBLE))
            continue;
        // A child's rectangles are in its parent's client coordinates, so the overlap is found
        // there and then moved by the child's client origin. A child client at (20, 10) hit by a
        // parent area starting at (25, 15) is invalidated from (5, 5).
        HRGN sub = CreateRectRgnIndirect(&c->rect);
        if (clientRgn)
            CombineRgn(sub, sub, clientRgn, RGN_AND);
        if (!RgnEmpty(sub)) {
            OffsetRgn(sub, -c->client.left, -c->client.top);
            InvalidateLocked(c, clientRgn ? sub : nullptr, flags);
        }
        DeleteObject(sub);
    }
}

// Used when a child's shape changes and may uncover what lies behind it. The desktop and the
// message root have no content to repaint, so requests for them are dropped.
void InvalidateParentArea(Window* parent, const RECT& rectInParentClient) {
    if (!parent || parent == M().desktop.get() || parent == M().messageRoot.get())
        return;
    HRGN r = CreateRectRgnIndirect(&rectInParentClient);
    InvalidateLocked(parent, r, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    DeleteObject(r);
}

bool NeedsPaint(const Window* w) {
    if (!w || w->destroyed || !VisibleChain(w) || PaintSuppressed(w))
        return false;
    return w->update || w->internalPaint || w->frame;
}

namespace {

// Internal paint requests do not count here, only missing content or frames. Hidden children are
// left out, since they would hold back the whole window without ever being painted.
bool AwaitsPaint(const Window* w) {
    if (w->update || w->frame)
        return true;
    for (const auto* c : w->children)
        if ((c->style & WS_VISIBLE) && !c->destroyed && AwaitsPaint(c))
            return true;
    return false;
}

} // namespace

// Ends the unpainted state of a top-level window once nothing visible in its whole tree waits for
// painting. Returns true only on that one change, so callers can send a notification for it. Null
// is allowed, and the caller must hold the lock.
bool SettleFirstPaint(Window* w) {
    Window* top = w ? TopLevelOf(w) : nullptr;
    if (!top || !top->unpainted || AwaitsPaint(top))
        return false;
    top->unpainted = false;
    SceneChanged(); // the compositor shows it from now on
    return true;
}

void DropDCsOf(HWND hwnd) {
    auto& dcs = M().dcs;
    for (auto it = dcs.begin(); it != dcs.end();) {
        // Own DCs outlive individual uses and are referenced from the window as well, so deleting
        // them here would leave `ownDC` pointing at a dead handle.
        if (it->second.hwnd == hwnd && !it->second.own) {
            DeleteDC(it->first);
            it = dcs.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

HWND TopHwnd(HWND hwnd) {
    auto* w = Find(hwnd);
    auto* t = w ? TopLevelOf(w) : nullptr;
    return t ? t->hwnd : nullptr;
}

// Messages are sent without the lock, so a handler may destroy any of these windows. Handles
// rather than pointers are therefore carried over, and each recursive call looks its window up
// again. Whether a child needs painting is decided only after its parent has painted, because the
// parent's BeginPaint may just have invalidated it.
void UpdateNow(HWND hwnd, bool allChildren) {
    bool paint = false;
    std::vector<HWND> children;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return;
        paint = NeedsPaint(w);
        // Children that need it are painted after their parent, whether asked for or not: a parent's paint
        // may have covered them.
        (void)allChildren;
        for (auto* c : w->children)
            children.push_back(c->hwnd);
    }
    if (paint)
        SendTo(hwnd, WM_PAINT, 0, 0);
    for (HWND c : children)
        UpdateNow(c, allChildren);
}

// Paints frame and background but leaves the update region in place, so WM_PAINT still follows for
// the content.
void EraseNow(HWND hwnd) {
    bool frame = false, erase = false;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w || !NeedsPaint(w))
            return;
        frame = w->frame;
        erase = w->erase;
        // Cleared before the message goes out, so a frame invalidated again by the handler is kept
        // for the next round.
        w->frame = false;
    }
    if (frame)
        SendTo(hwnd, WM_NCPAINT, 1, 0);
    if (!erase)
        return;
    // DCX_CACHE gives a separate DC even for windows with an own DC, and DCX_INTERSECTUPDATE
    // limits the erasing to the update region, which is still intact at this point.
    HDC hdc = GetDCEx(hwnd, nullptr, DCX_INTERSECTUPDATE | DCX_CACHE);
    if (!hdc)
        return;
    const LRESULT erased = SendTo(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    ReleaseDC(hwnd, hdc);
    // If the handler returns zero the flag stays set, and the next BeginPaint sends WM_ERASEBKGND
    // again.
    if (erased) {
        Lock lock;
        if (auto* w = Find(hwnd))
            w->erase = false;
    }
}

} // namespace

} // namespace telvio::user::wm

using namespace telvio::user;

// Runs in two phases: the update state changes under the lock, then messages go out without it. A
// region takes precedence over a rectangle, and with neither the whole client area is meant. A
// null window stands for the desktop and so reaches all top-level windows.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags) {
    if (!hwnd)
        hwnd = GetDesktopWindow();
    HWND settled = nullptr;
    {
        wm::Lock lock;
        auto* w = wm::FindAny(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        HRGN area = nullptr;
        if (rgn) {
            area = CreateRectRgn(0, 0, 0, 0);
            CombineRgn(area, rgn, nullptr, RGN_COPY);
        } else if (rect) {
            area = CreateRectRgnIndirect(rect);
        }
        if (flags & (RDW_INVALIDATE | RDW_VALIDATE))
            wm::InvalidateLocked(w, area, flags);
        if (area)
            DeleteObject(area);
        if ((flags & RDW_VALIDATE) && wm::SettleFirstPaint(w))
            settled = wm::TopHwnd(hwnd);
    }
    if (settled)
        wm::Notify(WindowChange::Painted, settled);
    if (hwnd == GetDesktopWindow()) {
        if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
            std::vector<HWND> tops;
            {
                wm::Lock lock;
                for (auto* t : wm::Desktop()->children)
                    tops.push_back(t->hwnd);
            }
            // Invalidation has already been passed down by InvalidateLocked, so only the flags for
            // immediate painting go to each top-level window.
            for (HWND t : tops)
                RedrawWindow(t, nullptr, nullptr, flags & (RDW_UPDATENOW | RDW_ERASENOW | RDW_ALLCHILDREN));
        }
        return TRUE;
    }
    if (flags & RDW_UPDATENOW)
        wm::UpdateNow(hwnd, (flags & RDW_ALLCHILDREN) != 0);
    else if (flags & RDW_ERASENOW)
        wm::EraseNow(hwnd);
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    return RedrawWindow(hwnd, rect, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    return RedrawWindow(hwnd, nullptr, rgn, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

// RDW_NOCHILDREN keeps the children's own update regions: a parent that declares itself painted
// says nothing about them.
BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    return RedrawWindow(hwnd, rect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL ValidateRgn(HWND hwnd, HRGN rgn) {
    return RedrawWindow(hwnd, nullptr, rgn, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL UpdateWindow(HWND hwnd) {
    {
        wm::Lock lock;
        if (!wm::Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    wm::UpdateNow(hwnd, true);
    return TRUE;
}

// Takes over the pending paint state, sends the frame and erase messages, and returns a DC clipped
// to the update region. Both messages are sent without the lock, so the window is looked up again
// after WM_NCPAINT and the call fails if the handler destroyed it.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
    if (!ps) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *ps = {};
    bool frame = false;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        frame = w->frame && wm::VisibleChain(w);
        w->frame = false;
    }
    if (frame)
        wm::SendTo(hwnd, WM_NCPAINT, 1, 0);
    HDC hdc = nullptr;
    bool erase = false;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Ownership of the update region moves from the window to this function, which deletes it
        // once the DC exists. Since the window's pointer is cleared first, anything invalidated
        // from here on starts a new region and leads to another WM_PAINT.
        HRGN paint = w->update ? w->update : CreateRectRgn(0, 0, 0, 0);
        w->update = nullptr;
        erase = w->erase;
        w->erase = false;
        w->internalPaint = false;
        const RECT box = wm::ClientBox(w);
        HRGN boxRgn = CreateRectRgnIndirect(&box);
        // The region may have been collected while the window was larger, so it is cut to the
        // present client area before it becomes `rcPaint` and the DC's clip.
        CombineRgn(paint, paint, boxRgn, RGN_AND);
        DeleteObject(boxRgn);
        GetRgnBox(paint, &ps->rcPaint);
        if (!(w->style & WS_CLIPCHILDREN)) {
            // This paint covers the children there: they paint again after it, even those painted already.
            for (auto* c : w->children) {
                if (!(c->style & WS_VISIBLE))
                    continue;
                HRGN sub = CreateRectRgnIndirect(&c->rect);
                CombineRgn(sub, sub, paint, RGN_AND);
                OffsetRgn(sub, -c->client.left, -c->client.top);
                wm::InvalidateLocked(c, sub, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
                DeleteObject(sub);
            }
        }
        hdc = wm::MakeDC(w, false, (w->style & WS_CLIPCHILDREN) != 0, (w->style & WS_CLIPSIBLINGS) != 0, paint, RGN_AND,
                         false, 0);
        DeleteObject(paint);
    }
    ps->hdc = hdc;
    ps->fErase = erase;
    // WM_ERASEBKGND returns nonzero when the background was erased, so `fErase` ends up true only
    // if the program still has to do it.
    if (erase && hdc)
        ps->fErase = wm::SendTo(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) ? FALSE : TRUE;
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps)
        return FALSE;
    return ReleaseDC(hwnd, ps->hdc) ? TRUE : FALSE;
}

BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase) {
    bool pending = false;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The answer is taken before any erasing, because handlers run by EraseNow may change the
        // update region.
        pending = w->update != nullptr;
        if (rect) {
            *rect = {0, 0, 0, 0};
            if (w->update)
                GetRgnBox(w->update, rect);
        }
    }
    if (pending && erase)
        wm::EraseNow(hwnd);
    return pending;
}

int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    int type = ERROR;
    bool pending = false;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w || !rgn) {
            SetLastError(w ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
            return ERROR;
        }
        pending = w->update != nullptr;
        if (w->update)
            type = CombineRgn(rgn, w->update, nullptr, RGN_COPY);
        else
            type = SetRectRgn(rgn, 0, 0, 0, 0) ? NULLREGION : ERROR;
    }
    if (pending && erase)
        wm::EraseNow(hwnd);
    return type;
}

BOOL LockWindowUpdate(HWND hwnd) {
    HWND unlocked = nullptr;
    {
        wm::Lock lock;
        auto& m = wm::M();
        if (hwnd) {
            if (!wm::Find(hwnd)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            // Only one window can be locked at a time, but a lock held by a destroyed window does
            // not count and is simply replaced.
            if (m.lockedUpdate && wm::Find(m.lockedUpdate)) {
                SetLastError(ERROR_SCREEN_ALREADY_LOCKED);
                return FALSE;
            }
            m.lockedUpdate = hwnd;
            return TRUE;
        }
        unlocked = m.lockedUpdate;
        m.lockedUpdate = nullptr;
        // While locked, the window drew nothing to its surface, so everything in it, frames and
        // children included, is invalidated to catch up.
        if (auto* w = wm::Find(unlocked))
            wm::InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    }
    return TRUE;
}

// Flags choose the area and clipping, and the result is entered in the DC table for ReleaseDC.
// With DCX_INTERSECTRGN or DCX_EXCLUDERGN the clip region passes to this function, which deletes
// it. Handle values 0 and 1 are not real regions and are left alone.
HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags) {
    if (!hwnd || hwnd == GetDesktopWindow()) {
        HDC hdc = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
        if (hdc) {
            wm::Lock lock;
            wm::DcRecord rec;
            rec.hwnd = GetDesktopWindow();
            rec.screen = true;
            rec.flags = flags;
            wm::M().dcs[hdc] = rec;
        }
        if (clip && reinterpret_cast<ULONG_PTR>(clip) > 1 && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN)))
            DeleteObject(clip);
        return hdc;
    }
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const bool windowArea = (flags & DCX_WINDOW) != 0;
    const bool cached = (flags & DCX_CACHE) != 0;
    // The window's styles apply only without DCX_CACHE. With it, clipping comes from the flags
    // alone, so a WS_CLIPCHILDREN window is not clipped around its children unless
    // DCX_CLIPCHILDREN is given too.
    const bool clipChildren = (flags & DCX_CLIPCHILDREN) || (!cached && (w->style & WS_CLIPCHILDREN));
    const bool clipSiblings = (flags & DCX_CLIPSIBLINGS) || (!cached && (w->style & WS_CLIPSIBLINGS));
    const POINT dcOrigin = windowArea ? wm::WindowOrigin(w) : wm::ClientOrigin(w);

    HRGN extra = nullptr;
    int mode = RGN_AND;
    const bool userRegion =
        clip && reinterpret_cast<ULONG_PTR>(clip) > 1 && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN));
    if (userRegion) {
        // The clip region is in screen coordinates; the system owns it from here on.
        extra = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(extra, clip, nullptr, RGN_COPY);
        OffsetRgn(extra, -dcOrigin.x, -dcOrigin.y);
        mode = (flags & DCX_EXCLUDERGN) ? RGN_DIFF : RGN_AND;
        DeleteObject(clip);
    }
    if (flags & DCX_INTERSECTUPDATE) {
        HRGN upd = CreateRectRgn(0, 0, 0, 0);
        if (w->update)
            CombineRgn(upd, w->update, nullptr, RGN_COPY);
        const POINT co = wm::ClientOrigin(w);
        // The update region is in client coordinates. For a client DC this shift is zero; for a
        // window DC with the client at (104, 123) and the window at (100, 100) it is (4, 23).
        OffsetRgn(upd, co.x - dcOrigin.x, co.y - dcOrigin.y);
        if (extra) {
            // An excluded region is subtracted from the update region right here, so the result is
            // a plain area to draw in and the mode becomes RGN_AND for both cases.
            CombineRgn(extra, upd, extra, mode == RGN_DIFF ? RGN_DIFF : RGN_AND);
            DeleteObject(upd);
        } else {
            extra = upd;
        }
        mode = RGN_AND;
        if ((flags & DCX_VALIDATE) && w->update) {
            DeleteObject(w->update);
            w->update = nullptr;
            w->erase = false;
        }
    }
    const bool ignoreLock = (flags & DCX_LOCKWINDOWUPDATE) != 0;
    const bool ownClass = w->cls && (w->cls->style & (CS_OWNDC | CS_CLASSDC));
    HDC hdc = nullptr;
    if (ownClass && !windowArea && !cached) {
        auto g = wm::Geometry(w, false, clipChildren, clipSiblings, extra, mode, ignoreLock);
        // The same handle is refreshed rather than replaced on each request, because the program
        // may keep it. Surface, origin and visible area may all have changed since the last time.
        if (w->ownDC) {
            telvio::gdi::UpdateSurfaceDC(w->ownDC, g.surface, g.origin, g.visible);
        } else {
            w->ownDC = telvio::gdi::CreateSurfaceDC(g.surface, g.origin, g.visible);
            wm::DcRecord rec;
            rec.hwnd = hwnd;
            rec.own = true;
            rec.flags = flags;
            wm::M().dcs[w->ownDC] = rec;
        }
        hdc = w->ownDC;
    } else {
        hdc = wm::MakeDC(w, windowArea, clipChildren, clipSiblings, extra, mode, ignoreLock, flags);
    }
    if (extra)
        DeleteObject(extra);
    if (auto rec = wm::M().dcs.find(hdc); rec != wm::M().dcs.end()) {
        // Own DCs reuse their record, so what an earlier request noted must be cleared first. For
        // a window not painted yet, the surface's write counter is noted so ReleaseDC can tell
        // whether anything was drawn. DCs limited to the update region are left out, as they
        // belong to normal painting.
        rec->second.revealing = nullptr;
        wm::Window* top = wm::TopLevelOf(w);
        if (!windowArea && !(flags & DCX_INTERSECTUPDATE) && top && top->unpainted && top->surface) {
            auto gdiLock = telvio::gdi::LockGdi();
            rec->second.revealing = top->surface.get();
            rec->second.writes = top->surface->Writes();
        }
    }
    return hdc;
}

HDC GetDC(HWND hwnd) {
    if (!hwnd)
        return GetDCEx(nullptr, nullptr, 0);
    return GetDCEx(hwnd, nullptr, 0);
}

HDC GetWindowDC(HWND hwnd) {
    if (!hwnd)
        return GetDCEx(nullptr, nullptr, 0);
    return GetDCEx(hwnd, nullptr, DCX_WINDOW);
}

// The window argument is ignored; the table entry knows the window. Own DCs stay alive and
// registered, others are removed and deleted. Returns 0 for a handle that is not registered.
int ReleaseDC(HWND, HDC hdc) {
    HWND top = nullptr;
    {
        wm::Lock lock;
        auto& dcs = wm::M().dcs;
        auto it = dcs.find(hdc);
        if (it == dcs.end())
            return 0;
        const wm::DcRecord rec = it->second;
        if (!rec.screen) {
            top = wm::TopHwnd(rec.hwnd);
            wm::Window* w = wm::Find(rec.hwnd);
            wm::Window* t = w ? wm::TopLevelOf(w) : nullptr;
            // The surface must be the one seen in GetDCEx, since write counts of two different
            // surfaces cannot be compared. If the count moved, the window is shown even though
            // update regions are still pending.
            if (t && t->unpainted && rec.revealing && t->surface.get() == rec.revealing) {
                auto gdiLock = telvio::gdi::LockGdi();
                if (t->surface->Writes() != rec.writes) {
                    t->unpainted = false; // drawn outside a paint: the program shows its picture so
                    wm::SceneChanged();
                }
            }
            wm::SettleFirstPaint(w);
        }
        if (!rec.own) {
            dcs.erase(it);
            DeleteDC(hdc);
        }
    }
    // Sent after the lock is released, and for every window DC whose window still exists, whether
    // or not it drew anything.
    if (top)
        wm::Notify(WindowChange::Painted, top);
    return 1;
}

HWND WindowFromDC(HDC hdc) {
    wm::Lock lock;
    auto& dcs = wm::M().dcs;
    auto it = dcs.find(hdc);
    return it == dcs.end() ? nullptr : it->second.hwnd;
}

DWORD GetSysColor(int index) {
    if (index < 0 || index >= static_cast<int>(sizeof(wm::g_sysColors) / sizeof(wm::g_sysColors[0])))
        return 0;
    return wm::g_sysColors[index];
}

// Brushes are created on first use and then shared, so callers receive the same handle each time
// and must not delete it. The mutex keeps two threads from creating the same brush twice.
HBRUSH GetSysColorBrush(int index) {
    static std::mutex mutex;
    static HBRUSH brushes[31] = {};
    if (index < 0 || index >= 31)
        return nullptr;
    std::lock_guard<std::mutex> guard(mutex);
    if (!brushes[index])
        brushes[index] = CreateSolidBrush(GetSysColor(index));
    return brushes[index];
}

// The window takes ownership of the region, and null removes the shape. The previous region is
// deleted unless the same handle is set again, which would destroy the one just stored.
int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw) {
    bool visible = false;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        HRGN old = w->region;
        w->region = rgn;
        if (old && old != rgn)
            DeleteObject(old);
        visible = wm::VisibleChain(w);
        if (visible && redraw) {
            // A child's new shape may uncover its parent, so the area behind it is invalidated as
            // well as the window itself. A top-level window has no such parent surface.
            if (!w->IsTopLevel())
                wm::InvalidateParentArea(w->parent, w->rect);
            wm::InvalidateLocked(w, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
        }
        wm::Notify(WindowChange::Region, hwnd);
    }
    wm::SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0,
                             SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER |
                                 (redraw ? 0 : SWP_NOREDRAW));
    return 1;
}

// Copies the shape into the caller's region, so the window keeps its own. ERROR also covers a
// window that simply has no region set.
int GetWindowRgn(HWND hwnd, HRGN rgn) {
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w || !rgn || !w->region)
        return ERROR;
    return CombineRgn(rgn, w->region, nullptr, RGN_COPY);
}

int GetWindowRgnBox(HWND hwnd, LPRECT rect) {
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w || !rect || !w->region)
        return ERROR;
    return GetRgnBox(w->region, rect);
}
