// The guide window over the store the install step filled with the broadcast world's week, shown as the
// controller shows it, at 12:20 on the week's first day (virtual time): the four views (screenshots under the
// test's folder, kept to look at), the description, the double click and the quick timer
// as the controller receives them, day steps, the held channel button's repeat, the typed entries, the print
// dialog the print button opens, and the window without a guide and through a guide update.
#include "guide/EPGPrintOut.h"
#include "guide/EPGPrintToolbox.h"
#include "guide/EPGSettings.h"
#include "guide/EPGToolbox.h"

#include "LayoutCheck.h"
#include "RecordingTestSupport.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "testsupport/ProgramModules.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"

#include "com/objbase.h"
#include "gdi/testhooks_gdi.h"
#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "mfc/COleControlSite.h"
#include "sim/signal/Schedule.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "testing/Shots.h"
#include "testing/VirtualTimeDriver.h"
#include "user/windowmanager.h"
#include "win32/clock.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// The channel list is made with this registry key; the number ranges and the tuned channels that
// the tests expect are set in SetUp.
constexpr char kChannelsKey[] = "Software\\Vorkel\\Telvio\\TV\\Channels";
// Each scripted answer to a message box names this control, which ties the step to a box rather
// than to another window.
constexpr int kMessageOk = 1028;
// Control ids of the guide window, which the helpers look up with GetDlgItem. kField is one edit
// field with a different meaning in each view: a time, a channel number or a search text.
constexpr UINT kField = 1377, kChannelUp = 1213, kChannelDown = 1215, kGenreButton = 1244, kWebButton = 1205;
constexpr UINT kPrintButton = 1245, kQuickTimer = 1246, kDayUp = 1206, kViewButton = 1204;
// The print dialog's Print and Cancel.
constexpr int kPrintDialogPrint = 1212, kPrintDialogCancel = 1214, kPrintDialogFromTime = 1262,
              kPrintDialogToTime = 1049;
// 29 October 2026, 12:20 UTC, the zone the tests run in.
constexpr std::int64_t kNow = telvio::sim::kScheduleStartUtc + 12 * 3600 + 20 * 60;

// The controller's side: what the window sends.
class Controller : public CReceiver {
public:
    // The receiver is registered with the panel, so it has to take itself off every dispatcher
    // before its memory goes.
    ~Controller() override { RemoveFromAllDispatchers(); }
    // Turns the three message kinds the tests care about into lines of text, so that one
    // comparison covers kind, values and order. Messages of other kinds are dropped without a
    // trace, so an empty log means none of these three came.
    void Receive(CMessage* message) override {
        // typeid on the dereferenced pointer gives the exact dynamic type, which is what makes the
        // static_casts below valid. A class derived from one of these messages would not match.
        const std::type_info& type = typeid(*message);
        if (type == typeid(CCommandChannelControlMsg)) {
            auto* m = static_cast<CCommandChannelControlMsg*>(message);
            // The fields are command, number and the program number flag: "tune 3 3 0" is command
            // 3, number 3, with the number not a program number.
            log.push_back("tune " + std::to_string(m->GetCommand()) + " " + std::to_string(m->GetNumber()) + " " +
                          std::to_string(m->IsProgramNumber()));
        } else if (type == typeid(CCommandUpdateQckTimerProgramMsg)) {
            auto* m = static_cast<CCommandUpdateQckTimerProgramMsg*>(message);
            // Channel, start and length in minutes: a program from 12:00 to 13:00 on channel 5
            // gives "timer 5 2026-10-29 12:00 60".
            log.push_back("timer " + std::to_string(m->GetChannel()) + " " +
                          std::string(m->GetStartTime().Format("%Y-%m-%d %H:%M")) + " " +
                          std::to_string(m->GetDuration()));
        } else if (type == typeid(CToolboxShowMsg)) {
            auto* m = static_cast<CToolboxShowMsg*>(message);
            log.push_back("show " + std::to_string(m->GetToolboxID()) + " " + std::to_string(m->GetShow()));
        }
    }
    // Grows over the whole test; a test that wants to see the effect of one action clears it
    // first.
    std::vector<std::string> log;
};

// The fixture keeps making the panel apart from showing it, because several tests send messages or
// change the store while the panel exists but has no window yet. Input goes in as messages,
// handler calls or injected mouse and keys, and results are read back from the controls and from
// the controller's log.
class EPGToolboxTest : public telvio::testing::PrefixTest {
protected:
    // The order matters: the zone is set before the code under test turns times into local ones,
    // the prefix is installed before anything reads its registry or store, and COM and the program
    // modules are up before a panel is made. A failed assertion here skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        PrefixTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        moduletest::LoadProgramModules();
        // kNow counts seconds and the clock takes nanoseconds, hence the factor of 1,000,000,000.
        // From here on time stands still unless a test or a VirtualTimeDriver moves it.
        telvio::win32::clock::EnableVirtualTimeForTesting(kNow * 1'000'000'000LL);
        // Channels 2 to 13; those without a station are not tuned.
        channels = std::make_unique<CChannelList>(kChannelsKey, 2, 13, false, 0);
        // This leaves 2, 3, 5, 7 and 13 tuned, which is where the five rows and the step order 5,
        // 7, 13, 2, 3 in the tests come from. Tuning another channel here changes those
        // expectations.
        for (int n = 2; n <= 13; ++n)
            if (n != 2 && n != 3 && n != 5 && n != 7 && n != 13)
                channels->GetChannel(n)->SetInMemory(0);
        // The TV is on channel 5 before the panel exists; the first show selects that channel's
        // row and the channel view starts from it.
        channels->SetChannel(5);
        settings = std::make_unique<CEPGSettings>();
    }
    // The panel goes first because it was given plain pointers to the settings and the channel
    // list. The modules and COM are released only after these objects are gone, in the reverse
    // order of SetUp.
    void TearDown() override {
        panel.reset();
        settings.reset();
        channels.reset();
        moduletest::UnloadProgramModules();
        CoUninitialize();
        PrefixTest::TearDown();
    }

