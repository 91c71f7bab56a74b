/*
 * Checks how CHotKeyManager turns stored key codes into system hot keys, using simulated key
 * presses and two windows: the owner, which the manager registers for, and a rival that competes
 * for the same combinations. The constructor reads the codes and registers them, SetHotKeyCodes
 * changes a registration at once, and the destructor unregisters and writes the codes back.
 * Presses reach a window procedure that logs them in a global list, which Press clears, fills and
 * filters by window. Because registry writes wait for the destructor, the tests look at the stored
 * values both inside and after the manager's scope.
 */
#include "registry/HotKeyManager.h"

#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "win32/debug.h"

#include "mfc/CWnd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using telvio::testing::PrefixTest;

namespace {

const char kProperties[] = "Software\\Vorkel\\Telvio\\Properties";

// Global because the window procedure is a plain callback with no access to the fixture. The
// window is kept with the identifier, so owner and rival can be told apart.
std::vector<std::pair<HWND, WPARAM>> g_hotKeys;

// For WM_HOTKEY, wParam is the identifier that was passed to RegisterHotKey.
LRESULT CALLBACK OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_HOTKEY) {
        g_hotKeys.emplace_back(hwnd, wParam);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Makes a hidden, empty window away from the screen. The fixture calls this twice, so registering
// the class fails the second time; the result is ignored because the existing class serves.
HWND MakeWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &OwnerProc;
    wc.lpszClassName = "TelvioHotKeyOwner";
    RegisterClassA(&wc);
    return CreateWindowExA(0, "TelvioHotKeyOwner", "", WS_POPUP, -10000, -10000, 0, 0, nullptr, nullptr, nullptr,
                           nullptr);
}

void StoreCode(int id, DWORD code) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kProperties, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // The number has no padding: identifier 1 is "Hotkey1" and 14 is "Hotkey14".
    const std::string name = "Hotkey" + std::to_string(id);
    ASSERT_EQ(RegSetValueExA(h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&code), sizeof code),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

struct StoredCode {
    bool found = false;
    DWORD type = 0;
    DWORD size = 0;
    DWORD code = 0;
};

StoredCode ReadCode(HKEY hive, int id) {
    StoredCode stored;
    HKEY h = nullptr;
    if (RegOpenKeyExA(hive, kProperties, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return stored;
    const std::string name = "Hotkey" + std::to_string(id);
    // Larger than a DWORD, so the returned size shows the stored length, and zeroed, so a missing
    // value gives code 0 with found false.
    BYTE data[16] = {};
    stored.size = sizeof data;
    stored.found = RegQueryValueExA(h, name.c_str(), nullptr, &stored.type, data, &stored.size) == ERROR_SUCCESS;
    std::memcpy(&stored.code, data, sizeof stored.code);
    RegCloseKey(h);
    return stored;
}

// The identifiers delivered as WM_HOTKEY to `hwnd` for one key combination.
std::vector<WPARAM> Press(HWND hwnd, UINT modifiers, UINT vk) {
    g_hotKeys.clear();
    telvio::testing::PressHotKey(modifiers, vk);
    telvio::testing::PumpMessages();
    std::vector<WPARAM> ids;
    for (const auto& [target, id] : g_hotKeys) {
        if (target == hwnd)
            ids.push_back(id);
    }
    return ids;
}

bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

// The hot-key control's code: flags in bits 16 to 23, the key below.
constexpr DWORD Code(DWORD flags, UINT vk) {
    return flags << 16 | vk;
}

class CHotKeyManagerTest : public PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::ClearDebugOutputForTesting();
        owner_ = MakeWindow();
        other_ = MakeWindow();
        ASSERT_TRUE(owner_ && other_);
    }
    void TearDown() override {
        DestroyWindow(owner_);
        DestroyWindow(other_);
        PrefixTest::TearDown();
    }
    CWnd* Owner() { return CWnd::FromHandle(owner_); }

    HWND owner_ = nullptr;
    HWND other_ = nullptr;
};

