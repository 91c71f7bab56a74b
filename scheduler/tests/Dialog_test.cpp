// The program-list dialog opened from the tray, the tray icon and its menu, on this process's screen; a new
// look while the dialog is open.
#include "SchedulerTestSupport.h"

#include "desktop/desktop.h"
#include "testing/Shots.h"
#include "testing/VirtualTimeDriver.h"

#include <shell/shellapi.h>
#include <user/commctrl.h>

#include <functional>

using namespace schedulertest;

namespace {

// Checks windows that run their own modal loop on the test's thread, so a test can't simply open
// one and look at it. A test arms a callback with WhileModal and then enters the loop by a command
// or a mouse click; a timer message dispatched by that loop runs the callback. The callback
// gathers values into the test's locals and, for the dialog, posts IDCANCEL to let the loop end.
// Most of the checks follow once the loop has returned and the clock is stopped. The callback, its
// flag and the timer id are static because a timer procedure is given no object.
class DialogTest : public SchedulerTest {
protected:
    void SetUp() override {
        // The clock is made virtual before the base fixture sets up, so the set-up and the test
        // read the same clock. It stands still until the driver starts or Advance moves it.
        StartVirtualTime();
        SchedulerTest::SetUp();
        // A callback left from an earlier test holds references to that test's locals, which are
        // gone; OnTimer does nothing while this is empty.
        s_inside = nullptr;
    }
    void TearDown() override {
        // Also reached by tests that have stopped the driver already or never started it. The base
        // then closes the frame with the clock no longer moving on its own.
        time_.Stop();
        SchedulerTest::TearDown();
    }

    // Runs `inside` once from a thread timer while the thread is in a modal loop (the dialog's or the menu's),
    // the virtual clock moving on whenever every thread waits.
    void WhileModal(std::function<void()> inside) {
        s_inside = std::move(inside);
        // Cleared on each call, so one test can arm several callbacks in turn and wait on s_ran
        // for each.
        s_ran = false;
        // Without a window the id passed in is ignored, and the one returned is needed to kill the
        // timer. The timer message goes to whichever loop on this thread fetches it, so the modal
        // loop has to be entered after this call and before other pumping.
        s_timer = SetTimer(nullptr, 0, 100, &DialogTest::OnTimer);
        time_.Start();
    }
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
        // The callback may pump messages itself, which could dispatch this timer again. The flag
        // is set and the timer killed before the callback runs, so it can't be entered twice.
        if (s_ran || !s_inside)
            return;
        s_ran = true;
        KillTimer(nullptr, s_timer);
        s_inside();
    }

    // Saves the given window, or the whole screen when there is none, and returns the path so that
    // a test can load the picture again. Failures are reported with EXPECT because ASSERT can't be
    // used in a function that returns a value.
    std::string Shot(const std::string& name, HWND window = nullptr) {
        const std::string folder = prefix_ + "/shots";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name + ".png";
        if (window)
            EXPECT_TRUE(telvio::testing::SaveWindowScreenshot(window, path));
        else
            EXPECT_TRUE(telvio::testing::SaveScreenshot(path));
        telvio::testing::KeepShot(path, "scheduler");
        return path;
    }

    // Reads the list as the user sees it, row by row in display order, so comparing the result
    // checks the sorting as well as the texts.
    static std::vector<std::vector<std::string>> Rows(CListCtrl& list) {
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < list.GetItemCount(); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < 7; ++c)
                row.push_back(static_cast<LPCSTR>(list.GetItemText(r, c)));
            rows.push_back(row);
        }
        return rows;
    }

    telvio::testing::VirtualTimeDriver time_;
    static inline std::function<void()> s_inside;
    static inline bool s_ran = false;
    static inline UINT_PTR s_timer = 0;
};

// Local midnight of the day after now, plus the seconds given.
double TomorrowAt(int seconds) {
    // Dates count in days, with the time of day as the fraction. At 08:00 the next midnight is 2/3
    // of a day away, 57600 s, so TomorrowAt(309) gives 57909. WritePrograms adds that to the
    // current time again and lands on 00:05:09. Using tomorrow keeps each program in the future
    // whatever the hour is now.
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const double midnight = std::floor(static_cast<double>(now)) + 1.0;
    return (midnight - static_cast<double>(now)) * 86400.0 + seconds;
}

