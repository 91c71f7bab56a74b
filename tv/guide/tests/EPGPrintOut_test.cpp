// The printed guide from the store the install step filled: a day of three channels as one PDF of newspaper
// pages, what the layout choices change, a list without tuned channels, a cancelled printer choice, and the
// page-setup margins in both units. Pages are rendered with poppler's pdftoppm (saved under the test's folder,
// and copied to $TELVIO_GUIDE_PRINTS when set, to be looked at).
#include "guide/EPGPrintOut.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "resources/ResourceManager.h"

#include "gdi/testhooks_gdi.h"
#include "mfc/AfxGlobals.h"
#include "shell/testhooks_print.h"
#include "testing/Install.h"
#include "testing/Prefix.h"

#include "sim/signal/Schedule.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr char kChannelsKey[] = "Software\\Vorkel\\Telvio\\TV\\Channels";

class EPGPrintOutTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        if (const char* tz = std::getenv("TZ"))
            savedZone_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        CResourceManager table;
        table.SetResourceHandle(0, AfxGetResourceHandle());
        table.LoadDLL(1, "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
        telvio::gdi::PrinterPageSetup page;
        page.dpiX = page.dpiY = 100;
        page.physicalWidth = 850;
        page.physicalHeight = 1100;
        telvio::gdi::SetPrinterPageSetupForTesting(page);
        telvio::shell::ResetDialogScriptsForTesting();
    }
    void TearDown() override {
        telvio::shell::ResetDialogScriptsForTesting();
        telvio::shell::SetNoPrinterForTesting(false);
        telvio::gdi::SetPrinterPageSetupForTesting(telvio::gdi::PrinterPageSetup{});
        CResourceManager table;
        table.UnloadAllDLLs();
        table.UnloadDLL(0);
        CoUninitialize();
        if (savedZone_)
            setenv("TZ", savedZone_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        PrefixTest::TearDown();
    }

    // Channels 2, 3 and 5 tuned (4 is not in memory).
    std::unique_ptr<CChannelList> ThreeChannels() {
        auto list = std::make_unique<CChannelList>(kChannelsKey, 2, 5, false, 0);
        list->GetChannel(4)->SetInMemory(0);
        return list;
    }

    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((prefix_ + "/drive_c/Program Files/TV Services/Guide.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    std::string Pdf(const char* name = "Telvio 1.0") const {
        return telvio::gdi::PrinterOutputFolder() + "/" + name + ".pdf";
    }

    static std::string Run(const std::string& command) {
        std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
        std::string out;
        char line[512];
        while (p && std::fgets(line, sizeof line, p.get()))
            out += line;
        return out;
    }

    static bool HavePoppler() {
        return std::system("command -v pdfinfo >/dev/null 2>&1 && command -v pdftoppm >/dev/null 2>&1") == 0;
    }

    static int Pages(const std::string& pdf) {
        const std::string info = Run("pdfinfo '" + pdf + "' 2>&1");
        const auto at = info.find("Pages:");
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
    }

    // Renders the pages to PNGs named <name>-<page>.png in the test's folder (and the keep folder).
    void Render(const std::string& pdf, const std::string& name) {
        const std::string stem = prefix_ + "/" + name;
        ASSERT_EQ(std::system(("pdftoppm -r 60 -png '" + pdf + "' '" + stem + "'").c_str()), 0);
        if (const char* keep = std::getenv("TELVIO_GUIDE_PRINTS")) {
            std::filesystem::create_directories(keep);
            for (const auto& entry : std::filesystem::directory_iterator(prefix_))
                if (entry.path().filename().string().rfind(name + "-", 0) == 0)
                    std::filesystem::copy_file(entry.path(), std::string(keep) + "/" + entry.path().filename().string(),
                                               std::filesystem::copy_options::overwrite_existing);
        }
    }

    // Each print starts in an empty printer folder, so that its document keeps its name.
    static void ClearPrinter() {
        std::error_code ec;
        std::filesystem::remove_all(telvio::gdi::PrinterOutputFolder(), ec);
    }

    int PrintDay(CEPGPrintOut& printOut, CEPGDatabase& guide) {
        guide.Open();
        printOut.SetTimeRange(COleDateTime(2026, 10, 29, 6, 0, 0), COleDateTime(2026, 10, 30, 6, 0, 0));
        printOut.PrintGuide();
        guide.Close();
        return Pages(Pdf());
    }

    std::optional<std::string> savedZone_;
};

TEST_F(EPGPrintOutTest, ADayOfThreeChannelsIsOnePdfOfNewspaperPages) {
    // One description long enough to go on in the next column.
    std::string longText = "A long evening.";
    for (int i = 0; i < 60; ++i)
        longText += " The storm goes on and the six strangers talk until morning.";
    Exec("UPDATE \"Episode\" SET \"E Description\" = '" + longText +
         "' WHERE \"E Episode ID\" = (SELECT "
         "\"TS Episode ID\" FROM \"Time Slot\" WHERE \"TS Channel ID\" = 3 AND \"TS Start Time\" = "
         "'2026-10-29 12:00:00')");
    auto channels = ThreeChannels();
    CEPGDatabase guide;
    CEPGPrintOut printOut(&guide, channels.get(), false);
    EXPECT_EQ(printOut.GetColumns(), 3);
    const int pages = PrintDay(printOut, guide);
    ASSERT_TRUE(std::filesystem::exists(Pdf()));
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    // The day and the next morning: a page for the change of date at least.
    EXPECT_GE(pages, 3);
    Render(Pdf(), "day");
    EXPECT_TRUE(std::filesystem::exists(prefix_ + "/day-1.png"));
}

TEST_F(EPGPrintOutTest, APrintedDayIsTextAReaderFindsWithItsPictogramsAsImagesAndStaysSmall) {
    auto channels = ThreeChannels();
    CEPGDatabase guide;
    CEPGPrintOut printOut(&guide, channels.get(), false);
    const int pages = PrintDay(printOut, guide);
    ASSERT_TRUE(std::filesystem::exists(Pdf()));
    if (!HavePoppler() || std::system("command -v pdftotext >/dev/null 2>&1 && command -v pdfimages >/dev/null 2>&1"))
        GTEST_SKIP() << "poppler-utils are not installed";
    ASSERT_GT(pages, 0);
    // Every title of the day on the three channels, as text (a reader joins the words of a line with blanks).
    std::string text = Run("pdftotext -raw '" + Pdf() + "' -");
    std::string flat;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ')
            flat += c;
    const std::int64_t from = telvio::sim::kScheduleStartUtc + 6 * 3600, to = from + 86400;
    int titles = 0;
    for (const auto& s : telvio::sim::MakeSchedule(telvio::sim::World::Default())) {
        if (s.channelNumber != 2 && s.channelNumber != 3 && s.channelNumber != 5)
            continue;
        for (const auto& b : s.broadcasts) {
            if (b.startUtc < from || b.startUtc >= to)
                continue;
            std::string want;
            for (char c : b.title)
                if (c != ' ')
                    want += c;
            EXPECT_NE(flat.find(want), std::string::npos) << b.title;
            ++titles;
        }
    }
    EXPECT_GT(titles, 20);
    // The closed-caption, stereo and rerun marks are pictures in the file.
    const std::string images = Run("pdfimages -list '" + Pdf() + "'");
    int imageLines = 0;
    for (std::size_t at = 0; (at = images.find("image", at)) != std::string::npos; ++at)
        ++imageLines;
    EXPECT_GT(imageLines, 1) << images;
    EXPECT_LT(std::filesystem::file_size(Pdf()), static_cast<std::uintmax_t>(pages) * 1'000'000u);
    Render(Pdf(), "text");
    if (const char* keep = std::getenv("TELVIO_GUIDE_PRINTS"))
        std::filesystem::copy_file(Pdf(), std::string(keep) + "/day.pdf",
                                   std::filesystem::copy_options::overwrite_existing);
}

TEST_F(EPGPrintOutTest, ATitleOrDescriptionTooLongForAColumnEndsInAnEllipsisAndTheEntryStillPrints) {
    std::string words;
    while (words.size() < 8290)
        words += "Endless ";
    // The programme on the air at 12:00 on a tuner channel.
    const auto at = [](int number) {
        return "(SELECT \"TS Episode ID\" FROM \"Time Slot\" WHERE \"TS Channel ID\" = (SELECT \"C Channel ID\" FROM "
               "\"Channel\" WHERE \"C Channel Number\" = " +
               std::to_string(number) +
               ") AND \"TS Start Time\" <= '2026-10-29 12:00:00' ORDER BY \"TS Start Time\" DESC LIMIT 1)";
    };
    Exec("UPDATE \"Episode\" SET \"E Title\" = '" + words +
         "', \"E Description\" = 'Short one.', \"E Rating ID\" = 1 "
         "WHERE \"E Episode ID\" = " +
         at(3));
    Exec("UPDATE \"Episode\" SET \"E Title\" = '" + std::string(100'000, 'w') + "', \"E Description\" = '" + words +
         words + words + "', \"E Rating ID\" = 1 WHERE \"E Episode ID\" = " + at(2));
    Exec("UPDATE \"Rating\" SET \"R Description\" = 'Rated Quux' WHERE \"R Rating ID\" = 1");
    auto channels = ThreeChannels();
    CEPGDatabase guide;
    CEPGPrintOut printOut(&guide, channels.get(), false);
    guide.Open();
    printOut.SetTimeRange(COleDateTime(2026, 10, 29, 11, 0, 0), COleDateTime(2026, 10, 29, 12, 30, 0));
    printOut.PrintGuide();
    guide.Close();
    if (!HavePoppler() || std::system("command -v pdftotext >/dev/null 2>&1"))
        GTEST_SKIP() << "poppler-utils are not installed";
    const std::string text = Run("pdftotext -raw '" + Pdf() + "' -");
    // Each long title ends in "..." and its rating follows it; so does the description of the first one.
    std::size_t ellipses = 0, ratings = 0;
    for (std::size_t i = 0; (i = text.find("...", i)) != std::string::npos; i += 3)
        ++ellipses;
    for (std::size_t i = 0; (i = text.find("Rated Quux", i)) != std::string::npos; ++i)
        ++ratings;
    EXPECT_GE(ellipses, 3u) << text.substr(0, 600);
    EXPECT_GE(ratings, 2u);
    EXPECT_NE(text.find("Short one."), std::string::npos);
    const auto title = text.find("Endless Endless");
    ASSERT_NE(title, std::string::npos);
    const auto cut = text.find("...", title);
    ASSERT_NE(cut, std::string::npos);
    EXPECT_LT(cut, text.find("Rated Quux", title));
    Render(Pdf(), "long");
}

TEST_F(EPGPrintOutTest, ColumnsAndTheSwitchesChangeThePrintOut) {
    auto channels = ThreeChannels();
    CEPGDatabase guide;
    int full = 0, single = 0, bare = 0;
    {
        CEPGPrintOut printOut(&guide, channels.get(), false);
        full = PrintDay(printOut, guide);
        printOut.SetColumns(1);
        ClearPrinter();
        single = PrintDay(printOut, guide);
        printOut.SetColumns(3);
        printOut.SetIncludeDescription(false);
        printOut.SetIncludeRating(false);
        printOut.SetIncludePictogram(false);
        ClearPrinter();
        bare = PrintDay(printOut, guide);
        if (HavePoppler())
            Render(Pdf(), "bare");
    }
    // The choices were stored, and a new print-out starts with them.
    CEPGPrintOut again(&guide, channels.get(), false);
    EXPECT_EQ(again.GetColumns(), 3);
    EXPECT_FALSE(again.GetIncludeDescription());
    EXPECT_FALSE(again.GetIncludeRating());
    EXPECT_FALSE(again.GetIncludePictogram());
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    EXPECT_GT(single, full) << "one column holds less than three";
    EXPECT_LT(bare, full) << "titles alone take less room";
}

// What gets printed shows in the number of pages: entries fill pages, and each new date begins one.
TEST_F(EPGPrintOutTest, FavouritesOnlyAndASecondGuideChannelOfTheSameNumberChangeWhatIsPrinted) {
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    auto channels = ThreeChannels();
    CEPGDatabase guide;
    int none = 0, one = 0, all = 0;
    {
        CEPGPrintOut favourites(&guide, channels.get(), true);
        favourites.SetColumns(1); // one column a page, so that every entry counts
        none = PrintDay(favourites, guide);
        channels->GetChannel(5)->SetFavorite(1);
        ClearPrinter();
        one = PrintDay(favourites, guide);
        CEPGPrintOut everything(&guide, channels.get(), false);
        ClearPrinter();
        all = PrintDay(everything, guide);
    }
    EXPECT_EQ(none, 2) << "no entries: a page for each of the two dates";
    EXPECT_GT(one, none);
    EXPECT_LT(one, all);

    // Channel 5 gets a second guide channel with NORDA 2's programmes: they follow under the same number.
    channels->GetChannel(2)->SetInMemory(0);
    channels->GetChannel(3)->SetInMemory(0);
    int single = 0, doubled = 0;
    {
        CEPGPrintOut printOut(&guide, channels.get(), false);
        ClearPrinter();
        single = PrintDay(printOut, guide);
    }
    Exec("INSERT INTO \"Channel\" VALUES (100, 2, 5, 1, 'Antenna 5', 0);"
         "INSERT INTO \"Time Slot\" SELECT \"TS Time Slot ID\" + 100000, 100, \"TS Episode ID\", \"TS Start Time\", "
         "\"TS End Time\", \"TS Length\", \"TS Closed Caption\", \"TS Stereo\", \"TS Rerun\" FROM \"Time Slot\" "
         "WHERE \"TS Channel ID\" = 1");
    {
        CEPGPrintOut printOut(&guide, channels.get(), false);
        ClearPrinter();
        doubled = PrintDay(printOut, guide);
        Render(Pdf(), "doubled");
    }
    EXPECT_GT(doubled, single);
}

TEST_F(EPGPrintOutTest, AListWithoutTunedChannelsPrintsOnePageAndACancelledChoicePrintsNothing) {
    CChannelList list(kChannelsKey, 2, 3, false, 0);
    list.GetChannel(2)->SetInMemory(0);
    list.GetChannel(3)->SetInMemory(0);
    CEPGDatabase guide;
    {
        CEPGPrintOut printOut(&guide, &list, false);
        EXPECT_EQ(PrintDay(printOut, guide), HavePoppler() ? 1 : -1);
    }
    ClearPrinter();

    // No printer installed and the print-setup dialog cancelled: nothing is printed.
    telvio::shell::SetNoPrinterForTesting(true);
    auto channels = ThreeChannels();
    CEPGPrintOut printOut(&guide, channels.get(), false);
    PrintDay(printOut, guide);
    EXPECT_FALSE(std::filesystem::exists(Pdf()));
    EXPECT_FALSE(std::filesystem::exists(telvio::gdi::PrinterOutputFolder() + "/Telvio 1.0-1.png"));
}

TEST_F(EPGPrintOutTest, PageSetupMarginsGoOutAndComeBackInBothUnits) {
    auto channels = ThreeChannels();
    CEPGDatabase guide;
    CEPGPrintOut printOut(&guide, channels.get(), false);
    // The user switches to millimetres and keeps the margins.
    telvio::shell::PageSetupAnswer metric;
    metric.metric = true;
    telvio::shell::ScriptPageSetupForTesting(metric);
    printOut.SetupPrinter();
    EXPECT_EQ(telvio::shell::LastPageSetupMarginsForTesting().left, 500) << "thousandths of an inch";
    // Next time the dialog is shown in millimetres: 50 hundredths of an inch are 1270 hundredths of a millimetre.
    telvio::shell::ScriptPageSetupForTesting(metric);
    printOut.SetupPrinter();
    const RECT shown = telvio::shell::LastPageSetupMarginsForTesting();
    EXPECT_EQ(shown.left, 1270);
    EXPECT_EQ(shown.bottom, 1270);
    // New margins in millimetres: 25.4 mm left is 100 hundredths of an inch.
    telvio::shell::PageSetupAnswer wider = metric;
    wider.keepMargins = false;
    wider.margins = RECT{2540, 1270, 1270, 1270};
    telvio::shell::ScriptPageSetupForTesting(wider);
    printOut.SetupPrinter();
    // Cancelled: nothing changes.
    telvio::shell::PageSetupAnswer cancel;
    cancel.ok = false;
    telvio::shell::ScriptPageSetupForTesting(cancel);
    printOut.SetupPrinter();
    CEPGPrintSettings settings;
    EXPECT_EQ(settings.GetIncludeMargins(), CRect(100, 50, 50, 50));
    EXPECT_EQ(telvio::shell::ResetDialogScriptsForTesting(), 4);
}

} // namespace
