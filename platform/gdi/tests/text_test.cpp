/*
 * Checks font selection, text measurement and text drawing against a DC, from face name mapping to
 * line breaking and fonts added at run time. A font is selected for a scope, and the small helpers
 * then measure with whatever font the DC holds at that moment. Expectations are mostly relations,
 * such as bold being wider than normal, or multiples of a fixed-pitch character cell, so that they
 * do not hang on exact glyph shapes. Drawn text is judged by the bounding box of its ink. The last
 * test writes its own font file and follows it through adding, use and removal.
 */
#include "canvas.h"

#include "testing/Prefix.h"
#include "win32/prefix.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using FontFiles = telvio::testing::PrefixTest;

namespace {

// Creates a font and keeps it selected until the end of the scope. It must die before the canvas
// that owns the DC, and nested fonts on one DC must end in reverse order, since each one puts back
// what it found. Copying is off because two copies would delete the same handle.
class Font {
public:
    // A negative height asks for the character height, a positive one for the whole cell. Width 0
    // leaves the proportions to the font.
    Font(HDC dc, int height, const char* face, int weight = FW_NORMAL, bool italic = false, bool underline = false,
         int width = 0)
        : dc_(dc) {
        font_ = CreateFontA(height, width, 0, 0, weight, italic, underline, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
        old_ = SelectObject(dc, font_);
    }
    ~Font() {
        SelectObject(dc_, old_);
        DeleteObject(font_);
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

private:
    HDC dc_;
    HFONT font_;
    HGDIOBJ old_;
};

// Gives the family that was really selected, which may differ from the name asked for in
// CreateFont.
std::string Face(HDC dc) {
    char name[LF_FACESIZE] = {};
    GetTextFaceA(dc, sizeof name, name);
    return name;
}

// Width of the string in the DC's current font, so the result changes with the Font in scope. The
// size starts at zero, so a failed call reads as 0.
int Extent(HDC dc, const char* s) {
    SIZE sz{};
    GetTextExtentPoint32A(dc, s, static_cast<int>(std::strlen(s)), &sz);
    return sz.cx;
}

TEXTMETRICA Metrics(HDC dc) {
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    return tm;
}

} // namespace

TEST(Text, WindowsFaceNamesMapToInstalledFamilies) {
    Canvas c(4, 4);
    struct Case {
        const char* face;
        const char* family;
    } cases[] = {{"Arial", "DejaVu Sans"},
                 {"MS Sans Serif", "DejaVu Sans"},
                 {"Tahoma", "DejaVu Sans"},
                 {"Verdana", "DejaVu Sans"},
                 {"Times New Roman", "DejaVu Serif"},
                 {"Courier New", "DejaVu Sans Mono"},
                 {"Courier New Bold", "DejaVu Sans Mono"},
                 {"Vorkel Video Indicators", "DejaVu Sans"},
                 {"No Such Face", "DejaVu Sans"}};
    for (const Case& k : cases) {
        // The font lives for one pass of the loop, so each face starts from the DC's original
        // font.
        Font f(c.dc(), -12, k.face);
        EXPECT_EQ(Face(c.dc()), k.family) << k.face;
    }
    Font bold(c.dc(), -12, "Courier New Bold");
    // The font was created with FW_NORMAL, so the weight can come only from the word "Bold" in the
    // name.
    EXPECT_GE(Metrics(c.dc()).tmWeight, FW_BOLD) << "the style in the face name";
}

// The indicator font draws the letters of its sans face, except "M", which is the music note.
TEST(Text, TheIndicatorFontsMIsTheMusicNote) {
    // Draws one character on a fresh canvas and returns every pixel. Position, size and colours
    // are fixed, so two results are equal exactly when the glyphs look the same.
    auto ink = [](const char* face, const char* text) {
        Canvas c(60, 60);
        Font f(c.dc(), -40, face);
        SetBkMode(c.dc(), TRANSPARENT);
        TextOutA(c.dc(), 5, 5, text, 1);
        std::vector<COLORREF> pixels;
        for (int y = 0; y < c.height(); ++y)
            for (int x = 0; x < c.width(); ++x)
                pixels.push_back(c.At(x, y));
        return pixels;
    };
    EXPECT_NE(ink("Vorkel Video Indicators", "M"), ink("Arial", "M"));
    for (const char* letter : {"F", "L", "S"})
        EXPECT_EQ(ink("Vorkel Video Indicators", letter), ink("Arial", letter)) << letter;
}

TEST(Text, HeightsAreCharacterOrCellHeights) {
    Canvas c(4, 4);
    {
        Font f(c.dc(), -20, "Arial");
        TEXTMETRICA tm = Metrics(c.dc());
        // Internal leading is the part of the cell above the character height, so cell minus
        // leading gives back the 20 asked for. The positive height further down is the cell
        // itself.
        EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 20);
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH) << "set for variable pitch";
    }
    {
        Font f(c.dc(), 20, "Arial");
        EXPECT_EQ(Metrics(c.dc()).tmHeight, 20);
    }
    {
        // Ten points through the DC's resolution.
        int height = -(10 * GetDeviceCaps(c.dc(), LOGPIXELSY) + 36) / 72;
        EXPECT_EQ(height, -13);
        Font f(c.dc(), height, "Times New Roman");
        TEXTMETRICA tm = Metrics(c.dc());
        EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 13);
    }
    // The fonts above went out of scope with their blocks, so the DC is back to the font it
    // started with.
    TEXTMETRICA system = Metrics(c.dc());
    EXPECT_EQ(system.tmHeight, 16) << "a new DC measures with the system font";
}

