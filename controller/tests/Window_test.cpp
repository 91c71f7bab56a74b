// The video window's, the panels' and the remotes' requests in the running program: crop, zoom and pan of the
// live picture, the window at the picture's own size, the volume steps and mute, a new look that the other
// programs hear of, and requests with values out of range or from a panel closed while they run.
#include "ProgramFixture.h"

#include "VideoPlaybackDevice.h"
#include "VolumeOutMaster.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "uikit/Toolbox.h"
#include "videownd/VideoWnd.h"

#include "testing/ChildProcess.h"

#include <chrono>
#include <thread>

namespace {

using namespace programtest;

// Sends request messages to the running controller and compares what comes of them: the source
// rectangle, the mixer level, the answer written into the message and its relay to other
// receivers. Tests on this fixture call Start first and then reach the device and the mixer
// through the controller; the volume arithmetic is tested without a program. For a new look, a
// child process listens with a window of its own, and a named event tells when it is ready.
class WindowRequests : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // The window takes the size asked for, not the one the 4:3 ratio would make of it.
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\VideoWindow", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        const BYTE off = 0;
        RegSetValueExA(k, "IsAspectRatio", 0, REG_BINARY, &off, 1);
        RegCloseKey(k);
    }
    CVideoPlaybackDevice& Device() { return *command_->GetPlaybackDevice(); }
    CVolumeOutMaster& Volume() { return *command_->GetVolume(); }
    // A volume request as the remotes send it; whether it was accepted.
    bool VolumeRequest(int command, bool overlayHidden = false, bool* muteState = nullptr) {
        CCommandVolumeControlMsg request(command, overlayHidden);
        command_->Receive(&request);
        if (muteState)
            *muteState = request.GetMuteState();
        return request.IsAccepted();
    }
};

