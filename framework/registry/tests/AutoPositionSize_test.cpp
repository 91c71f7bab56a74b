/*
 * Drives CAutoPositionSize against a real popup window, a simulated screen and registry keys
 * prepared by the test. A typical test stores a rectangle, constructs the object, asks it to place
 * the window, then compares the window's actual rectangle with the expected one. Construction
 * reads the stored position and destruction writes it back under the same key, so the inner scopes
 * and the order of storing and constructing matter. Screen layout, mouse position and debug output
 * are shared state, which the fixture or the tests set before relying on them.
 */
#include "registry/AutoPositionSize.h"

#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "win32/debug.h"

#include "mfc/CWnd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

const char kKey[] = "Software\\Vorkel\\Telvio\\Test Panel";

struct Rect {
    LONG left, top, right, bottom;
    bool operator==(const Rect&) const = default;
};

void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

// Also takes a CRect, which derives from RECT, so results can be compared and printed as Rect.
Rect Of(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// Writes the four edges as 16 bytes of REG_BINARY, the form the constructor loads. ASSERT_EQ needs
// a function returning void, and a failure leaves just this helper, not the calling test.
void StorePosition(HKEY hive, const Rect& r) {
    const std::int32_t data[4] = {r.left, r.top, r.right, r.bottom};
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(hive, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, "Position", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data), sizeof data),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

// The stored rectangle, or nothing when there is no 16-byte binary "Position".
std::vector<LONG> StoredPosition(HKEY hive) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(hive, kKey, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return {};
    // Twice the expected 16 bytes, so a value of up to 32 bytes is still read and then refused by
    // its size.
    std::int32_t data[8] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    const bool found =
        RegQueryValueExA(h, "Position", nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
    RegCloseKey(h);
    if (!found || type != REG_BINARY || size != 16)
        return {};
    return {data[0], data[1], data[2], data[3]};
}

// Searches all output since the last clear. To prove that a second call traces the same message
// again, clear the output in between.
bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

// Gives the tests a visible 200 by 100 popup on a single primary display whose work area is 1024
// by 738. The expected rectangles below depend on these numbers.
class CAutoPositionSizeTest : public PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::testing::ResetScreenLayoutForTesting(); // 1024 x 768, a 30-pixel task bar at the bottom
        telvio::win32::ClearDebugOutputForTesting();
        WNDCLASSA wc{};
        wc.lpfnWndProc = &DefWindowProcA;
        wc.lpszClassName = "TelvioPositionedPanel";
        // The result is not checked: if the class remains from an earlier test, registering fails
        // but the window can still be created from it.
        RegisterClassA(&wc);
        hwnd_ = CreateWindowExA(WS_EX_TOOLWINDOW, "TelvioPositionedPanel", "panel", WS_POPUP | WS_VISIBLE, 0, 0, 200,
                                100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd_, nullptr);
    }
    void TearDown() override {
        DestroyWindow(hwnd_);
        // Displays and task bar settings added by a test would otherwise carry over into whatever
        // runs next.
        telvio::testing::ResetScreenLayoutForTesting();
        PrefixTest::TearDown();
    }
    CWnd* Wnd() { return CWnd::FromHandle(hwnd_); }
    Rect WindowRect() {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        return Of(r);
    }
    // SetWindowPos wants width and height, so {40, 50, 240, 150} becomes a 200 by 100 window at
    // 40, 50.
    void Place(const Rect& r) { SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, 0); }

    HWND hwnd_ = nullptr;
};

