/*
 * Builds the screen image from a scene of window snapshots, a task bar and overlays, and works out
 * which rectangles of it need redrawing or sending. CompositeInto repaints one clip rectangle
 * bottom to top and hands the pixel work to DrawWindow and then DrawOverlay. AddDamage, AddBand
 * and TakeChanges produce rectangle lists: the first two merge reported rectangles, the last
 * compares two images. Rectangles arriving in screen coordinates have the scene's origin
 * subtracted before they touch an image, and are cut to it before pixels are read or written. The
 * state kept between calls is a per-thread scratch surface for keyed overlays.
 */
#include "compositor.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace telvio::desktop {
namespace {

constexpr DWORD kTopMost = 0x00000008L; // WS_EX_TOPMOST

} // namespace

// Rectangles that do not meet give zero width or height, never a negative one: columns 0-10 and
// 20-30 give left 20 and right 10, and right is raised to 20. RegionFills multiplies the sides
// without checking for emptiness and relies on this.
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

namespace {

// A rectangle wholly off to the right still has rows to loop over, but its left equals its right,
// so std::fill gets an empty range.
void FillRect(gdi::Surface& screen, RECT r, std::uint32_t pixel) {
    r = Intersect(r, RECT{0, 0, screen.Width(), screen.Height()});
    for (LONG y = r.top; y < r.bottom; ++y)
        std::fill(screen.Row(y) + r.left, screen.Row(y) + r.right, pixel);
}

// Copies the part `part` (window coordinates) of a window's surface to the screen.
void CopyPart(gdi::Surface& screen, const gdi::Surface& surface, RECT part, POINT at) {
    // The surface can be smaller than the window's rectangle, so the part is cut to the pixels
    // that exist before it is moved to the screen.
    part = Intersect(part, RECT{0, 0, surface.Width(), surface.Height()});
    RECT dest{part.left + at.x, part.top + at.y, part.right + at.x, part.bottom + at.y};
    dest = Intersect(dest, RECT{0, 0, screen.Width(), screen.Height()});
    if (IsEmpty(dest))
        return;
    const std::size_t bytes = static_cast<std::size_t>(dest.right - dest.left) * sizeof(std::uint32_t);
    // Source positions are found back from the clipped destination, which handles windows hanging
    // off the left or top: with at.x = -10, destination column 0 reads surface column 10.
    for (LONG y = dest.top; y < dest.bottom; ++y)
        std::memcpy(screen.Row(y) + dest.left, surface.Row(y - at.y) + (dest.left - at.x), bytes);
}

void DrawWindow(gdi::Surface& screen, const user::WindowSnapshot& w, POINT origin, const RECT& clip) {
    if (!w.visible || !w.surface)
        return;
    const POINT at{w.windowRect.left - origin.x, w.windowRect.top - origin.y};
    const RECT whole{0, 0, w.windowRect.right - w.windowRect.left, w.windowRect.bottom - w.windowRect.top};
    // The clip is moved into window coordinates because the region's rectangles are kept there, so
    // each can be cut against it directly.
    const RECT inside =
        Intersect(whole, RECT{clip.left - at.x, clip.top - at.y, clip.right - at.x, clip.bottom - at.y});
    if (IsEmpty(inside))
        return;
    if (!w.hasRegion) {
        CopyPart(screen, *w.surface, inside, at);
        return;
    }
    for (const RECT& r : w.region)
        CopyPart(screen, *w.surface, Intersect(r, inside), at);
}

} // namespace

// The result is deliberately left uncut: scaling is measured from the whole destination, even
// where that reaches outside the image.
RECT OverlayDestination(const OverlaySetup& o, POINT origin) {
    return RECT{o.destination.left - origin.x, o.destination.top - origin.y, o.destination.right - origin.x,
                o.destination.bottom - origin.y};
}

