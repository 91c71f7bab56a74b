// The composited screen: windows in z-order through their regions, overlays through colour keys, screenshots.
#include "desktop/desktop.h"
#include "desktop/overlay.h"
#include "gdi/surface.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/debug.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace desktop = telvio::desktop;
namespace gdi = telvio::gdi;
namespace screen = telvio::testing;
namespace user = telvio::user;

namespace {

constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// A popup that paints itself in the colour kept in its user data, with its title in white.
LRESULT CALLBACK PaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        char title[64];
        int n = GetWindowTextA(hwnd, title, sizeof title);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, kWhite);
        TextOutA(dc, 60, 80, title, n);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_ERASEBKGND)
        return 1;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Paints a rectangle of the window through a DC of the program's own, outside any paint.
void FillThroughOwnDC(HWND hwnd, RECT r, COLORREF color) {
    HDC dc = GetDC(hwnd);
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    ReleaseDC(hwnd, dc);
}

HWND PaintedWindow(const char* title, RECT r, COLORREF color, bool rounded) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &PaintProc;
    wc.lpszClassName = "TelvioPainted";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "TelvioPainted", title, WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(color));
    if (rounded)
        SetWindowRgn(hwnd, CreateRoundRectRgn(0, 0, r.right - r.left + 1, r.bottom - r.top + 1, 40, 40), FALSE);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    return hwnd;
}

class DesktopTest : public telvio::testing::PrefixTest {};

TEST_F(DesktopTest, ScreenshotOfOverlappingRoundedWindowsWithText) {
    HWND lower = PaintedWindow("lower", RECT{100, 100, 400, 300}, kRed, true);
    HWND upper = PaintedWindow("Telvio", RECT{250, 200, 550, 400}, kBlue, true);
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    screen::PumpMessages();

    const std::string path = HostPath("screen.png");
    ASSERT_TRUE(screen::SaveScreenshot(path));
    std::shared_ptr<gdi::Surface> png = screen::LoadPng(path);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(png->Width(), 1024);
    ASSERT_EQ(png->Height(), 768);
    EXPECT_TRUE(screen::ImagesEqual(*png, *screen::CaptureScreen()));

    const auto at = [&](int x, int y) { return gdi::ColorFromPixel(png->Pixel(x, y)); };
    EXPECT_EQ(at(101, 101), desktop::BackgroundColor()); // cut off by the lower window's round corner
    EXPECT_EQ(at(150, 150), kRed);
    EXPECT_EQ(at(300, 250), kBlue); // the upper window covers the lower one
    EXPECT_EQ(at(251, 201), kRed);  // the lower window shows through the upper's corner
    EXPECT_EQ(at(548, 398), desktop::BackgroundColor());
    EXPECT_EQ(at(500, 750), desktop::TaskBarColor());
    const RECT text{250 + 60, 200 + 80, 250 + 200, 200 + 110};
    EXPECT_GT(screen::CountPixels(*png, kWhite, &text), 20);
    // Just the upper window: its own pixels, also where it is cut away.
    std::shared_ptr<gdi::Surface> window = screen::CaptureWindow(upper);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Width(), 300);
    EXPECT_EQ(screen::CountPixels(*window, kRed), 0);

    if (std::system("command -v identify >/dev/null 2>&1") == 0) {
        std::string cmd = "identify -format '%w %h' '" + path + "'";
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[64] = {};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        pclose(pipe);
        EXPECT_STREQ(line, "1024 768");
    }

    // Moving a window changes the screen; hiding it uncovers what lies beneath.
    ShowWindow(upper, SW_HIDE);
    EXPECT_EQ(screen::ScreenPixel(300, 250), kRed);
    DestroyWindow(upper);
    DestroyWindow(lower);
    EXPECT_EQ(screen::ScreenPixel(150, 150), desktop::BackgroundColor());
}

