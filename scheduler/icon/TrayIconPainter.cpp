// Draws the scheduler's tray icon at build time: a clock face with a red recording dot, 16 x 16 and 32 x 32,
// written as an icon file (32-bit colour images with their AND masks).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Pixels are 0xAARRGGBB values; written low byte first they come out as blue, green, red, alpha.
struct Image {
    int size;
    std::vector<std::uint32_t> bgra; // top-down, 0 = transparent
};

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Distance from point p to the segment a-b.
double Segment(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    // The place of the nearest point along the segment, 0 at a and 1 at b. Clamping it makes
    // points beyond an end measure to that end. The two ends must differ, or this divides by zero.
    double t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

Image Paint(int size) {
    Image image{size, std::vector<std::uint32_t>(static_cast<std::size_t>(size * size), 0)};
    // Shapes are laid out for 16 pixels and scaled by s: size 16 gives centre 8, radius 7.5 and
    // scale 1; size 32 gives 16, 15.5 and 2.
    const double c = size / 2.0, r = size / 2.0 - 0.5, s = size / 16.0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double d = std::hypot(px - c, py - c);
            // Later shapes paint over earlier ones: face and rim, then hands, then the dot. A
            // pixel that none of them covers stays 0, which Dib turns into a set mask bit.
            std::uint32_t colour = 0;
            if (d <= r)
                colour = d > r - 1.2 * s ? 0xFF1A2A6Cu : 0xFFF2F4FAu; // rim, face
            // Hands: to twelve and to three o'clock.
            if (Segment(px, py, c, c, c, c - 5.5 * s) < 0.8 * s || Segment(px, py, c, c, c + 4 * s, c) < 0.8 * s)
                colour = 0xFF1A2A6Cu;
            // The recording dot at the lower right.
            if (std::hypot(px - (c + 3.6 * s), py - (c + 3.6 * s)) <= 3.2 * s)
                colour = 0xFFD81E1Eu;
            image.bgra[static_cast<std::size_t>(y * size + x)] = colour;
        }
    return image;
}

std::vector<std::uint8_t> Dib(const Image& image) {
    std::vector<std::uint8_t> out;
    const int n = image.size;
    // Mask rows are padded to whole 32-bit units: 16 and 32 pixels both take 4 bytes.
    const int maskRow = ((n + 31) / 32) * 4;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(n));
    // An icon's header counts the colour rows and the mask rows together, so the height is
    // doubled.
    Put32(out, static_cast<std::uint32_t>(2 * n));
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0);
    // For 16 pixels this is 1024 colour bytes and 64 mask bytes, 1088 in all.
    Put32(out, static_cast<std::uint32_t>(n * n * 4 + maskRow * n));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    // Rows are stored bottom-up, so both loops start at the last one.
    for (int y = n - 1; y >= 0; --y)
        for (int x = 0; x < n; ++x)
            Put32(out, image.bgra[static_cast<std::size_t>(y * n + x)]);
    for (int y = n - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(maskRow), 0);
        // A set bit means transparent, with the leftmost pixel in the highest bit: x = 10 sets
        // 0x20 in byte 1.
        for (int x = 0; x < n; ++x)
            if (image.bgra[static_cast<std::size_t>(y * n + x)] == 0)
                row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: telvio-schedulericon OUT.ico\n");
        return 2;
    }
    const std::vector<std::uint8_t> images[] = {Dib(Paint(16)), Dib(Paint(32))};
    std::vector<std::uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, 2);
    // The images follow the 6-byte header and two 16-byte entries, so the first lies at 38 and the
    // second at 38 + 1128 = 1166.
    std::uint32_t offset = 6 + 2 * 16;
    const int sizes[] = {16, 32};
    for (int i = 0; i < 2; ++i) {
        out.push_back(static_cast<std::uint8_t>(sizes[i]));
        out.push_back(static_cast<std::uint8_t>(sizes[i]));
        out.push_back(0);
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<std::uint32_t>(images[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images)
        out.insert(out.end(), image.begin(), image.end());
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
        std::perror(argv[1]);
        return 1;
    }
    // Buffered data may be written only at the close, so a failure there counts as a failed write
    // too.
    return std::fclose(f) == 0 ? 0 : 1;
}
