// The prefix-wide hot-key table: one holder per combination, across windows, threads and processes.
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/process.h"
#include "win32/sync.h"
#include "win32/timeapi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// These tests register key combinations, inject key strokes and check which window's thread and
// process hears WM_HOTKEY. HotKeyProc stores what it hears in the globals below, so a test must
// clear them, inject, run Pump and only then read them. The globals belong to one process: the
// child that holds a combination checks its own copy and reports through its exit code, while a
// named event tells the parent when the child is ready.
constexpr UINT kCtrlAlt = MOD_CONTROL | MOD_ALT;

// Zero stands for nothing heard, so a test that waits for a hot key registers it under a nonzero
// id.
WPARAM g_hotKeyId = 0;
LPARAM g_hotKeyParam = 0;
int g_keyDowns = 0;

LRESULT CALLBACK HotKeyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_HOTKEY) {
        g_hotKeyId = wParam;
        g_hotKeyParam = lParam;
        return 0;
    }
    if (msg == WM_KEYDOWN)
        ++g_keyDowns;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const char* title) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &HotKeyProc;
    wc.lpszClassName = "TelvioHotKeyWindow";
    // A second window finds the class already registered; that failure is ignored because the
    // existing class serves it as well.
    RegisterClassA(&wc);
    return CreateWindowExA(0, "TelvioHotKeyWindow", title, WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                           nullptr, nullptr);
}

void Pump() {
    MSG msg;
    // The null window takes messages for every window of this thread, and the loop ends once the
    // queue is empty instead of waiting.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void PressCtrlAlt(UINT vk) {
    // The modifiers must be down before the key, since the combination is matched when the key is
    // pressed. All are released again so that none stays held for later input.
    telvio::user::InjectKey(VK_CONTROL, true);
    telvio::user::InjectKey(VK_MENU, true);
    telvio::user::InjectKey(vk, true);
    telvio::user::InjectKey(vk, false);
    telvio::user::InjectKey(VK_MENU, false);
    telvio::user::InjectKey(VK_CONTROL, false);
}

// What the window procedure heard is this file's own record: each test starts with nothing heard.
class HotKeyTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        g_hotKeyId = 0;
        g_hotKeyParam = 0;
        g_keyDowns = 0;
    }
};

TEST_F(HotKeyTest, ACombinationHasOneHolder) {
    HWND a = MakeWindow("a");
    HWND b = MakeWindow("b");
    ASSERT_TRUE(RegisterHotKey(a, 1, MOD_CONTROL, 'A'));

    struct Case {
        HWND hwnd;
        int id;
        UINT modifiers;
        UINT vk;
        bool ok;
        DWORD error;
    };
    // The rows run in order against one table, each relying on what the earlier rows left. At the
    // end a holds Ctrl+B as id 1, and b holds Ctrl+Shift+A as id 1 and Ctrl+A as id 3.
    const Case cases[] = {
        {a, 2, MOD_CONTROL, 'A', false, ERROR_HOTKEY_ALREADY_REGISTERED},                // same window, other id
        {b, 1, MOD_CONTROL, 'A', false, ERROR_HOTKEY_ALREADY_REGISTERED},                // other window
        {b, 1, MOD_CONTROL | MOD_NOREPEAT, 'A', false, ERROR_HOTKEY_ALREADY_REGISTERED}, // the same combination
        {b, 1, MOD_CONTROL | MOD_SHIFT, 'A', true, 0},                                   // another combination
        {b, 2, 0x0100, 'C', false, ERROR_INVALID_PARAMETER},
        {b, 2, MOD_CONTROL, 0, false, ERROR_INVALID_PARAMETER},
        {a, 1, MOD_CONTROL, 'B', true, 0}, // registering (a, 1) again moves it to Ctrl+B
        {b, 3, MOD_CONTROL, 'A', true, 0}, // so Ctrl+A is free
    };
    for (const Case& c : cases) {
        // Cleared so that an error left by an earlier row can't pass for this one's.
        SetLastError(0);
        EXPECT_EQ(RegisterHotKey(c.hwnd, c.id, c.modifiers, c.vk) != FALSE, c.ok) << c.id << " " << c.vk;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error) << c.id << " " << c.vk;
        }
    }
    EXPECT_FALSE(UnregisterHotKey(a, 9));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_NOT_REGISTERED));
    EXPECT_TRUE(UnregisterHotKey(b, 3));
    EXPECT_FALSE(UnregisterHotKey(b, 3));
    EXPECT_TRUE(RegisterHotKey(b, 4, MOD_CONTROL, 'A'));

    // A destroyed window gives its hot keys back.
    DestroyWindow(a);
    // Ctrl+B belonged to (a, 1) since the loop, so this succeeds only if destroying the window
    // freed it.
    EXPECT_TRUE(RegisterHotKey(b, 5, MOD_CONTROL, 'B'));
    DestroyWindow(b);
}