// A shown window is left out until it and its children have painted: a shaped window's outline does not show
// black, nor a child's place in a painted parent.
TEST_F(DesktopTest, AShownWindowAppearsWithItsFirstWholePaintAndNotBefore) {
    const RECT r{200, 150, 500, 350};
    HWND remote = PaintedWindow("", r, kRed, true); // painted at once; made again below to show it unpainted
    DestroyWindow(remote);
    remote =
        CreateWindowExA(0, "TelvioPainted", "", WS_POPUP, r.left, r.top, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(remote, nullptr);
    SetWindowLongPtrA(remote, GWLP_USERDATA, static_cast<LONG_PTR>(kRed));
    SetWindowRgn(remote, CreateRoundRectRgn(0, 0, 301, 201, 40, 40), FALSE);
    HWND key = CreateWindowExA(0, "TelvioPainted", "", WS_CHILD | WS_VISIBLE, 100, 60, 80, 50, remote, nullptr, nullptr,
                               nullptr);
    ASSERT_NE(key, nullptr);
    SetWindowLongPtrA(key, GWLP_USERDATA, static_cast<LONG_PTR>(kBlue));
    ShowWindow(remote, SW_SHOWNOACTIVATE);

    const auto unseen = [&](const char* when) {
        SCOPED_TRACE(when);
        std::shared_ptr<gdi::Surface> shot = screen::CaptureScreen();
        EXPECT_EQ(screen::CountPixels(*shot, RGB(0, 0, 0), &r), 0);
        EXPECT_EQ(screen::CountPixels(*shot, desktop::BackgroundColor(), &r), 300 * 200);
        EXPECT_TRUE(desktop::CoveredArea().empty()); // nor cut into the display window's shape
    };
    unseen("shown");
    SendMessageA(remote, WM_PAINT, 0, 0); // the frame paints, its key does not yet
    unseen("its key unpainted");
    screen::PumpMessages();
    EXPECT_EQ(screen::ScreenPixel(220, 250), kRed);
    EXPECT_EQ(screen::ScreenPixel(340, 240), kBlue);
    EXPECT_EQ(screen::ScreenPixel(201, 151), desktop::BackgroundColor()); // cut off by the round corner
    EXPECT_FALSE(desktop::CoveredArea().empty());

    // Shown again, it waits for its paint again; drawn into outside a paint (as a renderer draws its picture), it
    // shows at once, but not for a DC that only measured.
    ShowWindow(remote, SW_HIDE);
    ShowWindow(remote, SW_SHOWNOACTIVATE);
    unseen("shown again");
    HDC dc = GetDC(remote);
    SIZE extent{};
    GetTextExtentPoint32A(dc, "Telvio", 6, &extent);
    ReleaseDC(remote, dc);
    unseen("measured in");
    dc = GetDC(remote);
    const RECT all{0, 0, 300, 200};
    HBRUSH white = CreateSolidBrush(kWhite);
    FillRect(dc, &all, white);
    DeleteObject(white);
    ReleaseDC(remote, dc);
    EXPECT_EQ(screen::ScreenPixel(220, 250), kWhite);
    DestroyWindow(remote);
}

TEST_F(DesktopTest, OverlayShowsThroughTheColourKey) {
    HWND video = PaintedWindow("", RECT{200, 200, 520, 440}, kMagenta, false);
    screen::PumpMessages();
    auto frame = std::make_shared<gdi::Surface>(64, 48);
    frame->Fill(gdi::PixelFromColor(RGB(0, 200, 0)));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x)
            frame->Row(y)[x] = 0; // the left half black

    desktop::OverlaySetup setup;
    setup.surface = frame;
    setup.destination = RECT{180, 180, 540, 460}; // larger than the window
    setup.useDestinationKey = true;
    setup.destinationKey = kMagenta;
    const int id = desktop::AddOverlay(setup);
    ASSERT_GT(id, 0);
    EXPECT_EQ(screen::ScreenPixel(450, 300), RGB(0, 200, 0)); // key colour: the overlay
    EXPECT_EQ(screen::ScreenPixel(250, 300), RGB(0, 0, 0));
    EXPECT_EQ(screen::ScreenPixel(190, 300), desktop::BackgroundColor()); // no key outside the window

    setup.useSourceKey = true;
    setup.sourceKey = RGB(0, 0, 0); // the black half is transparent now
    ASSERT_TRUE(desktop::UpdateOverlay(id, setup));
    EXPECT_EQ(screen::ScreenPixel(250, 300), kMagenta);
    EXPECT_EQ(screen::ScreenPixel(450, 300), RGB(0, 200, 0));

    ASSERT_TRUE(desktop::RemoveOverlay(id));
    EXPECT_FALSE(desktop::RemoveOverlay(id));
    EXPECT_EQ(screen::ScreenPixel(450, 300), kMagenta);
    setup.surface = nullptr;
    EXPECT_EQ(desktop::AddOverlay(setup), 0);
    DestroyWindow(video);
}

TEST_F(DesktopTest, ScreenFollowsTheMonitors) {
    // A second monitor left of the primary: the screen image starts at its left edge.
    ASSERT_TRUE(screen::SetScreenLayoutForTesting(
        {screen::MonitorSetup{RECT{0, 0, 1024, 768}}, screen::MonitorSetup{RECT{-800, 0, 0, 600}}}));
    std::shared_ptr<gdi::Surface> screen = desktop::Composite();
    EXPECT_EQ(screen->Width(), 1824);
    EXPECT_EQ(desktop::ScreenOrigin().x, -800);
    HWND left = PaintedWindow("", RECT{-700, 100, -500, 300}, kBlue, false);
    screen::PumpMessages();
    EXPECT_EQ(screen::ScreenPixel(-600, 200), kBlue);
    EXPECT_EQ(gdi::ColorFromPixel(desktop::Composite()->Pixel(200, 200)), kBlue);
    DestroyWindow(left);
    screen::ResetScreenLayoutForTesting();
    EXPECT_EQ(desktop::Composite()->Width(), 1024);
    EXPECT_EQ(screen::ScreenPixel(-600, 200), CLR_INVALID);
}