TEST_F(DialogTest, TheDialogListsTheArmedProgramsInNumberOrderWithTheirSevenColumns) {
    // The order here is the slot each program is stored in, and the first field is its number. The
    // two differ on purpose: number 2 sits in the second slot and number 4 in the first, so the
    // list must show slot 2 before slot 1. The fourth entry is not armed and must give no row.
    std::vector<ProgramSpec> specs = {
        {4, 1, TomorrowAt(5 * 60 + 9), 0, 2, 27, 0, 1, 90},              // 00:05:09, tuner channel 27, daily
        {2, 1, TomorrowAt(12 * 3600), 1, 0, 5, 0, 0, 30},                // 12:00:00, composite, once
        {6, 1, TomorrowAt(23 * 3600 + 59 * 60 + 59), 2, 1, 5, 0, 2, 15}, // 23:59:59, S-Video, weekly
        {1, 0, TomorrowAt(3600), 0, 2, 5, 0, 0, 30},                     // not armed
        {7, 1, TomorrowAt(13 * 3600 + 7), 9, 7, 5, 0, 8, 45},            // damaged action, input and occurrence
    };
    WritePrograms(specs);
    ASSERT_TRUE(Start());
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> headers;
    std::string shot;
    // Both start at a value that fails its check below, so a callback that finds no dialog can't
    // pass unnoticed.
    int gapUnderTitle = -1, lastColumnEnd = -1;
    WhileModal([&] {
        CSchedulerDialog* dialog = frame_->GetDialog();
        if (!dialog || !dialog->m_hWnd)
            return;
        rows = Rows(dialog->GetList());
        HWND header = reinterpret_cast<HWND>(SendMessageA(dialog->GetList().m_hWnd, LVM_GETHEADER, 0, 0));
        for (int c = 0; header && c < 7; ++c) {
            // The header copies the text into this buffer. It is zeroed for each column, so a
            // failed call yields an empty string and not the previous column's text.
            char text[64] = {};
            HDITEMA item{};
            item.mask = HDI_TEXT;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(header, HDM_GETITEMA, c, reinterpret_cast<LPARAM>(&item));
            headers.push_back(text);
        }
        // The list lies just under the title, and its columns reach its right side: no empty header after them.
        CRect list;
        dialog->GetList().GetWindowRect(&list);
        // The window rectangle is in screen coordinates, while the title's is relative to the
        // dialog; they can be subtracted only after this conversion.
        dialog->ScreenToClient(&list);
        gapUnderTitle = list.top - dialog->GetTitleRect().bottom;
        CRect client;
        dialog->GetList().GetClientRect(&client);
        RECT last{};
        SendMessageA(header, HDM_GETITEMRECT, 6, reinterpret_cast<LPARAM>(&last));
        // Zero means the seventh column, index 6, ends exactly at the list's inner right edge. A
        // negative value would leave a bare stretch of header, a positive one would run past the
        // edge.
        lastColumnEnd = last.right - client.right;
        shot = Shot("program-list", dialog->m_hWnd);
        // Posted, not sent, so the dialog's own loop closes it after this callback has returned
        // and not underneath it.
        dialog->PostMessage(WM_COMMAND, IDCANCEL);
    });
    // The tray menu's Open runs the dialog modally.
    frame_->SendMessage(WM_COMMAND, 32771);
    // The send above returns only when the dialog has closed, so the values the callback gathered
    // are complete here.
    time_.Stop();
    ASSERT_TRUE(s_ran);
    // The distance to midnight is measured from the same clock it is added to, so the clock having
    // moved on while the dialog was up doesn't shift the expected day.
    const COleDateTime date(static_cast<double>(COleDateTime::GetCurrentTime()) + TomorrowAt(0) / 86400.0);
    const std::string day = static_cast<LPCSTR>(date.Format(VAR_DATEVALUEONLY));
    EXPECT_EQ(headers, (std::vector<std::string>{"Program", "Action", "Channel", "Occurrence", "Date", "Start time",
                                                 "Duration"}));
    using Row = std::vector<std::string>;
    // Rows in program-number order; the first column is the last character of the program's name (its subkey).
    EXPECT_EQ(rows, (std::vector<Row>{
                        Row{"2", "Watch", "Composite", "Once", day, "12:00:00 PM", "30"},
                        Row{"1", "Record", "27", "Daily", day, "12:05:09 AM", "90"},
                        Row{"3", "Save captions", "S-Video", "Weekly", day, "11:59:59 PM", "15"},
                        Row{"5", "", "", "", day, "1:00:07 PM", "45"},
                    }));
    EXPECT_GE(gapUnderTitle, 0);
    EXPECT_LE(gapUnderTitle, 12);
    EXPECT_EQ(lastColumnEnd, 0);
    EXPECT_TRUE(Running());
    EXPECT_FALSE(frame_->IsDialogOpen());
}

