// Monitors, work area, task bar, metrics and system parameters of the prefix's screen.
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "user/testhooks_screen.h"
#include "user/winuser.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace telvio::user;

namespace {

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

MONITORINFOEXA InfoOf(HMONITOR monitor) {
    // The size tells GetMonitorInfoA which record it was given: with the larger one it fills
    // szDevice too.
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    // A failure is recorded but does not stop the test; the caller then gets whatever the record
    // holds.
    EXPECT_TRUE(GetMonitorInfoA(monitor, reinterpret_cast<LPMONITORINFO>(&info)));
    return info;
}

// A hidden top-level window that counts WM_DISPLAYCHANGE.
struct DisplayWatcher {
    // Proc has no object to refer to, so the counters are static and shared by all watchers. The
    // constructor resets changes but not lastSize, which is meaningful only after a message has
    // come.
    static inline int changes = 0;
    static inline LPARAM lastSize = 0;
    HWND hwnd = nullptr;

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_DISPLAYCHANGE) {
            ++changes;
            lastSize = lParam;
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }

    DisplayWatcher() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = "TelvioDisplayWatcher";
        // The result is not checked: when an earlier watcher has registered the class already,
        // this fails and the window is made from the existing class.
        RegisterClassA(&wc);
        changes = 0;
        // The window spans 1100 to 1300 across, to the right of a 1024-pixel primary. It is
        // therefore on no monitor until a test puts a second one there.
        hwnd = CreateWindowExA(0, "TelvioDisplayWatcher", "watcher", WS_POPUP, 1100, 100, 200, 100, nullptr, nullptr,
                               nullptr, nullptr);
    }
    ~DisplayWatcher() {
        // A test that destroys the window itself sets hwnd to null, so it is not destroyed a
        // second time here.
        if (hwnd)
            DestroyWindow(hwnd);
    }
};

class ScreenTest : public telvio::testing::PrefixTest {};

TEST_F(ScreenTest, DefaultScreenIsOneMonitorWithTaskBarAtTheBottom) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXFULLSCREEN), 1024);
    // The bar takes 30 of the 768 rows, which leaves a work area of 738; a maximised window's
    // client area loses the caption as well.
    EXPECT_EQ(GetSystemMetrics(SM_CYFULLSCREEN), 738 - GetSystemMetrics(SM_CYCAPTION));
    // An unknown index gives 0, which is also a valid value for some metrics, such as the virtual
    // screen's left edge above.
    EXPECT_EQ(GetSystemMetrics(9999), 0);

    RECT work{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_TRUE(SameRect(work, RECT{0, 0, 1024, 738}));

    // The 32-bit record size the callers use is accepted.
    APPBARDATA bar{};
    // With 4-byte handles and pointers the record is 4 + 4 + 4 + 4 for the size, window, message
    // and edge, 16 for the rectangle and 4 for lParam: 36 bytes.
    bar.cbSize = 36;
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &bar), static_cast<UINT_PTR>(TRUE));
    EXPECT_TRUE(SameRect(bar.rc, RECT{0, 738, 1024, 768}));
    EXPECT_EQ(bar.uEdge, static_cast<UINT>(ABE_BOTTOM));
    EXPECT_EQ(SHAppBarMessage(ABM_GETSTATE, &bar), static_cast<UINT_PTR>(ABS_ALWAYSONTOP));
    // A size that fits no layout of the record is refused, although the same call succeeded just
    // before.
    bar.cbSize = 7;
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &bar), 0u);

    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFOEXA info = InfoOf(primary);
    EXPECT_TRUE(SameRect(info.rcMonitor, RECT{0, 0, 1024, 768}));
    EXPECT_TRUE(SameRect(info.rcWork, work));
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
    EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");
    MONITORINFO wrongSize{};
    // The two known records have 40 and 72 bytes; 12 is neither.
    wrongSize.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoA(primary, &wrongSize));
}

