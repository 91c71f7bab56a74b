// Display modes through ChangeDisplaySettings and EnumDisplaySettings: the driver sets them on the simulated
// display card, the desktop's size and depth follow and every window hears of it.
#include "display/escape.h"

#include "gdi/wingdi.h"
#include "sim/display/Machine.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/winuser.h"

#include <gtest/gtest.h>

namespace {

using telvio::sim::Machine;

// A hidden top-level window that keeps the last WM_DISPLAYCHANGE.
struct DisplayWatcher {
    // The window procedure is a static callback with no object to reach, so what it records is
    // static too. The values outlive each watcher, which is why SetUp zeroes the count.
    static inline int changes = 0;
    static inline WPARAM lastDepth = 0;
    static inline LPARAM lastSize = 0;
    HWND hwnd = nullptr;

    // Returning 0 ends the handling of WM_DISPLAYCHANGE here; all other messages, those of window
    // creation included, must reach DefWindowProcA or CreateWindowExA would fail.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_DISPLAYCHANGE) {
            ++changes;
            lastDepth = wParam;
            lastSize = lParam;
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    // The result of RegisterClassA is not looked at: when the class name is already registered,
    // CreateWindowExA uses the class that is there.
    DisplayWatcher() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = "TelvioModeWatcher";
        RegisterClassA(&wc);
        hwnd = CreateWindowExA(0, "TelvioModeWatcher", "watcher", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    }
    // A watcher is a local of its test, so its window goes before the fixture is torn down.
    ~DisplayWatcher() { DestroyWindow(hwnd); }
};

class DisplayModes : public telvio::testing::PrefixTest {
protected:
    // The base set-up comes first, then the driver. Only the count is zeroed; lastDepth and
    // lastSize keep older values, so a test should read them only after it has seen the count
    // rise.
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::display::InstallEscapeDriver();
        DisplayWatcher::changes = 0;
    }
    static DEVMODEA Current() {
        DEVMODEA dm{};
        // The caller must fill in dmSize: a record that gives too small a size is refused, as
        // RefusedRequestsChangeNothing checks.
        dm.dmSize = sizeof dm;
        EXPECT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
        return dm;
    }
    static DEVMODEA Mode(DWORD width, DWORD height, DWORD bits) {
        DEVMODEA dm{};
        dm.dmSize = sizeof dm;
        // dmFields tells which members are meant. Refresh rate and display flags are not named, so
        // a request built here leaves them open.
        dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
        dm.dmPelsWidth = width;
        dm.dmPelsHeight = height;
        dm.dmBitsPerPel = bits;
        return dm;
    }
};

