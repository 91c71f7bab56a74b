// The GDI wrappers over the real GDI: drawing lands in the pixels of a memory DC, selections hand back the
// previous objects, temporary wrappers, point fonts, regions, palettes, printing and image lists.
#include "mfc/CClientDC.h"
#include "mfc/CDC.h"
#include "mfc/CFrameWnd.h"
#include "mfc/CImageList.h"
#include "mfc/CWindowDC.h"

#include "testing/Prefix.h"
#include "testing/Screen.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The channels are fully on or fully off, and the tests compare them with GetPixel for exact
// equality.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// A memory DC over a 64 x 32 colour bitmap, white, made and torn down through the wrappers.
class GdiTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(screen_.CreateDC("DISPLAY", nullptr, nullptr, nullptr));
        ASSERT_TRUE(dc_.CreateCompatibleDC(&screen_));
        // Made compatible with the screen, not with dc_. A new memory DC holds a monochrome
        // bitmap, so a bitmap compatible with it would be monochrome too.
        ASSERT_TRUE(bitmap_.CreateCompatibleBitmap(&screen_, 64, 32));
        // The raw handle is kept and not the wrapper. SelectObject returns a temporary wrapper
        // here, and a test that calls DeleteTempMap would leave a stored pointer dangling.
        oldBitmap_ = dc_.SelectObject(&bitmap_)->m_hObject;
        dc_.FillSolidRect(0, 0, 64, 32, kWhite);
    }
    // The original bitmap goes back first because the members are destroyed later, in reverse
    // order: bitmap_ goes before dc_, and it must not be selected at that point.
    void TearDown() override {
        ::SelectObject(dc_, oldBitmap_);
        CGdiObject::DeleteTempMap();
        CDC::DeleteTempMap();
        PrefixTest::TearDown();
    }
    // Right and bottom are exclusive, as in GDI rectangles. A pixel outside the clip region reads
    // as CLR_INVALID and matches no colour, so tests that clip must lift the clip before counting.
    long Count(COLORREF color, const CRect& area) const {
        long n = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                n += dc_.GetPixel(x, y) == color;
        return n;
    }
    // A colour bitmap of the size, filled.
    void MakeBitmap(CBitmap& bitmap, int cx, int cy, COLORREF fill) {
        ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen_, cx, cy));
        CDC mem;
        mem.CreateCompatibleDC(&screen_);
        CBitmap* old = mem.SelectObject(&bitmap);
        mem.FillSolidRect(0, 0, cx, cy, fill);
        // A bitmap can be selected into only one DC at a time, and the callers go on to select
        // this one elsewhere or add it to a list.
        mem.SelectObject(old);
    }

    CDC screen_;
    CDC dc_;
    CBitmap bitmap_;
    HGDIOBJ oldBitmap_ = nullptr;
};

