// The notification area: the icon table Shell_NotifyIconA keeps, and the mouse on an icon reaching its window.
#include "shell/shellapi.h"

#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"

#include "user/commctrl.h"
#include "win32/clock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Exercises Shell_NotifyIconA from both ends: the table of icons it keeps, and the area window
// that shows them and passes the mouse on to each icon's owner. The fixture makes an owner window
// that is never shown, and Record fills a request for it, so a test varies only identifier, flags
// and tip. Results are read back through the ForTesting hooks and the owner's message queue. Later
// tests add a second thread, a child process run from this same binary and kept in step by two
// named events, and virtual time for the tips.
class NotifyAreaTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = &DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "NotifyOwner";
        RegisterClassA(&wc);
        owner_ =
            CreateWindowExA(0, "NotifyOwner", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(owner_, nullptr);
    }
    void TearDown() override {
        // One test destroys the owner itself, so the handle may already be dead here.
        if (IsWindow(owner_))
            DestroyWindow(owner_);
        PrefixTest::TearDown();
    }
    // Fills the message and icon fields whatever the flags say, so a test can show that a field
    // without its flag is ignored.
    NOTIFYICONDATAA Record(UINT id, UINT flags, const char* tip = "") const {
        NOTIFYICONDATAA data{};
        data.cbSize = sizeof data;
        data.hWnd = owner_;
        data.uID = id;
        data.uFlags = flags;
        data.uCallbackMessage = WM_USER + 5;
        data.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
        // The record was zeroed and the copy stops one byte short, so the tip stays terminated
        // even when it is cut.
        std::strncpy(data.szTip, tip, sizeof data.szTip - 1);
        return data;
    }
    HWND owner_ = nullptr;
};

TEST_F(NotifyAreaTest, IconsAreAddedChangedAndRemovedByWindowAndIdentifier) {
    NOTIFYICONDATAA a = Record(7, NIF_MESSAGE | NIF_ICON | NIF_TIP, "first");
    EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &a));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &a)); // the same icon twice
    // The record carries a message and an icon too, but only NIF_TIP is set, so both must read
    // back as empty below.
    NOTIFYICONDATAA b = Record(8, NIF_TIP, "second");
    EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &b));
    auto icons = telvio::shell::NotifyIconsForTesting();
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[0].tip, "first");
    EXPECT_EQ(icons[0].callbackMessage, static_cast<UINT>(WM_USER + 5));
    EXPECT_EQ(icons[1].callbackMessage, 0u); // no NIF_MESSAGE: no messages
    EXPECT_EQ(icons[1].icon, nullptr);
    EXPECT_LT(icons[0].cell.right, icons[1].cell.right);

    NOTIFYICONDATAA tip = Record(7, NIF_TIP, "changed");
    EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &tip));
    EXPECT_EQ(telvio::shell::NotifyIconsForTesting()[0].tip, "changed");
    NOTIFYICONDATAA unknown = Record(9, NIF_TIP, "x");
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &unknown));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &unknown));

    NOTIFYICONDATAA bad = Record(7, NIF_TIP);
    bad.cbSize = 88 + 1;
    // Cleared first, so that the error read afterwards can only come from this refused call.
    SetLastError(0);
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The record is a good one and 7 is no NIM_ command, so the command alone causes the failure.
    EXPECT_FALSE(Shell_NotifyIconA(7, &a));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
    NOTIFYICONDATAA noWindow = Record(1, NIF_TIP);
    // A handle that names no window. The refused add must leave no entry either, which the empty
    // table at the end confirms.
    noWindow.hWnd = reinterpret_cast<HWND>(0x7777);
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &noWindow));

    // The record still says "first" while the table says "changed": an icon is found by window and
    // identifier, not by its contents.
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &a));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &b));
    EXPECT_TRUE(telvio::shell::NotifyIconsForTesting().empty());
}