// Draws the part of one overlay inside the clip by one of three ways: its paint function straight
// into the screen, its paint function through a scratch surface when a key is set, or a
// nearest-pixel stretch of its surface. A paint function wins when both are present.
void DrawOverlay(gdi::Surface& screen, const OverlaySetup& o, POINT origin, const RECT& clip) {
    if (!o.visible || (!o.surface && !o.paint))
        return;
    const RECT dest = OverlayDestination(o, origin);
    const RECT visible = Intersect(Intersect(dest, RECT{0, 0, screen.Width(), screen.Height()}), clip);
    if (IsEmpty(visible))
        return;
    // Key and screen pixel are masked alike, so bits outside the mask cannot prevent a match. With
    // mask 0xF8FCF8, a screen pixel 0x122233 matches the key 0x102030.
    const std::uint32_t keyMask = o.destinationKeyMask & 0xFFFFFF;
    const std::uint32_t destKey = gdi::PixelFromColor(o.destinationKey) & keyMask;
    const std::uint32_t sourceKey = gdi::PixelFromColor(o.sourceKey) & 0xFFFFFF;
    if (o.paint) {
        if (!o.useDestinationKey && !o.useSourceKey) {
            o.paint(dest, visible, screen, POINT{0, 0}); // straight into the screen
            return;
        }
        // Keyed: the picture made aside, then laid over the screen where the keys let it through.
        thread_local std::unique_ptr<gdi::Surface> aside;
        const int w = visible.right - visible.left, h = visible.bottom - visible.top;
        // The scratch surface only grows, each side separately: after 100 x 50, a need for 60 x 80
        // makes it 100 x 80. It may therefore be larger than this picture and hold older pixels,
        // so only the first w columns and h rows are read.
        if (!aside || aside->Width() < w || aside->Height() < h)
            aside = std::make_unique<gdi::Surface>(std::max(w, aside ? aside->Width() : 0),
                                                   std::max(h, aside ? aside->Height() : 0));
        // The full destination is passed for scaling, while the origin puts the visible corner at
        // the scratch surface's pixel (0,0). The paint function takes the GDI lock itself, so the
        // lock here is taken only afterwards.
        o.paint(dest, visible, *aside, POINT{visible.left, visible.top});
        auto gdiLock = gdi::LockGdi();
        for (LONG y = visible.top; y < visible.bottom; ++y) {
            const std::uint32_t* in = aside->Row(y - visible.top);
            std::uint32_t* out = screen.Row(y) + visible.left;
            for (LONG x = 0; x < w; ++x) {
                // The key is tested against the screen as drawn so far, including overlays earlier
                // in the list.
                if (o.useDestinationKey && (out[x] & keyMask) != destKey)
                    continue;
                const std::uint32_t p = in[x];
                if (o.useSourceKey && (p & 0xFFFFFF) == sourceKey)
                    continue;
                out[x] = p & 0xFFFFFF;
            }
        }
        return;
    }
    auto gdiLock = gdi::LockGdi();
    const gdi::Surface& src = *o.surface;
    RECT source = IsEmpty(o.source) ? RECT{0, 0, src.Width(), src.Height()} : o.source;
    source = Intersect(source, RECT{0, 0, src.Width(), src.Height()});
    // A source lying outside the surface is empty after the cut and has no pixel to sample.
    if (IsEmpty(source) || IsEmpty(dest))
        return;
    // 64-bit values keep the products of offset and source size below from overflowing a 32-bit
    // LONG.
    const long long sw = source.right - source.left, sh = source.bottom - source.top;
    const long long dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    // The source column for each visible x is worked out once and reused for every row. Offsets
    // count from the destination's left, not the clip's, so a partial redraw picks the same pixels
    // as a full one. Stretching 320 columns to 640, x offset 101 reads column 101 * 320 / 640 =
    // 50. The largest offset, dw - 1, still gives less than sw.
    std::vector<LONG> columns(static_cast<std::size_t>(visible.right - visible.left));
    for (LONG x = visible.left; x < visible.right; ++x)
        columns[static_cast<std::size_t>(x - visible.left)] =
            static_cast<LONG>(source.left + (x - dest.left) * sw / dw);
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

// Tells whether every pixel of the area, cut to the screen, has the overlay's destination key
// under its mask. An empty area gives true.
bool KeyEverywhere(const gdi::Surface& screen, const OverlaySetup& o, const RECT& area) {
    const std::uint32_t keyMask = o.destinationKeyMask & 0xFFFFFF;
    const std::uint32_t destKey = gdi::PixelFromColor(o.destinationKey) & keyMask;
    const RECT r = Intersect(area, RECT{0, 0, screen.Width(), screen.Height()});
    for (LONG y = r.top; y < r.bottom; ++y) {
        const std::uint32_t* row = screen.Row(y);
        std::uint32_t differs = 0;
        // Differences are gathered with OR across the row and tested once at its end, so a single
        // mismatched pixel leaves a bit set and the scan stops after that row.
        for (LONG x = r.left; x < r.right; ++x)
            differs |= (row[x] & keyMask) ^ destKey;
        if (differs)
            return false;
    }
    return true;
}

namespace {

// Whether the window's region (banded, not overlapping) covers all of `clip` (image coordinates; the window at
// `at`).
bool RegionFills(const user::WindowSnapshot& w, const RECT& clip, const RECT& at) {
    if (!w.hasRegion)
        return true;
    // Adding up areas proves coverage only because the region's rectangles do not overlap. For a
    // 100 x 20 clip, two bands of 100 x 10 add up to 2000 and fill it; a 5 x 2 notch leaves 1990
    // and does not.
    long long covered = 0;
    for (const RECT& r : w.region) {
        const RECT part = Intersect(RECT{r.left + at.left, r.top + at.top, r.right + at.left, r.bottom + at.top}, clip);
        covered += static_cast<long long>(part.right - part.left) * (part.bottom - part.top);
    }
    return covered == static_cast<long long>(clip.right - clip.left) * (clip.bottom - clip.top);
}

// A visible window that covers the whole monitor of the task bar: a full-screen window, which the bar goes
// beneath.
bool CoversMonitor(const user::WindowSnapshot& w, const RECT& monitor) {
    // Both rectangles are in screen coordinates. An empty monitor is refused, since otherwise a
    // window merely spanning that point would count as full-screen.
    return w.visible && w.surface && !IsEmpty(monitor) && w.windowRect.left <= monitor.left &&
           w.windowRect.top <= monitor.top && w.windowRect.right >= monitor.right &&
           w.windowRect.bottom >= monitor.bottom;
}

} // namespace

// A scene without a window list yields a shared empty vector, so callers can loop without a null
// check. Otherwise the reference points into the scene's own list, which must outlive its use.
const std::vector<user::WindowSnapshot>& Windows(const CompositeScene& scene) {
    static const std::vector<user::WindowSnapshot> none;
    return scene.topFirst ? *scene.topFirst : none;
}

// Redraws only pixels inside the clip. Window indexes run from the front, 0 being topmost, so
// painting counts downwards. Without `overlays` the result is the windows and task bar alone.
void CompositeInto(gdi::Surface& screen, const CompositeScene& scene, RECT clip, bool overlays) {
    clip = Intersect(clip, RECT{0, 0, screen.Width(), screen.Height()});
    if (IsEmpty(clip))
        return;
    const RECT bar =
        Intersect(RECT{scene.taskBarRect.left - scene.origin.x, scene.taskBarRect.top - scene.origin.y,
                       scene.taskBarRect.right - scene.origin.x, scene.taskBarRect.bottom - scene.origin.y},
                  clip);
    // Bottom to top; the task bar goes between the ordinary windows and the topmost ones, or beneath the front
    // full-screen window.
    std::size_t fullScreen = Windows(scene).size();
    // Finds the frontmost full-screen window; the count of windows stands for none.
    for (std::size_t i = 0; i < Windows(scene).size(); ++i)
        if (CoversMonitor(Windows(scene)[i], scene.taskBarMonitor)) {
            fullScreen = i;
            break;
        }
    // The bar lies beneath window `barBelow` (topmost first; the count of windows: above them all).
    std::size_t barBelow = Windows(scene).size();
    // Searching from the bottom finds the lowest window that must cover the bar. With window 0
    // topmost, 1 full-screen and 2 ordinary, barBelow becomes 1: the bar is painted after window 2
    // and before window 1.
    if (scene.taskBar && scene.taskBarOnTop)
        for (std::size_t i = Windows(scene).size(); i-- > 0;)
            if ((Windows(scene)[i].exStyle & kTopMost) || i == fullScreen) {
                barBelow = i;
                break;
            }
    // What lies beneath a window that fills the clip whole is not drawn: the background, the windows below.
    std::size_t start = Windows(scene).size(); // windows [0, start) are drawn, bottom (start - 1) first
    bool filled = false;
    for (std::size_t i = 0; i < Windows(scene).size() && !filled; ++i) {
        const user::WindowSnapshot& w = Windows(scene)[i];
        const RECT at{w.windowRect.left - scene.origin.x, w.windowRect.top - scene.origin.y,
                      w.windowRect.right - scene.origin.x, w.windowRect.bottom - scene.origin.y};
        // The surface must be as large as the window's rectangle. If it were smaller, DrawWindow
        // would leave part of the clip unpainted, and with the background skipped old pixels would
        // remain there.
        if (w.visible && w.surface && at.left <= clip.left && at.top <= clip.top && at.right >= clip.right &&
            at.bottom >= clip.bottom && w.surface->Width() >= at.right - at.left &&
            w.surface->Height() >= at.bottom - at.top && RegionFills(w, clip, at)) {
            start = i + 1;
            filled = true;
        }
    }
    if (!filled) {
        FillRect(screen, clip, scene.background);
        // A bar that is not on top goes directly over the background, beneath all windows.
        if (scene.taskBar && !scene.taskBarOnTop)
            FillRect(screen, bar, scene.taskBarPixel);
    }
    // The bar counts as done when there is none, when it belongs to the background, or when the
    // filling window, at start - 1, hides it. With start 2, barBelow 1 is hidden, while barBelow 0
    // still has to be painted between windows 1 and 0. The count of windows means above them all,
    // so it is excluded although it also passes the last comparison.
    bool barDrawn =
        !scene.taskBar || !scene.taskBarOnTop || (filled && barBelow != Windows(scene).size() && barBelow >= start - 1);
    for (std::size_t i = start; i-- > 0;) {
        const user::WindowSnapshot& w = Windows(scene)[i];
        if (!barDrawn && i == barBelow) {
            FillRect(screen, bar, scene.taskBarPixel);
            barDrawn = true;
        }
        DrawWindow(screen, w, scene.origin, clip);
    }
    // No window was to cover the bar, so it goes over all of them.
    if (!barDrawn)
        FillRect(screen, bar, scene.taskBarPixel);
    if (overlays)
        for (const OverlaySetup& o : scene.overlays)
            DrawOverlay(screen, o, scene.origin, clip);
}

// Lists window rectangles or region pieces from the bottom window up, then overlays, cut to the
// image. Entries may overlap, as nothing is merged.
std::vector<RECT> CoveredRects(const CompositeScene& scene, SIZE size) {
    const RECT image{0, 0, size.cx, size.cy};
    std::vector<RECT> covered;
    const auto add = [&](RECT r) {
        r = Intersect(r, image);
        if (!IsEmpty(r))
            covered.push_back(r);
    };
    for (auto it = Windows(scene).rbegin(); it != Windows(scene).rend(); ++it) {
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
    // An overlay with a destination key is left out: it shows only over pixels already in the key
    // colour and adds no area of its own.
    for (const OverlaySetup& o : scene.overlays)
        if (o.visible && (o.surface || o.paint) && !o.useDestinationKey)
            add(RECT{o.destination.left - scene.origin.x, o.destination.top - scene.origin.y,
                     o.destination.right - scene.origin.x, o.destination.bottom - scene.origin.y});
    return covered;
}

void AddDamage(std::vector<RECT>& damage, RECT r, SIZE size) {
    // Few rectangles: one that meets another grows into their bounds, and past a handful all become one.
    constexpr std::size_t kMostRects = 12;
    r = Intersect(r, RECT{0, 0, size.cx, size.cy});
    if (IsEmpty(r))
        return;
    // The search starts again after each merge, because the grown rectangle may now meet one that
    // was passed over before. Shared edges count as meeting: columns 0-10 and 10-20 of the same
    // rows become 0-20. The list thus stays free of touching rectangles.
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = damage.begin(); it != damage.end(); ++it) {
            const RECT& d = *it;
            if (d.left <= r.right && r.left <= d.right && d.top <= r.bottom && r.top <= d.bottom) {
                r = RECT{std::min(r.left, d.left), std::min(r.top, d.top), std::max(r.right, d.right),
                         std::max(r.bottom, d.bottom)};
                damage.erase(it);
                merged = true;
                break;
            }
        }
    }
    damage.push_back(r);
    if (damage.size() > kMostRects) {
        RECT all = damage.front();
        for (const RECT& d : damage)
            all = RECT{std::min(all.left, d.left), std::min(all.top, d.top), std::max(all.right, d.right),
                       std::max(all.bottom, d.bottom)};
        damage.assign(1, all);
    }
}

