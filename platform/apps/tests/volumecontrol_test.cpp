// The volume control as the time-shift guide has the user work it: started on its recording view, it shows a
// window whose "Select" boxes choose the line the sound card records, in the mixer every program reads.
#include "mm/mmsystem.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "user/winuser.h"
#include "win32/sync.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the volume control as a separate process, works it by window messages, and reads the effect
// through this process's own mixer calls. Selector finds the control that chooses the recorded
// line and Selected reads which of its items are on. WaitForWindow bridges the time until the
// program's window exists. Both tests end the program with WM_CLOSE and expect exit code 0, while
// a guard kills it if an assertion leaves the test early.
class VolumeControl : public telvio::testing::PrefixTest {
protected:
    // The recording destination's selector of mixer 0, as this process sees it.
    void Selector(MIXERCONTROLA* control) {
        MIXERCAPSA caps{};
        ASSERT_EQ(mixerGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_NOERROR);
        for (DWORD d = 0; d < caps.cDestinations; ++d) {
            MIXERLINEA line{};
            line.cbStruct = sizeof line;
            line.dwDestination = d;
            ASSERT_EQ(mixerGetLineInfoA(reinterpret_cast<HMIXEROBJ>(0), &line,
                                        MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_DESTINATION),
                      MMSYSERR_NOERROR);
            // Destinations other than wave input, such as the speakers, are passed over; the first
            // wave input destination decides the result.
            if (line.dwComponentType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN)
                continue;
            MIXERLINECONTROLSA lc{};
            lc.cbStruct = sizeof lc;
            lc.dwLineID = line.dwLineID;
            lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
            // Asks for a single control of the selector type, written straight into the caller's
            // structure, whose cbStruct the caller has set.
            lc.cControls = 1;
            lc.cbmxctrl = sizeof *control;
            lc.pamxctrl = control;
            ASSERT_EQ(mixerGetLineControlsA(reinterpret_cast<HMIXEROBJ>(0), &lc,
                                            MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
                      MMSYSERR_NOERROR);
            return;
        }
        // A fatal failure leaves only this helper, not the test. The caller's zeroed structure
        // then has no items, and its check for at least two stops the test.
        FAIL() << "no recording destination";
    }
    std::vector<int> Selected(const MIXERCONTROLA& control) {
        std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(control.cMultipleItems);
        MIXERCONTROLDETAILS details{};
        details.cbStruct = sizeof details;
        details.dwControlID = control.dwControlID;
        details.cChannels = 1;
        details.cMultipleItems = control.cMultipleItems;
        // The size of one entry, not of the whole array; the entry count goes in cMultipleItems.
        details.cbDetails = sizeof values[0];
        details.paDetails = values.data();
        EXPECT_EQ(mixerGetControlDetailsA(reinterpret_cast<HMIXEROBJ>(0), &details,
                                          MIXER_OBJECTF_MIXER | MIXER_GETCONTROLDETAILSF_VALUE),
                  MMSYSERR_NOERROR);
        std::vector<int> out;
        // Any nonzero flag becomes 1, so the result compares directly with a vector of zeros and
        // ones.
        for (const auto& v : values)
            out.push_back(v.fValue ? 1 : 0);
        return out;
    }
    // The program's window once it is there.
    static HWND WaitForWindow(const char* title) {
        // 200 tries 50 ms apart give the program about ten seconds before null is returned.
        for (int i = 0; i < 200; ++i) {
            if (HWND w = FindWindowA(nullptr, title))
                return w;
            Sleep(50);
        }
        return nullptr;
    }
};

TEST_F(VolumeControl, ItsRecordingViewSelectsTheLineTheMixerRecords) {
    MIXERCONTROLA selector{};
    selector.cbStruct = sizeof selector;
    Selector(&selector);
    // With a single item, choosing it could not show that the others are switched off.
    ASSERT_GE(selector.cMultipleItems, 2u);
    // Created before the program starts, because the program only opens an existing event and
    // skips the signal if there is none. It is a manual-reset event, so it stays set even if the
    // signal comes before the wait.
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, "Telvio Volume Control Started");
    telvio::testing::ToolProcess control(SNDVOL32_PATH, {"/r"});
    // The guard points at a local object, so its deleter kills the process and frees no memory.
    std::unique_ptr<telvio::testing::ToolProcess, void (*)(telvio::testing::ToolProcess*)> ender(
        &control, [](telvio::testing::ToolProcess* p) { p->Kill(); }); // a failed step leaves nothing open
    ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
    CloseHandle(started);
    // The program sets the event before it creates its window, so the window still has to be
    // waited for.
    HWND window = WaitForWindow("Recording Control");
    ASSERT_NE(window, nullptr) << "the recording view shows a window";
    // Each box in turn: its line alone is the one recorded.
    for (DWORD item = selector.cMultipleItems; item-- > 0;) {
        SCOPED_TRACE(item);
        // 100 is the program's identifier for its first box. SendMessageA returns only after the
        // window has handled the click, so the mixer can be read straight away.
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(100 + item, BN_CLICKED), 0);
        std::vector<int> want(selector.cMultipleItems, 0);
        want[item] = 1;
        EXPECT_EQ(Selected(selector), want);
    }
    // The default handling of WM_CLOSE destroys the window, which posts the quit message that ends
    // the program's loop.
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(control.Wait().exitCode, 0) << "closed, it ends";
    // The process has already ended, so the guard gives it up instead of killing it.
    ender.release();
}

TEST_F(VolumeControl, WithoutTheSwitchItShowsThePlaybackView) {
    telvio::testing::ToolProcess control(SNDVOL32_PATH, {});
    std::unique_ptr<telvio::testing::ToolProcess, void (*)(telvio::testing::ToolProcess*)> ender(
        &control, [](telvio::testing::ToolProcess* p) { p->Kill(); });
    HWND window = WaitForWindow("Volume Control");
    ASSERT_NE(window, nullptr);
    // The playback window is up by now, so finding no recording window shows that only the one
    // view was opened.
    EXPECT_EQ(FindWindowA(nullptr, "Recording Control"), nullptr);
    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(control.Wait().exitCode, 0);
    ender.release();
}

} // namespace
