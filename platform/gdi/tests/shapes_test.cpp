/*
 * Draws GDI shapes on canvases of a few pixels and compares the outcome pixel by pixel, often as a
 * text picture with one character per pixel. The usual path is a canvas, then a pen and brush
 * selected for the length of the test, then one drawing call and its checks. Outline and fill have
 * different colours so that a check can tell which of them reached a pixel. Much of the work is on
 * edges: which border pixels belong to a shape and which stay out.
 */
#include "canvas.h"

namespace {

const COLORREF kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255);

// Owns a pen and a brush and keeps them selected for as long as it lives. Declare it after the
// canvas whose DC it uses, so that it is destroyed first and can still restore that DC.
struct Tools {
    Tools(HDC dc, int penStyle, int penWidth, COLORREF pen, COLORREF brush) : dc_(dc) {
        pen_ = CreatePen(penStyle, penWidth, pen);
        brush_ = CreateSolidBrush(brush);
        oldPen_ = SelectObject(dc, pen_);
        oldBrush_ = SelectObject(dc, brush_);
    }
    ~Tools() {
        // The previous objects go back first, because a pen or brush still selected into a DC must
        // not be deleted.
        SelectObject(dc_, oldPen_);
        SelectObject(dc_, oldBrush_);
        DeleteObject(pen_);
        DeleteObject(brush_);
    }
    HDC dc_;
    HPEN pen_;
    HBRUSH brush_;
    HGDIOBJ oldPen_, oldBrush_;
};

} // namespace

TEST(Shapes, RectangleTakesItsPenInsideAndLeavesRightAndBottomOut) {
    Canvas c(8, 6);
    Tools t(c.dc(), PS_SOLID, 1, kRed, kBlue);
    // Covers x 1-5 and y 1-4. The one-pixel frame lies inside that area and leaves 3 x 2 pixels
    // for the brush.
    ASSERT_TRUE(Rectangle(c.dc(), 1, 1, 6, 5));
    EXPECT_EQ(c.Picture(kRed), "........\n"
                               ".#####..\n"
                               ".#...#..\n"
                               ".#...#..\n"
                               ".#####..\n"
                               "........\n");
    EXPECT_EQ(c.At(2, 2), kBlue);
    EXPECT_EQ(c.At(4, 3), kBlue);
}

TEST(Shapes, NullPenShapesAreOnePixelSmaller) {
    Canvas c(8, 6);
    Tools t(c.dc(), PS_NULL, 1, kRed, kBlue);
    // The same box as above without a pen gives 4 x 3 pixels. FillRect below uses no pen and fills
    // the full 5 x 4.
    ASSERT_TRUE(Rectangle(c.dc(), 1, 1, 6, 5));
    EXPECT_EQ(c.Picture(kBlue), "........\n"
                                ".####...\n"
                                ".####...\n"
                                ".####...\n"
                                "........\n"
                                "........\n");
    RECT r{1, 1, 6, 5};
    c.Fill(kWhite);
    FillRect(c.dc(), &r, t.brush_);
    EXPECT_EQ(c.Ink(kWhite), 5 * 4) << "FillRect covers left..right-1, top..bottom-1";
}

TEST(Shapes, EllipseTouchesItsBoxOnEachSideAndIsSymmetric) {
    Canvas c(13, 9);
    Tools t(c.dc(), PS_SOLID, 1, kRed, kBlue);
    // The ellipse covers x 1-11 and y 1-7, centred on (6, 4). Mirroring column x therefore gives
    // 12 - x, and the right and bottom of the ink box are one past the last pixel.
    ASSERT_TRUE(Ellipse(c.dc(), 1, 1, 12, 8));
    RECT box;
    c.Ink(kWhite, &box);
    EXPECT_EQ(box.left, 1);
    EXPECT_EQ(box.top, 1);
    EXPECT_EQ(box.right, 12);
    EXPECT_EQ(box.bottom, 8);
    EXPECT_EQ(c.At(1, 4), kRed);
    EXPECT_EQ(c.At(11, 4), kRed);
    EXPECT_EQ(c.At(6, 4), kBlue);
    EXPECT_EQ(c.At(1, 1), kWhite) << "corners stay outside";
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_EQ(c.At(x, y), c.At(12 - x, y)) << x << "," << y;
}

TEST(Shapes, RoundRectCutsItsCorners) {
    Canvas c(20, 20);
    Tools t(c.dc(), PS_SOLID, 1, kRed, kBlue);
    // The corner ellipses are 10 x 10, so the radius is 5 and (0, 0), about 7 from the centre (5,
    // 5), stays unpainted. The last painted column is 19.
    ASSERT_TRUE(RoundRect(c.dc(), 0, 0, 20, 20, 10, 10));
    EXPECT_EQ(c.At(0, 0), kWhite);
    EXPECT_EQ(c.At(10, 0), kRed);
    EXPECT_EQ(c.At(0, 10), kRed);
    EXPECT_EQ(c.At(19, 10), kRed);
    EXPECT_EQ(c.At(10, 10), kBlue);
}

