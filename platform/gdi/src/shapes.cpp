// Lines, shapes, rectangle helpers, region painting, edges and gradients.
#include "blit.h"
#include "pagerecord.h"
#include "raster.h"

#include <cmath>
#include <type_traits>

using namespace telvio::gdi;

namespace {

// Dash patterns of the styled one-pixel pens, in pixels on, off, on, off ...
const std::vector<int>& DashPattern(UINT style) {
    // The empty pattern means a solid line, and callers test for it with empty(). Styles without a
    // case below, PS_INSIDEFRAME among them, get it too. The vectors are static, so the returned
    // reference stays valid.
    static const std::vector<int> solid, dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6}, dashDotDot{9, 3, 3, 3, 3, 3};
    switch (style) {
    case PS_DASH:
        return dash;
    case PS_DOT:
        return dot;
    case PS_DASHDOT:
        return dashDot;
    case PS_DASHDOTDOT:
        return dashDotDot;
    default:
        return solid;
    }
}

// The pen of a DC resolved into what the drawing code needs. It starts as null, so a Pen nobody
// fills in draws nothing.
struct Pen {
    Paint paint;
    Paint gap; // the background in the gaps of a styled pen, when opaque
    int width = 1;
    UINT style = PS_SOLID;
    bool null = true;
};

Pen CurrentPen(const DCObj* dc) {
    Pen p;
    PenObj* obj = FindPen(dc->st.pen);
    p.paint = PenPaint(dc);
    // A handle that finds no pen object counts as a null pen, so drawing goes on without an
    // outline instead of failing.
    p.null = !obj || obj->style == PS_NULL;
    if (obj) {
        // Widths below one are raised to one pixel. The value is used as surface pixels as it
        // stands, with no mapping through the painter.
        p.width = obj->width < 1 ? 1 : obj->width;
        p.style = obj->style;
    }
    // With a transparent background the gap stays a default Paint.
    if (dc->st.bkMode == OPAQUE)
        p.gap = SolidPaint(dc, dc->st.bkColor);
    return p;
}

// Draws lines one pixel wide (Bresenham, last point excluded) or wide ones (round stamps, both ends included),
// in surface coordinates. `styleCount` carries the dash phase across the segments of one call.
class LineDrawer {
public:
    // Keeps references to the painter and the pen, so both must outlive the drawer.
    LineDrawer(Painter& painter, const Pen& pen, int rop2) : painter_(painter), pen_(pen), rop2_(rop2) {}

