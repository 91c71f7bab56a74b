// Draws the string library's icons at build time: telvio-icons <folder> writes FavoriteOn.ico, FavoriteOff.ico,
// Locked.ico and Unlocked.ico there, each one 32 x 32 image of 24-bit colours with its AND mask.
//
// Each picture is drawn twice, over black and over white; where the two differ the background shows through, so
// the mask is where less than half of the picture covers, and the colours are the picture's own (taken from the
// black drawing, divided by the coverage).
#include "Canvas.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using looks::Canvas;
using looks::PointF;
using looks::Rgb;

constexpr int kSize = 32;
using Painting = std::function<void(Canvas&)>;

void Put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

bool WriteIcon(const std::string& path, const Painting& paint) {
    Canvas black(kSize, kSize, Rgb{0, 0, 0}), white(kSize, kSize, Rgb{255, 255, 255});
    paint(black);
    paint(white);
    constexpr std::size_t kStride = kSize * 3, kMaskStride = 4;
    std::vector<std::uint8_t> colours, mask;
    for (int y = kSize - 1; y >= 0; --y) { // bottom-up rows
        std::uint8_t bits[kMaskStride] = {};
        for (int x = 0; x < kSize; ++x) {
            const Rgb b = black.Get(x, y), w = white.Get(x, y);
            const double coverage = 1.0 - ((w.r - b.r) + (w.g - b.g) + (w.b - b.b)) / (3.0 * 255.0);
            const bool clear = coverage < 0.5;
            auto own = [&](int v) { return clear ? 0 : static_cast<int>(std::lround(std::fmin(255.0, v / coverage))); };
            colours.push_back(static_cast<std::uint8_t>(own(b.b)));
            colours.push_back(static_cast<std::uint8_t>(own(b.g)));
            colours.push_back(static_cast<std::uint8_t>(own(b.r)));
            if (clear)
                bits[x / 8] = static_cast<std::uint8_t>(bits[x / 8] | (0x80 >> (x % 8)));
        }
        mask.insert(mask.end(), bits, bits + kMaskStride);
    }
    std::vector<std::uint8_t> dib;
    Put32(dib, 40);
    Put32(dib, kSize);
    Put32(dib, kSize * 2); // both halves
    Put16(dib, 1);
    Put16(dib, 24);
    Put32(dib, 0);
    Put32(dib, static_cast<std::uint32_t>(kStride * kSize + kMaskStride * kSize));
    for (int i = 0; i < 4; ++i)
        Put32(dib, 0);
    dib.insert(dib.end(), colours.begin(), colours.end());
    dib.insert(dib.end(), mask.begin(), mask.end());
    std::vector<std::uint8_t> file;
    Put16(file, 0);
    Put16(file, 1); // icons
    Put16(file, 1);
    file.push_back(kSize);
    file.push_back(kSize);
    file.push_back(0); // more than 256 colours
    file.push_back(0);
    Put16(file, 1);
    Put16(file, 24);
    Put32(file, static_cast<std::uint32_t>(dib.size()));
    Put32(file, 6 + 16);
    file.insert(file.end(), dib.begin(), dib.end());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

std::vector<PointF> Star(double cx, double cy, double outer, double inner) {
    std::vector<PointF> points;
    for (int i = 0; i < 10; ++i) {
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 ? inner : outer;
        points.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
    return points;
}

void StarOutline(Canvas& c, const std::vector<PointF>& star, Rgb colour, double width) {
    for (std::size_t i = 0; i < star.size(); ++i) {
        const PointF& a = star[i];
        const PointF& b = star[(i + 1) % star.size()];
        c.Line(a.x, a.y, b.x, b.y, width, colour);
        c.Disc(a.x, a.y, width / 2, colour); // round joints
    }
}

// A favourite: a filled gold star; not a favourite: its grey outline only.
void Favorite(Canvas& c, bool on) {
    const auto star = Star(16, 17, 14.5, 6);
    if (on) {
        c.Polygon(star, Rgb{255, 204, 0});
        StarOutline(c, star, Rgb{176, 120, 0}, 1.6);
    } else {
        StarOutline(c, star, Rgb{160, 160, 160}, 1.6);
    }
}

// A padlock: locked, a red body with its shackle closed; unlocked, a grey one with the shackle lifted and open
// on the right.
void Padlock(Canvas& c, bool locked) {
    const Rgb body = locked ? Rgb{200, 40, 40} : Rgb{150, 150, 150};
    const Rgb dark = locked ? Rgb{120, 20, 20} : Rgb{100, 100, 100};
    const double lift = locked ? 0 : 6;
    const double left = 10.5, right = 21.5, top = 10 - lift, bottom = 16;
    const double radius = (right - left) / 2, cx = (left + right) / 2;
    for (int i = 0; i < 24; ++i) { // the arch
        const double a0 = M_PI + i * M_PI / 24, a1 = M_PI + (i + 1) * M_PI / 24;
        c.Line(cx + radius * std::cos(a0), top + radius + radius * std::sin(a0), cx + radius * std::cos(a1),
               top + radius + radius * std::sin(a1), 3, dark);
    }
    c.Line(left, top + radius, left, bottom, 3, dark);
    c.Line(right, top + radius, right, locked ? bottom : top + radius + 2, 3, dark);
    c.RoundRect(6, 15, 26, 30, 2.5, body, body);
    c.RoundRectOutline(6, 15, 26, 30, 2.5, dark, 1);
    c.Disc(16, 21, 2.2, Rgb{40, 20, 20});
    c.FillRect(15, 21, 17, 26, Rgb{40, 20, 20});
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: telvio-icons <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const struct {
        const char* file;
        Painting paint;
    } icons[] = {
        {"FavoriteOn.ico", [](Canvas& c) { Favorite(c, true); }},
        {"FavoriteOff.ico", [](Canvas& c) { Favorite(c, false); }},
        {"Locked.ico", [](Canvas& c) { Padlock(c, true); }},
        {"Unlocked.ico", [](Canvas& c) { Padlock(c, false); }},
    };
    for (const auto& icon : icons)
        if (!WriteIcon(folder + "/" + icon.file, icon.paint)) {
            std::fprintf(stderr, "telvio-icons: %s/%s cannot be written\n", folder.c_str(), icon.file);
            return 1;
        }
    return 0;
}
