// Painting: update regions, WM_PAINT and WM_ERASEBKGND, DC clipping by children, siblings and window regions.
#include "UserTestSupport.h"

#include "win32/clock.h"
#include "win32/thread.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace usertest;

namespace {

const COLORREF kRed = RGB(255, 0, 0);
const COLORREF kBlue = RGB(0, 0, 255);

void Fill(HWND hwnd, COLORREF color, bool window = false) {
    HDC dc = window ? GetWindowDC(hwnd) : GetDC(hwnd);
    HBRUSH brush = CreateSolidBrush(color);
    RECT r{0, 0, 1000, 1000};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    ReleaseDC(hwnd, dc);
}

} // namespace

TEST(Painting, ShowingPaintsOnceWithTheClassBrushAndValidationStopsIt) {
    HBRUSH blue = CreateSolidBrush(kBlue);
    RegisterClassOnce("Painted", 0, blue);
    HWND w = Make("Painted", WS_POPUP | WS_VISIBLE, {0, 0, 100, 80});
    Pump();
    EXPECT_EQ(Count(w, WM_ERASEBKGND), 1);
    EXPECT_EQ(Count(w, WM_PAINT), 1);
    EXPECT_EQ(SurfacePixel(w, 50, 40), kBlue);

    RECT part{10, 10, 20, 20}, upd{};
    InvalidateRect(w, &part, FALSE);
    EXPECT_TRUE(GetUpdateRect(w, &upd, FALSE));
    EXPECT_TRUE(EqualRect(&upd, &part));
    RECT more{30, 30, 40, 40};
    InvalidateRect(w, &more, FALSE);
    GetUpdateRect(w, &upd, FALSE);
    const RECT both{10, 10, 40, 40};
    EXPECT_TRUE(EqualRect(&upd, &both));
    ValidateRect(w, nullptr);
    EXPECT_FALSE(GetUpdateRect(w, &upd, FALSE));
    ClearLog();
    Pump();
    EXPECT_EQ(Count(w, WM_PAINT), 0);

    // UpdateWindow paints at once, without the queue; BeginPaint reports the invalid part.
    RECT painted{};
    usertest::Handlers()[w] = [&](HWND h, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m != WM_PAINT)
            return false;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        painted = ps.rcPaint;
        EndPaint(h, &ps);
        return true;
    };
    InvalidateRect(w, &part, TRUE);
    UpdateWindow(w);
    EXPECT_TRUE(EqualRect(&painted, &part));
    EXPECT_FALSE(GetUpdateRect(w, &upd, FALSE));

    // WM_SETREDRAW off: invalidations wait; on again, they are painted.
    SendMessageA(w, WM_SETREDRAW, FALSE, 0);
    InvalidateRect(w, nullptr, TRUE);
    ClearLog();
    Pump();
    EXPECT_EQ(Count(w, WM_PAINT), 0);
    SendMessageA(w, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW);
    EXPECT_EQ(Count(w, WM_PAINT), 1);
    DestroyWindow(w);
    DeleteObject(blue);
}

TEST(Painting, InvalidationFromAWorkerThreadWakesTheWindowThread) {
    RegisterClassOnce("Woken");
    HWND w = Make("Woken", WS_POPUP | WS_VISIBLE, {0, 0, 50, 50});
    Pump();
    ClearLog();
    std::thread worker([w] {
        Sleep(20);
        InvalidateRect(w, nullptr, FALSE);
    });
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0)); // blocks until the paint arrives
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    EXPECT_EQ(msg.hwnd, w);
    DispatchMessageA(&msg);
    worker.join();
    DestroyWindow(w);
}

