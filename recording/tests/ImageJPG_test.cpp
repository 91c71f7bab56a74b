// JPEG still pictures: written through the card's software codec (padded to whole blocks, the frame header then
// given the true size) and checked with djpeg; read through the JPEG library from files cjpeg made; damaged
// files and names that cannot be written end in the codec's exception, leaving no file behind.
#include "imaging/Image.h"
#include "imaging/ImageJPG.h"
#include "imaging/ImageJPGX.h"

#include "UikitTestSupport.h"
#include "testing/RunTool.h"

#include "core/Exceptions.h"
#include "testing/Drives.h"
#include "win32/debug.h"
#include "win32/testhooks_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Plain ints, so that the differences in Near can be negative.
struct Rgb {
    int r, g, b;
};
// Top-left, top-right, bottom-left, bottom-right, as the picture is seen.
constexpr Rgb kQuadrants[4] = {{230, 30, 30}, {30, 200, 30}, {30, 30, 220}, {240, 240, 240}};

// A device bitmap painted in the four quadrants.
HBITMAP QuadrantBitmap(int width, int height) {
    HBITMAP bitmap = CreateBitmap(width, height, 1, 32, nullptr);
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(memory, bitmap);
    for (int q = 0; q < 4; ++q) {
        // An odd size leaves no gap. At width 33 the left half covers 0 to 16 and the right half
        // starts at 16 and is painted later, so the colours meet at width / 2, as they do in Card.
        // What reaches past the edge is clipped.
        RECT r{(q % 2) * width / 2, (q / 2) * height / 2, (q % 2 + 1) * width / 2 + width % 2,
               (q / 2 + 1) * height / 2 + height % 2};
        HBRUSH brush = CreateSolidBrush(RGB(kQuadrants[q].r, kQuadrants[q].g, kQuadrants[q].b));
        FillRect(memory, &r, brush);
        DeleteObject(brush);
    }
    // The bitmap must leave the device context before that is deleted. The caller owns the bitmap
    // and deletes it.
    SelectObject(memory, old);
    DeleteDC(memory);
    return bitmap;
}

struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels; // top-down
    Rgb At(int x, int y) const {
        // The rows follow each other without padding: in a colour picture 64 wide, the pixel (10,
        // 5) starts at byte (5 * 64 + 10) * 3 = 990. A grey pixel gives its one value for all
        // three colours.
        const unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
        return channels == 1 ? Rgb{p[0], p[0], p[0]} : Rgb{p[0], p[1], p[2]};
    }
};

// A PPM or PGM file (as djpeg writes them).
Picture ReadPnm(const std::string& path) {
    Picture picture;
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    file >> magic >> picture.width >> picture.height >> maxValue;
    // Exactly one white space character parts the header from the pixels. If it stayed, each byte
    // would be read one place too late.
    file.get();
    // An unknown kind or another maximum ends in an empty picture, whose width of 0 then fails the
    // size checks.
    picture.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    if (!picture.channels || maxValue != 255)
        return Picture{};
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * picture.channels);
    file.read(reinterpret_cast<char*>(picture.pixels.data()), static_cast<std::streamsize>(picture.pixels.size()));
    return picture;
}

void WritePnm(const std::string& path, const Picture& picture) {
    std::ofstream file(path, std::ios::binary);
    file << (picture.channels == 3 ? "P6\n" : "P5\n") << picture.width << " " << picture.height << "\n255\n";
    file.write(reinterpret_cast<const char*>(picture.pixels.data()),
               static_cast<std::streamsize>(picture.pixels.size()));
}

// A quadrant test card in grey or colour.
Picture Card(int width, int height, int channels) {
    Picture picture{width, height, channels, {}};
    picture.pixels.resize(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The two comparisons form the quadrant's index: in a 64x48 card the point (48, 12)
            // gives 0 * 2 + 1, the top right.
            const Rgb c = kQuadrants[(y >= height / 2) * 2 + (x >= width / 2)];
            unsigned char* p = &picture.pixels[(static_cast<size_t>(y) * width + x) * channels];
            if (channels == 1) {
                // The grey value is the plain mean, cut to a whole number: the first quadrant
                // gives (230 + 30 + 30) / 3 = 96.
                p[0] = static_cast<unsigned char>((c.r + c.g + c.b) / 3);
            } else {
                p[0] = static_cast<unsigned char>(c.r), p[1] = static_cast<unsigned char>(c.g);
                p[2] = static_cast<unsigned char>(c.b);
            }
        }
    return picture;
}

