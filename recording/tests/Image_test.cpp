// Still pictures and BMP files: what CImage writes is read back by ImageMagick, and the reader takes the header
// forms BMP files come in and refuses headers that do not match their file.
#include "imaging/Image.h"
#include "imaging/ImageBMP.h"

#include "core/Exceptions.h"
#include "testing/Prefix.h"
#include "testing/Probe.h"
#include "win32/debug.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

using telvio::testing::RunCommand;

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// vector, which the size checks in the tests then report.
std::vector<unsigned char> ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Opening the stream this way cuts an existing file to nothing first, so the cases that reuse one
// name never see bytes of the case before. An empty vector leaves an empty file.
void WriteHostFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Low byte first, as BMP fields are stored; bits above the sixteenth are dropped by the casts.
void Put16(std::vector<unsigned char>& v, unsigned value) {
    v.push_back(static_cast<unsigned char>(value));
    v.push_back(static_cast<unsigned char>(value >> 8));
}

// Low byte first: 0xF800 becomes 00 F8 00 00. Signed values come here cast to unsigned, which
// keeps their two's complement bits.
void Put32(std::vector<unsigned char>& v, unsigned value) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The counterpart of Put32. The caller makes sure that four bytes exist from that offset, which is
// why the tests assert the file size before using it. The cast keeps a top byte of 0x80 or more
// from being shifted into the sign bit of an int.
unsigned Get32(const std::vector<unsigned char>& v, size_t at) {
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<unsigned>(v[at + 3]) << 24;
}

// The header fields the tests vary. The defaults describe an uncompressed 2 x 2, 8-bit picture
// whose sizeImage and clrUsed are 0, which leaves the reader to work both out.
struct InfoHeader {
    int width = 2, height = 2, bpp = 8, compression = 0;
    unsigned sizeImage = 0, clrUsed = 0;
};

// Appends exactly 40 bytes: three 4-byte fields, two 2-byte fields and six more 4-byte fields. The
// order fixes the offsets that the tests patch: behind a 14-byte file header the width is at 18,
// the height at 22, the compression at 30 and the colour count at 46.
void PutInfoHeader(std::vector<unsigned char>& v, const InfoHeader& h) {
    Put32(v, 40);
    Put32(v, static_cast<unsigned>(h.width));
    Put32(v, static_cast<unsigned>(h.height));
    Put16(v, 1);
    Put16(v, static_cast<unsigned>(h.bpp));
    Put32(v, static_cast<unsigned>(h.compression));
    Put32(v, h.sizeImage);
    Put32(v, 0);
    Put32(v, 0);
    Put32(v, h.clrUsed);
    Put32(v, 0);
}

// Appends 14 bytes and has to be called first, since each helper only adds at the end. The pixel
// offset counts from the start of the file, so it includes these 14 bytes.
void PutFileHeader(std::vector<unsigned char>& v, unsigned size, unsigned offBits) {
    v.push_back('B');
    v.push_back('M');
    Put32(v, size);
    Put32(v, 0);
    Put32(v, offBits);
}

// A 2 x 2, 8-bit picture with a 2-colour table: bottom row red, top row blue.
std::vector<unsigned char> TwoColourPicture(bool fileHeader) {
    std::vector<unsigned char> v;
    if (fileHeader)
        PutFileHeader(v, 14 + 40 + 8 + 8, 14 + 40 + 8);
    InfoHeader h;
    h.clrUsed = 2;
    PutInfoHeader(v, h);
    const unsigned char table[8] = {0, 0, 255, 0, 255, 0, 0, 0}; // red, blue (blue, green, red, 0)
    v.insert(v.end(), table, table + 8);
    // Each row is two colour indices and two bytes of padding, because BMP rows end on a 4-byte
    // boundary. Index 0 fills the bottom row, which comes first.
    const unsigned char rows[8] = {0, 0, 0, 0, 1, 1, 0, 0};
    v.insert(v.end(), rows, rows + 8);
    return v;
}

