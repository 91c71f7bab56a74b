// The tiler over a 3 x 3 picture whose nine cells are nine colours: a frame of the cells (type 0) or the centre
// repeated (type 1), and its refusals.
#include "uikit/Tiler.h"

#include "imaging/Image.h"

#include "core/Exceptions.h"
#include "testing/Prefix.h"

#include "mfc/CDC.h"

#include <gtest/gtest.h>

#include <string>

using telvio::testing::PrefixTest;

namespace {

const COLORREF kCells[3][3] = {{RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)},
                               {RGB(255, 255, 0), RGB(255, 0, 255), RGB(0, 255, 255)},
                               {RGB(128, 0, 0), RGB(0, 128, 0), RGB(0, 0, 128)}};
const COLORREF kPaper = RGB(1, 2, 3);

class TilerTest : public PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        HBITMAP bitmap = CreateBitmap(3, 3, 1, 32, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                SetPixel(dc, x, y, kCells[y][x]);
        SelectObject(dc, old);
        DeleteDC(dc);
        image_ = std::make_unique<CImage>(&bitmap, 1.0f);
        DeleteObject(bitmap);
        target_.CreateCompatibleDC(nullptr);
        surface_.CreateBitmap(9, 9, 1, 32, nullptr);
        old_ = target_.SelectObject(&surface_);
        target_.FillSolidRect(0, 0, 9, 9, kPaper);
    }
    void TearDown() override {
        target_.SelectObject(old_);
        PrefixTest::TearDown();
    }
    // The area's pixels as rows of cell letters: the row and column of the picture's cell, or '.' for paper.
    std::string Cells(const CRect& area) {
        std::string out;
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                const COLORREF c = target_.GetPixel(x, y);
                char letter = '.';
                for (int row = 0; row < 3; ++row)
                    for (int column = 0; column < 3; ++column)
                        if (kCells[row][column] == c)
                            letter = static_cast<char>('a' + row * 3 + column);
                out += letter;
            }
            out += '\n';
        }
        return out;
    }

    std::unique_ptr<CImage> image_;
    CDC target_;
    CBitmap surface_;
    CBitmap* old_ = nullptr;
    CTiler tiler_;
};

// Cells: a b c / d e f / g h i.
TEST_F(TilerTest, FrameDrawsCornersEdgesAndCentre) {
    const CRect area(2, 1, 7, 6);
    tiler_.Tile(image_.get(), &target_, &area, 0);
    EXPECT_EQ(Cells(area), "abbbc\n"
                           "deeef\n"
                           "deeef\n"
                           "deeef\n"
                           "ghhhi\n");
    EXPECT_EQ(target_.GetPixel(1, 1), kPaper);
    EXPECT_EQ(target_.GetPixel(7, 6), kPaper);
}

// A control painting its parent's face under it clips the DC to itself and moves the origin: what shows inside
// the clip is the whole frame's, nothing outside it changes.
TEST_F(TilerTest, AClippedDcShowsTheFramesCellsInsideTheClipOnly) {
    const std::string frame = "abbbc\n"
                              "deeef\n"
                              "deeef\n"
                              "deeef\n"
                              "ghhhi\n";
    struct Case {
        CRect clip; // device coordinates
        CPoint viewport;
    } cases[] = {{{3, 2, 5, 4}, {0, 0}},
                 {{2, 1, 4, 2}, {0, 0}},
                 {{5, 4, 9, 9}, {0, 0}},
                 {{3, 2, 6, 5}, {1, 1}},
                 {{0, 0, 3, 3}, {-1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "clip " << c.clip.left << "," << c.clip.top << " viewport " << c.viewport.x
                                        << "," << c.viewport.y);
        target_.FillSolidRect(0, 0, 9, 9, kPaper);
        const int saved = target_.SaveDC();
        target_.IntersectClipRect(&c.clip);
        target_.SetViewportOrg(c.viewport);
        const CRect area(2 - c.viewport.x, 1 - c.viewport.y, 7 - c.viewport.x, 6 - c.viewport.y);
        tiler_.Tile(image_.get(), &target_, &area, 0);
        target_.RestoreDC(saved);
        const std::string got = Cells(CRect(0, 0, 9, 9));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool inFrame = x >= 2 && x < 7 && y >= 1 && y < 6;
                const char expected =
                    c.clip.PtInRect(CPoint(x, y)) && inFrame ? frame[static_cast<size_t>((y - 1) * 6 + x - 2)] : '.';
                EXPECT_EQ(got[static_cast<size_t>(y * 10 + x)], expected) << "at " << x << "," << y;
            }
    }
}

TEST_F(TilerTest, RepeatDrawsTheCentreEverywhere) {
    const CRect area(0, 0, 4, 3);
    tiler_.Tile(image_.get(), &target_, &area, 1);
    EXPECT_EQ(Cells(area), "eeee\neeee\neeee\n");
    EXPECT_EQ(target_.GetPixel(4, 0), kPaper);
}

TEST_F(TilerTest, ExcludedCentreTilesAreLeftOutOfTheComposition) {
    // Tiles wholly inside the exclusion are not drawn; the memory bitmap is copied whole, so they come out
    // as the fresh bitmap's black.
    const CRect area(0, 0, 5, 5);
    const CRect exclusion(2, 2, 3, 3);
    tiler_.Tile(image_.get(), &target_, &area, 0, nullptr, &exclusion);
    const std::string cells = Cells(area);
    EXPECT_EQ(cells.substr(6, 5), "deeef");
    EXPECT_EQ(cells[2 * 6 + 2], '.');
    EXPECT_EQ(target_.GetPixel(2, 2), RGB(0, 0, 0));
}

TEST_F(TilerTest, RefusesWhatItCannotTile) {
    const CRect area(0, 0, 5, 5);
    EXPECT_THROW(tiler_.Tile(image_.get(), &target_, &area, 2), CTilerException);
    EXPECT_THROW(tiler_.Tile(image_.get(), &target_, nullptr, 0), CTilerException);
    const CRect backwards(5, 0, 2, 5);
    EXPECT_THROW(tiler_.Tile(image_.get(), &target_, &backwards, 0), CTilerException);
    const CRect negative(-1, 0, 5, 5);
    EXPECT_THROW(tiler_.Tile(image_.get(), &target_, &negative, 0), CTilerException);
    // A drawing rectangle wholly inside the exclusion paints nothing at all.
    const CRect drawing(1, 1, 3, 3);
    const CRect exclusion(0, 0, 4, 4);
    tiler_.Tile(image_.get(), &target_, &area, 0, &drawing, &exclusion);
    EXPECT_EQ(Cells(area), ".....\n.....\n.....\n.....\n.....\n");
}

} // namespace
