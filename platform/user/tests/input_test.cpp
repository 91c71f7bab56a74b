// Input: activation and focus by clicks and calls, capture, key states, double clicks, hot keys, dropped files.
#include "UserTestSupport.h"
#include "testdata/user_fixture_ids.h"

#include "user/testhooks_user.h"
#include "win32/module.h"

#include <atomic>
#include <thread>

using namespace usertest;
using telvio::user::InjectKey;
using telvio::user::InjectMouseButton;
using telvio::user::MouseButton;

TEST(Focus, ActivationAndFocusMoveWithCallsAndClicks) {
    RegisterClassOnce("Active");
    HWND a = Make("Active", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    HWND b = Make("Active", WS_POPUP | WS_VISIBLE, {200, 0, 300, 100});
    HWND child = Make("Active", WS_CHILD | WS_VISIBLE, {10, 10, 50, 50}, a);
    EXPECT_EQ(GetActiveWindow(), b); // the last one shown
    EXPECT_EQ(GetFocus(), b);
    ClearLog();

    SetFocus(child); // focusing a child activates its top-level window
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetForegroundWindow(), a);
    EXPECT_EQ(GetFocus(), child);
    auto deactivated = Find(b, WM_ACTIVATE);
    ASSERT_EQ(deactivated.size(), 1u);
    EXPECT_EQ(LOWORD(deactivated[0].wParam), WA_INACTIVE);
    EXPECT_EQ(Count(b, WM_KILLFOCUS), 1);
    EXPECT_EQ(Count(child, WM_SETFOCUS), 1);
    EXPECT_EQ(GetTopWindow(nullptr), a);

    ClearLog();
    Click({250, 50});
    Pump();
    EXPECT_EQ(GetActiveWindow(), b);
    EXPECT_EQ(Count(b, WM_MOUSEACTIVATE), 1);
    auto activated = Find(b, WM_ACTIVATE);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(LOWORD(activated[0].wParam), WA_CLICKACTIVE);
    EXPECT_EQ(Count(child, WM_KILLFOCUS), 1);
    EXPECT_EQ(Count(b, WM_LBUTTONDOWN), 1);

    // Keys go to the focus window; GetKeyState answers as of the message being handled.
    SHORT ctrlDuringKey = 0;
    Handlers()[b] = [&](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_KEYDOWN)
            ctrlDuringKey = GetKeyState(VK_CONTROL);
        return false;
    };
    InjectKey(VK_CONTROL, true);
    InjectKey('X', true);
    InjectKey('X', false);
    InjectKey(VK_CONTROL, false);
    EXPECT_TRUE(GetAsyncKeyState('X') & 1); // pressed since the last call
    EXPECT_FALSE(GetAsyncKeyState('X') & 1);
    EXPECT_FALSE(GetAsyncKeyState('X') & 0x8000);
    Pump();
    EXPECT_TRUE(ctrlDuringKey & 0x8000);
    EXPECT_FALSE(GetKeyState(VK_CONTROL) & 0x8000);
    EXPECT_EQ(Count(b, WM_KEYDOWN), 2);
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST(Capture, TheCaptureWindowGetsTheMouseEverywhere) {
    RegisterClassOnce("Captor");
    HWND a = Make("Captor", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    HWND b = Make("Captor", WS_POPUP | WS_VISIBLE, {200, 0, 300, 100});
    Pump();
    EXPECT_EQ(SetCapture(a), nullptr);
    EXPECT_EQ(GetCapture(), a);
    ClearLog();
    Click({250, 40});
    Pump();
    auto downs = Find(a, WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), 250); // client coordinates of the captor
    EXPECT_EQ(GET_Y_LPARAM(downs[0].lParam), 40);
    EXPECT_EQ(downs[0].wParam & MK_LBUTTON, static_cast<WPARAM>(MK_LBUTTON));
    EXPECT_EQ(Count(b, WM_LBUTTONDOWN), 0);
    EXPECT_EQ(SetCapture(b), a);
    EXPECT_EQ(Count(a, WM_CAPTURECHANGED), 1);
    ReleaseCapture();
    EXPECT_EQ(Count(b, WM_CAPTURECHANGED), 1);
    EXPECT_EQ(GetCapture(), nullptr);

    // A clipped cursor stays in its rectangle.
    const RECT clip{10, 10, 60, 60};
    ClipCursor(&clip);
    SetCursorPos(500, 5);
    POINT pos{};
    GetCursorPos(&pos);
    EXPECT_EQ(pos.x, 59);
    EXPECT_EQ(pos.y, 10);
    ClipCursor(nullptr);
    SetCursorPos(500, 5);
    GetCursorPos(&pos);
    EXPECT_EQ(pos.x, 500);
    DestroyWindow(a);
    DestroyWindow(b);
}

