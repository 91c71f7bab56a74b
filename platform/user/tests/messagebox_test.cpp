// MessageBoxA answered the way a user would: keys and clicks injected while the box runs its modal loop.
#include "UserTestSupport.h"

#include "user/modal.h"
#include "user/testhooks_user.h"
#include "win32/debug.h"
#include "win32/thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace usertest;

namespace {

// The box, once it is up and its default button has the keyboard focus. A loaded machine (a sanitizer build among
// other work) may take seconds to show it: the wait is long, as a box never answered would hold the test.
HWND WaitForBox() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& w : telvio::user::TopLevelWindowsInZOrder()) {
            if (w.className != "#32770" || !w.visible)
                continue;
            GUITHREADINFO info{};
            info.cbSize = sizeof(info);
            if (GetGUIThreadInfo(w.threadId, &info) && info.hwndFocus && IsChild(w.hwnd, info.hwndFocus))
                return w.hwnd;
        }
        Sleep(2);
    }
    return nullptr;
}

// Runs the box on this thread while `answer` acts on it from another one.
int RunBox(HWND owner, UINT type, std::function<void(HWND)> answer) {
    std::thread user([answer] {
        HWND box = WaitForBox();
        ASSERT_NE(box, nullptr);
        answer(box);
    });
    const int result = MessageBoxA(owner, "Save the recording before closing?", "Telvio", type);
    user.join();
    return result;
}

} // namespace

