/*
 * Checks the blit calls on small canvases whose pixels can be worked out by hand. The tests paint
 * known colours, run one or more blits and read pixels back, in several cases also just outside
 * the target area. Raster operations are driven by a table of expected formulas; the other tests
 * cover clipping, overlap, stretching, colour keys, monochrome masks and a missing source. Brushes
 * and bitmaps selected into a DC are swapped out before they are deleted.
 */
#include "canvas.h"

namespace {

// expected works out one pixel from pattern, source and destination, without using the blit code.
struct RopCase {
    const char* name;
    DWORD rop;
    COLORREF (*expected)(COLORREF p, COLORREF s, COLORREF d);
};

// The green bytes 0x0F, 0xAA and 0x96 hold all eight combinations of pattern, source and
// destination bits, so one wrong entry in an operation's truth table changes the result.
const COLORREF kP = RGB(0xF0, 0x0F, 0x55), kS = RGB(0xCC, 0xAA, 0x33), kD = RGB(0x3C, 0x96, 0xE1);

// Complementing a COLORREF also sets its top byte, which must be cleared before comparing with a
// pixel.
COLORREF Mask(DWORD v) {
    return v & 0x00FFFFFF;
}

const RopCase kRops[] = {
    {"SRCCOPY", SRCCOPY, [](COLORREF, COLORREF s, COLORREF) { return s; }},
    {"SRCAND", SRCAND, [](COLORREF, COLORREF s, COLORREF d) { return s & d; }},
    {"SRCPAINT", SRCPAINT, [](COLORREF, COLORREF s, COLORREF d) { return s | d; }},
    {"SRCINVERT", SRCINVERT, [](COLORREF, COLORREF s, COLORREF d) { return s ^ d; }},
    {"SRCERASE", SRCERASE, [](COLORREF, COLORREF s, COLORREF d) { return Mask(s & ~d); }},
    {"NOTSRCCOPY", NOTSRCCOPY, [](COLORREF, COLORREF s, COLORREF) { return Mask(~s); }},
    {"MERGECOPY", MERGECOPY, [](COLORREF p, COLORREF s, COLORREF) { return p & s; }},
    {"PATCOPY", PATCOPY, [](COLORREF p, COLORREF, COLORREF) { return p; }},
    {"PATINVERT", PATINVERT, [](COLORREF p, COLORREF, COLORREF d) { return p ^ d; }},
    {"DSTINVERT", DSTINVERT, [](COLORREF, COLORREF, COLORREF d) { return Mask(~d); }},
    {"BLACKNESS", BLACKNESS, [](COLORREF, COLORREF, COLORREF) { return COLORREF{0}; }},
    {"WHITENESS", WHITENESS, [](COLORREF, COLORREF, COLORREF) { return COLORREF{0xFFFFFF}; }},
    {"NOTSRCERASE", NOTSRCERASE, [](COLORREF, COLORREF s, COLORREF d) { return Mask(~(s | d)); }},
    {"MERGEPAINT", MERGEPAINT, [](COLORREF, COLORREF s, COLORREF d) { return Mask(~s | d); }},
    {"PATPAINT", PATPAINT, [](COLORREF p, COLORREF s, COLORREF d) { return Mask(p | ~s | d); }},
    // A code outside the named ones goes through the generic truth table: DPSoo (0xFE).
    {"DPSoo", 0x00FE02A9u, [](COLORREF p, COLORREF s, COLORREF d) { return p | s | d; }},
};

} // namespace

TEST(Blit, EachRasterOperationCombinesPatternSourceAndDestination) {
    for (const RopCase& c : kRops) {
        SCOPED_TRACE(c.name);
        Canvas src(4, 4, kS), dst(4, 4, kD);
        HBRUSH brush = CreateSolidBrush(kP);
        HGDIOBJ old = SelectObject(dst.dc(), brush);
        // The 2 by 2 target covers (1, 1) to (2, 2), which leaves a border of untouched pixels to
        // check.
        ASSERT_TRUE(BitBlt(dst.dc(), 1, 1, 2, 2, src.dc(), 0, 0, c.rop));
        EXPECT_EQ(dst.At(1, 1), c.expected(kP, kS, kD));
        EXPECT_EQ(dst.At(2, 2), c.expected(kP, kS, kD));
        EXPECT_EQ(dst.At(0, 0), kD) << "outside the destination rectangle";
        EXPECT_EQ(dst.At(3, 3), kD) << "right and bottom edges are exclusive";
        SelectObject(dst.dc(), old);
        DeleteObject(brush);
    }
}