TEST_F(ScreenTest, MonitorQueriesFollowAreaDistanceAndDefaults) {
    // Primary 1024 x 768, a second one to its right, 800 x 600.
    ASSERT_TRUE(
        SetScreenLayoutForTesting({MonitorSetup{RECT{0, 0, 1024, 768}}, MonitorSetup{RECT{1024, 0, 1824, 600}}}));
    // MONITOR_DEFAULTTONULL gives no substitute, so a handle that is not null proves that the
    // point lies on a monitor.
    HMONITOR primary = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL);
    HMONITOR second = MonitorFromPoint(POINT{1100, 10}, MONITOR_DEFAULTTONULL);
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(primary, second);

    struct Case {
        RECT r;
        DWORD flags;
        HMONITOR expected;
    };
    // The monitor with the largest overlap wins, and the flag matters only when there is none. The
    // rectangle at 1100, 650 lies 50 pixels below the second monitor but 76 to the right of the
    // primary, so the second is the nearest.
    const std::vector<Case> cases = {
        {{1023, 5, 1023, 5}, MONITOR_DEFAULTTONULL, primary},     // an empty rectangle goes by its corner
        {{1024, 5, 1024, 5}, MONITOR_DEFAULTTONULL, second},      // right and bottom edges are outside
        {{900, 0, 1200, 100}, MONITOR_DEFAULTTONULL, second},     // 176 px on the second, 124 on the primary
        {{950, 0, 1090, 100}, MONITOR_DEFAULTTONULL, primary},    // 74 against 66
        {{1100, 650, 1200, 700}, MONITOR_DEFAULTTONULL, nullptr}, // below the second monitor: on none
        {{1100, 650, 1200, 700}, MONITOR_DEFAULTTOPRIMARY, primary},
        {{1100, 650, 1200, 700}, MONITOR_DEFAULTTONEAREST, second},
        {{-500, -500, -400, -400}, MONITOR_DEFAULTTONEAREST, primary},
        {{3000, 100, 3100, 200}, MONITOR_DEFAULTTONEAREST, second},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MonitorFromRect(&c.r, c.flags), c.expected)
            << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom << " flags " << c.flags;
    }
    EXPECT_EQ(MonitorFromPoint(POINT{1100, 650}, MONITOR_DEFAULTTONEAREST), second);
    EXPECT_EQ(MonitorFromPoint(POINT{1100, 650}, MONITOR_DEFAULTTONULL), nullptr);

    // The task bar is the primary's: the second monitor's work area is all of it.
    EXPECT_TRUE(SameRect(InfoOf(second).rcWork, RECT{1024, 0, 1824, 600}));
    EXPECT_EQ(InfoOf(second).dwFlags, 0u);
    // The virtual screen is the box around both monitors: 1024 + 800 wide, and as high as the
    // taller one.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1824);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 768);

    DisplayWatcher watcher; // at 1100, 100
    HWND window = watcher.hwnd;
    ASSERT_NE(window, nullptr);
    // The window covers 1100 to 1300 by 100 to 200, all of it inside the second monitor.
    EXPECT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONULL), second);
    DestroyWindow(window);
    // Keeps the watcher's destructor from destroying the same handle again.
    watcher.hwnd = nullptr;
    // The default flag helps a window that is off all monitors, not a handle without a window:
    // even the nearest monitor is refused.
    EXPECT_EQ(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

    // Layouts that break the rules change nothing.
    EXPECT_FALSE(SetScreenLayoutForTesting({MonitorSetup{RECT{10, 0, 1034, 768}}}));
    // The second monitor starts at 1000 while the primary reaches to 1024, so they would overlap
    // by 24 columns. The layout before this one fails for another reason: its only monitor does
    // not start at 0, 0.
    EXPECT_FALSE(
        SetScreenLayoutForTesting({MonitorSetup{RECT{0, 0, 1024, 768}}, MonitorSetup{RECT{1000, 0, 1800, 600}}}));
    // Still the two monitors set at the start, so neither refused layout was applied in part.
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
}