TEST_F(WindowRequests, CropZoomAndPanMoveTheSourceRectangleOfTheLivePicture) {
    ASSERT_TRUE(Start());
    // The live picture's size as the device reports it; the window shows it at twice its pixels below.
    const CSize native = Device().GetOriginalVideoSize();
    // Even sides make the half-size rectangle an exact half, and the minimum size keeps the crops
    // that should succeed inside the picture.
    ASSERT_TRUE(native.cx % 2 == 0 && native.cy % 2 == 0 && native.cx > 600 && native.cy > 400) << native.cx;
    const CRect uncropped = Device().GetVideoSource();
    const CRect whole(0, 0, native.cx, native.cy), none(0, 0, 0, 0), half(0, 0, native.cx / 2, native.cy / 2);
    struct Step {
        const char* what;
        int mode;
        // A zoom's selection is in window pixels, with video as the rectangle the picture fills
        // there; a crop's is in picture pixels, so (8, 8, 18, 18) comes through unscaled even at
        // half size.
        CRect selection, video;
        CSize pan;
        CRect cropping;
        // The expected flag can be true while the rectangle is the whole picture, as after the
        // zoom on an empty video rectangle.
        bool cropped;
    };
    using M = CCommandCropPanZoomMsg;
    // The steps build on each other, so a refused request must leave the rectangle of the step
    // before. "zoom again" works inside the crop (25, 16, 125, 116): 100 pixels shown over 400
    // give a quarter, 200 by 104 becomes 50 by 26, and the width is cut to 48, a multiple of 4,
    // which ends at (73, 42). The pan by -100 would put the left edge at 25 - 100 = -75, so it is
    // dropped whole.
    const Step steps[] = {
        // Twice the window's pixels; 102 wide is cut to 100.
        {"zoom at half size", M::kZoom, CRect(10, 10, 61, 60), half, {}, CRect(20, 20, 120, 120), true},
        // The rows stay even: the device starts and ends the source on a line of the first field.
        {"pan inside", M::kPan, none, none, CSize(5, -4), CRect(25, 16, 125, 116), true},
        {"pan that leaves the picture", M::kPan, none, none, CSize(-100, 0), CRect(25, 16, 125, 116), true},
        {"zoom again", M::kZoom, CRect(0, 0, 200, 104), CRect(0, 0, 400, 400), {}, CRect(25, 16, 73, 42), true},
        {"reset", M::kReset, none, none, {}, whole, false},
        {"pan of the whole picture", M::kPan, none, none, CSize(5, 5), whole, false},
        {"crop", M::kCrop, CRect(8, 8, 18, 18), half, {}, CRect(8, 8, 18, 18), true},
        {"zoom into a 10 pixel crop", M::kZoom, CRect(0, 0, 50, 50), half, {}, CRect(8, 8, 18, 18), true},
        {"crop outside the picture", M::kCrop, CRect(700, 0, 800, 100), half, {}, CRect(8, 8, 18, 18), true},
        {"crop of nothing", M::kCrop, CRect(30, 30, 30, 90), half, {}, CRect(8, 8, 18, 18), true},
        {"reset", M::kReset, none, none, {}, whole, false},
        {"zoom on no video rectangle", M::kZoom, CRect(0, 0, 10, 10), none, {}, whole, true},
        {"unknown mode", 9, CRect(0, 0, 10, 10), half, {}, whole, true},
        {"reset", M::kReset, none, none, {}, whole, false},
    };
    ui_.Clear();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.mode == M::kPan) {
            M request(M::kPan, s.pan.cx, s.pan.cy, 100, 100);
            command_->Receive(&request);
        } else {
            M request(s.mode, s.selection, s.video);
            command_->Receive(&request);
        }
        EXPECT_EQ(command_->GetCropping(), s.cropping);
        EXPECT_EQ(command_->IsCropPanZoom(), s.cropped);
        const CRect source = Device().GetVideoSource();
        // The || binds tighter than the ?:, so after a reset, or when the cropping is the whole
        // picture, the device must report the rectangle noted before the first step.
        EXPECT_EQ(source, s.mode == M::kReset || s.cropping == whole ? uncropped : s.cropping)
            << source.left << "," << source.top << "," << source.right << "," << source.bottom;
    }
    // The refused pan and crops and the unknown mode count too: a request is passed on even when
    // it changes nothing.
    EXPECT_EQ(ui_.Count<CCommandCropPanZoomMsg>(), static_cast<int>(std::size(steps))) << "every request relayed";
}

TEST_F(WindowRequests, TheNativeSizeRequestSizesTheVideoToHalfOrTheWholePicture) {
    ASSERT_TRUE(Start());
    const CSize native = Device().GetOriginalVideoSize();
    ASSERT_GT(native.cx, 0);
    const CSize half(native.cx / 2, native.cy / 2);
    // 0 asks for half and 1 for the whole; 7 is taken as the whole too. The last 0 shows that the
    // window also shrinks back.
    for (const auto& [scale, size] : {std::pair{0, half}, {1, native}, {7, native}, {0, half}}) {
        SCOPED_TRACE(scale);
        CCommandSetOriginalVideoSizeMsg request(scale);
        command_->Receive(&request);
        Show(100);
        EXPECT_EQ(command_->GetVideoWnd()->GetVideoRect().Size(), size);
    }
}

// Plain arithmetic on static functions, with no program running. A fine control moves by a 25th of
// its range, 65535 / 25 = 2621, and a coarse one by its own step, 65535 / (6 - 1) = 13107. With 0
// steps the increment is the whole range; an empty or reversed range gives 1.
TEST(VolumeSteps, TheIncrementIsAQuarterOfTheRangeOrTheControlsStepAndNearTheEndsItJumps) {
    for (const auto& [steps, minimum, maximum, increment] : {std::tuple{65536, 0, 65535, 2621u},
                                                             {6, 0, 65535, 13107u},
                                                             {2, 0, 65535, 65535u},
                                                             {0, 0, 65535, 65535u},
                                                             {65536, 100, 100, 1u},
                                                             {65536, 500, 100, 1u}}) {
        SCOPED_TRACE(steps);
        EXPECT_EQ(CCommand::VolumeIncrement(steps, minimum, maximum), increment);
    }
    // The level jumps to the end when a step lands 10 or less from it: 62904 + 2621 = 65525
    // becomes 65535, while 62900 + 2621 = 65521 stays. Downwards, 2631 - 2621 = 10 becomes 0, and
    // 2632 leaves 11.
    for (const auto& [louder, level, next] : {std::tuple{true, 30000, 32621},
                                              {true, 62900, 65521},
                                              {true, 62904, 65535},
                                              {true, 65535, 65535},
                                              {false, 2632, 11},
                                              {false, 2631, 0},
                                              {false, 0, 0}}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(CCommand::NextVolume(louder, level, 0, 65535, 2621), next);
    }
}

