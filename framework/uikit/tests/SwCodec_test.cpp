// The software codec wrapper over the installed codec library: a 24-bit test card compressed into a JPEG that
// an independent decoder reads, decompressed back, and the failures with their traces.
#include "imaging/SwCodec.h"

#include "core/Exceptions.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"

#include "win32/debug.h"
#include "win32/registry.h"
#include "win32/token32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using telvio::win32::Token32;

namespace {

constexpr int kWidth = 320, kHeight = 240;
// Eight bars across the upper three quarters (as the picture is seen), white below.
const std::uint8_t kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                  {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// The lines of a 24-bit bottom-up bitmap: blue, green, red.
std::vector<std::uint8_t> TestCard() {
    std::vector<std::uint8_t> pixels(kWidth * 3 * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        const int shownRow = kHeight - 1 - y;
        for (int x = 0; x < kWidth; ++x) {
            const std::uint8_t* rgb = shownRow < kHeight * 3 / 4 ? kBars[x * 8 / kWidth] : kBars[0];
            std::uint8_t* p = &pixels[(y * kWidth + x) * 3];
            p[0] = rgb[2], p[1] = rgb[1], p[2] = rgb[0];
        }
    }
    return pixels;
}

bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

// A token for a buffer, released with the scope.
struct Token {
    explicit Token(void* p) : value(Token32::Register(p)) {}
    ~Token() { Token32::Release(value); }
    std::uint32_t value;
};

class SwCodec : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        Install(SWCODEC_LIBRARY_PATH);
    }

    // The install step with this build of the library as the card's codec.
    void Install(const char* library) {
        const std::string build = HostPath("build");
        fs::remove_all(build);
        fs::create_directories(build + "/bin");
        fs::create_directories(build + "/lib");
        fs::create_symlink(library, build + "/lib/VTIcmExt.so");
        telvio::testing::ToolResult setup = telvio::testing::RunTool(UIKIT_SETUP_PATH, {"--build", build});
        ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
        telvio::win32::ClearDebugOutputForTesting();
    }

    // The compression sequence of a snapshot: the JPEG bytes.
    std::vector<std::uint8_t> Compress(std::vector<std::uint8_t>& pixels, double quality) {
        std::vector<std::uint8_t> jpeg(kWidth * 3 * kHeight / 2);
        Token in(pixels.data()), out(jpeg.data());
        SwCodecImage input{kWidth, kHeight, kWidth * 3, kWidth * 3 * kHeight, in.value, 4};
        SwCodecImage output{kWidth, kHeight, kWidth * 3, static_cast<DWORD>(jpeg.size()), out.value, 0};
        CSwCodec codec(CSwCodec::kCompressor);
        codec.QueryCompression(&input, &output);
        codec.PrepareToCompress(&input, &output);
        codec.SetCompressionValue(CSwCodec::CompressionValueForQuality(quality));
        codec.CompressImage(&input, &output);
        codec.StopCompressing();
        jpeg.resize(output.size);
        return jpeg;
    }
};

// An image read back: width, height and top-down RGB.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* At(int x, int y) const { return &rgb[(y * width + x) * 3]; }
};

Decoded ReadPpm(const std::string& path) {
    Decoded d;
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    file >> magic >> d.width >> d.height >> maxValue;
    file.get();
    if (magic != "P6" || maxValue != 255)
        return Decoded{};
    d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
    file.read(reinterpret_cast<char*>(d.rgb.data()), static_cast<std::streamsize>(d.rgb.size()));
    return d;
}

bool Near(const std::uint8_t* got, const std::uint8_t* want, int tolerance = 40) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return false;
    return true;
}

} // namespace

TEST_F(SwCodec, ATestCardBecomesAJpegThatAnotherDecoderReads) {
    std::vector<std::uint8_t> card = TestCard();
    const std::vector<std::uint8_t> jpeg = Compress(card, 0.5);
    ASSERT_GT(jpeg.size(), 100u);
    const std::string file = HostPath("snapshot.jpg"), decoded = HostPath("snapshot.ppm");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    telvio::testing::ToolResult djpeg = telvio::testing::RunTool("/usr/bin/djpeg", {"-pnm", "-outfile", decoded, file});
    ASSERT_EQ(djpeg.exitCode, 0) << djpeg.err;
    const Decoded image = ReadPpm(decoded);
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    // Each bar in its colour, in order from the left, and the white band at the bottom: the bitmap's last
    // line is the picture's top.
    for (int bar = 0; bar < 8; ++bar)
        EXPECT_TRUE(Near(image.At(bar * kWidth / 8 + kWidth / 16, kHeight / 4), kBars[bar])) << "bar " << bar;
    EXPECT_TRUE(Near(image.At(kWidth - 20, kHeight - 10), kBars[0]));

    // Lower quality, smaller file.
    std::vector<std::uint8_t> again = TestCard();
    EXPECT_LT(Compress(again, 0.0).size(), Compress(card, 0.99).size());
}