TEST(Text, WeightItalicWidthAndCharacterWidths) {
    Canvas c(4, 4);
    int normal, bold, narrow;
    {
        Font f(c.dc(), -20, "Arial");
        normal = Extent(c.dc(), "Hello world");
        INT widths[5];
        ASSERT_TRUE(GetCharWidth32A(c.dc(), 'H', 'H', widths));
        // The first slot already holds the width of H, so the four from e to h go in behind it and
        // fill the array of five. Their sum must equal the string's extent, so no kerning is
        // applied.
        ASSERT_TRUE(GetCharWidth32A(c.dc(), 'e', 'h', widths + 1)); // e f g h
        EXPECT_EQ(Extent(c.dc(), "H"), widths[0]);
        EXPECT_EQ(Extent(c.dc(), "efgh"), widths[1] + widths[2] + widths[3] + widths[4]);
        EXPECT_EQ(Extent(c.dc(), ""), 0);
    }
    {
        Font f(c.dc(), -20, "Arial", FW_BOLD);
        bold = Extent(c.dc(), "Hello world");
        EXPECT_EQ(Metrics(c.dc()).tmWeight, FW_BOLD);
    }
    {
        Font f(c.dc(), -20, "Arial", FW_NORMAL, false, false, 5);
        narrow = Extent(c.dc(), "Hello world");
        // The requested width is an average, and hinting and rounding may move it, hence the
        // tolerance of one pixel.
        EXPECT_NEAR(Metrics(c.dc()).tmAveCharWidth, 5, 1);
    }
    {
        Font f(c.dc(), -20, "Arial", FW_NORMAL, true);
        EXPECT_EQ(Metrics(c.dc()).tmItalic, 1);
    }
    EXPECT_GT(bold, normal);
    EXPECT_LT(narrow, normal);
    Font mono(c.dc(), -14, "Courier New");
    EXPECT_EQ(Extent(c.dc(), "iiii"), Extent(c.dc(), "MMMM"));
}

