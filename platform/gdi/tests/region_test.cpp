/*
 * Checks region arithmetic by area, bounding box, returned kind and point tests, and then how
 * regions act as clips and fills on a small canvas. Most tests build regions from shapes with
 * known geometry, combine or move them, and compare with numbers worked out by hand. Rectangles
 * are half-open throughout: left and top belong to the region, right and bottom do not. The
 * regions a test creates are its own to delete, including those it has selected as a clip.
 */
#include "canvas.h"

#include "gdi/surface.h"

#include <vector>

namespace {

// Adds up the region's rectangles, which gives the true area because a region's rectangles do not
// overlap. An empty region gives 0.
long Area(HRGN rgn) {
    long a = 0;
    for (const RECT& r : telvio::gdi::GetRegionRects(rgn))
        a += static_cast<long>(r.right - r.left) * (r.bottom - r.top);
    return a;
}

} // namespace

TEST(Regions, CombineModesGiveTheirAreasAndKinds) {
    // Two 10 x 10 squares share a 5 x 5 corner. OR is 100 + 100 - 25 = 175, XOR is 200 - 2 * 25 =
    // 150, DIFF is 100 - 25 = 75, and COPY takes the first square alone.
    struct Case {
        const char* name;
        int mode;
        int kind;
        long area;
        RECT box;
    } cases[] = {
        {"AND", RGN_AND, SIMPLEREGION, 25, {5, 5, 10, 10}},    {"OR", RGN_OR, COMPLEXREGION, 175, {0, 0, 15, 15}},
        {"XOR", RGN_XOR, COMPLEXREGION, 150, {0, 0, 15, 15}},  {"DIFF", RGN_DIFF, COMPLEXREGION, 75, {0, 0, 10, 10}},
        {"COPY", RGN_COPY, SIMPLEREGION, 100, {0, 0, 10, 10}},
    };
    // CombineRgn needs an existing region as its destination, so an empty one is made first. It is
    // reused for all cases, which also shows that old contents are replaced.
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15), out = CreateRectRgn(0, 0, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CombineRgn(out, a, b, c.mode), c.kind);
        EXPECT_EQ(Area(out), c.area);
        RECT box;
        EXPECT_EQ(GetRgnBox(out, &box), c.kind);
        EXPECT_EQ(box.left, c.box.left);
        EXPECT_EQ(box.top, c.box.top);
        EXPECT_EQ(box.right, c.box.right);
        EXPECT_EQ(box.bottom, c.box.bottom);
    }
    HRGN far = CreateRectRgn(50, 50, 60, 60);
    EXPECT_EQ(CombineRgn(out, a, far, RGN_AND), NULLREGION);
    EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_OR), ERROR);
    for (HRGN r : {a, b, out, far})
        DeleteObject(r);
}

TEST(Regions, RectanglesAreYXBandedAndCoalesced) {
    HRGN a = CreateRectRgn(0, 0, 10, 10), b = CreateRectRgn(5, 5, 15, 15);
    // The destination is also a source here, so the result must not be written over input still
    // being read.
    CombineRgn(a, a, b, RGN_OR);
    std::vector<RECT> rects = telvio::gdi::GetRegionRects(a);
    // The bands are y 0-5 with x 0-10, y 5-10 with x 0-15, and y 10-15 with x 5-15. The middle one
    // is a single rectangle although both squares cover part of it.
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0].bottom, 5);
    EXPECT_EQ(rects[1].top, 5);
    EXPECT_EQ(rects[1].right, 15);
    EXPECT_EQ(rects[2].left, 5);
    // Two rectangles side by side with the same rows make one.
    HRGN c = CreateRectRgn(0, 0, 5, 5), d = CreateRectRgn(5, 0, 10, 5);
    EXPECT_EQ(CombineRgn(c, c, d, RGN_OR), SIMPLEREGION);
    HRGN e = CreateRectRgn(0, 0, 10, 5);
    EXPECT_TRUE(EqualRgn(c, e));
    for (HRGN r : {a, b, c, d, e})
        DeleteObject(r);
}

TEST(Regions, RegionDataRoundTripsThroughExtCreateRegion) {
    HRGN rgn = CreateRoundRectRgn(0, 0, 40, 30, 12, 12);
    // A null buffer asks for the size needed, header included.
    DWORD size = GetRegionData(rgn, 0, nullptr);
    ASSERT_GT(size, sizeof(RGNDATAHEADER));
    std::vector<char> buf(size);
    auto* data = reinterpret_cast<RGNDATA*>(buf.data());
    EXPECT_EQ(GetRegionData(rgn, size - 1, data), 0u) << "too small a buffer";
    ASSERT_EQ(GetRegionData(rgn, size, data), size);
    EXPECT_EQ(data->rdh.dwSize, sizeof(RGNDATAHEADER));
    EXPECT_EQ(data->rdh.iType, static_cast<DWORD>(RDH_RECTANGLES));
    EXPECT_EQ(data->rdh.nCount * sizeof(RECT), data->rdh.nRgnSize);
    EXPECT_EQ(data->rdh.rcBound.right, 40);
    HRGN copy = ExtCreateRegion(nullptr, size, data);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(EqualRgn(rgn, copy));
    // An identity matrix with an offset of (7, 3), so the result can be compared with a plain
    // OffsetRgn. The copy is moved only after it has been compared with the original.
    XFORM shift{1, 0, 0, 1, 7, 3};
    HRGN moved = ExtCreateRegion(&shift, size, data);
    OffsetRgn(copy, 7, 3);
    EXPECT_TRUE(EqualRgn(moved, copy));
    // Any type but RDH_RECTANGLES is refused. This comes last because it spoils the shared buffer.
    data->rdh.iType = 2;
    EXPECT_EQ(ExtCreateRegion(nullptr, size, data), nullptr);
    for (HRGN r : {rgn, copy, moved})
        DeleteObject(r);
}