// What the display window of this process shows: the windows (through their regions), not the background nor
// the task bar, so that other programs' windows show through the rest.
TEST_F(DesktopTest, CoveredAreaIsTheWindowsThroughTheirRegions) {
    const auto area = [] {
        long pixels = 0;
        for (const RECT& r : desktop::CoveredArea())
            pixels += static_cast<long>(r.right - r.left) * (r.bottom - r.top);
        return pixels;
    };
    const auto covers = [](POINT p) {
        for (const RECT& r : desktop::CoveredArea())
            if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom)
                return true;
        return false;
    };
    EXPECT_EQ(area(), 0);
    HWND square = PaintedWindow("", RECT{10, 10, 110, 60}, kRed, false);
    HWND rounded = PaintedWindow("", RECT{300, 200, 500, 400}, kBlue, true);
    HWND offScreen = PaintedWindow("", RECT{1000, 700, 1100, 800}, kBlue, false); // partly past the screen
    screen::PumpMessages();
    EXPECT_TRUE(covers({10, 10}));
    EXPECT_TRUE(covers({109, 59}));
    EXPECT_FALSE(covers({110, 10}));
    EXPECT_TRUE(covers({400, 300}));
    EXPECT_FALSE(covers({301, 201})); // cut away by the round corner
    EXPECT_TRUE(covers({1020, 750}));
    EXPECT_FALSE(covers({5, 750})); // the task bar is the desktop's
    const long shown = area();
    EXPECT_GT(shown, 100 * 50 + 190 * 190);
    EXPECT_LT(shown, 100 * 50 + 200 * 200 + 24 * 68 + 1);
    ShowWindow(rounded, SW_HIDE);
    EXPECT_FALSE(covers({400, 300}));
    DestroyWindow(rounded);
    DestroyWindow(square);
    DestroyWindow(offScreen);
    EXPECT_EQ(area(), 0);
}

// The task bar stays above ordinary windows, but goes beneath a window that covers its whole monitor.
TEST_F(DesktopTest, TaskBarGoesBeneathAFullScreenWindow) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &bar));
    const POINT inBar{bar.rc.left + 50, (bar.rc.top + bar.rc.bottom) / 2};
    HWND low = PaintedWindow("", RECT{0, 600, 400, 768}, kRed, false);
    screen::PumpMessages();
    EXPECT_EQ(screen::ScreenPixel(inBar.x, inBar.y), desktop::TaskBarColor());
    HWND full = PaintedWindow("", RECT{0, 0, 1024, 768}, kBlue, false);
    screen::PumpMessages();
    EXPECT_EQ(screen::ScreenPixel(inBar.x, inBar.y), kBlue);
    SetWindowPos(full, nullptr, 0, 0, 1024, 700, SWP_NOMOVE | SWP_NOZORDER);
    screen::PumpMessages();
    EXPECT_EQ(screen::ScreenPixel(inBar.x, inBar.y), desktop::TaskBarColor());
    DestroyWindow(full);
    DestroyWindow(low);
}

// The bar's place is asked again when the prefix's layout changes, not kept from the first composite.
TEST_F(DesktopTest, TheTaskBarIsDrawnWhereTheLayoutPutsItNow) {
    const POINT bottom{600, 768 - 15}, top{600, 15};
    EXPECT_EQ(screen::ScreenPixel(bottom.x, bottom.y), desktop::TaskBarColor());
    EXPECT_EQ(screen::ScreenPixel(top.x, top.y), desktop::BackgroundColor());
    screen::TaskBarSetup atTop;
    atTop.edge = ABE_TOP;
    ASSERT_TRUE(screen::SetTaskBarForTesting(atTop));
    EXPECT_EQ(screen::ScreenPixel(top.x, top.y), desktop::TaskBarColor());
    EXPECT_EQ(screen::ScreenPixel(bottom.x, bottom.y), desktop::BackgroundColor());
    screen::ResetScreenLayoutForTesting();
    EXPECT_EQ(screen::ScreenPixel(bottom.x, bottom.y), desktop::TaskBarColor());
    EXPECT_EQ(screen::ScreenPixel(top.x, top.y), desktop::BackgroundColor());
}

