// What each item draws, into a memory DC of the size of the video window, as the overlay window hands it over.
#include "OverlayFixture.h"

#include "CCOverlayBuffer.h"
#include "CaptureSourceOverlay.h"
#include "ChannelOverlay.h"
#include "ClosedCaptioningOverlay.h"
#include "CommandMediaControlOverlay.h"
#include "MiniRecordingResultsOverlay.h"
#include "RecordingResultsOverlay.h"
#include "SnapShotOverlay.h"
#include "SnapShotShutterOverlay.h"
#include "SnapshotDelayOverlay.h"
#include "TVAudioModeOverlay.h"
#include "TVAutoScanOverlay.h"
#include "TimerProgramOverlay.h"
#include "TrackerRectOverlay.h"
#include "VolumeOverlay.h"
#include "channels/Channel.h"

#include <mfc/CBitmap.h>

#include <functional>

using namespace overlaytest;

namespace {

constexpr COLORREF kKey = RGB(0, 48, 0);

// A memory DC over a bitmap filled with the key colour, transparent background, as DrawOverlays prepares it.
class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h) {
        CDC screen;
        screen.CreateDC("DISPLAY", nullptr, nullptr, nullptr);
        dc_.CreateCompatibleDC(&screen);
        bitmap_.CreateCompatibleBitmap(&screen, w, h);
        old_ = dc_.SelectObject(&bitmap_);
        dc_.FillSolidRect(0, 0, w, h, kKey);
        dc_.SetBkMode(TRANSPARENT);
    }
    ~Canvas() { dc_.SelectObject(old_); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void Draw(COverlayItem& item) {
        item.Display(&dc_, CRect(0, 0, w_, h_));
        pixels_.clear();
    }
    CDC* dc() { return &dc_; }
    // Read from one copy of the bitmap's rows (top-down, 0x00RRGGBB), taken after the last draw.
    COLORREF At(int x, int y) {
        if (pixels_.empty()) {
            pixels_.resize(static_cast<size_t>(w_) * static_cast<size_t>(h_));
            bitmap_.GetBitmapBits(static_cast<DWORD>(pixels_.size() * 4), pixels_.data());
        }
        const DWORD p = pixels_[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // Pixels in the area (the whole canvas by default) for which the test holds.
    long Count(const std::function<bool(COLORREF)>& test, RECT area = RECT{0, 0, 0, 0}) {
        if (area.right == 0)
            area = RECT{0, 0, w_, h_};
        long n = 0;
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                n += test(At(x, y)) ? 1 : 0;
        return n;
    }
    long Ink(RECT area = RECT{0, 0, 0, 0}) {
        return Count([](COLORREF c) { return c != kKey; }, area);
    }
    // The bounding box of the pixels for which the test holds; empty when none.
    RECT Box(const std::function<bool(COLORREF)>& test) {
        RECT box{w_, h_, 0, 0};
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (test(At(x, y))) {
                    box.left = std::min<LONG>(box.left, x);
                    box.top = std::min<LONG>(box.top, y);
                    box.right = std::max<LONG>(box.right, x + 1);
                    box.bottom = std::max<LONG>(box.bottom, y + 1);
                }
        return box.right ? box : RECT{};
    }

private:
    int w_, h_;
    CDC dc_;
    CBitmap bitmap_;
    CBitmap* old_ = nullptr;
    std::vector<DWORD> pixels_;
};

bool Is(COLORREF c, COLORREF want) {
    return c == want;
}

} // namespace

class OverlayItems : public OverlayTest {};

// Every item deselects what it selected and leaves the DC's objects as it found them.
TEST_F(OverlayItems, EveryItemLeavesTheDCsObjectsAsItFoundThem) {
    CChannel channel("Software\\Vorkel\\Telvio\\TV\\Channels", 7, 2, 69);
    channel.SetFavorite(1);
    channel.SetLocked(1);
    auto* grid = new CCCOverlayBuffer;
    grid->DrawText(2, 1, "HELLO \xA7", 0, 7, 3);
    std::vector<std::unique_ptr<COverlayItem>> items;
    items.emplace_back(new CCaptureSourceOverlay(0, 3000));
    items.emplace_back(new CChannelOverlay(TRUE, &channel, 3000));
    items.emplace_back(new CTVAudioModeOverlay(2, 3000));
    items.emplace_back(new CVolumeOverlay(70, TRUE, 3000));
    items.emplace_back(new CTrackerRectOverlay(20, 20, 200, 150, 15));
    items.emplace_back(new CTVAutoScanOverlay(&channel, 40));
    items.emplace_back(new CSnapshotDelayOverlay(3));
    items.emplace_back(new CTimerProgramOverlay(30));
    items.emplace_back(new CRecordingResultsOverlay(900, 3, 3725, "C:\\Video\\news.avi", 0, TRUE, 3600000, 1, TRUE));
    items.emplace_back(new CMiniRecordingResultsOverlay(3, 61, 500, TRUE, 90000));
    items.emplace_back(new CSnapShotOverlay("C:\\Pictures\\Snap0001.jpg"));
    items.emplace_back(new CSnapShotShutterOverlay(50));
    items.emplace_back(new CCommandMediaControlOverlay(3, 0, 750));
    items.emplace_back(new CClosedCaptioningOverlay(grid, 32, 4, 3, 0.75f, 0.92f, 16000));
    for (auto& item : items) {
        Canvas canvas(640, 480);
        HDC dc = canvas.dc()->GetSafeHdc();
        const HGDIOBJ font = GetCurrentObject(dc, OBJ_FONT), pen = GetCurrentObject(dc, OBJ_PEN),
                      brush = GetCurrentObject(dc, OBJ_BRUSH), bitmap = GetCurrentObject(dc, OBJ_BITMAP);
        canvas.Draw(*item);
        const char* name = typeid(*item).name();
        EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font) << name;
        EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen) << name;
        EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brush) << name;
        EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), bitmap) << name;
        EXPECT_GT(canvas.Ink(), 0) << name << " drew something";
    }
}

