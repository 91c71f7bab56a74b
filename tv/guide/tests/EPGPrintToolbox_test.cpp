// The guide's print dialog, run modally over the store the install step filled, as the guide window runs it, and
// driven by a script as the user would: what it shows, the day buttons held to the guide's dates (also of an
// empty guide), the columns field, the switches and times that reach the printed PDF, and the ways out that print
// nothing. A print is checked against the print-out printing the span it should have by itself, page for page, as
// poppler renders them. The clock is virtual and starts six hours into the guide's week.
#include "guide/EPGPrintToolbox.h"

#include "guide/EPGDatabase.h"
#include "guide/EPGPrintSettings.h"

#include "LayoutCheck.h"
#include "RecordingTestSupport.h"
#include "UikitTestSupport.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"

#include "gdi/testhooks_gdi.h"
#include "mfc/COleControlSite.h"
#include "shell/testhooks_print.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace tt = telvio::testing;
using rectest::ClickItem;
using rectest::DialogScript;
using Step = rectest::DialogScript::Step;

namespace {

constexpr int kFromDate = 1257, kToDate = 1043, kFromTime = 1262, kToTime = 1049;
constexpr int kFromDayUp = 1259, kFromDayDown = 1260, kToDayUp = 1208, kToDayDown = 1217;
constexpr int kDescriptionBtn = 1268, kPictogramBtn = 1270, kRatingBtn = 1272, kColumnEdit = 1273;
constexpr int kPrintSetupBtn = 1210, kPrintBtn = 1212, kCancelBtn = 1214, kCloseBtn = 1005;
constexpr char kChannelsKey[] = "Software\\Vorkel\\Telvio\\TV\\Channels";
// 29 October 2026 06:00 UTC, six hours into the guide's week.
constexpr std::int64_t kNow = (1'793'232'000LL + 6 * 3600) * 1'000'000'000LL;
constexpr char kThursday[] = "Thursday, October 29, 2026";

// The dialog's own wrapper of a control, as its site keeps it; null when there is none of that kind.
template <class T> T* Find(HWND dialog, int id) {
    COleControlContainer* container = COleControlContainer::FromWindow(dialog);
    COleControlSite* site = container ? container->FindItem(static_cast<UINT>(id)) : nullptr;
    return site ? dynamic_cast<T*>(site->m_pWndCtrl) : nullptr;
}

std::string Caption(HWND dialog, int id) {
    if (CLumeth* text = Find<CLumeth>(dialog, id))
        return std::string(text->GetCaption());
    if (CQuorvelCtrlEx* button = Find<CQuorvelCtrlEx>(dialog, id))
        return std::string(button->GetCaption());
    if (CFendraCtl* field = Find<CFendraCtl>(dialog, id))
        return std::string(field->GetText());
    return "<no control " + std::to_string(id) + ">";
}

bool Checked(HWND dialog, int id) {
    CQuorvelCtrlEx* button = Find<CQuorvelCtrlEx>(dialog, id);
    return button && button->GetCheck();
}

// "h:mm" of a time control.
std::string Time(HWND dialog, int id) {
    CTempio* time = Find<CTempio>(dialog, id);
    if (!time)
        return "<no time control>";
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", time->GetHours(), time->GetMinutes());
    return text;
}

// Selects the hours of a time control (a press on its colon) and steps them up on its spin area.
void StepHoursUp(HWND dialog, int id, int steps) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    const int h = r.bottom - r.top;
    tt::Click((r.left + r.right) / 2, r.top + h / 2);
    // Two presses on one spot would make a double click, which the control takes for no press.
    for (int i = 0; i < steps; ++i)
        tt::Click(r.right - h - h / 5, r.top + (i % 2 ? 2 : h / 2 - 2));
}

// Replaces the text of the focused field.
void Retype(const std::string& text) {
    for (int i = 0; i < 4; ++i)
        tt::PressKey(VK_BACK);
    rectest::Type(text);
}

class EPGPrintToolboxTest : public uikittest::UikitTest {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            savedZone_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        UikitTest::SetUp();
        if (HasFatalFailure())
            return;
        telvio::win32::clock::EnableVirtualTimeForTesting(kNow);
        telvio::gdi::PrinterPageSetup page;
        page.dpiX = page.dpiY = 100;
        page.physicalWidth = 850;
        page.physicalHeight = 1100;
        telvio::gdi::SetPrinterPageSetupForTesting(page);
        telvio::shell::ResetDialogScriptsForTesting();
        // Channels 2, 3 and 5 tuned.
        channels_ = std::make_unique<CChannelList>(kChannelsKey, 2, 5, false, 0);
        channels_->GetChannel(4)->SetInMemory(0);
    }
    void TearDown() override {
        channels_.reset();
        telvio::shell::ResetDialogScriptsForTesting();
        telvio::gdi::SetPrinterPageSetupForTesting(telvio::gdi::PrinterPageSetup{});
        UikitTest::TearDown();
        if (savedZone_)
            setenv("TZ", savedZone_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // Runs the dialog as the guide window does, with the database open around it; its result.
    INT_PTR RunDialog(std::vector<Step> steps) {
        CEPGDatabase guide;
        guide.Open();
        INT_PTR result = -1;
        {
            DialogScript script(std::move(steps));
            CEPGPrintToolbox dialog(nullptr, &guide, channels_.get(), false);
            result = dialog.GetResult();
            EXPECT_TRUE(script.Done()) << "steps run: " << script.StepsRun();
        }
        guide.Close();
        return result;
    }

    // The print-out printing the span by itself, with the stored choices; the PDF moved to `name` in the test's
    // folder.
    std::string PrintReference(const COleDateTime& from, const COleDateTime& to, const std::string& name) {
        CEPGDatabase guide;
        guide.Open();
        {
            CEPGPrintOut printOut(&guide, channels_.get(), false);
            printOut.SetTimeRange(from, to);
            printOut.PrintGuide();
        }
        guide.Close();
        return TakePrint(name);
    }

    // Moves the one printed PDF to `name` in the test's folder; empty when nothing was printed.
    std::string TakePrint(const std::string& name) {
        const std::string pdf = telvio::gdi::PrinterOutputFolder() + "/Telvio 1.0.pdf";
        std::error_code ec;
        if (!fs::exists(pdf, ec))
            return "";
        const std::string moved = prefix_ + "/" + name + ".pdf";
        fs::rename(pdf, moved);
        fs::remove_all(telvio::gdi::PrinterOutputFolder(), ec);
        return moved;
    }

    static bool HavePoppler() { return std::system("command -v pdftoppm >/dev/null 2>&1") == 0; }

    // The pages of a PDF as poppler renders them (kept in the test's folder).
    std::vector<std::shared_ptr<telvio::gdi::Surface>> Pages(const std::string& pdf) {
        const std::string stem = fs::path(pdf).replace_extension().string();
        EXPECT_EQ(std::system(("pdftoppm -r 40 -png '" + pdf + "' '" + stem + "'").c_str()), 0) << pdf;
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(prefix_)) {
            const std::string file = entry.path().string();
            if (file.rfind(stem + "-", 0) == 0 && entry.path().extension() == ".png")
                files.push_back(file);
        }
        std::sort(files.begin(), files.end());
        std::vector<std::shared_ptr<telvio::gdi::Surface>> pages;
        for (const std::string& file : files)
            pages.push_back(tt::LoadPng(file));
        return pages;
    }

    // The two PDFs have the same pages.
    void ExpectSamePages(const std::string& printed, const std::string& reference) {
        ASSERT_FALSE(printed.empty()) << "the dialog printed nothing";
        const auto a = Pages(printed);
        const auto b = Pages(reference);
        ASSERT_FALSE(a.empty());
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            ASSERT_TRUE(a[i] && b[i]);
            EXPECT_TRUE(tt::ImagesEqual(*a[i], *b[i])) << "page " << i + 1;
        }
    }

    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((prefix_ + "/drive_c/Program Files/TV Services/Guide.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }

    std::unique_ptr<CChannelList> channels_;
    std::optional<std::string> savedZone_;
};

TEST_F(EPGPrintToolboxTest, ShowsTheSpanAndTheChoicesAndPrintsWhatItShows) {
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    const INT_PTR result = RunDialog({
        {kPrintBtn,
         [this](HWND d) {
             ScreenShot(d, "print_dialog");
             EXPECT_EQ(Caption(d, kFromDate), kThursday);
             EXPECT_EQ(Caption(d, kToDate), kThursday);
             EXPECT_EQ(Time(d, kFromTime), "6:00");
             EXPECT_EQ(Time(d, kToTime), "8:00");
             EXPECT_EQ(Caption(d, kColumnEdit), "3");
             for (int id : {kDescriptionBtn, kPictogramBtn, kRatingBtn}) {
                 EXPECT_EQ(Caption(d, id), "On") << id;
                 EXPECT_TRUE(Checked(d, id)) << id;
             }
             ClickItem(d, kToDayUp);
         }},
        {kPrintBtn,
         [](HWND d) {
             EXPECT_EQ(Caption(d, kToDate), "Friday, October 30, 2026");
             EXPECT_EQ(Time(d, kToTime), "8:00");
             ClickItem(d, kDescriptionBtn);
             ClickItem(d, kRatingBtn);
         }},
        {kPrintBtn,
         [](HWND d) {
             for (int id : {kDescriptionBtn, kRatingBtn}) {
                 EXPECT_EQ(Caption(d, id), "Off") << id;
                 EXPECT_FALSE(Checked(d, id)) << id;
             }
             EXPECT_EQ(Caption(d, kPictogramBtn), "On");
             ClickItem(d, kColumnEdit);
             Retype("2");
             ClickItem(d, kPrintBtn);
         }},
    });
    EXPECT_EQ(result, IDOK);
    // The choices were stored as they changed.
    CEPGPrintSettings settings;
    EXPECT_EQ(settings.GetColumns(), 2);
    EXPECT_FALSE(settings.GetIncludeDescription());
    EXPECT_FALSE(settings.GetIncludeRating());
    EXPECT_TRUE(settings.GetIncludePictogram());
    const std::string printed = TakePrint("dialog");
    ExpectSamePages(
        printed, PrintReference(COleDateTime(2026, 10, 29, 6, 0, 0), COleDateTime(2026, 10, 30, 8, 0, 0), "reference"));
}

// The time control tells no change of its own: Print takes the times shown, and a day move keeps them.
TEST_F(EPGPrintToolboxTest, TimesSetOnTheTimeControlsArePrintedAndADayMoveKeepsThem) {
    if (!HavePoppler())
        GTEST_SKIP() << "poppler-utils are not installed";
    const INT_PTR result = RunDialog({
        {kPrintBtn, [](HWND d) { StepHoursUp(d, kToTime, 4); }},
        {kPrintBtn,
         [](HWND d) {
             EXPECT_EQ(Time(d, kToTime), "12:00");
             ClickItem(d, kToDayUp);
         }},
        {kPrintBtn,
         [](HWND d) {
             EXPECT_EQ(Caption(d, kToDate), "Friday, October 30, 2026");
             EXPECT_EQ(Time(d, kToTime), "12:00");
             StepHoursUp(d, kFromTime, 2);
         }},
        {kPrintBtn,
         [](HWND d) {
             EXPECT_EQ(Time(d, kFromTime), "8:00");
             ClickItem(d, kPrintBtn);
         }},
    });
    EXPECT_EQ(result, IDOK);
    const std::string printed = TakePrint("dialog");
    ExpectSamePages(printed, PrintReference(COleDateTime(2026, 10, 29, 8, 0, 0), COleDateTime(2026, 10, 30, 12, 0, 0),
                                            "reference"));
}

// A day move is refused, without a sign, when the moved date leaves the guide's dates; a guide without time slots
// has the zero date of 1899 for both ends, so every later day is refused and every earlier one taken.
TEST_F(EPGPrintToolboxTest, DayButtonsKeepTheSpanWithinTheGuidesDates) {
    struct Move {
        int button;
        const char* from;
        const char* to;
    };
    const char* wed = "Wednesday, October 28, 2026";
    const char* tue = "Tuesday, October 27, 2026";
    const char* fri = "Friday, October 30, 2026";
    const char* nov4 = "Wednesday, November 4, 2026";
    const char* nov5 = "Thursday, November 5, 2026";
    struct Case {
        const char* name;
        bool emptyGuide;
        std::vector<Move> moves;
        int closeWith;
        int pages; // printed pages, 0 for none
    } cases[] = {
        {"week",
         false,
         {{kFromDayDown, kThursday, kThursday},
          {kToDayDown, kThursday, kThursday},
          {kFromDayUp, fri, kThursday},
          {kFromDayDown, kThursday, kThursday},
          {kToDayUp, kThursday, fri},
          {kToDayUp, kThursday, "Saturday, October 31, 2026"},
          {kToDayUp, kThursday, "Sunday, November 1, 2026"},
          {kToDayUp, kThursday, "Monday, November 2, 2026"},
          {kToDayUp, kThursday, "Tuesday, November 3, 2026"},
          {kToDayUp, kThursday, nov4},
          {kToDayUp, kThursday, nov5},
          {kToDayUp, kThursday, nov5},
          {kToDayDown, kThursday, nov4}},
         kCancelBtn,
         0},
        {"empty guide",
         true,
         {{kFromDayUp, kThursday, kThursday},
          {kToDayUp, kThursday, kThursday},
          {kFromDayDown, wed, kThursday},
          {kFromDayDown, tue, kThursday},
          {kToDayDown, tue, wed}},
         kPrintBtn,
         1},
    };
    CEPGDatabase guide;
    guide.Open();
    COleDateTime first, last;
    ASSERT_TRUE(guide.GetTimeRange(first, last));
    guide.Close();
    ASSERT_EQ(first.Format("%#x"), kThursday);
    ASSERT_EQ(last.Format("%#x"), nov5) << "the guide's last programme ends on the day after its week";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.emptyGuide)
            Exec("DELETE FROM \"Time Slot\"");
        std::vector<Step> steps;
        int previous = 0;
        const Move* shown = nullptr;
        for (const Move& move : c.moves) {
            steps.push_back({kPrintBtn, [&previous, shown, button = move.button](HWND d) {
                                 if (shown) {
                                     EXPECT_EQ(Caption(d, kFromDate), shown->from) << "after button " << previous;
                                     EXPECT_EQ(Caption(d, kToDate), shown->to) << "after button " << previous;
                                 }
                                 previous = button;
                                 ClickItem(d, button);
                             }});
            shown = &move;
        }
        steps.push_back({kPrintBtn, [&previous, shown, close = c.closeWith](HWND d) {
                             EXPECT_EQ(Caption(d, kFromDate), shown->from) << "after button " << previous;
                             EXPECT_EQ(Caption(d, kToDate), shown->to) << "after button " << previous;
                             ClickItem(d, close);
                         }});
        EXPECT_EQ(RunDialog(std::move(steps)), c.closeWith == kPrintBtn ? IDOK : IDCANCEL);
        const std::string printed = TakePrint(std::string("days ") + c.name);
        EXPECT_EQ(printed.empty(), c.pages == 0);
        if (!printed.empty() && HavePoppler()) {
            EXPECT_EQ(Pages(printed).size(), static_cast<std::size_t>(c.pages));
        }
    }
}