TEST(Blit, PatBltRejectsSourceOperationsAndHonoursTheClip) {
    Canvas c(10, 10, RGB(0, 0, 0));
    // SRCCOPY needs a source, which PatBlt does not have.
    EXPECT_FALSE(PatBlt(c.dc(), 0, 0, 10, 10, SRCCOPY));
    IntersectClipRect(c.dc(), 2, 2, 5, 5);
    ASSERT_TRUE(PatBlt(c.dc(), 0, 0, 10, 10, WHITENESS));
    EXPECT_EQ(GetPixel(c.dc(), 0, 0), CLR_INVALID) << "outside the clip region";
    SelectClipRgn(c.dc(), nullptr);
    RECT box;
    // The clip runs from 2 up to but not including 5, so 3 by 3 pixels turn white.
    EXPECT_EQ(c.Ink(RGB(0, 0, 0), &box), 9);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.bottom, 5);
}

TEST(Blit, OverlappingCopyWithinOneBitmapScrollsCleanly) {
    Canvas c(8, 1, RGB(0, 0, 0));
    for (int x = 0; x < 8; ++x)
        SetPixel(c.dc(), x, 0, RGB(x * 10, 0, 0));
    // Source columns 0 to 5 land on 2 to 7. A plain left-to-right copy in place would overwrite
    // column 2 before reading it, and column 4 would get 0 instead of 20.
    ASSERT_TRUE(BitBlt(c.dc(), 2, 0, 6, 1, c.dc(), 0, 0, SRCCOPY));
    for (int x = 2; x < 8; ++x)
        EXPECT_EQ(c.At(x, 0), RGB((x - 2) * 10, 0, 0)) << x;
}

