// What the panels' tests share: the string library and the looks loaded as the controller loads them, the
// outside controls enabled, and screenshots of a panel kept in the test's folder (copied to
// $TELVIO_SHOTS/uikit when that is set). Panels that act on the card run over the playback device on the
// simulated machine (DevicePanelTest); the others over the installed prefix alone (uikittest::UikitTest).
#pragma once

#include "LayoutCheck.h"
#include "PlaybackDeviceFixture.h"
#include "UikitTestSupport.h"

#include "messaging/Receiver.h"
#include "mfc/AfxGlobals.h"
#include "testing/Shots.h"
#include "testsupport/ProgramModules.h"

#include <filesystem>
#include <string>

namespace panelstest {

// The screen under a window saved as a PNG in the folder; its host path.
inline std::string SaveShot(HWND window, const std::string& folder, const std::string& name) {
    RECT r;
    GetWindowRect(window, &r);
    InflateRect(&r, 8, 8);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name + ".png";
    telvio::testing::PumpMessages();
    EXPECT_TRUE(telvio::testing::SaveScreenshot(path, &r)) << name;
    telvio::testing::KeepShot(path, "uikit");
    return path;
}

// What the layout check finds wanting in a shown panel, one line a fault (empty when it is readable).
inline std::string LayoutFaults(HWND panel, const std::string& name) {
    telvio::testing::PumpMessages();
    return layoutcheck::Describe(name, layoutcheck::CheckDialog(panel));
}

class DevicePanelTest : public playbacktest::PlaybackDeviceTest {
protected:
    void SetUp() override {
        PlaybackDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        moduletest::LoadProgramModules();
    }
    void TearDown() override {
        moduletest::UnloadProgramModules();
        PlaybackDeviceTest::TearDown();
    }
    std::string ScreenShot(HWND window, const std::string& name) { return SaveShot(window, prefix_ + "/shots", name); }
    static void SwitchLook(const char* file) { moduletest::SwitchLook(file); }
};

} // namespace panelstest