// Digits show only the number; a channel record adds its name and glyphs: a favourite's "F" in red and, W x 0.08
// further left, a locked channel's "L" in green; a locked channel that is no favourite has its "L" where the "F"
// would stand.
TEST_F(OverlayItems, TheChannelShowsItsNumberNameAndGlyphs) {
    const int W = 640, H = 480;
    const RECT below{0, static_cast<LONG>(H * 0.23), W, H};
    {
        Canvas canvas(W, H);
        CChannelOverlay digits(42, 1500);
        canvas.Draw(digits);
        EXPECT_GT(canvas.Ink(RECT{0, 0, W, static_cast<LONG>(H * 0.2) + 2}), 0) << "the number";
        EXPECT_EQ(canvas.Ink(below), 0) << "no name, no glyphs";
    }
    auto isRed = [](COLORREF c) { return Is(c, RGB(255, 0, 0)); };
    auto isGreen = [](COLORREF c) { return Is(c, COverlayItem::kGreen); };
    const RECT glyphRow{0, static_cast<LONG>(H * 0.32), W, H};
    CChannel channel("Software\\Vorkel\\Telvio\\TV\\Channels", 7, 2, 69);
    channel.SetName("News 24");
    channel.SetFavorite(1);
    channel.SetLocked(1);
    RECT favouriteF{}, lockedL{};
    {
        Canvas canvas(W, H);
        CChannelOverlay both(FALSE, &channel, 3000);
        canvas.Draw(both);
        favouriteF = canvas.Box(isRed);
        ASSERT_GT(favouriteF.right, 0) << "a red F";
        EXPECT_LE(favouriteF.right, static_cast<LONG>(W * 0.92));
        EXPECT_GE(favouriteF.top, glyphRow.top - 2);
        Canvas glyphs(W, H);
        glyphs.Draw(both);
        const long greenBelow = glyphs.Count(isGreen, glyphRow);
        EXPECT_GT(greenBelow, 0) << "a green L";
        lockedL = canvas.Box([&](COLORREF c) { return isGreen(c); });
    }
    {
        // The L alone, where the F would stand.
        channel.SetFavorite(0);
        Canvas canvas(W, H);
        CChannelOverlay locked(FALSE, &channel, 3000);
        canvas.Draw(locked);
        EXPECT_EQ(canvas.Count(isRed), 0);
        const long nearEdge = canvas.Count(isGreen, RECT{favouriteF.left, glyphRow.top, favouriteF.right, H});
        EXPECT_GT(nearEdge, 0) << "the L stands at the right edge";
    }
    {
        // Favourite and locked: the L is left of the F by W x 0.08.
        channel.SetFavorite(1);
        Canvas canvas(W, H);
        CChannelOverlay both(FALSE, &channel, 3000);
        canvas.Draw(both);
        const LONG shift = static_cast<LONG>(W * 0.08);
        const long leftOfF =
            canvas.Count(isGreen, RECT{favouriteF.left - shift - 4, glyphRow.top, favouriteF.left - 1, H});
        EXPECT_GT(leftOfF, 0);
        EXPECT_EQ(canvas.Count(isGreen, RECT{favouriteF.left, glyphRow.top, favouriteF.right, H}), 0)
            << "nothing green under the F";
    }
}

