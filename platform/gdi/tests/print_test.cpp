/*
 * Runs print jobs through a printer DC and reads back the PNG files they leave. A test that needs
 * its own paper first replaces the process-wide page setup, then creates the DC, opens a document,
 * draws pages and ends or aborts the job. Small pages at low resolution keep pixel positions easy
 * to work out by hand. The files are decoded with libpng and, where ImageMagick is present,
 * measured a second time, so the checks do not lean on the drawing code itself.
 */
#include "gdi/surface.h"
#include "gdi/testhooks_gdi.h"
#include "gdi/wingdi.h"
#include "testing/Prefix.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The printer's page setup is the process's: each test leaves the default one.
class Printing : public telvio::testing::PrefixTest {
protected:
    void TearDown() override {
        // The reset comes before the base class's own teardown and also runs after a failed
        // ASSERT, so a custom page size cannot leak into the next test.
        telvio::gdi::SetPrinterPageSetupForTesting(telvio::gdi::PrinterPageSetup{});
        PrefixTest::TearDown();
    }
};

namespace {

struct Png {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<png_byte> rgb;
    // Valid only after a successful read and for coordinates inside the picture, since nothing is
    // range-checked. Pixels are three bytes each in rows without padding: at width 425, (10, 10)
    // starts at byte (10 * 425 + 10) * 3 = 12780.
    COLORREF At(int x, int y) const {
        const png_byte* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return RGB(p[0], p[1], p[2]);
    }
};

// An independent reader of what the printer wrote.
Png ReadPng(const std::string& path) {
    Png out;
    png_image image{};
    // libpng's simplified API refuses a png_image whose version is not filled in.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    // The format must be chosen between the two read calls, because PNG_IMAGE_SIZE depends on it.
    // With RGB, libpng converts whatever is stored to three bytes a pixel, which At counts on.
    image.format = PNG_FORMAT_RGB;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr))
        return out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    // Set last, so a failure at either step returns ok as false with a zero size.
    out.ok = true;
    return out;
}

// ImageMagick, where installed, must agree on the size.
void CheckWithIdentify(const std::string& path, int w, int h) {
    if (std::system("command -v identify >/dev/null 2>&1") != 0)
        return;
    std::string cmd = "identify -format '%w %h' '" + path + "'";
    // The deleter is pclose, not fclose, and unique_ptr skips it when popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(p);
    int iw = 0, ih = 0;
    // A failed ASSERT leaves just this helper; the calling test carries on with its next page.
    ASSERT_EQ(std::fscanf(p.get(), "%d %d", &iw, &ih), 2);
    EXPECT_EQ(iw, w);
    EXPECT_EQ(ih, h);
}

} // namespace

TEST_F(Printing, DefaultPrinterIsLetterAt300Dpi) {
    HDC dc = CreateDCA("WINSPOOL", telvio::gdi::DefaultPrinterName(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 300);
    // Letter paper is 8.5 x 11 inches: 8.5 * 300 = 2550 and 11 * 300 = 3300. HORZRES equals the
    // full width, so the default setup has no side margin.
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 2550);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), 3300);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 2550);
    HDC mem = CreateCompatibleDC(dc);
    EXPECT_EQ(GetDeviceCaps(mem, LOGPIXELSY), 300) << "compatible with the printer";
    EXPECT_EQ(ExtEscape(dc, QUERYESCSUPPORT, 0, nullptr, 0, nullptr), 0);
    DeleteDC(mem);
    DeleteDC(dc);
    EXPECT_EQ(CreateDCA("WINSPOOL", "No Such Printer", nullptr, nullptr), nullptr);
}

TEST_F(Printing, EachPageBecomesAPngInThePrinterFolder) {
    telvio::gdi::PrinterPageSetup setup;
    setup.dpiX = setup.dpiY = 50;
    setup.physicalWidth = 425;
    setup.physicalHeight = 550;
    setup.offsetX = setup.offsetY = 10;
    telvio::gdi::SetPrinterPageSetupForTesting(setup);
    HDC dc = CreateDCA(nullptr, telvio::gdi::DefaultPrinterName(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    // The offset is taken off both sides: 425 - 2 * 10 = 405.
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 405);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 10);
    EXPECT_EQ(StartPage(dc), SP_ERROR) << "no document";
    DOCINFOA di{sizeof(DOCINFOA), "Guide: week/1", nullptr, nullptr, 0};
    ASSERT_GT(StartDocA(dc, &di), 0);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    for (int page = 0; page < 2; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        // Drawing coordinates start at the printable corner, so this box lands at x 10-110, y
        // 10-60 of the finished picture.
        RECT r{0, 0, 100, 50};
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        char text[] = "Page";
        DrawTextA(dc, text, -1, &r, DT_SINGLELINE);
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);

    std::string folder = telvio::gdi::PrinterOutputFolder();
    EXPECT_EQ(folder, prefix_ + "/printer");
    for (int page = 1; page <= 2; ++page) {
        // The colon and the slash of the document name turn into underscores, and pages are
        // numbered from 1.
        std::string path = folder + "/Guide_ week_1-" + std::to_string(page) + ".png";
        Png png = ReadPng(path);
        ASSERT_TRUE(png.ok) << path;
        EXPECT_EQ(png.width, 425);
        EXPECT_EQ(png.height, 550);
        EXPECT_EQ(png.At(5, 5), RGB(255, 255, 255)) << "the unprintable margin";
        EXPECT_EQ(png.At(10, 10), RGB(0, 0, 0)) << "device (0,0) is the printable corner";
        EXPECT_EQ(png.At(300, 300), RGB(255, 255, 255));
        int light = 0; // the white text on the black box
        // Scans the black box at its shifted place. A loose count above 10 proves that text was
        // drawn without depending on exact glyph shapes.
        for (int y = 10; y < 60; ++y)
            for (int x = 10; x < 110; ++x)
                light += GetRValue(png.At(x, y)) > 128;
        EXPECT_GT(light, 10);
        CheckWithIdentify(path, 425, 550);
    }
}

TEST_F(Printing, AbortedAndRepeatedDocumentsLoseNothing) {
    telvio::gdi::PrinterPageSetup setup;
    setup.dpiX = setup.dpiY = 20;
    setup.physicalWidth = 170;
    setup.physicalHeight = 220;
    telvio::gdi::SetPrinterPageSetupForTesting(setup);
    HDC dc = CreateDCA("WINSPOOL", telvio::gdi::DefaultPrinterName(), nullptr, nullptr);
    DOCINFOA di{sizeof(DOCINFOA), "Doc", nullptr, nullptr, 0};
    std::string folder = telvio::gdi::PrinterOutputFolder();

    ASSERT_GT(StartDocA(dc, &di), 0);
    EXPECT_EQ(StartDocA(dc, &di), SP_ERROR) << "one document at a time";
    StartPage(dc);
    EndPage(dc);
    // The page's file exists as soon as the page ends, before the document does, so aborting has
    // something to remove.
    EXPECT_TRUE(std::filesystem::exists(folder + "/Doc-1.png"));
    ASSERT_GT(AbortDoc(dc), 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/Doc-1.png")) << "a cancelled job leaves nothing";

    for (int job = 0; job < 2; ++job) {
        ASSERT_GT(StartDocA(dc, &di), 0);
        StartPage(dc);
        EndDoc(dc); // ends the open page too
    }
    // Counts over the whole folder: one page from each of the two jobs, and nothing left over from
    // the aborted one.
    int pages = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        pages += e.path().extension() == ".png";
    EXPECT_EQ(pages, 2) << "the second document of the same name does not overwrite the first";
    DeleteDC(dc);
}