TEST_F(WindowRequests, LouderSofterAndMuteReachTheMixerAndOtherCommandsChangeNothing) {
    ASSERT_TRUE(Start());
    ASSERT_EQ(Volume().GetVolumeMax() - Volume().GetVolumeMin(), 65535);
    using V = CCommandVolumeControlMsg;
    // 62910 + 2621 = 65531 is within 10 of the top, so it becomes 65535. Commands 5 and -1 leave
    // the level alone but are still accepted and relayed.
    const struct {
        int start, command, level;
    } levels[] = {{30000, V::kLouder, 32621}, {62910, V::kLouder, 65535}, {2631, V::kSofter, 0},
                  {40000, V::kSofter, 37379}, {40000, 5, 40000},          {40000, -1, 40000}};
    for (const auto& l : levels) {
        SCOPED_TRACE(l.command);
        Volume().SetVolume(static_cast<unsigned>(l.start));
        ui_.Clear();
        EXPECT_TRUE(VolumeRequest(l.command));
        EXPECT_EQ(Volume().GetVolume(), l.level);
        EXPECT_EQ(ui_.Count<CCommandVolumeControlMsg>(), 1);
    }
    bool state = false;
    // The order matters: a toggle reverses what the command before it left, a second mute changes
    // nothing, and the unknown 7 keeps the last state.
    for (const auto& [command, muted] : {std::pair<int, bool>{V::kToggleMute, true},
                                         {V::kToggleMute, false},
                                         {V::kMute, true},
                                         {V::kMute, true},
                                         {V::kSoundOn, false},
                                         {7, false}}) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(VolumeRequest(command, true, &state));
        EXPECT_EQ(command_->IsMuted(), muted);
        if (command <= V::kSoundOn) {
            EXPECT_EQ(state, muted);
            EXPECT_EQ(Volume().IsMuted(), muted);
        }
    }
    // Louder switches the sound on without changing what the program takes for muted.
    VolumeRequest(V::kMute);
    VolumeRequest(V::kLouder);
    EXPECT_FALSE(Volume().IsMuted());
    EXPECT_TRUE(command_->IsMuted());
}

TEST_F(WindowRequests, APanelClosedWhileItsRequestRunsTakesNoHarmAndTheRequestIsAnswered) {
    ASSERT_TRUE(Start());
    CToolbox* properties = command_->FindToolbox(6);
    ASSERT_NE(properties, nullptr);
    CToolboxShowMsg show(6, 1);
    command_->Receive(&show);
    ASSERT_TRUE(properties->IsShown());
    // The user closes the panel while the controller relays the panel's own request.
    struct Closer : CReceiver {
        CCommand* command = nullptr;
        // The receiver lives on the stack, so it must leave the dispatcher before it is gone.
        ~Closer() override { RemoveFromAllDispatchers(); }
        void Receive(CMessage* message) override {
            if (typeid(*message) == typeid(CCommandVolumeControlMsg)) {
                CToolboxShowMsg hide(6, 0);
                // Runs inside the controller's handling of the volume request, so the panel is
                // hidden before its own call has returned.
                command->Receive(&hide);
            }
        }
    } closer;
    closer.command = command_;
    closer.AddToDispatcher(command_);
    Volume().SetVolume(1000);
    CCommandVolumeControlMsg louder(CCommandVolumeControlMsg::kLouder, false);
    // Sent by the panel itself rather than handed to the controller, so the panel being closed is
    // the one with a call still in progress.
    properties->Dispatch(&louder);
    EXPECT_TRUE(louder.IsAccepted());
    EXPECT_FALSE(properties->IsShown());
    // 1000 + 2621 = 3621: the request was carried out in spite of the closing.
    EXPECT_EQ(Volume().GetVolume(), 3621);
    // Shown again, it works as before.
    command_->Receive(&show);
    EXPECT_TRUE(properties->IsShown());
}

