// The encoder core with every picture layout it takes: a flat colour in each layout comes back (decoded by
// ffmpeg) as that colour, so no plane order or chroma position is mixed up.
#include "codeckit/EncoderCore.h"

#include "testing/Prefix.h"
#include "testing/Probe.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using telvio::codeckit::CEncoderCore;

// The flat-colour tests use 64x48 because every layout's block fits it whole: 4x4 chroma blocks
// give 16x12 chroma planes, and runs of 8 pixels fill a row evenly.
constexpr int W = 64, H = 48;
// Three values well apart, so swapped chroma or luma read as chroma misses by far more than the
// tolerance of 4.
constexpr std::uint8_t Y = 180, U = 90, V = 170;

// Packs the first character into the lowest byte, so "YUY2" gives 0x32595559. The reference to
// five chars admits only arrays of four characters and a terminator, and the cast through unsigned
// char keeps a negative char from spreading its sign into the higher bytes.
constexpr std::uint32_t Fcc(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24);
}

// Builds a W by H picture of the flat colour by repeating the layout's smallest unit. A YUY2 unit
// is 4 bytes for 2 pixels, so 1536 units make 6144 bytes; a Y41P unit is 12 bytes for 8 pixels, so
// 384 units make 4608. An unknown name gives an empty vector, which then fails the size check in
// Encode.
std::vector<std::uint8_t> Picture(const std::string& layout) {
    std::vector<std::uint8_t> p;
    auto repeat = [&](std::initializer_list<std::uint8_t> unit, size_t times) {
        for (size_t i = 0; i < times; ++i)
            p.insert(p.end(), unit);
    };
    size_t pixels = static_cast<size_t>(W) * H;
    if (layout == "YUY2")
        repeat({Y, U, Y, V}, pixels / 2);
    else if (layout == "YVYU")
        repeat({Y, V, Y, U}, pixels / 2);
    else if (layout == "UYVY")
        repeat({U, Y, V, Y}, pixels / 2);
    else if (layout == "VYUY")
        repeat({V, Y, U, Y}, pixels / 2);
    else if (layout == "I420" || layout == "IYUV")
        repeat({Y}, pixels), repeat({U}, pixels / 4), repeat({V}, pixels / 4);
    else if (layout == "YV12")
        repeat({Y}, pixels), repeat({V}, pixels / 4), repeat({U}, pixels / 4);
    else if (layout == "YVU9")
        repeat({Y}, pixels), repeat({V}, pixels / 16), repeat({U}, pixels / 16);
    else if (layout == "Y411")
        repeat({U, Y, Y, V, Y, Y}, pixels / 4);
    else if (layout == "Y41P")
        repeat({U, Y, V, Y, U, Y, V, Y, Y, Y, Y, Y}, pixels / 8);
    return p;
}

// The first decoded picture's mean of each yuv420p plane.
bool DecodedMeans(const std::string& path, double* y, double* u, double* v) {
    // The raw picture arrives as the command's output, with the planes one after another: 3072
    // bytes of Y, then 768 of U and 768 of V.
    std::string raw =
        telvio::testing::RunCommand("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
    size_t pixels = static_cast<size_t>(W) * H;
    // A failed or short decode ends here, before the sums below could index past the end; the
    // three results are then left as they were.
    if (raw.size() < pixels * 3 / 2)
        return false;
    auto mean = [&](size_t from, size_t n) {
        double s = 0;
        // Without the cast, a platform with signed char would read 180 as -76.
        for (size_t i = 0; i < n; ++i)
            s += static_cast<unsigned char>(raw[from + i]);
        return s / static_cast<double>(n);
    };
    *y = mean(0, pixels);
    *u = mean(pixels, pixels / 4);
    *v = mean(pixels + pixels / 4, pixels / 4);
    return true;
}

// Appends each piece of the stream to the vector passed as context. The length comes in bits and
// is divided down to whole bytes, so 12 bits would add one byte.
int Collect(const std::uint8_t* data, std::int32_t bits, void* context) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    out->insert(out->end(), data, data + bits / 8);
    return 0;
}

class Layouts : public telvio::testing::PrefixTest {
protected:
    // Encodes 12 pictures and gives the decoded means.
    void Encode(std::uint32_t fourcc, int bits, const std::vector<std::uint8_t>& picture, double* y, double* u,
                double* v) {
        // Declared before the core so that it is destroyed after it: the core holds a pointer to
        // this vector for Collect.
        std::vector<std::uint8_t> stream;
        CEncoderCore core;
        core.SetMuxHandler(Collect, &stream);
        telvio::codeckit::VideoInput in;
        in.fourcc = fourcc;
        in.bitCount = bits;
        in.width = W;
        in.height = H;
        auto params = telvio::codeckit::DefaultEncoderParams();
        params.bitRate = 1000000;
        ASSERT_TRUE(core.Start(params, in, {})) << core.LastError();
        // The size must follow the fourcc and not just the bit count: the callers pass 16 bits
        // even for YVU9, whose picture is 3456 bytes where 16 bits a pixel would make 6144.
        ASSERT_EQ(static_cast<size_t>(telvio::codeckit::PictureBytes(fourcc, bits, W, H)), picture.size());
        for (int i = 0; i < 12; ++i)
            ASSERT_TRUE(core.PutVideo(picture.data(), static_cast<std::int64_t>(picture.size()), i * 333667LL));
        // Stop comes before the count and the stream are read, because the encoder can still be
        // holding pictures for its B-pictures.
        core.Stop();
        EXPECT_EQ(core.Counters().framesEncoded, 12);
        std::string path = prefix_ + "/layout.mpg";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before ffmpeg opens it. Each call replaces the file of the one before.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        ASSERT_TRUE(DecodedMeans(path, y, u, v));
    }
};