TEST(Blit, StretchDoublesMirrorsAndAveragesInHalftone) {
    Canvas src(2, 2);
    SetPixel(src.dc(), 0, 0, RGB(255, 0, 0));
    SetPixel(src.dc(), 1, 0, RGB(0, 255, 0));
    SetPixel(src.dc(), 0, 1, RGB(0, 0, 255));
    SetPixel(src.dc(), 1, 1, RGB(0, 0, 0));
    Canvas big(4, 4);
    ASSERT_TRUE(StretchBlt(big.dc(), 0, 0, 4, 4, src.dc(), 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(big.At(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(big.At(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(big.At(2, 1), RGB(0, 255, 0));
    EXPECT_EQ(big.At(3, 3), RGB(0, 0, 0));

    Canvas mirrored(2, 2);
    // A width of -2 from x 1 covers columns 1 and 0, so the source's left pixel ends up on the
    // right.
    ASSERT_TRUE(StretchBlt(mirrored.dc(), 1, 0, -2, 2, src.dc(), 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(mirrored.At(0, 0), RGB(0, 255, 0));
    EXPECT_EQ(mirrored.At(1, 0), RGB(255, 0, 0));

    Canvas one(1, 1);
    EXPECT_EQ(SetStretchBltMode(one.dc(), HALFTONE), BLACKONWHITE);
    ASSERT_TRUE(StretchBlt(one.dc(), 0, 0, 1, 1, src.dc(), 0, 0, 2, 2, SRCCOPY));
    // Each channel has one 255 among the four pixels: 255 / 4 is 63.75, cut to 63.
    EXPECT_EQ(one.At(0, 0), RGB(63, 63, 63));
}

TEST(Blit, TransparentBltLeavesTheKeyColourOut) {
    Canvas src(2, 1, RGB(255, 0, 255)), dst(4, 2, RGB(10, 20, 30));
    SetPixel(src.dc(), 1, 0, RGB(1, 2, 3));
    // Each source pixel covers two columns and both rows. The left one has the key colour, so
    // columns 0 and 1 keep the destination.
    ASSERT_TRUE(TransparentBlt(dst.dc(), 0, 0, 4, 2, src.dc(), 0, 0, 2, 1, RGB(255, 0, 255)));
    EXPECT_EQ(dst.At(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(dst.At(1, 1), RGB(10, 20, 30));
    EXPECT_EQ(dst.At(2, 0), RGB(1, 2, 3));
    EXPECT_EQ(dst.At(3, 1), RGB(1, 2, 3));
}

// The transparent drawing of a picture: a monochrome mask made through the source's background colour, then
// picture XOR, mask AND, picture XOR over the destination.
TEST(Blit, MonochromeMaskCompositeKeepsTheBackgroundWhereTheKeyWas) {
    const COLORREF key = RGB(255, 0, 255), ink = RGB(0, 128, 255), back = RGB(40, 50, 60);
    Canvas picture(3, 1, key);
    SetPixel(picture.dc(), 1, 0, ink);
    Canvas dst(3, 1, back);

    HDC maskDc = CreateCompatibleDC(dst.dc());
    HBITMAP mask = CreateBitmap(3, 1, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, mask);
    // Conversion to monochrome turns pixels equal to the source DC's background colour into 1 and
    // the others into 0.
    SetBkColor(picture.dc(), key);
    ASSERT_TRUE(BitBlt(maskDc, 0, 0, 3, 1, picture.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(maskDc, 0, 0), RGB(255, 255, 255)) << "the key colour becomes 1";
    EXPECT_EQ(GetPixel(maskDc, 1, 0), RGB(0, 0, 0));

    // In the AND below, mask bits 1 and 0 take the destination's background and text colours, so
    // these must be white and black.
    SetBkColor(dst.dc(), RGB(255, 255, 255));
    SetTextColor(dst.dc(), RGB(0, 0, 0));
    // Where the mask is 1 the two XORs cancel: back ^ key ^ key is back. Where it is 0 the AND
    // clears the pixel and the second XOR leaves ink.
    ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 3, 1, picture.dc(), 0, 0, SRCINVERT));
    ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 3, 1, maskDc, 0, 0, SRCAND));
    ASSERT_TRUE(BitBlt(dst.dc(), 0, 0, 3, 1, picture.dc(), 0, 0, SRCINVERT));
    EXPECT_EQ(dst.At(0, 0), back);
    EXPECT_EQ(dst.At(1, 0), ink);
    EXPECT_EQ(dst.At(2, 0), back);

    SelectObject(maskDc, oldMask);
    DeleteObject(mask);
    DeleteDC(maskDc);
}

TEST(Blit, MissingSourceDcFailsForSourceOperations) {
    Canvas dst(2, 2);
    EXPECT_FALSE(BitBlt(dst.dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
    // BLACKNESS reads no source, so a null source DC is accepted.
    EXPECT_TRUE(BitBlt(dst.dc(), 0, 0, 2, 2, nullptr, 0, 0, BLACKNESS));
    EXPECT_EQ(dst.At(1, 1), RGB(0, 0, 0));
}

// A stretch through a clip of two pieces, partly past the source's right edge: each destination pixel inside the
// clip is its nearest source pixel, rows repeated by the stretch alike; columns without a source pixel and pixels
// outside the clip keep the destination.
TEST(Blit, StretchedCopyThroughAClipTakesTheNearestSourcePixel) {
    Canvas src(5, 3), dst(12, 9, RGB(1, 2, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            SetPixel(src.dc(), x, y, RGB(40 * x, 60 * y, 7));
    HRGN left = CreateRectRgn(0, 0, 5, 9), right = CreateRectRgn(7, 2, 12, 7);
    CombineRgn(left, left, right, RGN_OR);
    SelectClipRgn(dst.dc(), left);
    // Source columns 2 to 7 of a source 5 wide: the last three have no pixel.
    ASSERT_TRUE(StretchBlt(dst.dc(), 0, 0, 12, 9, src.dc(), 2, 0, 6, 3, SRCCOPY));
    SelectClipRgn(dst.dc(), nullptr);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) {
            const bool inside = x < 5 || (x >= 7 && y >= 2 && y < 7);
            // Maps pixel centres in integers: x 5 gives 2 + 66 / 24 = 4, the last source column,
            // and x 6 gives 2 + 78 / 24 = 5, past it. The second clip piece starts at 7, so it
            // keeps the destination colour throughout.
            const int sx = 2 + (x * 6 * 2 + 6) / (2 * 12), sy = (y * 3 * 2 + 3) / (2 * 9);
            const COLORREF expected = inside && sx < 5 ? RGB(40 * sx, 60 * sy, 7) : RGB(1, 2, 3);
            EXPECT_EQ(dst.At(x, y), expected) << x << "," << y;
        }
    DeleteObject(left);
    DeleteObject(right);
}