    void Segment(int x0, int y0, int x1, int y1) {
        if (pen_.null)
            return;
        // dy is kept negative, so err = dx + dy can serve both axis tests below. From (0,0) to
        // (4,2) the start is dx 4, dy -2, err 2, and a thin pen sets (0,0), (1,1), (2,1) and
        // (3,2).
        int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        int x = x0, y = y0;
        const std::vector<int>& dash = DashPattern(pen_.style);
        while (true) {
            bool last = x == x1 && y == y1;
            // A thin line leaves out its end point, so joined segments do not draw the joint
            // twice, which would cancel it under an XOR rop2. A thin segment of zero length
            // therefore draws nothing, while a wide one still leaves one stamp.
            if (last && pen_.width <= 1)
                break;
            if (pen_.width > 1) {
                // Nothing reaches the surface here; the stamp goes into the mask until Finish.
                Stamp(x, y);
            } else if (dash.empty()) {
                painter_.Pixel(x, y, pen_.paint, rop2_);
            } else {
                bool on = DashOn(dash);
                if (on)
                    painter_.Pixel(x, y, pen_.paint, rop2_);
                else
                    painter_.Pixel(x, y, pen_.gap, rop2_);
            }
            if (last)
                break;
            // Both tests use the error from before the step, so one pass can move in x and y at
            // once and make a diagonal step.
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    }

    // Must be called after the last Segment, or a wide line stays invisible. Neighbouring stamps
    // overlap heavily; painting their union from the mask applies rop2 once per pixel. For thin
    // pens it does nothing.
    void Finish() {
        if (pen_.width > 1)
            mask_.Runs([&](int y, int a, int b) { painter_.Span(y, a, b, pen_.paint, rop2_); });
    }

private:
    // Tells whether the next pixel falls on a dash, and advances the phase. The pattern must not
    // be empty, or the modulo would divide by zero; Segment checks that first.
    bool DashOn(const std::vector<int>& dash) {
        int period = 0;
        for (int d : dash)
            period += d;
        // With {18, 6} the period is 24: count 20 passes the first 18, leaves 2 and lands in entry
        // 1, a gap. Even entries are dashes, odd ones gaps.
        int pos = count_++ % period;
        for (size_t i = 0; i < dash.size(); ++i) {
            if (pos < dash[i])
                return i % 2 == 0;
            pos -= dash[i];
        }
        return true;
    }

    void Stamp(int x, int y) {
        int w = pen_.width;
        // For odd widths the disc is centred on the point: width 3 covers x-1 to x+1. An even
        // width has its extra pixel right and below: width 4 covers x-1 to x+2.
        int l = x - (w - 1) / 2, t = y - (w - 1) / 2;
        EllipseRows(l, t, l + w, t + w, [&](LONG row, LONG a, LONG b) { mask_.AddSpan(row, a, b); });
    }

    Painter& painter_;
    const Pen& pen_;
    int rop2_;
    // Segment does not reset this, so a dash runs on around the corners of a polyline. A new call
    // starts with a new drawer, and so with phase zero.
    int count_ = 0;
    PixelMask mask_;
};

// The region must already be in surface coordinates. Callers holding a logical region shift it
// first.
void PaintRegion(Painter& painter, const Region& rgn, const Paint& paint, int rop2) {
    for (const Band& b : rgn.Bands())
        for (LONG y = b.top; y < b.bottom; ++y)
            for (const Span& s : b.spans)
                painter.Span(y, s.left, s.right, paint, rop2);
}

// Runs a row generator and builds a region from what it emits, one row at a time. Unlike
// RowCollector it does not sort, so the generator must give rows top to bottom, the calls for one
// row together, and the spans of a row from left to right.
template <typename Rows> Region RegionOf(Rows&& rows) {
    Region::Builder builder;
    LONG cy = 0;
    std::vector<Span> cur;
    bool have = false;
    rows([&](LONG y, LONG l, LONG r) {
        // A change of y closes the row collected so far. The have flag is needed because cy starts
        // at 0, which is also a real row number.
        if (have && y != cy) {
            builder.AddBand(cy, cy + 1, cur);
            cur.clear();
        }
        cy = y;
        have = true;
        // Overlapping or touching spans are joined: [2,5) followed by [4,9) becomes [2,9).
        if (!cur.empty() && l <= cur.back().right)
            cur.back().right = std::max(cur.back().right, r);
        else
            cur.push_back(Span{l, r});
    });
    // No later row comes to push out the last one, so it is added here. A generator that emitted
    // nothing skips this and leaves the builder without bands.
    if (have)
        builder.AddBand(cy, cy + 1, cur);
    return builder.Finish();
}

// Surface coordinates, with r and b exclusive.
struct Box {
    LONG l, t, r, b;
};

// Orders the logical corners first and then maps them to the surface.
Box Normal(const Painter& p, int l, int t, int r, int b) {
    Box box{p.X(std::min(l, r)), p.Y(std::min(t, b)), p.X(std::max(l, r)), p.Y(std::max(t, b))};
    return box;
}

// The outer and inner boxes of a pen of width w drawn around [l, r) x [t, b) the way filled shapes take it:
// a one-pixel pen lies on the shape's outermost pixels, a wide one is centred on them (inside with
// PS_INSIDEFRAME).
void PenBoxes(const Pen& pen, const Box& in, Box& outer, Box& inner) {
    int w = pen.width;
    if (pen.style == PS_INSIDEFRAME || w <= 1) {
        outer = in;
    } else {
        // For [10,20) and width 3, a and b are both 1: the outer box is [9,21) and the inner one
        // [12,18), so the pen covers 9 to 11 and 18 to 20, centred on pixels 10 and 19. Width 4
        // gives a = 1 and b = 2, the same lean to the right and bottom as Stamp has.
        int a = (w - 1) / 2, b = w / 2;
        outer = Box{in.l - a, in.t - a, in.r + b, in.b + b};
    }
    // A pen thicker than half the box turns this inside out, so callers must check it before use.
    inner = Box{outer.l + w, outer.t + w, outer.r - w, outer.b - w};
}

// The row generators share one parameter list so that DrawShape can take any of them; a rectangle
// has no use for the corner sizes. RecordShape recognises this one and RoundRows by their closure
// types.
auto RectRows = [](LONG l, LONG t, LONG r, LONG b, int, int, auto out) {
    for (LONG y = t; y < b; ++y)
        if (r > l)
            out(y, l, r);
};

auto RoundRows = [](LONG l, LONG t, LONG r, LONG b, int ew, int eh, auto out) {
    RoundRectRows(l, t, r, b, ew, eh, out);
};

// A printed page keeps a rectangle or round rectangle of a solid pen and brush as its fill and outline.
template <typename Rows>
void RecordShape(DCObj* dc, const Painter& painter, const Box& box, int ew, int eh, const Pen& pen, const Paint& brush,
                 int rop2, const Rows&) {
    PageRecord* page = RecordingPage(dc);
    // Only the type of the last argument matters. Rows is deduced without const, so declaring
    // RectRows or RoundRows const would make these comparisons fail, and their shapes would no
    // longer be recorded as ops.
    constexpr bool shape = std::is_same_v<Rows, decltype(RectRows)> || std::is_same_v<Rows, decltype(RoundRows)>;
    // Other generators, other raster operations, patterned brushes and dashed pens leave here
    // without adding an op and without calling Recorded.
    if (!page || !shape || rop2 != R2_COPYPEN || !(brush.none || brush.solid) ||
        !(pen.null || (pen.paint.solid && (pen.style == PS_SOLID || pen.style == PS_INSIDEFRAME))))
        return;
    const RECT clip = painter.Clip().Box();
    const RECT whole{box.l, box.t, box.r, box.b};
    if (!brush.none) {
        PageOp fill;
        // A rounded fill keeps its full box, since cutting the box would move the corners along
        // with it. A plain rectangle goes through PageClip with the bounding box of the clip.
        fill.box = ew > 0 && eh > 0 ? whole : PageClip(clip, &whole);
        fill.ew = ew;
        fill.eh = eh;
        fill.color = brush.color;
        page->ops.push_back(std::move(fill));
    }
    // Appended after the fill, so that the outline follows it in the op list.
    if (!pen.null) {
        PageOp outline;
        outline.kind = PageOp::Outline;
        outline.box = whole;
        outline.ew = ew;
        outline.eh = eh;
        outline.width = std::max(1, pen.width);
        outline.color = pen.paint.color;
        page->ops.push_back(std::move(outline));
    }
    // Also reached when both brush and pen are null: the call then counts as recorded although it
    // added no op.
    Recorded(dc);
}

// Fills and outlines a shape given as a row generator over a box (with corner sizes for round rectangles).
template <typename Rows>
BOOL DrawShape(HDC hdc, int l, int t, int r, int b, int ew, int eh, Rows&& rows, bool styledAsLines) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    // Declared before the painter, so it is destroyed after it and encloses all the drawing. Every
    // drawing call here keeps this order.
    DrawScope scope(dc);
    Painter painter(dc);
    // A painter with nothing to draw on is not an error, so the call still reports success; a bad
    // DC gave FALSE above.
    if (!painter.Ready())
        return TRUE;
    Box box = Normal(painter, l, t, r, b);
    Pen pen = CurrentPen(dc);
    Paint brush = BrushPaint(dc, static_cast<HBRUSH>(dc->st.brush));
    int rop2 = dc->st.rop2;
    RecordShape(dc, painter, box, ew, eh, pen, brush, rop2, rows);
    if (pen.null) {
        // Without a pen the shape is one pixel smaller, right and bottom.
        Region fill = RegionOf([&](auto out) { rows(box.l, box.t, box.r - 1, box.b - 1, ew, eh, out); });
        PaintRegion(painter, fill, brush, rop2);
        return TRUE;
    }
    Box outer, inner;
    PenBoxes(pen, box, outer, inner);
    // The corner sizes are full ellipse diameters, so a band of width w takes 2w off them. With ew
    // 10 and width 3, the outer size is 10 + 2 = 12 and the inner one 10 - 6 + 2 = 6, a radius of
    // 6 against 3.
    int shrink = 2 * pen.width;
    Region outerRgn = RegionOf([&](auto out) {
        rows(outer.l, outer.t, outer.r, outer.b, ew + (outer.r - box.r) * 2, eh + (outer.b - box.b) * 2, out);
    });
    Region innerRgn = RegionOf([&](auto out) {
        // When the pen swallows the whole interior no rows are emitted. The inner region is then
        // empty and the difference below leaves the full outer shape to the pen.
        if (inner.r > inner.l && inner.b > inner.t)
            rows(inner.l, inner.t, inner.r, inner.b, std::max(0, ew - shrink + (outer.r - box.r) * 2),
                 std::max(0, eh - shrink + (outer.b - box.b) * 2), out);
    });
    // The brush paints the inner region and the pen the ring around it. The two do not overlap, so
    // a raster operation such as XOR touches each pixel once.
    PaintRegion(painter, innerRgn, brush, rop2);
    // Rectangle alone asks for this. Dashed thin pens on ellipses and round rectangles fall
    // through to the unbroken ring below.
    if (styledAsLines && pen.width <= 1 && !DashPattern(pen.style).empty()) {
        LineDrawer lines(painter, pen, rop2);
        // The four sides run clockwise, each without its last pixel, so every corner is drawn once
        // and the dash phase carries on around. A 4 by 3 box gives 3 + 2 + 3 + 2 = 10 pixels.
        // Finish is not needed, as a thin pen fills no mask.
        lines.Segment(box.l, box.t, box.r - 1, box.t);
        lines.Segment(box.r - 1, box.t, box.r - 1, box.b - 1);
        lines.Segment(box.r - 1, box.b - 1, box.l, box.b - 1);
        lines.Segment(box.l, box.b - 1, box.l, box.t);
        return TRUE;
    }
    PaintRegion(painter, Region::Combine(outerRgn, innerRgn, RGN_DIFF), pen.paint, rop2);
    return TRUE;
}

