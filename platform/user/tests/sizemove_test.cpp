// The move and size loops, driven by injected mouse input through the default hit-test answers.
#include "UserTestSupport.h"

using namespace usertest;
using telvio::user::InjectMouseButton;
using telvio::user::InjectMouseMove;
using telvio::user::MouseButton;

namespace {

// A skinned window: no system frame, and its own hit test.
Handler HitAs(LRESULT code, std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> more = {}) {
    // Only the hit test is answered here. Every other message goes to the extra handler if one was
    // given, and otherwise returns false with the result left unset.
    return [code, more](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r) {
        if (m == WM_NCHITTEST) {
            *r = code;
            return true;
        }
        return more ? more(h, m, w, l, r) : false;
    };
}

// Presses at the first point, moves through the path and releases at its last point, so the path
// must not be empty. Nothing is pumped here: the release is already injected when the caller
// pumps, which lets the modal loop find its end.
void Drag(POINT from, std::initializer_list<POINT> path) {
    InjectMouseButton(MouseButton::Left, true, from);
    for (POINT p : path)
        InjectMouseMove(p);
    InjectMouseButton(MouseButton::Left, false, *(path.end() - 1));
}

} // namespace

TEST(MoveLoop, DraggingTheCaptionMovesTheWindow) {
    RegisterClassOnce("Dragged");
    HWND w = Make("Dragged", WS_POPUP | WS_VISIBLE, {100, 100, 300, 250}, nullptr, 0, HitAs(HTCAPTION));
    Pump();
    ClearLog();
    // The mouse travels from (150, 150) to (200, 190), a shift of 50 and 40, so the corner goes
    // from (100, 100) to (150, 140) while the size stays 200 by 150.
    Drag({150, 150}, {{170, 160}, {190, 175}, {200, 190}});
    Pump();
    const RECT r = WindowRect(w);
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.top, 140);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_EQ(r.bottom - r.top, 150);
    EXPECT_EQ(Count(w, WM_ENTERSIZEMOVE), 1);
    EXPECT_GE(Count(w, WM_MOVING), 1);
    EXPECT_EQ(Count(w, WM_SIZING), 0);
    EXPECT_EQ(Count(w, WM_EXITSIZEMOVE), 1);
    EXPECT_EQ(Count(w, WM_LBUTTONDOWN), 0); // the loop took the mouse
    EXPECT_EQ(GetCapture(), nullptr);

    // Esc during a drag puts the window back.
    InjectMouseButton(MouseButton::Left, true, {160, 150});
    // The window now spans x 150 to 350, so the press at x 160 is on it. Without the Esc this move
    // would leave it 100 further right, at 250.
    InjectMouseMove({260, 250});
    telvio::user::InjectKey(VK_ESCAPE, true);
    telvio::user::InjectKey(VK_ESCAPE, false);
    Pump();
    // The button goes up only after the pump, so it is the Esc and not a release that ends this
    // drag.
    InjectMouseButton(MouseButton::Left, false, {260, 250});
    Pump();
    EXPECT_EQ(WindowRect(w).left, 150);
    DestroyWindow(w);
}

TEST(SizeLoop, HonoursTheRewrittenWindowPosAndTheMinimumTrackSize) {
    RegisterClassOnce("Sized");
    HWND w = Make("Sized", WS_POPUP | WS_VISIBLE, {100, 100, 300, 300}, nullptr, 0,
                  HitAs(HTBOTTOMRIGHT, [](HWND, UINT m, WPARAM, LPARAM l, LRESULT*) {
                      if (m == WM_GETMINMAXINFO) {
                          auto* mmi = reinterpret_cast<MINMAXINFO*>(l);
                          mmi->ptMinTrackSize = {150, 120};
                      } else if (m == WM_WINDOWPOSCHANGING) {
                          auto* wp = reinterpret_cast<WINDOWPOS*>(l);
                          // A pure move carries SWP_NOSIZE and its cx means nothing, so the ratio
                          // is applied only when a size is really being set.
                          if (!(wp->flags & SWP_NOSIZE))
                              wp->cy = wp->cx * 3 / 4; // keep 4:3
                      }
                      // Both branches edit the structure in place through lParam, so the handler
                      // still returns false rather than claim the message.
                      return false;
                  }));
    Pump();
    ClearLog();
    // The mouse moves by 50 and 10. The width grows from 200 to 250, and the handler turns the
    // height into 250 * 3 / 4 = 187, rounded down.
    Drag({298, 298}, {{320, 305}, {348, 308}});
    Pump();
    RECT r = WindowRect(w);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 100);
    EXPECT_EQ(r.right - r.left, 250);
    EXPECT_EQ(r.bottom - r.top, 187); // the handler's height, not the mouse's
    auto sizing = Find(w, WM_SIZING);
    ASSERT_FALSE(sizing.empty());
    EXPECT_EQ(sizing[0].wParam, static_cast<WPARAM>(WMSZ_BOTTOMRIGHT));
    EXPECT_EQ(Count(w, WM_ENTERSIZEMOVE), 1);
    EXPECT_EQ(Count(w, WM_EXITSIZEMOVE), 1);
    auto sizes = Find(w, WM_SIZE);
    ASSERT_FALSE(sizes.empty());
    // WM_SIZE carries the client size. This popup has no frame, so it equals the window size.
    EXPECT_EQ(LOWORD(sizes.back().lParam), 250);
    EXPECT_EQ(HIWORD(sizes.back().lParam), 187);

    // Shrinking far below the minimum stops at the minimum track width (then the handler sets the height).
    Drag({348, 285}, {{200, 150}, {120, 120}});
    Pump();
    r = WindowRect(w);
    EXPECT_EQ(r.right - r.left, 150);
    // The mouse asks for a width of 250 - 228 = 22, which is raised to 150. The handler then sets
    // 150 * 3 / 4 = 112, below the minimum height of 120, because it runs after the limits were
    // applied.
    EXPECT_EQ(r.bottom - r.top, 112);
    DestroyWindow(w);
}

TEST(SizeLoop, TheTopLeftCornerKeepsTheOppositeCornerFixed) {
    RegisterClassOnce("Corner");
    HWND w = Make("Corner", WS_POPUP | WS_VISIBLE, {100, 100, 300, 300}, nullptr, 0, HitAs(HTTOPLEFT));
    Pump();
    // A shift of -20 and -30 moves only the left and top edges, from 100 to 80 and 70. The right
    // and bottom edges must stay at 300.
    Drag({101, 101}, {{81, 71}});
    Pump();
    const RECT r = WindowRect(w);
    EXPECT_EQ(r.left, 80);
    EXPECT_EQ(r.top, 70);
    EXPECT_EQ(r.right, 300);
    EXPECT_EQ(r.bottom, 300);
    DestroyWindow(w);
}
