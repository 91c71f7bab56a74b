// What the UI-kit tests share: a prefix laid out by the install step (string library, looks, the outside
// controls registered), the resource-module table filled as the controller fills it, COM on the test thread,
// screenshots kept in the test's folder (and kept to look at, see testing/Shots.h), and
// virtual time: timers, animations and the pauses of the tests pass once the process has settled, however busy
// the machine is.
#pragma once

#include "testsupport/ProgramModules.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "testing/ChildProcess.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "testing/Shots.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace uikittest {

inline const char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio\\";

inline std::string BinDir() {
    const std::string self = telvio::testing::SelfHostPath();
    return self.substr(0, self.rfind('/'));
}

class UikitTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
        time_.Start();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        moduletest::LoadProgramModules();
    }
    void TearDown() override {
        moduletest::UnloadProgramModules();
        CoUninitialize();
        time_.Stop();
        PrefixTest::TearDown();
    }

    static void SwitchLook(const char* file) { moduletest::SwitchLook(file); }

    // A screenshot of the window in the test's folder; its host path.
    std::string Shot(HWND window, const std::string& name) {
        const std::string folder = prefix_ + "/shots";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name + ".png";
        EXPECT_TRUE(telvio::testing::SaveWindowScreenshot(window, path)) << name;
        telvio::testing::KeepShot(path, "uikit");
        return path;
    }
    // The screen area under the window (what the user sees, rounded corners and all).
    std::string ScreenShot(HWND window, const std::string& name, int margin = 8) {
        RECT r;
        GetWindowRect(window, &r);
        InflateRect(&r, margin, margin);
        const std::string folder = prefix_ + "/shots";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name + ".png";
        EXPECT_TRUE(telvio::testing::SaveScreenshot(path, &r)) << name;
        telvio::testing::KeepShot(path, "uikit");
        return path;
    }

    // Steps of 5 ms, the pauses' own grain, while some thread waits on the clock.
    static telvio::testing::VirtualTimeDriverOptions TimeSteps() {
        telvio::testing::VirtualTimeDriverOptions o;
        o.stepNanoseconds = 5'000'000;
        o.onlyWhileWaited = true;
        return o;
    }
    telvio::testing::VirtualTimeDriver time_{TimeSteps()};
};

// Pumps this thread's messages until the condition holds or about two (virtual) seconds went by.
template <class Condition> bool PumpUntil(Condition condition) {
    for (int i = 0; i < 400; ++i) {
        telvio::testing::PumpMessages();
        if (condition())
            return true;
        Sleep(5);
    }
    return condition();
}

} // namespace uikittest