TEST_F(GdiTest, DrawingThroughTheWrappersLandsInThePixels) {
    // The rectangle covers 2 to 9 in both directions, so (10, 10) is the first pixel left white.
    dc_.FillSolidRect(CRect(2, 2, 10, 10), kRed);
    EXPECT_EQ(dc_.GetPixel(5, 5), kRed);
    EXPECT_EQ(dc_.GetPixel(10, 10), kWhite);
    EXPECT_EQ(dc_.GetBkColor(), kRed); // the fill goes through the background colour

    // One-pixel frame: top and left in the first colour, bottom and right (corners included) in the second.
    dc_.Draw3dRect(CRect(12, 2, 20, 10), kBlue, kGreen);
    EXPECT_EQ(dc_.GetPixel(12, 2), kBlue);
    EXPECT_EQ(dc_.GetPixel(18, 2), kBlue);
    EXPECT_EQ(dc_.GetPixel(12, 8), kBlue);
    EXPECT_EQ(dc_.GetPixel(19, 2), kGreen);
    EXPECT_EQ(dc_.GetPixel(12, 9), kGreen);
    EXPECT_EQ(dc_.GetPixel(19, 9), kGreen);
    EXPECT_EQ(dc_.GetPixel(15, 5), kWhite);
    // The border of an 8 x 8 square has 4 * 8 - 4 = 28 pixels. Together the two colours must cover
    // just those, with nothing inside.
    EXPECT_EQ(Count(kBlue, CRect(12, 2, 20, 10)) + Count(kGreen, CRect(12, 2, 20, 10)), 28);

    CPen pen(PS_SOLID, 1, kRed);
    CBrush brush(kBlue);
    // The old pen and brush are kept so that the local ones can be taken out of the DC before they
    // are destroyed. oldPen is used once more after the line test.
    CPen* oldPen = dc_.SelectObject(&pen);
    CBrush* oldBrush = dc_.SelectObject(&brush);
    // The pen draws the outline and the brush fills it. Right and bottom are excluded, so the last
    // outlined pixel is (29, 9) and (30, 10) stays white.
    EXPECT_TRUE(dc_.Rectangle(22, 2, 30, 10));
    EXPECT_EQ(dc_.GetPixel(22, 2), kRed);
    EXPECT_EQ(dc_.GetPixel(29, 9), kRed);
    EXPECT_EQ(dc_.GetPixel(26, 6), kBlue);
    EXPECT_EQ(dc_.GetPixel(30, 10), kWhite);
    EXPECT_TRUE(dc_.Ellipse(32, 2, 42, 12));
    EXPECT_EQ(dc_.GetPixel(37, 7), kBlue);
    // A corner of the bounding box lies outside the curve, so it is not painted.
    EXPECT_EQ(dc_.GetPixel(32, 2), kWhite);
    dc_.SelectObject(oldBrush);
    dc_.SelectObject(oldPen);

    CPen green(PS_SOLID, 1, kGreen);
    // The returned pen is ignored because oldPen already holds the one to put back.
    dc_.SelectObject(&green);
    dc_.MoveTo(2, 20);
    EXPECT_TRUE(dc_.LineTo(10, 20));
    // The position moves to x = 10 although the drawing stops at 9, which is why the count below
    // is 8, for x from 2 to 9.
    EXPECT_EQ(dc_.GetCurrentPosition(), CPoint(10, 20));
    EXPECT_EQ(Count(kGreen, CRect(0, 20, 64, 21)), 8); // the end point is not drawn
    dc_.SelectObject(oldPen);

    CBrush yellow(kYellow);
    dc_.FillRect(CRect(44, 2, 50, 8), &yellow);
    dc_.FrameRect(CRect(52, 2, 58, 8), &yellow);
    // A filled 6 x 6 square has 36 pixels. The frame of the same size has 4 * 6 - 4 = 20.
    EXPECT_EQ(Count(kYellow, CRect(44, 2, 50, 8)), 36);
    EXPECT_EQ(Count(kYellow, CRect(52, 2, 58, 8)), 20);

    EXPECT_EQ(dc_.SetPixel(60, 30, kMagenta), kMagenta);
    EXPECT_EQ(dc_.GetPixel(CPoint(60, 30)), kMagenta);

    dc_.SetTextColor(kBlack);
    // Without this the text would also fill its background cells with the current background
    // colour.
    dc_.SetBkMode(TRANSPARENT);
    EXPECT_TRUE(dc_.TextOut(2, 22, CString("Wg")));
    // The exact number depends on the font, so the test asks only for clearly more than a few
    // stray pixels.
    EXPECT_GT(Count(kBlack, CRect(2, 22, 30, 32)), 10);
    const CSize extent = dc_.GetTextExtent(CString("Wg"));
    EXPECT_GT(extent.cx, 8);
    TEXTMETRIC tm{};
    ASSERT_TRUE(dc_.GetTextMetrics(&tm));
    EXPECT_EQ(extent.cy, tm.tmHeight);
}

TEST_F(GdiTest, BlitsGradientsAndTransparentCopies) {
    CBitmap source;
    MakeBitmap(source, 8, 8, kRed);
    CDC mem;
    ASSERT_TRUE(mem.CreateCompatibleDC(&dc_));
    CBitmap* old = mem.SelectObject(&source);
    // One green pixel in the corner marks where the source starts, so each copy below can be
    // checked by position and by count.
    mem.SetPixel(0, 0, kGreen);

    EXPECT_TRUE(dc_.BitBlt(0, 0, 8, 8, &mem, 0, 0, SRCCOPY));
    // 64 pixels less the green one.
    EXPECT_EQ(Count(kRed, CRect(0, 0, 8, 8)), 63);
    EXPECT_TRUE(dc_.StretchBlt(10, 0, 16, 16, &mem, 0, 0, 8, 8, SRCCOPY));
    // Stretching 8 to 16 doubles both directions, so one green pixel becomes 2 x 2 = 4.
    EXPECT_EQ(Count(kGreen, CRect(10, 0, 26, 16)), 4);
    // Red is the transparent colour, so only the green pixel is copied and the other 63 keep the
    // white of the destination.
    EXPECT_TRUE(dc_.TransparentBlt(30, 0, 8, 8, &mem, 0, 0, 8, 8, kRed));
    EXPECT_EQ(dc_.GetPixel(30, 0), kGreen);
    EXPECT_EQ(Count(kWhite, CRect(30, 0, 38, 8)), 63);

    CBrush blue(kBlue);
    dc_.SelectObject(&blue);
    EXPECT_TRUE(dc_.PatBlt(40, 0, 4, 4, PATCOPY));
    EXPECT_EQ(Count(kBlue, CRect(40, 0, 44, 4)), 16);
    // Selecting a stock brush takes the local one out of the DC before it is destroyed.
    dc_.SelectStockObject(WHITE_BRUSH);

    // The colour channels of a TRIVERTEX have 16 bits, so 0xFF00 stands for a full 255. The
    // rectangle names its two corners by their index in the array.
    TRIVERTEX v[2] = {{0, 20, 0, 0, 0, 0}, {64, 32, 0xFF00, 0, 0, 0}};
    GRADIENT_RECT r{0, 1};
    EXPECT_TRUE(dc_.GradientFill(v, 2, &r, 1, GRADIENT_FILL_RECT_H));
    EXPECT_LT(GetRValue(dc_.GetPixel(0, 25)), 10);
    // The gradient runs over 64 columns, so column 63 should be near 255 * 63 / 64, about 251. The
    // limits leave room for rounding.
    EXPECT_GT(GetRValue(dc_.GetPixel(63, 25)), 240);
    EXPECT_EQ(GetGValue(dc_.GetPixel(32, 25)), 0);
    mem.SelectObject(old);
}

