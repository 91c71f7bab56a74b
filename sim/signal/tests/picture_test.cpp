/*
 * Checks the test picture by drawing into memory and looking at the bytes: text is read back out
 * of the pixels, pictures of different fields and stations are compared, and the planar output is
 * held against the packed YUY2 one. Snow is judged by counting equal samples, and a table of
 * digests pins the exact bytes over many fields. The pictures come from the stations of
 * World::Default(), so a change to that world can fail these tests too. Buffers and sizes that
 * cannot be drawn must be refused.
 */
#include "sim/signal/TestPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvio::sim {
namespace {

// A picture buffer with its own memory. The 64 extra bytes at the end are guard bytes: they start
// as 0xAA, so a write past the picture shows up there.
struct Image {
    Image(int w, int h, PixelFormat f)
        : bytes(static_cast<std::size_t>(w) * h * (f == PixelFormat::Yuy2 ? 2 : 4) + 64, 0xAA),
          buffer{bytes.data(), w, h, w * (f == PixelFormat::Yuy2 ? 2 : 4), f} {}
    // Must stay declared before buffer, whose initializer takes a pointer into it. A copied Image
    // would still point at the first one's bytes.
    std::vector<std::uint8_t> bytes;
    PictureBuffer buffer;
};

// Bytes of the rows whose vertical place lies in [from, to) of the picture height.
std::vector<std::uint8_t> Rows(const Image& image, double from, double to) {
    // Both ends are cut to whole rows: with 480 rows, 0.31 to 0.37 is rows 148 up to but not
    // including 177.
    int a = static_cast<int>(from * image.buffer.height), b = static_cast<int>(to * image.buffer.height);
    return {image.bytes.begin() + a * image.buffer.pitch, image.bytes.begin() + b * image.buffer.pitch};
}

TEST(TestPicture, CarriesNameClockAndFrameCounterAtAnySizeAndForm) {
    const Station& station = *World::Default().Find("METRO 3");
    struct Case {
        int width, height;
        PixelFormat format;
        PictureForm form;
        std::uint64_t field;
    };
    // Fields 123456 and 123457 form a pair of even and odd parity at the same size; 176x72 is the
    // smallest picture whose text must still be readable.
    const Case cases[] = {
        {720, 480, PixelFormat::Yuy2, PictureForm::Frame, 123456},
        {704, 240, PixelFormat::Yuy2, PictureForm::Field, 123456},
        {704, 240, PixelFormat::Yuy2, PictureForm::Field, 123457},
        {352, 288, PixelFormat::Yuy2, PictureForm::Frame, 10},
        {320, 240, PixelFormat::Rgb32, PictureForm::Frame, 77},
        {176, 72, PixelFormat::Yuy2, PictureForm::Field, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Image image(c.width, c.height, c.format);
        FieldTime time{c.field, 12 * 3600 + 34 * 60};
        ASSERT_TRUE(TestPicture::Render(station, time, c.form, image.buffer));
        // The expected text comes from the station and time alone, while ReadText below sees only
        // pixels, so the two meet only if the drawing is right.
        auto expected = TestPicture::TextLines(station, time);
        EXPECT_EQ(expected[0], "METRO 3");
        EXPECT_EQ(expected[2].substr(0, 6), "FRAME ");
        int parity = static_cast<int>(c.field & 1);
        for (int line = 0; line < TestPicture::kTextLines; ++line)
            EXPECT_EQ(TestPicture::ReadText(image.buffer, c.form, parity, line), expected[line]) << line;
        // Nothing is written past the picture.
        EXPECT_EQ(image.bytes.back(), 0xAA);
    }
    // The clock: hundredths of the time of day at the field.
    auto text = TestPicture::TextLines(station, {60000, 3600});
    // 60000 * 1001 / 60000 = 1001 s, or 16 min 41 s, on top of the 3600 s the clock starts from.
    EXPECT_EQ(text[1], "01:16:41.00"); // 60000 fields at 59.94 Hz are 1001 s
    // Two fields make a frame, so field 60000 is frame 30000, padded to seven digits.
    EXPECT_EQ(text[2], "FRAME 0030000");
}

TEST(TestPicture, MovesFromFieldToFieldAndDiffersPerStation) {
    const World& world = World::Default();
    const Station& metro = *world.Find("METRO 3");
    const Station& valley = *world.Find("VALLEY 5");
    Image a(720, 480, PixelFormat::Yuy2), b(720, 480, PixelFormat::Yuy2), c(720, 480, PixelFormat::Yuy2),
        again(720, 480, PixelFormat::Yuy2);
    // Fields 1000 and 1002 are two apart because the form is a whole frame: 1001 would belong to
    // the same frame as 1000.
    ASSERT_TRUE(TestPicture::Render(metro, {1000}, PictureForm::Frame, a.buffer));
    ASSERT_TRUE(TestPicture::Render(metro, {1002}, PictureForm::Frame, b.buffer));
    ASSERT_TRUE(TestPicture::Render(valley, {1000}, PictureForm::Frame, c.buffer));
    ASSERT_TRUE(TestPicture::Render(metro, {1000}, PictureForm::Frame, again.buffer));
    EXPECT_EQ(a.bytes, again.bytes); // the same field always looks the same
    // The next frame: the bars stay, the moving block moves.
    EXPECT_EQ(Rows(a, 0.0, 0.29), Rows(b, 0.0, 0.29));
    // The block lies in this band. The gap between 0.29 and 0.31 keeps the edge between bars and
    // block out of both comparisons.
    EXPECT_NE(Rows(a, 0.31, 0.37), Rows(b, 0.31, 0.37));
    EXPECT_NE(a.bytes, b.bytes);
    // Another station: other bar order, other background, other name.
    EXPECT_NE(Rows(a, 0.0, 0.29), Rows(c, 0.0, 0.29));
    // A band below the block, where the two stations' backgrounds differ.
    EXPECT_NE(Rows(a, 0.5, 0.55), Rows(c, 0.5, 0.55));
    EXPECT_EQ(TestPicture::ReadText(c.buffer, PictureForm::Frame, 0, 0), "VALLEY 5");

    // Noise changes the picture but leaves the name readable; a noise-only carrier is snow.
    Image noisy(720, 480, PixelFormat::Yuy2), snow(720, 480, PixelFormat::Yuy2);
    // The last argument is the noise level; the calls above leave it out and get a clean picture.
    ASSERT_TRUE(TestPicture::Render(metro, {1000}, PictureForm::Frame, noisy.buffer, 40));
    EXPECT_NE(noisy.bytes, a.bytes);
    EXPECT_EQ(TestPicture::ReadText(noisy.buffer, PictureForm::Frame, 0, 0), "METRO 3");
    const Station* carrier = world.AtFrequency(193'250'000);
    ASSERT_TRUE(carrier && carrier->noiseOnly);
    // No noise level is passed: the station being noise-only is enough to turn the picture into
    // snow, so no name can be read.
    ASSERT_TRUE(TestPicture::Render(*carrier, {1000}, PictureForm::Frame, snow.buffer));
    EXPECT_NE(TestPicture::ReadText(snow.buffer, PictureForm::Frame, 0, 0), "METRO 3");
}

// Takes the packed picture from Render as the reference, splits each of its rows into Y, U and V,
// and compares them with the rows RenderPlanes points to.
TEST(TestPicture, PlanesHoldTheYuy2PicturesSamplesAndShareRepeatedRows) {
    const World& world = World::Default();
    const Station* carrier = world.AtFrequency(193'250'000);
    ASSERT_TRUE(carrier && carrier->noiseOnly);
    struct Case {
        const Station* station;
        int width, height, noise;
        PictureForm form;
        std::uint64_t field;
    };
    // The sizes grow and then shrink, so the reused planes must not keep rows or dimensions of the
    // case before. Heights 243 and 37 are odd, and 2x1 is a single pixel pair.
    const Case cases[] = {
        {world.Find("METRO 3"), 704, 240, 0, PictureForm::Field, 123457},
        {world.Find("VALLEY 5"), 720, 480, 0, PictureForm::Frame, 1000},
        {world.Find("METRO 3"), 352, 243, 40, PictureForm::Field, 77},
        {carrier, 100, 37, 0, PictureForm::Field, 5},
        {world.Find("METRO 3"), 2, 1, 0, PictureForm::Field, 9},
    };
    PlanarPicture planes; // kept over the cases, as a caller keeps it from field to field
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Image image(c.width, c.height, PixelFormat::Yuy2);
        ASSERT_TRUE(TestPicture::Render(*c.station, {c.field}, c.form, image.buffer, c.noise));
        ASSERT_TRUE(TestPicture::RenderPlanes(*c.station, {c.field}, c.form, c.width, c.height, &planes, c.noise));
        ASSERT_EQ(planes.width, c.width);
        ASSERT_EQ(planes.height, c.height);
        int shared = 0;
        for (int row = 0; row < c.height; ++row) {
            const std::uint8_t* in = image.bytes.data() + static_cast<std::ptrdiff_t>(row) * image.buffer.pitch;
            std::vector<std::uint8_t> y, u, v;
            // YUY2 stores two pixels as Y0 U Y1 V. For x = 2 the pair starts at byte 4: luma at 4
            // and 6, U at 5, V at 7. That is why the U and V rows are half as wide.
            for (int x = 0; x < c.width; x += 2) {
                y.insert(y.end(), {in[2 * x], in[2 * x + 2]});
                u.push_back(in[2 * x + 1]);
                v.push_back(in[2 * x + 3]);
            }
            const auto r = static_cast<std::size_t>(row);
            ASSERT_EQ(std::vector<std::uint8_t>(planes.rows[0][r], planes.rows[0][r] + c.width), y) << row;
            ASSERT_EQ(std::vector<std::uint8_t>(planes.rows[1][r], planes.rows[1][r] + c.width / 2), u) << row;
            ASSERT_EQ(std::vector<std::uint8_t>(planes.rows[2][r], planes.rows[2][r] + c.width / 2), v) << row;
            // Compares the row pointers, not the samples: it counts rows that use the same memory
            // as the row above.
            shared += row > 0 && planes.rows[0][r] == planes.rows[0][r - 1];
        }
        // A clean picture repeats most of its rows; noise and snow repeat none.
        if (c.noise == 0 && !c.station->noiseOnly && c.height > 200) {
            // At 704x240 more than 120 rows must be shared. The height limit leaves out the 2x1
            // picture, which has no row above to share.
            EXPECT_GT(shared, c.height / 2);
        } else if (c.noise > 0 || c.station->noiseOnly) {
            EXPECT_EQ(shared, 0);
        }
    }
    // Sizes no 4:2:2 picture has are refused.
    const Station& station = *world.Find("METRO 3");
    // An odd width, no width, no height, and a width that is even but too large.
    for (const auto& size : {std::pair{15, 16}, std::pair{0, 16}, std::pair{16, 0}, std::pair{8194, 16}})
        EXPECT_FALSE(TestPicture::RenderPlanes(station, {}, PictureForm::Field, size.first, size.second, &planes));
    EXPECT_FALSE(TestPicture::RenderSnowPlanes(0, PictureForm::Field, 15, 16, &planes));
    EXPECT_FALSE(TestPicture::RenderPlanes(station, {}, PictureForm::Field, 16, 16, nullptr));
}

// Snow moves: no field shows the rows of another, no row repeats the one above, and it spans the luma range; the
// same field renders alike in YUY2 and as grey RGB.
TEST(TestPicture, SnowChangesFromFieldToFieldAndRowToRowAlikeInEachForm) {
    // The picture is large so that the counts below are steady: 245'760 samples, of which fewer
    // than 12'288 may match the next field.
    constexpr int kWidth = 1024, kHeight = 240;
    Image first(kWidth, kHeight, PixelFormat::Yuy2), next(kWidth, kHeight, PixelFormat::Yuy2);
    Image rgb(kWidth, kHeight, PixelFormat::Rgb32);
    ASSERT_TRUE(TestPicture::RenderSnow(500, PictureForm::Field, first.buffer));
    ASSERT_TRUE(TestPicture::RenderSnow(501, PictureForm::Field, next.buffer));
    ASSERT_TRUE(TestPicture::RenderSnow(500, PictureForm::Field, rgb.buffer));
    // Luma is every second byte of a YUY2 row, so pixel x is at 2 * x.
    const auto luma = [](const Image& image, int x, int row) { return image.bytes[row * image.buffer.pitch + 2 * x]; };
    int same = 0, lowest = 255, highest = 0;
    for (int row = 0; row < kHeight; ++row) {
        int sameAsAbove = 0;
        for (int x = 0; x < kWidth; ++x) {
            const int y = luma(first, x, row);
            same += y == luma(next, x, row);
            // Chance alone makes some neighbours equal, so the test allows fewer than 51 matches
            // in a row of 1024 instead of demanding none.
            sameAsAbove += row > 0 && y == luma(first, x, row - 1);
            lowest = std::min(lowest, y);
            highest = std::max(highest, y);
            // The bytes between the luma samples are U and V; 128 in both means no colour.
            ASSERT_EQ(first.bytes[row * first.buffer.pitch + 2 * x + 1], 128) << x << "," << row;
            const std::uint8_t* p = &rgb.bytes[row * rgb.buffer.pitch + 4 * x];
            // Stretches video luma 16-235 to 0-255: 16 gives 128 >> 8 = 0 and 235 gives 65390 >> 8
            // = 255. Snow also goes outside that range, hence the clamp.
            const int grey = std::clamp((298 * (y - 16) + 128) >> 8, 0, 255);
            ASSERT_TRUE(p[0] == grey && p[1] == grey && p[2] == grey && p[3] == 0) << x << "," << row;
        }
        EXPECT_LT(sameAsAbove, kWidth / 20) << row;
    }
    EXPECT_LT(same, kWidth * kHeight / 20);
    EXPECT_LE(lowest, 20);
    EXPECT_GE(highest, 230);
}

// A picture's bytes as one number (FNV-1a over 8-byte words), so a table can hold what each case drew.
struct Digest {
    std::uint64_t value = 0xCBF29CE484222325ULL;
    void Add(const std::uint8_t* p, std::size_t n) {
        std::size_t i = 0;
        // Whole words are mixed first and the last n % 8 bytes one by one. The result therefore
        // depends on how the data is cut into Add calls, and on the machine's byte order; changing
        // either means new digests in the table.
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            value = (value ^ word) * 0x100000001B3ULL;
        }
        for (; i < n; ++i)
            value = (value ^ p[i]) * 0x100000001B3ULL;
    }
};

