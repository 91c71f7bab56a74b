/*
 * Draws shapes and text into an array of Rgb pixels, stored row by row from the top, and writes it
 * out as a BMP. A shape works out how much of a pixel it covers, from a distance to its edge or by
 * sampling points, and passes that times its alpha to Blend, where soft edges and the key colour
 * are handled. Flat fills, gradients and noise go round Blend and so overwrite the key. Drawing is
 * clipped, so callers may pass coordinates outside the picture. Later calls paint over earlier
 * ones, so the order of calls is the stacking order.
 */
#include "Canvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace looks {

namespace {

int Clamp(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Signed distance from (px, py) to a rounded rectangle (negative inside).
double RoundRectDistance(double px, double py, double x0, double y0, double x1, double y1, double r) {
    // The rectangle shrunk by r is measured first and r taken off at the end, which rounds the
    // corners. For 0..10 both ways with r = 2, the point (12, 5) gives qx = 7 - 3 = 4 and the
    // result 4 - 2 = 2.
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double hx = (x1 - x0) / 2 - r, hy = (y1 - y0) / 2 - r;
    const double qx = std::fabs(px - cx) - hx, qy = std::fabs(py - cy) - hy;
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// Turns a distance into a one-pixel ramp: 1 from half a pixel inside, 0.5 on the edge, 0 from half
// a pixel outside.
double Coverage(double distance) {
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

// Text picks by index: bold first, the plain face second and as the fallback.
const char* const kFaces[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                              "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

} // namespace

// t is not limited here: values outside 0..1 run past a or b, and Clamp holds the channels to
// 0..255.
Rgb Mix(Rgb a, Rgb b, double t) {
    return Rgb{Clamp(static_cast<int>(std::lround(a.r + (b.r - a.r) * t))),
               Clamp(static_cast<int>(std::lround(a.g + (b.g - a.g) * t))),
               Clamp(static_cast<int>(std::lround(a.b + (b.b - a.b) * t)))};
}

// Above 1 the excess is the share of white, so 100 at 1.32 becomes 150; below 1 the colour is
// scaled towards black, so 100 at 0.78 becomes 78. From 2 up the result is white.
Rgb Shade(Rgb c, double factor) {
    if (factor >= 1)
        return Mix(c, Rgb{255, 255, 255}, std::min(1.0, factor - 1));
    return Mix(Rgb{0, 0, 0}, c, factor);
}

Canvas::Canvas(int width, int height, Rgb fill)
    : m_width(width), m_height(height), m_pixels(static_cast<size_t>(width) * height, fill) {}

Canvas Canvas::Keyed(int width, int height, Rgb key) {
    Canvas c(width, height, key);
    c.m_keyed = true;
    c.m_key = key;
    return c;
}

// Outside the picture the answer is black, not an error.
Rgb Canvas::Get(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return {};
    return m_pixels[static_cast<size_t>(y) * m_width + x];
}

void Canvas::Set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    m_pixels[static_cast<size_t>(y) * m_width + x] = c;
}

void Canvas::Blend(int x, int y, Rgb c, double a) {
    if (a <= 0 || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    Rgb& p = m_pixels[static_cast<size_t>(y) * m_width + x];
    // A pixel still in the key colour is replaced whole or left alone, never mixed. Coverage
    // counts after alpha: a shape at 0.7 with an edge coverage of 0.6 gives 0.42 and leaves the
    // key.
    if (m_keyed && p.r == m_key.r && p.g == m_key.g && p.b == m_key.b) {
        if (a >= 0.5)
            p = c;
        return;
    }
    p = Mix(p, c, std::min(a, 1.0));
}

void Canvas::Fill(Rgb c) {
    std::fill(m_pixels.begin(), m_pixels.end(), c);
}

void Canvas::FillRect(int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = std::max(0, y0); y < std::min(m_height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(m_width, x1); ++x)
            Set(x, y, c);
}

void Canvas::VerticalGradient(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom) {
    // Counting the steps between rows gives the last row exactly the bottom colour. The minimum of
    // 1 avoids dividing by zero for a single row, which takes the top colour.
    const int h = std::max(1, y1 - y0 - 1);
    for (int y = std::max(0, y0); y < std::min(m_height, y1); ++y) {
        const Rgb c = Mix(top, bottom, static_cast<double>(y - y0) / h);
        for (int x = std::max(0, x0); x < std::min(m_width, x1); ++x)
            Set(x, y, c);
    }
}

void Canvas::RoundRect(double x0, double y0, double x1, double y1, double radius, Rgb top, Rgb bottom, double alpha) {
    const double h = std::max(1.0, y1 - y0);
    for (int y = std::max(0, static_cast<int>(y0) - 1); y < std::min(m_height, static_cast<int>(y1) + 1); ++y) {
        const Rgb c = Mix(top, bottom, std::clamp((y + 0.5 - y0) / h, 0.0, 1.0));
        for (int x = std::max(0, static_cast<int>(x0) - 1); x < std::min(m_width, static_cast<int>(x1) + 1); ++x)
            Blend(x, y, c, alpha * Coverage(RoundRectDistance(x + 0.5, y + 0.5, x0, y0, x1, y1, radius)));
    }
}

void Canvas::RoundRectOutline(double x0, double y0, double x1, double y1, double radius, Rgb c, double width,
                              double alpha) {
    for (int y = std::max(0, static_cast<int>(y0) - 1); y < std::min(m_height, static_cast<int>(y1) + 1); ++y)
        for (int x = std::max(0, static_cast<int>(x0) - 1); x < std::min(m_width, static_cast<int>(x1) + 1); ++x) {
            const double d = RoundRectDistance(x + 0.5, y + 0.5, x0, y0, x1, y1, radius);
            // The line lies inside the shape: adding half the width puts its middle at d = -width
            // / 2, so its outer side ends on the edge.
            Blend(x, y, c, alpha * Coverage(std::fabs(d + width / 2) - width / 2));
        }
}

void Canvas::Polygon(const std::vector<PointF>& points, Rgb c, double alpha) {
    if (points.size() < 3)
        return;
    double minY = points[0].y, maxY = points[0].y, minX = points[0].x, maxX = points[0].x;
    for (const PointF& p : points) {
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
    }
    // Sixteen points are tested per pixel, so coverage moves in steps of 1/16.
    constexpr int kSamples = 4;
    for (int y = std::max(0, static_cast<int>(minY)); y <= std::min(m_height - 1, static_cast<int>(maxY)); ++y)
        for (int x = std::max(0, static_cast<int>(minX)); x <= std::min(m_width - 1, static_cast<int>(maxX)); ++x) {
            int inside = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
                    bool in = false;
                    for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
                        const PointF& a = points[i];
                        const PointF& b = points[j];
                        // Even-odd crossing test. The first half is false for a horizontal edge,
                        // so b.y - a.y is not zero when the division runs.
                        if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x)
                            in = !in;
                    }
                    inside += in;
                }
            Blend(x, y, c, alpha * inside / (kSamples * kSamples));
        }
}

void Canvas::Disc(double cx, double cy, double radius, Rgb c, double alpha) {
    for (int y = std::max(0, static_cast<int>(cy - radius) - 1);
         y < std::min(m_height, static_cast<int>(cy + radius) + 2); ++y)
        for (int x = std::max(0, static_cast<int>(cx - radius) - 1);
             x < std::min(m_width, static_cast<int>(cx + radius) + 2); ++x)
            Blend(x, y, c, alpha * Coverage(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius));
}

void Canvas::Ring(double cx, double cy, double radius, double width, Rgb c, double alpha) {
    for (int y = std::max(0, static_cast<int>(cy - radius) - 2);
         y < std::min(m_height, static_cast<int>(cy + radius) + 3); ++y)
        for (int x = std::max(0, static_cast<int>(cx - radius) - 2);
             x < std::min(m_width, static_cast<int>(cx + radius) + 3); ++x)
            Blend(x, y, c, alpha * Coverage(std::fabs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - radius) - width / 2));
}