// Waits for the program's notice of a new look on a window of its own; 0 when it came.
TELVIO_CHILD_MAIN(look_listener) {
    // The same string gives the same message number in each process of the session, so sender and
    // listener agree on it.
    const UINT newLook = RegisterWindowMessageA("KESTOWM_NEWLOOK");
    HWND own =
        CreateWindowExA(0, "STATIC", "look listener", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Set only once the window exists, since a notice that came earlier would be lost.
    SetEvent(CreateEventA(nullptr, TRUE, FALSE, "TelvioLookListenerReady"));
    SetTimer(nullptr, 0, 20000, nullptr);
    MSG msg;
    int result = 3;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Only a posted notice is seen here; GetMessage hands sent messages straight to the window
        // procedure. If the timer comes first, the result stays 3.
        if (msg.message == newLook && msg.wParam == 0 && msg.lParam == 0) {
            result = 0;
            break;
        }
        if (msg.message == WM_TIMER)
            break;
        DispatchMessageA(&msg);
    }
    DestroyWindow(own);
    return result;
}

bool WaitInRealTime(HANDLE object) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A wait of 0 only tests the object; the steady clock ends the polling after 20 s.
    while (WaitForSingleObject(object, 0) != WAIT_OBJECT_0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(WindowRequests, ANewLookIsLoadedStoredAndAnnouncedAndAnUnknownOneChangesNothing) {
    ASSERT_TRUE(Start());
    const CString before = command_->GetLookFile();
    // Picks a look other than the one loaded, so that the switch is a real change.
    const CString other = before.CompareNoCase("KestoBmpNoctis.dll") == 0 ? "Vorkel" : "Noctis";

    // Not installed: the trace, and the look stays.
    ui_.Clear();
    CCommandNewLookMsg unknown("Nope");
    command_->Receive(&unknown);
    EXPECT_EQ(command_->GetLookFile(), before);
    EXPECT_EQ(ui_.Count<CCommandNewLookMsg>(), 0);
    EXPECT_NE(ErrorLog().find("CCommand::Receive -> unable to switch to theme (Nope)"), std::string::npos);

    // Created before the child starts, so the child's CreateEvent with the same name opens this
    // event.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "TelvioLookListenerReady");
    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = telvio::testing::ChildCommandLine("look_listener");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // Without this wait the new look could be announced before the child has a window to hear it.
    ASSERT_TRUE(WaitInRealTime(ready));

    CCommandNewLookMsg look(other);
    command_->Receive(&look);
    EXPECT_EQ(command_->GetLookName(), other);
    EXPECT_EQ(ui_.Count<CCommandNewLookMsg>(), 1) << "every skinned window hears it";
    char stored[MAX_PATH] = {};
    DWORD size = sizeof stored;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, KEY_READ, &k), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(k, "Bitmaps DLL", nullptr, nullptr, reinterpret_cast<BYTE*>(stored), &size),
              ERROR_SUCCESS);
    RegCloseKey(k);
    // The registry holds the look's file name, not the name it was asked for by.
    EXPECT_STREQ(stored, command_->GetLookFile());
    EXPECT_STRNE(stored, before);

    // The exit code is final only once the process has ended. The child gives up by its own 20 s
    // timer, so a notice that does not come shows as code 3.
    ASSERT_TRUE(WaitInRealTime(pi.hProcess));
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u) << "the other program heard of the new look";
    CloseHandle(pi.hProcess);
    CloseHandle(ready);
}

} // namespace