auto EllRows = [](LONG l, LONG t, LONG r, LONG b, int, int, auto out) { EllipseRows(l, t, r, b, out); };

// Shared by the fill, paint and invert calls on regions. With invert set the brush is not read, so
// it may be null.
BOOL PaintLogicalRegion(HDC hdc, HRGN hrgn, HBRUSH brush, bool invert) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    RegionObj* r = FindRegion(hrgn);
    if (!dc || !r)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    DrawScope scope(dc);
    Painter painter(dc);
    if (!painter.Ready())
        return TRUE;
    // Works on a copy, because Offset would otherwise move the caller's region for good.
    Region rgn = r->rgn;
    // Shifting by where the logical origin lands maps the whole region, which holds as long as the
    // painter's X and Y are plain translations.
    rgn.Offset(painter.X(0), painter.Y(0));
    Paint paint = invert ? SolidPaint(dc, RGB(255, 255, 255)) : BrushPaint(dc, brush);
    // XOR with white flips the colour bits, so inverting the same region twice brings the old
    // pixels back.
    PaintRegion(painter, rgn, paint, invert ? R2_XORPEN : R2_COPYPEN);
    return TRUE;
}

// Vertical lines use x0 alone, so a call with differing y must have x0 equal to x1. The end points
// may come in either order, and the + 1 turns the inclusive end into the exclusive one that Span
// takes.
void Line(Painter& painter, const Paint& paint, LONG x0, LONG y0, LONG x1, LONG y1) {
    // Axis-aligned, both ends included.
    if (y0 == y1)
        painter.Span(y0, std::min(x0, x1), std::max(x0, x1) + 1, paint, R2_COPYPEN);
    else
        for (LONG y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
            painter.Pixel(x0, y, paint, R2_COPYPEN);
}

} // namespace

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    return DrawShape(hdc, left, top, right, bottom, 0, 0, RectRows, true);
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    return DrawShape(hdc, left, top, right, bottom, width, height, RoundRows, false);
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    return DrawShape(hdc, left, top, right, bottom, 0, 0, EllRows, false);
}

