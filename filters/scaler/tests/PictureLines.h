// The test picture's text lines read back from a screen area that shows one whole field (either parity).
#pragma once

#include "gdi/surface.h"
#include "sim/signal/TestPicture.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace picturelines {

// The first text on the given line of the field that `accept` takes, or empty.
template <class Accept> std::string LineOn(const telvio::gdi::Surface& shot, RECT area, int line, Accept accept) {
    auto* first = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot.Row(area.top))) + 4 * area.left;
    const std::ptrdiff_t pitch =
        reinterpret_cast<const std::uint8_t*>(shot.Row(1)) - reinterpret_cast<const std::uint8_t*>(shot.Row(0));
    telvio::sim::PictureBuffer picture{first, area.right - area.left, area.bottom - area.top, pitch,
                                       telvio::sim::PixelFormat::Rgb32};
    for (int parity = 0; parity < 2; ++parity) {
        std::string text = telvio::sim::TestPicture::ReadText(picture, telvio::sim::PictureForm::Field, parity, line);
        if (accept(text))
            return text;
    }
    return {};
}

// The "FRAME nnnnnnn" line.
inline std::string FrameLineOn(const telvio::gdi::Surface& shot, RECT area) {
    return LineOn(shot, area, 2, [](const std::string& text) { return text.rfind("FRAME ", 0) == 0; });
}

// The station's name, the first text line.
inline std::string NameLineOn(const telvio::gdi::Surface& shot, RECT area) {
    return LineOn(shot, area, 0, [](const std::string& text) { return !text.empty(); });
}

inline unsigned long FrameNumber(const std::string& line) {
    return line.size() > 6 ? std::stoul(line.substr(6)) : 0;
}

} // namespace picturelines