    // Makes the object without its window, and registers the controller with the panel itself, so
    // that what the panel dispatches ends up in the log.
    void Make() {
        panel = std::make_unique<CEPGToolbox>(nullptr, &dispatcher, channels.get(), settings.get(), false);
        controller.AddToDispatcher(panel.get());
    }
    // Makes the panel if a test has not done so, and can be called again after a hide. The
    // assertion leaves only this helper when it fails; the calling test goes on.
    void Show() {
        if (!panel)
            Make();
        CToolboxShowMsg show(CEPGToolbox::kToolboxID, 1);
        panel->Receive(&show);
        ASSERT_TRUE(panel->IsCreated());
        telvio::testing::PumpMessages();
    }
    // Delivers the selection message straight to the panel without opening a menu. In the view
    // menu item 1 is the channel view, 2 the genre view and 3 the search view.
    void Choose(int menu, int item) {
        CMMenuSelectionMsg m(menu, item, "");
        panel->Receive(&m);
        telvio::testing::PumpMessages();
    }
    // Changes the store file through a connection of its own, behind the panel's back; the panel
    // shows the change only when it next reads the store. One call may hold several statements
    // separated by semicolons. Names with spaces need double quotes, text values single ones.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((prefix_ + "/drive_c/Program Files/TV Services/Guide.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }

    // Each row's columns joined by "|", a selected row marked with "*".
    std::vector<std::string> Rows() {
        // The column count is read anew on each call because the views differ: the time view gives
        // "5 VALL|12:00|Late Talk", the channel view "12:00|Late Talk".
        CListCtrlEx& list = panel->GetListForTesting();
        const int columns = list.GetHeaderCtrl()->GetItemCount();
        std::vector<std::string> rows;
        for (int r = 0; r < list.GetItemCount(); ++r) {
            // Since the mark is part of the text, comparing two results of Rows compares the
            // selection too, and a lookup without the star misses a selected row.
            std::string row = (list.GetItemState(r, LVIS_SELECTED) & LVIS_SELECTED) ? "*" : "";
            for (int c = 0; c < columns; ++c)
                row += (c ? "|" : "") + std::string(list.GetItemText(r, c));
            rows.push_back(row);
        }
        return rows;
    }
    // Reads the control's plain text, so formatting is lost and lines end in a carriage return and
    // line feed. Text beyond 4095 characters would be cut.
    std::string Description() {
        char text[4096] = {};
        ::GetWindowTextA(panel->GetDescriptionForTesting().GetSafeHwnd(), text, sizeof text);
        return text;
    }
    // The result is in screen coordinates, as the injected mouse input needs.
    POINT CenterOf(UINT id) {
        RECT r;
        ::GetWindowRect(panel->GetDlgItem(id)->GetSafeHwnd(), &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // A point in the row's first column, 20 pixels in from its left edge. The list reports the
    // rectangle in its own client coordinates, so it is converted for the mouse. The row must be
    // scrolled into view first, or the point lies outside the list.
    POINT RowPoint(int row) {
        CListCtrlEx& list = panel->GetListForTesting();
        CRect r;
        list.GetItemRect(row, &r, LVIR_BOUNDS);
        list.ClientToScreen(&r);
        return POINT{r.left + 20, (r.top + r.bottom) / 2};
    }
    // IsWindowVisible also looks at the parents, so this is false for a control of a hidden panel
    // as well.
    bool Shown(UINT id) { return panel->GetDlgItem(id)->IsWindowVisible() != FALSE; }
    bool Enabled(UINT id) { return panel->GetButtonForTesting(id)->IsEnabled() != FALSE; }

    // Runs the call while virtual time moves and the steps act on the windows it brings; how many steps ran.
    size_t Running(const std::function<void()>& call, std::vector<rectest::DialogScript::Step> steps) {
        // The script has to be in place before the call, because a call that opens a modal window
        // returns only once that window is closed. The driver moves the virtual clock meanwhile. A
        // step whose window never came simply lowers the returned count.
        rectest::DialogScript script(std::move(steps));
        telvio::testing::VirtualTimeDriver time;
        time.Start();
        call();
        time.Stop();
        return script.StepsRun();
    }
    // The message boxes the call brings answered by the key; how many came.
    size_t Answering(const std::function<void()>& call, UINT key = VK_RETURN, size_t boxes = 1) {
        // The result runs from 0 to `boxes`. Tests also use it where no box should come: the
        // prepared step then stays unused and 0 comes back.
        std::vector<rectest::DialogScript::Step> steps;
        for (size_t i = 0; i < boxes; ++i)
            steps.push_back({kMessageOk, [key](HWND) { telvio::testing::PressKey(key); }});
        return Running(call, std::move(steps));
    }

    // Messages are pumped first so that pending painting is done, and the picture is cut to the
    // panel's rectangle. The name becomes the file name in the test's folder.
    void Shot(const std::string& name) {
        telvio::testing::PumpMessages();
        RECT r;
        ::GetWindowRect(panel->GetSafeHwnd(), &r);
        const std::string path = prefix_ + "/" + name + ".png";
        ASSERT_TRUE(telvio::testing::SaveScreenshot(path, &r));
        telvio::testing::KeepShot(path, "guide");
    }

    // The dispatcher is declared before the controller and so outlives it.
    CDispatcher dispatcher;
    Controller controller;
    std::unique_ptr<CChannelList> channels;
    std::unique_ptr<CEPGSettings> settings;
    std::unique_ptr<CEPGToolbox> panel;
};

// At 12:20 the time field falls back to the quarter hour 12:15, while the row and the description
// give the running program's own start, 12:00.
TEST_F(EPGToolboxTest, TheFirstShowListsEveryChannelAtTheQuarterHourAndDescribesTheTvsProgram) {
    // A guide text with the characters that mean something to rich text shows as it is.
    Exec("UPDATE \"Episode\" SET \"E Description\" = 'Guests {live} in C:\\studio.' WHERE \"E Title\" = 'Late Talk'");
    Show();
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 5u) << "one row per tuned channel";
    EXPECT_EQ(rows[0].substr(0, 2), "2 ");
    EXPECT_EQ(rows[2], "*5 VALL|12:00|Late Talk") << "the TV's channel is selected";
    // Every title has its room: the rows keep two spaces' margin each side of a cell's text.
    CListCtrlEx& list = panel->GetListForTesting();
    // Two spaces on each side make four space widths to add to a title's width; a title that needs
    // more than the column would be cut short.
    const int margins = 4 * list.GetStringWidth(" ");
    for (int r = 0; r < list.GetItemCount(); ++r)
        EXPECT_LE(list.GetStringWidth(list.GetItemText(r, 2)) + margins, list.GetColumnWidth(2)) << rows[r];
    EXPECT_EQ(std::string(panel->GetFieldForTesting().GetText()), "12:15");
    EXPECT_EQ(panel->GetCurrentTimeForTesting(), COleDateTime(2026, 10, 29, 12, 15, 0));
    // The described program's title is taken over as the search text, which is what the search
    // view offers when it is first opened.
    EXPECT_EQ(std::string(panel->GetSearchTextForTesting()), "Late Talk");
    EXPECT_EQ(std::string(panel->GetTextForTesting(1040)->GetCaption()), "Thursday, October 29, 2026");
    EXPECT_EQ(Description(), "Late Talk\r\nEntertainment; Talk Show\r\n12:00 - 13:00\r\nParental Guidance\r\n"
                             "Guests {live} in C:\\studio.");
    CHARFORMAT title{};
    // "Late Talk" is nine characters long, so 0 to 9 selects exactly the title line's text.
    panel->GetDescriptionForTesting().SetSel(0, 9);
    panel->GetDescriptionForTesting().GetSelectionCharFormat(title);
    EXPECT_TRUE(title.dwEffects & CFE_BOLD);
    // Rich edit heights are in twips, twentieths of a point: 300 is 15 points.
    EXPECT_EQ(title.yHeight, 300);
    // The channel buttons belong to the channel view and the genre button to the genre view, so
    // the time view hides both.
    EXPECT_FALSE(Shown(kChannelUp));
    EXPECT_FALSE(Shown(kGenreButton));
    EXPECT_EQ(panel->GetMenuForTesting(CEPGToolbox::kViewMenu)->GetNbrOfItems(), 4);
    Shot("guide-time-view");
}

TEST_F(EPGToolboxTest, TheChannelGenreAndSearchViewsFillFromTheStore) {
    Show();
    // One channel through the day: the program on the air is selected; the channel buttons show.
    Choose(CEPGToolbox::kViewMenu, 1);
    std::vector<std::string> rows = Rows();
    ASSERT_GT(rows.size(), 10u);
    // The list covers the whole day from midnight, although the clock stands at 12:20.
    EXPECT_EQ(rows[0].substr(0, 5), "00:00");
    int selected = 0;
    for (const auto& row : rows)
        selected += row[0] == '*';
    // Counting the marks and then finding the marked row are both needed: the search below would
    // also pass with further rows selected.
    EXPECT_EQ(selected, 1);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "*12:00|Late Talk"), rows.end());
    EXPECT_EQ(std::string(panel->GetFieldForTesting().GetText()), "5 VALL");
    EXPECT_TRUE(Shown(kChannelUp) && Shown(kChannelDown));
    Shot("guide-channel-view");
    // The view is stored at once.
    EXPECT_EQ(CEPGSettings().GetView(), 1);

    // A genre from now to the end of the day, listed for every full hour it runs across.
    Choose(CEPGToolbox::kViewMenu, 2);
    EXPECT_TRUE(Shown(kGenreButton));
    EXPECT_FALSE(Shown(kField));
    CMMenu* genres = panel->GetMenuForTesting(CEPGToolbox::kGenreMenu);
    // The genre's item id is looked up by its text instead of being fixed here. It stays -1 if
    // none of the ids 0 to 12 carries that text, and the assertion stops the test before a bad id
    // is sent.
    int movie = -1;
    for (int id = 0; id < 13; ++id)
        if (genres->GetItemString(id) == "Movie")
            movie = id;
    ASSERT_GE(movie, 0);
    Choose(CEPGToolbox::kGenreMenu, movie);
    rows = Rows();
    // The loop below would pass on an empty list, so the list is checked first.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows)
        EXPECT_NE(row.find("|Night Movie"), std::string::npos) << row;
    EXPECT_EQ(rows[0][0], '*');
    Shot("guide-genre-view");

    // A title search, typed; the star rules.
    Choose(CEPGToolbox::kViewMenu, 3);
    CFendraCtl& field = panel->GetFieldForTesting();
    EXPECT_EQ(std::string(field.GetText()), "Late Talk");
    // The text is cut at the star: "garden*hour" searches for "garden", and case does not matter,
    // since it finds "Garden Hour".
    field.SetText("garden*hour");
    // The handler is called directly, as if the field had lost the focus; setting the text alone
    // starts nothing.
    panel->OnKillfocusTimeChannelEdit();
    EXPECT_EQ(std::string(panel->GetSearchTextForTesting()), "garden");
    rows = Rows();
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows)
        EXPECT_NE(row.find("|Garden Hour"), std::string::npos) << row;
    Shot("guide-search-view");
    field.SetText("*talk");
    panel->OnKillfocusTimeChannelEdit();
    // The typed text is kept as the search text even though it starts no search, so the rows of
    // the "garden" search stay.
    EXPECT_EQ(std::string(panel->GetSearchTextForTesting()), "*talk");
    EXPECT_EQ(Rows(), rows) << "a star first starts no search";
    // Rich-text and SQL characters are text like any other: nothing matches, nothing breaks.
    field.SetText("'; DROP TABLE \"Episode\"; --");
    panel->OnKillfocusTimeChannelEdit();
    EXPECT_TRUE(Rows().empty());
    field.SetText("talk");
    panel->OnKillfocusTimeChannelEdit();
    // Rows for "talk" show that the Episode table still exists after the text with the DROP
    // statement was searched for.
    EXPECT_FALSE(Rows().empty()) << "the store is whole";
}