TEST_F(NotifyAreaTest, TheMouseOnAnIconIsPostedToItsWindowAsTheCallbackMessage) {
    NOTIFYICONDATAA a = Record(7, NIF_MESSAGE | NIF_ICON);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &a));
    const HWND area = telvio::shell::NotifyAreaWindowForTesting();
    ASSERT_NE(area, nullptr);
    RECT window;
    GetWindowRect(area, &window);
    const RECT cell = telvio::shell::NotifyIconsForTesting()[0].cell;
    // The cell is in screen coordinates and a mouse message wants them relative to the window.
    // With a cell from 700 to 720 and a window starting at 696, x is 710 - 696 = 14.
    const LPARAM at = MAKELPARAM((cell.left + cell.right) / 2 - window.left, (cell.top + cell.bottom) / 2 - window.top);
    for (UINT mouse : {WM_RBUTTONUP, WM_LBUTTONDBLCLK}) {
        // Sending runs the area's window procedure before it returns, so the callback is already
        // in the owner's queue when it is peeked, without pumping.
        SendMessageA(area, mouse, 0, at);
        MSG msg{};
        // The filter takes the callback message alone, and removing it leaves the next round to
        // find only its own.
        ASSERT_TRUE(PeekMessageA(&msg, owner_, WM_USER + 5, WM_USER + 5, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 7u);
        EXPECT_EQ(static_cast<UINT>(msg.lParam), mouse);
    }
    // Beside the icon: nothing.
    SendMessageA(area, WM_RBUTTONUP, 0, MAKELPARAM(1, 1));
    // The point 1,1 falls in the margin around the cells.
    MSG msg{};
    EXPECT_FALSE(PeekMessageA(&msg, owner_, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    // The window goes without removing its icon: the area drops it.
    DestroyWindow(owner_);
    EXPECT_TRUE(telvio::shell::NotifyIconsForTesting().empty());
}

TEST_F(NotifyAreaTest, IconsChangedFromAnotherThreadReachTheAreaOfTheThreadThatMadeIt) {
    NOTIFYICONDATAA a = Record(7, NIF_MESSAGE | NIF_ICON | NIF_TIP, "main");
    // Added first from this thread, so that the area window belongs to it and not to the thread
    // started below.
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &a));
    const HWND area = telvio::shell::NotifyAreaWindowForTesting();
    RECT before;
    GetWindowRect(area, &before);
    std::thread other([&] {
        for (UINT id = 20; id < 60; ++id) {
            NOTIFYICONDATAA b = Record(id, NIF_TIP, "other");
            EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &b));
            b.uFlags = NIF_TIP;
            std::strcpy(b.szTip, "changed");
            EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &b));
            // Of the 40 identifiers 20 to 59, the 20 odd ones go again and the 20 even ones stay.
            if (id % 2) {
                EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &b));
            }
        }
    });
    // This thread pumps no messages while it waits, so a call on the other thread that needed an
    // answer from the area's thread would hang here.
    other.join();
    // The area's thread lays itself out again when it handles what the other thread relayed.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    EXPECT_EQ(telvio::shell::NotifyAreaWindowForTesting(), area);
    auto icons = telvio::shell::NotifyIconsForTesting();
    // The 20 even identifiers and icon 7 from this thread.
    ASSERT_EQ(icons.size(), 21u);
    EXPECT_EQ(icons.back().tip, "changed");
    RECT after;
    GetWindowRect(area, &after);
    // The right edge is fixed and the area grows to the left, by 20 pixels for each of the 20
    // icons left over: 400 in all.
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.right - after.left, (before.right - before.left) + 20 * 20);
}

// Pumps this thread's messages until done() or about `milliseconds` passed.
bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds) {
    const DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 0x20, or 32 milliseconds.
        if (GetTickCount() - start > milliseconds)
            return false;
        // Wakes after 50 milliseconds even without a message, because done() may depend on
        // something that sends none, such as an event or another process's window.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    return true;
}

// Another program with icons of its own: argv[0] icons, until the event "Tray child end" is set.
TELVIO_CHILD_MAIN(tray_icons) {
    const int count = argc > 0 ? std::atoi(argv[0]) : 1;
    HWND owner =
        CreateWindowExA(0, "STATIC", "child owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (!owner)
        return 2;
    for (int id = 1; id <= count; ++id) {
        NOTIFYICONDATAA data{};
        data.cbSize = sizeof data;
        data.hWnd = owner;
        data.uID = static_cast<UINT>(id);
        data.uFlags = NIF_ICON;
        data.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
        // A failure here or above returns before "Tray child ready" is set, so the parent's wait
        // for that event runs out instead of measuring a half-filled area.
        if (!Shell_NotifyIconA(NIM_ADD, &data))
            return 3;
    }
    HANDLE end = CreateEventA(nullptr, TRUE, FALSE, "Tray child end");
    // Set only after the last icon is added, so the parent lays out its own area beside the full
    // width. The parent made both events before starting this process, so these calls open the
    // same ones.
    SetEvent(CreateEventA(nullptr, TRUE, FALSE, "Tray child ready"));
    // Pumping keeps the child's windows answering while it waits. The limit of a minute ends the
    // child even if the parent never sets the event.
    PumpUntil([&] { return WaitForSingleObject(end, 0) == WAIT_OBJECT_0; }, 60000);
    // The icons are not deleted: the end of the process has to free their place on the bar.
    return 0;
}

// Each process has its own area: the first at the bar's end, a later one beside it, and it takes the end when
// the first program ends.
TEST_F(NotifyAreaTest, AreasOfSeveralProgramsStandSideBySide) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &bar));
    // Made before the child starts and manual-reset, so a signal stays set however late the other
    // side looks.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "Tray child ready");
    HANDLE end = CreateEventA(nullptr, TRUE, FALSE, "Tray child end");
    HANDLE child = telvio::testing::StartChild("tray_icons", "3");
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);

    NOTIFYICONDATAA a = Record(7, NIF_MESSAGE | NIF_ICON);
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &a));
    const HWND area = telvio::shell::NotifyAreaWindowForTesting();
    ASSERT_NE(area, nullptr);
    RECT mine{};
    GetWindowRect(area, &mine);
    // Three cells of 20 pixels and a margin of 4 at either side: 68.
    const LONG childWidth = 3 * 20 + 2 * 4;
    EXPECT_EQ(mine.right, bar.rc.right - childWidth) << "beside the other program's three icons";
    EXPECT_EQ(mine.right - mine.left, 20 + 2 * 4);
    EXPECT_EQ(mine.top, bar.rc.top);

    SetEvent(end);
    ASSERT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
    // A value the child never returns, so a failed query cannot pass for success.
    DWORD code = 99;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child);
    // The area moves only as this thread handles messages, so the wait has to pump. Each check
    // refreshes the rectangle, which the failure text and the width check below then use.
    EXPECT_TRUE(PumpUntil(
        [&] {
            GetWindowRect(area, &mine);
            return mine.right == bar.rc.right;
        },
        10000))
        << "the end of the bar is free again: " << mine.right << " of " << bar.rc.right;
    EXPECT_EQ(mine.right - mine.left, 20 + 2 * 4);
    CloseHandle(ready);
    CloseHandle(end);
}