BOOL Polygon(HDC hdc, const POINT* apt, int cpt) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (!apt || cpt < 2)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    DrawScope scope(dc);
    Painter painter(dc);
    if (!painter.Ready())
        return TRUE;
    // Maps a copy of the points once, so the fill and the outline work from the same surface
    // coordinates.
    std::vector<POINT> pts(apt, apt + cpt);
    for (POINT& p : pts) {
        p.x = painter.X(p.x);
        p.y = painter.Y(p.y);
    }
    int rop2 = dc->st.rop2;
    Paint brush = BrushPaint(dc, static_cast<HBRUSH>(dc->st.brush));
    Region fill = RegionOf([&](auto out) { PolygonRows(pts.data(), cpt, dc->st.polyFillMode, out); });
    Pen pen = CurrentPen(dc);
    LineDrawer lines(painter, pen, rop2);
    // The fill goes first so that the outline ends up on top of it.
    PaintRegion(painter, fill, brush, rop2);
    // The modulo closes the figure by joining the last point to the first. As thin segments omit
    // their end, each vertex is drawn by the segment that starts there.
    for (int i = 0; i < cpt; ++i)
        lines.Segment(pts[i].x, pts[i].y, pts[(i + 1) % cpt].x, pts[(i + 1) % cpt].y);
    lines.Finish();
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* apt, int cpt) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (!apt || cpt < 2)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    DrawScope scope(dc);
    Painter painter(dc);
    if (!painter.Ready())
        return TRUE;
    Pen pen = CurrentPen(dc);
    LineDrawer lines(painter, pen, dc->st.rop2);
    // Nothing closes the line, so with a thin pen the very last point stays unpainted.
    for (int i = 0; i + 1 < cpt; ++i)
        lines.Segment(painter.X(apt[i].x), painter.Y(apt[i].y), painter.X(apt[i + 1].x), painter.Y(apt[i + 1].y));
    lines.Finish();
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (lppt)
        *lppt = dc->st.current;
    // The position is kept in logical coordinates and mapped only when a line is drawn from it.
    dc->st.current = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    POINT from = dc->st.current;
    // Moved before the painter is checked, so the position advances even when nothing can be
    // drawn. The old one has to be saved first as the start of the line.
    dc->st.current = POINT{x, y};
    DrawScope scope(dc);
    Painter painter(dc);
    if (!painter.Ready())
        return TRUE;
    Pen pen = CurrentPen(dc);
    LineDrawer lines(painter, pen, dc->st.rop2);
    lines.Segment(painter.X(from.x), painter.Y(from.y), painter.X(x), painter.Y(y));
    lines.Finish();
    // A null pen adds no op, yet still calls Recorded; a dashed pen or another raster operation
    // does neither.
    if (PageRecord* page = RecordingPage(dc);
        page && dc->st.rop2 == R2_COPYPEN && (pen.null || (pen.paint.solid && pen.style == PS_SOLID))) {
        if (!pen.null) {
            PageOp op;
            op.kind = PageOp::Line;
            // Holds the start point and the end point, not an ordered rectangle: left may exceed
            // right when the line runs leftwards.
            op.box = RECT{painter.X(from.x), painter.Y(from.y), painter.X(x), painter.Y(y)};
            op.width = std::max(1, pen.width);
            op.color = pen.paint.color;
            page->ops.push_back(std::move(op));
        }
        Recorded(dc);
    }
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return CLR_INVALID;
    DrawScope scope(dc);
    Painter painter(dc);
    int sx = painter.X(x), sy = painter.Y(y);
    // Ready is tested first so that the clip of an unusable painter is not consulted.
    if (!painter.Ready() || !painter.Clip().Contains(sx, sy))
        return CLR_INVALID;
    Paint p = SolidPaint(dc, color);
    painter.Pixel(sx, sy, p, R2_COPYPEN);
    // Returns the colour that SolidPaint settled on, which need not equal the one asked for.
    return ColorFromPixel(p.color);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return CLR_INVALID;
    // The bitmap is synchronised before the painter is built and the pixel read. Nothing is drawn
    // here, so there is no DrawScope.
    if (BitmapObj* b = dc->Bitmap())
        b->SyncIn();
    Painter painter(dc);
    int sx = painter.X(x), sy = painter.Y(y);
    if (!painter.Ready() || !painter.Clip().Contains(sx, sy))
        return CLR_INVALID;
    // Drops the top byte of the stored pixel, leaving the three colour channels.
    return ColorFromPixel(painter.Target()->Pixel(sx, sy) & 0x00FFFFFF);
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    GDI_LOCK;
    DCObj* dc = FindDC(hDC);
    if (!dc || !lprc)
        return FALSE;
    DrawScope scope(dc);
    Painter painter(dc);
    if (!painter.Ready())
        return TRUE;
    Paint paint = BrushPaint(dc, hbr);
    Box box = Normal(painter, lprc->left, lprc->top, lprc->right, lprc->bottom);
    for (LONG y = box.t; y < box.b; ++y)
        painter.Span(y, box.l, box.r, paint, R2_COPYPEN);
    // An empty brush counts as recorded without an op, while a patterned one is not recorded here
    // at all.
    if (PageRecord* page = RecordingPage(dc); page && (paint.none || paint.solid)) {
        if (!paint.none) {
            PageOp op;
            const RECT r{box.l, box.t, box.r, box.b};
            op.box = PageClip(painter.Clip().Box(), &r);
            op.color = paint.color;
            page->ops.push_back(std::move(op));
        }
        Recorded(dc);
    }
    return TRUE;
}

