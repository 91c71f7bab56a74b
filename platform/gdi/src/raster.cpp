/*
 * Turns brushes, pens and text coverage into pixels on a DC's surface. The paint functions look up
 * the DC's objects and colours and resolve them to a Paint; a Painter takes the surface, clip and
 * offsets from the DC once, and then combines paint and destination pixel by pixel. Its two
 * painting methods walk the clip's spans for the row, so nothing outside the clip is written, and
 * report the touched stretch to the surface as damage. On a monochrome DC colours are reduced to
 * black or white. System colours come from a replaceable provider, with a fixed table behind it.
 */
#include "raster.h"

#include <cstring>
#include <mutex>

namespace telvio::gdi {

namespace {

// One byte a row, the highest bit being the leftmost pixel. BrushPaint uses the brush's hatch
// value as the first index, so it must lie in 0 to 5.
const std::uint8_t kHatch[6][8] = {
    {0xFF, 0, 0, 0, 0, 0, 0, 0},                      // HS_HORIZONTAL
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, // HS_VERTICAL
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, // HS_FDIAGONAL
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // HS_BDIAGONAL
    {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, // HS_CROSS
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // HS_DIAGCROSS
};

std::mutex& SysColorMutex() {
    static std::mutex m;
    return m;
}
SysColorProvider& Provider() {
    static SysColorProvider p;
    return p;
}

} // namespace

void SetSysColorProvider(SysColorProvider provider) {
    std::lock_guard<std::mutex> lock(SysColorMutex());
    Provider() = std::move(provider);
}

COLORREF GdiSysColor(int index) {
    {
        // The provider runs with this mutex held, and std::mutex is not recursive: a provider must
        // not call GdiSysColor or SetSysColorProvider itself.
        std::lock_guard<std::mutex> lock(SysColorMutex());
        if (Provider())
            return Provider()(index);
    }
    static const COLORREF kClassic[31] = {
        RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
        RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
        RGB(255, 255, 255), RGB(64, 64, 64),    RGB(192, 192, 192), RGB(0, 0, 0),       RGB(255, 255, 225),
        RGB(180, 180, 180), RGB(0, 0, 255),     RGB(16, 132, 208),  RGB(181, 181, 181), RGB(0, 0, 128),
        RGB(192, 192, 192)};
    return index >= 0 && index < 31 ? kClassic[index] : 0;
}

// The limit is three times 128, so grey 128 (sum 384) turns white and grey 127 (sum 381) black.
// Pure red, with a sum of 255, is black.
std::uint32_t MonoPixel(std::uint32_t p) {
    unsigned sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
    return sum >= 384 ? 0x00FFFFFFu : 0u;
}

bool Paint::At(int x, int y, std::uint32_t& out) const {
    if (none)
        return false;
    if (solid) {
        out = color;
        return true;
    }
    int w = pattern->Width(), h = pattern->Height();
    // The remainder of a negative number is negative in C++, so the width is added and the
    // remainder taken again. With a width of 8, x - orgX = -3 gives -3, then 5, which keeps the
    // tiling unbroken left of and above the origin.
    int px = ((x - orgX) % w + w) % w;
    int py = ((y - orgY) % h + h) % h;
    // An empty mask means that every pattern pixel paints.
    if (!opaque.empty() && !opaque[static_cast<size_t>(py * w + px)])
        return false;
    out = pattern->Pixel(px, py);
    return true;
}

static std::uint32_t Resolve(const DCObj* dc, COLORREF c) {
    std::uint32_t p = PixelFromColor(c & 0x00FFFFFF);
    return dc->Mono() ? MonoPixel(p) : p;
}

Paint SolidPaint(const DCObj* dc, COLORREF color) {
    Paint p;
    p.none = false;
    p.color = Resolve(dc, color);
    return p;
}

// Resolves the brush against the DC's present colours, background mode and origin. The result is a
// snapshot: later changes to the DC do not reach it.
Paint BrushPaint(const DCObj* dc, HBRUSH brush) {
    auto value = reinterpret_cast<std::uintptr_t>(brush);
    // Such a value is a system colour index plus one and not a handle: 6 asks for index 5, white
    // in the classic table. It has to be caught before FindBrush.
    if (value > 0 && value <= 31) // COLOR_xxx + 1
        return SolidPaint(dc, GdiSysColor(static_cast<int>(value) - 1));
    BrushObj* b = FindBrush(brush);
    Paint p;
    if (!b || b->style == BS_NULL)
        return p;
    if (b->style == BS_SOLID)
        return SolidPaint(dc, b->dcBrush ? dc->st.dcBrushColor : b->color);
    p.none = false;
    p.solid = false;
    // Paint works in surface coordinates, so the DC's origin is added to the brush origin.
    p.orgX = dc->st.brushOrg.x + dc->origin.x;
    p.orgY = dc->st.brushOrg.y + dc->origin.y;
    if (b->style == BS_HATCHED) {
        p.pattern = std::make_shared<Surface>(8, 8);
        p.opaque.assign(64, 1);
        std::uint32_t fg = Resolve(dc, b->color), bg = Resolve(dc, dc->st.bkColor);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Picks the bit for column x: row 2 of HS_FDIAGONAL is 0x20, whose only set bit is
                // reached by a shift of 5, at x = 2.
                bool on = (kHatch[b->hatch][y] >> (7 - x)) & 1;
                p.pattern->Row(y)[x] = on ? fg : bg;
                if (!on && dc->st.bkMode == TRANSPARENT)
                    p.opaque[static_cast<size_t>(y * 8 + x)] = 0;
            }
        return p;
    }
    // Bitmap pattern; a monochrome one paints its black bits in the text colour and its white bits in the
    // background colour.
    int w = b->pattern->Width(), h = b->pattern->Height();
    // The pattern is copied with its colours already resolved, so At needs neither the brush nor
    // the DC.
    p.pattern = std::make_shared<Surface>(w, h);
    std::uint32_t fg = Resolve(dc, dc->st.textColor), bg = Resolve(dc, dc->st.bkColor);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t s = b->pattern->Pixel(x, y) & 0x00FFFFFF;
            p.pattern->Row(y)[x] = b->monoPattern ? (s ? bg : fg) : (dc->Mono() ? MonoPixel(s) : s);
        }
    return p;
}