// Unlike AddDamage, this merges only rectangles that share pixels, so neighbours that merely touch
// stay separate and their bounds do not take in unchanged pixels. The 49th rectangle folds the
// list into one.
void AddBand(std::vector<RECT>& sent, RECT r, SIZE size) {
    constexpr std::size_t kMostRects = 48;
    r = Intersect(r, RECT{0, 0, size.cx, size.cy});
    if (IsEmpty(r))
        return;
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = sent.begin(); it != sent.end(); ++it) {
            if (IsEmpty(Intersect(*it, r)))
                continue;
            r = RECT{std::min(r.left, it->left), std::min(r.top, it->top), std::max(r.right, it->right),
                     std::max(r.bottom, it->bottom)};
            sent.erase(it);
            merged = true;
            break;
        }
    }
    sent.push_back(r);
    if (sent.size() > kMostRects) {
        RECT all = sent.front();
        for (const RECT& d : sent)
            all = RECT{std::min(all.left, d.left), std::min(all.top, d.top), std::max(all.right, d.right),
                       std::max(all.bottom, d.bottom)};
        sent.assign(1, all);
    }
}

// Finds where `screen` differs from `shown` and copies those tiles across, so a second call
// without new drawing returns nothing. The caller must therefore use the returned rectangles, as
// they are not reported again. They never overlap.
std::vector<RECT> TakeChanges(const gdi::Surface& screen, gdi::Surface& shown) {
    // Tiles small enough that a moving picture's rectangle is sent alone, large enough that a present has few.
    constexpr int kTileWidth = 64;
    constexpr int kTileHeight = 16;
    // Only the area common to both images is compared.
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
            // Changed tiles side by side become one run. In a 200-wide image, changes at x 70 and
            // 130 in the first band give columns 64-128 and 128-192, joined as 64-192.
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
                // Only a rectangle ending exactly where this band starts, with identical columns,
                // is extended downwards; otherwise the bounds would take in unchanged tiles.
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