int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    GDI_LOCK;
    DCObj* dc = FindDC(hDC);
    if (!dc || !lprc)
        return FALSE;
    DrawScope scope(dc);
    Painter painter(dc);
    if (!painter.Ready())
        return TRUE;
    Box box = Normal(painter, lprc->left, lprc->top, lprc->right, lprc->bottom);
    if (box.r <= box.l || box.b <= box.t)
        return TRUE;
    Region outer(RECT{box.l, box.t, box.r, box.b});
    // The frame is one pixel thick: a 10 by 6 box minus its 8 by 4 interior leaves 28 pixels.
    Region inner(RECT{box.l + 1, box.t + 1, box.r - 1, box.b - 1});
    PaintRegion(painter, Region::Combine(outer, inner, RGN_DIFF), BrushPaint(dc, hbr), R2_COPYPEN);
    return TRUE;
}

BOOL InvertRect(HDC hDC, const RECT* lprc) {
    if (!lprc)
        return FALSE;
    return PatBlt(hDC, lprc->left, lprc->top, lprc->right - lprc->left, lprc->bottom - lprc->top, DSTINVERT);
}

BOOL FillRgn(HDC hdc, HRGN hrgn, HBRUSH hbr) {
    return PaintLogicalRegion(hdc, hrgn, hbr, false);
}

