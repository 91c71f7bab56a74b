#include "formats.h"

#include <algorithm>
#include <cstring>

namespace telvio::ddraw {
namespace {

std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A sum of the conversion, shifted and held to 0..255.
int Level(int sum) {
    return std::min(std::max(sum >> 8, 0), 255);
}

// BT.601 studio levels, as the video decoder produces them.
std::uint32_t YuvToRgb(int y, int u, int v) {
    const int c = 298 * (y - 16), d = u - 128, e = v - 128;
    return static_cast<std::uint32_t>(Clamp((c + 409 * e + 128) >> 8)) << 16 |
           static_cast<std::uint32_t>(Clamp((c - 100 * d - 208 * e + 128) >> 8)) << 8 | Clamp((c + 516 * d + 128) >> 8);
}

void RgbToYuv(std::uint32_t p, int* y, int* u, int* v) {
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    *y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
    *u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
    *v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

std::uint32_t Expand5(std::uint32_t v) {
    return (v << 3) | (v >> 2);
}
std::uint32_t Expand6(std::uint32_t v) {
    return (v << 2) | (v >> 4);
}

} // namespace

int BytesPerPixel(Format f) {
    switch (f) {
    case Format::Rgb24:
        return 3;
    case Format::Rgb32:
        return 4;
    case Format::Raw8:
        return 1;
    default:
        return 2;
    }
}

bool IsRgb(Format f) {
    return f == Format::Rgb15 || f == Format::Rgb16 || f == Format::Rgb24 || f == Format::Rgb32;
}

bool IsPackedYuv(Format f) {
    return f == Format::Yuy2 || f == Format::Vkl0 || f == Format::Vkl1 || f == Format::Vkl4;
}

std::optional<Format> FormatFromPixelFormat(const DDPIXELFORMAT& pf) {
    if (pf.dwSize != sizeof(DDPIXELFORMAT))
        return std::nullopt;
    if (pf.dwFlags & DDPF_FOURCC) {
        switch (pf.dwFourCC) {
        case kFourCcYuy2:
            return Format::Yuy2;
        case kFourCcVkl0:
            return Format::Vkl0;
        case kFourCcVkl1:
            return Format::Vkl1;
        case kFourCcVkl4:
            return Format::Vkl4;
        case kFourCcRaw8:
            return Format::Raw8;
        default:
            return std::nullopt;
        }
    }
    if (!(pf.dwFlags & DDPF_RGB))
        return std::nullopt;
    switch (pf.dwRGBBitCount) {
    case 15:
        return Format::Rgb15;
    case 16:
        if (pf.dwRBitMask == 0x7C00 && pf.dwGBitMask == 0x03E0 && pf.dwBBitMask == 0x001F)
            return Format::Rgb15;
        if (pf.dwRBitMask == 0 || (pf.dwRBitMask == 0xF800 && pf.dwGBitMask == 0x07E0 && pf.dwBBitMask == 0x001F))
            return Format::Rgb16;
        return std::nullopt;
    case 24:
    case 32:
        if (pf.dwRBitMask != 0 && (pf.dwRBitMask != 0xFF0000 || pf.dwGBitMask != 0xFF00 || pf.dwBBitMask != 0xFF))
            return std::nullopt;
        return pf.dwRGBBitCount == 24 ? Format::Rgb24 : Format::Rgb32;
    default:
        return std::nullopt;
    }
}

std::optional<Format> FormatForDepth(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 15:
        return Format::Rgb15;
    case 16:
        return Format::Rgb16;
    case 24:
        return Format::Rgb24;
    case 32:
        return Format::Rgb32;
    default:
        return std::nullopt;
    }
}

DDPIXELFORMAT PixelFormatOf(Format f) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    switch (f) {
    case Format::Rgb15:
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = 16;
        pf.dwRBitMask = 0x7C00;
        pf.dwGBitMask = 0x03E0;
        pf.dwBBitMask = 0x001F;
        break;
    case Format::Rgb16:
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = 16;
        pf.dwRBitMask = 0xF800;
        pf.dwGBitMask = 0x07E0;
        pf.dwBBitMask = 0x001F;
        break;
    case Format::Rgb24:
    case Format::Rgb32:
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = f == Format::Rgb24 ? 24 : 32;
        pf.dwRBitMask = 0xFF0000;
        pf.dwGBitMask = 0x00FF00;
        pf.dwBBitMask = 0x0000FF;
        break;
    case Format::Raw8:
        pf.dwFlags = DDPF_FOURCC;
        pf.dwFourCC = kFourCcRaw8;
        pf.dwYUVBitCount = 8;
        break;
    default:
        pf.dwFlags = DDPF_FOURCC;
        pf.dwFourCC = f == Format::Yuy2   ? kFourCcYuy2
                      : f == Format::Vkl0 ? kFourCcVkl0
                      : f == Format::Vkl1 ? kFourCcVkl1
                                          : kFourCcVkl4;
        pf.dwYUVBitCount = 16;
        break;
    }
    return pf;
}

std::uint32_t PhysicalToRgb(Format f, DWORD value) {
    switch (f) {
    case Format::Rgb15:
        return Expand5((value >> 10) & 0x1F) << 16 | Expand5((value >> 5) & 0x1F) << 8 | Expand5(value & 0x1F);
    case Format::Rgb16:
        return Expand5((value >> 11) & 0x1F) << 16 | Expand6((value >> 5) & 0x3F) << 8 | Expand5(value & 0x1F);
    case Format::Rgb24:
    case Format::Rgb32:
        return value & 0xFFFFFF;
    case Format::Raw8:
        return (value & 0xFF) * 0x010101u;
    default: // a macropixel Y0 U Y1 V, Y0 in the low byte
        return YuvToRgb(value & 0xFF, (value >> 8) & 0xFF, (value >> 24) & 0xFF);
    }
}

