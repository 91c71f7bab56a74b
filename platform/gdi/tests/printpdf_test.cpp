// A finished print job is one PDF of its pages in the printer folder, the pages at their physical size; a
// cancelled job leaves none. Checked with poppler's pdfinfo and pdftoppm where they are installed.
#include "gdi/surface.h"
#include "gdi/testhooks_gdi.h"
#include "gdi/wingdi.h"

#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class PrintingPdf : public telvio::testing::PrefixTest {
protected:
    void TearDown() override {
        // The page setup belongs to the process, so it goes back to the default even when a test
        // fails or skips halfway.
        telvio::gdi::SetPrinterPageSetupForTesting(telvio::gdi::PrinterPageSetup{});
        PrefixTest::TearDown();
    }

    // Returns what the command writes to standard output; error text is included only if the
    // command redirects it. The exit status is dropped, and a failed popen gives an empty string,
    // so callers must check for expected content. Lines longer than the buffer arrive in pieces
    // and are joined again.
    static std::string Run(const std::string& command) {
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
        std::string out;
        char line[512];
        while (p && std::fgets(line, sizeof line, p.get()))
            out += line;
        return out;
    }
};

TEST_F(PrintingPdf, AFinishedJobIsOnePdfOfItsPagesAtTheirPhysicalSize) {
    telvio::gdi::PrinterPageSetup setup;
    setup.dpiX = setup.dpiY = 100;
    setup.physicalWidth = 850;   // 8.5 in
    setup.physicalHeight = 1100; // 11 in
    telvio::gdi::SetPrinterPageSetupForTesting(setup);
    HDC dc = CreateDCA("WINSPOOL", telvio::gdi::DefaultPrinterName(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    DOCINFOA di{sizeof(DOCINFOA), "Guide", nullptr, nullptr, 0};
    ASSERT_GT(StartDocA(dc, &di), 0);
    for (int page = 0; page < 3; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        // The box moves down 200 pixels a page (y 100-300, 300-500, 500-700), so a page that is
        // missing, repeated or out of order can be told apart.
        RECT box{100, 100 + 200 * page, 400, 300 + 200 * page};
        FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);

    // A cancelled job of another name leaves no PDF.
    DOCINFOA other{sizeof(DOCINFOA), "Cancelled", nullptr, nullptr, 0};
    // The same DC takes a new document once EndDoc has closed the previous one.
    ASSERT_GT(StartDocA(dc, &other), 0);
    StartPage(dc);
    EndPage(dc);
    ASSERT_GT(AbortDoc(dc), 0);
    DeleteDC(dc);

    const std::string folder = telvio::gdi::PrinterOutputFolder();
    const std::string pdf = folder + "/Guide.pdf";
    ASSERT_TRUE(std::filesystem::exists(pdf));
    EXPECT_FALSE(std::filesystem::exists(folder + "/Cancelled.pdf"));
    // The file checks above run on every machine; just the checks that need the tools are skipped.
    if (std::system("command -v pdfinfo >/dev/null 2>&1 && command -v pdftoppm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "poppler-utils are not installed";
    const std::string info = Run("pdfinfo '" + pdf + "' 2>&1");
    const auto pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    // Six is the length of "Pages:", and atoi skips the blanks that follow it.
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 3) << info;
    // PDF sizes are in points, 72 to the inch: 850 / 100 * 72 = 612 and 1100 / 100 * 72 = 792.
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
    // Page 2 rendered at 20 dpi: the box of that page (x 20-80, y 60-100), white elsewhere.
    const std::string stem = prefix_ + "/page";
    // Going from 100 to 20 dpi divides coordinates by five. pdftoppm counts pages from 1, so its
    // page 2 is the one drawn with page == 1, whose box at y 300-500 becomes 60-100.
    ASSERT_EQ(std::system(("pdftoppm -r 20 -f 2 -l 2 -gray '" + pdf + "' '" + stem + "'").c_str()), 0);
    // pdftoppm adds a page number and an extension to the stem, so the file is looked up by how
    // its name starts.
    std::string rendered;
    for (const auto& entry : std::filesystem::directory_iterator(prefix_))
        if (entry.path().filename().string().rfind("page", 0) == 0)
            rendered = entry.path().string();
    ASSERT_FALSE(rendered.empty());
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        return;
    // Reads one grey value, scaled to 0-255, through a separate convert process. Failed output
    // would read as 0, which passes for black, so the white checks below are what expose a broken
    // command.
    const auto pixel = [&](int x, int y) {
        return std::atoi(Run("convert '" + rendered + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                             std::to_string(y) + "})]' info:")
                             .c_str());
    };
    EXPECT_LT(pixel(40, 80), 10);
    // The first page's box would cover this point (y 20-60 at this scale), so white here shows
    // that pages do not run together.
    EXPECT_GT(pixel(40, 30), 245);
    EXPECT_GT(pixel(120, 80), 245);
}

TEST_F(PrintingPdf, TextIsTextAndDrawingKeptOnlyAsPixelsStillShows) {
    telvio::gdi::PrinterPageSetup setup;
    setup.dpiX = setup.dpiY = 100;
    setup.physicalWidth = 850;
    setup.physicalHeight = 1100;
    telvio::gdi::SetPrinterPageSetupForTesting(setup);
    HDC dc = CreateDCA("WINSPOOL", telvio::gdi::DefaultPrinterName(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    DOCINFOA di{sizeof(DOCINFOA), "Mixed", nullptr, nullptr, 0};
    ASSERT_GT(StartDocA(dc, &di), 0);
    // Page 1: text, a box and a line only; page 2 also an ellipse, which is kept as the page's pixels.
    for (int page = 0; page < 2; ++page) {
        ASSERT_GT(StartPage(dc), 0);
        // Parentheses delimit strings in PDF and a percent sign starts a comment there, so this
        // text comes back intact only if it was written with proper escaping.
        const char line[] = "Quarterly \"report\" (draft) 100%";
        TextOutA(dc, 100, 100, line, static_cast<int>(sizeof line - 1));
        RECT box{100, 300, 400, 350};
        FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        MoveToEx(dc, 100, 400, nullptr);
        LineTo(dc, 700, 400);
        if (page == 1)
            Ellipse(dc, 500, 500, 700, 700);
        ASSERT_GT(EndPage(dc), 0);
    }
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    const std::string pdf = telvio::gdi::PrinterOutputFolder() + "/Mixed.pdf";
    if (std::system("command -v pdftotext >/dev/null 2>&1 && command -v pdfimages >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "poppler-utils are not installed";
    // Both pages must give up their text, so the page that is also kept as pixels has not lost it.
    for (int page = 1; page <= 2; ++page)
        EXPECT_NE(Run("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) + " '" + pdf + "' -")
                      .find("Quarterly \"report\" (draft) 100%"),
                  std::string::npos);
    // Page 1 holds no picture; page 2 holds the page's pixels as one.
    const std::string images = Run("pdfimages -list '" + pdf + "'");
    // pdfimages starts each row with the page number, right-aligned, so a line break, three blanks
    // and the number finds a picture on that page.
    EXPECT_EQ(images.find("\n   1 "), std::string::npos) << images;
    EXPECT_NE(images.find("\n   2 "), std::string::npos) << images;
}

} // namespace
