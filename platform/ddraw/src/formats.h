// The pixel formats of the display card's surfaces, and rows converted to and from 32-bit RGB (bytes B G R X).
#pragma once

#include "ddraw/ddraw.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace telvio::ddraw {

enum class Format { Rgb15, Rgb16, Rgb24, Rgb32, Yuy2, Vkl0, Vkl1, Vkl4, Raw8 };

inline constexpr DWORD kFourCcYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
inline constexpr DWORD kFourCcVkl0 = MAKEFOURCC('V', 'K', 'L', '0');
inline constexpr DWORD kFourCcVkl1 = MAKEFOURCC('V', 'K', 'L', '1');
inline constexpr DWORD kFourCcVkl4 = MAKEFOURCC('V', 'K', 'L', '4');
inline constexpr DWORD kFourCcRaw8 = MAKEFOURCC('R', 'A', 'W', '8');

int BytesPerPixel(Format f);
bool IsRgb(Format f);
bool IsPackedYuv(Format f); // two pixels in four bytes: Y0 U Y1 V
std::optional<Format> FormatFromPixelFormat(const DDPIXELFORMAT& pf);
std::optional<Format> FormatForDepth(int bitsPerPixel);
DDPIXELFORMAT PixelFormatOf(Format f);

// A pixel value of the format (as a colour key or fill colour gives it) as 32-bit RGB, and back.
std::uint32_t PhysicalToRgb(Format f, DWORD value);
DWORD RgbToPhysical(Format f, std::uint32_t rgb);

// Pixel conversions, all through libyuv. 32-bit RGB is in memory B, G, R, X (libyuv's "ARGB"); the X byte a
// conversion writes is not defined. BT.601 studio levels for YUV. Pitches may be negative (bottom-up rows).
// `width` x `height` pixels from pixel `x` of the rows at `row` into 32-bit RGB at `argb`, and back.
void ToArgb(Format f, const std::uint8_t* row, std::ptrdiff_t pitch, int x, int width, int height, std::uint8_t* argb,
            std::ptrdiff_t argbPitch);
// Into packed YUV, a pair that also holds a pixel outside the run keeps that pixel's luma and takes the chroma of
// the run's pixel in it.
void FromArgb(Format f, const std::uint8_t* argb, std::ptrdiff_t argbPitch, std::uint8_t* row, std::ptrdiff_t pitch,
              int x, int width, int height);
// `count` packed-YUV pixels from pixel `first` of `from` into a row from pixel `x`: a pair the run only partly
// covers keeps its other pixel's luma and takes the chroma of the run's pixel last written into it.
void StoreYuvPixels(std::uint8_t* row, int x, int count, const std::uint8_t* from, int first);

// One row of `count` pixels from pixel `x` (X bytes not defined), and back.
void ReadRow(Format f, const std::uint8_t* row, int x, int count, std::uint32_t* out);
void WriteRow(Format f, std::uint8_t* row, int x, int count, const std::uint32_t* in);

} // namespace telvio::ddraw
