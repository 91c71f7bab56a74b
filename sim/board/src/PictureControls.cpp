#include "sim/board/PictureControls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

// The controls as look-up tables: a picture is 704x480 at 60 fields a second, so each pixel is a table read rather
// than floating-point work. Built again only when the controls change; each field thread keeps its own.
struct Tables {
    PictureControls controls{};
    bool built = false;
    std::uint8_t luma[256];
    double lumaUnclamped[256];
    std::uint8_t chroma[256 * 256][2];
};

const Tables& TablesFor(const PictureControls& c) {
    thread_local std::unique_ptr<Tables> held;
    if (!held)
        held = std::make_unique<Tables>();
    Tables& t = *held;
    if (!t.built || t.controls.brightness != c.brightness || t.controls.contrast != c.contrast ||
        t.controls.saturation != c.saturation || t.controls.hue != c.hue) {
        const Gains g = GainsOf(c);
        for (int y = 0; y < 256; ++y) {
            t.lumaUnclamped[y] = Luma(g, y);
            t.luma[y] = Clamp(t.lumaUnclamped[y]);
        }
        for (int u = 0; u < 256; ++u)
            for (int v = 0; v < 256; ++v)
                Chroma(g, u, v, &t.chroma[u * 256 + v][0], &t.chroma[u * 256 + v][1]);
        t.controls = c;
        t.built = true;
    }
    return t;
}

} // namespace

void ApplyPictureControls(const PictureControls& controls, const PictureBuffer& picture) {
    if (controls.Neutral() || picture.data == nullptr || picture.width < 1 || picture.height < 1)
        return;
    const Tables& t = TablesFor(controls);
    // Pictures repeat rows (a station's bars and band are one row many times): a row that came in as the one above
    // did takes that row's result, so a field costs a compare and a copy for most rows rather than a table read a
    // pixel.
    const std::size_t rowBytes =
        static_cast<std::size_t>(picture.width) * (picture.format == PixelFormat::Yuy2 ? 2 : 4);
    thread_local std::vector<std::uint8_t> before;
    before.resize(rowBytes);
    for (int row = 0; row < picture.height; ++row) {
        std::uint8_t* p = picture.data + row * picture.pitch;
        if (row > 0 && std::memcmp(p, before.data(), rowBytes) == 0) {
            std::memcpy(p, p - picture.pitch, rowBytes);
            continue;
        }
        std::memcpy(before.data(), p, rowBytes);
        if (picture.format == PixelFormat::Yuy2) {
            for (int x = 0; x + 1 < picture.width; x += 2, p += 4) {
                p[0] = t.luma[p[0]];
                p[2] = t.luma[p[2]];
                const std::uint8_t* uv = t.chroma[p[1] * 256 + p[3]];
                p[1] = uv[0];
                p[3] = uv[1];
            }
            continue;
        }
        // RGB32: through BT.601 YCbCr and back.
        for (int x = 0; x < picture.width; ++x, p += 4) {
            const double b = p[0], gr = p[1], r = p[2];
            const long y = std::lround(16 + 0.257 * r + 0.504 * gr + 0.098 * b);
            const std::uint8_t* uv = t.chroma[Clamp(128 - 0.148 * r - 0.291 * gr + 0.439 * b) * 256 +
                                              Clamp(128 + 0.439 * r - 0.368 * gr - 0.071 * b)];
            const int u = uv[0], v = uv[1];
            const double yy = 1.164 * (t.lumaUnclamped[std::clamp(y, 0L, 255L)] - 16);
            p[2] = Clamp(yy + 1.596 * (v - 128));
            p[1] = Clamp(yy - 0.813 * (v - 128) - 0.391 * (u - 128));
            p[0] = Clamp(yy + 2.018 * (u - 128));
        }
    }
}

void PackYuy2Row(const PictureControls& controls, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                 int width, std::uint8_t* out) {
    if (controls.Neutral()) {
        for (int x = 0; x + 1 < width; x += 2, out += 4) {
            out[0] = y[x];
            out[1] = u[x / 2];
            out[2] = y[x + 1];
            out[3] = v[x / 2];
        }
        return;
    }
    const Tables& t = TablesFor(controls);
    for (int x = 0; x + 1 < width; x += 2, out += 4) {
        const std::uint8_t* uv = t.chroma[u[x / 2] * 256 + v[x / 2]];
        out[0] = t.luma[y[x]];
        out[1] = uv[0];
        out[2] = t.luma[y[x + 1]];
        out[3] = uv[1];
    }
}

} // namespace telvio::sim