BOOL PaintRgn(HDC hdc, HRGN hrgn) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    // This call takes GDI_LOCK again while it is held here, so the lock must be one that the same
    // thread can nest.
    return PaintLogicalRegion(hdc, hrgn, static_cast<HBRUSH>(dc->st.brush), false);
}

BOOL InvertRgn(HDC hdc, HRGN hrgn) {
    return PaintLogicalRegion(hdc, hrgn, nullptr, true);
}

BOOL FrameRgn(HDC hdc, HRGN hrgn, HBRUSH hbr, int w, int h) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    RegionObj* r = FindRegion(hrgn);
    if (!dc || !r)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (w <= 0 || h <= 0)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    DrawScope scope(dc);
    Painter painter(dc);
    if (!painter.Ready())
        return TRUE;
    // The frame is what erosion by the brush size takes off the region.
    Region eroded = r->rgn;
    // A pixel survives if its neighbours up to w away on both sides lie in the region. For [0,10)
    // and w = 2 that leaves [2,8), so the frame gets [0,2) and [8,10). Every distance is tried,
    // since the largest shift alone could step over a narrow gap.
    for (int i = 1; i <= w; ++i)
        for (int sign : {-1, 1}) {
            Region shifted = r->rgn;
            shifted.Offset(sign * i, 0);
            eroded = Region::Combine(eroded, shifted, RGN_AND);
        }
    // The vertical pass shifts this fixed result, not the shrinking one, or the offsets would add
    // up. Starting from the horizontal erosion makes the brush a full rectangle, diagonals
    // included.
    Region horizontal = eroded;
    for (int j = 1; j <= h; ++j)
        for (int sign : {-1, 1}) {
            Region shifted = horizontal;
            shifted.Offset(0, sign * j);
            eroded = Region::Combine(eroded, shifted, RGN_AND);
        }
    Region frame = Region::Combine(r->rgn, eroded, RGN_DIFF);
    // The erosion was done in logical coordinates; only the finished frame is moved to the
    // surface.
    frame.Offset(painter.X(0), painter.Y(0));
    PaintRegion(painter, frame, BrushPaint(dc, hbr), R2_COPYPEN);
    return TRUE;
}