TEST_F(Layouts, EveryYuvLayoutKeepsItsColour) {
    for (const char* name : {"YUY2", "YVYU", "UYVY", "VYUY", "I420", "IYUV", "YV12", "YVU9", "Y411", "Y41P"}) {
        SCOPED_TRACE(name);
        char fcc[5] = {name[0], name[1], name[2], name[3], 0};
        // The name is only a pointer here and has lost its array size, so it is copied into five
        // chars with a terminator to suit Fcc.
        std::uint32_t code = Fcc(reinterpret_cast<const char(&)[5]>(fcc));
        ASSERT_TRUE(telvio::codeckit::IsSupportedFourcc(code, 16));
        double y = 0, u = 0, v = 0;
        // A failed ASSERT inside Encode returns only from Encode. The means then stay 0, the
        // checks below fail as well, and the loop goes on to the next layout.
        Encode(code, 16, Picture(name), &y, &u, &v);
        EXPECT_NEAR(y, Y, 4);
        EXPECT_NEAR(u, U, 4);
        EXPECT_NEAR(v, V, 4);
    }
}

TEST_F(Layouts, BottomUpRgbKeepsItsColourAndOrientation) {
    for (int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        // Rows are rounded up to a multiple of 4 bytes: 24 bits give 195 & ~3 = 192, and 32 bits
        // give 256, so this width needs no padding.
        int stride = (W * bits / 8 + 3) & ~3;
        std::vector<std::uint8_t> p(static_cast<size_t>(stride) * H);
        // Bottom-up: the first rows in memory are the bottom of the picture, here white over a black top half.
        for (int row = 0; row < H; ++row)
            for (int x = 0; x < W; ++x)
                std::memset(&p[static_cast<size_t>(row) * stride + static_cast<size_t>(x) * (bits / 8)],
                            row < H / 2 ? 235 : 16, 3);
        double y = 0, u = 0, v = 0;
        Encode(0, bits, p, &y, &u, &v);
        // Equal red, green and blue carry no colour, so both chroma means must be neutral. The
        // luma mean is not checked, as it mixes the two halves.
        EXPECT_NEAR(u, 128, 4);
        EXPECT_NEAR(v, 128, 4);
        // Reads the file Encode has just left, as luma alone, since a mean cannot tell top from
        // bottom.
        std::string raw = telvio::testing::RunCommand("ffmpeg -v error -i '" + prefix_ +
                                                      "/layout.mpg' -frames:v 1 -f rawvideo -pix_fmt gray -");
        ASSERT_GE(raw.size(), static_cast<size_t>(W * H));
        // Samples column 8 of rows 4 and 44, well away from the edge at row 24. A picture left
        // unflipped would fail both checks.
        EXPECT_LT(static_cast<unsigned char>(raw[static_cast<size_t>(W) * 4 + 8]), 60);        // top: dark
        EXPECT_GT(static_cast<unsigned char>(raw[static_cast<size_t>(W) * (H - 4) + 8]), 180); // bottom: light
    }
    EXPECT_FALSE(telvio::codeckit::IsSupportedFourcc(Fcc("cyuv"), 16));
    CEncoderCore core;
    telvio::codeckit::VideoInput odd;
    odd.fourcc = Fcc("YUY2");
    // YUY2 shares one chroma pair between two pixels, so a width of 33 would leave half a pair,
    // and Start has to refuse it.
    odd.width = 33;
    odd.height = 48;
    EXPECT_FALSE(core.Start(telvio::codeckit::DefaultEncoderParams(), odd, {}));
    // After the refused Start, PutVideo must report failure as well.
    EXPECT_FALSE(core.PutVideo(nullptr, 0, 0));
}

