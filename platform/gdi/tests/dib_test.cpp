#include "canvas.h"

#include <cstring>
#include <vector>

namespace {

// A 2 x 2 picture in each DIB format: the exact bytes of its rows, top row first as they lie in memory for a
// top-down DIB.
struct Format {
    const char* name;
    WORD bpp;
    DWORD compression;
    std::vector<DWORD> masks;
    std::vector<COLORREF> table;
    COLORREF pixels[4]; // top-left, top-right, bottom-left, bottom-right
    std::vector<BYTE> top, bottom;
};

const COLORREF R = RGB(255, 0, 0), G = RGB(0, 255, 0), B = RGB(0, 0, 255), W = RGB(255, 255, 255), K = 0;

const Format kFormats[] = {
    {"1 bpp", 1, BI_RGB, {}, {K, W}, {W, K, K, W}, {0x80, 0, 0, 0}, {0x40, 0, 0, 0}},
    {"4 bpp", 4, BI_RGB, {}, {K, R, G, B, W}, {R, G, B, W}, {0x12, 0, 0, 0}, {0x34, 0, 0, 0}},
    {"8 bpp", 8, BI_RGB, {}, {K, R, G, B, W}, {R, G, B, W}, {1, 2, 0, 0}, {3, 4, 0, 0}},
    {"16 bpp 555", 16, BI_RGB, {}, {}, {R, G, B, W}, {0x00, 0x7C, 0xE0, 0x03}, {0x1F, 0x00, 0xFF, 0x7F}},
    {"16 bpp 565",
     16,
     BI_BITFIELDS,
     {0xF800, 0x07E0, 0x001F},
     {},
     {R, G, B, W},
     {0x00, 0xF8, 0xE0, 0x07},
     {0x1F, 0x00, 0xFF, 0xFF}},
    {"24 bpp", 24, BI_RGB, {}, {}, {R, G, B, W}, {0, 0, 255, 0, 255, 0, 0, 0}, {255, 0, 0, 255, 255, 255, 0, 0}},
    {"32 bpp", 32, BI_RGB, {}, {}, {R, G, B, W}, {0, 0, 255, 0, 0, 255, 0, 0}, {255, 0, 0, 0, 255, 255, 255, 0}},
};

std::vector<BYTE> Info(const Format& f, bool topDown) {
    std::vector<BYTE> buf(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    auto* bi = reinterpret_cast<BITMAPINFO*>(buf.data());
    bi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi->bmiHeader.biWidth = 2;
    bi->bmiHeader.biHeight = topDown ? -2 : 2;
    bi->bmiHeader.biPlanes = 1;
    bi->bmiHeader.biBitCount = f.bpp;
    bi->bmiHeader.biCompression = f.compression;
    bi->bmiHeader.biClrUsed = static_cast<DWORD>(f.table.size());
    for (size_t i = 0; i < f.table.size(); ++i)
        bi->bmiColors[i] = RGBQUAD{GetBValue(f.table[i]), GetGValue(f.table[i]), GetRValue(f.table[i]), 0};
    if (!f.masks.empty())
        std::memcpy(bi->bmiColors, f.masks.data(), 12);
    return buf;
}

std::vector<BYTE> Image(const Format& f, bool topDown) {
    std::vector<BYTE> img = topDown ? f.top : f.bottom;
    const std::vector<BYTE>& second = topDown ? f.bottom : f.top;
    img.insert(img.end(), second.begin(), second.end());
    return img;
}

} // namespace

TEST(Dib, EveryFormatReadsWritesAndRoundTripsItsExactBytes) {
    for (const Format& f : kFormats)
        for (bool topDown : {true, false}) {
            SCOPED_TRACE(std::string(f.name) + (topDown ? " top-down" : " bottom-up"));
            std::vector<BYTE> info = Info(f, topDown);
            const auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());
            const std::vector<BYTE> expected = Image(f, topDown);

            // A DIB section shows the pixels its bits say.
            void* bits = nullptr;
            HBITMAP section = CreateDIBSection(nullptr, bi, DIB_RGB_COLORS, &bits, nullptr, 0);
            ASSERT_NE(section, nullptr);
            ASSERT_NE(bits, nullptr);
            std::memcpy(bits, expected.data(), expected.size());
            HDC dc = CreateCompatibleDC(nullptr);
            HGDIOBJ old = SelectObject(dc, section);
            EXPECT_EQ(GetPixel(dc, 0, 0), f.pixels[0]);
            EXPECT_EQ(GetPixel(dc, 1, 0), f.pixels[1]);
            EXPECT_EQ(GetPixel(dc, 0, 1), f.pixels[2]);
            EXPECT_EQ(GetPixel(dc, 1, 1), f.pixels[3]);

            // Drawing into it writes its bits in its own format.
            std::memset(bits, 0, expected.size());
            for (int i = 0; i < 4; ++i)
                SetPixel(dc, i % 2, i / 2, f.pixels[i]);
            EXPECT_EQ(std::memcmp(bits, expected.data(), expected.size()), 0);
            DIBSECTION ds{};
            ASSERT_EQ(GetObject(section, sizeof ds, &ds), static_cast<int>(sizeof ds));
            EXPECT_EQ(ds.dsBm.bmBits, bits);
            EXPECT_EQ(ds.dsBmih.biBitCount, f.bpp);
            SelectObject(dc, old);
            DeleteDC(dc);

            // A device bitmap made from the DIB gives the same bytes back.
            HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
            HBITMAP ddb = CreateDIBitmap(screen, &bi->bmiHeader, CBM_INIT, expected.data(), bi, DIB_RGB_COLORS);
            ASSERT_NE(ddb, nullptr);
            std::vector<BYTE> outInfo = Info(f, topDown);
            std::vector<BYTE> got(expected.size(), 0xAA);
            ASSERT_EQ(
                GetDIBits(screen, ddb, 0, 2, got.data(), reinterpret_cast<BITMAPINFO*>(outInfo.data()), DIB_RGB_COLORS),
                2);
            if (f.table.empty()) // indexed formats come back with the default table's indices
                EXPECT_EQ(got, expected);
            else
                for (int i = 0; i < 4; ++i) {
                    HDC m = CreateCompatibleDC(screen);
                    HGDIOBJ o = SelectObject(m, ddb);
                    EXPECT_EQ(GetPixel(m, i % 2, i / 2), f.pixels[i]);
                    SelectObject(m, o);
                    DeleteDC(m);
                }
            DeleteObject(ddb);
            DeleteObject(section);
            DeleteDC(screen);
        }
}