TEST_F(GdiTest, SelectObjectHandsBackThePreviousObjects) {
    CPen pen(PS_SOLID, 1, kRed), pen2(PS_DASH, 1, kBlue);
    CPen* stockPen = dc_.SelectObject(&pen);
    ASSERT_NE(stockPen, nullptr);
    EXPECT_EQ(stockPen->m_hObject, ::GetStockObject(BLACK_PEN));
    EXPECT_TRUE(stockPen->IsKindOf(RUNTIME_CLASS(CPen)));
    EXPECT_EQ(dc_.GetCurrentPen(), &pen);         // the owner, not a copy
    EXPECT_EQ(dc_.SelectObject(&pen2), &pen);     // the previous one is the permanent wrapper
    // stockPen is a temporary wrapper. It is still valid here because nothing has cleared the
    // temporary map since it was returned.
    EXPECT_EQ(dc_.SelectObject(stockPen), &pen2); // putting the first one back restores the stock pen
    EXPECT_EQ(::GetCurrentObject(dc_, OBJ_PEN), ::GetStockObject(BLACK_PEN));

    CBrush brush(HS_CROSS, kBlue);
    CBrush* stockBrush = dc_.SelectObject(&brush);
    ASSERT_NE(stockBrush, nullptr);
    EXPECT_EQ(stockBrush->m_hObject, ::GetStockObject(WHITE_BRUSH));
    // Besides handing back the local brush, this takes it out of the DC before it is destroyed.
    CGdiObject* previous = dc_.SelectStockObject(NULL_BRUSH);
    EXPECT_EQ(previous, &brush);
    // An index that names no stock object gives null.
    EXPECT_EQ(dc_.SelectStockObject(-5), nullptr);

    CFont font;
    ASSERT_TRUE(font.CreatePointFont(100, "Arial"));
    CFont* oldFont = dc_.SelectObject(&font);
    ASSERT_NE(oldFont, nullptr);
    EXPECT_EQ(dc_.GetCurrentFont(), &font);

    // SaveDC/RestoreDC brings back everything selected at the save.
    const int saved = dc_.SaveDC();
    ASSERT_GT(saved, 0);
    CPen other(PS_SOLID, 3, kGreen);
    dc_.SelectObject(&other);
    dc_.SelectObject(oldFont);
    dc_.SetTextColor(kRed);
    // RestoreDC also takes the green pen out of the DC, so that pen needs no separate deselection.
    // The handle selected again still leads to the permanent wrapper of the font.
    EXPECT_TRUE(dc_.RestoreDC(saved));
    EXPECT_EQ(dc_.GetCurrentFont(), &font);
    EXPECT_EQ(::GetCurrentObject(dc_, OBJ_PEN), ::GetStockObject(BLACK_PEN));
    EXPECT_NE(dc_.GetTextColor(), kRed);
    dc_.SelectObject(oldFont);

    // A region selection answers the region type and clips.
    CRgn clip;
    clip.CreateRectRgn(0, 0, 10, 10);
    EXPECT_EQ(dc_.SelectObject(&clip), SIMPLEREGION);
    dc_.FillSolidRect(0, 0, 64, 32, kRed);
    // The cast picks the region overload. With no region there is nothing to select, and the
    // answer is ERROR.
    EXPECT_EQ(dc_.SelectObject(static_cast<CRgn*>(nullptr)), ERROR);
    // The clip is lifted before counting so that pixels outside it can be read. The fill covered
    // the whole bitmap, but only 10 x 10 = 100 pixels may be red.
    dc_.SelectClipRgn(nullptr);
    EXPECT_EQ(Count(kRed, CRect(0, 0, 64, 32)), 100);
}

