// What the live video window's tests share: the playback device's prefix with the program's string and look
// libraries loaded, the video window made as the controller makes it with live video of channel 3 in it, and
// the screen saved at a host path (copied to $TELVIO_SHOTS/videownd when set, to look at), read back.
#pragma once

#include "PlaybackDeviceFixture.h"

#include "videownd/VideoWnd.h"

#include "testsupport/ProgramModules.h"

#include "gdi/surface.h"
#include "mfc/AfxGlobals.h"
#include "testing/Screen.h"
#include "testing/Shots.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace livetest {

inline const char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio\\";

class LiveVideoTest : public playbacktest::PlaybackDeviceTest {
protected:
    void SetUp() override {
        PlaybackDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        // The devices' own test window is not the program's.
        ShowWindow(PlaybackDeviceTest::window_, SW_HIDE);
        moduletest::LoadProgramModules();
    }
    void TearDown() override {
        // The device may be waiting for a field: time moves while it goes.
        time_.Stop();
        pb_.reset();
        video_.reset();
        time_.Start();
        moduletest::UnloadProgramModules();
        if (twoMonitors_)
            telvio::testing::ResetScreenLayoutForTesting();
        PlaybackDeviceTest::TearDown();
    }

    // Two monitors side by side, 1024 x 768 each, until the test ends.
    void UseTwoMonitors() {
        ASSERT_TRUE(
            telvio::testing::SetScreenLayoutForTesting({telvio::testing::MonitorSetup{RECT{0, 0, 1024, 768}},
                                                        telvio::testing::MonitorSetup{RECT{1024, 0, 2048, 768}}}));
        twoMonitors_ = true;
    }

    // The window as the controller makes it, for the tuner, still hidden.
    CVideoWnd& MakeVideoWindow() {
        video_ = std::make_unique<CVideoWnd>(nullptr, &controller_, 2, false, true);
        return *video_;
    }
    // The device draws live video of channel 3 into the window.
    void PlayLiveVideo() {
        pb_->SetVideoParent(video_.get());
        pb_->SetCurrentChannel(3);
        pb_->SwitchToVideoMode(2);
    }

    // The screen saved in the test's folder (and kept to look at), read back.
    std::shared_ptr<telvio::gdi::Surface> Keep(const std::string& name) {
        const std::string path = HostPath(name + ".png");
        EXPECT_TRUE(telvio::testing::SaveScreenshot(path)) << name;
        telvio::testing::KeepShot(path, "videownd");
        return telvio::testing::LoadPng(path);
    }

    std::unique_ptr<CVideoWnd> video_;

private:
    bool twoMonitors_ = false;
};

} // namespace livetest