// A section read again and again (a skin blitted cell by cell) shows each change made between the reads: its
// bits written by the program, its colour table, and what GDI drew into it in its own format.
TEST(Dib, ASectionReadAgainShowsWhatChangedBetweenTheReads) {
    const Format& indexed = kFormats[2]; // 8 bpp: K R G B W
    std::vector<BYTE> info = Info(indexed, true);
    void* raw = nullptr;
    HBITMAP section =
        CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &raw, nullptr, 0);
    ASSERT_NE(section, nullptr);
    auto* bits = static_cast<BYTE*>(raw);
    const std::vector<BYTE> image = Image(indexed, true);
    std::memcpy(bits, image.data(), image.size());
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, section);
    Canvas target(2, 2);
    auto copied = [&] {
        BitBlt(target.dc(), 0, 0, 2, 2, dc, 0, 0, SRCCOPY);
        return target.At(0, 0);
    };
    EXPECT_EQ(copied(), R);
    EXPECT_EQ(copied(), R);
    bits[0] = 3; // the program's own write
    EXPECT_EQ(copied(), B);
    const RGBQUAD yellow{0, 255, 255, 0};
    ASSERT_EQ(SetDIBColorTable(dc, 3, 1, &yellow), 1u);
    EXPECT_EQ(copied(), RGB(255, 255, 0));
    SelectObject(dc, old);
    DeleteObject(section);

    // 16 bits keep five of each channel's eight: a drawn colour reads back as its bits hold it.
    const Format& high = kFormats[3];
    info = Info(high, true);
    section = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &raw, nullptr, 0);
    ASSERT_NE(section, nullptr);
    old = SelectObject(dc, section);
    EXPECT_EQ(GetPixel(dc, 0, 0), K);
    SetPixel(dc, 0, 0, RGB(0x87, 0x45, 0x23));
    WORD stored = 0;
    std::memcpy(&stored, raw, sizeof stored);
    EXPECT_EQ(stored, (0x87 >> 3) << 10 | (0x45 >> 3) << 5 | 0x23 >> 3);
    const COLORREF read = GetPixel(dc, 0, 0);
    EXPECT_NE(read, RGB(0x87, 0x45, 0x23));
    EXPECT_EQ(GetRValue(read) >> 3, 0x87 >> 3);
    EXPECT_EQ(GetGValue(read) >> 3, 0x45 >> 3);
    EXPECT_EQ(GetBValue(read) >> 3, 0x23 >> 3);
    SelectObject(dc, old);
    DeleteObject(section);
    DeleteDC(dc);
}