void Canvas::Line(double x0, double y0, double x1, double y1, double width, Rgb c, double alpha) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double length = std::hypot(dx, dy);
    // Without a length there is no direction to set the width across.
    if (length <= 0)
        return;
    const double nx = -dy / length * width / 2, ny = dx / length * width / 2;
    Polygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}, c, alpha);
}

void Canvas::Noise(int x0, int y0, int x1, int y1, int amplitude, unsigned seed) {
    unsigned state = seed * 2654435761u + 1;
    for (int y = std::max(0, y0); y < std::min(m_height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(m_width, x1); ++x) {
            state = state * 1103515245u + 12345u;
            // The higher bits are used because the low bits of such a generator repeat quickly.
            // Amplitude 2 gives -2..2; one offset for the three channels changes brightness rather
            // than tint.
            const int d = static_cast<int>((state >> 16) % (2 * amplitude + 1)) - amplitude;
            Rgb p = Get(x, y);
            Set(x, y, Rgb{Clamp(p.r + d), Clamp(p.g + d), Clamp(p.b + d)});
        }
}

bool Canvas::Text(const std::string& text, double cx, double cy, int pixelSize, Rgb c, bool bold) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library))
        return false;
    FT_Face face = nullptr;
    // FreeType returns non-zero on failure, so the second face is tried when the first does not
    // load.
    if (FT_New_Face(library, kFaces[bold ? 0 : 1], 0, &face) && FT_New_Face(library, kFaces[1], 0, &face)) {
        FT_Done_FreeType(library);
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
    // Measure, then draw with the ink box centred.
    int width = 0;
    for (unsigned char ch : text) {
        if (!FT_Load_Char(face, ch, FT_LOAD_DEFAULT))
            width += static_cast<int>(face->glyph->advance.x >> 6);
    }
    // Height comes from the face's metrics, not from the letters drawn, so texts of one size share
    // a baseline. FreeType's values are in 1/64 pixel, hence the shifts.
    const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    const int descent = static_cast<int>(-face->size->metrics.descender >> 6);
    int penX = static_cast<int>(std::lround(cx - width / 2.0));
    const int baseline = static_cast<int>(std::lround(cy + (ascent - descent) / 2.0 - 0.5));
    for (unsigned char ch : text) {
        if (FT_Load_Char(face, ch, FT_LOAD_RENDER))
            continue;
        // The slot is overwritten by the next load, so the bitmap is drawn before moving on.
        const FT_GlyphSlot g = face->glyph;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                const unsigned char a = g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col];
                Blend(penX + g->bitmap_left + static_cast<int>(col), baseline - g->bitmap_top + static_cast<int>(row),
                      c, a / 255.0);
            }
        penX += static_cast<int>(g->advance.x >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}