TEST_F(GdiTest, PointFontsTakeTheHeightFromTheDeviceResolution) {
    CDC printer;
    ASSERT_TRUE(printer.CreateDC("WINSPOOL", "Telvio Printer", nullptr, nullptr));
    // The expected height of -50 below holds only at this resolution, so the test stops here if
    // the printer reports another.
    ASSERT_EQ(printer.GetDeviceCaps(LOGPIXELSY), 300);
    // The height is tenths * dpi / 720, since a point is 1/72 inch. For example, 75 * 96 / 720 =
    // 10 and 120 * 300 / 720 = 50. It is negative because LOGFONT uses negative heights for the
    // character height and positive ones for the cell. A null dc means the screen.
    struct Case {
        int tenths;
        CDC* dc;
        LONG height;
    } cases[] = {
        {120, nullptr, -16},                                           // 12 pt at the screen's 96 dpi
        {100, nullptr, -13},                                           // 13.33 rounds to 13
        {90, nullptr, -12},  {75, nullptr, -10}, {120, &printer, -50}, // 12 pt at 300 dpi
    };
    for (const Case& c : cases) {
        CFont font;
        ASSERT_TRUE(font.CreatePointFont(c.tenths, "Arial", c.dc)) << c.tenths;
        LOGFONT lf{};
        ASSERT_EQ(font.GetLogFont(&lf), static_cast<int>(sizeof lf));
        EXPECT_EQ(lf.lfHeight, c.height) << c.tenths;
        EXPECT_STREQ(lf.lfFaceName, "Arial");
        EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
    }
    // The character height (cell minus internal leading) is the point size at the DC's resolution.
    CFont font;
    // 24 points at 96 dpi give 24 * 96 / 72 = 32 pixels, the value expected from the text metrics.
    ASSERT_TRUE(font.CreatePointFont(240, "Arial"));
    CFont* old = dc_.SelectObject(&font);
    TEXTMETRIC tm{};
    ASSERT_TRUE(dc_.GetTextMetrics(&tm));
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 32);
    dc_.SelectObject(old);

    LOGFONT lf{};
    // On input lfHeight is a positive number of tenths of a point. Here 180 becomes 180 * 96 / 720
    // = 24, and reading the font back gives -24.
    lf.lfHeight = 180;
    lf.lfWeight = FW_BOLD;
    CFont bold;
    ASSERT_TRUE(bold.CreatePointFontIndirect(&lf));
    ASSERT_TRUE(bold.GetLogFont(&lf));
    EXPECT_EQ(lf.lfHeight, -24);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_FALSE(bold.CreatePointFontIndirect(nullptr));
}

TEST_F(GdiTest, FromHandleGivesOwnersOrTemporaryWrappers) {
    // The test owns this raw handle until a CPen is attached to it. Wrappers from FromHandle do
    // not own it.
    HPEN raw = ::CreatePen(PS_SOLID, 2, kRed);
    CGdiObject* temp = CGdiObject::FromHandle(raw);
    ASSERT_NE(temp, nullptr);
    // The class of a temporary wrapper follows from the type of object behind the handle, so
    // asking through the base class still gives a CPen.
    EXPECT_TRUE(temp->IsKindOf(RUNTIME_CLASS(CPen)));
    EXPECT_EQ(CPen::FromHandle(raw), temp); // the same temporary within the thread
    // A wrapper class refuses a handle of another type instead of wrapping it wrongly.
    EXPECT_EQ(CBrush::FromHandle(reinterpret_cast<HBRUSH>(raw)), nullptr);
    EXPECT_EQ(CGdiObject::FromHandle(nullptr), nullptr);
    EXPECT_EQ(CGdiObject::FromHandle(reinterpret_cast<HGDIOBJ>(static_cast<INT_PTR>(0x7777))), nullptr);
    LOGPEN lp{};
    EXPECT_EQ(CPen::FromHandle(raw)->GetLogPen(&lp), static_cast<int>(sizeof lp));
    EXPECT_EQ(lp.lopnWidth.x, 2);

    // Temporaries belong to their thread.
    CGdiObject* elsewhere = nullptr;
    // The other thread empties its own temporary map before it ends, so elsewhere is only compared
    // and never dereferenced. temp was alive all the while, so a second wrapper could not have the
    // same address.
    std::thread([&] {
        elsewhere = CGdiObject::FromHandle(raw);
        CGdiObject::DeleteTempMap();
    }).join();
    EXPECT_NE(elsewhere, temp);

    // Dropping the temporaries leaves the handle alive.
    CGdiObject::DeleteTempMap();
    // temp is dangling from here on, while the pen itself still exists.
    EXPECT_EQ(::GetObjectType(raw), static_cast<DWORD>(OBJ_PEN));

    // An attached object is the permanent wrapper; it deletes its handle when it goes, unless detached.
    {
        CPen owner;
        ASSERT_TRUE(owner.Attach(raw));
        EXPECT_EQ(CGdiObject::FromHandle(raw), &owner);
        EXPECT_EQ(owner.Detach(), raw);
        // After Detach the handle has no permanent wrapper, so this lookup makes a new temporary
        // one.
        EXPECT_NE(CGdiObject::FromHandle(raw), &owner);
        // Attached again so that the destructor at the end of this scope deletes the pen.
        owner.Attach(raw);
    }
    EXPECT_EQ(::GetObjectType(raw), 0u);

    CBrush brush(kRed);
    // The handle is copied first because DeleteObject sets the member to null. The copy is used to
    // ask GDI whether the object is gone.
    HGDIOBJ handle = brush.m_hObject;
    EXPECT_TRUE(brush.DeleteObject());
    EXPECT_EQ(brush.m_hObject, nullptr);
    EXPECT_EQ(::GetObjectType(handle), 0u);
    EXPECT_FALSE(brush.DeleteObject());

    // DCs: the same for wrappers of device contexts.
    HDC rawDC = ::CreateCompatibleDC(nullptr);
    CDC* tempDC = CDC::FromHandle(rawDC);
    ASSERT_NE(tempDC, nullptr);
    // A wrapper made from a handle uses the same DC for output and for queries.
    EXPECT_EQ(tempDC->m_hAttribDC, rawDC);
    EXPECT_EQ(CDC::FromHandle(rawDC), tempDC);
    EXPECT_EQ(CDC::FromHandle(dc_.m_hDC), &dc_);
    CDC::DeleteTempMap();
    EXPECT_EQ(::GetObjectType(rawDC), static_cast<DWORD>(OBJ_MEMDC));
    {
        CDC owner;
        owner.Attach(rawDC);
    }
    // The owner's destructor deleted the DC, just as the owning CPen above deleted its pen.
    EXPECT_EQ(::GetObjectType(rawDC), 0u);
}