TEST_F(EPGToolboxTest, ADoubleClickTunesAProgramOnTheAirOnly) {
    Show();
    // Channel 3's row in the time view: its program runs now.
    telvio::testing::DoubleClick(RowPoint(1).x, RowPoint(1).y);
    telvio::testing::PumpMessages();
    // Comparing the whole log also shows that the two clicks making up the double click sent
    // nothing else.
    ASSERT_EQ(controller.log, std::vector<std::string>{"tune 3 3 0"});
    // The panel takes over the tuned channel, so the channel view chosen next opens on channel 3
    // instead of 5.
    EXPECT_EQ(panel->GetCurrentChannelForTesting(), 3);
    // In channel 3's day, an evening program has not begun.
    Choose(CEPGToolbox::kViewMenu, 1);
    const int last = panel->GetListForTesting().GetItemCount() - 1;
    // RowPoint needs the row on screen, and the last one of a whole day lies below the visible
    // part.
    panel->GetListForTesting().EnsureVisible(last, FALSE);
    telvio::testing::PumpMessages();
    // Drops the earlier tune line, so that an empty log speaks for the second double click alone.
    controller.log.clear();
    telvio::testing::DoubleClick(RowPoint(last).x, RowPoint(last).y);
    telvio::testing::PumpMessages();
    EXPECT_TRUE(controller.log.empty());
}

// The timer carries the program's own start, 12:00, and its full 60 minutes, although the clock
// already stands at 12:20. The timer message comes before the request to show toolbox 7.
TEST_F(EPGToolboxTest, AQuickTimerAsksThenSendsTheProgramAndShowsTheTimerPanel) {
    Show();
    Choose(CEPGToolbox::kViewMenu, 1);
    EXPECT_EQ(Answering([&] { panel->OnClickQuickTimerBtn(); }, VK_ESCAPE), 1u);
    EXPECT_TRUE(controller.log.empty()) << "cancelled";
    EXPECT_EQ(Answering([&] { panel->OnClickQuickTimerBtn(); }), 1u);
    EXPECT_EQ(controller.log, (std::vector<std::string>{"timer 5 2026-10-29 12:00 60", "show 7 1"}));
}

// The clock is moved by hand, one repeat period at a time, so each recorded value is the channel
// after exactly that many 250 millisecond ticks.
TEST_F(EPGToolboxTest, AHeldChannelButtonStepsAtOnceAfterASecondThenEvery250Milliseconds) {
    Show();
    Choose(CEPGToolbox::kViewMenu, 1);
    const std::vector<std::string> before = Rows();
    // Only the press is injected, which leaves the button held until the release further down.
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, CenterOf(kChannelUp));
    telvio::testing::PumpMessages();
    std::vector<int> steps{panel->GetCurrentChannelForTesting()};
    for (int tick = 0; tick < 6; ++tick) {
        telvio::win32::clock::AdvanceVirtualTimeForTesting(CEPGToolbox::kRepeatMs * 1'000'000LL);
        telvio::testing::PumpMessages();
        steps.push_back(panel->GetCurrentChannelForTesting());
    }
    // 7 at once; ticks 1-3 wait; then 13, the wrap to the list's first channel, and on.
    EXPECT_EQ(steps, (std::vector<int>{7, 7, 7, 7, 13, 2, 3}));
    EXPECT_EQ(std::string(panel->GetFieldForTesting().GetText()), "3 METR") << "the field follows";
    EXPECT_EQ(Rows(), before) << "the list waits for the release";
    telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, CenterOf(kChannelUp));
    telvio::testing::PumpMessages();
    // The release must end the repeat timer, or the channel would go on stepping; it also fills
    // the list for the channel reached.
    EXPECT_EQ(panel->GetRepeatTimerForTesting(), 0u);
    EXPECT_NE(Rows(), before);

    // Down from the lowest channel goes round to the highest tuned one.
    panel->OnClickChannelTimeDownDown(1, 0, 0, 0);
    // Each press handler is paired with its release handler, since the press starts the repeat and
    // the release ends it. The two pairs go from 3 to 2 and from 2 round to 13.
    panel->OnClickChannelTimeDownUp(1, 0, 0, 0);
    EXPECT_EQ(panel->GetCurrentChannelForTesting(), 2);
    panel->OnClickChannelTimeDownDown(1, 0, 0, 0);
    panel->OnClickChannelTimeDownUp(1, 0, 0, 0);
    EXPECT_EQ(panel->GetCurrentChannelForTesting(), 13);
}

