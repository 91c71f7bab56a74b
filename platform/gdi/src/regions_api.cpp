// The region calls.
#include "objects.h"

#include <cstring>

using namespace telvio::gdi;

namespace {

// Takes the finished region by value and moves it into a shared object whose handle goes to the
// caller. The create calls already hold GDI_LOCK when they get here.
HRGN NewRegion(Region r) {
    auto obj = std::make_shared<RegionObj>();
    obj->rgn = std::move(r);
    return static_cast<HRGN>(AddObject(obj));
}

Region RowsToRegion(const std::vector<std::pair<LONG, std::vector<Span>>>& rows) {
    // Each row becomes a band one pixel high, so rows must arrive with y ascending; nothing here
    // sorts them.
    Region::Builder b;
    for (const auto& [y, spans] : rows)
        b.AddBand(y, y + 1, spans);
    return b.Finish();
}

// Collects out(y, l, r) calls, in row order, into a region (spans of a row merged).
struct RowCollector {
    // One entry per row. The generator must call this very object, not a copy of it, or the rows
    // are lost before Finish runs.
    std::vector<std::pair<LONG, std::vector<Span>>> rows;
    void operator()(LONG y, LONG l, LONG r) {
        // Only the last row is compared, so the calls for one y must come together; a y that
        // returned later would open a second entry.
        if (rows.empty() || rows.back().first != y)
            rows.push_back({y, {}});
        auto& spans = rows.back().second;
        spans.push_back(Span{l, r});
    }
    Region Finish() {
        for (auto& [y, spans] : rows) {
            // Spans of one row may arrive in any order, and the merge below looks only at the
            // previous span, so they are sorted by left edge first.
            std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.left < b.left; });
            std::vector<Span> merged;
            for (const Span& s : spans) {
                // Spans are half-open, so touching ones join too: [2,5) and [5,9) become [2,9).
                // The max keeps the longer end when one span lies inside another.
                if (!merged.empty() && s.left <= merged.back().right)
                    merged.back().right = std::max(merged.back().right, s.right);
                else
                    merged.push_back(s);
            }
            spans = std::move(merged);
        }
        return RowsToRegion(rows);
    }
};

// Accepts corners in any order: (10, 8) and (2, 3) give left 2, top 3, right 10, bottom 8.
RECT Normal(int x1, int y1, int x2, int y2) {
    return RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

} // namespace

HRGN CreateRectRgn(int x1, int y1, int x2, int y2) {
    GDI_LOCK;
    return NewRegion(Region(Normal(x1, y1, x2, y2)));
}

HRGN CreateRectRgnIndirect(const RECT* lprect) {
    if (!lprect)
        return Fail<HRGN>(ERROR_INVALID_PARAMETER, nullptr);
    return CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

HRGN CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h) {
    GDI_LOCK;
    RowCollector c;
    RECT r = Normal(x1, y1, x2, y2);
    RoundRectRows(r.left, r.top, r.right, r.bottom, w, h, c);
    return NewRegion(c.Finish());
}

HRGN CreateEllipticRgn(int x1, int y1, int x2, int y2) {
    GDI_LOCK;
    RowCollector c;
    RECT r = Normal(x1, y1, x2, y2);
    EllipseRows(r.left, r.top, r.right, r.bottom, c);
    return NewRegion(c.Finish());
}

HRGN CreateEllipticRgnIndirect(const RECT* lprect) {
    if (!lprect)
        return Fail<HRGN>(ERROR_INVALID_PARAMETER, nullptr);
    return CreateEllipticRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

HRGN CreatePolygonRgn(const POINT* pptl, int cPoint, int iMode) {
    GDI_LOCK;
    // A count of zero passes, but the pointer must be non-null even then.
    if (!pptl || cPoint < 0 || (iMode != ALTERNATE && iMode != WINDING))
        return Fail<HRGN>(ERROR_INVALID_PARAMETER, nullptr);
    RowCollector c;
    PolygonRows(pptl, cPoint, iMode, c);
    return NewRegion(c.Finish());
}

BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
    GDI_LOCK;
    RegionObj* r = FindRegion(hrgn);
    if (!r)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // Replaces the contents only, so the handle stays valid for whoever holds it.
    r->rgn = Region(Normal(left, top, right, bottom));
    return TRUE;
}

int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
    GDI_LOCK;
    RegionObj* dst = FindRegion(hrgnDst);
    RegionObj* a = FindRegion(hrgnSrc1);
    // RGN_COPY ignores the second source. Pointing b at a lets hrgnSrc2 be null in that mode
    // without failing the handle check below.
    RegionObj* b = iMode == RGN_COPY ? a : FindRegion(hrgnSrc2);
    if (!dst || !a || !b)
        return Fail<int>(ERROR_INVALID_HANDLE, ERROR);
    if (iMode < RGN_AND || iMode > RGN_COPY)
        return Fail<int>(ERROR_INVALID_PARAMETER, ERROR);
    // The result is assigned after it has been computed, so the destination may also be one of the
    // sources.
    dst->rgn = Region::Combine(a->rgn, b->rgn, iMode);
    return dst->rgn.Complexity();
}