TEST(Text, TextOutAlignsOnItsReferencePoint) {
    Canvas c(100, 60);
    Font f(c.dc(), -20, "Arial");
    SetBkMode(c.dc(), TRANSPARENT);
    SetTextColor(c.dc(), RGB(0, 0, 0));
    SetTextAlign(c.dc(), TA_BASELINE | TA_CENTER);
    ASSERT_TRUE(TextOutA(c.dc(), 50, 30, "HH", 2));
    RECT ink;
    ASSERT_GT(c.Ink(RGB(255, 255, 255), &ink), 0);
    // The ink box's bottom is one past the last painted row, so 30 means that the letters end on
    // row 29, just above the baseline.
    EXPECT_EQ(ink.bottom, 30) << "capitals stand on the baseline";
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 50, 2);

    c.Fill(RGB(255, 255, 255));
    SetTextAlign(c.dc(), TA_TOP | TA_RIGHT);
    TextOutA(c.dc(), 80, 10, "HH", 2);
    c.Ink(RGB(255, 255, 255), &ink);
    EXPECT_LE(ink.right, 80);
    // The cell ends at 80, but the glyph keeps a little blank space at its side, so the ink may
    // stop a few pixels earlier.
    EXPECT_GE(ink.right, 76);
    EXPECT_GE(ink.top, 10);

    // Opaque background fills the text cell.
    c.Fill(RGB(255, 255, 255));
    SetTextAlign(c.dc(), TA_TOP | TA_LEFT);
    SetBkMode(c.dc(), OPAQUE);
    SetBkColor(c.dc(), RGB(0, 0, 255));
    TextOutA(c.dc(), 5, 5, "HH", 2);
    // The background covers the whole cell from (5, 5), including places no glyph touches. The
    // next two checks sample the first pixel to its right and the first one below it.
    EXPECT_EQ(c.At(5, 5), RGB(0, 0, 255));
    EXPECT_EQ(c.At(5 + Extent(c.dc(), "HH"), 5), RGB(255, 255, 255));
    EXPECT_EQ(c.At(5, 5 + Metrics(c.dc()).tmHeight), RGB(255, 255, 255));
}

TEST(Text, ExtTextOutOpaqueFillsAndClippedCuts) {
    Canvas c(60, 30);
    SetBkColor(c.dc(), RGB(0, 255, 0));
    RECT r{10, 10, 20, 15};
    // With no string, the call only fills the rectangle: 10 x 5 = 50 pixels, even though
    // background and text origin lie apart.
    ASSERT_TRUE(ExtTextOutA(c.dc(), 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr));
    EXPECT_EQ(c.Ink(RGB(255, 255, 255)), 50);

    c.Fill(RGB(255, 255, 255));
    Font f(c.dc(), -20, "Arial");
    SetBkMode(c.dc(), TRANSPARENT);
    RECT clip{5, 0, 15, 30};
    ASSERT_TRUE(ExtTextOutA(c.dc(), 0, 0, ETO_CLIPPED, &clip, "WWWW", 4, nullptr));
    RECT ink;
    ASSERT_GT(c.Ink(RGB(255, 255, 255), &ink), 0);
    EXPECT_GE(ink.left, 5);
    EXPECT_LE(ink.right, 15);
}

TEST(Text, UnderlinedFontsDrawALineBelowTheBaseline) {
    int plain = 0, lined = 0;
    for (bool underline : {false, true}) {
        Canvas c(60, 40);
        Font f(c.dc(), -20, "Arial", FW_NORMAL, false, underline);
        SetBkMode(c.dc(), TRANSPARENT);
        SetTextAlign(c.dc(), TA_BASELINE);
        // Neither letter has a descender, so without an underline the ink ends at the baseline.
        // With one, anything lower must be the line.
        TextOutA(c.dc(), 5, 25, "ac", 2);
        RECT ink;
        c.Ink(RGB(255, 255, 255), &ink);
        (underline ? lined : plain) = ink.bottom;
    }
    EXPECT_EQ(plain, 25);
    EXPECT_GT(lined, 25);
}