TEST_F(DialogTest, TheTrayIconOpensTheDialogOnADoubleClickAndItsMenuExitsOnARightClick) {
    // One program armed an hour ahead is enough to keep the scheduler running; with none armed it
    // would end by itself.
    WritePrograms({{3, 1, 3600}});
    ASSERT_TRUE(Start());
    std::vector<telvio::shell::NotifyIconForTesting> icons = telvio::shell::NotifyIconsForTesting();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].id, 272u);
    EXPECT_EQ(icons[0].callbackMessage, 1034u);
    EXPECT_EQ(icons[0].tip, "Vorkel Telvio Scheduler");
    EXPECT_EQ(icons[0].window, frame_->GetTray().GetSafeHwnd());
    const RECT cell = icons[0].cell;
    const int x = (cell.left + cell.right) / 2, y = (cell.top + cell.bottom) / 2;
    // The icon's recording dot shows in the task bar.
    auto screen = telvio::testing::CaptureScreen();
    ASSERT_NE(screen, nullptr);
    const POINT origin = telvio::desktop::ScreenOrigin();
    // The cell is in screen coordinates but the picture counts from its own corner. With an origin
    // of -100, a cell starting at 50 is found at 150 in the picture.
    RECT local{cell.left - origin.x, cell.top - origin.y, cell.right - origin.x, cell.bottom - origin.y};
    EXPECT_GT(telvio::testing::CountPixels(*screen, RGB(0xD8, 0x1E, 0x1E), &local), 10);

    bool dialogShown = false;
    WhileModal([&] {
        CSchedulerDialog* dialog = frame_->GetDialog();
        dialogShown = dialog && dialog->m_hWnd && IsWindowVisible(dialog->m_hWnd);
        dialog->PostMessage(WM_COMMAND, IDCANCEL);
    });
    telvio::testing::DoubleClick(x, y);
    // The dialog's loop runs nested inside one of these pumps, which returns after the dialog has
    // closed. The limit makes a dialog that never opens fail the checks instead of hanging the
    // test.
    for (int i = 0; i < 4 && !s_ran; ++i)
        telvio::testing::PumpMessages();
    time_.Stop();
    EXPECT_TRUE(dialogShown);
    EXPECT_FALSE(frame_->IsDialogOpen());

    // The right click's menu, its default item Open; Exit chosen from the keyboard ends the scheduler.
    std::string menuShot;
    WhileModal([&] {
        RECT bar{cell.left - 200, cell.top - 120, cell.right + 4, cell.bottom + 4};
        menuShot = Shot("tray-menu");
        const std::string area = prefix_ + "/shots/tray-menu-area.png";
        telvio::testing::SaveScreenshot(area, &bar);
        telvio::testing::KeepShot(area, "scheduler");
        // With nothing highlighted yet, Up goes to the menu's last item, which is Exit, and Return
        // chooses it.
        telvio::testing::PressKey(VK_UP);
        telvio::testing::PressKey(VK_RETURN);
    });
    telvio::testing::Click(x, y, telvio::user::MouseButton::Right);
    for (int i = 0; i < 20 && Running(); ++i)
        telvio::testing::PumpMessages();
    time_.Stop();
    // Tells an end chosen from the menu from one that came before the menu was ever up.
    EXPECT_TRUE(s_ran);
    EXPECT_FALSE(Running());
    // The icon left the area with the scheduler.
    EXPECT_TRUE(telvio::shell::NotifyIconsForTesting().empty());
}