TEST_F(GdiTest, RegionsCombineTestAndClip) {
    CRgn a, b, both;
    ASSERT_TRUE(a.CreateRectRgn(0, 0, 10, 10));
    ASSERT_TRUE(b.CreateRectRgnIndirect(CRect(5, 5, 15, 15)));
    // CombineRgn writes into a region that must already exist, so an empty one is made first.
    ASSERT_TRUE(both.CreateRectRgn(0, 0, 0, 0));
    EXPECT_EQ(both.CombineRgn(&a, &b, RGN_OR), COMPLEXREGION);
    EXPECT_TRUE(both.PtInRegion(12, 12));
    // The point is inside the bounding box but in neither square, so the box alone does not decide
    // the test.
    EXPECT_FALSE(both.PtInRegion(CPoint(12, 2)));
    CRect box;
    EXPECT_EQ(both.GetRgnBox(&box), COMPLEXREGION);
    EXPECT_EQ(box, CRect(0, 0, 15, 15));
    // The overlap of the two squares runs from 5 to 10 both ways. It is a single rectangle, hence
    // the simple type.
    EXPECT_EQ(both.CombineRgn(&a, &b, RGN_AND), SIMPLEREGION);
    both.GetRgnBox(&box);
    EXPECT_EQ(box, CRect(5, 5, 10, 10));
    EXPECT_EQ(both.CombineRgn(&a, nullptr, RGN_OR), ERROR);

    CRgn copy;
    copy.CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(copy.CopyRgn(&b), SIMPLEREGION);
    EXPECT_TRUE(copy.EqualRgn(&b));
    copy.SetRectRgn(CRect(1, 1, 3, 3));
    EXPECT_FALSE(copy.EqualRgn(&b));
    // Overlapping in part is enough: the region starts at (1, 1) and the rectangle ends at (2, 2).
    EXPECT_TRUE(copy.RectInRegion(CRect(0, 0, 2, 2)));
    EXPECT_EQ(copy.OffsetRgn(10, 0), SIMPLEREGION);
    // Moving by 10 takes the left edge from 1 to 11.
    EXPECT_TRUE(copy.PtInRegion(11, 1));

    CRgn ellipse, round, triangle;
    ASSERT_TRUE(ellipse.CreateEllipticRgn(0, 0, 20, 20));
    EXPECT_TRUE(ellipse.PtInRegion(10, 10));
    // The ellipse is a circle of radius 10 round (10, 10). The point is 9 away both ways, about
    // 12.7 in all, and so outside.
    EXPECT_FALSE(ellipse.PtInRegion(1, 1));
    ASSERT_TRUE(round.CreateRoundRectRgn(0, 0, 40, 20, 16, 16));
    EXPECT_TRUE(round.PtInRegion(20, 1));
    EXPECT_FALSE(round.PtInRegion(0, 0));
    // The long side is the line x + y = 20. The sum is 6 for (3, 3), which is inside, and 36 for
    // (18, 18), which is outside.
    const POINT points[] = {{0, 0}, {20, 0}, {0, 20}};
    ASSERT_TRUE(triangle.CreatePolygonRgn(points, 3, ALTERNATE));
    EXPECT_TRUE(triangle.PtInRegion(3, 3));
    EXPECT_FALSE(triangle.PtInRegion(18, 18));

    // Clipping through the DC.
    EXPECT_EQ(dc_.SelectClipRgn(&ellipse), COMPLEXREGION);
    dc_.GetClipBox(&box);
    EXPECT_EQ(box, CRect(0, 0, 20, 20));
    dc_.FillSolidRect(0, 0, 64, 32, kRed);
    EXPECT_EQ(dc_.GetPixel(1, 1), CLR_INVALID); // outside the clip region
    // With the clip lifted, the pixels that could not be read before become readable, and the
    // checks below can show that the fill left them white.
    EXPECT_EQ(dc_.SelectClipRgn(nullptr), SIMPLEREGION);
    EXPECT_EQ(dc_.GetPixel(10, 10), kRed);
    EXPECT_EQ(dc_.GetPixel(1, 1), kWhite);
    EXPECT_EQ(dc_.GetPixel(30, 10), kWhite);
    // The clip is now 10 x 10 = 100 pixels. Excluding the 2 x 10 strip from 44 to 46 splits it in
    // two and leaves the 80 pixels counted below.
    EXPECT_EQ(dc_.IntersectClipRect(CRect(40, 0, 50, 10)), SIMPLEREGION);
    EXPECT_EQ(dc_.ExcludeClipRect(44, 0, 46, 10), COMPLEXREGION);
    dc_.FillSolidRect(0, 0, 64, 32, kBlue);
    EXPECT_TRUE(dc_.PtVisible(41, 1));
    EXPECT_FALSE(dc_.PtVisible(45, 1));
    dc_.SelectClipRgn(nullptr);
    EXPECT_EQ(Count(kBlue, CRect(0, 0, 64, 32)), 80);
}

