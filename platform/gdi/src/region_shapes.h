// Row spans of rounded shapes (included by region.h).
#pragma once

#include <algorithm>
#include <cmath>

namespace telvio::gdi {

// A pixel belongs to the shape when its centre lies inside: the rectangle with its corners cut by quarter
// ellipses of ew x eh (an ellipse when the corners take the whole box).
template <typename Out> void RoundRectRows(LONG l, LONG t, LONG r, LONG b, LONG ew, LONG eh, Out&& out) {
    if (r < l)
        std::swap(l, r);
    if (b < t)
        std::swap(t, b);
    if (r - l <= 0 || b - t <= 0)
        return;
    ew = std::clamp<LONG>(std::abs(ew), 0, r - l);
    eh = std::clamp<LONG>(std::abs(eh), 0, b - t);
    const double a = ew / 2.0, e = eh / 2.0;
    const double cxL = l + a, cxR = r - a, cyT = t + e, cyB = b - e;
    for (LONG y = t; y < b; ++y) {
        const double yc = y + 0.5;
        double dy = 0;
        if (yc < cyT)
            dy = cyT - yc;
        else if (yc > cyB)
            dy = yc - cyB;
        LONG left = l, right = r;
        if (dy > 0 && e > 0) {
            const double q = dy / e;
            if (q >= 1.0)
                continue;
            const double dx = a * std::sqrt(1.0 - q * q);
            left = std::max<LONG>(l, static_cast<LONG>(std::ceil(cxL - dx - 0.5)));
            right = std::min<LONG>(r, static_cast<LONG>(std::floor(cxR + dx - 0.5)) + 1);
        }
        if (right > left)
            out(y, left, right);
    }
}

template <typename Out> void EllipseRows(LONG l, LONG t, LONG r, LONG b, Out&& out) {
    RoundRectRows(l, t, r, b, std::abs(r - l), std::abs(b - t), out);
}

} // namespace telvio::gdi

#include <vector>

namespace telvio::gdi {

// Polygon interior by the fill mode (ALTERNATE 1 or WINDING 2), sampled at pixel centres. Points in any
// integer coordinates; out(y, left, right) per span (several per row possible).
template <typename Pt, typename Out> void PolygonRows(const Pt* pts, int n, int mode, Out&& out) {
    if (n < 3)
        return;
    LONG top = pts[0].y, bottom = pts[0].y;
    for (int i = 1; i < n; ++i) {
        top = std::min<LONG>(top, pts[i].y);
        bottom = std::max<LONG>(bottom, pts[i].y);
    }
    struct Cross {
        double x;
        int dir;
    };
    std::vector<Cross> xs;
    for (LONG y = top; y < bottom; ++y) {
        const double yc = y + 0.5;
        xs.clear();
        for (int i = 0; i < n; ++i) {
            const Pt& a = pts[i];
            const Pt& b = pts[(i + 1) % n];
            if (a.y == b.y)
                continue;
            double y0 = a.y, y1 = b.y;
            if (!((yc >= y0 && yc < y1) || (yc >= y1 && yc < y0)))
                continue;
            double x = a.x + (yc - y0) * (b.x - a.x) / (y1 - y0);
            xs.push_back(Cross{x, b.y > a.y ? 1 : -1});
        }
        std::sort(xs.begin(), xs.end(), [](const Cross& p, const Cross& q) { return p.x < q.x; });
        int winding = 0;
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            winding += xs[i].dir;
            bool inside = mode == 2 ? winding != 0 : (i % 2) == 0;
            if (!inside)
                continue;
            LONG l = static_cast<LONG>(std::ceil(xs[i].x - 0.5));
            LONG r = static_cast<LONG>(std::ceil(xs[i + 1].x - 0.5));
            if (r > l)
                out(y, l, r);
        }
    }
}

} // namespace telvio::gdi