// A hot-tracking button holds the capture while the mouse is over it and lets it go at the first move outside.
// A click elsewhere queued all at once (move, press, release) while it held the capture: the press and the
// release are read after the move ended the capture, and go to the window under the mouse, not to the button.
TEST(Capture, AnEventQueuedUnderACaptureThatHasEndedGoesWhereTheMouseIs) {
    RegisterClassOnce("Tracker");
    HWND hot = Make("Tracker", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    HWND other = Make("Tracker", WS_POPUP | WS_VISIBLE, {200, 0, 300, 100});
    Handlers()[hot] = [&](HWND w, UINT m, WPARAM, LPARAM l, LRESULT*) {
        if (m == WM_MOUSEMOVE && (GET_X_LPARAM(l) >= 100 || GET_Y_LPARAM(l) >= 100) && GetCapture() == w)
            ReleaseCapture();
        return false;
    };
    Pump();
    SetCapture(hot);
    ClearLog();
    telvio::user::InjectMouseMove({250, 40});
    Click({250, 40});
    Pump();
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(Count(hot, WM_MOUSEMOVE), 1);
    EXPECT_EQ(Count(hot, WM_LBUTTONDOWN) + Count(hot, WM_NCLBUTTONDOWN), 0);
    auto downs = Find(other, WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), 50); // the other window's client coordinates
    EXPECT_EQ(Count(other, WM_LBUTTONUP), 1);
    Handlers().erase(hot);
    DestroyWindow(hot);
    DestroyWindow(other);
}

// A capture let go tells the window then under the still cursor of the mouse with a move of its own, posted (read
// after the release's caller returns), at that window's client point and with the keys held then. A capture kept,
// or passed straight to another window, moves nothing.
TEST(Capture, AReleasedCaptureGivesTheWindowUnderTheStillCursorAMove) {
    RegisterClassOnce("Releaser");
    enum class How { HotLeavesForOther, ReleasedInPlace, Kept, PassedOn, NoneHeld };
    struct Case {
        const char* name;
        How how;
        POINT cursor;      // where the mouse ends
        int movesOfHot;    // moves the first window hears, the captured one included
        int movesOfOther;  // moves the second window hears
        POINT otherClient; // where the second window hears it
    };
    const Case cases[] = {
        {"the hot window lets go as the mouse jumps onto another", How::HotLeavesForOther, {250, 40}, 1, 1, {50, 40}},
        {"released over the same window", How::ReleasedInPlace, {50, 50}, 1, 0, {}},
        {"kept", How::Kept, {50, 50}, 0, 0, {}},
        {"passed to another window", How::PassedOn, {50, 50}, 0, 0, {}},
        {"released when none was held", How::NoneHeld, {50, 50}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND hot = Make("Releaser", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
        HWND other = Make("Releaser", WS_POPUP | WS_VISIBLE, {200, 0, 300, 100});
        Handlers()[hot] = [](HWND w, UINT m, WPARAM, LPARAM l, LRESULT*) {
            if (m == WM_MOUSEMOVE && (GET_X_LPARAM(l) >= 100 || GET_Y_LPARAM(l) >= 100) && GetCapture() == w)
                ReleaseCapture();
            return false;
        };
        telvio::user::InjectMouseMove(c.how == How::HotLeavesForOther ? POINT{50, 50} : c.cursor);
        Pump();
        if (c.how != How::NoneHeld)
            SetCapture(hot);
        InjectKey(VK_SHIFT, true);
        ClearLog();
        if (c.how == How::HotLeavesForOther)
            telvio::user::InjectMouseMove(c.cursor);
        if (c.how == How::ReleasedInPlace || c.how == How::NoneHeld) {
            ReleaseCapture();
            EXPECT_EQ(Count(hot, WM_MOUSEMOVE), 0) << "sent during the release";
        }
        if (c.how == How::PassedOn)
            SetCapture(other);
        Pump();
        EXPECT_EQ(Count(hot, WM_MOUSEMOVE), c.movesOfHot);
        auto moves = Find(other, WM_MOUSEMOVE);
        ASSERT_EQ(static_cast<int>(moves.size()), c.movesOfOther);
        for (const Seen& move : Find(hot, WM_MOUSEMOVE))
            EXPECT_EQ(move.wParam, static_cast<WPARAM>(MK_SHIFT));
        if (!moves.empty()) {
            EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), c.otherClient.x);
            EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), c.otherClient.y);
            EXPECT_EQ(moves[0].wParam, static_cast<WPARAM>(MK_SHIFT));
        }
        InjectKey(VK_SHIFT, false);
        ReleaseCapture();
        Pump();
        Handlers().erase(hot);
        DestroyWindow(hot);
        DestroyWindow(other);
    }
}

