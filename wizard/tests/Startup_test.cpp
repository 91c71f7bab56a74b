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

#include <functional>
#include <memory>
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
    // A message box of the start-up as the user sees it, and when (virtual milliseconds).
    struct Seen {
        std::string text;
        UINT buttons; // MB_OK or MB_OKCANCEL, from the box's Cancel button
        DWORD at;
    };
    // Answers a box: IDOK or IDCANCEL.
    using Answer = std::function<int(const std::vector<Seen>& seen)>;

    // Runs the application's start as the program's entry does with the command line, answering every box as
    // `answer` says; the boxes seen. A frame that started is destroyed before it shows a page.
    std::vector<Seen> Start(BOOL* started, const char* commandLine = "", Answer answer = nullptr) {
        std::vector<Seen> boxes;
        User user([&](User&) {
            for (const auto& w : telvio::user::TopLevelWindowsInZOrder())
                if (w.visible && w.threadId == ::GetCurrentThreadId() && w.className == "#32770") {
                    char text[512] = {};
                    ::GetDlgItemTextA(w.hwnd, 0xFFFF, text, sizeof text);
                    boxes.push_back(
                        {text, ::GetDlgItem(w.hwnd, IDCANCEL) ? UINT(MB_OKCANCEL) : UINT(MB_OK), ::GetTickCount()});
                    ::PostMessageA(w.hwnd, WM_COMMAND, answer ? answer(boxes) : IDOK, 0);
                    return;
                }
        });
        // The program loads its resource modules itself.
        CResourceManager table;
        table.UnloadAllDLLs();
        table.UnloadDLL(0);
        CTunewayApp app;
        std::string line(commandLine);
        app.m_lpCmdLine = line.data();
        *started = app.InitInstance();
        if (*started && app.m_pMainWnd) {
            // The main window's end quits the program's loop: this test goes on, so the quit is taken back.
            app.m_pMainWnd->DestroyWindow();
            MSG quit;
            while (::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
            }
        }
        return boxes;
    }
    std::vector<std::string> Texts(const std::vector<Seen>& seen) {
        std::vector<std::string> texts;
        for (const Seen& s : seen)
            texts.push_back(s.text);
        return texts;
    }
};

TEST_F(Refusal, AMachineKeyWithoutWriteRightsRefusesWithItsMessage) {
    telvio::win32::SetMachineKeyReadOnlyForTesting(true);
    BOOL started = TRUE;
    const std::vector<std::string> boxes = Texts(Start(&started));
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
    const std::vector<std::string> boxes = Texts(Start(&started));
    EXPECT_FALSE(started);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], Text(IDS_TW_UNSUPPORTED_DEPTH));
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// The main program's or the scheduler's window, as the other program shows it.
class OtherPrograms : public Refusal {
protected:
    void TearDown() override {
        for (auto& w : windows_)
            if (w->m_hWnd)
                w->DestroyWindow();
        windows_.clear();
        Refusal::TearDown();
    }
    CWnd* Open(const std::string& title) {
        windows_.push_back(std::make_unique<CWnd>());
        EXPECT_TRUE(windows_.back()->CreateEx(0, AfxRegisterWndClass(0), title.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr,
                                              nullptr));
        return windows_.back().get();
    }

    std::vector<std::unique_ptr<CWnd>> windows_;
};

TEST_F(OtherPrograms, TheMainProgramsWindowAsksUntilItIsClosedTwoSecondsApartAndCancelRefuses) {
    CWnd* telvio = Open("Vorkel Telvio");
    ASSERT_EQ(::FindWindowA(nullptr, "Vorkel Telvio"), telvio->m_hWnd);
    // Cancel at the question: the wizard does not run.
    BOOL started = TRUE;
    std::vector<Seen> boxes = Start(&started, "", [](const std::vector<Seen>&) { return IDCANCEL; });
    EXPECT_FALSE(started);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Text(IDS_TW_OTHER_PROGRAMS_RUNNING));
    EXPECT_EQ(boxes[0].buttons, UINT(MB_OKCANCEL));
    EXPECT_FALSE(::FindWindowA(nullptr, "Vorkel Tuneway")) << "no frame was made";

    // OK while the window is still there asks again 2 s later; the window closed before the second OK lets the
    // wizard start, even in RunOnce mode (the main program always holds it back).
    boxes = Start(&started, "<RunOnce>", [&](const std::vector<Seen>& seen) {
        if (seen.size() == 2)
            telvio->DestroyWindow();
        return IDOK;
    });
    EXPECT_TRUE(started);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, Text(IDS_TW_OTHER_PROGRAMS_RUNNING));
    EXPECT_GE(boxes[1].at - boxes[0].at, CTunewayApp::kOtherProgramsWait);
}

TEST_F(OtherPrograms, RunOnceRemovesTheStartupLinksAndPassesARunningSchedulerWhichOtherwiseHoldsTheWizardBack) {
    Open("Vorkel Telvio Scheduler");
    char folder[MAX_PATH] = {}, common[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, folder, CSIDL_STARTUP, TRUE));
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, common, CSIDL_COMMON_STARTUP, TRUE));
    const std::string links[] = {std::string(folder) + "\\Vorkel Tuneway.lnk",
                                 std::string(common) + "\\Vorkel Tuneway.lnk"};
    auto place = [&] {
        for (const std::string& link : links) {
            HANDLE file = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE) << link;
            CloseHandle(file);
        }
    };
    auto present = [&] {
        int n = 0;
        for (const std::string& link : links)
            n += GetFileAttributesA(link.c_str()) != INVALID_FILE_ATTRIBUTES;
        return n;
    };
    struct Case {
        const char* commandLine;
        bool runOnce;
    } cases[] = {{"<RunOnce>", true}, {"<runonce>", false}, {"", false}, {"/x <RunOnce>", true}, {"RunOnce", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        place();
        BOOL started = TRUE;
        const std::vector<Seen> boxes =
            Start(&started, c.commandLine, [](const std::vector<Seen>&) { return IDCANCEL; });
        if (c.runOnce) {
            EXPECT_TRUE(started);
            EXPECT_TRUE(boxes.empty()) << boxes.front().text;
            EXPECT_EQ(present(), 0);
        } else {
            EXPECT_FALSE(started);
            ASSERT_EQ(boxes.size(), 1u) << telvio::win32::DebugOutputForTesting();
            EXPECT_EQ(boxes[0].text, Text(IDS_TW_OTHER_PROGRAMS_RUNNING));
            EXPECT_EQ(present(), 2);
        }
    }
}

} // namespace