// The copied time slots get ids raised by 100000 so that they do not collide with the originals,
// and channel id 100. They keep their episode ids, so the added channel has real titles to show.
TEST_F(EPGToolboxTest, TwoGuideChannelsOfOneNumberAreStepsAndRowsOfTheirOwn) {
    // A second record for channel 5 on NORDA 2's station, with that station's programs.
    Exec("INSERT INTO \"Channel\" VALUES (100, 2, 5, 1, 'Antenna 5', 0);"
         "INSERT INTO \"Time Slot\" SELECT \"TS Time Slot ID\" + 100000, 100, \"TS Episode ID\", \"TS Start Time\", "
         "\"TS End Time\", \"TS Length\", \"TS Closed Caption\", \"TS Stereo\", \"TS Rerun\" FROM \"Time Slot\" "
         "WHERE \"TS Channel ID\" = 1");
    Show();
    const std::vector<std::string> rows = Rows();
    // Five tuned channels plus the added record of number 5. Both rows of that number carry the
    // selection mark, since the TV's channel is known by its number.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[2].substr(0, 7), "*5 VALL");
    EXPECT_EQ(rows[3].substr(0, 3), "*5 ");
    EXPECT_NE(rows[3].substr(1, 6), "5 VALL");
    // The second row's description is the second guide channel's program.
    panel->GetListForTesting().SetItemState(2, 0, LVIS_SELECTED);
    telvio::testing::Click(RowPoint(3).x, RowPoint(3).y);
    telvio::testing::PumpMessages();
    // The title is what follows the last separator; the description starts with the same title on
    // its first line.
    const std::string title = rows[3].substr(rows[3].rfind('|') + 1);
    EXPECT_EQ(Description().substr(0, title.size()), title);
    // The channel view steps through both.
    Choose(CEPGToolbox::kViewMenu, 1);
    panel->OnClickChannelTimeUpDown(1, 0, 0, 0);
    panel->OnClickChannelTimeUpUp(1, 0, 0, 0);
    // The number alone cannot tell the two apart: the first step keeps 5 and moves the match index
    // to 1, and the next one reaches 7.
    EXPECT_EQ(panel->GetCurrentChannelForTesting(), 5);
    EXPECT_EQ(panel->GetMatchIndexForTesting(), 1);
    panel->OnClickChannelTimeUpDown(1, 0, 0, 0);
    panel->OnClickChannelTimeUpUp(1, 0, 0, 0);
    EXPECT_EQ(panel->GetCurrentChannelForTesting(), 7);
    panel->OnClickChannelTimeDownDown(1, 0, 0, 0);
    panel->OnClickChannelTimeDownUp(1, 0, 0, 0);
    EXPECT_EQ(panel->GetCurrentChannelForTesting(), 5);
    EXPECT_EQ(panel->GetMatchIndexForTesting(), 1) << "back to the last guide channel of 5";
}

// The message sets the flag even without a window but must not open one. The flag is then taken
// back so that the first show lists all five channels.
TEST_F(EPGToolboxTest, FavouritesOnlyListsTheFavouritesAndWithNoneLeavesTheList) {
    Make();
    CCommandUseFavoritesMsg early(1);
    panel->Receive(&early);
    EXPECT_FALSE(panel->IsCreated()) << "only the flag is kept";
    CCommandUseFavoritesMsg all(0);
    panel->Receive(&all);
    Show();
    ASSERT_EQ(Rows().size(), 5u);
    channels->GetChannel(3)->SetFavorite(1);
    channels->GetChannel(7)->SetFavorite(1);
    CCommandUseFavoritesMsg only(1);
    panel->Receive(&only);
    std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // There is no star in front: channel 5, the selected one, is not a favourite and has left the
    // list.
    EXPECT_EQ(rows[0].substr(0, 7), "3 METR|");
    EXPECT_EQ(std::string(panel->GetTextForTesting(1041)->GetCaption()), "Favorite channels only");
    // No favourite left: the list keeps what it showed.
    channels->GetChannel(3)->SetFavorite(0);
    channels->GetChannel(7)->SetFavorite(0);
    // Sending the same message again makes the panel look at the favourites afresh; changing the
    // channels does not do that by itself.
    panel->Receive(&only);
    EXPECT_EQ(Rows(), rows);
}