// A window that appears, goes, moves, resizes or changes its place in the z-order under a still cursor gives the
// window then under the cursor one move of the window manager's own, posted, so hover states and cursors follow.
// However many changes come before it is read, one move goes, to the window under the cursor when it is read, at
// that window's client point and with the keys held then. Nothing moves when what is under the cursor stays put,
// while a capture is held, or when the cursor is over no window.
TEST(Mouse, AChangeUnderAStillCursorGivesTheWindowUnderItOneMove) {
    RegisterClassOnce("Hover");
    enum class Change {
        Show,
        Hide,
        MoveUnder,
        MoveAway,
        MoveTheWindowUnder,
        ResizeTheWindowUnder,
        Destroy,
        Raise,
        ManyAtOnce,
        ShowThenHide,
        ShowElsewhere,
        RetitleTheWindowUnder,
        ShowUnderACapture,
        CaptureBeforeARead,
        DestroyTheOnlyWindowUnder,
    };
    struct Case {
        const char* name;
        Change change;
        bool topShown;   // the top window's state before the change (at 20,20 unless it starts away)
        POINT cursor;    // the still cursor
        int movesOfBase; // the base window lies at 0,0 under everything, 200 x 200
        int movesOfTop;  // the top window, 100 x 100
        POINT client;    // where the one move is heard
    };
    const Case cases[] = {
        {"shown over the cursor", Change::Show, false, {50, 50}, 0, 1, {30, 30}},
        {"hidden from under it", Change::Hide, true, {50, 50}, 1, 0, {50, 50}},
        {"moved under it", Change::MoveUnder, false, {50, 50}, 0, 1, {30, 30}},
        {"moved away from under it", Change::MoveAway, true, {50, 50}, 1, 0, {50, 50}},
        {"the window under it moved", Change::MoveTheWindowUnder, false, {50, 50}, 1, 0, {40, 40}},
        {"the window under it resized", Change::ResizeTheWindowUnder, false, {50, 50}, 1, 0, {50, 50}},
        {"destroyed from under it", Change::Destroy, true, {50, 50}, 1, 0, {50, 50}},
        {"the lower window raised", Change::Raise, true, {50, 50}, 1, 0, {50, 50}},
        {"shown, hidden, shown and moved before a read", Change::ManyAtOnce, false, {50, 50}, 0, 1, {25, 25}},
        {"shown and hidden again before a read", Change::ShowThenHide, false, {50, 50}, 1, 0, {50, 50}},
        {"a window shown away from it", Change::ShowElsewhere, false, {50, 50}, 0, 0, {}},
        {"the window under it retitled", Change::RetitleTheWindowUnder, false, {50, 50}, 0, 0, {}},
        {"shown over it while the base holds the capture", Change::ShowUnderACapture, false, {50, 50}, 0, 0, {}},
        {"shown over it, then the capture taken before a read", Change::CaptureBeforeARead, false, {50, 50}, 0, 0, {}},
        {"the only window under it destroyed", Change::DestroyTheOnlyWindowUnder, true, {450, 450}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND base = Make("Hover", WS_POPUP | WS_VISIBLE, {0, 0, 200, 200});
        const bool away = c.change == Change::MoveUnder || c.change == Change::DestroyTheOnlyWindowUnder;
        const RECT topRect = away ? RECT{400, 400, 500, 500} : RECT{20, 20, 120, 120};
        HWND top = Make("Hover", WS_POPUP | (c.topShown || away ? WS_VISIBLE : 0), topRect);
        HWND far = Make("Hover", WS_POPUP, {600, 0, 700, 100});
        telvio::user::InjectMouseMove(c.cursor);
        Pump();
        if (c.change == Change::ShowUnderACapture)
            SetCapture(base);
        ClearLog();
        const UINT still = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;
        switch (c.change) {
        case Change::Show:
        case Change::ShowUnderACapture:
            ShowWindow(top, SW_SHOWNOACTIVATE);
            break;
        case Change::CaptureBeforeARead:
            ShowWindow(top, SW_SHOWNOACTIVATE);
            SetCapture(base);
            break;
        case Change::Hide:
            ShowWindow(top, SW_HIDE);
            break;
        case Change::MoveUnder:
            SetWindowPos(top, nullptr, 20, 20, 0, 0, still);
            break;
        case Change::MoveAway:
            SetWindowPos(top, nullptr, 400, 400, 0, 0, still);
            break;
        case Change::MoveTheWindowUnder:
            SetWindowPos(base, nullptr, 10, 10, 0, 0, still);
            break;
        case Change::ResizeTheWindowUnder:
            SetWindowPos(base, nullptr, 0, 0, 300, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            break;
        case Change::Destroy:
        case Change::DestroyTheOnlyWindowUnder:
            DestroyWindow(top);
            break;
        case Change::Raise:
            SetWindowPos(base, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            break;
        case Change::ManyAtOnce:
            ShowWindow(top, SW_SHOWNOACTIVATE);
            ShowWindow(top, SW_HIDE);
            ShowWindow(top, SW_SHOWNOACTIVATE);
            SetWindowPos(top, nullptr, 25, 25, 0, 0, still);
            break;
        case Change::ShowThenHide:
            ShowWindow(top, SW_SHOWNOACTIVATE);
            ShowWindow(top, SW_HIDE);
            break;
        case Change::ShowElsewhere:
            ShowWindow(far, SW_SHOWNOACTIVATE);
            break;
        case Change::RetitleTheWindowUnder:
            SetWindowTextA(base, "retitled");
            break;
        }
        EXPECT_EQ(Count(base, WM_MOUSEMOVE) + Count(top, WM_MOUSEMOVE), 0) << "sent during the change";
        InjectKey(VK_SHIFT, true);
        Pump();
        EXPECT_EQ(Count(base, WM_MOUSEMOVE), c.movesOfBase);
        EXPECT_EQ(Count(top, WM_MOUSEMOVE), c.movesOfTop);
        EXPECT_EQ(Count(far, WM_MOUSEMOVE), 0);
        auto moves = Find(c.movesOfBase ? base : top, WM_MOUSEMOVE);
        if (!moves.empty()) {
            EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), c.client.x);
            EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), c.client.y);
            EXPECT_EQ(moves[0].wParam, static_cast<WPARAM>(MK_SHIFT)) << "the keys when it is read";
        }
        InjectKey(VK_SHIFT, false);
        ReleaseCapture();
        DestroyWindow(far);
        DestroyWindow(top);
        DestroyWindow(base);
        Pump();
    }
}