TEST(Dib, GetDIBitsCompletesAHeaderWithoutBits) {
    Canvas c(30, 7);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    HBITMAP bmp = CreateCompatibleBitmap(c.dc(), 30, 7);
    ASSERT_NE(GetDIBits(c.dc(), bmp, 0, 7, nullptr, &bi, DIB_RGB_COLORS), 0);
    EXPECT_EQ(bi.bmiHeader.biWidth, 30);
    EXPECT_EQ(bi.bmiHeader.biHeight, 7);
    EXPECT_EQ(bi.bmiHeader.biBitCount, 32);
    // The system's 24-bit conversion: ask for the size, then the rows.
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    bi.bmiHeader.biSizeImage = 0;
    ASSERT_NE(GetDIBits(c.dc(), bmp, 0, 7, nullptr, &bi, DIB_RGB_COLORS), 0);
    EXPECT_EQ(bi.bmiHeader.biSizeImage, 92u * 7);
    DeleteObject(bmp);
}

TEST(Dib, SetDIBitsToDeviceAndStretchDIBitsPlaceBottomUpRows) {
    const Format& f = kFormats[5]; // 24 bpp
    std::vector<BYTE> info = Info(f, false);
    const auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());
    std::vector<BYTE> img = Image(f, false);
    Canvas c(6, 6, K);
    EXPECT_EQ(SetDIBitsToDevice(c.dc(), 1, 1, 2, 2, 0, 0, 0, 2, img.data(), bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(c.At(1, 1), R);
    EXPECT_EQ(c.At(2, 2), W);
    EXPECT_EQ(c.At(3, 3), K);
    // Only the bottom scan line present in the buffer: it lands on the lower row.
    c.Fill(K);
    EXPECT_EQ(SetDIBitsToDevice(c.dc(), 0, 0, 2, 2, 0, 0, 0, 1, img.data(), bi, DIB_RGB_COLORS), 1);
    EXPECT_EQ(c.At(0, 1), B);
    EXPECT_EQ(c.At(0, 0), K);

    c.Fill(K);
    EXPECT_EQ(StretchDIBits(c.dc(), 0, 0, 4, 4, 0, 0, 2, 2, img.data(), bi, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(c.At(1, 1), R);
    EXPECT_EQ(c.At(3, 0), G);
    EXPECT_EQ(c.At(0, 3), B);
    EXPECT_EQ(c.At(3, 3), W);
    // The bottom-left quarter of the DIB: source y counts from the bottom.
    c.Fill(K);
    StretchDIBits(c.dc(), 0, 0, 1, 1, 0, 0, 1, 1, img.data(), bi, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(c.At(0, 0), B);
}

// A 32-bit DIB is stretched from its own rows: right side up either way, its unused byte ignored.
TEST(Dib, StretchDIBitsOfA32BitDibKeepsItsRowsAndColours) {
    const Format& f = kFormats[6]; // 32 bpp
    for (bool topDown : {true, false}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        std::vector<BYTE> info = Info(f, topDown);
        const auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());
        std::vector<BYTE> img = Image(f, topDown);
        for (size_t i = 3; i < img.size(); i += 4)
            img[i] = 0xA5;
        Canvas c(6, 6, K);
        EXPECT_EQ(StretchDIBits(c.dc(), 0, 0, 4, 4, 0, 0, 2, 2, img.data(), bi, DIB_RGB_COLORS, SRCCOPY), 2);
        EXPECT_EQ(c.At(1, 1), R);
        EXPECT_EQ(c.At(3, 0), G);
        EXPECT_EQ(c.At(0, 3), B);
        EXPECT_EQ(c.At(3, 3), W);
        EXPECT_EQ(c.At(4, 4), K);
        // One pixel of the source: its y counts from the bottom of a bottom-up DIB, from the top of a top-down one.
        c.Fill(K);
        StretchDIBits(c.dc(), 0, 0, 1, 1, 1, 0, 1, 1, img.data(), bi, DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(c.At(0, 0), topDown ? G : W);
    }
}

// A stretched SRCCOPY of a 32-bit DIB takes quicker ways (each column's source worked out once, a picture doubled
// in width written in pairs, repeated rows copied): it gives what the general per-pixel way gives, which SRCPAINT
// onto black takes, over enlargements, reductions, mirrors, clips starting on odd columns, destinations partly off
// the bitmap and sources partly past the picture, for both row orders.
TEST(Dib, StretchedCopyOf32BitDibMatchesTheGeneralWay) {
    struct Case {
        const char* name;
        int width, height;  // the DIB
        int sx, sy, sw, sh; // source rectangle
        int dx, dy, dw, dh; // destination rectangle
        RECT clip;          // {0, 0, 0, 0}: none
    };
    const Case cases[] = {
        {"doubled", 11, 7, 0, 0, 11, 7, 0, 0, 22, 14, {}},
        {"doubled, offset source", 11, 7, 3, 1, 6, 5, 1, 2, 12, 10, {}},
        {"doubled, odd clip", 11, 7, 0, 0, 11, 7, 0, 0, 22, 14, {3, 1, 17, 12}},
        {"doubled, off the left", 11, 7, 0, 0, 11, 7, -5, -3, 22, 14, {}},
        {"doubled, off the right", 11, 7, 0, 0, 11, 7, 15, 0, 22, 14, {}},
        {"doubled, mirrored", 11, 7, 0, 0, 11, 7, 21, 0, -22, 14, {}},
        {"doubled, upside down", 11, 7, 0, 0, 11, 7, 0, 13, 22, -14, {}},
        {"doubled, wide, odd clip", 15, 4, 0, 0, 15, 4, 0, 0, 30, 8, {1, 0, 28, 8}},
        {"tripled", 9, 5, 0, 0, 9, 5, 0, 0, 27, 15, {}},
        {"one and a half", 10, 6, 0, 0, 10, 6, 1, 1, 15, 9, {2, 0, 13, 8}},
        {"reduced", 24, 16, 0, 0, 24, 16, 0, 0, 7, 5, {}},
        {"wider only", 8, 8, 0, 0, 8, 8, 0, 0, 16, 8, {}},
        {"past the picture", 8, 6, 4, 0, 8, 6, 0, 0, 16, 12, {}},
        {"same size", 9, 6, 0, 0, 9, 6, 2, 3, 9, 6, {}},
    };
    for (const Case& c : cases) {
        for (bool topDown : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (topDown ? ", top-down" : ", bottom-up"));
            BITMAPINFO bi{};
            bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bi.bmiHeader.biWidth = c.width;
            bi.bmiHeader.biHeight = topDown ? -c.height : c.height;
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            std::vector<BYTE> bits(static_cast<size_t>(c.width) * c.height * 4);
            unsigned seed = 12345;
            for (BYTE& b : bits) { // the unused byte too: neither way may let it through
                seed = seed * 1103515245u + 12345u;
                b = static_cast<BYTE>(seed >> 16);
            }
            Canvas copy(30, 20, K), general(30, 20, K);
            for (auto [canvas, rop] : {std::pair{&copy, SRCCOPY}, std::pair{&general, SRCPAINT}}) {
                if (c.clip.right > c.clip.left)
                    IntersectClipRect(canvas->dc(), c.clip.left, c.clip.top, c.clip.right, c.clip.bottom);
                StretchDIBits(canvas->dc(), c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, bits.data(), &bi,
                              DIB_RGB_COLORS, rop);
            }
            int painted = 0;
            for (int y = 0; y < copy.height(); ++y)
                for (int x = 0; x < copy.width(); ++x) {
                    ASSERT_EQ(copy.At(x, y), general.At(x, y)) << x << "," << y;
                    painted += copy.At(x, y) != K;
                }
            EXPECT_GT(painted, 0);
        }
    }
}

TEST(Dib, BadHeadersAreRefused) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 4;
    bi.bmiHeader.biHeight = 4;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 7;
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RLE8;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    bi.bmiHeader.biCompression = BI_RGB;
    bi.bmiHeader.biWidth = 0;
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(Dib, MonochromeBitmapBitsAreWordAlignedRows) {
    const BYTE rows[4] = {0xA0, 0x00, 0x40, 0x00}; // 3 x 2: 1 0 1 / 0 1 0, rows of 16 bits
    HBITMAP mono = CreateBitmap(3, 2, 1, 1, rows);
    BITMAP bm{};
    ASSERT_EQ(GetObject(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidthBytes, 2);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    BYTE back[4] = {};
    EXPECT_EQ(GetBitmapBits(mono, sizeof back, back), 4);
    EXPECT_EQ(std::memcmp(rows, back, 4), 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, mono);
    EXPECT_EQ(GetPixel(dc, 0, 0), W);
    EXPECT_EQ(GetPixel(dc, 1, 0), K);
    SetPixel(dc, 1, 0, RGB(200, 200, 200)); // a monochrome bitmap keeps black or white
    EXPECT_EQ(GetPixel(dc, 1, 0), W);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(mono);
}

// True-colour rows of any width come back pixel for pixel in B, G, R order, top-down or bottom-up, with the
// columns asked past the bitmap and each row's padding zero: from a device bitmap and from a 24-bit DIB section
// (whose bits give themselves).
TEST(Dib, TrueColourRowsOfEveryWidthComeBackWithZeroPadding) {
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    for (bool section : {false, true})
        for (int bpp : {24, 32})
            for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33})
                for (bool topDown : {false, true}) {
                    const int height = 3, asked = width + 2;
                    HBITMAP bmp = nullptr;
                    if (section) {
                        BITMAPINFO si{};
                        si.bmiHeader.biSize = sizeof si.bmiHeader;
                        si.bmiHeader.biWidth = width;
                        si.bmiHeader.biHeight = height;
                        si.bmiHeader.biPlanes = 1;
                        si.bmiHeader.biBitCount = 24;
                        si.bmiHeader.biCompression = BI_RGB;
                        void* bits = nullptr;
                        bmp = CreateDIBSection(screen, &si, DIB_RGB_COLORS, &bits, nullptr, 0);
                    } else {
                        bmp = CreateCompatibleBitmap(screen, width, height);
                    }
                    ASSERT_NE(bmp, nullptr);
                    HDC m = CreateCompatibleDC(screen);
                    HGDIOBJ old = SelectObject(m, bmp);
                    auto colour = [](int x, int y) { return RGB(10 * x + y + 1, 7 * x + 3, 50 * y + x + 2); };
                    for (int y = 0; y < height; ++y)
                        for (int x = 0; x < width; ++x)
                            SetPixel(m, x, y, colour(x, y));
                    SelectObject(m, old);
                    DeleteDC(m);
                    BITMAPINFO bi{};
                    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
                    bi.bmiHeader.biWidth = asked;
                    bi.bmiHeader.biHeight = topDown ? -height : height;
                    bi.bmiHeader.biPlanes = 1;
                    bi.bmiHeader.biBitCount = static_cast<WORD>(bpp);
                    bi.bmiHeader.biCompression = BI_RGB;
                    const std::size_t stride = ((static_cast<std::size_t>(asked) * bpp + 31) / 32) * 4;
                    std::vector<BYTE> got(stride * height, 0xAA);
                    ASSERT_EQ(GetDIBits(screen, bmp, 0, height, got.data(), &bi, DIB_RGB_COLORS), height);
                    for (int y = 0; y < height; ++y) {
                        const BYTE* line = got.data() + stride * static_cast<std::size_t>(topDown ? y : height - 1 - y);
                        std::vector<BYTE> want(stride, 0);
                        for (int x = 0; x < width; ++x) {
                            const COLORREF c = colour(x, y);
                            BYTE* p = want.data() + static_cast<std::size_t>(x) * (bpp / 8);
                            p[0] = GetBValue(c);
                            p[1] = GetGValue(c);
                            p[2] = GetRValue(c);
                        }
                        EXPECT_EQ(std::vector<BYTE>(line, line + stride), want)
                            << (section ? "section, " : "") << bpp << " bits, width " << width
                            << (topDown ? " top-down" : " bottom-up") << ", row " << y;
                    }
                    DeleteObject(bmp);
                }
    DeleteDC(screen);
}

// Scan lines asked from the middle of a bitmap land in their own places of the buffer, top-down and bottom-up,
// and the count says how many the bitmap had; a 32-bit section's unused fourth byte never reaches 24-bit rows.
TEST(Dib, ScanLinesFromTheMiddleComeBackInTheirPlaces) {
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    const int width = 40, height = 7;
    for (bool sectionTopDown : {true, false}) {
        BITMAPINFO si{};
        si.bmiHeader.biSize = sizeof si.bmiHeader;
        si.bmiHeader.biWidth = width;
        si.bmiHeader.biHeight = sectionTopDown ? -height : height;
        si.bmiHeader.biPlanes = 1;
        si.bmiHeader.biBitCount = 32;
        si.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bmp = CreateDIBSection(screen, &si, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bmp, nullptr);
        auto pixel = [](int x, int y) {
            return static_cast<DWORD>(0xFF000000u | (x * 5 + y) << 16 | (y * 30) << 8 | x);
        };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                static_cast<DWORD*>(bits)[(sectionTopDown ? y : height - 1 - y) * width + x] = pixel(x, y);
        struct Case {
            UINT start, lines;
            int returned;
        };
        const Case cases[] = {{0, 7, 7}, {2, 3, 3}, {5, 9, 2}, {6, 1, 1}, {7, 2, 0}};
        const std::size_t stride = width * 3;
        for (bool topDown : {false, true})
            for (const Case& c : cases) {
                BITMAPINFO bi{};
                bi.bmiHeader.biSize = sizeof bi.bmiHeader;
                bi.bmiHeader.biWidth = width;
                bi.bmiHeader.biHeight = topDown ? -height : height;
                bi.bmiHeader.biPlanes = 1;
                bi.bmiHeader.biBitCount = 24;
                bi.bmiHeader.biCompression = BI_RGB;
                std::vector<BYTE> got(stride * (c.lines + 1), 0xAA);
                const std::string name = std::string(sectionTopDown ? "top-down section, " : "bottom-up section, ") +
                                         (topDown ? "top-down" : "bottom-up") + ", from " + std::to_string(c.start) +
                                         ", " + std::to_string(c.lines) + " lines";
                ASSERT_EQ(GetDIBits(screen, bmp, c.start, c.lines, got.data(), &bi, DIB_RGB_COLORS), c.returned)
                    << name;
                std::vector<BYTE> want(got.size(), 0xAA);
                for (int i = 0; i < c.returned; ++i) {
                    const int scan = static_cast<int>(c.start) + i;
                    const int y = topDown ? scan : height - 1 - scan;
                    for (int x = 0; x < width; ++x) {
                        const DWORD p = pixel(x, y);
                        BYTE* q = want.data() + stride * static_cast<std::size_t>(i) + 3 * static_cast<std::size_t>(x);
                        q[0] = static_cast<BYTE>(p), q[1] = static_cast<BYTE>(p >> 8),
                        q[2] = static_cast<BYTE>(p >> 16);
                    }
                }
                EXPECT_EQ(got, want) << name;
            }
        DeleteObject(bmp);
    }
    DeleteDC(screen);
}
