/*
 * Reads the bytes of an icon file into separate images, each with its size, depth and a copy of
 * its DIB. The directory is checked first, then each entry in turn: its place in the file, its
 * header, and the byte count its size and depth call for. Width, height and depth come from the
 * DIB header, not from the directory entry. The first failed check ends the whole read.
 */
#include "IconFile.h"

namespace rc {

namespace {

constexpr std::size_t kDirectory = 6, kEntry = 16, kInfoHeader = 40;
constexpr std::uint32_t kMaxImages = 64, kMaxSide = 256;

} // namespace

bool ReadIconFile(const std::vector<std::uint8_t>& f, std::vector<IconImage>& images, std::string& error) {
    // Little-endian reads with no bounds check of their own, so the bytes must be known to exist
    // before either is called.
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(f[at] | (f[at + 1] << 8)); };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    // Clears the list as well, so images accepted before the failure are not left for the caller.
    auto fail = [&](const std::string& why) {
        error = why;
        images.clear();
        return false;
    };
    images.clear();
    if (f.size() < kDirectory || u16(0) != 0 || u16(2) != 1)
        return fail("not an icon file");
    const std::uint32_t count = u16(4);
    if (count == 0)
        return fail("no images");
    if (count > kMaxImages)
        return fail("more than 64 images");
    if (kDirectory + kEntry * count > f.size())
        return fail("truncated directory");
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = kDirectory + kEntry * i;
        const std::uint32_t size = u32(e + 8), at = u32(e + 12);
        // Subtracts instead of adding, since at + size could wrap in 32 bits: 0xFFFFFFF0 + 0x20
        // would come out as 0x10 and pass.
        if (at > f.size() || size > f.size() - at)
            return fail("image " + std::to_string(i + 1) + " lies outside the file");
        if (size >= 8 && f[at] == 0x89 && f[at + 1] == 'P' && f[at + 2] == 'N' && f[at + 3] == 'G')
            return fail("image " + std::to_string(i + 1) + " is PNG-compressed; only DIB images are supported");
        // The header reads below reach byte 36 of the image, so they depend on this check.
        if (size < kInfoHeader)
            return fail("image " + std::to_string(i + 1) + " is too short");
        const std::uint32_t headerSize = u32(at), planes = u16(at + 12), bpp = u16(at + 14);
        const std::uint32_t compression = u32(at + 16), used = u32(at + 32);
        // Read as signed so that negative sizes are refused. The height covers both masks and must
        // be even: 64 means a picture 32 rows high.
        const auto width = static_cast<std::int32_t>(u32(at + 4)), height = static_cast<std::int32_t>(u32(at + 8));
        const std::string which = "image " + std::to_string(i + 1) + ": ";
        if (headerSize < kInfoHeader || headerSize > 124 || headerSize > size)
            return fail(which + "unsupported header");
        if (width <= 0 || static_cast<std::uint32_t>(width) > kMaxSide || height <= 0 || height % 2 != 0 ||
            static_cast<std::uint32_t>(height / 2) > kMaxSide)
            return fail(which + "bad size");
        if (planes != 1 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32))
            return fail(which + "unsupported depth");
        if (compression != 0)
            return fail(which + "compressed images are not supported");
        if (bpp <= 8 && used > (1u << bpp))
            return fail(which + "too many colours");
        // A zero count in the header means the full palette for the depth, such as 16 colours at 4
        // bits.
        const std::size_t palette = bpp <= 8 ? (used ? used : 1u << bpp) : 0;
        const std::size_t rows = static_cast<std::size_t>(height / 2);
        // Rows are padded to 4 bytes. A 32x32 picture at 4 bits takes 16 * 32 = 512 bytes here and
        // 4 * 32 = 128 for the AND mask; with 40 for the header and 64 for 16 colours, that needs
        // 744 bytes.
        const std::size_t xorBytes = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4 * rows;
        const std::size_t andBytes = (static_cast<std::size_t>(width) + 31) / 32 * 4 * rows;
        const std::size_t needed = headerSize + palette * 4 + xorBytes + andBytes;
        if (needed > size)
            return fail(which + "truncated");
        IconImage image;
        image.width = static_cast<std::uint32_t>(width);
        image.height = static_cast<std::uint32_t>(height / 2);
        image.colours = palette >= 256 ? 0 : static_cast<std::uint32_t>(palette);
        image.bitCount = bpp;
        // Copies only the computed length, so surplus bytes the entry claims after the AND mask
        // are dropped.
        image.dib.assign(f.begin() + at, f.begin() + static_cast<std::ptrdiff_t>(at + needed));
        images.push_back(std::move(image));
    }
    return true;
}

} // namespace rc