// JPEG does not keep colours exactly, so each channel may be off by the tolerance. The quadrants
// differ by far more than that in at least one channel, so they cannot be confused.
bool Near(Rgb got, Rgb want, int tolerance = 40) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
}

// A file that cannot be opened gives an empty vector, for which FrameSize returns 0x0.
std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The size in the first start-of-frame header of a JPEG file.
std::pair<int, int> FrameSize(const std::vector<unsigned char>& jpeg) {
    // After the marker FF C0 come two length bytes and one for the precision, then the height and
    // the width, high byte first. A 100x50 picture has 00 32 00 64 there. The pair is returned
    // with the width first. The bound i + 8 keeps the last byte read inside the file.
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0)
            return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
    return {0, 0};
}

// Searches all that was traced since the last clearing, so a test that expects the same text
// repeatedly must clear in between.
bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

// The colour of a block pixel through its palette (8-bit blocks) or its own bytes (24-bit).
Rgb BlockPixel(CImageJPGX& image, int x, int y) {
    const BITMAPINFOHEADER* header = image.GetHeader();
    const BYTE* pixels = reinterpret_cast<const BYTE*>(header) + CImageImpl::PixelOffset(*header);
    // The rows are stored from the bottom up: in a picture 48 high, y = 10 is stored row 37.
    const BYTE* row = pixels + CImageImpl::Stride(*header) * static_cast<size_t>(header->biHeight - 1 - y);
    BYTE r = 0, g = 0, b = 0;
    // One byte per pixel is read here, as an index that GetRGB turns into a colour.
    image.GetRGB(row[x], &r, &g, &b);
    return Rgb{r, g, b};
}

