// The icon file (.ico): its directory and its images, each a DIB (BITMAPINFOHEADER with the height of both
// masks, colours, the XOR bits and the AND mask). Outside data: every size is checked against the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rc {

struct IconImage {
    std::uint32_t width = 0, height = 0; // of the picture (the DIB's height is twice this)
    std::uint32_t colours = 0;           // palette entries, 0 for 256 or more
    std::uint32_t bitCount = 0;
    std::vector<std::uint8_t> dib; // header, colours, XOR bits, AND mask: exactly the image's bytes
};

// False with the reason in `error` when the file is not an icon file this compiler takes (PNG-compressed images
// are refused).
bool ReadIconFile(const std::vector<std::uint8_t>& file, std::vector<IconImage>& images, std::string& error);

} // namespace rc
