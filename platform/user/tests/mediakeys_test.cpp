// The keyboard's media keys: a key the focused window does not take goes up its parent chain as WM_APPCOMMAND,
// and from a top-level window that does not take it either to the registered media player.
#include "testing/Prefix.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<int> g_player, g_parent;
HWND g_panel = nullptr;

LRESULT CALLBACK PlayerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_APPCOMMAND) {
        g_player.push_back(GET_APPCOMMAND_LPARAM(lParam));
        return TRUE;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_APPCOMMAND && hwnd == g_panel)
        g_parent.push_back(GET_APPCOMMAND_LPARAM(lParam));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND Make(const char* cls, WNDPROC proc, const char* title, DWORD style, HWND parent) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    RegisterClassA(&wc);
    return CreateWindowExA(0, cls, title, style | WS_VISIBLE, 0, 0, 100, 100, parent, nullptr, nullptr, nullptr);
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void Press(UINT vk) {
    telvio::user::InjectKey(vk, true);
    telvio::user::InjectKey(vk, false);
    Pump();
}

void RegisterPlayer(const char* title) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Keyboard\\Native Media Players\\Test", 0,
                              nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "AppName", 0, REG_SZ, reinterpret_cast<const BYTE*>(title),
                   static_cast<DWORD>(std::strlen(title) + 1));
    RegCloseKey(key);
}

class MediaKeys : public telvio::testing::PrefixTest {};

TEST_F(MediaKeys, GoUpTheParentChainAndThenToTheRegisteredPlayer) {
    // The player is hidden, as a program's hidden main window is; another window of the same title comes first.
    HWND other = Make("TelvioMediaOther", ParentProc, "Test Player", WS_POPUP, nullptr);
    HWND player = Make("TelvioMediaPlayer", PlayerProc, "Test Player", WS_POPUP, nullptr);
    ShowWindow(player, SW_HIDE);
    HWND panel = Make("TelvioMediaPanel", ParentProc, "panel", WS_POPUP, nullptr);
    g_panel = panel;
    HWND button = Make("TelvioMediaButton", DefWindowProcA, "", WS_CHILD, panel);
    SetFocus(button);
    Pump();

    // Unregistered, the commands reach the top of the chain and end there.
    g_player.clear();
    g_parent.clear();
    Press(VK_MEDIA_PLAY_PAUSE);
    EXPECT_EQ(g_parent, (std::vector<int>{APPCOMMAND_MEDIA_PLAY_PAUSE}));
    EXPECT_TRUE(g_player.empty());

    RegisterPlayer("Test Player");
    g_parent.clear();
    for (UINT vk : {UINT(VK_MEDIA_PLAY_PAUSE), UINT(VK_MEDIA_STOP), UINT(VK_MEDIA_NEXT_TRACK),
                    UINT(VK_MEDIA_PREV_TRACK), UINT('A'), UINT(VK_F5)})
        Press(vk);
    const std::vector<int> commands = {APPCOMMAND_MEDIA_PLAY_PAUSE, APPCOMMAND_MEDIA_STOP, APPCOMMAND_MEDIA_NEXTTRACK,
                                       APPCOMMAND_MEDIA_PREVIOUSTRACK};
    EXPECT_EQ(g_player, commands);
    // The panel saw each on its way; the other window of the player's title passed on what it was offered.
    EXPECT_EQ(g_parent, commands);

    // The player's own keys end at the player: it does not hand them back to itself.
    g_player.clear();
    SetFocus(nullptr);
    EXPECT_EQ(SendMessageA(player, WM_KEYDOWN, VK_MEDIA_STOP, 0), 0);
    EXPECT_EQ(g_player, (std::vector<int>{APPCOMMAND_MEDIA_STOP}));
    DestroyWindow(button);
    DestroyWindow(panel);
    DestroyWindow(player);
    DestroyWindow(other);
}

} // namespace