DWORD RgbToPhysical(Format f, std::uint32_t rgb) {
    const std::uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    switch (f) {
    case Format::Rgb15:
        return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
    case Format::Rgb16:
        return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
    case Format::Rgb24:
    case Format::Rgb32:
        return rgb & 0xFFFFFF;
    case Format::Raw8:
        return g;
    default: {
        int y, u, v;
        RgbToYuv(rgb, &y, &u, &v);
        return static_cast<DWORD>(y | u << 8 | y << 16 | v << 24);
    }
    }
}

void ReadRow(Format f, const std::uint8_t* row, int x, int count, std::uint32_t* out) {
    switch (f) {
    case Format::Rgb32:
        for (int i = 0; i < count; ++i) {
            std::uint32_t p;
            std::memcpy(&p, row + 4 * (x + i), 4);
            out[i] = p & 0xFFFFFF;
        }
        return;
    case Format::Rgb24:
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* p = row + 3 * (x + i);
            out[i] = static_cast<std::uint32_t>(p[2]) << 16 | p[1] << 8 | p[0];
        }
        return;
    case Format::Rgb15:
    case Format::Rgb16:
        for (int i = 0; i < count; ++i) {
            std::uint16_t p;
            std::memcpy(&p, row + 2 * (x + i), 2);
            out[i] = PhysicalToRgb(f, p);
        }
        return;
    case Format::Raw8:
        for (int i = 0; i < count; ++i)
            out[i] = row[x + i] * 0x010101u;
        return;
    default: {
        // The chroma terms are worked out once per pair of pixels.
        int i = 0;
        const auto one = [&](const std::uint8_t* pair, int luma) {
            const int c = 298 * (pair[luma] - 16), d = pair[1] - 128, e = pair[3] - 128;
            out[i++] = static_cast<std::uint32_t>(Clamp((c + 409 * e + 128) >> 8)) << 16 |
                       static_cast<std::uint32_t>(Clamp((c - 100 * d - 208 * e + 128) >> 8)) << 8 |
                       Clamp((c + 516 * d + 128) >> 8);
        };
        if (count > 0 && (x & 1))
            one(row + 4 * (x / 2), 2);
        // Whole pairs, in a form the compiler can work on several at once.
        const int pairs = (count - i) / 2;
        const std::uint8_t* first = row + 4 * ((x + i) / 2);
        std::uint32_t* to = out + i;
        for (int p = 0; p < pairs; ++p) {
            const std::uint8_t* pair = first + 4 * p;
            const int d = pair[1] - 128, e = pair[3] - 128;
            const int red = 409 * e + 128, green = -100 * d - 208 * e + 128, blue = 516 * d + 128;
            const int c0 = 298 * (pair[0] - 16), c1 = 298 * (pair[2] - 16);
            to[2 * p] = static_cast<std::uint32_t>(Level(c0 + red)) << 16 |
                        static_cast<std::uint32_t>(Level(c0 + green)) << 8 |
                        static_cast<std::uint32_t>(Level(c0 + blue));
            to[2 * p + 1] = static_cast<std::uint32_t>(Level(c1 + red)) << 16 |
                            static_cast<std::uint32_t>(Level(c1 + green)) << 8 |
                            static_cast<std::uint32_t>(Level(c1 + blue));
        }
        i += 2 * pairs;
        if (i < count)
            one(row + 4 * ((x + i) / 2), 0);
        return;
    }
    }
}

void WriteRow(Format f, std::uint8_t* row, int x, int count, const std::uint32_t* in) {
    switch (f) {
    case Format::Rgb32:
        for (int i = 0; i < count; ++i) {
            const std::uint32_t p = in[i] & 0xFFFFFF;
            std::memcpy(row + 4 * (x + i), &p, 4);
        }
        return;
    case Format::Rgb24:
        for (int i = 0; i < count; ++i) {
            std::uint8_t* p = row + 3 * (x + i);
            p[0] = in[i] & 0xFF;
            p[1] = (in[i] >> 8) & 0xFF;
            p[2] = (in[i] >> 16) & 0xFF;
        }
        return;
    case Format::Rgb15:
    case Format::Rgb16:
        for (int i = 0; i < count; ++i) {
            const auto p = static_cast<std::uint16_t>(RgbToPhysical(f, in[i]));
            std::memcpy(row + 2 * (x + i), &p, 2);
        }
        return;
    case Format::Raw8:
        for (int i = 0; i < count; ++i)
            row[x + i] = static_cast<std::uint8_t>(RgbToPhysical(f, in[i]));
        return;
    default:
        // Each pixel sets its own luma; the pair's chroma comes from the last pixel written into it, so only that
        // pixel's chroma is worked out.
        for (int i = 0; i < count; ++i) {
            const int px = x + i;
            std::uint8_t* pair = row + 4 * (px / 2);
            const std::uint32_t p = in[i];
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            pair[2 * (px & 1)] = Clamp(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            if ((px & 1) || i + 1 == count) {
                pair[1] = Clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                pair[3] = Clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
        return;
    }
}

} // namespace telvio::ddraw
