// Geometry and z-order: SetWindowPos and its messages, topmost bands, frames, mapping and showing.
#include "UserTestSupport.h"

using namespace usertest;

namespace {

// Lists the top-level windows from the topmost down, hidden ones included. The exact comparisons
// below hold only while no other top-level window exists, so each test has to destroy its own.
std::vector<HWND> ZOrder() {
    std::vector<HWND> r;
    for (HWND h = GetTopWindow(nullptr); h; h = GetWindow(h, GW_HWNDNEXT))
        r.push_back(h);
    return r;
}

} // namespace

TEST(ZOrder, TopmostWindowsStayAboveTheOthers) {
    RegisterClassOnce("Z");
    const DWORD s = WS_POPUP | WS_VISIBLE;
    HWND a = Make("Z", s, {0, 0, 50, 50});
    HWND b = Make("Z", s, {0, 0, 50, 50});
    HWND c = Make("Z", s, {0, 0, 50, 50});
    EXPECT_EQ(ZOrder(), (std::vector<HWND>{c, b, a})); // each new window on top

    // With SWP_NOMOVE and SWP_NOSIZE the four zeros are ignored, and only the place in the order
    // changes.
    ASSERT_TRUE(SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    EXPECT_TRUE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    HWND d = Make("Z", s, {0, 0, 50, 50}); // a new plain window goes under the topmost one
    EXPECT_EQ(ZOrder(), (std::vector<HWND>{a, d, c, b}));
    SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); // top of the plain band only
    EXPECT_EQ(ZOrder(), (std::vector<HWND>{a, b, d, c}));
    // Inserting behind a, the last topmost window, puts c at the head of the plain band. It does
    // not take over the topmost style.
    SetWindowPos(c, a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); // after a topmost: still plain
    EXPECT_EQ(ZOrder(), (std::vector<HWND>{a, c, b, d}));
    HWND e = Make("Z", s, {0, 0, 50, 50}, nullptr, WS_EX_TOPMOST);
    EXPECT_EQ(ZOrder(), (std::vector<HWND>{e, a, c, b, d}));

    // The order stays the same, because a already stood right below e and now heads the plain band
    // there. Only the style bit shows the change.
    SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_FALSE(GetWindowLongA(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(ZOrder(), (std::vector<HWND>{e, a, c, b, d}));                            // top of the plain band
    SetWindowPos(e, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); // loses topmost
    EXPECT_FALSE(GetWindowLongA(e, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(ZOrder(), (std::vector<HWND>{a, c, b, d, e}));

    // An owned window stays above its owner and comes along when the owner is raised.
    HWND owned = Make("Z", s, {0, 0, 20, 20}, d);
    // A new window starts on top, so e is raised above the owned one first. Otherwise the owned
    // window might lead the order without having come along with d.
    SetWindowPos(e, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetWindowPos(d, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    const auto order = ZOrder();
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0], owned);
    EXPECT_EQ(order[1], d);
    // The owned window is not listed, because destroying its owner d destroys it too.
    for (HWND h : {a, b, c, d, e})
        DestroyWindow(h);
}

TEST(SetWindowPos, ChangingMayRewriteThePositionAndMovesAndSizesFollow) {
    RegisterClassOnce("Pos");
    HWND w = Make("Pos", WS_POPUP | WS_VISIBLE, {10, 10, 110, 110}, nullptr, 0,
                  [](HWND, UINT m, WPARAM, LPARAM lp, LRESULT*) {
                      if (m == WM_WINDOWPOSCHANGING) {
                          auto* wp = reinterpret_cast<WINDOWPOS*>(lp);
                          // With SWP_NOSIZE set, cx is not a requested size and must not be used
                          // to work out a height.
                          if (!(wp->flags & SWP_NOSIZE))
                              wp->cy = wp->cx / 2; // keep 2:1
                      }
                      return false;
                  });
    ClearLog();
    // The call asks for 300 by 300, and the handler makes the height 300 / 2 = 150 before the
    // position is applied.
    ASSERT_TRUE(SetWindowPos(w, nullptr, 40, 50, 300, 300, SWP_NOZORDER | SWP_NOACTIVATE));
    RECT r = WindowRect(w);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 50);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 150);
    const auto sizes = Find(w, WM_SIZE);
    // Exactly one WM_SIZE is expected: the rewritten size must arrive at once, not as a second
    // change after the requested one.
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(LOWORD(sizes[0].lParam), 300);
    EXPECT_EQ(HIWORD(sizes[0].lParam), 150);
    ASSERT_EQ(Count(w, WM_MOVE), 1);
    EXPECT_EQ(Count(w, WM_WINDOWPOSCHANGED), 1);

    ClearLog();
    // SWP_NOSENDCHANGING keeps the handler out, so the height stays at 80 instead of becoming 40.
    // SWP_NOMOVE leaves the corner at (40, 50), on which the frame checks below rely.
    SetWindowPos(w, nullptr, 0, 0, 80, 80, SWP_NOMOVE | SWP_NOZORDER | SWP_NOSENDCHANGING);
    EXPECT_EQ(Count(w, WM_WINDOWPOSCHANGING), 0);
    EXPECT_EQ(WindowRect(w).bottom - WindowRect(w).top, 80); // nobody rewrote it this time
    EXPECT_EQ(Count(w, WM_MOVE), 0);

    // A frame change recomputes the client area from the new style.
    ClearLog();
    SetWindowLongA(w, GWL_STYLE, GetWindowLongA(w, GWL_STYLE) | WS_THICKFRAME);
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 80); // not before SWP_FRAMECHANGED
    // SWP_FRAMECHANGED forces a WM_NCCALCSIZE although neither position nor size changes. The
    // handler leaves the size alone because SWP_NOSIZE is set.
    SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    EXPECT_EQ(Count(w, WM_NCCALCSIZE), 1);
    GetClientRect(w, &client);
    const int frame = GetSystemMetrics(SM_CXFRAME);
    // The frame takes its width from both sides, while the client origin below moves in by one
    // frame only.
    EXPECT_EQ(client.right, 80 - 2 * frame);
    POINT p{0, 0};
    ClientToScreen(w, &p);
    EXPECT_EQ(p.x, 40 + frame);
    EXPECT_EQ(p.y, 50 + GetSystemMetrics(SM_CYFRAME));

    // The handle to insert behind is checked too, so a value that names no window makes the whole
    // call fail.
    EXPECT_FALSE(SetWindowPos(w, reinterpret_cast<HWND>(0x1234), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(w);
}

TEST(SetWindowPos, MappingAndHitTestingFollowTheTree) {
    RegisterClassOnce("Map");
    HWND top = Make("Map", WS_POPUP | WS_VISIBLE, {100, 100, 300, 300});
    HWND child = Make("Map", WS_CHILD | WS_VISIBLE, {20, 30, 120, 130}, top);
    // Covers the whole parent but is not visible, which separates the lookups that skip hidden
    // windows from those that count them.
    HWND hidden = Make("Map", WS_CHILD, {0, 0, 200, 200}, top);
    POINT pts[2] = {{0, 0}, {5, 5}};
    // The points are converted in place: (0, 0) becomes (100 + 20, 100 + 30) on the screen. The
    // next call starts from those screen values, so (5, 5) goes through (125, 135) to (25, 35) in
    // the parent.
    MapWindowPoints(child, nullptr, pts, 2);
    EXPECT_EQ(pts[0].x, 120);
    EXPECT_EQ(pts[0].y, 130);
    MapWindowPoints(nullptr, top, pts, 2);
    EXPECT_EQ(pts[1].x, 25);
    EXPECT_EQ(pts[1].y, 35);
    EXPECT_EQ(WindowFromPoint({150, 150}), child);
    EXPECT_EQ(WindowFromPoint({110, 110}), top);
    EXPECT_EQ(WindowFromPoint({5, 5}), nullptr);
    EXPECT_EQ(ChildWindowFromPoint(top, {10, 10}), hidden); // hidden windows count here
    // With the hidden window skipped, no child lies at this point, so the parent itself is
    // returned. A point outside the parent gives null instead.
    EXPECT_EQ(ChildWindowFromPointEx(top, {10, 10}, CWP_SKIPINVISIBLE), top);
    EXPECT_EQ(ChildWindowFromPointEx(top, {30, 40}, CWP_SKIPINVISIBLE), child);
    EXPECT_EQ(ChildWindowFromPoint(top, {500, 500}), nullptr);
    EnableWindow(child, FALSE);
    EXPECT_EQ(WindowFromPoint({150, 150}), top); // a disabled child is not picked
    DestroyWindow(top);
}

TEST(ShowWindow, VisibilityFollowsTheParentsAndSendsShowWindow) {
    RegisterClassOnce("Show");
    HWND top = Make("Show", WS_POPUP, {0, 0, 100, 100});
    HWND child = Make("Show", WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, top);
    EXPECT_FALSE(IsWindowVisible(child)); // its parent is hidden
    ClearLog();
    // ShowWindow returns whether the window was visible before, so the first call gives FALSE
    // although it succeeds.
    EXPECT_FALSE(ShowWindow(top, SW_SHOWNA));
    EXPECT_EQ(Count(top, WM_SHOWWINDOW), 1);
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(top, SW_SHOWNA));
    EXPECT_EQ(Count(top, WM_SHOWWINDOW), 1); // no change, no message
    EXPECT_TRUE(ShowWindow(top, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(child));
    // Hiding the parent leaves the child's own WS_VISIBLE bit set. That is why the child reappears
    // with its parent without being shown itself.
    EXPECT_TRUE(GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE);

    // Minimising an owner closes its owned popups with SW_PARENTCLOSING; restoring brings them back.
    ShowWindow(top, SW_SHOW);
    HWND popup = Make("Show", WS_POPUP | WS_VISIBLE, {0, 0, 10, 10}, top);
    ClearLog();
    ShowWindow(top, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(top));
    auto closing = Find(popup, WM_SHOWWINDOW);
    // Stops the test here if no message came, since the next line reads the first entry.
    ASSERT_FALSE(closing.empty());
    EXPECT_EQ(closing[0].lParam, SW_PARENTCLOSING);
    EXPECT_FALSE(IsWindowVisible(popup));
    ShowWindow(top, SW_RESTORE);
    EXPECT_FALSE(IsIconic(top));
    EXPECT_TRUE(IsWindowVisible(popup));
    // Restoring must bring back the width from before the minimising, not that of the minimised
    // window.
    RECT r = WindowRect(top);
    EXPECT_EQ(r.right - r.left, 100);
    DestroyWindow(top);
}