// The one made-up move goes to the window under the cursor when it is read, whichever thread's that is: queued to
// this thread for its window shown over the cursor, it passes to another thread whose window came over both
// before this thread read it; the change that brought that window makes no second one.
TEST(Mouse, TheMadeUpMoveGoesToTheThreadWhoseWindowIsUnderTheCursorWhenItIsRead) {
    RegisterClassOnce("HoverThreads");
    HWND base = Make("HoverThreads", WS_POPUP | WS_VISIBLE, {0, 0, 200, 200});
    HWND top = Make("HoverThreads", WS_POPUP, {20, 20, 120, 120});
    std::atomic<HWND> theirs{nullptr};
    std::thread other([&] {
        HWND w =
            Make("HoverThreads", WS_POPUP, {40, 40, 140, 140}, nullptr, 0, [](HWND, UINT m, WPARAM, LPARAM, LRESULT*) {
                if (m == WM_APP)
                    PostQuitMessage(0); // read after the input queued before it
                return false;
            });
        theirs = w;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0)
            DispatchMessageA(&msg);
        DestroyWindow(w);
    });
    while (!theirs)
        std::this_thread::yield();
    telvio::user::InjectMouseMove({50, 50});
    Pump();
    ClearLog();
    ShowWindow(top, SW_SHOWNOACTIVATE);
    SetWindowPos(theirs, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    Pump(); // reads the move and hands it on
    PostMessageA(theirs, WM_APP, 0, 0);
    other.join();
    EXPECT_EQ(Count(base, WM_MOUSEMOVE) + Count(top, WM_MOUSEMOVE), 0);
    auto moves = Find(theirs, WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 10);
    EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), 10);
    Handlers().erase(theirs);
    DestroyWindow(top);
    DestroyWindow(base);
    Pump();
}

