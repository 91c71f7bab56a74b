/*
 * Exercises device contexts through the public GDI calls: capabilities, object selection and
 * lifetime, saved state, coordinate origins, clipping and driver escapes. Most tests draw on or
 * query a Canvas, while the surface and escape tests use the telvio::gdi entry points that supply
 * a DC's pixels or answer its escapes. Selection is the shared thread: an object in a DC cannot be
 * deleted, so the tests put the old one back before they delete their own.
 */
#include "canvas.h"

#include "gdi/surface.h"

#include <cstring>

TEST(DeviceContext, CapabilitiesOfTheScreen) {
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    HDC mem = CreateCompatibleDC(nullptr);
    // The memory DC is made from a null DC, yet it has to report the same figures as the screen.
    for (HDC dc : {screen, mem}) {
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
        EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
        EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
        EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1024);
        EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 768);
        EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASDISPLAY);
        int caps = GetDeviceCaps(dc, RASTERCAPS);
        EXPECT_TRUE(caps & RC_BITBLT);
        EXPECT_TRUE(caps & RC_STRETCHBLT);
        EXPECT_FALSE(caps & RC_PALETTE);
    }
    EXPECT_EQ(GetObjectType(mem), static_cast<DWORD>(OBJ_MEMDC));
    EXPECT_EQ(GetObjectType(screen), static_cast<DWORD>(OBJ_DC));
    DeleteDC(mem);
    DeleteDC(screen);
    // Only the handle's value is used here; a deleted DC reports 0 for a capability that was 96
    // before.
    EXPECT_EQ(GetDeviceCaps(mem, LOGPIXELSX), 0) << "a deleted DC";
}

TEST(DeviceContext, SelectedObjectsAreNotDeletedAndStockObjectsStay) {
    Canvas c(2, 2);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HGDIOBJ old = SelectObject(c.dc(), pen);
    EXPECT_EQ(old, GetStockObject(BLACK_PEN));
    // The refused delete must leave the pen intact, so its LOGPEN is read back and it is still the
    // DC's current pen. Once the old pen is selected again, the same delete succeeds and GetObject
    // returns 0.
    EXPECT_FALSE(DeleteObject(pen));
    LOGPEN lp{};
    EXPECT_EQ(GetObject(pen, sizeof lp, &lp), static_cast<int>(sizeof lp)) << "still alive";
    EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
    EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_PEN), pen);
    SelectObject(c.dc(), old);
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_EQ(GetObject(pen, sizeof lp, &lp), 0);
    // Deleting a stock object reports success but does nothing, which the read of the brush
    // afterwards proves.
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    LOGBRUSH lb{};
    EXPECT_EQ(GetObject(GetStockObject(WHITE_BRUSH), sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbColor, RGB(255, 255, 255));
}