TEST_F(GdiTest, PalettesAndPrinting) {
    // LOGPALETTE already contains one entry, so room for two more makes three. The alignment lets
    // the byte array be used as the structure.
    alignas(LOGPALETTE) BYTE storage[sizeof(LOGPALETTE) + 2 * sizeof(PALETTEENTRY)] = {};
    auto* lp = reinterpret_cast<LOGPALETTE*>(storage);
    lp->palVersion = 0x300;
    lp->palNumEntries = 3;
    lp->palPalEntry[0] = {10, 20, 30, 0};
    lp->palPalEntry[2] = {200, 100, 50, 0};
    CPalette palette;
    ASSERT_TRUE(palette.CreatePalette(lp));
    EXPECT_EQ(palette.GetEntryCount(), 3);
    PALETTEENTRY entries[3] = {};
    // Five entries are asked for from index 1, but only indexes 1 and 2 exist, so two are copied.
    // entries[1] is therefore palette entry 2, whose red is 200.
    EXPECT_EQ(palette.GetPaletteEntries(1, 5, entries), 2u);
    EXPECT_EQ(entries[1].peRed, 200);
    CPalette* old = dc_.SelectPalette(&palette, FALSE);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->m_hObject, ::GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(dc_.GetCurrentPalette(), &palette);
    // The default palette goes back before the local one is destroyed.
    dc_.SelectPalette(old, FALSE);
    lp->palVersion = 0x200;
    CPalette wrong;
    EXPECT_FALSE(wrong.CreatePalette(lp));

    CDC printer;
    ASSERT_TRUE(printer.CreateDC("WINSPOOL", "Telvio Printer", nullptr, nullptr));
    EXPECT_FALSE(printer.IsPrinting());
    // The calls must nest: StartDoc, StartPage, EndPage, EndDoc. IsPrinting is true only between
    // the outer two.
    ASSERT_GT(printer.StartDoc("Guide"), 0);
    EXPECT_TRUE(printer.IsPrinting());
    EXPECT_GT(printer.StartPage(), 0);
    printer.TextOut(100, 100, CString("page one"));
    EXPECT_GT(printer.EndPage(), 0);
    EXPECT_GT(printer.EndDoc(), 0);
    EXPECT_FALSE(printer.IsPrinting());
    EXPECT_LE(printer.EndPage(), 0); // no document any more
    CDC none;
    EXPECT_FALSE(none.CreateDC("WINSPOOL", "No Such Printer", nullptr, nullptr));
}

TEST_F(GdiTest, WindowDCsDrawIntoTheWindowAndFontsGoToControls) {
    auto* frame = new CFrameWnd; // deletes itself with its window
    // A popup without caption or border has a client area as large as the window. Window and
    // client coordinates then agree, and the square drawn through CWindowDC can be looked up at
    // the same numbers.
    ASSERT_TRUE(frame->Create(nullptr, "Canvas", WS_POPUP | WS_VISIBLE, CRect(0, 0, 120, 60)));
    CWnd label;
    // The label sits in the lower right corner, clear of the three squares drawn along the top.
    ASSERT_TRUE(label.Create("STATIC", "Label", WS_CHILD | WS_VISIBLE, CRect(80, 40, 120, 60), frame, 1));
    telvio::testing::PumpMessages(); // the first paint is done

    CDC* dc = frame->GetDC();
    ASSERT_NE(dc, nullptr);
    dc->FillSolidRect(0, 0, 10, 10, kRed);
    // dc must not be used once it has been released.
    EXPECT_EQ(frame->ReleaseDC(dc), 1);
    {
        // The scope ends before the capture, so both DCs are released by then.
        CClientDC client(frame);
        client.FillSolidRect(20, 0, 10, 10, kGreen);
        CWindowDC whole(frame);
        whole.FillSolidRect(40, 0, 10, 10, kBlue);
    }
    auto pixels = telvio::testing::CaptureWindow(frame->m_hWnd);
    ASSERT_NE(pixels, nullptr);
    const RECT red{0, 0, 10, 10}, green{20, 0, 30, 10}, blue{40, 0, 50, 10};
    EXPECT_EQ(telvio::testing::CountPixels(*pixels, kRed, &red), 100);
    EXPECT_EQ(telvio::testing::CountPixels(*pixels, kGreen, &green), 100);
    EXPECT_EQ(telvio::testing::CountPixels(*pixels, kBlue, &blue), 100);

    CFont font;
    ASSERT_TRUE(font.CreatePointFont(100, "Arial"));
    label.SetFont(&font, FALSE);
    EXPECT_EQ(label.GetFont(), &font);
    // Passing null makes the control let go of the local font while that font still exists.
    label.SetFont(nullptr, FALSE);
    CFont* systemFont = label.GetFont();
    EXPECT_TRUE(systemFont == nullptr || systemFont->m_hObject != font.m_hObject);

    label.DestroyWindow();
    // The frame object deletes itself here, so frame is dangling afterwards.
    frame->DestroyWindow();
    telvio::testing::PumpMessages();
}