class JpegTest : public uikittest::UikitTest {
protected:
    void SetUp() override {
        UikitTest::SetUp();
        // Otherwise Traced could find a message of an earlier test.
        telvio::win32::ClearDebugOutputForTesting();
    }
    // The tools need the host's path, while the codecs are given the same file as a name on drive
    // C.
    std::string C(const std::string& file) const { return HostPath("drive_c/" + file); }
    Picture Djpeg(const std::string& file) {
        const std::string out = C(file + ".pnm");
        telvio::testing::ToolResult r = telvio::testing::RunTool("/usr/bin/djpeg", {"-pnm", "-outfile", out, C(file)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadPnm(out);
    }
    void Cjpeg(const Picture& picture, const std::string& file, std::vector<std::string> options = {}) {
        WritePnm(C(file + ".pnm"), picture);
        // cjpeg takes its input file after the options, so the caller's options must stay in
        // front.
        options.insert(options.end(), {"-outfile", C(file), C(file + ".pnm")});
        telvio::testing::ToolResult r = telvio::testing::RunTool("/usr/bin/cjpeg", options);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
};

} // namespace

// 100 and 50 are not multiples of 8, while 96 and 48 are. The cases therefore pad both directions,
// the height alone, the width alone and neither, and 33x33 lies one pixel past a whole block.
TEST_F(JpegTest, PaddedPicturesGetTheirTrueSizeBackInTheFrameHeader) {
    struct Case {
        int width, height;
    } cases[] = {{100, 50}, {96, 50}, {100, 48}, {640, 480}, {33, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        HBITMAP source = QuadrantBitmap(c.width, c.height);
        CImage image(&source, 0.5f);
        // Deleted before the file is written, so the picture has to hold its own copy of the
        // pixels.
        DeleteObject(source);
        image.WriteFile("C:\\shot.jpg");
        EXPECT_EQ(FrameSize(ReadBytes(C("shot.jpg"))), std::make_pair(c.width, c.height));
        const Picture decoded = Djpeg("shot.jpg");
        ASSERT_EQ(decoded.width, c.width);
        ASSERT_EQ(decoded.height, c.height);
        // Each quadrant where it was: the padding lies outside the picture, at the bottom and on the right.
        const int qx[2] = {c.width / 4, c.width * 3 / 4}, qy[2] = {c.height / 4, c.height * 3 / 4};
        // The samples are taken at the middle of each quadrant, away from the edges that JPEG
        // blurs: (25, 12), (75, 12), (25, 37) and (75, 37) for 100x50.
        for (int q = 0; q < 4; ++q)
            EXPECT_TRUE(Near(decoded.At(qx[q % 2], qy[q / 2]), kQuadrants[q])) << "quadrant " << q;
        // The last pixel shows that the true size cuts off padding and nothing of the picture.
        EXPECT_TRUE(Near(decoded.At(c.width - 1, c.height - 1), kQuadrants[3]));
    }
}

TEST_F(JpegTest, APictureWrittenOverALargerFileIsAllTheFileHolds) {
    HBITMAP large = QuadrantBitmap(640, 480);
    CImage(&large, 0.9f).WriteFile("C:\\again.jpg");
    DeleteObject(large);
    const size_t before = ReadBytes(C("again.jpg")).size();
    HBITMAP small = QuadrantBitmap(64, 48);
    // Fewer pixels and a lower quality make the second file certainly the shorter one, so remains
    // of the first would show in its length and in its last bytes.
    CImage(&small, 0.1f).WriteFile("C:\\again.jpg");
    DeleteObject(small);
    const std::vector<unsigned char> bytes = ReadBytes(C("again.jpg"));
    ASSERT_LT(bytes.size(), before);
    // Nothing of the old picture after the new one's end marker.
    ASSERT_GE(bytes.size(), 4u);
    // FF D9 is the marker that ends a JPEG stream.
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    const Picture decoded = Djpeg("again.jpg");
    EXPECT_EQ(decoded.width, 64);
    EXPECT_EQ(decoded.height, 48);
    EXPECT_TRUE(Near(decoded.At(16, 12), kQuadrants[0]));
}

TEST_F(JpegTest, PadDataRepeatsTheFirstRowAndTheLastPixel) {
    // 2 x 2, bottom-up, rows padded to 8 bytes: (1,2) (3,4) bottom, (5,6) (7,8) top, each pixel three equal bytes.
    const BYTE source[16] = {1, 1, 1, 2, 2, 2, 0, 0, 5, 5, 5, 6, 6, 6, 0, 0};
    BYTE target[4 * 3 * 3];
    // The target is 4 x 3 without row padding, 36 bytes. The extra row comes first, which in a
    // bottom-up block is the bottom of the picture, and it repeats the source's first row. Each
    // row is filled up with its last pixel: 1, 2 becomes 1, 2, 2, 2.
    CImageJPG::PadData(source, 2, 2, target, 4, 3);
    const BYTE expected[36] = {1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2,
                               2, 2, 2, 2, 2, 2, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6};
    EXPECT_EQ(std::vector<BYTE>(target, target + 36), std::vector<BYTE>(expected, expected + 36));
}

TEST_F(JpegTest, TheSoftwareCodecReadsWholeBlocksOnly) {
    // 112 and 56 are multiples of 8, 100 and 50 are not, so only the second file has blocks that
    // the picture does not fill.
    Cjpeg(Card(112, 56, 3), "whole.jpg");
    Cjpeg(Card(100, 50, 3), "odd.jpg");
    CImageJPG whole(0.5f);
    whole.ReadFile("C:\\whole.jpg");
    ASSERT_NE(whole.GetHeader(), nullptr);
    EXPECT_EQ(whole.GetHeader()->biWidth, 112);
    EXPECT_EQ(whole.GetHeader()->biHeight, 56);
    EXPECT_EQ(whole.GetHeader()->biBitCount, 24);

    CImageJPG odd(0.5f);
    EXPECT_THROW(odd.ReadFile("C:\\odd.jpg"), CImageJPGException);
    EXPECT_TRUE(Traced("CImageJPG::JPGToDIB() -> Incompatible size format"));
    EXPECT_TRUE(Traced("CImageJPG::ReadFile() Failed to ConvertToDIB"));

    // 64 bytes of FF hold no frame header, so there is no size to find.
    std::ofstream(C("nosize.jpg"), std::ios::binary) << std::string(64, '\xFF');
    EXPECT_THROW(odd.ReadFile("C:\\nosize.jpg"), CImageJPGException);
    EXPECT_TRUE(Traced("CImageJPG::ReadFile() -> Can't find image size"));
    EXPECT_THROW(odd.ReadFile("C:\\missing.jpg"), CImageJPGException);
    EXPECT_TRUE(Traced("CImageJPG::ReadFile() -> Failed opening file"));
}

TEST_F(JpegTest, TheLibraryReadsGreyAndColourFilesIntoPalettePictures) {
    Cjpeg(Card(64, 48, 1), "grey.jpg", {"-grayscale"});
    CImageJPGX grey;
    grey.ReadFile("C:\\grey.jpg");
    ASSERT_NE(grey.GetHeader(), nullptr);
    EXPECT_EQ(grey.GetHeader()->biWidth, 64);
    EXPECT_EQ(grey.GetHeader()->biHeight, 48);
    EXPECT_EQ(grey.GetHeader()->biBitCount, 8);
    // In a grey palette, entry i is the colour (i, i, i). The start value 9 is none of the indices
    // tested, so a call that changed nothing would fail.
    for (int i : {0, 1, 128, 255}) {
        BYTE r = 9, g = 9, b = 9;
        grey.GetRGB(i, &r, &g, &b);
        EXPECT_EQ(r, i);
        EXPECT_EQ(g, i);
        EXPECT_EQ(b, i);
    }
    const Picture greyCard = Card(64, 48, 1);
    // The two points lie in the first and the last quadrant, with the grey values 96 and 240, so a
    // picture turned upside down or mirrored would not pass.
    EXPECT_TRUE(Near(BlockPixel(grey, 10, 10), greyCard.At(10, 10), 8));
    EXPECT_TRUE(Near(BlockPixel(grey, 50, 40), greyCard.At(50, 40), 8));

    Cjpeg(Card(64, 48, 3), "colour.jpg");
    CImageJPGX colour;
    colour.ReadFile("C:\\colour.jpg");
    EXPECT_EQ(colour.GetHeader()->biBitCount, 8);
    for (int q = 0; q < 4; ++q) {
        // The middles of the four quadrants of a 64x48 picture.
        const int x = q % 2 ? 48 : 16, y = q / 2 ? 36 : 12;
        EXPECT_TRUE(Near(BlockPixel(colour, x, y), kQuadrants[q])) << "quadrant " << q;
    }
    // The bitmap takes the codec's palette over.
    CBitmap bitmap;
    CPalette palette;
    colour.CreateDDBFromDIB(&bitmap, &palette);
    EXPECT_LE(palette.GetEntryCount(), 128);
    // The card has four colours, so the palette needs at least four entries.
    EXPECT_GE(palette.GetEntryCount(), 4);

    // Through the picture: a JPEG file is read by the library.
    CImage image(CString("C:\\colour.jpg"));
    EXPECT_EQ(image.GetBitmapSize(), CSize(64, 48));
    BYTE r = 0, g = 0, b = 0;
    // 255 is the last index of an 8-bit palette.
    EXPECT_THROW(colour.GetRGB(256, &r, &g, &b), CImageJPGXException);
    EXPECT_TRUE(Traced("CImageJPGX::GetRGB () -> Index error"));
}

TEST_F(JpegTest, DamagedFilesEndInTheLibraryCodecsException) {
    Cjpeg(Card(64, 48, 3), "good.jpg");
    const std::vector<unsigned char> good = ReadBytes(C("good.jpg"));
    std::vector<unsigned char> badFrame = good;
    // The result 0 can stand for "not found", as a JPEG file starts with its own marker FF D8 and
    // the frame header comes later.
    const size_t sof = [&] {
        for (size_t i = 0; i + 1 < badFrame.size(); ++i)
            if (badFrame[i] == 0xFF && badFrame[i + 1] == 0xC0)
                return i;
        return size_t(0);
    }();
    ASSERT_GT(sof, 0u);
    badFrame[sof + 7] = badFrame[sof + 8] = 0; // a width of 0
    std::vector<unsigned char> lossless = good;
    // Only the marker's second byte changes; the rest of the file stays as it was.
    lossless[sof + 1] = 0xC3; // a frame kind the library does not decode
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"not a JPEG", std::vector<unsigned char>(200, 0x42)},
        {"header cut", std::vector<unsigned char>(good.begin(), good.begin() + 40)},
        {"no width", badFrame},
        {"lossless frame", lossless},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case expects the same message, so the one from the case before must be gone.
        telvio::win32::ClearDebugOutputForTesting();
        // The temporary stream closes at the end of the statement, so the whole file is on the
        // disk before it is read.
        std::ofstream(C("bad.jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        CImageJPGX reader;
        EXPECT_THROW(reader.ReadFile("C:\\bad.jpg"), CImageJPGXException);
        EXPECT_TRUE(Traced("CImageJPGX::ReadFile() -> JPEG code signals error"));
        // The picture's constructor must let the codec's exception through with its type
        // unchanged.
        EXPECT_THROW(CImage(CString("C:\\bad.jpg")), CImageJPGXException);
    }
    CImageJPGX reader;
    EXPECT_THROW(reader.ReadFile("C:\\absent.jpg"), CImageJPGXException);
    EXPECT_TRUE(Traced("CImageJPGX::ReadFile() -> Failed to open JPG file"));
}

TEST_F(JpegTest, NamesThatCannotBeWrittenLeaveNoFile) {
    HBITMAP source = QuadrantBitmap(64, 48);
    CImage image(&source, 0.9f);
    DeleteObject(source);
    const std::string folder = HostPath("readonly");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(telvio::testing::MapDriveForTesting('R', folder, 3, "", true));
    // A drive letter the test does not map, a folder that does not exist, and the drive mapped
    // above onto the folder checked below.
    for (const char* name : {"Q:\\shot.jpg", "C:\\no such folder\\shot.jpg", "R:\\shot.jpg"}) {
        SCOPED_TRACE(name);
        telvio::win32::ClearDebugOutputForTesting();
        EXPECT_THROW(image.WriteFile(name), CImageJPGException);
        // Both layers leave a trace, first the codec and then the picture that called it.
        EXPECT_TRUE(Traced("CImageJPG::WriteFile() -> Failed to write to JPG file"));
        EXPECT_TRUE(Traced("CImage::WriteFile() -> Call to write file failed"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // A drive that fills up while the file is written: the part written does not stay.
    telvio::win32::SetDiskFreeSpaceForTesting('C', 100);
    EXPECT_THROW(image.WriteFile("C:\\full.jpg"), CImageJPGException);
    EXPECT_FALSE(std::filesystem::exists(C("full.jpg")));
    telvio::win32::ClearDiskFreeSpaceForTesting('C');
    // The same picture is written once there is room again, which shows that the failures before
    // did not spoil it.
    image.WriteFile("C:\\full.jpg");
    EXPECT_EQ(Djpeg("full.jpg").width, 64);
}

TEST_F(JpegTest, TheLibraryWritesTwentyFourBitAndPalettePictures) {
    HBITMAP source = QuadrantBitmap(50, 30);
    CImageJPGX writer;
    CBitmap bitmap;
    // The CBitmap now owns the handle and deletes it, so there is no DeleteObject here.
    bitmap.Attach(source);
    writer.CreateDib(&bitmap, nullptr);
    // 50 pixels of three bytes make 150, which a bitmap row rounds up to 152. A writer that
    // overlooked those two bytes would shift each row against the one before.
    writer.WriteFile("C:\\library.jpg");
    Picture decoded = Djpeg("library.jpg");
    ASSERT_EQ(decoded.width, 50);
    ASSERT_EQ(decoded.height, 30);
    EXPECT_TRUE(Near(decoded.At(10, 5), kQuadrants[0], 60));
    EXPECT_TRUE(Near(decoded.At(40, 25), kQuadrants[3], 60));

    // A palette picture read back is written in its palette's colours.
    Cjpeg(Card(64, 48, 3), "colour.jpg");
    CImageJPGX palette;
    palette.ReadFile("C:\\colour.jpg");
    // The picture has now been compressed twice and reduced to a palette in between, hence the
    // wider tolerance of 60 below.
    palette.WriteFile("C:\\again.jpg");
    decoded = Djpeg("again.jpg");
    ASSERT_EQ(decoded.width, 64);
    EXPECT_TRUE(Near(decoded.At(48, 12), kQuadrants[1], 60));
    EXPECT_TRUE(Near(decoded.At(16, 36), kQuadrants[2], 60));

    EXPECT_THROW(writer.WriteFile("Q:\\x.jpg"), CImageJPGXException);
    EXPECT_TRUE(Traced("CImageJPGX::WriteFile() -> Can't open file"));
}
