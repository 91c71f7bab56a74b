#include "compositor.h"

#include <algorithm>
#include <cstring>

namespace telvio::desktop {
namespace {

constexpr DWORD kTopMost = 0x00000008L; // WS_EX_TOPMOST

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

bool IsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

void FillRect(gdi::Surface& screen, RECT r, std::uint32_t pixel) {
    r = Intersect(r, RECT{0, 0, screen.Width(), screen.Height()});
    for (LONG y = r.top; y < r.bottom; ++y)
        std::fill(screen.Row(y) + r.left, screen.Row(y) + r.right, pixel);
}

// Copies the part `part` (window coordinates) of a window's surface to the screen.
void CopyPart(gdi::Surface& screen, const gdi::Surface& surface, RECT part, POINT at) {
    part = Intersect(part, RECT{0, 0, surface.Width(), surface.Height()});
    RECT dest{part.left + at.x, part.top + at.y, part.right + at.x, part.bottom + at.y};
    dest = Intersect(dest, RECT{0, 0, screen.Width(), screen.Height()});
    if (IsEmpty(dest))
        return;
    const std::size_t bytes = static_cast<std::size_t>(dest.right - dest.left) * sizeof(std::uint32_t);
    for (LONG y = dest.top; y < dest.bottom; ++y)
        std::memcpy(screen.Row(y) + dest.left, surface.Row(y - at.y) + (dest.left - at.x), bytes);
}

void DrawWindow(gdi::Surface& screen, const user::WindowSnapshot& w, POINT origin) {
    if (!w.visible || !w.surface)
        return;
    const POINT at{w.windowRect.left - origin.x, w.windowRect.top - origin.y};
    const RECT whole{0, 0, w.windowRect.right - w.windowRect.left, w.windowRect.bottom - w.windowRect.top};
    if (!w.hasRegion) {
        CopyPart(screen, *w.surface, whole, at);
        return;
    }
    for (const RECT& r : w.region)
        CopyPart(screen, *w.surface, Intersect(r, whole), at);
}

void DrawOverlay(gdi::Surface& screen, const OverlaySetup& o, POINT origin) {
    if (!o.visible || !o.surface)
        return;
    const gdi::Surface& src = *o.surface;
    RECT source = IsEmpty(o.source) ? RECT{0, 0, src.Width(), src.Height()} : o.source;
    source = Intersect(source, RECT{0, 0, src.Width(), src.Height()});
    const RECT dest{o.destination.left - origin.x, o.destination.top - origin.y, o.destination.right - origin.x,
                    o.destination.bottom - origin.y};
    if (IsEmpty(source) || IsEmpty(dest))
        return;
    const RECT visible = Intersect(dest, RECT{0, 0, screen.Width(), screen.Height()});
    if (IsEmpty(visible))
        return;
    const long long sw = source.right - source.left, sh = source.bottom - source.top;
    const long long dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    std::vector<LONG> columns(static_cast<std::size_t>(visible.right - visible.left));
    for (LONG x = visible.left; x < visible.right; ++x)
        columns[static_cast<std::size_t>(x - visible.left)] =
            static_cast<LONG>(source.left + (x - dest.left) * sw / dw);
    const std::uint32_t keyMask = o.destinationKeyMask & 0xFFFFFF;
    const std::uint32_t destKey = gdi::PixelFromColor(o.destinationKey) & keyMask;
    const std::uint32_t sourceKey = gdi::PixelFromColor(o.sourceKey) & 0xFFFFFF;
    for (LONG y = visible.top; y < visible.bottom; ++y) {
        const std::uint32_t* in = src.Row(static_cast<int>(source.top + (y - dest.top) * sh / dh));
        std::uint32_t* out = screen.Row(y);
        for (LONG x = visible.left; x < visible.right; ++x) {
            if (o.useDestinationKey && (out[x] & keyMask) != destKey)
                continue;
            const std::uint32_t p = in[columns[static_cast<std::size_t>(x - visible.left)]];
            if (o.useSourceKey && (p & 0xFFFFFF) == sourceKey)
                continue;
            out[x] = p & 0xFFFFFF;
        }
    }
}

// A visible window that covers the whole monitor of the task bar: a full-screen window, which the bar goes
// beneath.
bool CoversMonitor(const user::WindowSnapshot& w, const RECT& monitor) {
    return w.visible && w.surface && !IsEmpty(monitor) && w.windowRect.left <= monitor.left &&
           w.windowRect.top <= monitor.top && w.windowRect.right >= monitor.right &&
           w.windowRect.bottom >= monitor.bottom;
}

} // namespace

void CompositeInto(gdi::Surface& screen, const CompositeScene& scene) {
    for (int y = 0; y < screen.Height(); ++y)
        std::fill(screen.Row(y), screen.Row(y) + screen.Width(), scene.background);
    const RECT bar{scene.taskBarRect.left - scene.origin.x, scene.taskBarRect.top - scene.origin.y,
                   scene.taskBarRect.right - scene.origin.x, scene.taskBarRect.bottom - scene.origin.y};
    if (scene.taskBar && !scene.taskBarOnTop)
        FillRect(screen, bar, scene.taskBarPixel);
    // Bottom to top; the task bar goes between the ordinary windows and the topmost ones, or beneath the front
    // full-screen window.
    std::size_t fullScreen = scene.topFirst.size();
    for (std::size_t i = 0; i < scene.topFirst.size(); ++i)
        if (CoversMonitor(scene.topFirst[i], scene.taskBarMonitor)) {
            fullScreen = i;
            break;
        }
    bool barDrawn = !scene.taskBar || !scene.taskBarOnTop;
    for (std::size_t i = scene.topFirst.size(); i-- > 0;) {
        const user::WindowSnapshot& w = scene.topFirst[i];
        if (!barDrawn && ((w.exStyle & kTopMost) || i == fullScreen)) {
            FillRect(screen, bar, scene.taskBarPixel);
            barDrawn = true;
        }
        DrawWindow(screen, w, scene.origin);
    }
    if (!barDrawn)
        FillRect(screen, bar, scene.taskBarPixel);
    for (const OverlaySetup& o : scene.overlays)
        DrawOverlay(screen, o, scene.origin);
}

std::vector<RECT> CoveredRects(const CompositeScene& scene, SIZE size) {
    const RECT image{0, 0, size.cx, size.cy};
    std::vector<RECT> covered;
    const auto add = [&](RECT r) {
        r = Intersect(r, image);
        if (!IsEmpty(r))
            covered.push_back(r);
    };
    for (auto it = scene.topFirst.rbegin(); it != scene.topFirst.rend(); ++it) {
        const user::WindowSnapshot& w = *it;
        if (!w.visible || !w.surface)
            continue;
        const RECT at{w.windowRect.left - scene.origin.x, w.windowRect.top - scene.origin.y,
                      w.windowRect.right - scene.origin.x, w.windowRect.bottom - scene.origin.y};
        if (!w.hasRegion) {
            add(at);
            continue;
        }
        for (const RECT& r : w.region)
            add(Intersect(RECT{r.left + at.left, r.top + at.top, r.right + at.left, r.bottom + at.top}, at));
    }
    for (const OverlaySetup& o : scene.overlays)
        if (o.visible && o.surface && !o.useDestinationKey)
            add(RECT{o.destination.left - scene.origin.x, o.destination.top - scene.origin.y,
                     o.destination.right - scene.origin.x, o.destination.bottom - scene.origin.y});
    return covered;
}

std::vector<RECT> TakeChanges(const gdi::Surface& screen, gdi::Surface& shown) {
    // Tiles small enough that a moving picture's rectangle is sent alone, large enough that a present has few.
    constexpr int kTileWidth = 64;
    constexpr int kTileHeight = 16;
    const int width = std::min(screen.Width(), shown.Width());
    const int height = std::min(screen.Height(), shown.Height());
    std::vector<RECT> changes;
    std::vector<RECT> band;
    for (int top = 0; top < height; top += kTileHeight) {
        const int bottom = std::min(height, top + kTileHeight);
        band.clear();
        for (int left = 0; left < width; left += kTileWidth) {
            const int right = std::min(width, left + kTileWidth);
            const std::size_t bytes = static_cast<std::size_t>(right - left) * sizeof(std::uint32_t);
            bool differs = false;
            for (int y = top; y < bottom && !differs; ++y)
                differs = std::memcmp(screen.Row(y) + left, shown.Row(y) + left, bytes) != 0;
            if (!differs)
                continue;
            if (!band.empty() && band.back().right == left)
                band.back().right = right;
            else
                band.push_back(RECT{left, top, right, bottom});
        }
        for (const RECT& r : band) {
            const std::size_t bytes = static_cast<std::size_t>(r.right - r.left) * sizeof(std::uint32_t);
            for (LONG y = r.top; y < r.bottom; ++y)
                std::memcpy(shown.Row(y) + r.left, screen.Row(y) + r.left, bytes);
            // The same columns changed in the band above: one rectangle.
            auto above = std::find_if(changes.begin(), changes.end(), [&](const RECT& c) {
                return c.bottom == r.top && c.left == r.left && c.right == r.right;
            });
            if (above != changes.end())
                above->bottom = r.bottom;
            else
                changes.push_back(r);
        }
    }
    return changes;
}

} // namespace telvio::desktop