// Layout in units of one character of a fixed-pitch font.
class DrawTextLayout : public ::testing::Test {
protected:
    void SetUp() override {
        canvas_ = std::make_unique<Canvas>(300, 200);
        font_ = std::make_unique<Font>(canvas_->dc(), -12, "Courier New");
        // Measured after the font is selected, because all three values depend on it. In a
        // fixed-pitch font the width of "x" holds for every character, which lets the tests count
        // in cells.
        w_ = Extent(dc(), "x");
        h_ = Metrics(dc()).tmHeight;
        avg_ = Metrics(dc()).tmAveCharWidth;
        SetBkMode(dc(), TRANSPARENT);
    }
    HDC dc() const { return canvas_->dc(); }
    // Measures without drawing. The rectangle starts one pixel high, so its final height comes
    // from the call. The returned height goes to height_, which a test must read before the next
    // Calc.
    RECT Calc(const char* s, UINT fmt, int width = 1000) {
        RECT r{10, 20, 10 + width, 21};
        height_ = DrawTextA(dc(), s, -1, &r, fmt | DT_CALCRECT);
        return r;
    }
    // Declared before the font so that it is destroyed after it; the font's destructor still needs
    // the DC.
    std::unique_ptr<Canvas> canvas_;
    std::unique_ptr<Font> font_;
    int w_ = 0, h_ = 0, avg_ = 0, height_ = 0;
};

TEST_F(DrawTextLayout, CalcRectMeasuresLinesBreaksPrefixesTabsAndEllipses) {
    struct Case {
        const char* text;
        UINT fmt;
        int width; // rectangle width in characters (0: wide)
        int chars; // measured width in characters
        int lines;
    } cases[] = {
        {"Hello", DT_SINGLELINE, 0, 5, 1},
        {"aaa bbb ccc", DT_WORDBREAK, 8, 7, 2},
        {"a\nbb\r\nccc", 0, 0, 3, 3},
        {"a\nb", DT_SINGLELINE, 0, 2, 1},
        {"a\n\nb", 0, 0, 1, 3},
        {"&File", DT_SINGLELINE, 0, 4, 1},
        {"&File", DT_SINGLELINE | DT_NOPREFIX, 0, 5, 1},
        {"a&&b", DT_SINGLELINE, 0, 3, 1},
        {"abcdefghij", DT_SINGLELINE | DT_END_ELLIPSIS, 6, 6, 1},
        {"abcdefghij", DT_SINGLELINE, 6, 10, 1},
        {"C:\\dir\\sub\\file.txt", DT_SINGLELINE | DT_PATH_ELLIPSIS, 14, 14, 1},
        {"averyveryverylongword x", DT_WORDBREAK, 8, 21, 2},
        {"averyverylongword", DT_WORDBREAK | DT_EDITCONTROL, 8, 8, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        RECT r = Calc(k.text, k.fmt, k.width ? k.width * w_ : 1000);
        EXPECT_EQ(r.right - r.left, k.chars * w_);
        EXPECT_EQ(r.bottom - r.top, k.lines * h_);
        EXPECT_EQ(height_, k.lines * h_);
    }
    RECT tabs = Calc("a\tb", DT_SINGLELINE | DT_EXPANDTABS);
    // The default tab stop is eight average widths from the left, so "b" starts there whatever
    // stands before it, and adds its own cell.
    EXPECT_EQ(tabs.right - tabs.left, 8 * avg_ + w_);
}

TEST_F(DrawTextLayout, VerticalPlacementNeedsSingleLine) {
    const int boxH = 5 * h_;
    struct Case {
        UINT fmt;
        int result;
        int inkTopLine; // the line (0..4) the ink starts in
    } cases[] = {
        {DT_SINGLELINE | DT_VCENTER, 3 * h_, 2},
        {DT_VCENTER, h_, 0}, // no effect without DT_SINGLELINE
        {DT_SINGLELINE | DT_BOTTOM, 5 * h_, 4},
        {DT_SINGLELINE, h_, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fmt);
        canvas_->Fill(RGB(255, 255, 255));
        RECT r{0, 0, 200, boxH};
        EXPECT_EQ(DrawTextA(dc(), "Hxy", -1, &r, k.fmt), k.result);
        RECT ink;
        ASSERT_GT(canvas_->Ink(RGB(255, 255, 255), &ink), 0);
        // Whole division turns the first inked row into a line index; the blank rows above a
        // capital stay within the same line.
        EXPECT_EQ(ink.top / h_, k.inkTopLine);
    }
}

TEST_F(DrawTextLayout, HorizontalAlignmentAndClipping) {
    RECT ink;
    RECT r{0, 0, 200, 50};
    DrawTextA(dc(), "MM", -1, &r, DT_SINGLELINE | DT_RIGHT);
    canvas_->Ink(RGB(255, 255, 255), &ink);
    EXPECT_LE(ink.right, 200);
    EXPECT_GE(ink.left, 200 - 2 * w_);

    canvas_->Fill(RGB(255, 255, 255));
    DrawTextA(dc(), "MM", -1, &r, DT_SINGLELINE | DT_CENTER);
    canvas_->Ink(RGB(255, 255, 255), &ink);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 100, w_ / 2.0 + 1);

    canvas_->Fill(RGB(255, 255, 255));
    // Eight characters in a box three cells wide: the ink must stop at the edge by default and run
    // past it with DT_NOCLIP.
    RECT narrow{0, 0, 3 * w_, 50};
    DrawTextA(dc(), "MMMMMMMM", -1, &narrow, DT_SINGLELINE);
    canvas_->Ink(RGB(255, 255, 255), &ink);
    EXPECT_LE(ink.right, 3 * w_) << "clipped to its rectangle";
    canvas_->Fill(RGB(255, 255, 255));
    DrawTextA(dc(), "MMMMMMMM", -1, &narrow, DT_SINGLELINE | DT_NOCLIP);
    canvas_->Ink(RGB(255, 255, 255), &ink);
    EXPECT_GT(ink.right, 3 * w_);
}