TEST_F(EPGToolboxTest, DayStepsStayInsideTheGuidesWeek) {
    Show();
    // Six steps for a schedule of seven days, from 29 October to 4 November, with the time of day
    // kept.
    for (int day = 1; day < telvio::sim::kScheduleDays; ++day)
        panel->OnClickDayUp();
    EXPECT_EQ(panel->GetCurrentTimeForTesting(), COleDateTime(2026, 11, 4, 12, 15, 0));
    EXPECT_FALSE(Rows().empty());
    // The guide ends at midnight: the day it ends on is taken, and the time view holds the time to the guide's
    // last quarter hour.
    for (int more = 0; more < 3; ++more)
        panel->OnClickDayUp();
    EXPECT_EQ(panel->GetCurrentTimeForTesting(), COleDateTime(2026, 11, 4, 23, 45, 0));
    EXPECT_EQ(Rows().size(), 5u);
    // Nine presses are three more than the six needed to get back to 29 October; the extra ones
    // change nothing. The time stays 23:45 because a step moves the date only.
    for (int day = 0; day < telvio::sim::kScheduleDays + 2; ++day)
        panel->OnClickDayDowm();
    EXPECT_EQ(panel->GetCurrentTimeForTesting(), COleDateTime(2026, 10, 29, 23, 45, 0))
        << "no earlier than the first day";
    EXPECT_EQ(std::string(panel->GetTextForTesting(1040)->GetCaption()), "Thursday, October 29, 2026");
}

// Typed times fall back to the quarter hour, so "7:05" gives 7:00 and "7:05 pm" 19:00. The cases
// run on one panel, so a refusal is held against the time the case before it left.
TEST_F(EPGToolboxTest, TypedTimesAndChannelsAreCheckedAndRefusalsKeepTheOldValue) {
    Show();
    struct Case {
        const char* typed;
        int hour, minute; // -1: refused
    } times[] = {{"7:05", 7, 0},       {"7:5", -1, 0},   {"19:45", 19, 45}, {"7:05 pm", 19, 0}, {"12:30 PM", -1, 0},
                 {"12:30 AM", 12, 30}, {"24:00", -1, 0}, {"9:60", -1, 0},   {"", -1, 0},        {"x7:00", -1, 0}};
    CFendraCtl& field = panel->GetFieldForTesting();
    for (const Case& c : times) {
        const COleDateTime before = panel->GetCurrentTimeForTesting();
        field.SetText(c.typed);
        // The answer is ready even for entries that should pass; for those the count must be 0.
        const size_t boxes = Answering([&] { panel->OnKillfocusTimeChannelEdit(); });
        EXPECT_EQ(boxes, c.hour < 0 ? 1u : 0u) << c.typed;
        const COleDateTime now = panel->GetCurrentTimeForTesting();
        if (c.hour < 0) {
            EXPECT_EQ(now, before) << c.typed;
        } else {
            EXPECT_EQ(now, COleDateTime(2026, 10, 29, c.hour, c.minute, 0)) << c.typed;
            // The field is rewritten from the stored time: after "7:05 pm" it reads "19:00".
            EXPECT_EQ(std::string(field.GetText()), std::string(now.Format("%H:%M"))) << c.typed;
        }
    }
    // Enter in the field takes its text as its focus loss does.
    field.SetText("18:30");
    ::SetFocus(panel->GetDlgItem(kField)->GetSafeHwnd());
    telvio::testing::PumpMessages();
    telvio::testing::PressKey(VK_RETURN);
    telvio::testing::PumpMessages();
    EXPECT_EQ(panel->GetCurrentTimeForTesting(), COleDateTime(2026, 10, 29, 18, 30, 0));

    Choose(CEPGToolbox::kViewMenu, 1);
    // The list runs from 2 to 13, so 1 and 14 lie just outside it; 4000000000 is beyond the
    // 2147483647 a 32-bit signed number can hold.
    for (const char* refused : {"1", "14", "-3", "4000000000"}) {
        field.SetText(refused);
        EXPECT_EQ(Answering([&] { panel->OnKillfocusTimeChannelEdit(); }), 1u) << refused;
        EXPECT_EQ(panel->GetCurrentChannelForTesting(), 5) << refused;
        // The refused text is replaced with the label of the channel that stays.
        EXPECT_EQ(std::string(field.GetText()), "5 VALL") << refused;
    }
    field.SetText("3");
    EXPECT_EQ(Answering([&] { panel->OnKillfocusTimeChannelEdit(); }), 0u);
    EXPECT_EQ(panel->GetCurrentChannelForTesting(), 3);
    EXPECT_EQ(std::string(field.GetText()), "3 METR");
    // Channel 3's day, its program at 12:20 selected, as the guide gives it.
    CEPGDatabase guide;
    guide.Open();
    // The expected row is built from the store rather than written out here. The panel's time was
    // last set to 18:30, so finding the 12:20 program marked shows that the selection goes by the
    // clock.
    CEPGProgram onAir;
    ASSERT_TRUE(guide.GetProgram(3, COleDateTime(2026, 10, 29, 12, 20, 0), onAir, 0));
    guide.Close();
    const std::vector<std::string> rows = Rows();
    const std::string expected = "*" + std::string(onAir.m_start.Format("%H:%M")) + "|" + std::string(onAir.m_title);
    EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << testing::PrintToString(rows);
}