// An object built with a rectangle also restores the size. In the first case the window grows to
// 300 by 200, while the returned rectangle is {100, 50, 300, 150}, still 200 by 100. In the
// second, 1100 is 76 past the right edge and 800 is 62 past the bottom, which gives 824, 638.
TEST_F(CAutoPositionSizeTest, TheStoredRectangleIsRestoredInsideTheWorkArea) {
    struct Case {
        const char* name;
        Rect stored, placed;
    } cases[] = {
        {"inside", {100, 50, 400, 250}, {100, 50, 400, 250}},
        {"under the task bar", {900, 700, 1100, 800}, {824, 638, 1024, 738}},
        {"above and left of the screen", {-40, -30, 160, 70}, {0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorePosition(HKEY_CURRENT_USER, c.stored);
        // The first case leaves the window at 300 by 200, so its size is reset here; the expected
        // result is computed from 200 by 100.
        Place({0, 0, 200, 100});
        CAutoPositionSize position(kKey, CRect(10, 10, 20, 20));
        const CRect result = position.CheckPositionSize(Wnd(), true);
        EXPECT_EQ(WindowRect(), c.placed);
        // The new top-left corner with the size the window had before.
        EXPECT_EQ(Of(result), (Rect{c.placed.left, c.placed.top, c.placed.left + 200, c.placed.top + 100}));
    }
}

TEST_F(CAutoPositionSizeTest, AKeepSizeWindowTakesOnlyTheStoredCorner) {
    {
        // Nothing stored: the default corner.
        CAutoPositionSize position(kKey, CPoint(30, 40));
        position.CheckPositionSize(Wnd(), true);
        EXPECT_EQ(WindowRect(), (Rect{30, 40, 230, 140}));
        // A default given as a point is held as an empty rectangle with both corners on that
        // point.
        EXPECT_EQ(Of(position.GetPositionSize()), (Rect{30, 40, 30, 40}));
    }
    // This has to follow the scope above, whose object writes its own position to the same key
    // when it is destroyed.
    StorePosition(HKEY_CURRENT_USER, {950, 20, 960, 30});
    CAutoPositionSize position(kKey, CPoint(30, 40));
    const CRect result = position.CheckPositionSize(Wnd(), true);
    // The stored 10 by 10 size is ignored. A 200-pixel window at 950 would end at 1150, so it
    // moves left by 126 to 824.
    EXPECT_EQ(WindowRect(), (Rect{824, 20, 1024, 120}));
    EXPECT_EQ(Of(result), (Rect{824, 20, 1024, 120}));
}

TEST_F(CAutoPositionSizeTest, APanelOnADisplayThatIsGoneComesToTheNearestOne) {
    const HMONITOR second = telvio::testing::AddMonitorForTesting({{1024, 0, 2048, 768}});
    ASSERT_NE(second, nullptr);
    StorePosition(HKEY_CURRENT_USER, {1500, 100, 1500, 100});
    {
        // With the stored display, the window follows the stored corner onto the second display.
        CAutoPositionSize position(kKey, CPoint(0, 0));
        position.CheckPositionSize(Wnd(), true);
        EXPECT_EQ(WindowRect(), (Rect{1500, 100, 1700, 200}));
        // Without it, the window's own display decides: back on the primary, the stored corner is pushed in.
        Place({10, 10, 210, 110});
        position.CheckPositionSize(Wnd(), false);
        EXPECT_EQ(WindowRect(), (Rect{824, 100, 1024, 200}));
    }
    // With the second display gone, asking for the stored display gives the same place as using
    // the window's own: x becomes 1024 - 200 = 824 and y stays 100.
    ASSERT_TRUE(telvio::testing::RemoveMonitorForTesting(second));
    Place({10, 10, 210, 110});
    CAutoPositionSize position(kKey, CPoint(0, 0));
    position.CheckPositionSize(Wnd(), true);
    EXPECT_EQ(WindowRect(), (Rect{824, 100, 1024, 200}));
}

TEST_F(CAutoPositionSizeTest, APopupGoesToTheCursorsDisplayAndOffTheTaskBar) {
    telvio::testing::MoveMouse(500, 700);
    CAutoPositionSize popup(true);
    // The requested bottom edge 760 is 22 below the bar's top at 738, so the window goes up from
    // 700 to 678.
    popup.CheckPositionSize(Wnd(), CRect(100, 700, 300, 760));
    EXPECT_EQ(WindowRect(), (Rect{100, 678, 300, 738})); // its bottom edge meets the task bar's top

    telvio::testing::TaskBarSetup autoHide;
    autoHide.autoHide = true;
    ASSERT_TRUE(telvio::testing::SetTaskBarForTesting(autoHide));
    popup.CheckPositionSize(Wnd(), CRect(100, 700, 300, 760));
    EXPECT_EQ(WindowRect(), (Rect{100, 700, 300, 760})); // not lifted

    ASSERT_NE(telvio::testing::AddMonitorForTesting({{1024, 0, 2048, 768}}), nullptr);
    // The cursor decides the display, not the rectangle: {100, 100, 300, 200} lies on the primary
    // one but is pushed to x 1024, the left edge of the second.
    telvio::testing::MoveMouse(1500, 300);
    popup.CheckPositionSize(Wnd(), CRect(100, 100, 300, 200));
    EXPECT_EQ(WindowRect(), (Rect{1024, 100, 1224, 200}));
    EXPECT_EQ(telvio::win32::DebugOutputForTesting().find("ERR: "), std::string::npos);
}

// The machine hive serves as a fallback for reading and is not written. UpdatePositionSize changes
// the held rectangle alone; the per-user value appears when the object goes out of scope.
TEST_F(CAutoPositionSizeTest, ThePositionIsWrittenPerUserAtDestruction) {
    StorePosition(HKEY_LOCAL_MACHINE, {1, 2, 3, 4});
    {
        CAutoPositionSize position(kKey, CRect(10, 10, 20, 20));
        EXPECT_EQ(Of(position.GetPositionSize()), (Rect{1, 2, 3, 4}));
        position.UpdatePositionSize(CRect(5, 6, 105, 206));
        EXPECT_EQ(Of(position.GetPositionSize()), (Rect{5, 6, 105, 206}));
        EXPECT_TRUE(StoredPosition(HKEY_CURRENT_USER).empty());
    }
    EXPECT_EQ(StoredPosition(HKEY_CURRENT_USER), (std::vector<LONG>{5, 6, 105, 206}));
    EXPECT_EQ(StoredPosition(HKEY_LOCAL_MACHINE), (std::vector<LONG>{1, 2, 3, 4}));
}

TEST_F(CAutoPositionSizeTest, WithoutPersistenceTheStoredRectangleIsRefused) {
    Place({40, 50, 240, 150});
    {
        CAutoPositionSize popup(false);
        EXPECT_EQ(Of(popup.CheckPositionSize(Wnd(), true)), (Rect{0, 0, 0, 0}));
        EXPECT_EQ(WindowRect(), (Rect{40, 50, 240, 150}));
        EXPECT_TRUE(Traced("CAutoPositionSize object created with no persistence parameters\n"));
        // Cleared after each refusal, so that the next check cannot be met by the previous call's
        // message.
        telvio::win32::ClearDebugOutputForTesting();
        popup.UpdatePositionSize(CRect(1, 1, 2, 2));
        EXPECT_TRUE(Traced("CAutoPositionSize object created with no persistence parameters\n"));
        telvio::win32::ClearDebugOutputForTesting();
        EXPECT_EQ(Of(popup.GetPositionSize()), (Rect{0, 0, 0, 0}));
        EXPECT_TRUE(Traced("CAutoPositionSize object created with no persistence parameters\n"));
        // A given rectangle needs no persistence; a window that is not a popup stays on its own display.
        popup.CheckPositionSize(Wnd(), CRect(-50, 100, 150, 200));
        EXPECT_EQ(WindowRect(), (Rect{0, 100, 200, 200}));
    }
    // With no key given, destruction has nowhere to write and leaves the user hive empty.
    EXPECT_TRUE(StoredPosition(HKEY_CURRENT_USER).empty());
}

} // namespace