// Damage: only what windows and overlays report is composited again, and with the check on every step leaves the
// screen as a whole composite would. A pixel put straight into the screen image where nothing changed stays, and
// a write into a window's pixels that nothing reports is what the check catches.
TEST_F(DesktopTest, ComposesOnlyWhatChangedAndTheCheckFindsNothingUnreported) {
    ::unsetenv("TELVIO_DESKTOP_DAMAGE_CHECK"); // the failure made on purpose below does not end the test
    desktop::SetDamageCheckForTesting(true);
    const std::uint32_t failures = desktop::DamageCheckFailuresForTesting();
    HWND a = PaintedWindow("a", RECT{100, 100, 400, 300}, kRed, true);
    HWND b = PaintedWindow("b", RECT{300, 200, 600, 450}, kBlue, false);
    screen::PumpMessages();
    desktop::Composite();
    auto frame = std::make_shared<gdi::Surface>(32, 24);
    frame->Fill(gdi::PixelFromColor(RGB(0, 200, 0)));
    desktop::OverlaySetup setup;
    setup.surface = frame;
    setup.destination = RECT{320, 220, 480, 340};
    setup.useDestinationKey = true;
    setup.destinationKey = kBlue;
    int overlay = 0;
    const struct {
        const char* step;
        std::function<void()> change;
    } steps[] = {
        {"paint",
         [&] {
             FillThroughOwnDC(a, RECT{20, 30, 60, 50}, kMagenta);
         }},
        {"move", [&] { SetWindowPos(b, nullptr, 350, 250, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); }},
        {"size", [&] { SetWindowPos(a, nullptr, 0, 0, 300, 260, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); }},
        {"raise", [&] { SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }},
        {"region", [&] { SetWindowRgn(a, CreateEllipticRgn(0, 0, 300, 260), TRUE); }},
        {"overlay", [&] { overlay = desktop::AddOverlay(setup); }},
        {"new pixels",
         [&] {
             {
                 auto lock = gdi::LockGdi();
                 frame->Fill(gdi::PixelFromColor(RGB(200, 200, 0)));
             }
             desktop::OverlayChanged(overlay);
         }},
        {"overlay moved",
         [&] {
             setup.destination = RECT{360, 260, 520, 380};
             desktop::UpdateOverlay(overlay, setup);
         }},
        {"window over the overlay", [&] { SetWindowPos(a, nullptr, 300, 240, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }},
        {"hide", [&] { ShowWindow(b, SW_HIDE); }},
        {"overlay gone", [&] { desktop::RemoveOverlay(overlay); }},
        {"destroy", [&] { DestroyWindow(a); }},
    };
    for (const auto& step : steps) {
        step.change();
        screen::PumpMessages();
        const std::uint32_t generation = desktop::CompositeGeneration();
        desktop::Composite();
        EXPECT_NE(desktop::CompositeGeneration(), generation) << step.step;
        EXPECT_EQ(desktop::DamageCheckFailuresForTesting(), failures) << step.step;
        // Nothing changed since: nothing is composited.
        const std::uint32_t settled = desktop::CompositeGeneration();
        desktop::Composite();
        EXPECT_EQ(desktop::CompositeGeneration(), settled) << step.step;
    }
    // Only the damage is composited: a pixel put straight into the screen image, where nothing changes, stays.
    desktop::SetDamageCheckForTesting(false);
    ShowWindow(b, SW_SHOW);
    screen::PumpMessages();
    desktop::Composite();
    // A marker in the screen image, far from anything that changes below.
    const POINT marker{900, 50};
    // The desktop's lock before GDI's, as the drivers take them.
    const std::shared_ptr<gdi::Surface> image = desktop::ScreenImage();
    {
        auto lock = gdi::LockGdi();
        image->Row(marker.y)[marker.x] = gdi::PixelFromColor(kWhite);
    }
    const auto markerStays = [&] {
        auto lock = gdi::LockGdi();
        return image->Pixel(marker.x, marker.y) == gdi::PixelFromColor(kWhite);
    };
    desktop::ScreenChanged(RECT{0, 0, 800, 700});
    desktop::Composite();
    EXPECT_TRUE(markerStays());
    // That pixel is what a full composite would not show: the check catches it.
    desktop::SetDamageCheckForTesting(true);
    desktop::ScreenChanged(RECT{0, 0, 10, 10});
    desktop::Composite();
    EXPECT_EQ(desktop::DamageCheckFailuresForTesting(), failures + 1);
    desktop::SetDamageCheckForTesting(false);
    DestroyWindow(b);
}

// The compositor keeps the window manager's snapshot of the windows while nothing in it changed: each change a
// window can make is seen by the next composite (a new snapshot and the screen showing it), painting is seen
// without one, and a composite with nothing changed takes none.
TEST_F(DesktopTest, TheWindowsAreReadAgainOnlyAfterAChange) {
    const COLORREF background = desktop::BackgroundColor();
    constexpr COLORREF kGreen = RGB(0, 160, 0);
    HWND a = PaintedWindow("", RECT{100, 100, 300, 300}, kRed, false);
    HWND b = PaintedWindow("", RECT{200, 200, 400, 400}, kBlue, false);
    HWND c = nullptr;
    screen::PumpMessages();
    desktop::Composite();
    const POINT both{250, 250}, onlyA{110, 110}, cornerOfA{150, 150}, movedB{550, 250}, atC{650, 550};
    const struct {
        const char* step;
        std::function<void()> change;
        POINT probe;
        COLORREF shows;
        bool snapshot; // a change the windows' snapshot holds
    } steps[] = {
        {"create",
         [&] {
             c = PaintedWindow("", RECT{600, 500, 700, 600}, kGreen, false);
         },
         atC, kGreen, true},
        {"paint",
         [&] {
             FillThroughOwnDC(b, RECT{40, 40, 60, 60}, kMagenta);
         },
         both, kMagenta, false},
        {"raise", [&] { SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }, both, kRed,
         true},
        {"topmost", [&] { SetWindowPos(b, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); }, both,
         kMagenta, true},
        {"hide", [&] { ShowWindow(b, SW_HIDE); }, both, kRed, true},
        {"show", [&] { ShowWindow(b, SW_SHOWNA); }, both, kBlue, true}, // painted again
        {"move", [&] { SetWindowPos(b, nullptr, 500, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); }, both,
         kRed, true},
        {"size", [&] { SetWindowPos(a, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); }, both,
         background, true},
        {"style", [&] { SetWindowLongA(a, GWL_STYLE, GetWindowLongA(a, GWL_STYLE) | WS_DISABLED); }, onlyA, kRed, true},
        {"style that hides", [&] { SetWindowLongA(c, GWL_STYLE, GetWindowLongA(c, GWL_STYLE) & ~WS_VISIBLE); }, atC,
         background, true},
        {"ex-style", [&] { SetWindowLongA(a, GWL_EXSTYLE, GetWindowLongA(a, GWL_EXSTYLE) | WS_EX_TOOLWINDOW); }, onlyA,
         kRed, true},
        {"owner", [&] { SetWindowLongPtrA(c, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(a)); }, onlyA, kRed, true},
        {"text", [&] { SetWindowTextA(a, "renamed"); }, onlyA, kRed, true},
        {"enable", [&] { EnableWindow(a, TRUE); }, onlyA, kRed, true},
        {"region", [&] { SetWindowRgn(a, CreateRectRgn(0, 0, 20, 20), TRUE); }, cornerOfA, background, true},
        {"parent", [&] { SetParent(b, a); }, movedB, background, true},
        {"minimise", [&] { ShowWindow(a, SW_MINIMIZE); }, onlyA, background, true},
        {"destroy",
         [&] {
             SetWindowLongA(c, GWL_STYLE, GetWindowLongA(c, GWL_STYLE) | WS_VISIBLE);
             screen::ScreenPixel(atC.x, atC.y);
             DestroyWindow(c);
         },
         atC, background, true},
    };
    for (const auto& step : steps) {
        const std::uint64_t before = desktop::WindowSnapshotsForTesting();
        step.change();
        screen::PumpMessages();
        EXPECT_EQ(screen::ScreenPixel(step.probe.x, step.probe.y), step.shows) << step.step;
        EXPECT_EQ(desktop::WindowSnapshotsForTesting() > before, step.snapshot) << step.step;
        const std::uint64_t settled = desktop::WindowSnapshotsForTesting();
        desktop::Composite();
        EXPECT_EQ(desktop::WindowSnapshotsForTesting(), settled) << step.step << ": nothing changed";
    }
    DestroyWindow(a);
}

// A window moved while a composite is under way, after it read the windows, is composited by the next look at
// the screen: the screen is not left showing it where it was (the display window would freeze).
TEST_F(DesktopTest, AWindowMovedDuringACompositeIsCompositedNext) {
    HWND a = PaintedWindow("", RECT{100, 100, 200, 200}, kRed, false);
    screen::PumpMessages();
    desktop::Composite();
    SetWindowPos(a, nullptr, 300, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    int moves = 0;
    desktop::SetWindowsReadHookForTesting([&] {
        if (moves++ == 0)
            SetWindowPos(a, nullptr, 500, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
    // Looked at as the display window does: the screen, composited again only when something changed.
    const auto shown = [](int x, int y) {
        std::shared_ptr<gdi::Surface> image = desktop::Screen();
        const POINT origin = desktop::ScreenOrigin();
        auto lock = gdi::LockGdi();
        return gdi::ColorFromPixel(image->Pixel(x - origin.x, y - origin.y));
    };
    shown(0, 0); // the composite during which the window moves on
    desktop::SetWindowsReadHookForTesting(nullptr);
    EXPECT_EQ(moves, 1);
    EXPECT_EQ(shown(550, 150), kRed);
    EXPECT_EQ(shown(350, 150), desktop::BackgroundColor());
    DestroyWindow(a);
}

// A minimised window gets a button on the task bar, with its title; a click on it restores the window and brings
// it to the front, and the button goes. Two minimised windows stand side by side in the order they went.
TEST_F(DesktopTest, AMinimisedWindowHasATaskBarButtonThatRestoresIt) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &bar));
    HWND first = PaintedWindow("Telvio", RECT{100, 100, 400, 300}, kRed, false);
    HWND second = PaintedWindow("Scheduler", RECT{200, 150, 500, 350}, kBlue, false);
    HWND tool = PaintedWindow("tool", RECT{300, 200, 400, 260}, kBlue, false);
    SetWindowLongA(tool, GWL_EXSTYLE, GetWindowLongA(tool, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
    for (HWND w : {first, tool, second})
        ShowWindow(w, SW_MINIMIZE);
    screen::PumpMessages();
    HWND buttons = desktop::TaskButtonsWindowForTesting();
    ASSERT_NE(buttons, nullptr);
    ASSERT_TRUE(IsWindowVisible(buttons));
    RECT row{};
    GetWindowRect(buttons, &row);
    EXPECT_GE(row.top, bar.rc.top);
    EXPECT_LE(row.bottom, bar.rc.bottom);
    EXPECT_GE(row.left, bar.rc.left);
    const LONG width = row.right - row.left;
    EXPECT_GT(width, 200) << "two buttons (the tool window has none)";
    EXPECT_LT(width, 400);

    // The first button is Telvio's: a click there restores it, in front, and leaves the other's button.
    const POINT onFirst{row.left + 20, (row.top + row.bottom) / 2};
    screen::Click(onFirst.x, onFirst.y);
    screen::PumpMessages();
    EXPECT_FALSE(IsIconic(first));
    EXPECT_TRUE(IsIconic(second));
    EXPECT_EQ(GetActiveWindow(), first);
    EXPECT_EQ(screen::ScreenPixel(150, 150), kRed);
    RECT after{};
    GetWindowRect(buttons, &after);
    EXPECT_LT(after.right - after.left, width - 100) << "the restored window's button stayed";

    // The last one restored: the row goes.
    screen::Click(after.left + 20, (after.top + after.bottom) / 2);
    screen::PumpMessages();
    EXPECT_FALSE(IsIconic(second));
    EXPECT_FALSE(IsWindowVisible(buttons));
    for (HWND w : {first, second, tool})
        DestroyWindow(w);
}

} // namespace

// SDL's video start-up on Linux connects to the session bus, whose library keeps a buffer the leak checker
// counts at exit; it is the outside library's, not ours. A display that went away is not closed (its connection is
// gone, and closing would talk to it), so a program of the session tests that lost its display ends with SDL's
// window and event state still held.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}
// The EGL loader SDL's video start-up opens locks mutexes made statically in that uninstrumented library, which
// the thread checker takes for invalid ones.
extern "C" const char* __tsan_default_suppressions() {
    return "mutex:libEGL.so.1\n";
}

// The window on a display, through SDL's offscreen driver: it opens at the virtual screen's size when the first
// window shows, follows the monitors, presents again when the screen changes, and a close of it asks the
// program's main window to close.
namespace {

HWND g_closed = nullptr;

LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        g_closed = hwnd;
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Handles messages until the condition holds or ten seconds went by: the display window runs on its own thread
// in real time.
template <class Condition> bool WaitFor(Condition condition) {
    const auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        screen::PumpMessages();
    }
    return true;
}

} // namespace

class DisplayWindowTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        g_closed = nullptr; // the main window a close reached is each test's own
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ::setenv("DISPLAY", ":telvio-offscreen", 1);
        ::unsetenv("TELVIO_DISPLAY");
    }
    void TearDown() override {
        ::setenv("TELVIO_DISPLAY", "none", 1);
        PrefixTest::TearDown();
    }
};