TEST(Mouse, DoubleClicksOnlyForClassesThatAskAndTheWheelCarriesItsDelta) {
    RegisterClassOnce("Doubles", CS_DBLCLKS);
    RegisterClassOnce("Singles", 0);
    HWND d = Make("Doubles", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    HWND s = Make("Singles", WS_POPUP | WS_VISIBLE, {200, 0, 300, 100});
    Pump();
    ClearLog();
    Click({50, 50});
    Click({50, 50});
    Click({250, 50});
    Click({250, 50});
    Pump();
    EXPECT_EQ(Count(d, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(Count(d, WM_LBUTTONDBLCLK), 1);
    EXPECT_EQ(Count(s, WM_LBUTTONDOWN), 2);
    EXPECT_EQ(Count(s, WM_LBUTTONDBLCLK), 0);

    ClearLog();
    telvio::user::InjectMouseWheel(-240, {250, 50});
    Pump();
    auto wheel = Find(s, WM_MOUSEWHEEL); // s has the focus after its clicks
    ASSERT_EQ(wheel.size(), 1u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(wheel[0].wParam), -240);
    DestroyWindow(d);
    DestroyWindow(s);
}

TEST(HotKeys, ARegisteredCombinationBecomesWmHotkey) {
    RegisterClassOnce("Hot");
    HWND w = Make("Hot", WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    ASSERT_TRUE(RegisterHotKey(w, 5, MOD_CONTROL | MOD_SHIFT, 'K'));
    EXPECT_FALSE(RegisterHotKey(w, 6, MOD_CONTROL | MOD_SHIFT, 'K'));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
    Pump();
    ClearLog();
    InjectKey(VK_CONTROL, true);
    InjectKey(VK_SHIFT, true);
    InjectKey('K', true);
    InjectKey('K', false);
    InjectKey(VK_SHIFT, false);
    InjectKey(VK_CONTROL, false);
    Pump();
    auto hot = Find(w, WM_HOTKEY);
    ASSERT_EQ(hot.size(), 1u);
    EXPECT_EQ(hot[0].wParam, 5u);
    EXPECT_EQ(LOWORD(hot[0].lParam), MOD_CONTROL | MOD_SHIFT);
    EXPECT_EQ(HIWORD(hot[0].lParam), 'K');
    for (const auto& k : Find(w, WM_KEYDOWN))
        EXPECT_NE(k.wParam, static_cast<WPARAM>('K'));
    EXPECT_TRUE(UnregisterHotKey(w, 5));
    EXPECT_FALSE(UnregisterHotKey(w, 5));
    DestroyWindow(w);
}

TEST(DropFiles, FilesDroppedOnAnAcceptingWindowCanBeRead) {
    RegisterClassOnce("Drop");
    HWND refusing = Make("Drop", WS_POPUP | WS_VISIBLE, {300, 0, 400, 100});
    HWND accepting = Make("Drop", WS_POPUP | WS_VISIBLE, {0, 0, 200, 200}, nullptr, WS_EX_ACCEPTFILES);
    HWND child = Make("Drop", WS_CHILD | WS_VISIBLE, {10, 10, 100, 100}, accepting);
    EXPECT_FALSE(telvio::user::DropFilesForTesting({350, 50}, {"C:\\a.avi"}));
    std::vector<std::string> got;
    POINT where{};
    Handlers()[accepting] = [&](HWND, UINT m, WPARAM wp, LPARAM, LRESULT*) {
        if (m != WM_DROPFILES)
            return false;
        HDROP drop = reinterpret_cast<HDROP>(wp);
        const UINT n = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            char name[MAX_PATH];
            EXPECT_EQ(DragQueryFileA(drop, i, nullptr, 0), DragQueryFileA(drop, i, name, sizeof(name)));
            got.push_back(name);
        }
        DragQueryPoint(drop, &where);
        DragFinish(drop);
        EXPECT_EQ(DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0), 0u); // gone
        return true;
    };
    ASSERT_TRUE(telvio::user::DropFilesForTesting({50, 60}, {"C:\\a.avi", "C:\\b c.mpg"})); // on the child
    Pump();
    EXPECT_EQ(got, (std::vector<std::string>{"C:\\a.avi", "C:\\b c.mpg"}));
    EXPECT_EQ(where.x, 50);
    EXPECT_EQ(where.y, 60);
    (void)child;
    DestroyWindow(accepting);
    DestroyWindow(refusing);
}

// A cursor of the program's resources: one handle per name, the hot spot of its file, and SetCursor shows it.
TEST(Cursors, AModuleCursorLoadsFromItsResourcesOnce) {
    HINSTANCE self = GetModuleHandleA(nullptr);
    HCURSOR drag = LoadCursorA(self, MAKEINTRESOURCEA(IDC_FIXTURE_DRAG));
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(LoadCursorA(self, MAKEINTRESOURCEA(IDC_FIXTURE_DRAG)), drag);
    EXPECT_NE(drag, LoadCursorA(nullptr, IDC_ARROW));
    SetLastError(0);
    EXPECT_EQ(LoadCursorA(self, MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    HCURSOR before = SetCursor(drag);
    EXPECT_EQ(GetCursor(), drag);
    SetCursor(before);
}

// The keyboard's media keys become WM_APPCOMMAND at the focused window; unanswered, the command climbs to the
// parent and from a top-level window to its owner, which answers it (the program's main window).
TEST(Keys, MediaKeysBecomeAppCommandsThatClimbToTheWindowThatAnswers) {
    RegisterClassOnce("AppCommandTest");
    struct Case {
        UINT key;
        int command;
    } cases[] = {
        {VK_MEDIA_NEXT_TRACK, APPCOMMAND_MEDIA_NEXTTRACK},
        {VK_MEDIA_PREV_TRACK, APPCOMMAND_MEDIA_PREVIOUSTRACK},
        {VK_MEDIA_STOP, APPCOMMAND_MEDIA_STOP},
        {VK_MEDIA_PLAY_PAUSE, APPCOMMAND_MEDIA_PLAY_PAUSE},
        {VK_VOLUME_MUTE, APPCOMMAND_VOLUME_MUTE},
        {VK_VOLUME_DOWN, APPCOMMAND_VOLUME_DOWN},
        {VK_VOLUME_UP, APPCOMMAND_VOLUME_UP},
    };
    std::vector<std::pair<int, HWND>> answered; // command and the window it came from
    HWND main = Make("AppCommandTest", WS_POPUP, {0, 0, 10, 10}, nullptr, 0,
                     [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
                         if (msg != WM_APPCOMMAND)
                             return false;
                         answered.emplace_back(GET_APPCOMMAND_LPARAM(lParam), reinterpret_cast<HWND>(wParam));
                         *result = TRUE;
                         return true;
                     });
    HWND video = Make("AppCommandTest", WS_POPUP | WS_VISIBLE, {100, 100, 400, 300}, main);
    HWND field =
        CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, video, nullptr, nullptr, nullptr);
    SetActiveWindow(video);
    SetFocus(field);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        answered.clear();
        Keys({c.key});
        Pump();
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].first, c.command);
        EXPECT_EQ(answered[0].second, field);
    }
    // Other keys make no command.
    answered.clear();
    Keys({'A', VK_F5});
    Pump();
    EXPECT_TRUE(answered.empty());
    DestroyWindow(video);
    DestroyWindow(main);
}