// Adds GDI helpers to the prefix fixture. The tests name a file in two ways: by its host path
// under drive_c for the byte checks, and by its C: path for the code being tested.
class ImageTest : public PrefixTest {
protected:
    // The colour at (x, y) of the picture (y from the top).
    static COLORREF PixelOf(CImage& image, int x, int y) {
        HDC memory = CreateCompatibleDC(nullptr);
        // GDI reads pixels through a device context, and a bitmap can be selected into only one at
        // a time. It is therefore taken out again below, before the context goes away, so that the
        // image can still use it.
        HGDIOBJ old = SelectObject(memory, image.GetBitmap()->GetSafeHandle());
        const COLORREF colour = GetPixel(memory, x, y);
        SelectObject(memory, old);
        DeleteDC(memory);
        return colour;
    }

    // A device bitmap of that depth painted in four quadrants.
    static HBITMAP QuadrantBitmap(int width, int height, int bpp) {
        // The caller owns the returned bitmap and deletes it. Without initial bits its contents
        // are undefined until the four fills below have covered it.
        HBITMAP bitmap = CreateBitmap(width, height, 1, static_cast<UINT>(bpp), nullptr);
        HDC memory = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(memory, bitmap);
        const COLORREF colours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};
        for (int q = 0; q < 4; ++q) {
            // FillRect leaves out the right and bottom edges, so neighbouring quadrants share an
            // edge without gap or overlap. Odd sizes give the extra pixel to the right and bottom:
            // at width 3 the left part is column 0 and the right part columns 1 and 2.
            RECT r{(q % 2) * width / 2, (q / 2) * height / 2, (q % 2 + 1) * width / 2, (q / 2 + 1) * height / 2};
            HBRUSH brush = CreateSolidBrush(colours[q]);
            FillRect(memory, &r, brush);
            DeleteObject(brush);
        }
        // Deselected before it is handed out, as the receiver could not select it into another
        // context otherwise.
        SelectObject(memory, old);
        DeleteDC(memory);
        return bitmap;
    }
};

TEST_F(ImageTest, WrittenBmpIs24BitAndReadsBackInImageMagick) {
    struct Case {
        int width, height, bpp;
    };
    // The three source depths all have to end as 24 bits. Widths 3 and 17 need row padding, while
    // 64 gives rows of 192 bytes without any.
    for (const Case c : {Case{3, 5, 32}, Case{64, 48, 16}, Case{17, 9, 24}}) {
        SCOPED_TRACE(c.bpp);
        HBITMAP source = QuadrantBitmap(c.width, c.height, c.bpp);
        CImage image(&source, 0.5f);
        // The source handle is given up before the write, so what reaches the file has to come
        // from the image itself.
        DeleteObject(source);
        image.WriteFile("C:\\shot.bmp");
        const std::string host = HostPath("drive_c/shot.bmp");
        const std::vector<unsigned char> file = ReadHostFile(host);
        // Rounds the row's bits up to whole 32-bit units. Width 3 gives (72 + 31) / 32 = 3 units,
        // or 12 bytes; width 17 gives 13 units, or 52 bytes.
        const unsigned stride = ((24u * static_cast<unsigned>(c.width) + 31) / 32) * 4;
        // 54 is the 14-byte file header plus the 40-byte info header, as 24-bit pictures carry no
        // colour table here. This is an ASSERT because the checks below index into the file.
        ASSERT_EQ(file.size(), 54 + stride * static_cast<unsigned>(c.height));
        EXPECT_EQ(Get32(file, 2), file.size());
        EXPECT_EQ(Get32(file, 10), 54u);
        EXPECT_EQ(Get32(file, 14), 40u);
        EXPECT_EQ(file[28] | file[29] << 8, 24);
        // Bottom-up rows: the first row in the file is the bottom row (blue at the left).
        EXPECT_EQ(file[54], 255);
        // A pixel is stored blue, green, red, so pure blue reads 255, 0, 0.
        EXPECT_EQ(file[55], 0);
        EXPECT_EQ(file[56], 0);
        // Error output is folded into the compared text, so a failed command shows its message in
        // the test result.
        const std::string identified = RunCommand("identify -format '%m %w %h %z %[channels]' '" + host + "' 2>&1");
        EXPECT_EQ(identified, "BMP3 " + std::to_string(c.width) + " " + std::to_string(c.height) + " 8 srgb")
            << identified;
    }
}