TEST_F(DisplayWindowTest, ShowsTheScreenFollowsItAndClosingItClosesTheMainWindow) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &MainProc;
    wc.lpszClassName = "TelvioMainFrame";
    RegisterClassA(&wc);
    // The program's hidden frame, and its window on the screen owned by it.
    HWND frame = CreateWindowExA(0, "TelvioMainFrame", "Frame", WS_POPUP, -10000, -10000, 10, 10, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    WNDCLASSA painted{};
    painted.lpfnWndProc = &PaintProc;
    painted.lpszClassName = "TelvioPainted";
    RegisterClassA(&painted);
    HWND shown =
        CreateWindowExA(0, "TelvioPainted", "Telvio", WS_POPUP, 100, 100, 300, 200, frame, nullptr, nullptr, nullptr);
    ASSERT_NE(shown, nullptr);
    SetWindowLongPtrA(shown, GWLP_USERDATA, static_cast<LONG_PTR>(kBlue));
    ShowWindow(shown, SW_SHOW);
    EXPECT_EQ(desktop::MainWindowForClose(), frame);
    if (!WaitFor([] { return desktop::HasDisplayWindow() && desktop::DisplayWindowFramesForTesting() > 0; }))
        GTEST_SKIP() << "SDL's offscreen video driver is not available";
    EXPECT_EQ(desktop::DisplayWindowSizeForTesting().cx, 1024);
    EXPECT_EQ(desktop::DisplayWindowSizeForTesting().cy, 768);

    // A change of the screen is presented again; a second monitor widens the window.
    const std::uint32_t frames = desktop::DisplayWindowFramesForTesting();
    SetWindowPos(shown, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_TRUE(WaitFor([&] { return desktop::DisplayWindowFramesForTesting() > frames; }));
    ASSERT_TRUE(screen::SetScreenLayoutForTesting(
        {screen::MonitorSetup{RECT{0, 0, 1024, 768}}, screen::MonitorSetup{RECT{1024, 0, 1824, 600}}}));
    EXPECT_TRUE(WaitFor([] { return desktop::DisplayWindowSizeForTesting().cx == 1824; }));

    desktop::CloseDisplayWindowForTesting();
    EXPECT_TRUE(WaitFor([&] { return g_closed != nullptr; }));
    EXPECT_EQ(g_closed, frame);
    DestroyWindow(shown);
    DestroyWindow(frame);
    screen::ResetScreenLayoutForTesting();
}

// Keys from the display: every key of the keyboard has its virtual key, and what the keyboard's layout types
// comes as text, which the edit controls read as characters (so a layout that types "-" on the US "/" key
// gives "-").
TEST_F(DisplayWindowTest, TypedTextReachesAnEditControl) {
    WNDCLASSA painted{};
    painted.lpfnWndProc = &PaintProc;
    painted.lpszClassName = "TelvioPainted";
    RegisterClassA(&painted);
    HWND frame = CreateWindowExA(0, "TelvioPainted", "Typing", WS_POPUP | WS_VISIBLE, 100, 100, 400, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 380, 24, frame, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    SetForegroundWindow(frame);
    SetFocus(edit);
    if (!WaitFor([] { return desktop::HasDisplayWindow() && desktop::DisplayWindowFramesForTesting() > 0; }))
        GTEST_SKIP() << "SDL's offscreen video driver is not available";

    struct Press {
        SDL_Keycode key;
        const char* text; // what the layout types; null for a key that types nothing
    };
    const Press presses[] = {
        {SDLK_b, "b"},         {SDLK_a, "a"},          {SDLK_d, "d"},     {SDLK_PERIOD, "."},     {SDLK_v, "v"},
        {SDLK_p, "p"},         {SDLK_f, "f"},          {SDLK_SPACE, " "}, {SDLK_LSHIFT, nullptr}, {SDLK_c, "C"},
        {SDLK_SEMICOLON, ":"}, {SDLK_BACKSLASH, "\\"}, {SDLK_2, "2"},     {SDLK_9, "9"},          {SDLK_PERIOD, "."},
        {SDLK_9, "9"},         {SDLK_7, "7"},          {SDLK_SLASH, "-"}, {SDLK_e, "\xC3\xA9"}, // e acute, from UTF-8
    };
    for (const Press& press : presses) {
        SDL_Event events[3] = {};
        int count = 0;
        events[count].type = SDL_KEYDOWN;
        events[count].key.state = SDL_PRESSED;
        events[count++].key.keysym.sym = press.key;
        if (press.text) {
            events[count].type = SDL_TEXTINPUT;
            std::snprintf(events[count++].text.text, sizeof events[0].text.text, "%s", press.text);
        }
        if (press.key != SDLK_LSHIFT) {
            events[count].type = SDL_KEYUP;
            events[count].key.state = SDL_RELEASED;
            events[count++].key.keysym.sym = press.key;
        }
        // One key's events arrive together, as the display sends them.
        ASSERT_EQ(SDL_PeepEvents(events, count, SDL_ADDEVENT, 0, 0), count);
    }
    const std::string expected = "bad.vpf C:\\29.97-\xE9";
    const auto text = [&] {
        char buffer[128] = {};
        GetWindowTextA(edit, buffer, sizeof buffer);
        return std::string(buffer);
    };
    EXPECT_TRUE(WaitFor([&] { return text() == expected; })) << text();
    DestroyWindow(frame);
}

// An input method hands a key's text on after the key itself: the character comes once, from the text.
TEST_F(DisplayWindowTest, TextThatComesAfterItsKeyIsTypedOnce) {
    HWND frame = CreateWindowExA(0, "STATIC", "Late text", WS_POPUP | WS_VISIBLE, 100, 100, 400, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    HWND edit = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10, 380, 24, frame, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    SetForegroundWindow(frame);
    SetFocus(edit);
    if (!WaitFor([] { return desktop::HasDisplayWindow() && desktop::DisplayWindowFramesForTesting() > 0; }))
        GTEST_SKIP() << "SDL's offscreen video driver is not available";
    const auto text = [&] {
        char buffer[64] = {};
        GetWindowTextA(edit, buffer, sizeof buffer);
        return std::string(buffer);
    };
    const auto settle = [] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < end) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            screen::PumpMessages();
        }
    };
    for (const char* typed : {"x", "y"}) {
        SDL_Event key[2] = {};
        key[0].type = SDL_KEYDOWN;
        key[0].key.state = SDL_PRESSED;
        key[0].key.keysym.sym = typed[0] == 'x' ? SDLK_x : SDLK_y;
        key[1] = key[0];
        key[1].type = SDL_KEYUP;
        key[1].key.state = SDL_RELEASED;
        ASSERT_EQ(SDL_PeepEvents(key, 2, SDL_ADDEVENT, 0, 0), 2);
        settle(); // the display has handled the key before its text comes
        SDL_Event late{};
        late.type = SDL_TEXTINPUT;
        std::snprintf(late.text.text, sizeof late.text.text, "%s", typed);
        ASSERT_EQ(SDL_PeepEvents(&late, 1, SDL_ADDEVENT, 0, 0), 1);
        settle();
    }
    EXPECT_EQ(text(), "xy");
    DestroyWindow(frame);
}

