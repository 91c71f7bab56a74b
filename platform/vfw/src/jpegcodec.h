// JPEG coding of frames for the built-in MJPEG compressor ("MJPG" and the card's two-field "dmb1").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace telvio::vfw {

// Pixel layouts the codec reads and writes.
enum class Pixels { Bgr24, Bgrx32, Yuy2 };

struct Picture {
    std::uint8_t* data;
    int width;
    int height;            // lines
    std::ptrdiff_t stride; // bytes from one line to the next in top-down order (negative for bottom-up DIBs)
    std::uint8_t* TopLine() const { return data; }
    Pixels pixels;
};

// Compresses lines first, first+step, ... of the picture as one JPEG image. `app0` (when given, 14 bytes) is
// written as an APP0 segment right after SOI instead of the JFIF header.
bool EncodeJpeg(const Picture& picture, int firstLine, int lineStep, int quality, const std::uint8_t* app0,
                std::vector<std::uint8_t>& out);

// Decodes one JPEG image into lines first, first+step, ... of the picture (BGR or BGRX only). The image must be
// the picture's width and at most its lines / step; with `doubleLines` each decoded line fills two.
// False on a corrupt image or a size that does not fit.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, const Picture& picture, int firstLine, int lineStep,
                bool doubleLines, int* imageHeight);

// Reads the size of a JPEG image without decoding it.
bool JpegSize(const std::uint8_t* data, std::size_t size, int* width, int* height);

} // namespace telvio::vfw