TEST_F(EPGToolboxTest, ThePrintButtonOpensThePrintDialogOverTheWindowsGuideAndChannels) {
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "poppler-utils are not installed";
    // 850 by 1100 dots at 100 dots per inch is a sheet of 8.5 by 11 inches.
    telvio::gdi::PrinterPageSetup page;
    page.dpiX = page.dpiY = 100;
    page.physicalWidth = 850;
    page.physicalHeight = 1100;
    telvio::gdi::SetPrinterPageSetupForTesting(page);
    channels->GetChannel(3)->SetFavorite(1);
    Show();
    CCommandUseFavoritesMsg only(1);
    panel->Receive(&only);
    const std::string pdf = telvio::gdi::PrinterOutputFolder() + "/Telvio 1.0.pdf";
    // The button's place is taken once; the window does not move between the two prints.
    const POINT print = CenterOf(kPrintButton);
    const auto clickPrint = [&] {
        telvio::testing::Click(print.x, print.y);
        telvio::testing::PumpMessages();
    };

    // Cancelled: nothing printed, and the window reads its guide as before.
    EXPECT_EQ(Running(clickPrint, {{kPrintDialogCancel, [](HWND d) { rectest::ClickItem(d, kPrintDialogCancel); }}}),
              1u);
    EXPECT_FALSE(std::filesystem::exists(pdf));
    // A step up and back down makes the panel read its guide again after the dialog, and returns
    // it to the day the print below expects.
    panel->OnClickDayUp();
    EXPECT_EQ(Rows().size(), 1u);
    panel->OnClickDayDowm();

    // Printed: the span the dialog shows, of the favourite only.
    COleDateTime from, to;
    // The times have to be read before Print is clicked, because the dialog and its controls are
    // gone once the call returns.
    const auto shownSpan = [&](HWND d) {
        COleControlContainer* container = COleControlContainer::FromWindow(d);
        ASSERT_TRUE(container);
        const auto time = [&](UINT id) {
            COleControlSite* site = container->FindItem(id);
            auto* control = site ? dynamic_cast<CTempio*>(site->m_pWndCtrl) : nullptr;
            // The dialog opens on 29 October, so only the hours and minutes are read from it. A
            // missing control gives the zero date, and if that is the end time the later check
            // that from is before to fails.
            return control ? COleDateTime(2026, 10, 29, control->GetHours(), control->GetMinutes(), 0) : COleDateTime();
        };
        from = time(kPrintDialogFromTime);
        to = time(kPrintDialogToTime);
        rectest::ClickItem(d, kPrintDialogPrint);
    };
    EXPECT_EQ(Running(clickPrint, {{kPrintDialogPrint, shownSpan}}), 1u);
    EXPECT_EQ(Rows().size(), 1u) << "the window still reads its guide";
    ASSERT_TRUE(std::filesystem::exists(pdf));
    ASSERT_LT(from, to);
    // Each print takes the folder's page files with it: a name printed before would be numbered.
    const auto take = [&](const std::string& name) {
        const std::string moved = prefix_ + "/" + name + ".pdf";
        std::filesystem::rename(pdf, moved);
        std::filesystem::remove_all(telvio::gdi::PrinterOutputFolder());
        return moved;
    };
    // The dialog's PDF has to be moved away before the reference prints, which use the same output
    // name.
    const std::string printed = take("dialog");
    const auto reference = [&](bool favouritesOnly, const std::string& name) {
        CEPGDatabase guide;
        guide.Open();
        {
            // The inner block ends the print-out's life before the guide it points to is closed.
            CEPGPrintOut out(&guide, channels.get(), favouritesOnly);
            out.SetTimeRange(from, to);
            out.PrintGuide();
        }
        guide.Close();
        return take(name);
    };
    const auto pages = [&](const std::string& file) {
        // Cuts the four characters of ".pdf". With -singlefile the tool renders one page and adds
        // no page number, so "dialog.pdf" becomes "dialog.png".
        const std::string stem = file.substr(0, file.size() - 4);
        EXPECT_EQ(std::system(("pdftoppm -r 40 -singlefile -png '" + file + "' '" + stem + "'").c_str()), 0);
        return telvio::testing::LoadPng(stem + ".png");
    };
    const auto dialogPage = pages(printed);
    const auto favouritePage = pages(reference(true, "favourites"));
    const auto everyPage = pages(reference(false, "every"));
    ASSERT_TRUE(dialogPage && favouritePage && everyPage);
    EXPECT_TRUE(telvio::testing::ImagesEqual(*dialogPage, *favouritePage));
    // This comparison gives the one above its meaning: if a print of every channel looked the
    // same, a dialog that ignored the favourites would pass too.
    EXPECT_FALSE(telvio::testing::ImagesEqual(*dialogPage, *everyPage)) << "the window's favourites-only reached it";
    telvio::gdi::SetPrinterPageSetupForTesting(telvio::gdi::PrinterPageSetup{});
}