// The keyboard's media keys from the display reach the focused window as its program's commands.
LRESULT CALLBACK CommandProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_APPCOMMAND) {
        auto* seen = reinterpret_cast<std::vector<int>*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        seen->push_back(GET_APPCOMMAND_LPARAM(lParam));
        return TRUE;
    }
    return PaintProc(hwnd, msg, wParam, lParam);
}

TEST_F(DisplayWindowTest, MediaKeysBecomeCommandsOfTheFocusedWindow) {
    WNDCLASSA commands{};
    commands.lpfnWndProc = &CommandProc;
    commands.lpszClassName = "TelvioCommands";
    RegisterClassA(&commands);
    std::vector<int> seen;
    HWND frame = CreateWindowExA(0, "TelvioCommands", "Commands", WS_POPUP | WS_VISIBLE, 100, 100, 400, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    SetWindowLongPtrA(frame, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&seen));
    SetForegroundWindow(frame);
    SetFocus(frame);
    if (!WaitFor([] { return desktop::HasDisplayWindow() && desktop::DisplayWindowFramesForTesting() > 0; }))
        GTEST_SKIP() << "SDL's offscreen video driver is not available";
    const SDL_Keycode keys[] = {SDLK_AUDIONEXT, SDLK_AUDIOPREV, SDLK_AUDIOSTOP, SDLK_AUDIOPLAY,
                                SDLK_AUDIOMUTE, SDLK_VOLUMEUP,  SDLK_VOLUMEDOWN};
    for (SDL_Keycode key : keys) {
        SDL_Event events[2] = {};
        events[0].type = SDL_KEYDOWN;
        events[0].key.state = SDL_PRESSED;
        events[0].key.keysym.sym = key;
        events[1].type = SDL_KEYUP;
        events[1].key.state = SDL_RELEASED;
        events[1].key.keysym.sym = key;
        ASSERT_EQ(SDL_PeepEvents(events, 2, SDL_ADDEVENT, 0, 0), 2);
    }
    const std::vector<int> expected = {
        APPCOMMAND_MEDIA_NEXTTRACK, APPCOMMAND_MEDIA_PREVIOUSTRACK, APPCOMMAND_MEDIA_STOP, APPCOMMAND_MEDIA_PLAY_PAUSE,
        APPCOMMAND_VOLUME_MUTE,     APPCOMMAND_VOLUME_UP,           APPCOMMAND_VOLUME_DOWN};
    EXPECT_TRUE(WaitFor([&] { return seen.size() >= expected.size(); })) << seen.size();
    EXPECT_EQ(seen, expected);
    DestroyWindow(frame);
}