bool Canvas::SaveBmp(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // BMP rows are padded to four bytes: width 10 needs 30 and takes 32.
    const unsigned stride = (static_cast<unsigned>(m_width) * 3 + 3) & ~3u;
    const unsigned image = stride * static_cast<unsigned>(m_height);
    // Bytes are written low first, whatever the machine's own order.
    auto put16 = [&](unsigned v) {
        std::fputc(static_cast<int>(v & 0xFF), file);
        std::fputc(static_cast<int>((v >> 8) & 0xFF), file);
    };
    auto put32 = [&](unsigned v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    std::fputc('B', file);
    std::fputc('M', file);
    // 14 bytes of file header and 40 of picture header come before the pixels.
    put32(54 + image);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<unsigned>(m_width));
    put32(static_cast<unsigned>(m_height));
    put16(1);
    put16(24);
    put32(0);
    put32(image);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    // The padding bytes at the end stay zero, as the loop writes just the colour bytes.
    std::vector<unsigned char> row(stride, 0);
    for (int y = m_height - 1; y >= 0; --y) {
        for (int x = 0; x < m_width; ++x) {
            const Rgb p = Get(x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<unsigned char>(p.b);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<unsigned char>(p.g);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<unsigned char>(p.r);
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    return std::fclose(file) == 0;
}

} // namespace looks