TEST_F(ImageTest, AThreePixelWideRowIsPaddedToTwelveBytes) {
    HBITMAP source = QuadrantBitmap(3, 2, 32);
    CImage image(&source, 1.0f);
    DeleteObject(source);
    image.WriteFile("C:\\narrow.BMP");
    EXPECT_EQ(ReadHostFile(HostPath("drive_c/narrow.BMP")).size(), 54u + 12u * 2u);
    // Reads the file back through the constructor that takes a path. Column 2 lies in the right
    // half, so the bottom right pixel below is white.
    CImage back(CString("C:\\narrow.BMP"));
    EXPECT_EQ(back.GetBitmapSize(), CSize(3, 2));
    EXPECT_EQ(PixelOf(back, 0, 0), RGB(255, 0, 0));
    EXPECT_EQ(PixelOf(back, 2, 1), RGB(255, 255, 255));
}

TEST_F(ImageTest, FileTypeFollowsTheExtension) {
    struct Case {
        const char* name;
        int type;
    };
    // 1 stands for a BMP name, 2 for a JPEG name and 0 for a name that is not taken. Case does not
    // matter, but the four-letter "jpeg" is not accepted, nor is "bmp" without a dot.
    for (const Case c : {Case{"a.bmp", 1}, Case{"A.BMP", 1}, Case{"x.jpg", 2}, Case{"x.JpG", 2}, Case{"x.jpeg", 0},
                         Case{"noextension", 0}, Case{"bmp", 0}}) {
        EXPECT_EQ(CImage::IsFileValid(c.name), c.type) << c.name;
    }
    HBITMAP source = QuadrantBitmap(4, 4, 32);
    CImage image(&source, 1.0f);
    DeleteObject(source);
    // This image holds a picture, so only the name can be the reason for the refusal.
    EXPECT_THROW(image.WriteFile("C:\\x.jpeg"), CImageException);
    EXPECT_THROW(image.WriteFile("C:\\noextension"), CImageException);
    CImage empty;
    EXPECT_THROW(empty.ReadFile("C:\\x.jpeg"), CImageException);
    // The reverse case: the extension is accepted, and the missing picture makes the write fail.
    EXPECT_THROW(empty.WriteFile("C:\\x.bmp"), CImageException);
}