// A missing or null pen gives a Paint that paints nothing. Only the colour is carried over; the
// shape of the stroke is left to the caller.
Paint PenPaint(const DCObj* dc) {
    PenObj* pen = FindPen(dc->st.pen);
    if (!pen || pen->style == PS_NULL)
        return Paint{};
    return SolidPaint(dc, pen->dcPen ? dc->st.dcPenColor : pen->color);
}

std::uint32_t Rop2(int rop2, std::uint32_t p, std::uint32_t d) {
    // The codes run from 1 to 16, and the code less one is a truth table with a bit for each
    // pairing of pen and destination bits. R2_COPYPEN is 13, so 12 sets the two terms with p and
    // yields p; R2_XORPEN is 7, so 6 sets the two terms where they differ.
    unsigned table = static_cast<unsigned>(rop2 - 1) & 0xF;
    std::uint32_t r = 0;
    if (table & 1)
        r |= ~p & ~d;
    if (table & 2)
        r |= ~p & d;
    if (table & 4)
        r |= p & ~d;
    if (table & 8)
        r |= p & d;
    return r & 0x00FFFFFF;
}

Painter::Painter(DCObj* dc) : dc_(dc) {
    // Without a surface the painter stays unready. Callers must check Ready before painting, as
    // Span and Coverage use the surface unchecked once the clip has a row.
    if (!dc || !dc->surface)
        return;
    surface_ = dc->surface.get();
    clip_ = dc->Clip();
    offX_ = dc->OffX();
    offY_ = dc->OffY();
    mono_ = dc->Mono();
}

void Painter::Span(int y, int x0, int x1, const Paint& p, int rop2) {
    if (p.none || x1 <= x0 || rop2 == R2_NOP)
        return;
    const std::vector<::telvio::gdi::Span>* spans = clip_.SpansAt(y);
    if (!spans)
        return;
    std::uint32_t* row = surface_->Row(y);
    for (const telvio::gdi::Span& s : *spans) {
        int a = std::max<int>(x0, s.left), b = std::min<int>(x1, s.right);
        if (a >= b)
            continue;
        surface_->Damage(a, y, b, y + 1);
        // A solid copy needs no destination pixel, so the run is filled at once. The colour goes
        // in as it is, which relies on the Paint having been resolved for this DC.
        if (p.solid && rop2 == R2_COPYPEN) {
            std::fill(row + a, row + b, p.color);
            continue;
        }
        for (int x = a; x < b; ++x) {
            std::uint32_t c;
            if (!p.At(x, y, c))
                continue;
            std::uint32_t v = rop2 == R2_COPYPEN ? c : Rop2(rop2, c, row[x] & 0x00FFFFFF);
            row[x] = mono_ ? MonoPixel(v) : v;
        }
    }
}

// cov[0] belongs to column x0 and cov[n - 1] to x0 + n - 1. The optional limit narrows the clip
// further, in surface coordinates.
void Painter::Coverage(int y, int x0, const std::uint8_t* cov, int n, std::uint32_t color, const RECT* limit) {
    if (limit && (y < limit->top || y >= limit->bottom))
        return;
    const std::vector<::telvio::gdi::Span>* spans = clip_.SpansAt(y);
    if (!spans)
        return;
    std::uint32_t* row = surface_->Row(y);
    const std::uint32_t cr = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
    for (const telvio::gdi::Span& s : *spans) {
        int a = std::max<int>(x0, s.left), b = std::min<int>(x0 + n, s.right);
        if (limit) {
            a = std::max<int>(a, limit->left);
            b = std::min<int>(b, limit->right);
        }
        surface_->Damage(a, y, b, y + 1);
        for (int x = a; x < b; ++x) {
            unsigned c = cov[x - x0];
            if (c == 0)
                continue;
            // Full coverage needs no blending. A monochrome surface cannot hold a blend, so there
            // coverage of 128 or more takes the colour and less leaves the pixel.
            if (c == 255 || mono_) {
                if (!mono_ || c >= 128)
                    row[x] = color;
                continue;
            }
            std::uint32_t d = row[x];
            unsigned k = 255 - c;
            // Weighted mean of text and destination, where 127 rounds to the nearest value. Black
            // at coverage 128 over white gives (0 * 128 + 255 * 127 + 127) / 255 = 127.
            unsigned dr = (cr * c + ((d >> 16) & 0xFF) * k + 127) / 255;
            unsigned dg = (cg * c + ((d >> 8) & 0xFF) * k + 127) / 255;
            unsigned db = (cb * c + (d & 0xFF) * k + 127) / 255;
            row[x] = (dr << 16) | (dg << 8) | db;
        }
    }
}

} // namespace telvio::gdi
