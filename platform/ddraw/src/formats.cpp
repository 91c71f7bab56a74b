/*
 * Maps DDPIXELFORMAT structures and screen depths to the Format enum and back, and converts pixels
 * between those formats and 32-bit RGB through libyuv. ToArgb and FromArgb do the pixel work;
 * ReadRow, WriteRow and the two single-value functions wrap them as one-row calls. In packed YUV,
 * a run that starts inside a two-pixel pair, or when writing ends inside one, goes through a
 * scratch row, and FromArgb then hands its pixels to StoreYuvPixels. Those scratch rows are the
 * only state and belong to one thread each. No bounds are checked against the rows: the caller
 * keeps x, width and height inside them.
 */
#include "formats.h"

#include <libyuv.h>

#include <cstring>
#include <vector>

namespace telvio::ddraw {

int BytesPerPixel(Format f) {
    switch (f) {
    case Format::Rgb24:
        return 3;
    case Format::Rgb32:
        return 4;
    case Format::Raw8:
        return 1;
    // The 15-bit and 16-bit RGB formats and the packed YUV formats: a YUV pair is four bytes for
    // two pixels.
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
    // The FourCC flag is looked at first, so a description that sets both flags is judged by its
    // code alone.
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
        // Sixteen bits may mean 5-5-5 or 5-6-5, and only the masks tell them apart. PixelFormatOf
        // describes Rgb15 as 16 bits with these masks, so its result comes back here as Rgb15.
        if (pf.dwRBitMask == 0x7C00 && pf.dwGBitMask == 0x03E0 && pf.dwBBitMask == 0x001F)
            return Format::Rgb15;
        // A zero red mask counts as "no masks given" and is taken as 5-6-5; other layouts are
        // refused.
        if (pf.dwRBitMask == 0 || (pf.dwRBitMask == 0xF800 && pf.dwGBitMask == 0x07E0 && pf.dwBBitMask == 0x001F))
            return Format::Rgb16;
        return std::nullopt;
    case 24:
    case 32:
        // Masks may be left out here too, but if red is given all three must put blue in the
        // lowest byte, the order the conversions work with.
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
    // The packed YUV formats share one description and differ in the code only. A new Format value
    // without its own case would be described as VKL4.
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

namespace {

int Stride(std::ptrdiff_t pitch) {
    // libyuv takes strides as int, so a pitch must fit in one; a negative pitch keeps its sign.
    return static_cast<int>(pitch);
}

// A row of scratch memory of this thread, grown as needed.
std::uint8_t* Scratch(std::vector<std::uint8_t>& v, std::size_t bytes) {
    // Growing may move the memory, so a pointer from an earlier call on the same vector is no
    // longer valid. Old contents are not cleared.
    if (v.size() < bytes)
        v.resize(bytes);
    return v.data();
}

} // namespace

void ToArgb(Format f, const std::uint8_t* row, std::ptrdiff_t pitch, int x, int width, int height, std::uint8_t* argb,
            std::ptrdiff_t argbPitch) {
    if (width <= 0 || height <= 0)
        return;
    const int stride = Stride(pitch), out = Stride(argbPitch);
    switch (f) {
    case Format::Rgb32:
        libyuv::ARGBCopy(row + 4 * x, stride, argb, out, width, height);
        return;
    case Format::Rgb24:
        libyuv::RGB24ToARGB(row + 3 * x, stride, argb, out, width, height);
        return;
    case Format::Rgb16:
        libyuv::RGB565ToARGB(row + 2 * x, stride, argb, out, width, height);
        return;
    case Format::Rgb15:
        libyuv::ARGB1555ToARGB(row + 2 * x, stride, argb, out, width, height);
        return;
    case Format::Raw8:
        libyuv::J400ToARGB(row + x, stride, argb, out, width, height);
        return;
    default:
        // An even x starts on a pair, which libyuv needs. An odd width is no trouble when reading,
        // as the last pair's second pixel is just not written.
        if (!(x & 1)) {
            libyuv::YUY2ToARGB(row + 2 * x, stride, argb, out, width, height);
            return;
        }
        // Starting on a pair's second pixel: its pair converted whole, the first pixel left out.
        thread_local std::vector<std::uint8_t> pairRow;
        std::uint8_t* scratch = Scratch(pairRow, 4 * (static_cast<std::size_t>(width) + 1));
        for (int y = 0; y < height; ++y) {
            // Example: x = 3 and width = 2 convert the three pixels 2, 3 and 4, and the copy below
            // skips the first four scratch bytes, leaving 3 and 4.
            libyuv::YUY2ToARGB(row + y * pitch + 2 * (x - 1), 0, scratch, 0, width + 1, 1);
            std::memcpy(argb + y * argbPitch, scratch + 4, 4 * static_cast<std::size_t>(width));
        }
        return;
    }
}

void StoreYuvPixels(std::uint8_t* row, int x, int count, const std::uint8_t* from, int first) {
    if (!(x & 1) && !(first & 1)) {
        // Whole pairs as they are; a last lone pixel below.
        std::memcpy(row + 2 * x, from + 2 * first, 4 * static_cast<std::size_t>(count / 2));
        if (!(count & 1))
            return;
        // With count = 5, two pairs were copied above and i is 4. Its luma and both chroma bytes
        // are written, but out[2], the neighbour's luma, is left alone.
        const int i = count - 1;
        const std::uint8_t* in = from + 4 * ((first + i) / 2);
        std::uint8_t* out = row + 4 * ((x + i) / 2);
        out[0] = in[0];
        out[1] = in[1];
        out[3] = in[3];
        return;
    }
    for (int i = 0; i < count; ++i) {
        const int px = x + i, j = first + i;
        const std::uint8_t* in = from + 4 * (j / 2);
        std::uint8_t* out = row + 4 * (px / 2);
        // Luma sits at byte 0 or 2 of a pair. With x = 3 and first = 0, source pixel 0 goes to
        // byte 2 of the pair at row + 4.
        out[2 * (px & 1)] = in[2 * (j & 1)];
        // Chroma is written once per pair, with its second pixel or at the end of the run, so the
        // later pixel's chroma wins.
        if ((px & 1) || i + 1 == count) {
            out[1] = in[1];
            out[3] = in[3];
        }
    }
}

void FromArgb(Format f, const std::uint8_t* argb, std::ptrdiff_t argbPitch, std::uint8_t* row, std::ptrdiff_t pitch,
              int x, int width, int height) {
    if (width <= 0 || height <= 0)
        return;
    const int in = Stride(argbPitch), stride = Stride(pitch);
    switch (f) {
    case Format::Rgb32:
        libyuv::ARGBCopy(argb, in, row + 4 * x, stride, width, height);
        return;
    case Format::Rgb24:
        libyuv::ARGBToRGB24(argb, in, row + 3 * x, stride, width, height);
        return;
    case Format::Rgb16:
        libyuv::ARGBToRGB565(argb, in, row + 2 * x, stride, width, height);
        return;
    case Format::Rgb15:
        libyuv::ARGBToARGB1555(argb, in, row + 2 * x, stride, width, height);
        // The top bit of a 15-bit pixel is unused, not alpha: it stays clear.
        for (int y = 0; y < height; ++y) {
            std::uint8_t* p = row + y * pitch + 2 * x;
            for (int i = 0; i < width; ++i)
                p[2 * i + 1] &= 0x7F;
        }
        return;
    case Format::Raw8:
        libyuv::ARGBToJ400(argb, in, row + x, stride, width, height);
        return;
    default: {
        // Both ends must fall on pair borders, or libyuv would overwrite the luma of a pixel
        // outside the run.
        if (!(x & 1) && !(width & 1)) {
            libyuv::ARGBToYUY2(argb, in, row + 2 * x, stride, width, height);
            return;
        }
        // Pixels sharing a pair with pixels outside: converted aside, then stored pixel by pixel.
        thread_local std::vector<std::uint8_t> yuvRow;
        std::uint8_t* scratch = Scratch(yuvRow, 4 * ((static_cast<std::size_t>(width) + 1) / 2));
        for (int y = 0; y < height; ++y) {
            libyuv::ARGBToYUY2(argb + y * argbPitch, 0, scratch, 0, width, 1);
            StoreYuvPixels(row + y * pitch, x, width, scratch, 0);
        }
        return;
    }
    }
}

void ReadRow(Format f, const std::uint8_t* row, int x, int count, std::uint32_t* out) {
    ToArgb(f, row, 0, x, count, 1, reinterpret_cast<std::uint8_t*>(out), 0);
}

void WriteRow(Format f, std::uint8_t* row, int x, int count, const std::uint32_t* in) {
    FromArgb(f, reinterpret_cast<const std::uint8_t*>(in), 0, row, 0, x, count, 1);
}

std::uint32_t PhysicalToRgb(Format f, DWORD value) {
    // The value as the first pixel of a row (a whole macropixel for packed YUV).
    std::uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    // Two pixels of room, since a packed YUV value yields both pixels of its pair; the first is
    // the answer. For Rgb16, 0xF800 becomes 0xFF0000.
    std::uint32_t rgb[2] = {};
    ToArgb(f, bytes, 0, 0, IsPackedYuv(f) ? 2 : 1, 1, reinterpret_cast<std::uint8_t*>(rgb), 0);
    return rgb[0] & 0xFFFFFF;
}

DWORD RgbToPhysical(Format f, std::uint32_t rgb) {
    const std::uint32_t pixels[2] = {rgb, rgb};
    // Starts at zero because formats narrower than four bytes fill only the low bytes.
    DWORD value = 0;
    FromArgb(f, reinterpret_cast<const std::uint8_t*>(pixels), 0, reinterpret_cast<std::uint8_t*>(&value), 0, 0,
             IsPackedYuv(f) ? 2 : 1, 1);
    // Rgb32 is copied with its X byte, which must not take part when values are compared.
    return f == Format::Rgb32 ? value & 0xFFFFFF : value;
}

} // namespace telvio::ddraw
