// What the channel tests share: a prefix laid out by the install step (string library, looks, the outside
// controls registered), the resource-module table as the controller fills it, COM on the test thread, a fast
// password hash, registry helpers and the error log.
#pragma once

#include "channels/Password.h"

#include "testsupport/ProgramModules.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "testing/DialogScript.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Registry.h"
#include "testing/Screen.h"
#include "testing/Shots.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tvtest {

inline const char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio\\";
inline const char kChannelsKey[] = "Software\\Vorkel\\Telvio\\TV\\Channels";
inline const char kTVKey[] = "Software\\Vorkel\\Telvio\\TV";

class TvTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        moduletest::LoadProgramModules();
        CPassword::SetHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    }
    void TearDown() override {
        telvio::testing::SetMachineWritesRefused(false);
        moduletest::UnloadProgramModules();
        CoUninitialize();
        PrefixTest::TearDown();
    }

    std::string ErrorLog() const {
        std::ifstream in(prefix_ + "/drive_c/Program Files/Vorkel/Telvio/TelvioErr.log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // A screenshot of the screen under the window in the test's folder (kept to look at).
    std::string ScreenShot(HWND window, const std::string& name, int margin = 8) {
        RECT r;
        GetWindowRect(window, &r);
        InflateRect(&r, margin, margin);
        const std::string folder = prefix_ + "/shots";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name + ".png";
        EXPECT_TRUE(telvio::testing::SaveScreenshot(path, &r)) << name;
        telvio::testing::KeepShot(path, "tv");
        return path;
    }
};

struct Stored {
    bool found = false;
    DWORD type = 0;
    std::vector<BYTE> data;
    std::string Text() const { return std::string(data.begin(), data.end()).c_str(); }
};

inline Stored Read(HKEY hive, const std::string& key, const char* name) {
    Stored stored;
    HKEY h = nullptr;
    if (RegOpenKeyExA(hive, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return stored;
    DWORD size = 0;
    if (RegQueryValueExA(h, name, nullptr, &stored.type, nullptr, &size) == ERROR_SUCCESS) {
        stored.data.resize(size);
        stored.found = RegQueryValueExA(h, name, nullptr, &stored.type, stored.data.data(), &size) == ERROR_SUCCESS;
        stored.data.resize(size);
    }
    RegCloseKey(h);
    return stored;
}

inline void Write(HKEY hive, const std::string& key, const char* name, DWORD type, const void* data, DWORD size) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(hive, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(h, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(h);
}

inline void WriteInt(HKEY hive, const std::string& key, const char* name, int value) {
    Write(hive, key, name, REG_BINARY, &value, 4);
}

inline std::string ChannelKey(int n) {
    return std::string(kChannelsKey) + "\\Channel " + std::to_string(n);
}

// The dialog script, its click and its typing are the shared ones.
using Script = telvio::testing::DialogScript;
using telvio::testing::ClickItem;
using telvio::testing::Type;

inline void ClickInto(HWND dialog, int id) {
    ClickItem(dialog, id);
}

} // namespace tvtest