TEST_F(ImageTest, ReadsTheHeaderFormsOfBmpFiles) {
    // Without a file header: the pixels follow the colour table.
    WriteHostFile(HostPath("drive_c/bare.bmp"), TwoColourPicture(false));
    // With zero biSizeImage and biClrUsed on a 1-bit picture: the full table of 2 colours and computed rows.
    std::vector<unsigned char> mono;
    PutFileHeader(mono, 14 + 40 + 8 + 8, 14 + 40 + 8);
    InfoHeader h;
    h.bpp = 1;
    PutInfoHeader(mono, h);
    const unsigned char monoTable[8] = {0, 0, 255, 0, 255, 0, 0, 0};
    mono.insert(mono.end(), monoTable, monoTable + 8);
    // One bit a pixel with the leftmost pixel in the highest bit: 0xC0 sets the first two, giving
    // two pixels of index 1. The single used byte is padded to four.
    const unsigned char monoRows[8] = {0x00, 0, 0, 0, 0xC0, 0, 0, 0};
    mono.insert(mono.end(), monoRows, monoRows + 8);
    WriteHostFile(HostPath("drive_c/mono.bmp"), mono);
    // A 1-bit core header with its 3-byte table.
    std::vector<unsigned char> core;
    // The core form has a 12-byte header with 16-bit sizes and table entries of three bytes
    // without a reserved one, so the pixels start at 14 + 12 + 6 = 32.
    PutFileHeader(core, 14 + 12 + 6 + 8, 14 + 12 + 6);
    Put32(core, 12);
    Put16(core, 2);
    Put16(core, 2);
    Put16(core, 1);
    Put16(core, 1);
    const unsigned char coreTable[6] = {0, 0, 255, 255, 0, 0};
    core.insert(core.end(), coreTable, coreTable + 6);
    const unsigned char coreRows[8] = {0x00, 0, 0, 0, 0xC0, 0, 0, 0};
    core.insert(core.end(), coreRows, coreRows + 8);
    WriteHostFile(HostPath("drive_c/core.bmp"), core);
    // A 16-bit 5-6-5 bit-field picture: masks in front of the rows.
    std::vector<unsigned char> fields;
    PutFileHeader(fields, 14 + 40 + 12 + 8, 14 + 40 + 12);
    InfoHeader f;
    f.bpp = 16;
    f.compression = 3;
    PutInfoHeader(fields, f);
    Put32(fields, 0xF800);
    Put32(fields, 0x07E0);
    Put32(fields, 0x001F);
    // Two 16-bit pixels fill the four bytes of a row, so there is no padding. 0xF800 is full red
    // and 0x001F full blue, each low byte first.
    const unsigned char fieldRows[8] = {0x00, 0xF8, 0x00, 0xF8, 0x1F, 0x00, 0x1F, 0x00};
    fields.insert(fields.end(), fieldRows, fieldRows + 8);
    WriteHostFile(HostPath("drive_c/fields.bmp"), fields);

    // All four files hold the same picture. One pixel from each row is enough to notice rows read
    // upside down.
    for (const char* name : {"C:\\bare.bmp", "C:\\mono.bmp", "C:\\core.bmp", "C:\\fields.bmp"}) {
        SCOPED_TRACE(name);
        CImage image;
        try {
            image.ReadFile(name);
        } catch (const CKestoException&) {
            // Records the failure with the debug output and goes on to the next file, without
            // asking this image for a picture it did not get.
            ADD_FAILURE() << "not read: " << telvio::win32::DebugOutputForTesting();
            continue;
        }
        EXPECT_EQ(image.GetBitmapSize(), CSize(2, 2));
        EXPECT_EQ(PixelOf(image, 0, 1), RGB(255, 0, 0));
        EXPECT_EQ(PixelOf(image, 1, 0), RGB(0, 0, 255));
    }
    // The codec is used directly here because the checks concern the header it keeps, not the
    // finished bitmap.
    CImageBMP codec;
    codec.ReadFile("C:\\fields.bmp");
    ASSERT_NE(codec.GetHeader(), nullptr);
    const auto* masks = reinterpret_cast<const DWORD*>(codec.GetHeader() + 1);
    EXPECT_EQ(masks[0], 0xF800u);
    EXPECT_EQ(masks[2], 0x001Fu);
    CImageBMP monoCodec;
    monoCodec.ReadFile("C:\\mono.bmp");
    // The file stores 0 in both fields. The reader fills in 2 colours for 1 bit, and 8 bytes for
    // two rows of 4.
    EXPECT_EQ(monoCodec.GetHeader()->biClrUsed, 2u);
    EXPECT_EQ(monoCodec.GetHeader()->biSizeImage, 8u);
}