TEST(Shapes, LinesLeaveTheirLastPointAndStyledPensDash) {
    Canvas c(12, 3);
    Tools t(c.dc(), PS_SOLID, 1, kRed, kBlue);
    MoveToEx(c.dc(), 0, 0, nullptr);
    ASSERT_TRUE(LineTo(c.dc(), 5, 0));
    // The line paints x 0-4 and stops before 5, yet the current position moves to 5, so a
    // following LineTo would continue without painting the joint twice.
    EXPECT_EQ(c.Picture(kRed).substr(0, 12), "#####.......");
    POINT cur;
    GetCurrentPositionEx(c.dc(), &cur);
    EXPECT_EQ(cur.x, 5);

    HPEN dot = CreatePen(PS_DOT, 1, kRed);
    HGDIOBJ old = SelectObject(c.dc(), dot);
    SetBkMode(c.dc(), TRANSPARENT);
    MoveToEx(c.dc(), 0, 1, nullptr);
    LineTo(c.dc(), 12, 1);
    // A picture row is 12 characters and a line break, so row 1 starts at 13 and row 2 at 26.
    EXPECT_EQ(c.Picture(kRed).substr(13, 12), "###...###...");
    SetBkMode(c.dc(), OPAQUE);
    SetBkColor(c.dc(), kBlue);
    MoveToEx(c.dc(), 0, 2, nullptr);
    LineTo(c.dc(), 12, 2);
    EXPECT_EQ(c.Picture(kBlue).substr(26, 12), "...###...###") << "gaps in the background colour";
    SelectObject(c.dc(), old);
    DeleteObject(dot);
}

TEST(Shapes, WidePenLinesAreAsThickAsThePen) {
    Canvas c(20, 20);
    Tools t(c.dc(), PS_SOLID, 5, kRed, kBlue);
    MoveToEx(c.dc(), 10, 5, nullptr);
    LineTo(c.dc(), 10, 15);
    int widest = 0;
    // The line is vertical, so the red pixels in one row are its thickness. The maximum is taken
    // because the rounded ends are narrower.
    for (int y = 0; y < 20; ++y) {
        int n = 0;
        for (int x = 0; x < 20; ++x)
            n += c.At(x, y) == kRed;
        widest = std::max(widest, n);
    }
    EXPECT_EQ(widest, 5);
    EXPECT_EQ(c.At(10, 15), kRed) << "a wide pen has round caps on both ends";
}

TEST(Shapes, PolygonFillModesDifferOnASelfCrossingStar) {
    const POINT star[] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
    for (int mode : {ALTERNATE, WINDING}) {
        Canvas c(21, 21);
        // A null pen keeps the outline from colouring the centre or the tip, so the checks see the
        // fill alone.
        Tools t(c.dc(), PS_NULL, 1, kRed, kBlue);
        SetPolyFillMode(c.dc(), mode);
        ASSERT_TRUE(Polygon(c.dc(), star, 5));
        // Compares two truth values: the centre must be filled with WINDING and must be empty with
        // ALTERNATE.
        EXPECT_EQ(c.At(10, 11) == kBlue, mode == WINDING) << "centre, mode " << mode;
        EXPECT_EQ(c.At(10, 3), kBlue) << "a point";
    }
}

TEST(Shapes, XorPenDrawnTwiceRestoresThePicture) {
    Canvas c(10, 10, RGB(12, 34, 56));
    Tools t(c.dc(), PS_SOLID, 1, kWhite, kBlue);
    EXPECT_EQ(SetROP2(c.dc(), R2_XORPEN), R2_COPYPEN);
    const POINT pts[] = {{0, 0}, {9, 9}, {0, 9}, {9, 0}};
    Polyline(c.dc(), pts, 4);
    // XOR with white flips all bits, and for a byte that equals 255 minus its value: 12 becomes
    // 243. A second identical pass flips the same pixels back.
    EXPECT_EQ(c.At(0, 0), RGB(255 - 12, 255 - 34, 255 - 56));
    Polyline(c.dc(), pts, 4);
    EXPECT_EQ(c.Ink(RGB(12, 34, 56)), 0);
}

TEST(Shapes, HatchBrushesFollowTheBackgroundMode) {
    Canvas c(8, 8, kBlue);
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, kRed);
    RECT r{0, 0, 8, 8};
    SetBkMode(c.dc(), TRANSPARENT);
    FillRect(c.dc(), &r, hatch);
    // A row of 8 and a column of 8 share one pixel: 8 + 8 - 1 = 15. In opaque mode the other 64 -
    // 15 = 49 pixels take the background colour.
    EXPECT_EQ(c.Ink(kBlue), 15) << "one row and one column of the 8 x 8 pattern";
    SetBkMode(c.dc(), OPAQUE);
    SetBkColor(c.dc(), kWhite);
    FillRect(c.dc(), &r, hatch);
    EXPECT_EQ(c.Ink(kRed), 49);
    DeleteObject(hatch);
}

