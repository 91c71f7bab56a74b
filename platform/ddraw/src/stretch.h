// The blitter's conversions and stretches between pieces of memory.
#pragma once

#include "formats.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace telvio::ddraw {

// A piece of memory the blitter reads or writes; the pitch may be negative (bottom-up rows).
struct Plane {
    Format format = Format::Rgb32;
    std::uint8_t* base = nullptr;
    std::ptrdiff_t pitch = 0;
    int width = 0, height = 0;
    std::uint8_t* Row(int y) const { return base + y * pitch; }
};

// Colour keys of a blit, as 32-bit RGB.
struct BlitKeys {
    std::optional<std::uint32_t> source, destination;
};

// Nearest-pixel sampling: the source pixel under the centre of destination pixel k, as libyuv's point scaling
// samples.
int NearestSource(long long k, long long sourceCount, long long count);

// NearestSource of one stretch, its step found once: a row or column then costs no division.
class NearestSteps {
public:
    NearestSteps(long long sourceCount, long long count) : step_((sourceCount << 16) / count) {}
    int operator()(long long k) const { return static_cast<int>(((step_ >> 1) + k * step_) >> 16); }

private:
    long long step_;
};

// How a stretch samples: by nearest pixel (the blitter), or as the display's overlay scaler does, filtered
// along the rows (libyuv's SIMD path).
enum class StretchFilter { Nearest, Display };

// The `src` rectangle of `s` (inside it) stretched over `dst` of `d`, written only inside `area` (inside both
// `dst` and `d`). With `rowPhase` 0 or 1 the picture goes into the rows of `dst` of that parity only. `s` and `d`
// must not overlap.
void StretchRect(const Plane& d, const RECT& dst, const RECT& area, int rowPhase, const Plane& s, const RECT& src,
                 const BlitKeys& keys, StretchFilter filter = StretchFilter::Nearest);

} // namespace telvio::ddraw