TEST_F(ScreenTest, AddingAndRemovingAMonitorTellsTheWindows) {
    // Made before the monitor is added, because only a window that exists at that moment can be
    // told.
    DisplayWatcher watcher;
    ASSERT_NE(watcher.hwnd, nullptr);
    HMONITOR added = AddMonitorForTesting(MonitorSetup{RECT{1024, 0, 2048, 768}, "Second Head"});
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(DisplayWatcher::changes, 1);
    // The message carries the width in the low word and the height in the high word. The width is
    // one monitor's 1024, not the 2048 of the virtual screen.
    EXPECT_EQ(LOWORD(DisplayWatcher::lastSize), 1024);
    EXPECT_EQ(HIWORD(DisplayWatcher::lastSize), 768);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    EXPECT_EQ(MonitorFromWindow(watcher.hwnd, MONITOR_DEFAULTTONULL), added);

    struct Seen {
        std::vector<HMONITOR> monitors;
        std::vector<RECT> rects;
    } seen;
    // The clip straddles the border at 1024, so each monitor is reported with its share only: 24
    // columns of the first and 76 of the second.
    RECT clip{1000, 0, 1100, 10};
    ASSERT_TRUE(EnumDisplayMonitors(
        nullptr, &clip,
        [](HMONITOR m, HDC, LPRECT r, LPARAM data) -> BOOL {
            // The callback captures nothing, as it must convert to a plain function pointer; the
            // record to fill travels through the LPARAM.
            auto* s = reinterpret_cast<Seen*>(data);
            s->monitors.push_back(m);
            s->rects.push_back(*r);
            // FALSE would end the enumeration after this monitor.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen)));
    ASSERT_EQ(seen.monitors.size(), 2u);
    EXPECT_TRUE(SameRect(seen.rects[0], RECT{1000, 0, 1024, 10}));
    EXPECT_TRUE(SameRect(seen.rects[1], RECT{1024, 0, 1100, 10}));

    DISPLAY_DEVICEA device{};
    // 4 for the size, 32 for the name, 128 for the description and 4 for the flags make 168 bytes:
    // the record without its id and key strings.
    device.cb = 168; // the short record
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 1, &device, 0));
    EXPECT_STREQ(device.DeviceString, "Second Head");
    EXPECT_EQ(device.StateFlags & (DISPLAY_DEVICE_PRIMARY_DEVICE | DISPLAY_DEVICE_MIRRORING_DRIVER), 0u);
    EXPECT_EQ(std::string(device.DeviceName), std::string(InfoOf(added).szDevice));
    // The index counts from 0, so with two adapters 2 is the first one past the end, which is how
    // a caller's loop finds its end.
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 2, &device, 0));

    EXPECT_FALSE(RemoveMonitorForTesting(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL))); // not the primary
    ASSERT_TRUE(RemoveMonitorForTesting(added));
    EXPECT_EQ(DisplayWatcher::changes, 2);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    MONITORINFO gone{};
    // The size is right, so the failure below can only be due to the handle of the removed
    // monitor.
    gone.cbSize = sizeof gone;
    EXPECT_FALSE(GetMonitorInfoA(added, &gone));
    // The window still lies to the right of the primary and is on no monitor now, so the nearest
    // one is returned.
    EXPECT_EQ(MonitorFromWindow(watcher.hwnd, MONITOR_DEFAULTTONEAREST),
              MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONULL));

    // A task-bar change moves no monitor: no WM_DISPLAYCHANGE.
    ASSERT_TRUE(SetTaskBarForTesting(TaskBarSetup{true, ABE_TOP, 40}));
    EXPECT_EQ(DisplayWatcher::changes, 2);
}

TEST_F(ScreenTest, MirroringDriversAreListedAfterTheAdaptersAndDriveNoMonitor) {
    ASSERT_TRUE(SetMirroringDisplaysForTesting(2));
    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    // Index 0 stays with the real adapter, so a caller that looks only at the first device is not
    // affected by the mirroring drivers.
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &device, 0));
    EXPECT_EQ(device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER, 0u) << "the adapter comes first";
    for (DWORD n : {1u, 2u}) {
        ASSERT_TRUE(EnumDisplayDevicesA(nullptr, n, &device, 0)) << n;
        EXPECT_EQ(device.StateFlags, static_cast<DWORD>(DISPLAY_DEVICE_MIRRORING_DRIVER)) << n;
        // The device names count on from the adapter's DISPLAY1: index 1 is DISPLAY2 and index 2
        // is DISPLAY3.
        EXPECT_EQ(std::string(device.DeviceName), "\\\\.\\DISPLAY" + std::to_string(n + 1));
        DISPLAY_DEVICEA monitor{};
        monitor.cb = sizeof monitor;
        // Given a device name, the function lists the monitors on that device instead of the
        // adapters.
        EXPECT_FALSE(EnumDisplayDevicesA(device.DeviceName, 0, &monitor, 0)) << "no monitor behind it";
    }
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 3, &device, 0));
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    // One above the limit and one below zero: both ends of the allowed range are checked.
    EXPECT_FALSE(SetMirroringDisplaysForTesting(kMaxMirroringDisplays + 1));
    EXPECT_FALSE(SetMirroringDisplaysForTesting(-1));
    // The reset takes the mirroring drivers away too, so the list ends after the adapter again.
    ResetScreenLayoutForTesting();
    EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 1, &device, 0));
}