// The mouse resting on an icon shows the icon's tip beside it, with the icon's present text; away, it goes.
TEST_F(NotifyAreaTest, TheMouseRestingOnAnIconShowsItsTip) {
    namespace vclock = telvio::win32::clock;
    // The tip's delays run on this clock, so resting on an icon takes no real waiting.
    vclock::EnableVirtualTimeForTesting();
    NOTIFYICONDATAA a = Record(7, NIF_MESSAGE | NIF_ICON | NIF_TIP, "A");
    NOTIFYICONDATAA b = Record(8, NIF_MESSAGE | NIF_ICON | NIF_TIP, "Scheduler: no program waits");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &a));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &b));
    const HWND area = telvio::shell::NotifyAreaWindowForTesting();
    ASSERT_NE(area, nullptr);
    telvio::testing::PumpMessages();
    auto rest = [](POINT at) {
        for (int i = 0; i < 4; ++i) {
            // The x position alternates by one pixel, so each step is a real movement.
            telvio::testing::MoveMouse(at.x + (i % 2), at.y);
            telvio::testing::PumpMessages();
        }
        // The time passes in 75 small steps with a pump after each, so timers are handled as they
        // fall due and not all at once.
        for (int t = 0; t < 1500; t += 20) {
            vclock::AdvanceVirtualTimeForTesting(20'000'000);
            telvio::testing::PumpMessages();
        }
    };
    auto shownTip = []() -> RECT {
        // Several tooltip windows can exist with some of them hidden, so the search goes on to the
        // first visible one. An empty rectangle means that none shows.
        for (HWND w = FindWindowExA(nullptr, nullptr, TOOLTIPS_CLASSA, nullptr); w;
             w = FindWindowExA(nullptr, w, TOOLTIPS_CLASSA, nullptr)) {
            if (IsWindowVisible(w)) {
                RECT r{};
                GetWindowRect(w, &r);
                return r;
            }
        }
        return RECT{};
    };
    std::vector<LONG> widths;
    for (std::size_t n : {0u, 1u}) {
        SCOPED_TRACE(n);
        const RECT cell = telvio::shell::NotifyIconsForTesting()[n].cell;
        rest(POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2});
        const RECT tip = shownTip();
        ASSERT_GT(tip.right - tip.left, 0) << "no tip shows";
        EXPECT_LT(std::abs(tip.left - cell.left), 200) << "the tip is not beside its icon";
        EXPECT_LT(std::abs(tip.top - cell.top), 60);
        widths.push_back(tip.right - tip.left);
    }
    // The width stands in for the text, which is not read: the same tip on both icons would give
    // equal widths.
    EXPECT_GT(widths[1], widths[0] + 60) << "the long tip is not the second icon's";
    // A changed tip shows its new text the next time.
    NOTIFYICONDATAA shorter = Record(8, NIF_TIP, "B");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &shorter));
    // Leaving the icon first makes the tip open anew, so the next rest shows the text as modified.
    rest(POINT{300, 300});
    EXPECT_EQ(shownTip().right, 0) << "the tip stays when the mouse is away";
    const RECT cell = telvio::shell::NotifyIconsForTesting()[1].cell;
    rest(POINT{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2});
    const RECT tip = shownTip();
    EXPECT_LT(tip.right - tip.left, widths[1] - 60);
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &a));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &b));
}

} // namespace
