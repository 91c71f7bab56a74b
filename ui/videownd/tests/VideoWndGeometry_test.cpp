// The video window's geometry: its rectangles from the skin's measures, the border rule, the aspect-keeping
// drag through the real size loop, sizing on request, the hit test, and the position kept between runs.
#include "VideoWndFixture.h"

#include "core/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using videowndtest::ReadBinary;
using videowndtest::VideoWndTest;
using videowndtest::WriteBinary;

namespace {

// The skin of the "Vorkel" look: band width 12, inner margin 3, hit border 5, corners 24.
constexpr int kBand = 12;
constexpr int kMargin = 3;
constexpr int kHit = 5;

} // namespace

TEST_F(VideoWndTest, StartsFromTheDefaultPlaceSizedOnceToTheRatio) {
    CVideoWnd& wnd = Create();
    EXPECT_EQ(wnd.GetBandWidth(), kBand);
    EXPECT_EQ(wnd.GetInnerMargin(), kMargin);
    EXPECT_EQ(wnd.GetHitBorder(), kHit);
    EXPECT_EQ(wnd.GetCornerSize(), 24);
    EXPECT_TRUE(wnd.IsGraphicBorderShown());
    EXPECT_EQ(wnd.GetStyle() & (WS_THICKFRAME | WS_BORDER), 0u);

    // 400 x 400 at (400, 200): a 376-wide video, 282 high at 1.333, the window shrunk by 47 on top and bottom.
    EXPECT_EQ(ScreenRect(wnd), CRect(400, 247, 800, 553));
    EXPECT_EQ(wnd.GetClientRectangle(), CRect(0, 0, 400, 306));
    EXPECT_EQ(wnd.GetInnerTileRect(), CRect(9, 9, 391, 297));
    EXPECT_EQ(wnd.GetVideoRect(), CRect(12, 12, 388, 294));
    // What the controller hears once registered: the video rectangle, flag 1 while the window moves or shows,
    // flag 0 after each layout.
    ASSERT_FALSE(log_.videoPositions.empty());
    EXPECT_EQ(log_.videoPositions.back(), CRect(12, 12, 388, 294));
    log_.Clear();
    Send(CCommandSetVideoWindowSizeMsg(376, 282));
    ASSERT_FALSE(log_.videoPositions.empty());
    EXPECT_EQ(log_.videoPositions.back(), CRect(12, 12, 388, 294));
    EXPECT_FALSE(log_.repaintFlags.back());
    EXPECT_NE(std::find(log_.repaintFlags.begin(), log_.repaintFlags.end(), true), log_.repaintFlags.end());

    char title[64] = {};
    ::GetWindowTextA(wnd.GetSafeHwnd(), title, sizeof title);
    EXPECT_STREQ(title, "Vorkel Telvio");
    EXPECT_EQ(wnd.GetExStyle() & WS_EX_ACCEPTFILES, static_cast<DWORD>(WS_EX_ACCEPTFILES));
    EXPECT_EQ(::GetWindow(wnd.GetSafeHwnd(), GW_OWNER), frame_->GetSafeHwnd());
}

TEST_F(VideoWndTest, TheBorderRuleDecidesTheFrameOfARequestedSize) {
    CVideoWnd& wnd = Create();
    Send(CCommandAspectRatioMsg(0)); // free sizes
    struct Case {
        int width, height;
        bool border;
    } cases[] = {
        {280, 100, true}, {279, 209, false}, {280, 210, true}, {100, 210, true}, {279, 100, false}, {640, 480, true},
    };
    for (const Case& c : cases) {
        Send(CCommandSetVideoWindowSizeMsg(c.width, c.height));
        Pump();
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(wnd.IsGraphicBorderShown(), c.border);
        EXPECT_EQ((wnd.GetStyle() & WS_THICKFRAME) != 0, !c.border);
        EXPECT_EQ(wnd.GetVideoRect().Width(), c.width);
        EXPECT_EQ(wnd.GetVideoRect().Height(), c.height);
        const int frame = c.border ? kBand : GetSystemMetrics(SM_CXFRAME);
        EXPECT_EQ(ScreenRect(wnd).Width(), c.width + 2 * frame);
        // The frameless window is the video; the skinned one keeps its band around it.
        EXPECT_EQ(wnd.GetVideoRect().left, c.border ? kBand : 0);
    }
    // Each change of frame told the progress bar whether it may show.
    EXPECT_EQ(log_.progressAllowed, (std::vector<int>{0, 1, 0, 1}));
}