TEST_F(EPGToolboxTest, WithoutAGuideThePanelOpensDisabledExceptTheWebButton) {
    // Without its in-process server entry this COM class cannot be created, and the guide cannot
    // be read. The entry has to go before the first show, and the result check makes sure it was
    // there at all.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{5D0F9B85-500B-11CF-BEBC-00AA00B8C32E}\\InprocServer32"),
              ERROR_SUCCESS);
    Show();
    EXPECT_FALSE(panel->IsRangeValidForTesting());
    EXPECT_TRUE(panel->IsWindowVisible());
    EXPECT_TRUE(Rows().empty());
    // The panel says why it shows nothing.
    EXPECT_EQ(Description().rfind("The program guide cannot read its data.", 0), 0u) << Description();
    // These buttons work on guide data, while the web button does not need any and stays usable.
    for (UINT id : {kViewButton, kDayUp, kPrintButton, kQuickTimer})
        EXPECT_FALSE(Enabled(id)) << id;
    EXPECT_TRUE(Enabled(kWebButton));
    EXPECT_FALSE(panel->GetListForTesting().IsWindowEnabled());
    Shot("guide-no-data");
    // Its greyed labels are disabled with the rest, and what stays enabled is readable.
    EXPECT_EQ(layoutcheck::Describe("guide without data", layoutcheck::CheckDialog(panel->GetSafeHwnd())), "");
    // No browser is set up: the web button says so.
    EXPECT_EQ(Answering([&] { panel->OnClickWebBtn(); }), 1u);
}

TEST_F(EPGToolboxTest, AGuideUpdateDisablesThePanelAndAnEmptyWeekLeavesItWithoutData) {
    Make();
    // Event 1 starts an update and event 6 ends it. A start that comes before the window exists is
    // not remembered, so the first show is not blocked by it.
    CEpgEvent early(1);
    panel->Receive(&early);
    EXPECT_FALSE(panel->IsUpdatingForTesting()) << "no window yet";
    Show();
    CEpgEvent started(1);
    panel->Receive(&started);
    EXPECT_TRUE(panel->IsUpdatingForTesting());
    // During an update even the web button is off, unlike in a panel that merely has no data.
    EXPECT_FALSE(Enabled(kWebButton));
    EXPECT_FALSE(Enabled(kDayUp));
    // The store is emptied while the panel is waiting, and the end event makes the panel read it
    // again: the range is no longer valid and the old rows are gone.
    Exec("DELETE FROM \"Time Slot\"");
    CEpgEvent done(6);
    panel->Receive(&done);
    EXPECT_FALSE(panel->IsUpdatingForTesting());
    EXPECT_FALSE(panel->IsRangeValidForTesting());
    EXPECT_TRUE(Rows().empty()) << "rebuilt empty";
    EXPECT_TRUE(Enabled(kWebButton));
    EXPECT_FALSE(Enabled(kDayUp));
}

TEST_F(EPGToolboxTest, TheFirstShowTakesTheStoresWeekAsItIsThen) {
    Make();
    // Emptied after the panel was made and before it first opens: it opens as a guide without data.
    Exec("DELETE FROM \"Time Slot\"");
    Show();
    // This would fail if the panel took the range when it was made, since the store still had its
    // week then.
    EXPECT_FALSE(panel->IsRangeValidForTesting());
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(Enabled(kDayUp));
    EXPECT_TRUE(Enabled(kWebButton));
}

} // namespace

TEST_F(EPGToolboxTest, AGuideWhoseWeekIsOverStaysWithoutDataThroughALookChange) {
    // Weeks after the store's last programme: nothing to show for today.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(50LL * 86'400 * 1'000'000'000LL);
    Show();
    // The store still has its programs, so the range itself is valid; it just does not reach 18
    // December, 50 days after the start. The panel must therefore go by more than this flag when
    // it enables its buttons.
    EXPECT_TRUE(panel->IsRangeValidForTesting());
    // Run after the first open and after each look change, since reopening the window could bring
    // the buttons or the label colour back in their usual state. The text passed in says which
    // round failed.
    auto expectNoData = [&](const std::string& when) {
        for (UINT id : {kViewButton, kDayUp, kPrintButton, kQuickTimer})
            EXPECT_FALSE(Enabled(id)) << when << ": " << id;
        EXPECT_TRUE(Enabled(kWebButton)) << when;
        EXPECT_FALSE(panel->GetListForTesting().IsWindowEnabled()) << when;
        CLumeth* day = panel->GetTextForTesting(1040);
        ASSERT_NE(day, nullptr);
        EXPECT_FALSE(day->IsWindowEnabled()) << when;
        // A disabled label has to be grey as well; the colour is checked apart from the enabled
        // state because a new look sets colours too.
        EXPECT_EQ(day->GetForeColor(), static_cast<LONG>(RGB(128, 128, 128))) << when;
    };
    expectNoData("first open");
    for (const char* look : {"Noctis", "Vorkel"}) {
        // Closed, the look changed, opened again: as the remote and the properties panel do it.
        CToolboxShowMsg hide(CEPGToolbox::kToolboxID, 0);
        panel->Receive(&hide);
        layoutcheck::SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        CCommandNewLookMsg change(look);
        // The new look's module is switched to first and the panel told afterwards. The window is
        // closed at this point, so the change has to take effect in the next show.
        panel->Receive(&change);
        telvio::testing::PumpMessages();
        Show();
        expectNoData(std::string("after the look ") + look);
    }
}

TEST_F(EPGToolboxTest, ThePanelIsReadableInBothLooks) {
    Show();
    for (const char* look : {"Vorkel", "Noctis"}) {
        layoutcheck::SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        CCommandNewLookMsg change(look);
        // Here the panel stays open while the look changes, so the visible window has to redo
        // itself before the picture is taken.
        panel->Receive(&change);
        telvio::testing::PumpMessages();
        const std::string name = std::string("guide panel, ") + look;
        Shot(name);
        // An empty description means the layout check found no fault; otherwise the faults appear
        // in the failure text.
        EXPECT_EQ(layoutcheck::Describe(name, layoutcheck::CheckDialog(panel->GetSafeHwnd())), "");
    }
}
