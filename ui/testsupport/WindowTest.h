// What the tests of the main program's windows (the remotes, the video window) share: a prefix laid out by the
// install step (string library, looks, the outside controls), the resource-module table filled as the controller
// fills it, COM on the test thread, the controller's hidden frame and dispatcher, screenshots in the test's
// folder (kept to look at, see testing/Shots.h), and virtual time moved in 5 ms steps.
#pragma once

#include "messaging/Message.h"
#include "testsupport/ProgramModules.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "testing/Shots.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace uitest {

inline const char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio\\";

// The controller's hidden frame, owner of the program's windows.
class CHostFrame : public CWnd {
public:
    CHostFrame() { CreateEx(0, AfxRegisterWndClass(0), "Frame", WS_POPUP, -10000, -10000, 10, 10, nullptr, nullptr); }
    ~CHostFrame() override { DestroyWindow(); }
};

class WindowTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
        time_.Start();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        moduletest::LoadProgramModules(LookFile());
        frame_ = std::make_unique<CHostFrame>();
    }
    void TearDown() override {
        DestroyWindows();
        frame_.reset();
        moduletest::UnloadProgramModules();
        CoUninitialize();
        telvio::testing::ResetScreenLayoutForTesting();
        time_.Stop();
        PrefixTest::TearDown();
    }
    // The test's windows and their listeners go before the frame and the libraries they draw from.
    virtual void DestroyWindows() {}
    // The look library loaded as the program's look, or none.
    virtual const char* LookFile() const { return "KestoBmpVorkel.dll"; }
    // Where kept screenshots go (testing/Shots.h).
    virtual const char* ShotsOf() const = 0;

    static void Pump() {
        for (int i = 0; i < 3; ++i)
            telvio::testing::PumpMessages();
    }
    // Moves virtual time on by ms in steps of 5 ms, handling what comes due at each.
    static void Advance(int ms) {
        for (int t = 0; t < ms; t += 5) {
            telvio::win32::clock::AdvanceVirtualTimeForTesting(5'000'000);
            Pump();
        }
    }
    static CRect ScreenRect(const CWnd& wnd) {
        CRect r;
        wnd.GetWindowRect(&r);
        return r;
    }

    // A screenshot of the screen (or an area of it) in the test's folder; its host path.
    std::string Shot(const std::string& name, const RECT* area = nullptr) {
        const std::string folder = prefix_ + "/shots";
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + name + ".png";
        EXPECT_TRUE(telvio::testing::SaveScreenshot(path, area)) << name;
        telvio::testing::KeepShot(path, ShotsOf());
        return path;
    }

    static telvio::testing::VirtualTimeDriverOptions TimeSteps() {
        telvio::testing::VirtualTimeDriverOptions o;
        o.stepNanoseconds = 5'000'000;
        o.onlyWhileWaited = true;
        return o;
    }

    telvio::testing::VirtualTimeDriver time_{TimeSteps()};
    std::unique_ptr<CHostFrame> frame_;
    CDispatcher controller_;
};

} // namespace uitest
