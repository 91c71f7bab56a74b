/*
 * Does the set arithmetic on pixel areas that clipping rests on. Combine and FromRects cut the
 * plane into horizontal strips at every top and bottom edge, work out the x spans of each strip
 * and pass them to the Builder, which drops empty strips and joins equal neighbours. The queries
 * rely on the order this leaves behind: bands run downwards without overlap and spans run left to
 * right within a band. Code that fills bands in another way has to keep that order, or searching,
 * bounds and comparison go wrong.
 */
#include "region.h"

#include "gdi/wingdi.h"

#include <algorithm>
#include <limits>

namespace telvio::gdi {

// An empty or inverted rectangle leaves no bands, which is the one form of the empty region.
Region::Region(const RECT& r) {
    if (r.right > r.left && r.bottom > r.top)
        bands_.push_back(Band{r.top, r.bottom, {Span{r.left, r.right}}});
}

std::vector<RECT> Region::Rects() const {
    std::vector<RECT> out;
    out.reserve(RectCount());
    for (const Band& b : bands_)
        for (const Span& s : b.spans)
            out.push_back(RECT{s.left, b.top, s.right, b.bottom});
    return out;
}

size_t Region::RectCount() const {
    size_t n = 0;
    for (const Band& b : bands_)
        n += b.spans.size();
    return n;
}

RECT Region::Box() const {
    if (bands_.empty())
        return RECT{0, 0, 0, 0};
    LONG l = std::numeric_limits<LONG>::max(), r = std::numeric_limits<LONG>::min();
    for (const Band& b : bands_) {
        // Spans are sorted and disjoint, so the first has the band's leftmost edge and the last
        // its rightmost. Top and bottom follow from the band order in the same way.
        l = std::min(l, b.spans.front().left);
        r = std::max(r, b.spans.back().right);
    }
    return RECT{l, bands_.front().top, r, bands_.back().bottom};
}

int Region::Complexity() const {
    if (bands_.empty())
        return NULLREGION;
    return RectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Moving everything by the same amount keeps order and gaps, so no bands need rebuilding.
void Region::Offset(LONG dx, LONG dy) {
    for (Band& b : bands_) {
        b.top += dy;
        b.bottom += dy;
        for (Span& s : b.spans) {
            s.left += dx;
            s.right += dx;
        }
    }
}

const std::vector<Span>* Region::SpansAt(LONG y) const {
    // Finds the first band that ends below y; y may still lie in the gap above it. With bands
    // 0..10 and 20..30, y = 10 finds the second, and 10 < 20 gives null.
    auto it = std::upper_bound(bands_.begin(), bands_.end(), y, [](LONG v, const Band& b) { return v < b.bottom; });
    if (it == bands_.end() || y < it->top)
        return nullptr;
    return &it->spans;
}

bool Region::Contains(LONG x, LONG y) const {
    const std::vector<Span>* spans = SpansAt(y);
    if (!spans)
        return false;
    for (const Span& s : *spans)
        if (x >= s.left && x < s.right)
            return true;
    return false;
}

bool Region::Intersects(const RECT& r) const {
    if (r.right <= r.left || r.bottom <= r.top)
        return false;
    for (const Band& b : bands_) {
        // Edges are exclusive, so a band that only touches the rectangle does not count.
        if (b.bottom <= r.top || b.top >= r.bottom)
            continue;
        for (const Span& s : b.spans)
            if (s.right > r.left && s.left < r.right)
                return true;
    }
    return false;
}

// Comparing band by band is enough because equal areas are stored alike; a region with unmerged
// neighbours would compare unequal to the same area.
bool Region::operator==(const Region& o) const {
    if (bands_.size() != o.bands_.size())
        return false;
    for (size_t i = 0; i < bands_.size(); ++i)
        if (bands_[i].top != o.bands_[i].top || bands_[i].bottom != o.bands_[i].bottom ||
            bands_[i].spans != o.bands_[i].spans)
            return false;
    return true;
}

// Bands must arrive from top to bottom, as only the last one is looked at. Adding 0..5 and then
// 5..9 with equal spans stores one band 0..9, while a gap between them keeps two.
void Region::Builder::AddBand(LONG top, LONG bottom, std::vector<Span> spans) {
    if (bottom <= top || spans.empty())
        return;
    if (!bands_.empty() && bands_.back().bottom == top && bands_.back().spans == spans) {
        bands_.back().bottom = bottom;
        return;
    }
    bands_.push_back(Band{top, bottom, std::move(spans)});
}

Region Region::Builder::Finish() {
    Region r;
    r.bands_ = std::move(bands_);
    // A moved-from vector has no promised content, so it is cleared to let the builder start
    // again.
    bands_.clear();
    return r;
}

namespace {

bool Apply(int mode, bool a, bool b) {
    switch (mode) {
    case RGN_AND:
        return a && b;
    case RGN_OR:
        return a || b;
    case RGN_XOR:
        return a != b;
    case RGN_DIFF:
        return a && !b;
    // A mode not listed keeps the first operand.
    default:
        return a;
    }
}

// Sweeps from left to right, flips inA or inB at each edge and opens or closes an output span when
// the result of Apply changes. RGN_DIFF of 0..10 and 3..5 opens at 0, closes at 3, opens at 5 and
// closes at 10, giving 0..3 and 5..10. A null list counts as empty.
std::vector<Span> CombineSpans(const std::vector<Span>* a, const std::vector<Span>* b, int mode) {
    static const std::vector<Span> none;
    const std::vector<Span>& sa = a ? *a : none;
    const std::vector<Span>& sb = b ? *b : none;
    std::vector<Span> out;
    size_t ia = 0, ib = 0;
    bool inA = false, inB = false;
    LONG start = 0;
    bool inOut = false;
    // Walk the x edges of both span lists in order.
    while (ia < sa.size() * 2 || ib < sb.size() * 2) {
        // Edge number ia belongs to span ia / 2, even numbers being left edges and odd ones right
        // edges. A list that has run out offers the largest LONG, so the other list's edge is
        // taken.
        LONG xa = ia < sa.size() * 2 ? (ia % 2 ? sa[ia / 2].right : sa[ia / 2].left) : std::numeric_limits<LONG>::max();
        LONG xb = ib < sb.size() * 2 ? (ib % 2 ? sb[ib / 2].right : sb[ib / 2].left) : std::numeric_limits<LONG>::max();
        LONG x = std::min(xa, xb);
        if (xa == x) {
            inA = !inA;
            ++ia;
        }
        // Not an else: edges of both lists at the same x are taken in one step. For RGN_OR of
        // 0..10 and 10..20 the state stays inside at 10, and one span 0..20 results.
        if (xb == x) {
            inB = !inB;
            ++ib;
        }
        bool now = Apply(mode, inA, inB);
        if (now && !inOut) {
            start = x;
            inOut = true;
        } else if (!now && inOut) {
            if (!out.empty() && out.back().right == start)
                out.back().right = x;
            else if (x > start)
                out.push_back(Span{start, x});
            inOut = false;
        }
    }
    return out;
}

} // namespace

Region Region::Combine(const Region& a, const Region& b, int mode) {
    if (mode == RGN_COPY)
        return a;
    std::vector<LONG> ys;
    for (const Region* r : {&a, &b})
        for (const Band& band : r->bands_) {
            ys.push_back(band.top);
            ys.push_back(band.bottom);
        }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Builder builder;
    size_t ia = 0, ib = 0;
    // No band starts or ends inside a strip between neighbouring edges, so each operand has one
    // span list, or none, for its whole height.
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        LONG y0 = ys[i], y1 = ys[i + 1];
        // The strips run downwards, so both indices only move forward and each band is passed
        // once.
        while (ia < a.bands_.size() && a.bands_[ia].bottom <= y0)
            ++ia;
        while (ib < b.bands_.size() && b.bands_[ib].bottom <= y0)
            ++ib;
        const std::vector<Span>* sa = ia < a.bands_.size() && a.bands_[ia].top <= y0 ? &a.bands_[ia].spans : nullptr;
        const std::vector<Span>* sb = ib < b.bands_.size() && b.bands_[ib].top <= y0 ? &b.bands_[ib].spans : nullptr;
        if (!sa && !sb)
            continue;
        builder.AddBand(y0, y1, CombineSpans(sa, sb, mode));
    }
    return builder.Finish();
}

// Takes rectangles in any order, overlapping or repeated, and skips the empty ones.
Region Region::FromRects(const std::vector<RECT>& rects) {
    std::vector<LONG> ys;
    std::vector<RECT> valid;
    for (const RECT& r : rects)
        if (r.right > r.left && r.bottom > r.top) {
            valid.push_back(r);
            ys.push_back(r.top);
            ys.push_back(r.bottom);
        }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    Builder builder;
    std::vector<Span> spans;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        spans.clear();
        for (const RECT& r : valid)
            if (r.top <= ys[i] && r.bottom >= ys[i + 1])
                spans.push_back(Span{r.left, r.right});
        std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.left < y.left; });
        std::vector<Span> merged;
        for (const Span& sp : spans) {
            // Touching spans are joined as well as overlapping ones: 0..5 and 5..9 become 0..9.
            // The max matters for a span inside the last one, as 2..4 after 0..10 must not shorten
            // it.
            if (!merged.empty() && sp.left <= merged.back().right)
                merged.back().right = std::max(merged.back().right, sp.right);
            else
                merged.push_back(sp);
        }
        builder.AddBand(ys[i], ys[i + 1], std::move(merged));
    }
    return builder.Finish();
}

} // namespace telvio::gdi
