// The codec's decoder gives, for every 4:2:2 field, exactly the YUY2 the library's general decoding path gives
// (upsampled chroma, each pair's two samples averaged), whatever the width: the board's own fields and
// library-made pictures of odd and tiny widths.
#include "sim/board/MjpegCoder.h"
#include "sim/signal/TestPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace telvio::sim {
namespace {

// A picture with edges and gradients in every plane, so each chroma neighbour counts.
std::vector<std::uint8_t> Yuy2Picture(int width, int lines) {
    // YUY2 takes two bytes a pixel, so a row is width * 2 bytes with no padding; the caller's
    // pitch must say the same.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * 2 * static_cast<std::size_t>(lines));
    // The fixed seed gives the same picture on every run, so a failing byte position can be
    // reproduced.
    std::uint32_t seed = 12345;
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < width; ++x) {
            // The generator relies on unsigned arithmetic wrapping modulo 2^32.
            seed = seed * 1103515245u + 12345u;
            std::uint8_t* o = p.data() + (static_cast<std::size_t>(y) * width + x) * 2;
            // The top four bits of the seed add 0 to 15 of noise. The largest sum is 16 + 219 + 15
            // = 250, so the narrowing to a byte never wraps.
            o[0] = static_cast<std::uint8_t>(16 + (x * 7 + y * 3) % 220 + (seed >> 28));
            // Even x carries Cb and odd x Cr. Every third pair takes a low value of 40 to 89 and
            // the others 111 to 200, so neighbouring chroma samples differ sharply: on row 0, x =
            // 4 gives 180 and x = 6 gives 40. A decoder that blended the wrong neighbour would
            // show at once.
            o[1] = static_cast<std::uint8_t>((x / 2) % 3 == 0 ? 40 + y % 50 : 200 - (x * 5) % 90);
        }
    return p;
}

// An RGB picture coded by the library itself with 2x1 chroma sampling (any width).
std::vector<std::uint8_t> LibraryJpeg(int width, int lines) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(lines));
    // Green is stepped by 91 a pixel and the other two by 13, so the channels drift apart and the
    // converted chroma planes are not flat.
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((i * 37 + (i / 3) * (i % 3 == 1 ? 91 : 13)) & 0xFF);
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    // The error manager goes in before the create call, which may already report through it. The
    // standard one ends the process on a fatal error, so a library failure here stops the whole
    // test program instead of failing one case.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // With a null buffer the library allocates the output itself and enlarges it as needed; the
    // final pointer and length are stored when compression finishes.
    jpeg_mem_dest(&c, &buffer, &length);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(lines);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first. They also choose 2x2
    // chroma sampling, so the factors below must come after this call or they would be
    // overwritten.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // The chroma components keep their default factors of 1x1, so luma at 2x1 halves chroma across
    // the row only, which is 4:2:2.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = rgb.data() + static_cast<std::size_t>(c.next_scanline) * width * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The bytes are copied out only after the finish call has flushed them; the buffer belongs to
    // the caller and outlives the compressor, hence the free.
    std::vector<std::uint8_t> out(buffer, buffer + length);
    std::free(buffer);
    return out;
}