// Packed pictures give the stream their bilinear 4:2:0 conversion gives, whichever way the encoder converts them
// (some widths take a faster converter) and whether it keeps the pictures by reference (widths in whole
// macroblocks) or copies them; and each picture comes back as itself, so no buffer the encoder still holds for
// its B-pictures is written over by the next one.
TEST_F(Layouts, PackedPicturesEncodeAsTheirConversionAndEachPictureStaysItself) {
    struct Case {
        const char* layout;
        int width, height;
    };
    // 352x240 is 22 by 15 whole macroblocks, while 360 and 200 are 22.5 and 12.5 macroblocks wide,
    // so both ways of keeping pictures are run for both byte orders.
    for (Case c : {Case{"YUY2", 352, 240}, Case{"UYVY", 352, 240}, Case{"YUY2", 360, 240}, Case{"UYVY", 200, 64}}) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const bool uyvy = c.layout[0] == 'U';
        const int w = c.width, h = c.height, pictures = 15;
        const size_t pixels = static_cast<size_t>(w) * h;
        // Input and output sizes match, so the only resampling is of chroma, from one row per
        // picture row to one per two.
        SwsContext* sws = sws_getContext(w, h, uyvy ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        std::vector<std::vector<std::uint8_t>> packed, planar;
        std::uint32_t seed = 7;
        // Unsigned overflow wraps, so the sequence is the same on each run. The shift drops the
        // low bits, which repeat quickly in this kind of generator; from seed 7 the first result
        // is 52332, stored as byte 108.
        auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
        for (int i = 0; i < pictures; ++i) {
            // Any values at all, so that every rounding of the chroma's average shows.
            std::vector<std::uint8_t> p(pixels * 2);
            for (std::uint8_t& b : p)
                b = static_cast<std::uint8_t>(next());
            std::vector<std::uint8_t> q(pixels * 3 / 2);
            const std::uint8_t* src[4] = {p.data()};
            const int srcStride[4] = {w * 2};
            // Y, U and V lie end to end as I420 expects: for 352x240, U starts at 84480 and V at
            // 105600, in a buffer of 126720 bytes.
            std::uint8_t* dst[4] = {q.data(), q.data() + pixels, q.data() + pixels * 5 / 4};
            const int dstStride[4] = {w, w / 2, w / 2};
            sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
            packed.push_back(std::move(p));
            planar.push_back(std::move(q));
        }
        sws_freeContext(sws);
        // The input vectors belong to the caller and outlive the core, which matters where the
        // encoder keeps pictures by reference. The checks are EXPECT because ASSERT cannot be used
        // in a function that returns a value.
        auto encode = [&](std::uint32_t fourcc, const std::vector<std::vector<std::uint8_t>>& input, bool intra) {
            std::vector<std::uint8_t> stream;
            CEncoderCore core;
            core.SetMuxHandler(Collect, &stream);
            telvio::codeckit::VideoInput in;
            in.fourcc = fourcc;
            in.bitCount = fourcc == Fcc("I420") ? 12 : 16;
            in.width = w;
            in.height = h;
            auto params = telvio::codeckit::DefaultEncoderParams();
            params.vbr = 1; // plain pictures at a constant rate would need more stuffing than a picture may have
            if (intra) {    // every picture coded alone, finely enough that a change of one in a value shows
                params.framesInGroup = 1;
                params.framesInSubgroup = 1;
                params.bitRate = 15000000;
            }
            EXPECT_TRUE(core.Start(params, in, {})) << core.LastError();
            for (int i = 0; i < pictures; ++i)
                EXPECT_TRUE(core.PutVideo(input[static_cast<size_t>(i)].data(),
                                          static_cast<std::int64_t>(input[static_cast<size_t>(i)].size()),
                                          i * 333667LL));
            core.Stop();
            EXPECT_EQ(core.Counters().framesEncoded, pictures);
            return stream;
        };
        std::vector<std::uint8_t> stream = encode(Fcc(uyvy ? "UYVY" : "YUY2"), packed, true);
        // The streams are compared byte for byte, so anything in them that depended on the input
        // layout would fail this too. It must run before the packed pictures are overwritten
        // below.
        EXPECT_TRUE(stream == encode(Fcc("I420"), planar, true));
        // Plain pictures of their own level each, in groups with B-pictures.
        for (int i = 0; i < pictures; ++i)
            for (size_t k = 0; k < pixels * 2; ++k)
                packed[static_cast<size_t>(i)][k] =
                    static_cast<std::uint8_t>((k % 2 == (uyvy ? 1u : 0u)) ? 40 + 12 * i + next() % 9 : 128);
        // Luma sits at even bytes in YUY2 and at odd ones in UYVY. Picture 0 holds luma 40 to 48
        // and picture 14 holds 208 to 216, all with neutral chroma.
        stream = encode(Fcc(uyvy ? "UYVY" : "YUY2"), packed, false);
        std::string path = prefix_ + "/pictures.mpg";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        std::string raw =
            telvio::testing::RunCommand("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt yuv420p -");
        // Exactly 15 pictures must come back at the original size, which also keeps the sums below
        // inside the buffer.
        ASSERT_EQ(raw.size(), pixels * 3 / 2 * pictures);
        for (int i = 0; i < pictures; ++i) {
            double sum = 0;
            for (size_t k = 0; k < pixels; ++k)
                sum += static_cast<unsigned char>(raw[static_cast<size_t>(i) * pixels * 3 / 2 + k]);
            // The noise of 0 to 8 averages 4, hence 44. Neighbouring pictures are 12 apart, so one
            // that came back as its neighbour would miss the tolerance of 4.
            EXPECT_NEAR(sum / static_cast<double>(pixels), 44 + 12 * i, 4) << "picture " << i;
        }
    }
}

} // namespace