TEST_F(DrawTextLayout, PrefixUnderlinesItsCharacter) {
    RECT r{0, 0, 200, 50};
    RECT with, without;
    // The ampersand itself is not drawn, so both calls place the same letter at the same spot and
    // any extra ink is the underline.
    DrawTextA(dc(), "&n", -1, &r, DT_SINGLELINE);
    canvas_->Ink(RGB(255, 255, 255), &with);
    canvas_->Fill(RGB(255, 255, 255));
    DrawTextA(dc(), "n", -1, &r, DT_SINGLELINE);
    canvas_->Ink(RGB(255, 255, 255), &without);
    EXPECT_GT(with.bottom, without.bottom);
    EXPECT_LE(with.left, without.left) << "the underline spans the character's cell";
    EXPECT_GE(with.right, without.right);
}

TEST_F(DrawTextLayout, EditControlStopsAtTheLastWholeLineAndReportsWhatItDrew) {
    std::string text = "one two three four";
    // Six cells are too few for "one two", so each word takes a line. The height holds two and a
    // half lines, and the half line is left out instead of being drawn cut off.
    RECT r{0, 0, 6 * w_, 2 * h_ + h_ / 2};
    // The first field is the structure's size and must be right; the call with size 3 below
    // returns 0. Tab length is 4 and both margins are zero.
    DRAWTEXTPARAMS p{sizeof(DRAWTEXTPARAMS), 4, 0, 0, 0};
    int height = DrawTextExA(dc(), text.data(), -1, &r, DT_WORDBREAK | DT_EDITCONTROL, &p);
    EXPECT_EQ(height, 2 * h_);
    // The count includes the space after "two": "three" starts at index 8, so the remainder can be
    // passed on as it is.
    EXPECT_EQ(p.uiLengthDrawn, text.find("three"));
    EXPECT_EQ(text.substr(p.uiLengthDrawn), "three four") << "the rest is what goes on the next page";
    DRAWTEXTPARAMS all{sizeof(DRAWTEXTPARAMS), 4, 0, 0, 0};
    RECT tall{0, 0, 6 * w_, 10 * h_};
    DrawTextExA(dc(), text.data(), -1, &tall, DT_WORDBREAK | DT_EDITCONTROL, &all);
    EXPECT_EQ(all.uiLengthDrawn, text.size());
    DRAWTEXTPARAMS bad{3, 0, 0, 0, 0};
    EXPECT_EQ(DrawTextExA(dc(), text.data(), -1, &tall, 0, &bad), 0);
}