TEST(Regions, RoundShapesAndHitTests) {
    // Corner ellipses of 40 x 40 mean a radius of 20 around (20, 20). Point (1, 1) is about 26.9
    // away, so it is cut off.
    HRGN round = CreateRoundRectRgn(0, 0, 100, 100, 40, 40);
    EXPECT_FALSE(PtInRegion(round, 1, 1)) << "a cut corner";
    EXPECT_TRUE(PtInRegion(round, 50, 0));
    EXPECT_TRUE(PtInRegion(round, 99, 50));
    EXPECT_FALSE(PtInRegion(round, 100, 50)) << "right edge exclusive";
    RECT corner{0, 0, 3, 3}, edge{48, 0, 52, 2};
    EXPECT_FALSE(RectInRegion(round, &corner));
    EXPECT_TRUE(RectInRegion(round, &edge));
    EXPECT_EQ(OffsetRgn(round, 10, 0), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(round, 109, 50));

    // The remote's shape: a rounded body joined with an ellipse below it.
    HRGN body = CreateRoundRectRgn(0, 0, 172, 478 - 72, 48, 48);
    // The dial's box starts at y 308 and the body ends at 406, so the two overlap. Point (2, 470)
    // lies in the dial's box but outside its curve.
    HRGN dial = CreateEllipticRgn(0, 478 - 170, 172, 478);
    EXPECT_EQ(CombineRgn(body, body, dial, RGN_OR), COMPLEXREGION);
    EXPECT_TRUE(PtInRegion(body, 86, 470));
    EXPECT_FALSE(PtInRegion(body, 2, 470));
    for (HRGN r : {round, body, dial})
        DeleteObject(r);
}

TEST(Regions, PolygonRegionsFollowTheirFillMode) {
    // The star's edges wind twice around its centre. ALTERNATE sees an even number of crossings
    // and leaves a hole, WINDING sees a non-zero count and fills it; the tips are wound once and
    // belong to both.
    const POINT star[] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
    HRGN alt = CreatePolygonRgn(star, 5, ALTERNATE), wind = CreatePolygonRgn(star, 5, WINDING);
    EXPECT_FALSE(PtInRegion(alt, 10, 11));
    EXPECT_TRUE(PtInRegion(wind, 10, 11));
    EXPECT_TRUE(PtInRegion(alt, 10, 3));
    EXPECT_EQ(CreatePolygonRgn(star, 5, 7), nullptr);
    DeleteObject(alt);
    DeleteObject(wind);
}

// A filled ellipse and the elliptic region of the same box cover the same pixels.
TEST(Regions, EllipticRegionMatchesTheDrawnEllipse) {
    Canvas c(30, 20);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // The pen has the brush's colour, so outline and inside count as one shape in the pixel
    // comparison.
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HGDIOBJ ob = SelectObject(c.dc(), red), op = SelectObject(c.dc(), pen);
    Ellipse(c.dc(), 2, 1, 27, 18);
    HRGN rgn = CreateEllipticRgn(2, 1, 27, 18);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(c.At(x, y) == RGB(255, 0, 0), PtInRegion(rgn, x, y) != 0) << x << "," << y;
    // Filling the region paints it, framing it leaves the inside.
    c.Fill(RGB(255, 255, 255));
    ASSERT_TRUE(FillRgn(c.dc(), rgn, red));
    EXPECT_EQ(c.At(14, 9), RGB(255, 0, 0));
    // GDI objects must be out of the DC before they are deleted, so the old brush and pen go back
    // first.
    SelectObject(c.dc(), ob);
    SelectObject(c.dc(), op);
    DeleteObject(rgn);
    DeleteObject(red);
    DeleteObject(pen);
}

TEST(Regions, ClipRegionsCombineWithRectangles) {
    Canvas c(20, 20);
    HRGN rgn = CreateRectRgn(0, 0, 10, 10);
    EXPECT_EQ(SelectClipRgn(c.dc(), rgn), SIMPLEREGION);
    OffsetRgn(rgn, 50, 50); // the DC keeps its own copy
    EXPECT_EQ(ExcludeClipRect(c.dc(), 2, 2, 4, 4), COMPLEXREGION);
    HRGN extra = CreateRectRgn(15, 15, 20, 20);
    EXPECT_EQ(ExtSelectClipRgn(c.dc(), extra, RGN_OR), COMPLEXREGION);
    RECT box;
    GetClipBox(c.dc(), &box);
    EXPECT_EQ(box.right, 20);
    RECT all{0, 0, 20, 20};
    FillRect(c.dc(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_TRUE(PtVisible(c.dc(), 1, 1));
    EXPECT_FALSE(PtVisible(c.dc(), 3, 3));
    HRGN got = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetClipRgn(c.dc(), got), 1);
    // The 10 x 10 square loses a 2 x 2 hole and gains a separate 5 x 5 square: 121. The painted
    // pixels must come to the same number.
    EXPECT_EQ(Area(got), 100 - 4 + 25);
    SelectClipRgn(c.dc(), nullptr);
    EXPECT_EQ(GetClipRgn(c.dc(), got), 0);
    EXPECT_EQ(c.Ink(RGB(255, 255, 255)), 100 - 4 + 25);
    // The clip was removed just above, so the rectangle meets the 20 x 20 canvas alone and has
    // nothing in common with it.
    EXPECT_EQ(IntersectClipRect(c.dc(), 30, 30, 40, 40), NULLREGION);
    for (HRGN r : {rgn, extra, got})
        DeleteObject(r);
}