// The pictures stay byte for byte what they were when the digests were taken: every station, the block at each
// place of its cycle and the clock and counter at many times, in each size, form and format, clean and noisy.
TEST(TestPicture, DrawsTheSameBytesAsBeforeOverManyFields) {
    struct Case {
        int width, height;
        PixelFormat format;
        PictureForm form;
        int noise;
        std::uint64_t yuy2OrRgb, planes; // planes: YUY2 only
    };
    const Case cases[] = {
        {704, 240, PixelFormat::Yuy2, PictureForm::Field, 0, 0x37C30149DA706B6CULL, 0x97632B108F8729BBULL},
        {720, 480, PixelFormat::Yuy2, PictureForm::Frame, 0, 0x2767F7D8FD5887D6ULL, 0xB6550DA7B0DFA253ULL},
        {352, 243, PixelFormat::Yuy2, PictureForm::Field, 0, 0x4A592E6B33AA0425ULL, 0x1EB7C8D121B38F22ULL},
        {640, 480, PixelFormat::Rgb32, PictureForm::Frame, 0, 0xB8E5DF4B1555C40BULL, 0},
        {13, 7, PixelFormat::Rgb32, PictureForm::Field, 0, 0x0D471EF7EF8DD728ULL, 0},
        {2, 1, PixelFormat::Yuy2, PictureForm::Field, 0, 0xA77A13E12FE72D65ULL, 0x80F1FB0B19F55DC5ULL},
        {1000, 90, PixelFormat::Yuy2, PictureForm::Field, 0, 0x68ED4B5DAD13F3DCULL, 0x0C1DD89EAC5A7323ULL},
        {176, 144, PixelFormat::Yuy2, PictureForm::Field, 30, 0x305751CAC0E26324ULL, 0xDE5F9262AEFD86B5ULL},
    };
    PlanarPicture planes;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " noise " + std::to_string(c.noise));
        Image image(c.width, c.height, c.format);
        // One digest runs over all stations and fields of a case, so their order counts, and a
        // mismatch tells which case changed but not which field.
        Digest packed, planar;
        // Adding, removing or reordering stations in the default world changes every digest below.
        for (const Station& station : World::Default().Stations()) {
            if (station.noiseOnly)
                continue;
            // For n = 0, 1, 2, 3 the fields are 0, 1'007'922, 2'015'844 and 23'757, and the
            // clock's starting hour moves on by one each time, wrapping after 24.
            for (std::uint64_t n = 0; n < 60; ++n) {
                // Consecutive fields move the block through its cycle; the large steps change every digit.
                const FieldTime time{n * 7919 + (n % 3) * 1000003, 3600 * static_cast<std::int64_t>(n % 24)};
                ASSERT_TRUE(TestPicture::Render(station, time, c.form, image.buffer, c.noise));
                // The size includes the guard bytes, so a write past the picture changes the
                // digest as well.
                packed.Add(image.bytes.data(), image.bytes.size());
                if (c.format != PixelFormat::Yuy2)
                    continue;
                ASSERT_TRUE(TestPicture::RenderPlanes(station, time, c.form, c.width, c.height, &planes, c.noise));
                // Only the samples in use are added, row by row through the pointers: full width
                // for luma, half for U and V. Rows that share memory are added again each time, so
                // the digest does not depend on sharing.
                for (int p = 0; p < 3; ++p)
                    for (const std::uint8_t* row : planes.rows[p])
                        planar.Add(row, static_cast<std::size_t>(p == 0 ? c.width : c.width / 2));
            }
        }
        // EXPECT and not ASSERT, so one run reports the new value of every case that changed.
        EXPECT_EQ(packed.value, c.yuy2OrRgb);
        if (c.format == PixelFormat::Yuy2) {
            EXPECT_EQ(planar.value, c.planes);
        }
    }
}

TEST(TestPicture, RefusesBuffersItCannotFill) {
    const Station& station = World::Default().Stations().front();
    std::vector<std::uint8_t> bytes(4096, 0xAA);
    // Each entry breaks one rule. A row of 16 pixels needs 32 bytes in YUY2 and 64 in RGB32, so
    // pitches of 31 and 63 are one byte short.
    const PictureBuffer bad[] = {
        {nullptr, 16, 16, 32, PixelFormat::Yuy2},
        {bytes.data(), 15, 16, 32, PixelFormat::Yuy2}, // YUY2 needs pixel pairs
        {bytes.data(), 16, 16, 31, PixelFormat::Yuy2}, // pitch shorter than a row
        {bytes.data(), 16, 16, 63, PixelFormat::Rgb32},
        {bytes.data(), 0, 16, 32, PixelFormat::Yuy2},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(TestPicture::Render(station, {}, PictureForm::Frame, b));
        EXPECT_FALSE(TestPicture::RenderSnow(0, PictureForm::Field, b));
    }
    // A refused call must not have drawn anything first: every byte still has its fill value.
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(4096, 0xAA));
}

} // namespace
} // namespace telvio::sim