// The library's general path: YCbCr rows with upsampled chroma, each pair's chroma averaged.
std::vector<std::uint8_t> ReferenceYuy2(const std::vector<std::uint8_t>& jpeg, int* width, int* lines) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr errors{};
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    // Asking for YCbCr skips the conversion to RGB, whose rounding would spoil a byte-for-byte
    // comparison. Fancy upsampling stays at its default, on, so chroma is blended between
    // neighbours.
    d.out_color_space = JCS_YCbCr;
    // The inverse transform is named because the library's other methods round differently, and
    // the comparison allows no tolerance.
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    const int w = static_cast<int>(d.output_width), h = static_cast<int>(d.output_height);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    // YUY2 holds whole pairs, so an odd width loses its last column: 17 pixels become 16, a pitch
    // of 32 bytes.
    const std::size_t pitch = static_cast<std::size_t>(w & ~1) * 2;
    std::vector<std::uint8_t> out(pitch * static_cast<std::size_t>(h));
    while (d.output_scanline < d.output_height) {
        // The row number is taken before the read, which advances output_scanline.
        const std::size_t y = d.output_scanline;
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (int x = 0; x + 1 < w; x += 2) {
            const std::uint8_t* a = row.data() + 3 * x;
            std::uint8_t* o = out.data() + y * pitch + 2 * x;
            o[0] = a[0];
            // Halves round up: Cb values of 100 and 101 give 101.
            o[1] = static_cast<std::uint8_t>((a[1] + a[4] + 1) / 2);
            o[2] = a[3];
            o[3] = static_cast<std::uint8_t>((a[2] + a[5] + 1) / 2);
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    *width = w & ~1;
    *lines = h;
    return out;
}

// The library's full-range samples at video levels (luma 16-235, chroma 16-240), as the coder gives them.
void ToVideoLevels(std::vector<std::uint8_t>* yuy2) {
    // Even bytes are luma and odd ones chroma. Luma 255 becomes 235; chroma 0 becomes 15.56,
    // rounded to 16, and 255 becomes 239.56, rounded to 240. The pair average was already rounded
    // at full range, so the decoder must match the result of both roundings in that order.
    for (std::size_t i = 0; i < yuy2->size(); ++i) {
        const double v = (*yuy2)[i];
        (*yuy2)[i] =
            static_cast<std::uint8_t>(std::lround(i % 2 == 0 ? v * 219 / 255 + 16 : (v - 128) * 224 / 255 + 128));
    }
}

// A failed assertion returns from this helper only, so the caller's loop goes on to its next case.
void ExpectSameAsReference(MjpegCoder& coder, const std::vector<std::uint8_t>& jpeg) {
    int refWidth = 0, refLines = 0;
    std::vector<std::uint8_t> reference = ReferenceYuy2(jpeg, &refWidth, &refLines);
    ToVideoLevels(&reference);
    std::vector<std::uint8_t> decoded;
    int width = 0, lines = 0;
    ASSERT_TRUE(coder.Decode(jpeg.data(), jpeg.size(), &decoded, &width, &lines));
    EXPECT_EQ(width, refWidth);
    EXPECT_EQ(lines, refLines);
    // Equal sizes are required before the loop below indexes both buffers.
    ASSERT_EQ(decoded.size(), reference.size());
    // Differences are counted and reported once, as a large field holds hundreds of thousands of
    // bytes. Starting at the size lets the minimum find the first bad offset.
    std::size_t differing = 0, first = decoded.size();
    for (std::size_t i = 0; i < decoded.size(); ++i)
        if (decoded[i] != reference[i]) {
            ++differing;
            first = std::min(first, i);
        }
    EXPECT_EQ(differing, 0u) << "first at byte " << first;
}

TEST(MjpegCoder, DecodesItsOwnFieldsAsTheLibraryWould) {
    struct Case {
        int width, lines, scale;
        bool huffman;
    };
    // Besides full-size fields, 18 pixels is not a multiple of the 16-pixel coding unit and 9
    // lines not a multiple of 8, so partly filled blocks are covered.
    const Case cases[] = {
        {704, 240, 256, true}, {720, 288, 64, false}, {352, 240, 1024, true}, {18, 8, 256, true}, {16, 9, 256, true}};
    // One coder serves all cases, large and then small, so anything left over from an earlier size
    // would show.
    MjpegCoder coder;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.lines);
        const std::vector<std::uint8_t> picture = Yuy2Picture(c.width, c.lines);
        CodedField field;
        ASSERT_TRUE(coder.Encode(picture.data(), c.width, c.lines, c.width * 2, c.scale, c.huffman, &field));
        ExpectSameAsReference(coder, field.bytes);
    }
}

// The planes of a picture, with its repeated rows shared, code to the very field its YUY2 form codes to.
TEST(MjpegCoder, CodesAPicturesPlanesAsItsYuy2) {
    const World& world = World::Default();
    struct Case {
        const char* station;
        int width, lines, noise, scale;
        bool huffman;
    };
    const Case cases[] = {
        {"METRO 3", 704, 240, 0, 256, true},   {"VALLEY 5", 720, 288, 0, 900, false},
        {"METRO 3", 352, 240, 30, 256, true},  {"METRO 3", 100, 37, 0, 256, true},
        {"RIVER 40", 330, 100, 0, 64, true},   {"METRO 3", 16, 8, 0, 1024, true},
        {"METRO 3", 704, 243, 255, 256, true}, // snow: no row repeats
    };
    MjpegCoder coder;
    PlanarPicture planes;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.station << " " << c.width << "x" << c.lines);
        const Station& station = *world.Find(c.station);
        for (std::uint64_t field : {1001u, 1002u}) {
            std::vector<std::uint8_t> picture(static_cast<std::size_t>(c.width) * 2 * c.lines);
            ASSERT_TRUE(TestPicture::Render(station, {field}, PictureForm::Field,
                                            {picture.data(), c.width, c.lines, c.width * 2, PixelFormat::Yuy2},
                                            c.noise));
            ASSERT_TRUE(
                TestPicture::RenderPlanes(station, {field}, PictureForm::Field, c.width, c.lines, &planes, c.noise));
            CodedField fromYuy2, fromPlanes;
            ASSERT_TRUE(coder.Encode(picture.data(), c.width, c.lines, c.width * 2, c.scale, c.huffman, &fromYuy2));
            ASSERT_TRUE(coder.EncodePlanes(planes.rows[0].data(), planes.rows[1].data(), planes.rows[2].data(), c.width,
                                           c.lines, c.scale, c.huffman, &fromPlanes));
            EXPECT_EQ(fromPlanes.bytes, fromYuy2.bytes);
            // The byte comparison cannot vouch for the two reported lengths, so they are compared
            // separately.
            EXPECT_EQ(fromPlanes.headerBytes, fromYuy2.headerBytes);
            EXPECT_EQ(fromPlanes.entropyBytes, fromYuy2.entropyBytes);
            EXPECT_EQ(fromPlanes.bytes.size() % 4, 0u);
        }
    }
    // Sizes the coder refuses, as Encode refuses them.
    const std::uint8_t* const* rows = planes.rows[0].data();
    CodedField field;
    EXPECT_FALSE(coder.EncodePlanes(rows, rows, rows, 15, 240, 256, true, &field));
    EXPECT_FALSE(coder.EncodePlanes(rows, rows, rows, 704, 7, 256, true, &field));
    EXPECT_FALSE(coder.EncodePlanes(nullptr, rows, rows, 704, 240, 256, true, &field));
}

