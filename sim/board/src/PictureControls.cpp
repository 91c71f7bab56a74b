#include "sim/board/PictureControls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace telvio::sim {

namespace {

std::uint8_t Clamp(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

struct Gains {
    double luma, cos, sin;
    int offset;
};

Gains GainsOf(const PictureControls& c) {
    const double saturation = std::max(0.0, 1.0 + c.saturation / 128.0);
    const double angle = c.hue / 128.0 * 3.14159265358979323846;
    return {std::max(0.0, 1.0 + c.contrast / 128.0), saturation * std::cos(angle), saturation * std::sin(angle),
            c.brightness};
}

double Luma(const Gains& g, int y) {
    return (y - 16) * g.luma + 16 + g.offset;
}

void Chroma(const Gains& g, int u, int v, std::uint8_t* outU, std::uint8_t* outV) {
    const double cu = u - 128, cv = v - 128;
    *outU = Clamp(128 + cu * g.cos - cv * g.sin);
    *outV = Clamp(128 + cu * g.sin + cv * g.cos);
}

} // namespace

void ApplyPictureControls(const PictureControls& controls, const PictureBuffer& picture) {
    if (controls.Neutral() || picture.data == nullptr)
        return;
    const Gains g = GainsOf(controls);
    for (int row = 0; row < picture.height; ++row) {
        std::uint8_t* p = picture.data + row * picture.pitch;
        if (picture.format == PixelFormat::Yuy2) {
            for (int x = 0; x + 1 < picture.width; x += 2, p += 4) {
                p[0] = Clamp(Luma(g, p[0]));
                p[2] = Clamp(Luma(g, p[2]));
                Chroma(g, p[1], p[3], &p[1], &p[3]);
            }
            continue;
        }
        // RGB32: through BT.601 YCbCr and back.
        for (int x = 0; x < picture.width; ++x, p += 4) {
            const double b = p[0], gr = p[1], r = p[2];
            const double y = 16 + 0.257 * r + 0.504 * gr + 0.098 * b;
            std::uint8_t u = Clamp(128 - 0.148 * r - 0.291 * gr + 0.439 * b);
            std::uint8_t v = Clamp(128 + 0.439 * r - 0.368 * gr - 0.071 * b);
            Chroma(g, u, v, &u, &v);
            const double yy = 1.164 * (Luma(g, static_cast<int>(std::lround(y))) - 16);
            p[2] = Clamp(yy + 1.596 * (v - 128));
            p[1] = Clamp(yy - 0.813 * (v - 128) - 0.391 * (u - 128));
            p[0] = Clamp(yy + 2.018 * (u - 128));
        }
    }
}

} // namespace telvio::sim