// A program that shows a window and ends at once: the display's thread is stopped before the exit handlers
// unload what it uses, so every run ends cleanly.
TELVIO_CHILD_MAIN(show_and_end) {
    HWND window = CreateWindowExA(0, "STATIC", "Shown", WS_POPUP | WS_VISIBLE, 50, 50, 200, 100, nullptr, nullptr,
                                  nullptr, nullptr);
    if (!window)
        return 2;
    UpdateWindow(window);
    return 0;
}

TEST_F(DisplayWindowTest, AProgramThatEndsRightAfterShowingAWindowEndsCleanly) {
    for (int run = 0; run < 20; ++run) {
        HANDLE child = screen::StartChild("show_and_end");
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0) << "run " << run;
        DWORD code = 99;
        GetExitCodeProcess(child, &code);
        CloseHandle(child);
        ASSERT_EQ(code, 0u) << "run " << run;
    }
}

// The path the screen takes to the display is chosen when the window opens and said in the debugger output:
// the window surface unless the machine has a graphics processor whose GL proves faster, or the forced one.
TEST_F(DisplayWindowTest, TheUploadPathIsChosenWhenTheWindowOpensAndSaid) {
    const bool gpu = std::filesystem::exists("/dev/dri");
    ::setenv("TELVIO_DISPLAY_UPLOAD", gpu ? "surface" : "", 1);
    telvio::win32::ClearDebugOutputForTesting();
    HWND shown = PaintedWindow("Shown", RECT{100, 100, 400, 300}, kBlue, false);
    if (!WaitFor([] { return desktop::HasDisplayWindow() && desktop::DisplayWindowFramesForTesting() > 0; }))
        GTEST_SKIP() << "SDL's offscreen video driver is not available";
    const std::string said = telvio::win32::DebugOutputForTesting();
    EXPECT_NE(said.find(gpu ? "display: screen uploaded through the window surface (forced)"
                            : "display: screen uploaded through the window surface (no graphics processor)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("renderer"), std::string::npos) << "no renderer was tried: " << said;
    ::unsetenv("TELVIO_DISPLAY_UPLOAD");
    DestroyWindow(shown);
}

// The display is sent what changed and nothing else: a paint inside one window sends the tiles it touched, a
// move sends the window's old and new place and nothing of another window, and while nothing changes nothing
// is presented.
TEST_F(DisplayWindowTest, PresentsOnlyWhatChangedAndNothingWhileNothingChanges) {
    HWND moving = PaintedWindow("Moving", RECT{100, 100, 400, 300}, kBlue, false);
    HWND still = PaintedWindow("Still", RECT{600, 400, 800, 550}, kRed, false);
    if (!WaitFor([] { return desktop::HasDisplayWindow() && desktop::DisplayWindowFramesForTesting() > 0; }))
        GTEST_SKIP() << "SDL's offscreen video driver is not available";
    // Settled: both windows painted and the screen they make presented, however late a loaded machine gets there.
    ASSERT_TRUE(WaitFor([&] {
        if (GetUpdateRect(moving, nullptr, FALSE) || GetUpdateRect(still, nullptr, FALSE))
            return false;
        desktop::Screen();
        const std::uint32_t composed = desktop::CompositeGeneration();
        return static_cast<std::int32_t>(desktop::DisplayWindowPresentedGenerationForTesting() - composed) >= 0;
    }));
    const std::uint32_t settled = desktop::DisplayWindowFramesForTesting();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 300, QS_ALLINPUT);
    screen::PumpMessages();
    EXPECT_EQ(desktop::DisplayWindowFramesForTesting(), settled) << "presented while nothing changed";
    std::uint32_t frames = settled;

    // A paint of 40 x 30 pixels at (610,410): that rectangle alone.
    HDC dc = GetDC(still);
    const RECT painted{10, 10, 50, 40};
    HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
    FillRect(dc, &painted, green);
    DeleteObject(green);
    ReleaseDC(still, dc);
    ASSERT_TRUE(WaitFor([&] { return desktop::DisplayWindowFramesForTesting() > frames; }));
    std::vector<RECT> changes = desktop::DisplayWindowLastChangesForTesting();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].left, 610);
    EXPECT_EQ(changes[0].top, 410);
    EXPECT_EQ(changes[0].right, 650);
    EXPECT_EQ(changes[0].bottom, 440);

    // A move: the old and the new place, nothing near the other window.
    frames = desktop::DisplayWindowFramesForTesting();
    SetWindowPos(moving, nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(WaitFor([&] { return desktop::DisplayWindowFramesForTesting() > frames; }));
    changes = desktop::DisplayWindowLastChangesForTesting();
    ASSERT_FALSE(changes.empty());
    RECT bounds = changes[0];
    for (const RECT& r : changes) {
        EXPECT_TRUE(r.right <= 600 || r.bottom <= 400) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
        UnionRect(&bounds, &bounds, &r);
    }
    EXPECT_LE(bounds.left, 100);
    EXPECT_LE(bounds.top, 100);
    EXPECT_GE(bounds.right, 450);
    EXPECT_GE(bounds.bottom, 320);
    DestroyWindow(moving);
    DestroyWindow(still);
}