// The bars: at level 0 none (title and signs still drawn), at 100 all n; a window 100 wide gives L = 60, n = 20,
// p = 2, s = 3. Muted draws in red. A level outside 0..100 is held to the bar.
TEST_F(OverlayItems, TheVolumeBarsFollowTheLevel) {
    auto bars = [](int width, int level, BOOL muted, long* titleInk = nullptr) {
        const int H = 300;
        Canvas canvas(width, H);
        CVolumeOverlay volume(level, muted, 3000);
        canvas.Draw(volume);
        const COLORREF colour = muted ? COverlayItem::kRed : COverlayItem::kGreen;
        const int y = static_cast<int>(H * 0.85);
        int runs = 0;
        bool inside = false;
        for (int x = 0; x < width; ++x) {
            const bool on = canvas.At(x, y) == colour;
            runs += on && !inside;
            inside = on;
        }
        if (titleInk)
            *titleInk = canvas.Ink(RECT{0, 0, width, static_cast<LONG>(H * 0.8)}) +
                        canvas.Ink(RECT{0, static_cast<LONG>(H * 0.9) + 1, width, H});
        return runs;
    };
    long ink = 0;
    EXPECT_EQ(bars(100, 0, FALSE, &ink), 0);
    EXPECT_GT(ink, 0) << "title and signs at level 0";
    EXPECT_EQ(bars(100, 100, FALSE), 20) << "L 60: 20 bars of pen 2, step 3";
    EXPECT_EQ(bars(100, 50, FALSE), 10);
    EXPECT_EQ(bars(100, 100, TRUE), 20) << "muted: red bars";
    EXPECT_EQ(bars(640, 100, FALSE), 76) << "L 384: 50 bars would need a pen of 6; 76 of pen 4";
    EXPECT_EQ(bars(100, 250, FALSE), 20) << "held to the bar";
    EXPECT_EQ(bars(100, -5, FALSE), 0);
}

// The shutter's bars: nothing at 0, a quarter each at 50, meeting in the middle at 100.
TEST_F(OverlayItems, TheShutterClosesFromBothEdges) {
    const int W = 320, H = 240;
    auto black = [](COLORREF c) { return c == RGB(0, 0, 0); };
    const struct {
        int closure;
        long blackRows;
    } cases[] = {{0, 0}, {50, 120}, {100, 240}};
    for (const auto& c : cases) {
        Canvas canvas(W, H);
        CSnapShotShutterOverlay shutter(c.closure);
        canvas.Draw(shutter);
        EXPECT_EQ(canvas.Count(black), c.blackRows * W) << c.closure;
        if (c.closure == 50) {
            EXPECT_EQ(canvas.At(5, 59), RGB(0, 0, 0));
            EXPECT_EQ(canvas.At(5, 60), kKey);
            EXPECT_EQ(canvas.At(5, 180), RGB(0, 0, 0));
        }
    }
}

// Play, stop, pause and record sit at the bottom right; any other symbol draws nothing.
TEST_F(OverlayItems, TransportSymbolsDrawOnlyTheFourKnownOnes) {
    const int W = 640, H = 480;
    // The outline's pen is centred on the symbol's edge.
    const RECT corner{static_cast<LONG>(W * 0.8) - 2, static_cast<LONG>(H * 0.8) - 2, W, H};
    for (int symbol : {0, 1, 2, 3}) {
        Canvas canvas(W, H);
        CCommandMediaControlOverlay item(symbol, 0, 750);
        canvas.Draw(item);
        EXPECT_GT(canvas.Ink(corner), 0) << symbol;
        EXPECT_EQ(canvas.Ink(), canvas.Ink(corner)) << symbol << ": only in the corner";
    }
    Canvas record(W, H);
    CCommandMediaControlOverlay dot(3, 0, 750);
    record.Draw(dot);
    EXPECT_GT(record.Count([](COLORREF c) { return c == RGB(255, 0, 0); }), 1000) << "a red dot";
    for (int symbol : {4, 5, -1}) {
        Canvas canvas(W, H);
        CCommandMediaControlOverlay item(symbol, 0, 750);
        canvas.Draw(item);
        EXPECT_EQ(canvas.Ink(), 0) << symbol;
    }
}