TEST_F(CHotKeyManagerTest, StoredCodesAreRegisteredAndDeliveredAsWmHotKey) {
    struct Case {
        int id;
        DWORD code;
        // The two flag sets do not share bit values: Shift is 1 as HOTKEYF_SHIFT but 4 as
        // MOD_SHIFT, and Alt is 4 against 1, so the flags must be translated one by one.
        // HOTKEYF_EXT has no counterpart, which is why identifier 5 expects 0.
        UINT modifiers; // as RegisterHotKey takes them
        UINT vk;
    } cases[] = {
        {1, Code(HOTKEYF_CONTROL | HOTKEYF_ALT, VK_F1), MOD_CONTROL | MOD_ALT, VK_F1},
        {5, Code(HOTKEYF_EXT, VK_F5), 0, VK_F5},
        {9, Code(HOTKEYF_SHIFT, 'A'), MOD_SHIFT, 'A'},
        {14, Code(HOTKEYF_SHIFT | HOTKEYF_CONTROL | HOTKEYF_ALT | HOTKEYF_EXT, 'B'), MOD_SHIFT | MOD_CONTROL | MOD_ALT,
         'B'},
    };
    for (const Case& c : cases)
        StoreCode(c.id, c.code);
    {
        CHotKeyManager manager(Owner());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            EXPECT_EQ(manager.GetHotKeyCode(c.id), c.code);
            EXPECT_EQ(Press(owner_, c.modifiers, c.vk), std::vector<WPARAM>{static_cast<WPARAM>(c.id)});
            // The combination is held: nobody else can take it.
            EXPECT_FALSE(RegisterHotKey(other_, 100, c.modifiers, c.vk));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
        }
        // Another combination of the same key is not the hot key.
        EXPECT_TRUE(Press(owner_, MOD_CONTROL, VK_F1).empty());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(Press(owner_, c.modifiers, c.vk).empty());
        // Taking the combination for the rival proves that the destructor let it go. Adding the
        // case's number to 100 gives the rival a separate identifier for each one.
        EXPECT_TRUE(RegisterHotKey(other_, 100 + c.id, c.modifiers, c.vk)); // released
        EXPECT_EQ(ReadCode(HKEY_CURRENT_USER, c.id).code, c.code);
    }
    EXPECT_EQ(telvio::win32::DebugOutputForTesting().find("ERR: "), std::string::npos);
}

// Valid identifiers run from 1 to 14. Asking for 0, 15 or -1 yields 0, just like a valid
// identifier with no code. Destruction then writes all fourteen values, even those still zero,
// without trying to unregister them, so no error is traced.
TEST_F(CHotKeyManagerTest, NothingStoredRegistersNothingAndWritesFourteenZeros) {
    {
        CHotKeyManager manager(Owner());
        for (int id : {0, 1, 7, 14, 15, -1})
            EXPECT_EQ(manager.GetHotKeyCode(id), 0u) << id;
        EXPECT_FALSE(ReadCode(HKEY_CURRENT_USER, 1).found);
    }
    for (int id = 1; id <= 14; ++id) {
        SCOPED_TRACE(id);
        const StoredCode stored = ReadCode(HKEY_CURRENT_USER, id);
        ASSERT_TRUE(stored.found);
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(stored.size, 4u);
        EXPECT_EQ(stored.code, 0u);
    }
    EXPECT_FALSE(ReadCode(HKEY_CURRENT_USER, 15).found);
    EXPECT_EQ(telvio::win32::DebugOutputForTesting().find("ERR: "), std::string::npos);
}