TEST_F(ScreenTest, TaskBarEdgeDecidesTheWorkArea) {
    struct Case {
        UINT edge;
        bool autoHide;
        RECT bar;
        RECT work;
    };
    const std::vector<Case> cases = {
        {ABE_BOTTOM, false, {0, 738, 1024, 768}, {0, 0, 1024, 738}},
        {ABE_TOP, false, {0, 0, 1024, 30}, {0, 30, 1024, 768}},
        {ABE_LEFT, false, {0, 0, 30, 768}, {30, 0, 1024, 768}},
        {ABE_RIGHT, false, {994, 0, 1024, 768}, {0, 0, 994, 768}},
        {ABE_BOTTOM, true, {0, 738, 1024, 768}, {0, 0, 1024, 768}},
    };
    // The bar is 30 pixels thick in each case, and the work area loses that strip at the bar's
    // edge. At the right, for example, 1024 - 30 = 994 is both the bar's left and the work area's
    // right. With auto-hide the bar still reports its rectangle, but the work area is the whole
    // monitor.
    for (const Case& c : cases) {
        ASSERT_TRUE(SetTaskBarForTesting(TaskBarSetup{true, c.edge, 30, c.autoHide}));
        APPBARDATA bar{};
        bar.cbSize = sizeof bar;
        ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &bar));
        EXPECT_TRUE(SameRect(bar.rc, c.bar)) << "edge " << c.edge;
        EXPECT_EQ(bar.uEdge, c.edge);
        // The state is a set of flags, so only the auto-hide bit is compared.
        EXPECT_EQ((SHAppBarMessage(ABM_GETSTATE, &bar) & ABS_AUTOHIDE) != 0, c.autoHide);
        RECT work{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        EXPECT_TRUE(SameRect(work, c.work)) << "edge " << c.edge;
    }
    // The edges are numbered 0 to 3, so 7 names none.
    EXPECT_FALSE(SetTaskBarForTesting(TaskBarSetup{true, 7, 30}));
    ASSERT_TRUE(SetTaskBarForTesting(TaskBarSetup{false}));
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    // Without a task bar the query itself fails, rather than returning an empty rectangle.
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &bar), 0u);
}

TELVIO_CHILD_MAIN(screen_reader) {
    // Exit code: the monitors and the screen-saver flag this process sees.
    BOOL active = TRUE;
    // active starts as TRUE, so a failed call cannot pass for a screen saver that is switched off.
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
    return GetSystemMetrics(SM_CMONITORS) * 10 + (active ? 1 : 0);
}

TEST_F(ScreenTest, SystemParametersAreKeptForThePrefix) {
    // Starts as FALSE, so the TRUE expected below must have come from the call.
    BOOL value = FALSE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &value, 0));
    EXPECT_TRUE(value);
    // What the playback device does: read, switch off, later restore; each without touching the profile.
    const UINT gets[] = {SPI_GETLOWPOWERACTIVE, SPI_GETPOWEROFFACTIVE, SPI_GETSCREENSAVEACTIVE};
    const UINT sets[] = {SPI_SETLOWPOWERACTIVE, SPI_SETPOWEROFFACTIVE, SPI_SETSCREENSAVEACTIVE};
    // The new value goes in the second argument and the last one is 0, so the change holds for the
    // session only. Each pair is read back at once.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SystemParametersInfoA(sets[i], FALSE, nullptr, 0));
        ASSERT_TRUE(SystemParametersInfoA(gets[i], 0, &value, 0));
        EXPECT_FALSE(value) << gets[i];
    }
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, nullptr, 0));
    HKEY key = nullptr;
    // The key does not exist yet, which proves that the changes above wrote nothing to the
    // profile. It also means that the open further down succeeds only because of the write with
    // SPIF_UPDATEINIFILE.
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &key), ERROR_SUCCESS);

    // Another process of the prefix sees the session's values and the added monitor.
    ASSERT_NE(AddMonitorForTesting(MonitorSetup{RECT{0, 768, 1024, 1536}}), nullptr);
    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // Kept in a std::string because CreateProcessA takes a command line it may write to, not a
    // constant.
    std::string cmd = telvio::testing::ChildCommandLine("screen_reader");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The exit code is final only after the process has ended; the limit keeps a child that hangs
    // from holding up the test.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Two monitors and the screen saver off: 2 * 10 + 0. A child with the defaults would return
    // 11.
    EXPECT_EQ(code, 20u);

    // SPIF_UPDATEINIFILE writes the user's profile too.
    ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVETIMEOUT, 300, nullptr, SPIF_UPDATEINIFILE));
    int timeout = 0;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0));
    EXPECT_EQ(timeout, 300);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &key), ERROR_SUCCESS);
    // The registry keeps the number as text. The buffer is zeroed, so the string ends properly
    // even when the stored value has no terminator.
    char text[16] = {};
    DWORD size = sizeof text;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "ScreenSaveTimeOut", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(text, "300");
    RegCloseKey(key);

    NONCLIENTMETRICSA metrics{};
    // The record without its last field, the size that callers built for systems before that field
    // was added still pass.
    metrics.cbSize = offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth);
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
    // A face name that is not empty shows that the record was really filled in.
    EXPECT_GT(metrics.lfMessageFont.lfFaceName[0], 0);
    // 100 is the size of neither form of the record, so the call fails rather than filling part of
    // it.
    metrics.cbSize = 100;
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 100, &metrics, 0));
    EXPECT_FALSE(SystemParametersInfoA(0x7777, 0, &value, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