TEST(DeviceContext, ABitmapLivesInOneDcAtATime) {
    Canvas c(2, 2);
    HDC other = CreateCompatibleDC(c.dc());
    // The canvas DC already holds this bitmap, so the second selection fails and `other` keeps its
    // initial one, which the monochrome check below depends on.
    EXPECT_EQ(SelectObject(other, c.bitmap()), nullptr);
    EXPECT_FALSE(DeleteObject(c.bitmap())) << "selected";
    BITMAP bm{};
    ASSERT_EQ(GetObject(c.bitmap(), sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 2);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // A memory DC holding its initial monochrome bitmap makes monochrome bitmaps.
    HBITMAP mono = CreateCompatibleBitmap(other, 4, 4);
    ASSERT_EQ(GetObject(mono, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 1);
    DeleteObject(mono);
    DeleteDC(other);
}

TEST(DeviceContext, RestoreDcBringsBackObjectsColoursAndClip) {
    Canvas c(10, 10);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    int level = SaveDC(c.dc());
    EXPECT_EQ(level, 1);
    SelectObject(c.dc(), red);
    SetTextColor(c.dc(), RGB(9, 9, 9));
    IntersectClipRect(c.dc(), 0, 0, 2, 2);
    SetWindowOrgEx(c.dc(), 5, 5, nullptr);
    // This second save is taken after the changes, so level 2 holds the red brush and level 1 the
    // defaults. Restoring -1 pops only the newest level and red stays selected; restoring level 1
    // then brings back the state from before the changes.
    EXPECT_EQ(SaveDC(c.dc()), 2);
    ASSERT_TRUE(RestoreDC(c.dc(), -1));
    EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_BRUSH), red);
    ASSERT_TRUE(RestoreDC(c.dc(), level));
    EXPECT_EQ(GetCurrentObject(c.dc(), OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetTextColor(c.dc()), RGB(0, 0, 0));
    RECT box;
    EXPECT_EQ(GetClipBox(c.dc(), &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 10);
    POINT org;
    GetWindowOrgEx(c.dc(), &org);
    EXPECT_EQ(org.x, 0);
    // Restoring a level also removes it from the stack, so level 1 cannot be used twice.
    EXPECT_FALSE(RestoreDC(c.dc(), 1)) << "nothing saved any more";
    // Succeeds only because the restore took the brush out of the DC.
    EXPECT_TRUE(DeleteObject(red));
}

TEST(DeviceContext, OriginsMoveDrawingAndClipBoxesAreLogical) {
    Canvas c(10, 10);
    SetWindowOrgEx(c.dc(), 3, 0, nullptr);
    SetViewportOrgEx(c.dc(), 0, 2, nullptr);
    // Device position is logical minus window origin plus viewport origin: x = 3 - 3 + 0 = 0, y =
    // 0 - 0 + 2 = 2. Both origins are reset before At, which would otherwise be mapped the same
    // way.
    SetPixel(c.dc(), 3, 0, RGB(255, 0, 0));
    SetWindowOrgEx(c.dc(), 0, 0, nullptr);
    SetViewportOrgEx(c.dc(), 0, 0, nullptr);
    EXPECT_EQ(c.At(0, 2), RGB(255, 0, 0));

    // With the window origin at 4, device 0 to 10 reads as logical 4 to 14, and device point 0
    // becomes 4.
    SetWindowOrgEx(c.dc(), 4, 4, nullptr);
    RECT box;
    GetClipBox(c.dc(), &box);
    EXPECT_EQ(box.left, 4);
    EXPECT_EQ(box.bottom, 14);
    POINT p{0, 0};
    DPtoLP(c.dc(), &p, 1);
    EXPECT_EQ(p.x, 4);
}

// What the window manager does: a DC over part of a window surface, at an origin, clipped to what is visible.
TEST(DeviceContext, SurfaceDcPaintsOnlyItsVisiblePartAtItsOrigin) {
    auto surface = std::make_shared<telvio::gdi::Surface>(20, 20);
    // The visible rectangles are relative to the origin (5, 5), not to the surface. They do not
    // overlap, so the oversized fill paints 10 x 4 = 40 pixels plus 3 x 6 = 18.
    HDC dc = telvio::gdi::CreateSurfaceDC(surface, POINT{5, 5}, {RECT{0, 0, 10, 4}, RECT{0, 4, 3, 10}});
    ASSERT_NE(dc, nullptr);
    RECT all{-100, -100, 100, 100};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    int painted = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            painted += surface->Pixel(x, y) != 0;
    EXPECT_EQ(painted, 40 + 18);
    EXPECT_EQ(surface->Pixel(5, 5), 0x00FFFFFFu);
    EXPECT_EQ(surface->Pixel(4, 5), 0u);
    RECT box;
    EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 10);
    EXPECT_EQ(box.bottom, 10);
    EXPECT_EQ(telvio::gdi::GetDCSurface(dc), surface);
    // The same DC now maps (0, 0) to the surface's corner, which the fill never reached, hence
    // black. The new clip is one pixel, so reading (1, 0) falls outside it and gives CLR_INVALID.
    ASSERT_TRUE(telvio::gdi::UpdateSurfaceDC(dc, surface, POINT{0, 0}, {RECT{0, 0, 1, 1}}));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 1, 0), CLR_INVALID);
    DeleteDC(dc);
}

TEST(DeviceContext, EscapesGoToTheDisplayDriverHook) {
    HDC dc = CreateDCA(nullptr, "\\\\.\\DISPLAY2", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    DWORD in[3] = {1, 12, 16}, out[4] = {};
    EXPECT_EQ(ExtEscape(dc, 0x8009, 12, reinterpret_cast<LPCSTR>(in), 16, reinterpret_cast<LPSTR>(out)), 0)
        << "no driver: not supported";
    std::string seen;
    telvio::gdi::SetDisplayEscapeHook(
        [&](const char* device, int escape, int cbIn, const char* input, int cbOut, char* output) {
            seen = device;
            DWORD code;
            std::memcpy(&code, input, 4);
            EXPECT_EQ(escape, 0x8009);
            EXPECT_EQ(cbIn, 12);
            // Mixes in the first input word, so the 0x10DE0001 expected below shows that input
            // reached the hook and output came back.
            DWORD answer = 0x10DE0000 | code;
            std::memcpy(output, &answer, 4);
            return cbOut > 0 ? 1 : 0;
        });
    EXPECT_EQ(ExtEscape(dc, 0x8009, 12, reinterpret_cast<LPCSTR>(in), 16, reinterpret_cast<LPSTR>(out)), 1);
    EXPECT_EQ(seen, "\\\\.\\DISPLAY2");
    EXPECT_EQ(out[0], 0x10DE0001u);
    // The hook captures `seen` by reference, so it must be removed before this test's locals go
    // away.
    telvio::gdi::SetDisplayEscapeHook(nullptr);
    DeleteDC(dc);
}