BOOL DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc || !qrc)
        return FALSE;
    DrawScope scope(dc);
    Painter painter(dc);
    RECT rc = *qrc;
    enum { Highlight = 20, Light = 22, Shadow = 16, DarkShadow = 21, Face = 15, Window = 5, Frame = 6 };
    auto colour = [&](int index) { return SolidPaint(dc, GdiSysColor(index)); };
    struct Pair {
        int topLeft, bottomRight;
        bool on;
    };
    // Each pair is one ring of the edge, with a colour for its top and left sides and one for its
    // bottom and right. BF_MONO wins over BF_FLAT, and a raised bit wins over a sunken one in the
    // same ring.
    Pair outer{0, 0, false}, inner{0, 0, false};
    if (grfFlags & BF_MONO) {
        outer = {Frame, Frame, (edge & BDR_OUTER) != 0};
        inner = {Window, Window, (edge & BDR_INNER) != 0};
    } else if (grfFlags & BF_FLAT) {
        outer = {Shadow, Shadow, (edge & BDR_OUTER) != 0};
        inner = {Face, Face, (edge & BDR_INNER) != 0};
    } else {
        if (edge & BDR_RAISEDOUTER)
            outer = {(grfFlags & BF_SOFT) ? Highlight : Light, DarkShadow, true};
        else if (edge & BDR_SUNKENOUTER)
            outer = {Shadow, Highlight, true};
        if (edge & BDR_RAISEDINNER)
            inner = {(grfFlags & BF_SOFT) ? Light : Highlight, Shadow, true};
        else if (edge & BDR_SUNKENINNER)
            inner = {DarkShadow, Light, true};
    }
    RECT cur = rc;
    for (const Pair& pair : {outer, inner}) {
        // A ring that is off does not shrink cur, so an inner ring on its own lies on the
        // outermost pixels.
        if (!pair.on || cur.right <= cur.left || cur.bottom <= cur.top)
            continue;
        if (painter.Ready()) {
            // Line includes both ends, so r and b are the last pixels inside the rectangle.
            LONG l = painter.X(cur.left), t = painter.Y(cur.top), r = painter.X(cur.right) - 1,
                 b = painter.Y(cur.bottom) - 1;
            Paint tl = colour(pair.topLeft), br = colour(pair.bottomRight);
            if (grfFlags & BF_TOP)
                Line(painter, tl, l, t, r, t);
            if (grfFlags & BF_LEFT)
                Line(painter, tl, l, t, l, b);
            // Drawn after the top and left sides, so the shared corners at bottom left and top
            // right take the bottom-right colour.
            if (grfFlags & BF_BOTTOM)
                Line(painter, br, l, b, r, b);
            if (grfFlags & BF_RIGHT)
                Line(painter, br, r, t, r, b);
        }
        // Sides that were asked for move inwards even when the painter is not ready, because
        // BF_ADJUST reports this rectangle. Two full rings turn (0, 0, 20, 10) into (2, 2, 18, 8).
        if (grfFlags & BF_LEFT)
            ++cur.left;
        if (grfFlags & BF_TOP)
            ++cur.top;
        if (grfFlags & BF_RIGHT)
            --cur.right;
        if (grfFlags & BF_BOTTOM)
            --cur.bottom;
    }
    if ((grfFlags & BF_MIDDLE) && painter.Ready()) {
        Paint face = colour((grfFlags & BF_MONO) ? Window : Face);
        for (LONG y = cur.top; y < cur.bottom; ++y)
            painter.Span(painter.Y(y), painter.X(cur.left), painter.X(cur.right), face, R2_COPYPEN);
    }
    if (grfFlags & BF_ADJUST)
        *qrc = cur;
    return TRUE;
}

BOOL DrawFocusRect(HDC hDC, const RECT* lprc) {
    GDI_LOCK;
    DCObj* dc = FindDC(hDC);
    if (!dc || !lprc)
        return FALSE;
    DrawScope scope(dc);
    Painter painter(dc);
    if (!painter.Ready())
        return TRUE;
    // Every other pixel of the frame inverted, so a second call restores what was there.
    Paint white = SolidPaint(dc, RGB(255, 255, 255));
    LONG l = std::min(lprc->left, lprc->right), r = std::max(lprc->left, lprc->right);
    LONG t = std::min(lprc->top, lprc->bottom), b = std::max(lprc->top, lprc->bottom);
    if (r <= l || b <= t)
        return TRUE;
    // The top and side loops both reach the corners. Collecting in a mask keeps such a pixel to
    // one XOR, where a second would undo the first.
    PixelMask mask;
    for (LONG x = l; x < r; ++x)
        for (LONG y : {t, b - 1})
            if (((x + y) & 1) == 0)
                mask.Add(painter.X(x), painter.Y(y));
    for (LONG y = t; y < b; ++y)
        for (LONG x : {l, r - 1})
            if (((x + y) & 1) == 0)
                mask.Add(painter.X(x), painter.Y(y));
    mask.Runs([&](int y, int a, int c) { painter.Span(y, a, c, white, R2_XORPEN); });
    return TRUE;
}