TEST(Shapes, PatternBrushTilesItsBitmap) {
    Canvas c(4, 4);
    Canvas tile(2, 1, kRed);
    SetPixel(tile.dc(), 1, 0, kBlue);
    HBRUSH brush = CreatePatternBrush(tile.bitmap());
    RECT r{0, 0, 4, 4};
    FillRect(c.dc(), &r, brush);
    // The tile is two pixels wide and one high, so even columns are red, odd columns are blue, and
    // the rows are all alike.
    EXPECT_EQ(c.At(0, 3), kRed);
    EXPECT_EQ(c.At(3, 3), kBlue);
    DeleteObject(brush);
}

TEST(Shapes, FrameAndInvertHelpers) {
    Canvas c(6, 6);
    HBRUSH red = CreateSolidBrush(kRed);
    RECT r{1, 1, 5, 5};
    FrameRect(c.dc(), &r, red);
    // The border of a 4 x 4 square is 16 - 4 = 12 pixels. The focus rectangle below marks half of
    // them, and a second pass undoes it.
    EXPECT_EQ(c.Ink(kWhite), 12);
    InvertRect(c.dc(), &r);
    EXPECT_EQ(c.At(2, 2), RGB(0, 0, 0));
    EXPECT_EQ(c.At(1, 1), RGB(0, 255, 255));

    c.Fill(kWhite);
    DrawFocusRect(c.dc(), &r);
    EXPECT_EQ(c.Ink(kWhite), 6) << "every other frame pixel";
    DrawFocusRect(c.dc(), &r);
    EXPECT_EQ(c.Ink(kWhite), 0) << "a second call takes it away";

    HRGN rgn = CreateRectRgn(0, 0, 6, 6);
    c.Fill(kWhite);
    // The frame is two pixels wide at the sides but one pixel high at top and bottom, so swapped
    // arguments would show.
    FrameRgn(c.dc(), rgn, red, 2, 1);
    EXPECT_EQ(c.Picture(kRed), "######\n"
                               "##..##\n"
                               "##..##\n"
                               "##..##\n"
                               "##..##\n"
                               "######\n");
    DeleteObject(rgn);
    DeleteObject(red);
}

TEST(Shapes, DrawEdgeRaisedUsesLightTopLeftAndDarkBottomRight) {
    Canvas c(10, 10);
    RECT r{0, 0, 10, 10};
    // BF_MIDDLE fills the face, and BF_ADJUST shrinks the rectangle by the two-pixel edge: left
    // goes from 0 to 2, bottom from 10 to 8.
    ASSERT_TRUE(DrawEdge(c.dc(), &r, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST));
    EXPECT_EQ(c.At(5, 0), RGB(192, 192, 192)) << "outer light";
    EXPECT_EQ(c.At(5, 1), RGB(255, 255, 255)) << "inner highlight";
    EXPECT_EQ(c.At(5, 9), RGB(64, 64, 64)) << "outer dark shadow";
    EXPECT_EQ(c.At(5, 8), RGB(128, 128, 128)) << "inner shadow";
    EXPECT_EQ(c.At(0, 9), RGB(64, 64, 64)) << "the bottom-left corner belongs to the dark side";
    EXPECT_EQ(c.At(5, 5), RGB(192, 192, 192)) << "face";
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.bottom, 8);
}

TEST(Shapes, GradientFillRunsFromColourToColour) {
    Canvas c(5, 2);
    // TRIVERTEX colours have 16 bits a channel, so 0xFF00 is 255 in the high byte. The second
    // vertex is at the exclusive corner (5, 2).
    TRIVERTEX v[2] = {{0, 0, 0xFF00, 0, 0, 0}, {5, 2, 0, 0, 0xFF00, 0}};
    GRADIENT_RECT g{0, 1};
    ASSERT_TRUE(GradientFill(c.dc(), v, 2, &g, 1, GRADIENT_FILL_RECT_H));
    EXPECT_EQ(c.At(0, 0), RGB(255, 0, 0));
    EXPECT_EQ(c.At(4, 1), RGB(0, 0, 255));
    // Column 2 is the middle of five, where red has fallen as far as blue has risen.
    EXPECT_EQ(GetRValue(c.At(2, 0)), GetBValue(c.At(2, 0)));
}

TEST(Shapes, SetPixelOutsideTheBitmapReportsInvalid) {
    Canvas c(2, 2);
    EXPECT_EQ(SetPixel(c.dc(), 1, 1, kRed), kRed);
    EXPECT_EQ(SetPixel(c.dc(), 2, 0, kRed), CLR_INVALID);
    EXPECT_EQ(GetPixel(c.dc(), -1, 0), CLR_INVALID);
}
