// The decoder's picture controls over whole pictures: rows a picture repeats are worked once, and every row still
// comes out as it does on its own.
#include "sim/board/PictureControls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace telvio::sim {
namespace {

TEST(PictureControls, EachRowComesOutAsItDoesAloneWhereRowsRepeat) {
    constexpr int kWidth = 38, kHeight = 9;
    // Rows by what they show: runs of one row, a row that differs from the one above only in its last byte or its
    // first, and a row that shows again what the rows before the last did.
    const int shows[kHeight] = {0, 0, 0, 1, 2, 2, 3, 0, 0};
    const PictureControls cases[] = {{-1, -1, -1, -1}, {20, 40, -30, 17}, {-128, 127, 127, -128}};
    for (const PixelFormat format : {PixelFormat::Yuy2, PixelFormat::Rgb32}) {
        const int bytes = format == PixelFormat::Yuy2 ? 2 : 4;
        const std::ptrdiff_t pitch = kWidth * bytes + 12;
        std::vector<std::vector<std::uint8_t>> looks(4, std::vector<std::uint8_t>(kWidth * bytes));
        for (std::size_t i = 0; i < looks[0].size(); ++i)
            looks[0][i] = looks[1][i] = looks[2][i] = looks[3][i] = static_cast<std::uint8_t>(i * 37 + 11);
        looks[1].back() ^= 0x40;
        looks[2] = looks[1];
        looks[2].front() ^= 0x21;
        looks[3][looks[3].size() / 2] ^= 0x80;
        for (const PictureControls& c : cases) {
            SCOPED_TRACE(std::string(format == PixelFormat::Yuy2 ? "YUY2" : "RGB32") + " controls " +
                         std::to_string(c.brightness) + "," + std::to_string(c.contrast) + "," +
                         std::to_string(c.saturation) + "," + std::to_string(c.hue));
            std::vector<std::uint8_t> image(static_cast<std::size_t>(pitch) * kHeight, 0xEE);
            for (int r = 0; r < kHeight; ++r)
                std::memcpy(image.data() + r * pitch, looks[shows[r]].data(), looks[shows[r]].size());
            ApplyPictureControls(c, {image.data(), kWidth, kHeight, pitch, format});
            for (int r = 0; r < kHeight; ++r) {
                std::vector<std::uint8_t> alone = looks[shows[r]];
                ApplyPictureControls(c, {alone.data(), kWidth, 1, static_cast<std::ptrdiff_t>(alone.size()), format});
                ASSERT_NE(alone, looks[shows[r]]) << "the controls change the row";
                const std::uint8_t* row = image.data() + r * pitch;
                EXPECT_EQ(std::vector<std::uint8_t>(row, row + alone.size()), alone) << "row " << r;
                EXPECT_EQ(std::vector<std::uint8_t>(row + alone.size(), row + pitch),
                          std::vector<std::uint8_t>(12, 0xEE))
                    << "past row " << r;
            }
        }
    }
}

} // namespace
} // namespace telvio::sim
