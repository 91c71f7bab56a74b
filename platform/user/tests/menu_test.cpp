// Menus: objects and items, menus from the test program's resource bundle, the system menu, and pop-up menus
// tracked with injected mouse and keys.
#include "UserTestSupport.h"
#include "testdata/user_fixture_ids.h"

#include "testing/Screen.h"
#include "win32/prefix.h"
#include "win32/thread.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace usertest;

namespace {

std::string ItemText(HMENU menu, UINT item, UINT flags) {
    char text[64] = {};
    GetMenuStringA(menu, item, text, sizeof(text), flags);
    return text;
}

// The tracked menu's window, once it is on the screen.
HWND WaitForPopup() {
    for (int i = 0; i < 2500; ++i) {
        for (const auto& w : telvio::user::TopLevelWindowsInZOrder()) {
            if (w.className == "#32768" && w.visible)
                return w.hwnd;
        }
        Sleep(2);
    }
    return nullptr;
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterClassOnce("MenuOwner");
        owner_ = Make("MenuOwner", WS_POPUP | WS_VISIBLE, {100, 100, 500, 400});
        SetForegroundWindow(owner_);
        SetFocus(owner_);
        loaded_ = LoadMenuA(nullptr, MAKEINTRESOURCEA(IDM_CONTEXT));
        ASSERT_NE(loaded_, nullptr) << GetLastError();
        popup_ = GetSubMenu(loaded_, 0);
        Pump();
        ClearLog();
    }
    void TearDown() override {
        DestroyMenu(loaded_);
        DestroyWindow(owner_);
        Pump();
    }
    // Tracks popup_ on this thread while `user` acts on its window from another one.
    int Track(UINT flags, POINT at, std::function<void(HWND)> user) {
        std::thread t([user] {
            HWND popup = WaitForPopup();
            ASSERT_NE(popup, nullptr);
            user(popup);
        });
        const int r = TrackPopupMenu(popup_, flags, at.x, at.y, 0, owner_, nullptr);
        t.join();
        return r;
    }
    HWND owner_ = nullptr;
    HMENU loaded_ = nullptr;
    HMENU popup_ = nullptr;
};

} // namespace

