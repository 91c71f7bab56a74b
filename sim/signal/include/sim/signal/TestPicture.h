// The moving test picture of a station.
//
// Top: colour bars (75 %), in an order that differs per station. Then a band where a white block moves
// one step per field. Below, on the station's background colour, three lines of text in the built-in font:
// the station's name, the time of day with hundredths, and the frame counter. The picture is laid out in
// fractions of its size, so it renders into any buffer size, as one field or as an interlaced frame.
#pragma once

#include "sim/signal/FieldTime.h"
#include "sim/signal/World.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvio::sim {

enum class PixelFormat {
    Yuy2,  // 4:2:2, bytes Y0 U Y1 V per pixel pair (BT.601 levels: black 16, white 235)
    Rgb32, // bytes B G R 0 per pixel
};

enum class PictureForm {
    Field, // the lines of one field, at the buffer's height
    Frame, // two fields interleaved: the field of even index on even rows, the next one on odd rows
};

struct PictureBuffer {
    std::uint8_t* data = nullptr;
    int width = 0;            // pixels; even for YUY2
    int height = 0;           // rows
    std::ptrdiff_t pitch = 0; // bytes from one row to the next
    PixelFormat format = PixelFormat::Yuy2;
};

// A 4:2:2 picture as three planes (Y of width bytes a row, U and V of width / 2), given row by row: row r of
// plane p is rows[p][r]. A row that shows what the row above it shows shares that row's bytes, so a picture
// is made without copying its repeated rows. The storage is kept from call to call.
struct PlanarPicture {
    int width = 0;
    int height = 0;
    std::array<std::vector<const std::uint8_t*>, 3> rows;
    std::array<std::vector<std::uint8_t>, 3> storage;
};

class TestPicture {
public:
    static constexpr int kTextLines = 3;
    static constexpr std::size_t kMaxTextLength = 16;

    // Renders the station's picture at a field time (Field form: that field; Frame form: the frame the
    // field belongs to). noise adds that much random luma (0-254); 255 or a noise-only station gives snow.
    // False, with nothing written, when the buffer cannot hold the picture.
    static bool Render(const Station& station, const FieldTime& time, PictureForm form, const PictureBuffer& out,
                       int noise = 0);

    // Snow: what a receiver shows with no picture.
    static bool RenderSnow(std::uint64_t field, PictureForm form, const PictureBuffer& out);

    // The same pictures as planes: byte for byte what the YUY2 picture of that size holds (its Y, and its U
    // and V of each pixel pair). False when the size cannot be made (width odd or under 2, or too large).
    static bool RenderPlanes(const Station& station, const FieldTime& time, PictureForm form, int width, int height,
                             PlanarPicture* out, int noise = 0);
    static bool RenderSnowPlanes(std::uint64_t field, PictureForm form, int width, int height, PlanarPicture* out);

    // The text lines of a field: the name, "HH:MM:SS.hh" and "FRAME nnnnnnn"; both fields of a frame show
    // the time of the frame's first field.
    static std::array<std::string, kTextLines> TextLines(const Station& station, const FieldTime& time);

    // Reads a text line back from a picture rendered at this buffer's size and form (for a Field picture,
    // parity tells which field it is); characters the font does not know read as '?', trailing spaces
    // are dropped.
    static std::string ReadText(const PictureBuffer& picture, PictureForm form, int parity, int line);
};

} // namespace telvio::sim