class ImageListTest : public GdiTest {
protected:
    // Two 8 x 8 images in a strip: red with a magenta 4 x 4 top-left corner, then green.
    void MakeStrip(CBitmap& strip) {
        // The counts in the tests rest on this layout: image 0 has 16 magenta and 64 - 16 = 48 red
        // pixels, and image 1 has 64 green ones.
        MakeBitmap(strip, 16, 8, kRed);
        CDC mem;
        mem.CreateCompatibleDC(&screen_);
        CBitmap* old = mem.SelectObject(&strip);
        mem.FillSolidRect(0, 0, 4, 4, kMagenta);
        mem.FillSolidRect(8, 0, 8, 8, kGreen);
        mem.SelectObject(old);
    }
};

TEST_F(ImageListTest, MaskedImagesDrawTransparently) {
    CBitmap strip;
    MakeStrip(strip);
    dc_.FillSolidRect(0, 0, 64, 32, kBlue);

    CImageList list;
    // A width of 0 is refused and leaves the object without a list, so the next Create can still
    // succeed.
    EXPECT_FALSE(list.Create(0, 8, ILC_COLOR32 | ILC_MASK, 2, 2));
    ASSERT_TRUE(list.Create(8, 8, ILC_COLOR32 | ILC_MASK, 2, 2));
    EXPECT_FALSE(list.Create(8, 8, ILC_COLOR32, 2, 2)); // exists already
    // Add returns the index of the first new image. The 16-pixel strip is cut into 8-pixel images,
    // so one call adds two.
    EXPECT_EQ(list.Add(&strip, kMagenta), 0);
    EXPECT_EQ(list.GetImageCount(), 2);

    // Transparent: the key colour shows the destination.
    ASSERT_TRUE(list.Draw(&dc_, 0, CPoint(0, 0), ILD_TRANSPARENT));
    EXPECT_EQ(Count(kBlue, CRect(0, 0, 8, 8)), 16);
    EXPECT_EQ(Count(kRed, CRect(0, 0, 8, 8)), 48);
    ASSERT_TRUE(list.Draw(&dc_, 1, CPoint(10, 0), ILD_NORMAL));
    EXPECT_EQ(Count(kGreen, CRect(10, 0, 18, 8)), 64);

    // ILD_NORMAL over a background colour; the mask alone; the image alone.
    list.SetBkColor(kYellow);
    ASSERT_TRUE(list.Draw(&dc_, 0, CPoint(20, 0), ILD_NORMAL));
    EXPECT_EQ(Count(kYellow, CRect(20, 0, 28, 8)), 16);
    // ILD_TRANSPARENT ignores the list's background colour, so the corner shows the blue of the
    // destination and not yellow.
    ASSERT_TRUE(list.Draw(&dc_, 0, CPoint(30, 0), ILD_TRANSPARENT));
    EXPECT_EQ(Count(kBlue, CRect(30, 0, 38, 8)), 16);
    // The mask draws white where the image is transparent and black where it is opaque, which
    // gives 16 and 48.
    ASSERT_TRUE(list.Draw(&dc_, 0, CPoint(40, 0), ILD_MASK));
    EXPECT_EQ(Count(kWhite, CRect(40, 0, 48, 8)), 16);
    EXPECT_EQ(Count(kBlack, CRect(40, 0, 48, 8)), 48);
    ASSERT_TRUE(list.Draw(&dc_, 0, CPoint(50, 0), ILD_IMAGE));
    // The image alone has black where the key colour was, as the masked pixels are blackened in
    // the list's own copy.
    EXPECT_EQ(Count(kBlack, CRect(50, 0, 58, 8)), 16);
    EXPECT_EQ(dc_.GetBkColor(), kBlue); // the DC's colours are put back

    // Blended with the highlight colour: half way between the two.
    const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
    ASSERT_TRUE(list.Draw(&dc_, 1, CPoint(0, 10), ILD_TRANSPARENT | ILD_BLEND50));
    const COLORREF mixed = dc_.GetPixel(4, 14);
    // Image 1 is pure green, so its green channel averages 255 with the highlight, while its red
    // channel averages 0 with it.
    EXPECT_EQ(GetGValue(mixed), (255 + GetGValue(highlight)) / 2);
    EXPECT_EQ(GetRValue(mixed), GetRValue(highlight) / 2);

    // An overlay is drawn transparently over the image.
    ASSERT_TRUE(list.SetOverlayImage(0, 1));
    // Image 0 was registered as overlay 1, and the macro puts that number into the draw flags. Its
    // 16 masked pixels let the green image show, and its 48 red ones cover it.
    ASSERT_TRUE(list.Draw(&dc_, 1, CPoint(10, 10), ILD_TRANSPARENT | INDEXTOOVERLAYMASK(1)));
    EXPECT_EQ(Count(kGreen, CRect(10, 10, 18, 18)), 16);
    EXPECT_EQ(Count(kRed, CRect(10, 10, 18, 18)), 48);

    IMAGEINFO info{};
    ASSERT_TRUE(list.GetImageInfo(1, &info));
    EXPECT_NE(info.hbmImage, nullptr);
    EXPECT_NE(info.hbmMask, nullptr);
    EXPECT_EQ(CRect(info.rcImage), CRect(0, 0, 8, 8));
    // The list holds two images, so index 2 is the first one out of range.
    EXPECT_FALSE(list.GetImageInfo(2, &info));
    EXPECT_FALSE(list.Draw(&dc_, 2, CPoint(0, 0), ILD_NORMAL));
    EXPECT_FALSE(list.Draw(nullptr, 0, CPoint(0, 0), ILD_NORMAL));

    // The caller's bitmap is not changed by the masking.
    CDC mem;
    // Selecting the strip again also requires that the list has not kept it selected in a DC.
    mem.CreateCompatibleDC(&screen_);
    CBitmap* old = mem.SelectObject(&strip);
    EXPECT_EQ(mem.GetPixel(0, 0), kMagenta);
    mem.SelectObject(old);
}