TEST_F(MenuTest, TemplateGivesTheItemsTheirIdsTextsAndStates) {
    EXPECT_TRUE(IsMenu(loaded_));
    EXPECT_EQ(GetMenuItemCount(loaded_), 1);
    EXPECT_EQ(GetMenuItemID(loaded_, 0), static_cast<UINT>(-1)); // a pop-up
    ASSERT_NE(popup_, nullptr);
    EXPECT_EQ(GetMenuItemCount(popup_), 6);
    const UINT ids[] = {IDM_OPEN, IDM_RECORD, 0, IDM_GRAYED, static_cast<UINT>(-1), IDM_EXIT};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(GetMenuItemID(popup_, i), ids[i]) << i;
    EXPECT_EQ(ItemText(popup_, IDM_OPEN, MF_BYCOMMAND), "&Open\tCtrl+O");
    EXPECT_EQ(ItemText(popup_, 4, MF_BYPOSITION), "&More");
    EXPECT_EQ(GetMenuStringA(popup_, IDM_RECORD, nullptr, 0, MF_BYCOMMAND), 7);
    EXPECT_EQ(GetMenuState(popup_, 2, MF_BYPOSITION), static_cast<UINT>(MF_SEPARATOR));
    EXPECT_EQ(GetMenuState(popup_, IDM_GRAYED, MF_BYCOMMAND), static_cast<UINT>(MF_GRAYED));
    // A pop-up item: its item count in the high byte. By command, items of pop-ups are found too.
    EXPECT_EQ(GetMenuState(popup_, 4, MF_BYPOSITION), static_cast<UINT>((2 << 8) | MF_POPUP));
    EXPECT_EQ(GetMenuState(loaded_, IDM_BETA, MF_BYCOMMAND), static_cast<UINT>(MF_CHECKED));
    EXPECT_EQ(GetMenuState(popup_, 999, MF_BYCOMMAND), static_cast<UINT>(-1));
    // Destroying the bar destroys its pop-ups.
    HMENU more = GetSubMenu(popup_, 4);
    HMENU copy = LoadMenuA(nullptr, MAKEINTRESOURCEA(IDM_CONTEXT));
    HMENU copyPopup = GetSubMenu(copy, 0);
    EXPECT_TRUE(DestroyMenu(copy));
    EXPECT_FALSE(IsMenu(copyPopup));
    EXPECT_TRUE(IsMenu(more));
    SetLastError(0);
    EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(MenuTest, ItemsAreAddedChangedAndRemoved) {
    HMENU m = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuA(m, MF_STRING, 10, "Ten"));
    ASSERT_TRUE(AppendMenuA(m, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuA(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "Sub"));
    ASSERT_TRUE(AppendMenuA(sub, MF_STRING | MF_CHECKED, 30, "Thirty"));
    ASSERT_TRUE(InsertMenuA(m, 0, MF_BYPOSITION | MF_STRING, 5, "Five"));
    ASSERT_TRUE(InsertMenuA(m, 10, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 8, "Eight")); // before Ten
    EXPECT_EQ(GetMenuItemCount(m), 5);
    const UINT order[] = {5, 8, 10, 0, static_cast<UINT>(-1)};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(GetMenuItemID(m, i), order[i]) << i;

    EXPECT_TRUE(ModifyMenuA(m, 10, MF_BYCOMMAND | MF_STRING, 11, "Eleven"));
    EXPECT_EQ(ItemText(m, 11, MF_BYCOMMAND), "Eleven");
    EXPECT_EQ(GetMenuState(m, 10, MF_BYCOMMAND), static_cast<UINT>(-1));

    // Previous states come back from the state changes.
    EXPECT_EQ(EnableMenuItem(m, 8, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    EXPECT_EQ(EnableMenuItem(m, 8, MF_BYCOMMAND | MF_DISABLED), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(m, 77, MF_BYCOMMAND), -1);
    EXPECT_EQ(CheckMenuItem(m, 30, MF_BYCOMMAND | MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(m, 0, MF_BYPOSITION | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
    EXPECT_TRUE(CheckMenuRadioItem(m, 0, 2, 1, MF_BYPOSITION));
    EXPECT_EQ(GetMenuState(m, 0, MF_BYPOSITION) & MF_CHECKED, 0u);
    EXPECT_EQ(GetMenuState(m, 1, MF_BYPOSITION) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));

    // The default item: a disabled default is none unless asked for.
    EXPECT_EQ(GetMenuDefaultItem(m, FALSE, 0), static_cast<UINT>(-1));
    EXPECT_TRUE(SetMenuDefaultItem(m, 11, FALSE));
    EXPECT_EQ(GetMenuDefaultItem(m, FALSE, 0), 11u);
    EXPECT_EQ(GetMenuDefaultItem(m, TRUE, 0), 2u);
    EXPECT_TRUE(SetMenuDefaultItem(m, 1, TRUE));
    EXPECT_EQ(GetMenuDefaultItem(m, FALSE, 0), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuDefaultItem(m, FALSE, GMDI_USEDISABLED), 8u);
    EXPECT_EQ(GetMenuState(m, 2, MF_BYPOSITION) & MF_DEFAULT, 0u);
    EXPECT_FALSE(SetMenuDefaultItem(m, 99, FALSE));

    // MENUITEMINFOA: the text length asked for, then the text; the item's data.
    MENUITEMINFOA mii{};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_SUBMENU;
    ASSERT_TRUE(GetMenuItemInfoA(m, 4, TRUE, &mii));
    EXPECT_EQ(mii.cch, 3u);
    EXPECT_EQ(mii.hSubMenu, sub);
    char text[8];
    mii.dwTypeData = text;
    mii.cch = sizeof(text);
    ASSERT_TRUE(GetMenuItemInfoA(m, 4, TRUE, &mii));
    EXPECT_STREQ(text, "Sub");
    MENUITEMINFOA set{};
    set.cbSize = sizeof(set);
    set.fMask = MIIM_DATA | MIIM_STRING | MIIM_STATE;
    set.dwItemData = 0xABCD;
    set.dwTypeData = const_cast<LPSTR>("Renamed");
    set.fState = MFS_CHECKED;
    ASSERT_TRUE(SetMenuItemInfoA(m, 11, FALSE, &set));
    MENUITEMINFOA back{};
    back.cbSize = sizeof(back);
    back.fMask = MIIM_DATA | MIIM_STATE;
    ASSERT_TRUE(GetMenuItemInfoA(m, 11, FALSE, &back));
    EXPECT_EQ(back.dwItemData, 0xABCDu);
    EXPECT_EQ(back.fState, static_cast<UINT>(MFS_CHECKED));
    EXPECT_EQ(ItemText(m, 11, MF_BYCOMMAND), "Renamed");
    MENUITEMINFOA insert{};
    insert.cbSize = sizeof(insert);
    insert.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STRING;
    insert.wID = 40;
    insert.fType = MFT_STRING;
    insert.dwTypeData = const_cast<LPSTR>("Forty");
    ASSERT_TRUE(InsertMenuItemA(m, 0, TRUE, &insert));
    EXPECT_EQ(GetMenuItemID(m, 0), 40u);
    insert.cbSize = 12;
    EXPECT_FALSE(InsertMenuItemA(m, 0, TRUE, &insert));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // RemoveMenu keeps the pop-up, DeleteMenu destroys it.
    HMENU sub2 = CreatePopupMenu();
    AppendMenuA(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub2), "Sub2");
    const int count = GetMenuItemCount(m);
    EXPECT_TRUE(RemoveMenu(m, static_cast<UINT>(count - 2), MF_BYPOSITION));
    EXPECT_TRUE(IsMenu(sub));
    EXPECT_TRUE(DeleteMenu(m, static_cast<UINT>(count - 2), MF_BYPOSITION));
    EXPECT_FALSE(IsMenu(sub2));
    EXPECT_FALSE(DeleteMenu(m, 99, MF_BYPOSITION));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MENU_ITEM_NOT_FOUND));

    EXPECT_TRUE(DestroyMenu(m));
    EXPECT_TRUE(DestroyMenu(sub));
    EXPECT_FALSE(DestroyMenu(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
    EXPECT_FALSE(AppendMenuA(m, MF_STRING, 1, "x"));
    EXPECT_EQ(GetMenuItemCount(reinterpret_cast<HMENU>(owner_)), -1); // a window is no menu
}

TEST_F(MenuTest, SystemMenuIsTheWindowsOwnCopy) {
    HMENU sys = GetSystemMenu(owner_, FALSE);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(GetSystemMenu(owner_, FALSE), sys);
    for (UINT id : {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE})
        EXPECT_NE(GetMenuState(sys, id, MF_BYCOMMAND), static_cast<UINT>(-1)) << id;
    EXPECT_EQ(GetMenuDefaultItem(sys, FALSE, 0), static_cast<UINT>(SC_CLOSE));
    for (UINT id : {SC_MOVE, SC_SIZE, SC_MAXIMIZE})
        EXPECT_TRUE(DeleteMenu(sys, id, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuState(GetSystemMenu(owner_, FALSE), SC_MOVE, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_EQ(GetMenuItemCount(sys), 4);
    EXPECT_EQ(GetSystemMenu(owner_, TRUE), nullptr);
    EXPECT_FALSE(IsMenu(sys));
    EXPECT_EQ(GetMenuItemCount(GetSystemMenu(owner_, FALSE)), 7);
    EXPECT_EQ(GetSystemMenu(reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x1234)), FALSE), nullptr);
}

TEST_F(MenuTest, AClickPicksAnItemAndTheOwnerGetsTheCommand) {
    const BOOL r = Track(TPM_LEFTALIGN | TPM_TOPALIGN, {150, 150}, [](HWND popup) {
        RECT w = WindowRect(popup);
        // The menu opens at the point, and its first row lies just inside the top.
        EXPECT_EQ(w.left, 150);
        EXPECT_EQ(w.top, 150);
        POINT p{w.left + 30, w.top + 10};
        telvio::user::InjectMouseMove(p);
        Click(p);
    });
    EXPECT_TRUE(r);
    Pump();
    auto init = Find(owner_, WM_INITMENUPOPUP);
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(reinterpret_cast<HMENU>(init[0].wParam), popup_);
    auto commands = Find(owner_, WM_COMMAND);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(LOWORD(commands[0].wParam), IDM_OPEN);
    EXPECT_EQ(Count(owner_, WM_ENTERMENULOOP), 1);
    EXPECT_EQ(Count(owner_, WM_EXITMENULOOP), 1);
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
        EXPECT_NE(w.className, "#32768"); // the menu's window went
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(MenuTest, KeysPickCancelAndOpenSubmenus) {
    struct Case {
        std::vector<UINT> keys;
        int command;
    };
    const Case cases[] = {
        {{VK_DOWN, VK_DOWN, VK_RETURN}, IDM_RECORD},
        {{VK_UP, VK_RETURN}, IDM_EXIT},                         // from the bottom
        {{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN, VK_ESCAPE}, 0}, // a grayed item does nothing
        {{'R'}, IDM_RECORD},                                    // mnemonic
        {{VK_ESCAPE}, 0},
        {{'M', VK_DOWN, VK_RETURN}, IDM_BETA},            // the mnemonic opens the pop-up
        {{VK_UP, VK_UP, VK_RIGHT, VK_RETURN}, IDM_ALPHA}, // Right opens it, on its first item
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto keys = cases[i].keys;
        const int r = Track(TPM_RETURNCMD | TPM_LEFTBUTTON, {200, 200}, [keys](HWND) {
            for (UINT k : keys)
                Keys({k});
        });
        EXPECT_EQ(r, cases[i].command) << "case " << i;
    }
    // Left closes the pop-up and leaves its item selected; Up then reaches the grayed item, where Enter does
    // nothing, and Esc ends the menu.
    const int r = Track(TPM_RETURNCMD, {200, 200}, [](HWND) {
        Keys({VK_UP, VK_UP, VK_RIGHT, VK_LEFT, VK_UP, VK_RETURN, VK_ESCAPE});
    });
    EXPECT_EQ(r, 0);
    // With TPM_RETURNCMD the command is returned and not posted.
    Pump();
    EXPECT_EQ(Count(owner_, WM_COMMAND), 0);
}

// A menu worked from the keys under a mouse that rests on it: the move the window manager makes up for the still
// cursor (a capture let go just before) selects nothing, and a move of the mouse itself still does.
TEST_F(MenuTest, AMoveOfAStillMouseDoesNotTakeTheSelectionFromTheKeys) {
    struct Case {
        const char* name;
        bool mouseMoves; // onto the second row, once the menu is open
        int command;
    };
    const Case cases[] = {
        {"the mouse rests on the first row", false, IDM_OPEN}, // Down selects the first item
        {"the mouse moves onto the second row", true, IDM_RECORD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        telvio::user::InjectMouseMove({230, 210});
        Pump();
        SetCapture(owner_);
        ReleaseCapture();
        const bool moves = c.mouseMoves;
        const int r = Track(TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, {200, 200}, [moves](HWND popup) {
            if (moves) {
                const RECT w = WindowRect(popup);
                telvio::user::InjectMouseMove({w.left + 30, w.top + 30});
                Keys({VK_RETURN});
            } else {
                Keys({VK_DOWN, VK_RETURN});
            }
        });
        EXPECT_EQ(r, c.command);
    }
}

TEST_F(MenuTest, AClickOutsideCancelsAndTheWindowBelowDoesNotGetIt) {
    HWND below = Make("MenuOwner", WS_POPUP | WS_VISIBLE, {600, 500, 700, 600});
    SetForegroundWindow(owner_);
    SetFocus(owner_);
    ClearLog();
    const int r = Track(TPM_RETURNCMD, {200, 200}, [](HWND) { Click({650, 550}); });
    EXPECT_EQ(r, 0);
    Pump();
    EXPECT_EQ(Count(below, WM_LBUTTONDOWN), 0);
    DestroyWindow(below);
}

TEST_F(MenuTest, PopupIsDrawnAndAlignedAndKeptOnTheScreen) {
    // Right and bottom alignment put the menu's corner at the point; near the screen's edge it turns back.
    RECT aligned{}, edge{};
    Track(TPM_RETURNCMD | TPM_RIGHTALIGN | TPM_BOTTOMALIGN, {400, 300}, [&](HWND popup) {
        aligned = WindowRect(popup);
        Keys({VK_ESCAPE});
    });
    EXPECT_EQ(aligned.right, 400);
    EXPECT_EQ(aligned.bottom, 300);
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    Track(TPM_RETURNCMD, {sw - 5, sh - 5}, [&](HWND popup) {
        edge = WindowRect(popup);
        Keys({VK_ESCAPE});
    });
    EXPECT_EQ(edge.right, sw - 5);
    EXPECT_EQ(edge.bottom, sh - 5);

    // The selected row is drawn in the highlight colour, the item texts in the menu text colour.
    long highlightBefore = -1, highlightAfter = -1, text = -1;
    Track(TPM_RETURNCMD, {100, 100}, [&](HWND popup) {
        auto shot = telvio::testing::CaptureWindow(popup);
        highlightBefore = shot ? telvio::testing::CountPixels(*shot, GetSysColor(COLOR_HIGHLIGHT)) : -1;
        text = shot ? telvio::testing::CountPixels(*shot, GetSysColor(COLOR_MENUTEXT)) : -1;
        Keys({VK_DOWN});
        for (int i = 0; i < 500 && highlightAfter <= 0; ++i) {
            Sleep(2);
            auto after = telvio::testing::CaptureWindow(popup);
            highlightAfter = after ? telvio::testing::CountPixels(*after, GetSysColor(COLOR_HIGHLIGHT)) : -1;
        }
        telvio::testing::SaveWindowScreenshot(popup, telvio::win32::PrefixRoot() + "/menu_popup.png");
        Keys({VK_ESCAPE});
    });
    EXPECT_EQ(highlightBefore, 0);
    EXPECT_GT(text, 20);
    EXPECT_GT(highlightAfter, 100);
}

TEST_F(MenuTest, TrackingChecksItsArguments) {
    SetLastError(0);
    EXPECT_FALSE(TrackPopupMenu(reinterpret_cast<HMENU>(owner_), 0, 0, 0, 0, owner_, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
    EXPECT_FALSE(TrackPopupMenu(popup_, 0, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // A second menu while one is open fails unless it recurses.
    BOOL nested = TRUE;
    DWORD nestedError = 0;
    auto setHandler = [this](Handler h) {
        std::lock_guard<std::mutex> guard(usertest::Mutex());
        if (h)
            usertest::Handlers()[owner_] = h;
        else
            usertest::Handlers().erase(owner_);
    };
    setHandler([&](HWND, UINT msg, WPARAM, LPARAM, LRESULT*) {
        if (msg == WM_INITMENUPOPUP && nested) {
            nested = TrackPopupMenu(popup_, TPM_RETURNCMD, 0, 0, 0, owner_, nullptr);
            nestedError = GetLastError();
        }
        return false;
    });
    Track(TPM_RETURNCMD, {100, 100}, [](HWND) { Keys({VK_ESCAPE}); });
    setHandler(nullptr);
    EXPECT_FALSE(nested);
    EXPECT_EQ(nestedError, static_cast<DWORD>(ERROR_POPUP_ALREADY_ACTIVE));
}
