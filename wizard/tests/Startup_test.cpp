// What the program checks before its frame: the display adapter it needs (the maker's driver, recent enough, a
// known chip with the capture feature), on simulated machines of each kind, and the removal of its link from the
// Startup folders of the user and of all users.
#include "WizardTestSupport.h"

#include "TunewayApp.h"

#include "shell/shlobj.h"
#include "shell/testhooks.h"
#include "win32/testhooks_registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace wizardtest;

struct HardwareCase {
    const char* name;
    telvio::sim::MachineConfig (*make)();
    bool sufficient;
};

void PrintTo(const HardwareCase& c, std::ostream* out) {
    *out << c.name;
}

telvio::sim::MachineConfig WithoutEscapes() {
    auto config = telvio::sim::MachineConfig::MainRoad();
    config.display.escapes = false;
    return config;
}
telvio::sim::MachineConfig OldDriver() {
    auto config = telvio::sim::MachineConfig::MainRoad();
    config.display.oldDriver = true;
    return config;
}
telvio::sim::MachineConfig WithoutCaptureFeature() {
    auto config = telvio::sim::MachineConfig::MainRoad();
    config.display.featureWord0 = 0;
    config.display.featureWord1 = 0x80;
    return config;
}
telvio::sim::MachineConfig WithPlainAdapterAfter() {
    auto config = telvio::sim::MachineConfig::MainRoad();
    config.display.plainAdapters = 1;
    return config;
}

const HardwareCase kHardwareCases[] = {
    {"MainRoad", &telvio::sim::MachineConfig::MainRoad, true},
    {"Pal", &telvio::sim::MachineConfig::Pal, true},
    {"Secam", &telvio::sim::MachineConfig::Secam, true},
    {"WithPlainAdapterAfter", &WithPlainAdapterAfter, true},
    {"WithoutEscapes", &WithoutEscapes, false},
    {"OldDriver", &OldDriver, false},
    {"WithoutCaptureFeature", &WithoutCaptureFeature, false},
};

class Hardware : public CardTest, public ::testing::WithParamInterface<HardwareCase> {
protected:
    telvio::sim::MachineConfig Machine() override { return GetParam().make(); }
};

TEST_P(Hardware, IsSufficientOnlyWithTheMakersRecentDriverAKnownChipAndTheCaptureFeature) {
    EXPECT_EQ(CTunewayApp::IsHardwareSufficient(), GetParam().sufficient);
}

INSTANTIATE_TEST_SUITE_P(Machines, Hardware, ::testing::ValuesIn(kHardwareCases),
                         [](const ::testing::TestParamInfo<HardwareCase>& info) { return info.param.name; });

class StartupLink : public ScreenTest {
protected:
    // The link's Windows path in the folder, the folder made when missing.
    static std::string LinkIn(int folder) {
        char path[MAX_PATH] = {};
        EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, folder, TRUE));
        return std::string(path) + "\\Vorkel Tuneway.lnk";
    }
    static void Place(const std::string& link) {
        HANDLE file =
            CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << link;
        DWORD written = 0;
        WriteFile(file, "L", 1, &written, nullptr);
        CloseHandle(file);
    }
    static bool Exists(const std::string& link) { return GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(StartupLink, IsRemovedFromBothFoldersOnceAndAMissingFolderIsPassedOver) {
    const std::string user = LinkIn(CSIDL_STARTUP), common = LinkIn(CSIDL_COMMON_STARTUP);
    ASSERT_NE(user, common);
    Place(user);
    Place(common);
    CTunewayApp app;
    EXPECT_TRUE(app.RemoveLinkFromStartUpMenu());
    EXPECT_FALSE(Exists(user));
    EXPECT_FALSE(Exists(common));
    EXPECT_FALSE(app.RemoveLinkFromStartUpMenu()) << "nothing left to remove";

    // A profile without the user's Startup folder: the link of all users still goes.
    Place(user);
    Place(common);
    telvio::shell::SetSpecialFolderRefusedForTesting(CSIDL_STARTUP, true);
    EXPECT_TRUE(app.RemoveLinkFromStartUpMenu());
    telvio::shell::SetSpecialFolderRefusedForTesting(CSIDL_STARTUP, false);
    EXPECT_TRUE(Exists(user));
    EXPECT_FALSE(Exists(common));
    // Only the user's link: removed too.
    EXPECT_TRUE(app.RemoveLinkFromStartUpMenu());
    EXPECT_FALSE(Exists(user));
}

// The start-up checks that refuse before the frame: each shows its message and the program ends.
class Refusal : public CardTest {
protected:
    // Runs the application's start as the program's entry does, answering every box; the boxes' texts.
    std::vector<std::string> Start(BOOL* started) {
        std::vector<std::string> boxes;
        User user([&](User& u) {
            for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
                if (w.visible && w.threadId == ::GetCurrentThreadId() && w.className == "#32770") {
                    char text[512] = {};
                    ::GetDlgItemTextA(w.hwnd, 0xFFFF, text, sizeof text);
                    boxes.push_back(text);
                    ::PostMessageA(w.hwnd, WM_COMMAND, IDOK, 0);
                    return;
                }
            (void)u;
        });
        // The program loads its resource modules itself.
        CResourceManager table;
        table.UnloadAllDLLs();
        table.UnloadDLL(0);
        CTunewayApp app;
        *started = app.InitInstance();
        if (*started && app.m_pMainWnd)
            app.m_pMainWnd->DestroyWindow();
        return boxes;
    }
};

TEST_F(Refusal, AMachineKeyWithoutWriteRightsRefusesWithItsMessage) {
    telvio::win32::SetMachineKeyReadOnlyForTesting(true);
    BOOL started = TRUE;
    const std::vector<std::string> boxes = Start(&started);
    telvio::win32::SetMachineKeyReadOnlyForTesting(false);
    EXPECT_FALSE(started);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], Text(IDS_TW_ADMINISTRATOR_NEEDED));
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio", 0, KEY_READ, &key), ERROR_SUCCESS);
}

class EightBitDesktop : public Refusal {
protected:
    telvio::sim::MachineConfig Machine() override {
        auto config = telvio::sim::MachineConfig::MainRoad();
        config.display.bitsPerPixel = 8;
        return config;
    }
};

TEST_F(EightBitDesktop, RefusesWithItsMessageAfterAFreshInstallGotTheMachineKey) {
    HKEY key = nullptr;
    ASSERT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio", 0, KEY_READ, &key), ERROR_SUCCESS)
        << "an installed prefix has no key of the program yet";
    BOOL started = TRUE;
    const std::vector<std::string> boxes = Start(&started);
    EXPECT_FALSE(started);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], Text(IDS_TW_UNSUPPORTED_DEPTH));
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

} // namespace