int OffsetRgn(HRGN hrgn, int x, int y) {
    GDI_LOCK;
    RegionObj* r = FindRegion(hrgn);
    if (!r)
        return Fail<int>(ERROR_INVALID_HANDLE, ERROR);
    r->rgn.Offset(x, y);
    return r->rgn.Complexity();
}

BOOL PtInRegion(HRGN hrgn, int x, int y) {
    GDI_LOCK;
    RegionObj* r = FindRegion(hrgn);
    return r && r->rgn.Contains(x, y);
}

BOOL RectInRegion(HRGN hrgn, const RECT* lprect) {
    GDI_LOCK;
    RegionObj* r = FindRegion(hrgn);
    if (!r || !lprect)
        return FALSE;
    // The rectangle is put in order first, so swapped corners test the same area.
    return r->rgn.Intersects(Normal(lprect->left, lprect->top, lprect->right, lprect->bottom));
}

BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2) {
    GDI_LOCK;
    RegionObj* a = FindRegion(hrgn1);
    RegionObj* b = FindRegion(hrgn2);
    if (!a || !b)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, ERROR);
    return a->rgn == b->rgn;
}

int GetRgnBox(HRGN hrgn, LPRECT lprc) {
    GDI_LOCK;
    RegionObj* r = FindRegion(hrgn);
    if (!r || !lprc)
        return Fail<int>(ERROR_INVALID_HANDLE, ERROR);
    *lprc = r->rgn.Box();
    // The return value is the kind of region, not a success flag; on failure *lprc is left
    // unwritten.
    return r->rgn.Complexity();
}

DWORD GetRegionData(HRGN hrgn, DWORD nCount, LPRGNDATA lpRgnData) {
    GDI_LOCK;
    RegionObj* r = FindRegion(hrgn);
    if (!r)
        return Fail<DWORD>(ERROR_INVALID_HANDLE, 0);
    std::vector<RECT> rects = r->rgn.Rects();
    // Header plus one RECT per rectangle: with the Win32 layouts, three rectangles need 32 + 3 *
    // 16 = 80 bytes.
    DWORD size = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    // A null buffer is a size query, answered before nCount is looked at. Callers ask once,
    // allocate, then call again.
    if (!lpRgnData)
        return size;
    if (nCount < size)
        return Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, 0);
    lpRgnData->rdh.dwSize = sizeof(RGNDATAHEADER);
    lpRgnData->rdh.iType = RDH_RECTANGLES;
    lpRgnData->rdh.nCount = static_cast<DWORD>(rects.size());
    lpRgnData->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
    lpRgnData->rdh.rcBound = r->rgn.Box();
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!rects.empty())
        std::memcpy(lpRgnData->Buffer, rects.data(), rects.size() * sizeof(RECT));
    return size;
}

HRGN ExtCreateRegion(const XFORM* lpx, DWORD nCount, const RGNDATA* lpData) {
    GDI_LOCK;
    // The order matters: nCount must cover the fixed header before any of its fields are read. The
    // last test widens the product to size_t, so that a large rectangle count does not wrap in 32
    // bits.
    if (!lpData || nCount < sizeof(RGNDATAHEADER) || lpData->rdh.dwSize < sizeof(RGNDATAHEADER) ||
        lpData->rdh.iType != RDH_RECTANGLES ||
        nCount < lpData->rdh.dwSize + static_cast<size_t>(lpData->rdh.nCount) * sizeof(RECT))
        return Fail<HRGN>(ERROR_INVALID_PARAMETER, nullptr);
    if (lpx && (lpx->eM12 != 0 || lpx->eM21 != 0))
        return Fail<HRGN>(ERROR_INVALID_PARAMETER, nullptr); // rotation and shear are not rectangles
    std::vector<RECT> rects(lpData->rdh.nCount);
    // The rectangles start at dwSize, not at sizeof(RGNDATAHEADER), so a longer header is skipped
    // correctly.
    const char* base = reinterpret_cast<const char*>(lpData) + lpData->rdh.dwSize;
    if (!rects.empty())
        std::memcpy(rects.data(), base, rects.size() * sizeof(RECT));
    if (lpx) {
        for (RECT& r : rects) {
            auto tx = [&](LONG v) { return static_cast<LONG>(std::lround(v * lpx->eM11 + lpx->eDx)); };
            auto ty = [&](LONG v) { return static_cast<LONG>(std::lround(v * lpx->eM22 + lpx->eDy)); };
            // A negative scale swaps the edges: with eM11 = -2 and eDx = 10, left 1 and right 4
            // become 8 and 2, which Normal turns into 2 and 8. Equal edges round alike, so
            // rectangles that touched still touch.
            r = Normal(tx(r.left), ty(r.top), tx(r.right), ty(r.bottom));
        }
    }
    return NewRegion(Region::FromRects(rects));
}