// In a narrow window the timer program's first line shrinks to W / 3 tenths, the second to 0.8 of that.
TEST_F(OverlayItems, TheTimerProgramShrinksInANarrowWindow) {
    auto width = [](int W) {
        Canvas canvas(W, 480);
        CTimerProgramOverlay item(30);
        canvas.Draw(item);
        const RECT box = canvas.Box([](COLORREF c) { return c != kKey; });
        return box.right - box.left;
    };
    const LONG wide = width(1200);
    const LONG narrow = width(160);
    EXPECT_GT(wide, 160) << "the line at H / 2 tenths is wider than the narrow window";
    EXPECT_GT(narrow, 0);
    EXPECT_LE(narrow, 160) << "made again at W / 3 tenths, it fits";
}

// A caption cell holding the music note is the indicator font's note at double width; an underlined cell has its
// line near the cell's bottom; the scroll moves the text up in tenths of a row.
TEST_F(OverlayItems, CaptionCellsDrawTheirCharactersNotesAndUnderlines) {
    const int W = 640, H = 480;
    auto draw = [&](const char* text, BYTE attributes, int scroll) {
        auto* grid = new CCCOverlayBuffer;
        grid->DrawText(4, 1, text, 0, 7, attributes);
        auto canvas = std::make_unique<Canvas>(W, H);
        CClosedCaptioningOverlay item(grid, 32, 4, scroll, 0.75f, 0.92f, 16000);
        canvas->Draw(item);
        return canvas;
    };
    auto white = [](COLORREF c) { return c == RGB(255, 255, 255); };
    auto note = draw("\xA7", 0, 0);
    auto letter = draw("M", 0, 0);
    const long noteInk = note->Count(white), letterInk = letter->Count(white);
    EXPECT_GT(noteInk, 0);
    EXPECT_GT(letterInk, 0);
    EXPECT_NE(note->Box(white).left, letter->Box(white).left) << "another glyph at another width";

    // The box: x = W x 0.1, w = W x 0.8, y = H x 0.75, h = H x 0.17; rows h / 4, columns w / 32.
    const int x = 64, y = 360, r = 81 / 4, c = 512 / 32;
    const RECT cell{x + 4 * c, y + r, x + 5 * c, y + 2 * r};
    auto black = [](COLORREF k) { return k == RGB(0, 0, 0); };
    EXPECT_GT(letter->Count(black, cell), 0) << "the cell's background";
    EXPECT_EQ(letter->Ink(RECT{0, 0, W, y}), 0) << "nothing above the box";

    auto plain = draw("_", 0, 0);
    auto underlined = draw("o", 1, 0);
    const int line = cell.bottom - r / 10;
    EXPECT_EQ(underlined->Count(white, RECT{cell.left, line, cell.right - 1, line + 1}), c - 1) << "the underline";

    auto scrolled = draw("M", 0, 5);
    const RECT up = scrolled->Box(white), still = letter->Box(white);
    EXPECT_EQ(up.top, still.top - r * 5 / 10) << "half a row up";
}

// The results box: a rounded black box per row, the texts in green.
TEST_F(OverlayItems, TheResultsBoxesAreBlackWithGreenText) {
    Canvas canvas(640, 480);
    CRecordingResultsOverlay results(900, 3, 3725, "C:\\Video\\news.avi", 0, TRUE, 3600000, 1, FALSE);
    canvas.Draw(results);
    const long black = canvas.Count([](COLORREF c) { return c == RGB(0, 0, 0); });
    const long green = canvas.Count([](COLORREF c) { return c == COverlayItem::kGreen; });
    EXPECT_GT(black, 640 * 480 / 10);
    EXPECT_GT(green, 1000);
    // The rows span W x 0.2 to W x 0.8, their boxes a tenth wider on each side.
    EXPECT_EQ(canvas.Ink(RECT{0, 0, 80, 480}), 0);
    EXPECT_GT(canvas.Ink(RECT{80, 0, 128, 480}), 0);
}