TEST(MsgBox, KeysAnswerIt) {
    struct Case {
        UINT type;
        std::vector<UINT> keys;
        int expected;
    };
    const Case cases[] = {
        {MB_OK, {VK_RETURN}, IDOK},
        {MB_OKCANCEL, {VK_ESCAPE}, IDCANCEL},
        {MB_YESNO, {VK_ESCAPE}, IDNO},
        {MB_YESNO | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
        {MB_YESNOCANCEL, {VK_TAB, VK_RETURN}, IDNO},
        {MB_YESNOCANCEL, {VK_TAB, VK_TAB, VK_SPACE}, IDCANCEL},
        {MB_RETRYCANCEL | MB_ICONWARNING, {VK_RIGHT, VK_LEFT, VK_RETURN}, IDRETRY},
    };
    for (const auto& c : cases) {
        const std::vector<UINT> keys = c.keys;
        const int result = RunBox(nullptr, c.type, [keys](HWND) {
            for (UINT k : keys) {
                telvio::user::InjectKey(k, true);
                telvio::user::InjectKey(k, false);
            }
        });
        EXPECT_EQ(result, c.expected) << "type " << c.type;
    }
    EXPECT_TRUE(telvio::user::TopLevelWindowsInZOrder().empty()); // every box went away
}

TEST(MsgBox, AClickAnswersItAndTheOwnerIsDisabledMeanwhile) {
    RegisterClassOnce("Owner");
    HWND owner = Make("Owner", WS_POPUP | WS_VISIBLE, {0, 0, 400, 300});
    std::atomic<bool> ownerDisabled{false};
    const int result = RunBox(owner, MB_YESNOCANCEL, [&](HWND box) {
        ownerDisabled = !IsWindowEnabled(owner);
        HWND no = GetDlgItem(box, IDNO);
        ASSERT_NE(no, nullptr);
        RECT r = WindowRect(no);
        Click({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    });
    EXPECT_EQ(result, IDNO);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetActiveWindow(), owner);
    // A click on the disabled owner while a box is up does not reach it.
    ClearLog();
    const int second = RunBox(owner, MB_OK, [&](HWND) {
        Click({5, 5});
        Keys({VK_RETURN});
    });
    EXPECT_EQ(second, IDOK);
    EXPECT_EQ(Count(owner, WM_LBUTTONDOWN), 0);
    DestroyWindow(owner);
}

TEST(MsgBox, TheOwnerHearsWhenTheBoxWaitsAndCanAnswerIt) {
    RegisterClassOnce("IdleOwner");
    int idles = 0;
    HWND seenBox = nullptr;
    HWND owner = Make("IdleOwner", WS_POPUP | WS_VISIBLE, {0, 0, 400, 300}, nullptr, 0,
                      [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT*) {
                          if (msg != WM_ENTERIDLE)
                              return false;
                          EXPECT_EQ(wParam, static_cast<WPARAM>(MSGF_DIALOGBOX));
                          seenBox = reinterpret_cast<HWND>(lParam);
                          if (++idles == 2) // answered on the second wait, as a user who read it first
                              PostMessageA(seenBox, WM_COMMAND, IDNO, 0);
                          else
                              PostMessageA(seenBox, WM_NULL, 0, 0);
                          return true;
                      });
    EXPECT_EQ(MessageBoxA(owner, "Stop the recording?", "Telvio", MB_YESNO), IDNO);
    EXPECT_EQ(idles, 2);
    EXPECT_FALSE(IsWindow(seenBox));
    DestroyWindow(owner);
}

// The box opens centred over its owner, over the work area when the owner is hidden or off the screen, and
// always inside the work area.
TEST(MsgBox, OpensCentredOverItsOwnerAndInsideTheWorkArea) {
    RegisterClassOnce("PlacedOwner");
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    const POINT workCentre{(work.left + work.right) / 2, (work.top + work.bottom) / 2};
    struct Case {
        const char* name;
        RECT owner;
        bool visible;
        POINT centre; // where the box's centre should be; {-1,-1}: anywhere inside the work area
    } cases[] = {
        {"visible", {100, 100, 500, 400}, true, {300, 250}},
        {"hidden", {0, 0, 10, 10}, false, workCentre},
        {"off the screen", {-10000, -10000, -9990, -9990}, true, workCentre},
        {"at the right edge", {900, 300, 1024, 400}, true, {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND owner = Make("PlacedOwner", WS_POPUP | (c.visible ? WS_VISIBLE : 0), c.owner);
        RECT box{};
        const int result = RunBox(owner, MB_OK, [&](HWND b) {
            GetWindowRect(b, &box);
            Keys({VK_RETURN});
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_GE(box.left, work.left);
        EXPECT_GE(box.top, work.top);
        EXPECT_LE(box.right, work.right);
        EXPECT_LE(box.bottom, work.bottom);
        if (c.centre.x >= 0) {
            EXPECT_NEAR((box.left + box.right) / 2, c.centre.x, 1);
            EXPECT_NEAR((box.top + box.bottom) / 2, c.centre.y, 1);
        }
        DestroyWindow(owner);
    }
}

// No one sees the windows (no display, no test answering): a box is not made and does not wait. It says itself on
// stderr and in the debugger output and answers as Enter would, with its default button.
TEST(MsgBox, UnseenItAnswersAtOnceWithItsDefaultButtonAndSaysSoOnStderr) {
    telvio::user::SetSomeoneSeesWindowsForTesting(false);
    ASSERT_FALSE(telvio::user::SomeoneSeesWindows());
    RegisterClassOnce("UnseenOwner");
    HWND owner = Make("UnseenOwner", WS_POPUP | WS_VISIBLE, {0, 0, 400, 300});
    // Were a box to wait after all, it is found and cancelled, and the case fails instead of hanging.
    std::atomic<bool> stop{false};
    std::atomic<int> waited{0};
    std::thread watch([&] {
        while (!stop) {
            for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
                if (w.className == "#32770") {
                    ++waited;
                    for (int id = IDOK; id <= IDCONTINUE; ++id)
                        PostMessageA(w.hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
                }
            Sleep(5);
        }
    });
    struct Case {
        UINT type;
        int expected;
        const char* label;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONSTOP, IDOK, "OK"},
        {MB_OKCANCEL, IDOK, "OK"},
        {MB_YESNO | MB_DEFBUTTON2, IDNO, "No"},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL, "Cancel"},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY, "Retry"},
        {MB_RETRYCANCEL | MB_DEFBUTTON4, IDCANCEL, "Cancel"}, // a default past the last button is the last
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        telvio::win32::ClearDebugOutputForTesting();
        ::testing::internal::CaptureStderr();
        const int result = MessageBoxA(owner, "The disk is full.\nThe recording stopped.", "Telvio", c.type);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.expected);
        const std::string line =
            std::string("Telvio: The disk is full. The recording stopped. [no display: answered ") + c.label + "]\n";
        EXPECT_EQ(told, line);
        EXPECT_NE(telvio::win32::DebugOutputForTesting().find(line), std::string::npos);
        EXPECT_EQ(telvio::user::ModalLoopDepth(), 0);
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
    stop = true;
    watch.join();
    EXPECT_EQ(waited, 0) << "a box was made and waited";
    DestroyWindow(owner);
}