TEST_F(DialogTest, TheTrayIconAnimatesThroughItsListAndStopsOnItsOwnOrWhenTheSchedulerEnds) {
    WritePrograms({{3, 1, 3600}});
    ASSERT_TRUE(Start());
    CSystemTray& tray = frame_->GetTray();
    const HICON own = tray.GetIcon();
    HICON list[2] = {LoadIconA(nullptr, IDI_APPLICATION), LoadIconA(nullptr, IDI_WARNING)};
    ASSERT_TRUE(tray.SetIconList(list, 2));
    ASSERT_TRUE(tray.Animate(500, 2));
    // The driver isn't started in this test; the clock is stepped by hand so that each 500 ms tick
    // falls due exactly. The first tick shows list[1], the second wraps round to list[0].
    Advance(0.5);
    EXPECT_EQ(telvio::shell::NotifyIconsForTesting().at(0).icon, list[1]);
    Advance(0.5);
    EXPECT_EQ(telvio::shell::NotifyIconsForTesting().at(0).icon, list[0]);
    // Steps of half a second let each tick be handled in turn, where a single jump could merge
    // them into one timer message. The clock then stands 4 s after the start of the animation,
    // which must have ended and put the icon's own picture back.
    for (int i = 0; i < 6; ++i)
        Advance(0.5);
    EXPECT_FALSE(tray.IsAnimating());
    EXPECT_EQ(telvio::shell::NotifyIconsForTesting().at(0).icon, own);

    // A tooltip longer than the shell's record is cut to its 63 characters.
    const std::string longTip(100, 'x');
    EXPECT_TRUE(tray.SetTooltipText(longTip.c_str()));
    EXPECT_EQ(telvio::shell::NotifyIconsForTesting().at(0).tip, std::string(63, 'x'));

    // An animation without end runs until the scheduler closes, which takes the icon and its timer with it.
    ASSERT_TRUE(tray.Animate(500, 0));
    Advance(0.5);
    // Taken now because Close clears the frame pointer through which the tray is reached.
    const HWND trayWindow = tray.GetSafeHwnd();
    Close();
    EXPECT_FALSE(IsWindow(trayWindow));
    EXPECT_TRUE(telvio::shell::NotifyIconsForTesting().empty());
    // A timer that outlived its window would come due in this second.
    Advance(1);
}

TEST_F(DialogTest, ANewLookReskinsTheOpenDialog) {
    WritePrograms({{3, 1, 3600}});
    ASSERT_TRUE(Start());
    long changed = -1;
    std::string library;
    WhileModal([&] {
        CSchedulerDialog* dialog = frame_->GetDialog();
        const std::string before = Shot("dialog-look-before", dialog->m_hWnd);
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr);
        const char noctis[] = "KestoBmpNoctis.dll";
        // The size counts the terminating zero, which a REG_SZ value has to include.
        RegSetValueExA(key, "Bitmaps DLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(noctis), sizeof noctis);
        RegCloseKey(key);
        // The message carries no name; the frame finds the new library through the registry value,
        // which therefore has to be written first. The same string registers to the same message
        // number everywhere.
        frame_->SendMessage(RegisterWindowMessageA("KESTOWM_NEWLOOK"));
        // The callback is holding up the dialog's loop, so the repainting has to be pumped here
        // before the second picture is taken.
        telvio::testing::PumpMessages();
        const std::string after = Shot("dialog-look-after", dialog->m_hWnd);
        auto a = telvio::testing::LoadPng(before), b = telvio::testing::LoadPng(after);
        if (a && b)
            changed = telvio::testing::CountDifferingPixels(*a, *b, 8);
        {
            // While this object lives, the resource handle is that of library 2, and the module
            // path behind the handle shows which DLL is really loaded there.
            CResourceManager look(2);
            char path[MAX_PATH] = {};
            GetModuleFileNameA(AfxGetResourceHandle(), path, sizeof path);
            library = path;
        }
        dialog->PostMessage(WM_COMMAND, IDCANCEL);
    });
    frame_->SendMessage(WM_COMMAND, 32771);
    time_.Stop();
    ASSERT_TRUE(s_ran);
    EXPECT_GT(changed, 1000);
    EXPECT_NE(library.find("KestoBmpNoctis.dll"), std::string::npos) << library;
    EXPECT_TRUE(Running());
}