// Bit-field pictures with the longer headers: the masks are part of the header, right after its first 40 bytes,
// and the pixels follow the whole header. One made by ImageMagick (32 bits, the 124-byte header), one with the
// 108-byte header and 5-6-5 masks made here.
TEST_F(ImageTest, ReadsBitFieldPicturesWithTheLongerHeaders) {
    const std::string made = HostPath("drive_c/magick.bmp");
    // The top right pixel is blue and the other three are red, so the checks below would notice
    // mirrored rows or columns.
    ASSERT_EQ(
        std::system(("convert -size 2x2 xc:red -fill blue -draw 'point 1,0' -alpha on BMP:'" + made + "'").c_str()), 0);
    const std::vector<unsigned char> magick = ReadHostFile(made);
    // The next two checks read up to byte 33. They also stop the test if ImageMagick chose another
    // header form, since reading that would prove nothing about this one.
    ASSERT_GE(magick.size(), 54u);
    ASSERT_EQ(Get32(magick, 14), 124u) << "ImageMagick's header form";
    ASSERT_EQ(Get32(magick, 30), 3u) << "bit fields";

    std::vector<unsigned char> v4;
    PutFileHeader(v4, 14 + 108 + 8, 14 + 108);
    InfoHeader f;
    f.bpp = 16;
    f.compression = 3;
    PutInfoHeader(v4, f);
    // Turns the 40-byte header just written into the longer form. Patching the low byte is enough
    // because both sizes fit in one byte.
    v4[14] = 108;
    Put32(v4, 0xF800);
    Put32(v4, 0x07E0);
    Put32(v4, 0x001F);
    Put32(v4, 0);                                                                   // alpha mask
    // Fills up to the declared header end: 70 bytes are written so far, and zeros take it to 122,
    // the pixel offset given above.
    v4.resize(14 + 108, 0);                                                         // colour space and end points
    const unsigned char rows[8] = {0x00, 0xF8, 0x00, 0xF8, 0x00, 0xF8, 0x1F, 0x00}; // bottom red; top red, blue
    v4.insert(v4.end(), rows, rows + 8);
    WriteHostFile(HostPath("drive_c/v4.bmp"), v4);

    for (const char* name : {"C:\\magick.bmp", "C:\\v4.bmp"}) {
        SCOPED_TRACE(name);
        CImage image;
        try {
            image.ReadFile(name);
        } catch (const CKestoException&) {
            ADD_FAILURE() << "not read: " << telvio::win32::DebugOutputForTesting();
            continue;
        }
        EXPECT_EQ(image.GetBitmapSize(), CSize(2, 2));
        EXPECT_EQ(PixelOf(image, 0, 1), RGB(255, 0, 0));
        EXPECT_EQ(PixelOf(image, 0, 0), RGB(255, 0, 0));
        EXPECT_EQ(PixelOf(image, 1, 0), RGB(0, 0, 255));
    }
    CImageBMP codec;
    codec.ReadFile("C:\\v4.bmp");
    ASSERT_NE(codec.GetHeader(), nullptr);
    const auto* masks = reinterpret_cast<const DWORD*>(codec.GetHeader() + 1);
    EXPECT_EQ(masks[0], 0xF800u);
    EXPECT_EQ(masks[1], 0x07E0u);
    EXPECT_EQ(masks[2], 0x001Fu);
}