TEST_F(VideoWndTest, SizeRequestsKeepTheRatioAndIgnoreWhatIsTooSmall) {
    CVideoWnd& wnd = Create();
    Send(CCommandSetVideoWindowSizeMsg(640, 400));
    Pump();
    EXPECT_EQ(wnd.GetVideoRect().Size(), CSize(640, 480));
    EXPECT_EQ(ScreenRect(wnd).Size(), CSize(664, 504));
    const CRect before = ScreenRect(wnd);
    for (const CSize tooSmall : {CSize(99, 480), CSize(640, 99), CSize(0, 0), CSize(-5, 300)}) {
        Send(CCommandSetVideoWindowSizeMsg(tooSmall.cx, tooSmall.cy));
        Pump();
        EXPECT_EQ(ScreenRect(wnd), before) << tooSmall.cx << " x " << tooSmall.cy;
    }
    // A size beyond the work area is brought into it.
    Send(CCommandSetVideoWindowSizeMsg(1400, 1050));
    Pump();
    CRect work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    CRect now = ScreenRect(wnd);
    EXPECT_GE(now.left, work.left);
    EXPECT_LE(now.right, work.right);
    EXPECT_GE(now.top, work.top);
    EXPECT_LE(now.bottom, work.bottom);
}

TEST_F(VideoWndTest, DraggingAnEdgeKeepsTheRatio) {
    CVideoWnd& wnd = Create();
    ASSERT_EQ(wnd.GetVideoRect().Size(), CSize(376, 282));
    const CRect start = ScreenRect(wnd);
    // The right edge, dragged until the video would be 401 wide: 301 high, and 401 wide again.
    const int y = (start.top + start.bottom) / 2;
    telvio::testing::Drag(POINT{start.right - 2, y}, POINT{start.right - 2 + 25, y});
    Pump();
    EXPECT_EQ(wnd.GetLastHitTest(), HTRIGHT);
    EXPECT_EQ(wnd.GetVideoRect().Size(), CSize(401, 301));
    CRect now = ScreenRect(wnd);
    EXPECT_EQ(now.TopLeft(), start.TopLeft()) << "the left edge stays";
    EXPECT_EQ(now.Size(), CSize(401 + 2 * kBand, 301 + 2 * kBand));

    // The top-left corner: the bottom-right corner stays where it was.
    const CRect before = now;
    // Inside the rounded corner, within the hit border of both edges.
    telvio::testing::Drag(POINT{before.left + 5, before.top + 5}, POINT{before.left - 40, before.top - 10});
    Pump();
    EXPECT_EQ(wnd.GetLastHitTest(), HTTOPLEFT);
    now = ScreenRect(wnd);
    EXPECT_EQ(now.BottomRight(), before.BottomRight());
    const CSize video = wnd.GetVideoRect().Size();
    EXPECT_NEAR(static_cast<double>(video.cx) / video.cy, 1.333, 0.005);
    EXPECT_GT(video.cx, 401);

    // A move keeps the size.
    const CSize size = now.Size();
    telvio::testing::Drag(POINT{now.left + 100, now.top + kBand / 2 + 3}, POINT{now.left + 60, now.top + 30});
    Pump();
    EXPECT_EQ(wnd.GetLastHitTest(), HTCAPTION);
    EXPECT_EQ(ScreenRect(wnd).Size(), size);
    EXPECT_EQ(ScreenRect(wnd).TopLeft(), now.TopLeft() + CSize(-40, 30 - kBand / 2 - 3));
}