TEST_F(HotKeyTest, TheInjectedCombinationBecomesWmHotKey) {
    HWND a = MakeWindow("a");
    ASSERT_TRUE(RegisterHotKey(a, 42, kCtrlAlt, VK_F7));
    SetFocus(a);
    // Handles what creating and focusing the window queued, before the record is cleared.
    Pump();
    g_hotKeyId = 0;
    g_keyDowns = 0;
    PressCtrlAlt(VK_F7);
    Pump();
    EXPECT_EQ(g_hotKeyId, 42u);
    // The low word carries the modifiers and the high word the key: Ctrl+Alt is 3 and F7 is 0x76,
    // giving 0x00760003.
    EXPECT_EQ(LOWORD(g_hotKeyParam), kCtrlAlt);
    EXPECT_EQ(HIWORD(g_hotKeyParam), static_cast<WORD>(VK_F7));
    DestroyWindow(a);
}

// Runs in the child process. Exit code 0 means the right hot key arrived, 2 that registering
// failed, 3 that none came in time and 4 that its modifiers or key were wrong.
TELVIO_CHILD_MAIN(hotkey_holder) {
    HWND own = MakeWindow("holder");
    if (!RegisterHotKey(own, 7, kCtrlAlt, VK_F7))
        return 2;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "TelvioHotKeyHolderReady");
    // Set only after registering, so the parent's own attempt is sure to meet a held combination.
    SetEvent(ready);
    const DWORD start = GetTickCount();
    while (g_hotKeyId != 7) {
        Pump();
        // Unsigned subtraction stays right when the tick count wraps. The limit is shorter than
        // the parent's 20 seconds, so a missed key shows as code 3 and not as a timeout there.
        if (GetTickCount() - start > 15000)
            return 3;
        Sleep(2);
    }
    return LOWORD(g_hotKeyParam) == kCtrlAlt && HIWORD(g_hotKeyParam) == VK_F7 ? 0 : 4;
}

TEST_F(HotKeyTest, AHotKeyHeldByAnotherProcessIsRefusedAndReachesItsHolder) {
    HWND own = MakeWindow("own");
    // Manual reset and created before the child starts: the child opens this same event by name,
    // and it stays set even if signalled before the wait begins.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "TelvioHotKeyHolderReady");
    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = telvio::testing::ChildCommandLine("hotkey_holder");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);

    SetLastError(0);
    EXPECT_FALSE(RegisterHotKey(own, 1, kCtrlAlt, VK_F7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));

    // The keys pressed here go to the holder, in its process.
    SetFocus(own);
    g_keyDowns = 0;
    PressCtrlAlt(VK_F7);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    // A value the child never returns, so a failed query can't look like success.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
    // Dispatches anything wrongly queued here, so that the zero checked next means something.
    Pump();
    EXPECT_EQ(g_hotKeyId, 0u);

    // The holder ended: its hot key and its window are gone from the prefix.
    EXPECT_EQ(FindWindowA("TelvioHotKeyWindow", "holder"), nullptr);
    EXPECT_TRUE(RegisterHotKey(own, 1, kCtrlAlt, VK_F7));
    CloseHandle(ready);
    DestroyWindow(own);
}

} // namespace