TEST_F(ImageListTest, AddReplaceRemoveAndMaskBitmaps) {
    CBitmap strip, blue, mask;
    MakeStrip(strip);
    MakeBitmap(blue, 8, 8, kBlue);
    // A monochrome mask: white (transparent) on the left half.
    ASSERT_TRUE(mask.CreateBitmap(8, 8, 1, 1, nullptr));
    {
        CDC mem;
        mem.CreateCompatibleDC(&screen_);
        CBitmap* old = mem.SelectObject(&mask);
        // A bitmap created without initial bits has undefined contents, so the whole mask is made
        // black before the left four columns are set to white.
        mem.PatBlt(0, 0, 8, 8, BLACKNESS);
        mem.PatBlt(0, 0, 4, 8, WHITENESS);
        mem.SelectObject(old);
    }

    CImageList list;
    EXPECT_EQ(list.Add(&strip, kMagenta), -1); // not created
    // The list starts with no capacity, so the first Add has to grow it.
    ASSERT_TRUE(list.Create(8, 8, ILC_COLOR32 | ILC_MASK, 0, 4));
    EXPECT_EQ(list.Add(&strip, kMagenta), 0);
    // The strip took indexes 0 and 1, so the next image is number 2.
    EXPECT_EQ(list.Add(&blue, &mask), 2);
    EXPECT_EQ(list.Add(&blue, static_cast<CBitmap*>(nullptr)), 3); // no mask: opaque
    EXPECT_EQ(list.GetImageCount(), 4);
    EXPECT_EQ(list.Add(nullptr, kMagenta), -1);

    ASSERT_TRUE(list.Draw(&dc_, 2, CPoint(0, 0), ILD_TRANSPARENT));
    // The white half of the mask covers 4 x 8 = 32 pixels, and there the white destination stays
    // visible.
    EXPECT_EQ(Count(kWhite, CRect(0, 0, 8, 8)), 32);
    EXPECT_EQ(Count(kBlue, CRect(0, 0, 8, 8)), 32);
    ASSERT_TRUE(list.Draw(&dc_, 3, CPoint(10, 0), ILD_TRANSPARENT));
    EXPECT_EQ(Count(kBlue, CRect(10, 0, 18, 8)), 64);

    // Replace keeps the position; Remove shifts the later images down.
    ASSERT_TRUE(list.Replace(1, &blue, nullptr));
    EXPECT_FALSE(list.Replace(9, &blue, nullptr));
    ASSERT_TRUE(list.Draw(&dc_, 1, CPoint(20, 0), ILD_NORMAL));
    EXPECT_EQ(Count(kBlue, CRect(20, 0, 28, 8)), 64);
    ASSERT_TRUE(list.Remove(0));
    EXPECT_EQ(list.GetImageCount(), 3);
    // Image 1 was replaced with blue and has moved to index 0, so blue here confirms both the
    // replacement and the shift.
    ASSERT_TRUE(list.Draw(&dc_, 0, CPoint(30, 0), ILD_NORMAL));
    EXPECT_EQ(Count(kBlue, CRect(30, 0, 38, 8)), 64);
    EXPECT_FALSE(list.Remove(3));
    // Index -1 removes every image but keeps the list itself, which is why the first
    // DeleteImageList after it still succeeds and only the second fails.
    ASSERT_TRUE(list.Remove(-1));
    EXPECT_EQ(list.GetImageCount(), 0);
    EXPECT_TRUE(list.DeleteImageList());
    EXPECT_FALSE(list.DeleteImageList());

    // Without ILC_MASK the key colour is an ordinary colour.
    CImageList plain;
    ASSERT_TRUE(plain.Create(8, 8, ILC_COLOR32, 2, 2));
    EXPECT_EQ(plain.Add(&strip, kMagenta), 0);
    // Earlier draws left other colours in the bitmap, so it is made white again before counting.
    dc_.FillSolidRect(0, 0, 64, 32, kWhite);
    ASSERT_TRUE(plain.Draw(&dc_, 0, CPoint(0, 0), ILD_TRANSPARENT));
    EXPECT_EQ(Count(kMagenta, CRect(0, 0, 8, 8)), 16);
    IMAGEINFO info{};
    ASSERT_TRUE(plain.GetImageInfo(0, &info));
    // A list created without ILC_MASK has no mask bitmap to report.
    EXPECT_EQ(info.hbmMask, nullptr);
}

} // namespace