// Headers whose sizes do not match their file are refused before anything is allocated for them.
TEST_F(ImageTest, RefusesHeadersThatDoNotMatchTheFile) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    // A valid file of 70 bytes. Each case damages its own copy, so one mismatch at a time is put
    // to the reader.
    std::vector<unsigned char> good = TwoColourPicture(true);
    cases.push_back({"short pixel rows", std::vector<unsigned char>(good.begin(), good.end() - 3)});
    std::vector<unsigned char> huge = good;
    // Rows of 256 bytes times 32767 rows would need over 8 million bytes, while the file holds 8
    // bytes of pixels.
    huge[18] = 0xFF; // width 255
    huge[22] = 0xFF;
    huge[23] = 0x7F; // height 0x7FFF
    cases.push_back({"huge declared size", huge});
    std::vector<unsigned char> wide = good;
    // Byte 21 is the top byte of the width. Times 8 bits a pixel, this width no longer fits in 32
    // bits.
    wide[21] = 0x7F; // width 0x7F000002
    cases.push_back({"width beyond any picture", wide});
    std::vector<unsigned char> colours = good;
    // 256 entries of 4 bytes make a table of 1024 bytes in a file of 70.
    colours[46] = 0x00;
    colours[47] = 0x01; // biClrUsed 256 on 8 bits: the table runs past the file
    cases.push_back({"colour table beyond the file", colours});
    std::vector<unsigned char> offset = good;
    // The third byte of the offset turns 62 into 1048638.
    offset[12] = 0x10; // bfOffBits far beyond the file
    cases.push_back({"pixel offset beyond the file", offset});
    std::vector<unsigned char> rle = good;
    rle[30] = 1;
    cases.push_back({"compressed", rle});
    std::vector<unsigned char> zero = good;
    zero[22] = 0;
    cases.push_back({"no rows", zero});
    std::vector<unsigned char> lowest = good;
    lowest[22] = lowest[23] = lowest[24] = 0;
    lowest[25] = 0x80; // height -2^31, which has no positive counterpart
    cases.push_back({"the lowest height", lowest});
    cases.push_back({"only a file header", std::vector<unsigned char>(good.begin(), good.begin() + 14)});
    cases.push_back({"empty", {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHostFile(HostPath("drive_c/bad.bmp"), c.bytes);
        CImage image;
        EXPECT_THROW(image.ReadFile("C:\\bad.bmp"), CImageBMPException);
        // A refused file leaves the image without a bitmap, not with a half-filled one.
        EXPECT_EQ(image.GetBitmap()->GetSafeHandle(), nullptr);
    }
    EXPECT_THROW(CImage(CString("C:\\missing.bmp")), CImageBMPException);
}

TEST_F(ImageTest, DrawBlitsOrStretchesAndKeepsTheTransparentColourOut) {
    HBITMAP source = QuadrantBitmap(4, 4, 32);
    CImage image(&source, 1.0f);
    DeleteObject(source);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap target;
    target.CreateBitmap(8, 8, 1, 32, nullptr);
    CBitmap* old = dc.SelectObject(&target);
    // This grey is not among the picture's colours, so a pixel that still has it was not drawn on.
    dc.FillSolidRect(0, 0, 8, 8, RGB(9, 9, 9));
    // Without a destination the picture is drawn in its own size at the origin: (3, 3) is its last
    // pixel and (4, 4) lies outside.
    image.Draw(&dc, nullptr, nullptr, nullptr);
    EXPECT_EQ(dc.GetPixel(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(dc.GetPixel(3, 3), RGB(255, 255, 255));
    EXPECT_EQ(dc.GetPixel(4, 4), RGB(9, 9, 9));
    const CRect dest(0, 0, 8, 8);
    // Stretched to twice the size, each quadrant covers 4 x 4 pixels, which puts (5, 1) in the
    // green one.
    image.Draw(&dc, &dest, nullptr, nullptr);
    EXPECT_EQ(dc.GetPixel(7, 7), RGB(255, 255, 255));
    EXPECT_EQ(dc.GetPixel(5, 1), RGB(0, 255, 0));
    // The stretched picture covered the whole target, so the grey has to be restored before
    // skipped pixels can be told apart.
    dc.FillSolidRect(0, 0, 8, 8, RGB(9, 9, 9));
    const COLORREF green = RGB(0, 255, 0);
    image.Draw(&dc, nullptr, nullptr, &green);
    EXPECT_EQ(dc.GetPixel(3, 0), RGB(9, 9, 9));
    EXPECT_EQ(dc.GetPixel(0, 0), RGB(255, 0, 0));
    // The target is declared after the context and so destroyed before it. Taking it out first
    // lets GDI delete it.
    dc.SelectObject(old);
    CImage empty;
    EXPECT_THROW(empty.Draw(&dc, nullptr, nullptr, nullptr), CImageException);
    EXPECT_THROW(empty.GetBitmapSize(), CImageException);
}

} // namespace