// The choices and the page setup are stored as they are made; every way out but Print prints nothing.
TEST_F(EPGPrintToolboxTest, CancelTheCloseButtonAndEscPrintNothingAndKeepTheChoicesMade) {
    struct Case {
        const char* name;
        std::function<void(HWND)> close;
    } cases[] = {
        {"Cancel", [](HWND d) { ClickItem(d, kCancelBtn); }},
        {"close button", [](HWND d) { ClickItem(d, kCloseBtn); }},
        {"Esc", [](HWND) { tt::PressKey(VK_ESCAPE); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CEPGPrintSettings settings;
            settings.SetIncludePictogram(true);
            settings.SetIncludeMargins(CRect(50, 50, 50, 50));
        }
        telvio::shell::PageSetupAnswer wider;
        wider.keepMargins = false;
        wider.margins = RECT{1000, 500, 750, 500}; // thousandths of an inch
        telvio::shell::ScriptPageSetupForTesting(wider);
        const INT_PTR result = RunDialog({
            {kPrintBtn,
             [](HWND d) {
                 ClickItem(d, kPictogramBtn);
                 ClickItem(d, kPrintSetupBtn);
             }},
            {kPrintBtn,
             [&c](HWND d) {
                 EXPECT_EQ(Caption(d, kPictogramBtn), "Off");
                 c.close(d);
             }},
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(telvio::shell::ResetDialogScriptsForTesting(), 1) << "the page setup was shown once";
        EXPECT_EQ(TakePrint("nothing"), "");
        CEPGPrintSettings settings;
        EXPECT_FALSE(settings.GetIncludePictogram());
        EXPECT_EQ(settings.GetIncludeMargins(), CRect(100, 50, 75, 50));
    }
}

// The field takes what is typed once it loses the focus, kept to the counts a page can hold, and shows what it
// stored.
TEST_F(EPGPrintToolboxTest, TheColumnsFieldKeepsACountAPageCanHold) {
    struct Case {
        const char* typed;
        const char* shown;
        int stored;
    } cases[] = {{"4", "4", 4}, {"0", "1", 1}, {"25", "10", 10}, {"", "1", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        RunDialog({
            {kPrintBtn,
             [&c](HWND d) {
                 ClickItem(d, kColumnEdit);
                 Retype(c.typed);
                 tt::PressKey(VK_TAB);
             }},
            {kPrintBtn,
             [&c](HWND d) {
                 EXPECT_EQ(Caption(d, kColumnEdit), c.shown);
                 ClickItem(d, kCancelBtn);
             }},
        });
        EXPECT_EQ(CEPGPrintSettings().GetColumns(), c.stored);
    }
}

} // namespace

TEST_F(EPGPrintToolboxTest, TheDialogIsReadableInBothLooks) {
    for (const char* look : {"Vorkel", "Noctis"}) {
        SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        const std::string name = std::string("guide print, ") + look;
        std::string faults = "(not shown)";
        RunDialog({{kColumnEdit, [&](HWND dialog) {
                        tt::PumpMessages();
                        faults = layoutcheck::Describe(name, layoutcheck::CheckDialog(dialog));
                        ClickItem(dialog, kCancelBtn);
                    }}});
        EXPECT_EQ(faults, "");
    }
}
