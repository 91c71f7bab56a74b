// The pixel formats of the display card's surfaces, and rows converted to and from 32-bit RGB (bytes B G R X).
#pragma once

#include "ddraw/ddraw.h"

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

// `count` pixels starting at pixel `x` of a row. For packed YUV a row segment is widened to whole pairs.
void ReadRow(Format f, const std::uint8_t* row, int x, int count, std::uint32_t* out);
void WriteRow(Format f, std::uint8_t* row, int x, int count, const std::uint32_t* in);

} // namespace telvio::ddraw