TEST_F(VideoWndTest, HitTestOfTheSkinnedFrameAndWithCtrlHeld) {
    CVideoWnd& wnd = Create();
    const CRect r = ScreenRect(wnd);
    auto hit = [&](int x, int y) { return static_cast<int>(wnd.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(x, y))); };
    struct Case {
        int x, y, code;
    } cases[] = {
        {r.left + kHit, r.top + kHit, HTTOPLEFT},
        {r.left + 2, r.top + 2, HTTOPLEFT},
        {r.right - 1, r.top, HTTOPRIGHT},
        {r.left, r.bottom - 1, HTBOTTOMLEFT},
        {r.right - kHit, r.bottom - kHit, HTBOTTOMRIGHT},
        {r.left + 1, r.top + 100, HTLEFT},
        {r.right - 3, r.top + 100, HTRIGHT},
        {r.left + 100, r.top + 1, HTTOP},
        {r.left + 100, r.bottom - 1, HTBOTTOM},
        {r.left + kHit + 1, r.top + 100, HTCAPTION}, // the middle of the frame band
        {r.left + 100, r.top + 6, HTCAPTION},        // 6 px inside the top edge: a move, not a resize
        {r.right - 7, r.top + 100, HTCAPTION},
        {r.left + 100, r.bottom - 7, HTCAPTION},
        {r.left + 200, r.top + 150, HTCAPTION}, // over the video: the window moves by dragging anywhere
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hit(c.x, c.y), c.code) << c.x - r.left << ", " << c.y - r.top;
        EXPECT_EQ(wnd.GetLastHitTest(), c.code);
    }

    // With Ctrl held the skinned window is hit-tested like an ordinary one (a frameless popup: client).
    telvio::testing::KeyDown(VK_CONTROL);
    Pump();
    ASSERT_LT(GetKeyState(VK_CONTROL), 0);
    EXPECT_EQ(hit(r.left + 2, r.top + 2), HTCLIENT);
    EXPECT_EQ(hit(r.right - 3, r.top + 100), HTCLIENT);
    telvio::testing::KeyUp(VK_CONTROL);
    Pump();
    EXPECT_EQ(hit(r.right - 3, r.top + 100), HTRIGHT);

    // Without the skin the ordinary frame answers, and the answer is recorded.
    Send(CCommandAspectRatioMsg(0));
    Send(CCommandSetVideoWindowSizeMsg(200, 150));
    Pump();
    ASSERT_FALSE(wnd.IsGraphicBorderShown());
    const CRect plain = ScreenRect(wnd);
    EXPECT_EQ(hit(plain.right - 1, plain.top + 50), HTRIGHT);
    EXPECT_EQ(wnd.GetLastHitTest(), HTRIGHT);
    EXPECT_EQ(hit(plain.left + 50, plain.top + 50), HTCLIENT);
}

TEST_F(VideoWndTest, ThePositionIsWrittenAtExitAndRestoredAtTheNextStart) {
    CVideoWnd& first = Create();
    Send(CCommandSetVideoWindowSizeMsg(320, 240));
    Pump();
    // Dragged by its frame band to another place.
    const CRect sized = ScreenRect(first);
    telvio::testing::Drag(POINT{sized.left + 100, sized.top + 9}, POINT{120 + 100, 90 + 9});
    Pump();
    ASSERT_EQ(ScreenRect(first).TopLeft(), CPoint(120, 90));
    const CRect placed = ScreenRect(first);
    Destroy();

    RECT stored{};
    ASSERT_TRUE(ReadBinary("Position", &stored, sizeof stored));
    EXPECT_EQ(CRect(stored), placed);
    float ratio = 0;
    ASSERT_TRUE(ReadBinary("AspectRatio", &ratio, sizeof ratio));
    EXPECT_FLOAT_EQ(ratio, 1.333f);
    BYTE flag = 7;
    ASSERT_TRUE(ReadBinary("Use Video Border", &flag, 1));
    EXPECT_EQ(flag, 1);
    int zone = 0;
    ASSERT_TRUE(ReadBinary("Last docking zone", &zone, sizeof zone));
    EXPECT_EQ(zone, 1);

    CVideoWnd& second = Create();
    EXPECT_EQ(ScreenRect(second), placed);
    EXPECT_EQ(second.GetVideoRect().Size(), CSize(320, 240));
}

TEST_F(VideoWndTest, ACorruptStoredValueTakesItsDefault) {
    const float nan = std::nanf("");
    const float zero = 0.0f;
    const float negative = -1.5f;
    const BYTE shortPosition[3] = {1, 2, 3};
    const RECT inverted{900, 900, 10, 10};
    const RECT huge{-2000000000, -2000000000, 2000000000, 2000000000};
    const int badZone = 77;
    struct Case {
        const char* name;
        const void* data;
        DWORD size;
    } cases[] = {
        {"AspectRatio", &nan, sizeof nan},
        {"AspectRatio", &zero, sizeof zero},
        {"AspectRatio", &negative, sizeof negative},
        {"AspectRatio", shortPosition, 3},
        {"Position", shortPosition, 3},
        {"Position", &inverted, sizeof inverted},
        {"Position", &huge, sizeof huge},
        {"Last docking zone", &badZone, sizeof badZone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteBinary(c.name, c.data, c.size));
        CVideoWnd& wnd = Create();
        EXPECT_FLOAT_EQ(wnd.GetAspectRatio(), 1.333f);
        EXPECT_EQ(ScreenRect(wnd), CRect(400, 247, 800, 553));
        EXPECT_EQ(wnd.GetVideoRect(), CRect(12, 12, 388, 294));
        Destroy();
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, videowndtest::kVideoWindowKey, 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        RegDeleteValueA(key, "Position");
        RegCloseKey(key);
    }
    // A ratio of the same kinds sent at run time changes nothing.
    CVideoWnd& wnd = Create();
    Send(CCommandAspectRatioMsg(nan));
    Send(CCommandAspectRatioMsg(0.0f));
    EXPECT_FLOAT_EQ(wnd.GetAspectRatio(), 1.333f);
    EXPECT_EQ(wnd.GetVideoRect(), CRect(12, 12, 388, 294));
}

