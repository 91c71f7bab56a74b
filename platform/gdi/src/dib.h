// Device-independent bitmap formats: decoding rows to 32-bit pixels and encoding them back.
#pragma once

#include "objects.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace telvio::gdi {

struct DibFormat {
    int width = 0;
    int height = 0; // rows, always positive
    bool topDown = false;
    int bpp = 0;
    DWORD compression = BI_RGB;
    DWORD masks[3] = {0, 0, 0};         // red, green, blue for 16 and 32 bpp
    std::vector<std::uint32_t> palette; // 0x00RRGGBB per index for 1, 4, 8 bpp
    size_t stride = 0;                  // bytes per row, DWORD aligned (WORD for device bitmaps)
    size_t tableBytes = 0;              // bytes behind the header in a packed DIB (colour table or masks)
    DWORD headerSize = 40;

    size_t ImageSize() const { return stride * static_cast<size_t>(height); }
    // Memory row of image row y (0 = top).
    size_t RowOffset(int y) const { return stride * static_cast<size_t>(topDown ? y : height - 1 - y); }
};

// Reads a BITMAPINFO (or core header); DIB_PAL_COLORS entries are resolved through the DC's palette.
// False with the Win32 error set when the header is not one we can draw.
bool ParseDib(const BITMAPINFO* bmi, UINT usage, const DCObj* dc, DibFormat& out);
// The format of a DIB section or of a device bitmap (WORD-aligned rows, top-down).
DibFormat FormatOf(const BitmapObj& bmp);
DibFormat DeviceFormat(int width, int height, int bpp);
std::vector<std::uint32_t> DefaultPalette(int bpp);

void DecodeRow(const DibFormat& f, const std::uint8_t* row, std::uint32_t* out, int count);

class Encoder {
public:
    explicit Encoder(const DibFormat& f) : f_(f) {}
    void Row(const std::uint32_t* in, std::uint8_t* row, int count);

private:
    std::uint8_t Nearest(std::uint32_t pixel);
    const DibFormat& f_;
    std::unordered_map<std::uint32_t, std::uint8_t> cache_;
};

// Copies a whole DIB image into a surface of its size (top row first), and back.
void DecodeImage(const DibFormat& f, const std::uint8_t* bits, Surface& out);
void EncodeImage(const DibFormat& f, const Surface& in, std::uint8_t* bits);

} // namespace telvio::gdi
