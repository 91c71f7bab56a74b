// Regions as y-x banded rectangle lists: bands of equal height top to bottom, each a sorted list of disjoint
// x spans; vertically adjacent bands with equal spans are merged, so equal areas have equal representations.
#pragma once

#include "gdi/geometry.h"

#include <vector>

namespace telvio::gdi {

struct Span {
    LONG left;
    LONG right; // exclusive
    bool operator==(const Span&) const = default;
};

struct Band {
    LONG top;
    LONG bottom; // exclusive
    std::vector<Span> spans;
};

class Region {
public:
    Region() = default;
    explicit Region(const RECT& r);

    bool Empty() const { return bands_.empty(); }
    const std::vector<Band>& Bands() const { return bands_; }
    std::vector<RECT> Rects() const;
    size_t RectCount() const;
    RECT Box() const;
    int Complexity() const; // NULLREGION, SIMPLEREGION, COMPLEXREGION

    void Offset(LONG dx, LONG dy);
    bool Contains(LONG x, LONG y) const;
    bool Intersects(const RECT& r) const;
    // The spans of the band holding row y, or null.
    const std::vector<Span>* SpansAt(LONG y) const;

    static Region Combine(const Region& a, const Region& b, int mode);
    static Region FromRects(const std::vector<RECT>& rects);
    bool operator==(const Region& o) const;

    // Builds a region band by band, top to bottom, merging equal neighbours.
    class Builder {
    public:
        void AddBand(LONG top, LONG bottom, std::vector<Span> spans);
        Region Finish();

    private:
        std::vector<Band> bands_;
    };

private:
    std::vector<Band> bands_;
};

// Row spans of the shapes, shared by the region constructors and the drawing functions so that a filled
// shape and the region of the same rectangle cover the same pixels.
// Each function calls out(y, left, right) for every row of the shape with a non-empty span.
template <typename Out> void EllipseRows(LONG l, LONG t, LONG r, LONG b, Out&& out);
template <typename Out> void RoundRectRows(LONG l, LONG t, LONG r, LONG b, LONG ew, LONG eh, Out&& out);

} // namespace telvio::gdi

#include "region_shapes.h"