TEST_F(CHotKeyManagerTest, SetHotKeyCodesRegistersAnewOrUnregisters) {
    StoreCode(3, Code(HOTKEYF_CONTROL, VK_F3));
    {
        CHotKeyManager manager(Owner());
        ASSERT_EQ(Press(owner_, MOD_CONTROL, VK_F3), std::vector<WPARAM>{3});

        // Code 0 gives the combination up immediately, yet the registry keeps the old code until
        // the manager is destroyed.
        manager.SetHotKeyCodes(3, 0);
        EXPECT_EQ(manager.GetHotKeyCode(3), 0u);
        EXPECT_TRUE(Press(owner_, MOD_CONTROL, VK_F3).empty());
        EXPECT_EQ(ReadCode(HKEY_CURRENT_USER, 3).code, Code(HOTKEYF_CONTROL, VK_F3)); // stored at destruction

        manager.SetHotKeyCodes(4, Code(HOTKEYF_ALT, VK_F4));
        EXPECT_EQ(Press(owner_, MOD_ALT, VK_F4), std::vector<WPARAM>{4});
        // A new code for the same identifier replaces the old combination.
        manager.SetHotKeyCodes(4, Code(HOTKEYF_SHIFT, VK_F6));
        EXPECT_TRUE(Press(owner_, MOD_ALT, VK_F4).empty());
        EXPECT_EQ(Press(owner_, MOD_SHIFT, VK_F6), std::vector<WPARAM>{4});

        manager.SetHotKeyCodes(15, Code(HOTKEYF_ALT, VK_F7)); // unknown: nothing changes
        EXPECT_EQ(manager.GetHotKeyCode(15), 0u);
        EXPECT_TRUE(Press(owner_, MOD_ALT, VK_F7).empty());
        // Has to come before the next call, which traces an error on purpose.
        EXPECT_EQ(telvio::win32::DebugOutputForTesting().find("ERR: "), std::string::npos);

        // Setting 0 unregisters without first checking that a code was held, so Windows refuses
        // and the failure is traced.
        manager.SetHotKeyCodes(6, 0); // was never registered
        EXPECT_TRUE(Traced("CHotKeyManager: UnregisterHotKey failed in SetHotKeyCodes.\n"));
    }
    EXPECT_EQ(ReadCode(HKEY_CURRENT_USER, 3).code, 0u);
    EXPECT_EQ(ReadCode(HKEY_CURRENT_USER, 4).code, Code(HOTKEYF_SHIFT, VK_F6));
    EXPECT_TRUE(Press(owner_, MOD_SHIFT, VK_F6).empty());
}

// A failed registration does not stop the constructor from going on to identifier 2, and the code
// that could not be registered is still held.
TEST_F(CHotKeyManagerTest, ACombinationTakenElsewhereIsTracedAndTheOthersStillRegister) {
    ASSERT_TRUE(RegisterHotKey(other_, 77, MOD_CONTROL | MOD_ALT, VK_F1));
    StoreCode(1, Code(HOTKEYF_CONTROL | HOTKEYF_ALT, VK_F1));
    StoreCode(2, Code(HOTKEYF_CONTROL | HOTKEYF_ALT, VK_F2));
    {
        CHotKeyManager manager(Owner());
        EXPECT_TRUE(Traced("CHotKeyManager: RegisterHotKey failed.\n"));
        EXPECT_EQ(manager.GetHotKeyCode(1), Code(HOTKEYF_CONTROL | HOTKEYF_ALT, VK_F1)); // kept all the same
        EXPECT_EQ(Press(owner_, MOD_CONTROL | MOD_ALT, VK_F2), std::vector<WPARAM>{2});
        EXPECT_TRUE(Press(owner_, MOD_CONTROL | MOD_ALT, VK_F1).empty());
        EXPECT_EQ(Press(other_, MOD_CONTROL | MOD_ALT, VK_F1), std::vector<WPARAM>{77});

        // Moves identifier 2 onto the combination the rival holds; the separate message tells this
        // failure from the constructor's.
        manager.SetHotKeyCodes(2, Code(HOTKEYF_CONTROL | HOTKEYF_ALT, VK_F1));
        EXPECT_TRUE(Traced("CHotKeyManager: RegisterHotKey failed in SetHotKeyCodes.\n"));
    }
    // Identifier 1 never held its combination.
    EXPECT_TRUE(Traced("CHotKeyManager: UnregisterHotKey failed.\n"));
    EXPECT_EQ(Press(other_, MOD_CONTROL | MOD_ALT, VK_F1), std::vector<WPARAM>{77});
}

} // namespace