TEST_F(DisplayModes, AChangeSetsTheCardAndTheDesktopFollows) {
    DisplayWatcher watcher;
    telvio::sim::DisplayCard& card = Machine::PowerOn().Display();
    DEVMODEA now = Current();
    EXPECT_EQ(now.dmPelsWidth, 1024u);
    EXPECT_EQ(now.dmPelsHeight, 768u);
    EXPECT_EQ(now.dmBitsPerPel, 32u);
    EXPECT_EQ(now.dmDisplayFlags, 0u);

    // The modes listed are the ones that can be set.
    DEVMODEA listed{};
    listed.dmSize = sizeof listed;
    bool has800 = false;
    DWORD i = 0;
    // The loop ends at the first index the driver refuses, so i is then the number of modes
    // listed, and i > 4 asks for at least five.
    for (; EnumDisplaySettingsA(nullptr, i, &listed); ++i)
        has800 = has800 || (listed.dmPelsWidth == 800 && listed.dmBitsPerPel == 16);
    EXPECT_GT(i, 4u);
    EXPECT_TRUE(has800);

    DEVMODEA wanted = Mode(800, 600, 16);
    // The card's count is compared with a starting value, so mode sets made before this point do
    // not matter.
    const std::uint32_t before = card.ModeChanges();
    ASSERT_EQ(ChangeDisplaySettingsA(&wanted, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(card.ModeChanges(), before + 1);
    // The same change is checked at each level: the card's mode, the system metrics, the screen
    // DC's depth, the message to windows and the settings read back.
    EXPECT_EQ(card.Mode().width, 800);
    EXPECT_EQ(card.Mode().bitsPerPixel, 16);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(DisplayWatcher::changes, 1);
    EXPECT_EQ(DisplayWatcher::lastDepth, 16u);
    // The message packs the width in the low word and the height in the high word: 600 * 65536 +
    // 800 = 39322400.
    EXPECT_EQ(DisplayWatcher::lastSize, MAKELPARAM(800, 600));
    EXPECT_EQ(Current().dmPelsHeight, 600u);

    // The same mode again changes nothing; a reset of it is a change the windows hear of.
    ASSERT_EQ(ChangeDisplaySettingsA(&wanted, 0), DISP_CHANGE_SUCCESSFUL);
    // The count stays at before + 1, so a request equal to the current mode never reaches the
    // card.
    EXPECT_EQ(card.ModeChanges(), before + 1);
    // The record read back from the display is handed in unchanged. With CDS_RESET the equal mode
    // is set again, so both the card's count and the window's count go up by one.
    DEVMODEA same = Current();
    ASSERT_EQ(ChangeDisplaySettingsA(&same, CDS_RESET), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(card.ModeChanges(), before + 2);
    EXPECT_EQ(DisplayWatcher::changes, 2);
    EXPECT_EQ(DisplayWatcher::lastDepth, 16u);

    // Display flags alone: only they change.
    DEVMODEA flags{};
    flags.dmSize = sizeof flags;
    // Width, height and depth are zero in this record but not named in dmFields, so they are not
    // taken as a request for a 0 by 0 mode; the width stays 800.
    flags.dmFields = DM_DISPLAYFLAGS;
    flags.dmDisplayFlags = DM_INTERLACED;
    ASSERT_EQ(ChangeDisplaySettingsA(&flags, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(card.DisplayFlags(), static_cast<std::uint32_t>(DM_INTERLACED));
    EXPECT_EQ(Current().dmDisplayFlags, static_cast<DWORD>(DM_INTERLACED));
    EXPECT_EQ(card.Mode().width, 800);

    // No mode record: back to the mode the display starts in.
    ASSERT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
    EXPECT_EQ(card.Mode().width, 1024);
    EXPECT_EQ(card.Mode().bitsPerPixel, 32);
    // The interlaced flag set just before is cleared as well, so the return covers the flags and
    // not just size and depth.
    EXPECT_EQ(card.DisplayFlags(), 0u);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(DisplayWatcher::lastDepth, 32u);
}

TEST_F(DisplayModes, RefusedRequestsChangeNothing) {
    DisplayWatcher watcher;
    telvio::sim::DisplayCard& card = Machine::PowerOn().Display();
    const std::uint32_t before = card.ModeChanges();
    DEVMODEA odd = Mode(1000, 700, 32);
    DEVMODEA deep = Mode(1024, 768, 12);
    DEVMODEA good = Mode(800, 600, 32);
    DEVMODEA shortRecord = Mode(800, 600, 32);
    // The mode itself is one the card lists, so only the stated size can be the reason for the
    // refusal.
    shortRecord.dmSize = 100;
    DEVMODEA badFlags{};
    badFlags.dmSize = sizeof badFlags;
    badFlags.dmFields = DM_DISPLAYFLAGS;
    badFlags.dmDisplayFlags = 0x80;
    // Each case gives the device, record and flags of one call and the result it must return. The
    // text names the case when a check fails.
    struct Case {
        const char* what;
        LPCSTR device;
        DEVMODEA* mode;
        DWORD flags;
        LONG result;
    } cases[] = {
        {"a size the card does not list", nullptr, &odd, 0, DISP_CHANGE_BADMODE},
        {"a depth the card does not list", nullptr, &deep, 0, DISP_CHANGE_BADMODE},
        {"a record too short", nullptr, &shortRecord, 0, DISP_CHANGE_BADMODE},
        {"display flags the card lacks", nullptr, &badFlags, 0, DISP_CHANGE_FAILED},
        {"only a test", nullptr, &good, CDS_TEST, DISP_CHANGE_SUCCESSFUL},
        {"unknown flags", nullptr, &good, 0x20, DISP_CHANGE_BADFLAGS},
        {"no reset without the registry", nullptr, &good, CDS_NORESET, DISP_CHANGE_BADFLAGS},
        {"a device that is not there", "\\\\.\\DISPLAY9", &good, 0, DISP_CHANGE_BADPARAM},
    };
    for (const Case& c : cases) {
        // The Ex form is used because it takes a device name; null stands for the default display.
        EXPECT_EQ(ChangeDisplaySettingsExA(c.device, c.mode, nullptr, c.flags, nullptr), c.result) << c.what;
        // The card and the metrics are checked after each case, so a request that got through is
        // reported under its own name, even the CDS_TEST one that succeeds.
        EXPECT_EQ(card.ModeChanges(), before) << c.what;
        EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024) << c.what;
    }
    // One check after the loop is enough, since the count only grows: a message from any of the
    // cases would show here.
    EXPECT_EQ(DisplayWatcher::changes, 0);
    DEVMODEA dm{};
    dm.dmSize = 100;
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
    dm.dmSize = sizeof dm;
    // An index past the end of the list gives FALSE, the same answer that ends the listing loop in
    // the first test.
    EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 100000, &dm));
    EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY9", ENUM_CURRENT_SETTINGS, &dm));
}

// Each display has its own depth: a machine with a second card, one monitor on each; the test control changes
// one display's depth as the display settings do, and the windows hear of it.
TEST_F(DisplayModes, EachMonitorHasItsOwnDepth) {
    auto config = telvio::sim::MachineConfig::MainRoad();
    telvio::sim::SecondCardConfig second;
    second.board.interruptLine = 10;
    config.secondCard = second;
    std::string holder;
    // The configuration must be in place before the machine is powered on. The string is printed
    // if it is refused.
    ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config, &holder)) << holder;
    Machine::PowerOn();
    // The monitors stand side by side: the second begins at x = 1024, where the first ends.
    ASSERT_TRUE(telvio::testing::SetScreenLayoutForTesting({telvio::testing::MonitorSetup{RECT{0, 0, 1024, 768}},
                                                            telvio::testing::MonitorSetup{RECT{1024, 0, 2048, 768}}}));
    DisplayWatcher watcher;
    // Counting starts here, with both displays up, so messages sent during the set-up are left
    // out.
    DisplayWatcher::changes = 0;
    // The two kinds of DC are given back differently: one made by CreateDCA is deleted, one from
    // GetDC is released. The depth is read before either.
    auto depthOf = [](const char* device) {
        HDC dc = device ? CreateDCA(nullptr, device, nullptr, nullptr) : GetDC(nullptr);
        const int bits = GetDeviceCaps(dc, BITSPIXEL);
        if (device)
            DeleteDC(dc);
        else
            ReleaseDC(nullptr, dc);
        return bits;
    };
    EXPECT_EQ(depthOf(nullptr), 32);
    EXPECT_EQ(depthOf("\\\\.\\DISPLAY2"), 32);

    // With no device named the call acts on the first display, so the screen DC and DISPLAY1 both
    // report 24 afterwards.
    ASSERT_TRUE(telvio::testing::SetDisplayDepthForTesting(24));
    EXPECT_EQ(depthOf(nullptr), 24);
    EXPECT_EQ(depthOf("\\\\.\\DISPLAY1"), 24);
    EXPECT_EQ(depthOf("\\\\.\\DISPLAY2"), 32) << "the other display keeps its depth";
    EXPECT_EQ(DisplayWatcher::changes, 1);
    EXPECT_EQ(DisplayWatcher::lastDepth, 24u);

    ASSERT_TRUE(telvio::testing::SetDisplayDepthForTesting(16, "\\\\.\\DISPLAY2"));
    EXPECT_EQ(depthOf("\\\\.\\DISPLAY2"), 16);
    EXPECT_EQ(depthOf(nullptr), 24);
    EXPECT_EQ(DisplayWatcher::changes, 2);

    // A refused depth must leave both the depth and the message count as they were.
    EXPECT_FALSE(telvio::testing::SetDisplayDepthForTesting(12)) << "no such mode";
    EXPECT_EQ(depthOf(nullptr), 24);
    EXPECT_EQ(DisplayWatcher::changes, 2);
    // Both displays go back to their starting modes while the second one still exists; only then
    // is the layout reset.
    ChangeDisplaySettingsExA(nullptr, nullptr, nullptr, 0, nullptr);
    ChangeDisplaySettingsExA("\\\\.\\DISPLAY2", nullptr, nullptr, 0, nullptr);
    telvio::testing::ResetScreenLayoutForTesting();
}

} // namespace