// A thread drawing into a window of another thread (a video renderer's streaming thread into the host's
// window) never waits for that thread: with virtual time standing still, the window's thread stays asleep or in
// its timed wait, and the picture is in the window all the same.
TEST(Painting, AnotherThreadDrawsIntoAWindowWhoseThreadSleepsOrWaits) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    RegisterClassOnce("SleepyHost");
    const struct {
        const char* name;
        std::function<void()> wait;
    } kinds[] = {
        {"Sleep", [] { Sleep(150); }},
        {"MsgWaitForMultipleObjects", [] { MsgWaitForMultipleObjects(0, nullptr, FALSE, 150, QS_ALLINPUT); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::promise<HWND> made;
        std::promise<void> drawn;
        std::thread owner([&] {
            HWND top = Make("SleepyHost", WS_POPUP | WS_VISIBLE, {0, 0, 80, 60});
            HWND video = Make("SleepyHost", WS_CHILD | WS_VISIBLE, {0, 0, 80, 60}, top);
            Pump(); // nothing left to paint, so the wait is not cut short
            made.set_value(video);
            kind.wait();
            DestroyWindow(top);
        });
        const HWND video = made.get_future().get();
        while (telvio::win32::clock::VirtualTimeWaitersForTesting() == 0)
            std::this_thread::yield();
        const std::int64_t before = telvio::win32::clock::MonotonicNanoseconds();
        std::thread drawer([&] {
            const std::uint32_t red[4] = {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000};
            BITMAPINFO bmi{};
            bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bmi.bmiHeader.biWidth = 2;
            bmi.bmiHeader.biHeight = 2;
            bmi.bmiHeader.biPlanes = 1;
            bmi.bmiHeader.biBitCount = 32;
            HDC dc = GetDC(video);
            StretchDIBits(dc, 0, 0, 80, 60, 0, 0, 2, 2, red, &bmi, DIB_RGB_COLORS, SRCCOPY);
            ReleaseDC(video, dc);
            drawn.set_value();
        });
        const bool done = drawn.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(done) << "the drawing waited for the window's thread";
        if (done) {
            EXPECT_EQ(telvio::win32::clock::MonotonicNanoseconds(), before);
            EXPECT_EQ(telvio::win32::clock::VirtualTimeWaitersForTesting(), 1);
            EXPECT_EQ(SurfacePixel(GetParent(video), 40, 30), kRed);
        }
        telvio::win32::clock::AdvanceVirtualTimeForTesting(150'000'000);
        drawer.join();
        owner.join();
    }
}

TEST(Painting, ChildrenAndSiblingsClipAsTheirStylesSay) {
    RegisterClassOnce("Clip");
    HWND clipping = Make("Clip", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, {0, 0, 200, 100});
    HWND plain = Make("Clip", WS_POPUP | WS_VISIBLE, {300, 0, 500, 100});
    Make("Clip", WS_CHILD | WS_VISIBLE, {10, 10, 50, 50}, clipping);
    Make("Clip", WS_CHILD | WS_VISIBLE, {10, 10, 50, 50}, plain);
    Pump();
    Fill(clipping, kRed);
    Fill(plain, kRed);
    EXPECT_EQ(SurfacePixel(clipping, 5, 5), kRed);
    EXPECT_NE(SurfacePixel(clipping, 20, 20), kRed); // the child's area is left alone
    EXPECT_EQ(SurfacePixel(plain, 20, 20), kRed);    // without WS_CLIPCHILDREN the parent paints over it

    // Two overlapping siblings: the lower one with WS_CLIPSIBLINGS does not paint under the upper one.
    HWND host = Make("Clip", WS_POPUP | WS_VISIBLE, {0, 200, 200, 300});
    HWND lower = Make("Clip", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, {0, 0, 100, 100}, host);
    HWND upper = Make("Clip", WS_CHILD | WS_VISIBLE, {50, 0, 150, 100}, host);
    SetWindowPos(upper, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Pump();
    Fill(upper, kBlue);
    Fill(lower, kRed);
    EXPECT_EQ(SurfacePixel(host, 20, 20), kRed);
    EXPECT_EQ(SurfacePixel(host, 70, 20), kBlue);

    // LockWindowUpdate: nothing reaches the window until it is unlocked, which repaints it.
    ASSERT_TRUE(LockWindowUpdate(host));
    EXPECT_FALSE(LockWindowUpdate(plain));
    Fill(lower, kBlue);
    EXPECT_EQ(SurfacePixel(host, 20, 20), kRed);
    ClearLog();
    LockWindowUpdate(nullptr);
    Pump();
    EXPECT_GE(Count(lower, WM_PAINT), 1);
}

TEST(Regions, ARoundWindowPaintsAndTakesClicksOnlyInsideItsRegion) {
    RegisterClassOnce("Round");
    HWND below = Make("Round", WS_POPUP | WS_VISIBLE, {100, 100, 300, 300});
    HWND round = Make("Round", WS_POPUP | WS_VISIBLE, {100, 100, 300, 300});
    ASSERT_EQ(SetWindowRgn(round, CreateEllipticRgn(0, 0, 200, 200), TRUE), 1);
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_NE(GetWindowRgn(round, copy), ERROR);
    EXPECT_TRUE(PtInRegion(copy, 100, 100));
    EXPECT_FALSE(PtInRegion(copy, 2, 2));
    DeleteObject(copy);
    Pump();

    Fill(round, kRed, true);
    EXPECT_EQ(SurfacePixel(round, 100, 100), kRed);
    EXPECT_NE(SurfacePixel(round, 2, 2), kRed); // outside the region nothing is painted

    EXPECT_EQ(WindowFromPoint({103, 103}), below);
    EXPECT_EQ(WindowFromPoint({200, 200}), round);
    ClearLog();
    Click({103, 103}); // the corner, outside the ellipse
    Pump();
    EXPECT_EQ(Count(below, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(Count(round, WM_LBUTTONDOWN), 0);
    SetWindowPos(round, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); // the click raised the one below
    ClearLog();
    Click({200, 200});
    Pump();
    EXPECT_EQ(Count(round, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(Count(below, WM_LBUTTONDOWN), 0);

    // Without its region the window is a rectangle again.
    SetWindowRgn(round, nullptr, TRUE);
    HRGN none = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(round, none), ERROR);
    DeleteObject(none);
    EXPECT_EQ(WindowFromPoint({103, 103}), round);
}
