// Span painting into a DC's surface: clipping, brushes and pens resolved to pixels, binary raster operations.
#pragma once

#include "objects.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace telvio::gdi {

// What a brush or pen paints at a pixel, resolved for one DC.
struct Paint {
    bool none = true; // null brush or pen: paints nothing
    bool solid = true;
    std::uint32_t color = 0;
    // Patterns (hatch and bitmap brushes), tiled from the brush origin in surface coordinates.
    std::shared_ptr<Surface> pattern;
    std::vector<std::uint8_t> opaque; // per pattern pixel: 0 leaves the destination (transparent hatch gaps)
    int orgX = 0;
    int orgY = 0;

    // The colour at (x, y); false when the pixel stays as it is.
    bool At(int x, int y, std::uint32_t& out) const;
};

std::uint32_t MonoPixel(std::uint32_t p); // black or white, by brightness
Paint SolidPaint(const DCObj* dc, COLORREF color);
Paint BrushPaint(const DCObj* dc, HBRUSH brush); // accepts COLOR_ + 1 values
Paint PenPaint(const DCObj* dc);

std::uint32_t Rop2(int rop2, std::uint32_t pen, std::uint32_t dst);

class Painter {
public:
    explicit Painter(DCObj* dc);
    bool Ready() const { return surface_ != nullptr && !clip_.Empty(); }
    DCObj* Dc() const { return dc_; }
    Surface* Target() const { return surface_; }
    const Region& Clip() const { return clip_; }

    // Surface coordinates, right end exclusive; clipped.
    void Span(int y, int x0, int x1, const Paint& p, int rop2);
    void Pixel(int x, int y, const Paint& p, int rop2) { Span(y, x, x + 1, p, rop2); }
    // Text: blends `color` into a row by 8-bit coverage.
    void Coverage(int y, int x0, const std::uint8_t* cov, int n, std::uint32_t color, const RECT* limit);
    // Logical -> surface.
    int X(int x) const { return x + offX_; }
    int Y(int y) const { return y + offY_; }

private:
    DCObj* dc_;
    Surface* surface_ = nullptr;
    Region clip_;
    int offX_ = 0;
    int offY_ = 0;
    bool mono_ = false;
};

// A set of pixels collected before painting, so that overlapping strokes paint each pixel once.
class PixelMask {
public:
    void Add(int x, int y) { rows_[y].push_back(x); }
    void AddSpan(int y, int x0, int x1);
    // Calls out(y, x0, x1) for each maximal run.
    template <typename Out> void Runs(Out&& out);

private:
    std::unordered_map<int, std::vector<int>> rows_;
};

inline void PixelMask::AddSpan(int y, int x0, int x1) {
    auto& row = rows_[y];
    for (int x = x0; x < x1; ++x)
        row.push_back(x);
}

template <typename Out> void PixelMask::Runs(Out&& out) {
    std::vector<int> ys;
    ys.reserve(rows_.size());
    for (auto& [y, xs] : rows_)
        ys.push_back(y);
    std::sort(ys.begin(), ys.end());
    for (int y : ys) {
        auto& xs = rows_[y];
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        size_t i = 0;
        while (i < xs.size()) {
            size_t j = i + 1;
            while (j < xs.size() && xs[j] == xs[j - 1] + 1)
                ++j;
            out(y, xs[i], xs[j - 1] + 1);
            i = j;
        }
    }
}

} // namespace telvio::gdi