TEST_F(SwCodec, AJpegDecompressesBackIntoTheBitmapLines) {
    std::vector<std::uint8_t> card = TestCard();
    std::vector<std::uint8_t> jpeg = Compress(card, 0.8);
    std::vector<std::uint8_t> pixels(kWidth * 3 * kHeight);
    Token in(jpeg.data()), out(pixels.data());
    SwCodecImage input{kWidth, kHeight, 0, static_cast<DWORD>(jpeg.size()), in.value, 0};
    SwCodecImage output{kWidth, kHeight, kWidth * 3, kWidth * 3 * kHeight, out.value, 4};
    {
        CSwCodec codec(CSwCodec::kDecompressor);
        codec.QueryDeCompression(&input, &output);
        codec.PrepareToDeCompress(&input, &output);
        codec.DeCompressImage(&input, &output);
        codec.StopDeCompressing();
    }
    for (int x : {10, 100, 180, 300}) // inside the bars, away from their edges
        for (int y : {5, 120, 235}) {
            const std::uint8_t* was = &card[(y * kWidth + x) * 3];
            const std::uint8_t* now = &pixels[(y * kWidth + x) * 3];
            EXPECT_TRUE(Near(now, was)) << x << "," << y;
        }

    // A picture of another size than the JPEG's is refused by the library.
    SwCodecImage wrongSize{kWidth / 2, kHeight / 2, kWidth * 3 / 2, kWidth * 3 * kHeight / 4, out.value, 4};
    SwCodecImage wrongInput{kWidth / 2, kHeight / 2, 0, static_cast<DWORD>(jpeg.size()), in.value, 0};
    CSwCodec codec(CSwCodec::kDecompressor);
    codec.PrepareToDeCompress(&wrongInput, &wrongSize);
    EXPECT_THROW(codec.DeCompressImage(&wrongInput, &wrongSize), CSwCodecException);
    EXPECT_TRUE(Traced("CSwCodec::DeCompressImage() -> DeCompressImage failed"));
}

TEST_F(SwCodec, FailuresAreTracedAndThrown) {
    // The wrong mode.
    EXPECT_THROW(CSwCodec codec(2), CSwCodecException);
    EXPECT_TRUE(Traced("CSwCodec::CSwCodec -> Failed to create codec"));

    // Operations of the other kind have no handle.
    CSwCodec compressor(CSwCodec::kCompressor);
    EXPECT_NE(GetModuleHandleA("C:\\Program Files\\Vorkel\\Drivers\\VTIcmExt.DLL"), nullptr); // loaded while used
    SwCodecImage in{}, out{};
    EXPECT_THROW(compressor.QueryDeCompression(&in, &out), CSwCodecException);
    EXPECT_TRUE(Traced("CSwCodec::QueryDeCompression() -> Decompressor handle NULL"));
    EXPECT_THROW(compressor.QueryCompression(&in, &out), CSwCodecException);
    EXPECT_TRUE(Traced("CSwCodec::QueryCompression() -> QueryCompression failed"));
    EXPECT_THROW(compressor.StopCompressing(), CSwCodecException); // not prepared
    EXPECT_TRUE(Traced("CSwCodec::StopCompressing() -> StopCompressing failed"));
    CSwCodec decompressor(CSwCodec::kDecompressor);
    EXPECT_THROW(decompressor.CompressImage(&in, &out), CSwCodecException);
    EXPECT_TRUE(Traced("CSwCodec::CompressImage() -> Handle to SwCodec is NULL"));
    EXPECT_THROW(decompressor.SetCompressionValue(3000), CSwCodecException);

    // Without the card's driver folder the library is not found.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\VTPath", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "DrvPath"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_THROW(CSwCodec codec(CSwCodec::kCompressor), CSwCodecException);
    EXPECT_TRUE(Traced("CSwCodec::CSwCodec -> Failed to init software codec"));
}

TEST_F(SwCodec, QualitySelectsItsCompressionValueWithinTheTable) {
    const struct {
        double quality;
        DWORD value;
    } cases[] = {{0.0, 80000}, {0.19, 80000}, {0.2, 60000}, {0.5, 30000}, {0.7, 15000},
                 {0.99, 3000}, {1.0, 3000},   {1.5, 3000},  {-0.5, 80000}};
    for (const auto& c : cases)
        EXPECT_EQ(CSwCodec::CompressionValueForQuality(c.quality), c.value) << c.quality;
}