namespace {

// A copy of the installed monospace face renamed inside its name table, as a font file of its own.
std::string MakeRenamedFont(const std::string& path) {
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file header takes 12 bytes. A missing source font reads as no data at all and also ends
    // here, with an empty string meaning failure.
    if (data.size() < 12)
        return "";
    // Font files store numbers with the high byte first. The casts matter where char is signed: a
    // byte of 0x80 or more would otherwise turn negative and spoil the sum.
    auto u16 = [&](size_t o) {
        return (static_cast<unsigned char>(data[o]) << 8) | static_cast<unsigned char>(data[o + 1]);
    };
    auto u32 = [&](size_t o) { return (static_cast<size_t>(u16(o)) << 16) | u16(o + 2); };
    size_t tables = u16(4);
    for (size_t i = 0; i < tables; ++i) {
        // Table records of 16 bytes follow the header, so record 2 is at 44. In a record the tag
        // is at 0, the table's offset at 8 and its length at 12.
        size_t rec = 12 + 16 * i;
        if (std::memcmp(&data[rec], "name", 4) != 0)
            continue;
        size_t off = u32(rec + 8), len = u32(rec + 12);
        // Both names have 16 characters. They must stay equally long, because the text is
        // overwritten in place and the table's offsets and lengths are not changed.
        const std::string from = "DejaVu Sans Mono", to = "Tavrel Sans Mono";
        // The name table can hold a name in single bytes and in UTF-16 with the high byte first,
        // so the second pass puts a zero before each letter: D becomes 00 44.
        for (int wide = 0; wide < 2; ++wide) {
            std::string f, t;
            for (size_t k = 0; k < from.size(); ++k) {
                if (wide) {
                    f += '\0';
                    t += '\0';
                }
                f += from[k];
                t += to[k];
            }
            // The search stays within the name table and replaces every match, since the family
            // name also occurs inside longer entries.
            for (size_t p = off; p + f.size() <= off + len; ++p)
                if (std::memcmp(&data[p], f.data(), f.size()) == 0)
                    std::memcpy(&data[p], t.data(), t.size());
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return out ? path : "";
}

} // namespace

TEST_F(FontFiles, AddedFontFilesAreFoundByTheirFamilyName) {
    std::string host = HostPath("drive_c/Tavrel.ttf");
    ASSERT_FALSE(MakeRenamedFont(host).empty());
    Canvas c(4, 4);
    {
        // A new font is created at each stage, because the face is chosen from what is installed
        // when it is looked up.
        Font f(c.dc(), -14, "Tavrel Sans Mono");
        EXPECT_EQ(Face(c.dc()), "DejaVu Sans") << "not installed yet: the default face";
    }
    EXPECT_EQ(AddFontResourceA("C:\\Tavrel.ttf"), 1);
    {
        Font f(c.dc(), -14, "Tavrel Sans Mono");
        EXPECT_EQ(Face(c.dc()), "Tavrel Sans Mono");
        // The fallback face is proportional, so equal widths show that the added file's glyphs are
        // in use and not just its name.
        EXPECT_EQ(Extent(c.dc(), "iiii"), Extent(c.dc(), "MMMM"));
    }
    EXPECT_TRUE(RemoveFontResourceA("c:\\tavrel.TTF")) << "Windows names are case-insensitive";
    {
        Font f(c.dc(), -14, "Tavrel Sans Mono");
        EXPECT_EQ(Face(c.dc()), "DejaVu Sans");
    }
    // The file was added once and has been removed once, so there is nothing left to remove.
    EXPECT_FALSE(RemoveFontResourceA("C:\\Tavrel.ttf"));
    EXPECT_EQ(AddFontResourceA("C:\\Missing.ttf"), 0);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call opens the file.
    std::ofstream(HostPath("drive_c/junk.ttf")) << "not a font";
    EXPECT_EQ(AddFontResourceA("C:\\junk.ttf"), 0);
}