// A stored rectangle larger than the screen is brought inside the work area, and the window paints.
TEST_F(VideoWndTest, AStoredPositionLargerThanTheWorkAreaIsMadeToFit) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info));
    const CRect work(info.rcWork);
    for (const RECT stored : {RECT{100, 100, 3100, 2100}, RECT{0, 0, 30000, 30000}, RECT{-5000, 300, 25000, 700}}) {
        SCOPED_TRACE(testing::Message() << stored.left << "," << stored.top << "," << stored.right << ","
                                        << stored.bottom);
        ASSERT_TRUE(WriteBinary("Position", &stored, sizeof stored));
        CVideoWnd& wnd = Create();
        wnd.ShowWindow(SW_SHOW);
        wnd.Invalidate(TRUE);
        Pump();
        const CRect placed = ScreenRect(wnd);
        EXPECT_GE(placed.left, work.left);
        EXPECT_GE(placed.top, work.top);
        EXPECT_LE(placed.right, work.right);
        EXPECT_LE(placed.bottom, work.bottom);
        EXPECT_GT(placed.Width(), 0);
        Destroy();
    }
}

TEST_F(VideoWndTest, ANewRatioResizesTheWindowAndSwitchingItOffKeepsTheSize) {
    CVideoWnd& wnd = Create();
    Send(CCommandAspectRatioMsg(1.777f));
    Pump();
    EXPECT_TRUE(wnd.IsAspectRatio());
    EXPECT_FLOAT_EQ(wnd.GetAspectRatio(), 1.777f);
    EXPECT_EQ(wnd.GetVideoRect().Size(), CSize(376, static_cast<int>(376 / 1.777f)));
    const CRect sized = ScreenRect(wnd);
    Send(CCommandAspectRatioMsg(0));
    Pump();
    EXPECT_FALSE(wnd.IsAspectRatio());
    EXPECT_EQ(ScreenRect(wnd), sized);
}

TEST_F(VideoWndTest, TheSmallestTrackingSizeKeepsTheRatio) {
    CVideoWnd& wnd = Create();
    MINMAXINFO info{};
    wnd.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const int width = std::max(100, GetSystemMetrics(SM_CXMINTRACK));
    const int height = std::max(100, GetSystemMetrics(SM_CYMINTRACK));
    if (height < static_cast<int>(width / 1.333f + 0.5f)) {
        EXPECT_EQ(info.ptMinTrackSize.x, width);
        EXPECT_EQ(info.ptMinTrackSize.y, static_cast<int>(width / 1.333f + 0.5f));
    } else {
        EXPECT_EQ(info.ptMinTrackSize.y, height);
        EXPECT_EQ(info.ptMinTrackSize.x, static_cast<int>(1.333f * height + 0.5f));
    }
    Send(CCommandAspectRatioMsg(0));
    wnd.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, width);
    EXPECT_EQ(info.ptMinTrackSize.y, height);
}

class NoLookLibrary : public VideoWndTest {
protected:
    const char* LookFile() const override { return nullptr; }
};

TEST_F(NoLookLibrary, RefusesWithTheResourceExceptionAndLeavesNoWindow) {
    int before = 0;
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
        before += w.hwnd != nullptr;
    EXPECT_THROW(Create(), CResourceManagerException);
    int after = 0;
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
        after += w.hwnd != nullptr;
    EXPECT_EQ(after, before);
    EXPECT_EQ(FindWindowA(nullptr, "Vorkel Telvio"), nullptr);
}

// The playback device's worker holds "VorkelSizeMutex" while it stops at the end of a stream: sizing waits for it.
TEST_F(VideoWndTest, SizingWaitsForTheHolderOfTheSizeMutex) {
    CVideoWnd& wnd = Create();
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> released{false};
    std::thread worker([&] {
        HANDLE mutex = CreateMutexA(nullptr, FALSE, "VorkelSizeMutex");
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(held);
        Sleep(50); // virtual: a sizing that did not wait would finish first
        released = true;
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    });
    ASSERT_EQ(WaitForSingleObject(held, INFINITE), WAIT_OBJECT_0);
    RECT r = ScreenRect(wnd);
    wnd.SendMessage(WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&r));
    EXPECT_TRUE(released);
    worker.join();
    CloseHandle(held);
    // And it is free again afterwards.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "VorkelSizeMutex");
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}