TEST_F(SwCodec, ALibraryWithoutAnEntryPointOrThatGivesNoHandleFails) {
    // Without "KillDeCompressor" the library does not serve, and is freed again.
    Install(SWCODEC_NO_KILL_LIBRARY_PATH);
    EXPECT_THROW(CSwCodec codec(CSwCodec::kDecompressor), CSwCodecException);
    EXPECT_TRUE(Traced("CSwCodec::CSwCodec -> Failed to init software codec"));
    EXPECT_EQ(GetModuleHandleA("C:\\Program Files\\Vorkel\\Drivers\\VTIcmExt.DLL"), nullptr);

    // A create call that leaves the handle null: the first operation says so.
    Install(SWCODEC_NO_HANDLE_LIBRARY_PATH);
    telvio::win32::ClearDebugOutputForTesting();
    SwCodecImage in{}, out{};
    CSwCodec compressor(CSwCodec::kCompressor);
    EXPECT_THROW(compressor.QueryCompression(&in, &out), CSwCodecException);
    EXPECT_TRUE(Traced("CSwCodec::QueryCompression() -> Handle is NULL"));
    CSwCodec decompressor(CSwCodec::kDecompressor);
    EXPECT_THROW(decompressor.QueryDeCompression(&in, &out), CSwCodecException);
    EXPECT_TRUE(Traced("CSwCodec::QueryDeCompression() -> Decompressor handle NULL"));
}

// The codec is the JPEG library at the quality its compression value gives: a busy picture compressed at 70 is
// byte for byte what cjpeg makes of the same picture at 70, and decompressed it is pixel for pixel what djpeg
// gives, in the bitmap's bottom-up blue, green, red lines.
TEST_F(SwCodec, ItsJpegsAreCjpegsAndItsPicturesDjpegs) {
    std::vector<std::uint8_t> picture(kWidth * 3 * kHeight);
    std::uint32_t seed = 7;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            std::uint8_t* p = &picture[(y * kWidth + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
            p[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
            p[2] = static_cast<std::uint8_t>((seed >> 24) / 2 + 64);
        }
    // The same picture as cjpeg reads it: a PPM, top-down red, green, blue.
    const std::string ppm = HostPath("picture.ppm"), reference = HostPath("reference.jpg");
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
        for (int row = 0; row < kHeight; ++row) {
            const std::uint8_t* line = &picture[(kHeight - 1 - row) * kWidth * 3];
            for (int x = 0; x < kWidth; ++x) {
                const char rgb[3] = {static_cast<char>(line[3 * x + 2]), static_cast<char>(line[3 * x + 1]),
                                     static_cast<char>(line[3 * x])};
                out.write(rgb, 3);
            }
        }
    }
    telvio::testing::ToolResult cjpeg =
        telvio::testing::RunTool("/usr/bin/cjpeg", {"-quality", "70", "-outfile", reference, ppm});
    ASSERT_EQ(cjpeg.exitCode, 0) << cjpeg.err;
    std::ifstream referenceFile(reference, std::ios::binary);
    const std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(referenceFile)),
                                             std::istreambuf_iterator<char>());
    const std::vector<std::uint8_t> jpeg = Compress(picture, 0.5); // compression value 30000: quality 70
    EXPECT_EQ(jpeg, expected) << jpeg.size() << " bytes against cjpeg's " << expected.size();

    const std::string bmp = HostPath("decoded.bmp");
    telvio::testing::ToolResult djpeg =
        telvio::testing::RunTool("/usr/bin/djpeg", {"-bmp", "-outfile", bmp, reference});
    ASSERT_EQ(djpeg.exitCode, 0) << djpeg.err;
    std::ifstream bmpFile(bmp, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(bmpFile)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 54u + kWidth * 3 * kHeight);
    std::uint32_t offset = 0;
    std::memcpy(&offset, &file[10], 4);
    std::vector<std::uint8_t> lines(file.begin() + offset, file.begin() + offset + kWidth * 3 * kHeight);

    std::vector<std::uint8_t> pixels(kWidth * 3 * kHeight);
    std::vector<std::uint8_t> source = expected;
    Token in(source.data()), out(pixels.data());
    SwCodecImage input{kWidth, kHeight, 0, static_cast<DWORD>(source.size()), in.value, 0};
    SwCodecImage output{kWidth, kHeight, kWidth * 3, kWidth * 3 * kHeight, out.value, 4};
    CSwCodec codec(CSwCodec::kDecompressor);
    codec.QueryDeCompression(&input, &output);
    codec.PrepareToDeCompress(&input, &output);
    codec.DeCompressImage(&input, &output);
    codec.StopDeCompressing();
    EXPECT_EQ(pixels, lines);
}