// The look changes while the list is closed: the list opened next is in the new look, not the one it last had.
TEST_F(DialogTest, AListClosedWhenTheLookChangedOpensInTheNewLook) {
    WritePrograms({{3, 1, 3600}});
    ASSERT_TRUE(Start());
    std::string shots[2];
    for (int i = 0; i < 2; ++i) {
        // The first round shows and closes the list in the old look. The change is made before the
        // second round opens it, when no dialog is up to receive it.
        if (i == 1) {
            HKEY key = nullptr;
            RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr);
            const char noctis[] = "KestoBmpNoctis.dll";
            RegSetValueExA(key, "Bitmaps DLL", 0, REG_SZ, reinterpret_cast<const BYTE*>(noctis), sizeof noctis);
            RegCloseKey(key);
            frame_->SendMessage(RegisterWindowMessageA("KESTOWM_NEWLOOK"));
            telvio::testing::PumpMessages();
        }
        WhileModal([&] {
            CSchedulerDialog* dialog = frame_->GetDialog();
            // Capturing the loop variable by reference is sound because the send below doesn't
            // return until the callback has run and the dialog has closed.
            shots[i] = Shot(i == 0 ? "list-before-the-look" : "list-after-the-look", dialog->m_hWnd);
            dialog->PostMessage(WM_COMMAND, IDCANCEL);
        });
        frame_->SendMessage(WM_COMMAND, 32771);
        time_.Stop();
        ASSERT_TRUE(s_ran);
    }
    auto a = telvio::testing::LoadPng(shots[0]), b = telvio::testing::LoadPng(shots[1]);
    ASSERT_TRUE(a && b);
    EXPECT_GT(telvio::testing::CountDifferingPixels(*a, *b, 8), 1000);
    EXPECT_TRUE(Running());
}

TEST_F(DialogTest, TheLastProgramDisarmedWhileTheTrayMenuIsUpEndsTheSchedulerAfterTheMenu) {
    WritePrograms({{3, 1, 3600}});
    ASSERT_TRUE(Start());
    const RECT cell = telvio::shell::NotifyIconsForTesting().at(0).cell;
    bool tracking = false;
    WhileModal([&] {
        tracking = frame_->GetTray().IsMenuTracking();
        // The records are emptied before the message is posted, since the frame learns from them
        // that nothing is armed. The callback presses no key and chooses no item, so the menu has
        // to come down through the scheduler's own handling of the message.
        WritePrograms({});
        frame_->PostMessage(CMainFrame::s_nUpdateProgramsMsg);
    });
    telvio::testing::Click((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2,
                           telvio::user::MouseButton::Right);
    for (int i = 0; i < 20 && Running(); ++i)
        telvio::testing::PumpMessages();
    time_.Stop();
    EXPECT_TRUE(s_ran);
    EXPECT_TRUE(tracking);
    EXPECT_FALSE(Running());
    EXPECT_TRUE(telvio::shell::NotifyIconsForTesting().empty());
}

TEST_F(DialogTest, InEuropeanModeATunerProgramShowsItsProgramNumber) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\TV", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD on = 1;
    RegSetValueExA(key, "European Mode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);
    // Channel 27 and program number 12 differ, so the cell shows which of the two the list used:
    // 12 is expected here, under the heading "Program" where "Channel" stands otherwise.
    WritePrograms({{3, 1, TomorrowAt(3600), 0, 2, 27, 12, 0, 30}});
    ASSERT_TRUE(Start());
    std::vector<std::vector<std::string>> rows;
    std::string header;
    WhileModal([&] {
        CSchedulerDialog* dialog = frame_->GetDialog();
        rows = Rows(dialog->GetList());
        char text[64] = {};
        HDITEMA item{};
        item.mask = HDI_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(reinterpret_cast<HWND>(SendMessageA(dialog->GetList().m_hWnd, LVM_GETHEADER, 0, 0)), HDM_GETITEMA,
                     2, reinterpret_cast<LPARAM>(&item));
        header = text;
        dialog->PostMessage(WM_COMMAND, IDCANCEL);
    });
    frame_->SendMessage(WM_COMMAND, 32771);
    time_.Stop();
    // Stops the test here when the row is missing, because the next check indexes into it.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][2], "12");
    EXPECT_EQ(header, "Program");
}

} // namespace