BOOL GradientFill(HDC hdc, PTRIVERTEX pVertex, ULONG nVertex, PVOID pMesh, ULONG nMesh, ULONG ulMode) {
    GDI_LOCK;
    DCObj* dc = FindDC(hdc);
    if (!dc)
        return FALSE;
    if (!pVertex || !pMesh || ulMode > GRADIENT_FILL_TRIANGLE)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    DrawScope scope(dc);
    Painter painter(dc);
    if (!painter.Ready())
        return TRUE;
    auto pixel = [&](double r, double g, double b) {
        // Vertex channels have 16 bits, and the shift keeps the high byte: 0xFF00 becomes 255.
        COLORREF c = RGB(static_cast<int>(r) >> 8, static_cast<int>(g) >> 8, static_cast<int>(b) >> 8);
        return SolidPaint(dc, c);
    };
    if (ulMode == GRADIENT_FILL_TRIANGLE) {
        auto* tris = static_cast<GRADIENT_TRIANGLE*>(pMesh);
        for (ULONG i = 0; i < nMesh; ++i) {
            // Indices are checked triangle by triangle, so a bad one stops the call with the
            // earlier triangles already painted.
            if (tris[i].Vertex1 >= nVertex || tris[i].Vertex2 >= nVertex || tris[i].Vertex3 >= nVertex)
                return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
            const TRIVERTEX& a = pVertex[tris[i].Vertex1];
            const TRIVERTEX& b = pVertex[tris[i].Vertex2];
            const TRIVERTEX& c = pVertex[tris[i].Vertex3];
            double det = static_cast<double>(b.y - c.y) * (a.x - c.x) + static_cast<double>(c.x - b.x) * (a.y - c.y);
            // Twice the signed area. Zero means the corners lie on one line; such a triangle is
            // skipped, as the weights below divide by it.
            if (det == 0)
                continue;
            POINT pts[3] = {{a.x, a.y}, {b.x, b.y}, {c.x, c.y}};
            PolygonRows(pts, 3, ALTERNATE, [&](LONG y, LONG l, LONG r) {
                for (LONG x = l; x < r; ++x) {
                    // Samples at the pixel centre. The three weights add up to 1 and blend the
                    // corner colours. For (0,0), (4,0), (0,4) det is 16, and pixel (0,0) gets
                    // 0.75, 0.125 and 0.125.
                    double px = x + 0.5, py = y + 0.5;
                    double wa = ((b.y - c.y) * (px - c.x) + (c.x - b.x) * (py - c.y)) / det;
                    double wb = ((c.y - a.y) * (px - c.x) + (a.x - c.x) * (py - c.y)) / det;
                    double wc = 1 - wa - wb;
                    Paint p = pixel(wa * a.Red + wb * b.Red + wc * c.Red, wa * a.Green + wb * b.Green + wc * c.Green,
                                    wa * a.Blue + wb * b.Blue + wc * c.Blue);
                    // The triangle is rasterised in logical coordinates, and each pixel is mapped
                    // only here.
                    painter.Pixel(painter.X(x), painter.Y(y), p, R2_COPYPEN);
                }
            });
        }
        return TRUE;
    }
    auto* rects = static_cast<GRADIENT_RECT*>(pMesh);
    for (ULONG i = 0; i < nMesh; ++i) {
        if (rects[i].UpperLeft >= nVertex || rects[i].LowerRight >= nVertex)
            return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        const TRIVERTEX& a = pVertex[rects[i].UpperLeft];
        const TRIVERTEX& b = pVertex[rects[i].LowerRight];
        LONG l = std::min(a.x, b.x), r = std::max(a.x, b.x), t = std::min(a.y, b.y), bo = std::max(a.y, b.y);
        bool horizontal = ulMode == GRADIENT_FILL_RECT_H;
        // The blend starts at the leftmost or topmost vertex, whichever index named it, so swapped
        // corners keep their own colours.
        const TRIVERTEX& first = horizontal ? (a.x <= b.x ? a : b) : (a.y <= b.y ? a : b);
        const TRIVERTEX& second = &first == &a ? b : a;
        LONG n = horizontal ? r - l : bo - t;
        for (LONG k = 0; k < n; ++k) {
            // Dividing by n - 1 makes the last step hit the second colour exactly: with n = 5, k =
            // 2 gives 0.5. A single step would divide by zero, so it takes the first colour.
            double f = n > 1 ? static_cast<double>(k) / (n - 1) : 0;
            Paint p = pixel(first.Red + (second.Red - first.Red) * f, first.Green + (second.Green - first.Green) * f,
                            first.Blue + (second.Blue - first.Blue) * f);
            // A column of one colour has to be set pixel by pixel, since Span covers a single row;
            // the vertical gradient needs just one span per step.
            if (horizontal)
                for (LONG y = t; y < bo; ++y)
                    painter.Pixel(painter.X(l + k), painter.Y(y), p, R2_COPYPEN);
            else
                painter.Span(painter.Y(t + k), painter.X(l), painter.X(r), p, R2_COPYPEN);
        }
    }
    return TRUE;
}