// Every video level reaches the field at the full level a JPEG reader expects (luma 16-235 and chroma 16-240
// stretched to 0-255, rounded; what lies outside clamped), from YUY2 and from planes alike. Each level fills
// whole blocks and the quantisers are all 1, so the library's reading of each block is the sample coded.
TEST(MjpegCoder, CodesEveryVideoLevelAtItsFullLevel) {
    // One level fills 16x8 pixels, which is two luma blocks and one block of each chroma plane.
    // There are 128 levels across and two rows of them, 256 in all; x = 40, y = 9 gives 128 + 2 =
    // 130.
    constexpr int kWidth = 2048, kLines = 16, kPerRow = kWidth / 16;
    auto level = [](int x, int y) { return (y / 8) * kPerRow + x / 16; };
    std::vector<std::uint8_t> yuy2(static_cast<std::size_t>(kWidth) * 2 * kLines);
    std::vector<std::uint8_t> planes[3];
    for (auto& p : planes)
        p.resize(static_cast<std::size_t>(kWidth) * kLines);
    for (int y = 0; y < kLines; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto v = static_cast<std::uint8_t>(level(x, y));
            const std::size_t at = static_cast<std::size_t>(y) * kWidth + x;
            yuy2[2 * at] = v;
            // Cr gets the mirrored level, so swapped chroma planes would be noticed.
            yuy2[2 * at + 1] = x % 2 == 0 ? v : static_cast<std::uint8_t>(255 - v);
            planes[0][at] = v;
            // Both pixels of a pair write the same chroma sample with the same value, because a
            // level never changes within 16 pixels.
            planes[1][at / 2] = v;
            planes[2][at / 2] = static_cast<std::uint8_t>(255 - v);
        }
    std::vector<const std::uint8_t*> rows[3];
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < kLines; ++y)
            rows[p].push_back(planes[p].data() + static_cast<std::size_t>(y) * (p == 0 ? kWidth : kWidth / 2));
    // Luma 16 gives 0 and 235 gives 255, while luma 0 comes to about -19 and is clamped. Chroma 16
    // gives 0.5, which rounds to 1, and 240 gives 255.5, which rounds to 256 and is clamped to
    // 255.
    auto full = [](double v, bool luma) {
        return static_cast<int>(
            std::clamp<long>(std::lround(luma ? (v - 16) * 255 / 219 : (v - 128) * 255 / 224 + 128), 0, 255));
    };
    MjpegCoder coder;
    for (const bool fromPlanes : {false, true}) {
        SCOPED_TRACE(fromPlanes ? "planes" : "yuy2");
        CodedField field;
        ASSERT_TRUE(fromPlanes ? coder.EncodePlanes(rows[0].data(), rows[1].data(), rows[2].data(), kWidth, kLines, 1,
                                                    true, &field)
                               : coder.Encode(yuy2.data(), kWidth, kLines, kWidth * 2, 1, true, &field));
        jpeg_decompress_struct d{};
        jpeg_error_mgr errors{};
        d.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, field.bytes.data(), static_cast<unsigned long>(field.bytes.size()));
        ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
        d.out_color_space = JCS_YCbCr;
        // Plain replication keeps each chroma sample as decoded; blending would mix neighbouring
        // levels at the block edges.
        d.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&d);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(kWidth) * 3);
        int wrong = 0;
        while (d.output_scanline < d.output_height) {
            const int y = static_cast<int>(d.output_scanline);
            JSAMPROW r = row.data();
            jpeg_read_scanlines(&d, &r, 1);
            for (int x = 0; x < kWidth; ++x) {
                const int v = level(x, y);
                const std::uint8_t* s = row.data() + 3 * x;
                if (s[0] != full(v, true) || s[1] != full(v, false) || s[2] != full(255 - v, false)) {
                    EXPECT_LT(++wrong, 4) << "level " << v << ": " << int(s[0]) << " " << int(s[1]) << " " << int(s[2]);
                }
            }
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
        EXPECT_EQ(wrong, 0);
    }
}

TEST(MjpegCoder, DecodesOddAndNarrowPicturesAsTheLibraryWould) {
    // Widths whose chroma plane has an odd count, two samples (not blended) or three (the least blended).
    const int sizes[][2] = {{17, 13}, {703, 240}, {3, 5}, {4, 2}, {5, 3}, {6, 1}, {33, 17}};
    MjpegCoder coder;
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1]);
        // At width 17 chroma has nine samples. The ninth belongs to the dropped column, yet it
        // still blends into pixel 15, so the decoder cannot ignore it.
        ExpectSameAsReference(coder, LibraryJpeg(size[0], size[1]));
    }
}

} // namespace
} // namespace telvio::sim
