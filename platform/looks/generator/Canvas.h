// A 24-bit picture in memory with the drawing steps the look artwork is made of: gradients, anti-aliased
// rounded rectangles, polygons and discs, bevels, noise and text in a TrueType face. Colours are 0xRRGGBB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace looks {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

Rgb Mix(Rgb a, Rgb b, double t);
Rgb Shade(Rgb c, double factor); // > 1 lighter, < 1 darker

struct PointF {
    double x, y;
};

class Canvas {
public:
    Canvas(int width, int height, Rgb fill = {});
    // A picture shown through a transparent key colour, filled with it. Shapes drawn over the key cut hard
    // edges into it: an edge pixel mixed with the key would show as a fringe of the key colour.
    static Canvas Keyed(int width, int height, Rgb key);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    Rgb Get(int x, int y) const;
    void Set(int x, int y, Rgb c);
    // Blends c over the pixel with coverage a (0..1).
    void Blend(int x, int y, Rgb c, double a);

    void Fill(Rgb c);
    void FillRect(int x0, int y0, int x1, int y1, Rgb c);
    void VerticalGradient(int x0, int y0, int x1, int y1, Rgb top, Rgb bottom);
    // Anti-aliased rounded rectangle [x0, x1) x [y0, y1), filled with a vertical gradient.
    void RoundRect(double x0, double y0, double x1, double y1, double radius, Rgb top, Rgb bottom, double alpha = 1);
    // A one-pixel anti-aliased outline of the same shape.
    void RoundRectOutline(double x0, double y0, double x1, double y1, double radius, Rgb c, double width = 1,
                          double alpha = 1);
    void Polygon(const std::vector<PointF>& points, Rgb c, double alpha = 1);
    void Disc(double cx, double cy, double radius, Rgb c, double alpha = 1);
    void Ring(double cx, double cy, double radius, double width, Rgb c, double alpha = 1);
    void Line(double x0, double y0, double x1, double y1, double width, Rgb c, double alpha = 1);
    // Fine grain, the same for every run: amplitude in colour steps.
    void Noise(int x0, int y0, int x1, int y1, int amplitude, unsigned seed);
    // Text centred on (cx, cy) with the face at that pixel size; false when the face cannot be loaded.
    bool Text(const std::string& text, double cx, double cy, int pixelSize, Rgb c, bool bold = true);

    // Uncompressed 24-bit BMP, bottom-up rows.
    bool SaveBmp(const std::string& path) const;

private:
    int m_width, m_height;
    std::vector<Rgb> m_pixels;
    bool m_keyed = false;
    Rgb m_key;
};

} // namespace looks
