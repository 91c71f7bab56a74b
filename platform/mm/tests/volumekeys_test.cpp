// The volume keys that no window or media player takes move the speakers' master line: mute toggles, up and down
// step and stop at the ends, and a window or player that takes a key leaves the mixer alone.
#include "mm/mmsystem.h"
#include "testing/Prefix.h"
#include "user/winuser.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Sends volume commands to windows and checks whether the speakers' master line moved. The fixture
// opens the mixer, finds the speakers' line and keeps the ids of its volume and mute controls,
// which the helpers then read and set through the same handle. Command delivers a key press to a
// window; DefWindowProcA passes it on, while TakerProc can keep it, depending on g_take. Each test
// sets a known volume first, presses keys, and reads the mixer back.
class VolumeKeys : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_EQ(mixerOpen(&mixer_, 0, 0, 0, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
        // The size and the component type are the inputs of this search; the call fills in the
        // rest, including the line id that ControlOf needs, so the order of these steps matters.
        master_.cbStruct = sizeof master_;
        master_.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
        ASSERT_EQ(mixerGetLineInfoA(Obj(), &master_, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE),
                  MMSYSERR_NOERROR);
        // Volume() and the value pairs in the tests rely on there being two channels.
        ASSERT_EQ(master_.cChannels, 2u);
        volume_ = ControlOf(MIXERCONTROL_CONTROLTYPE_VOLUME);
        mute_ = ControlOf(MIXERCONTROL_CONTROLTYPE_MUTE);
    }
    void TearDown() override {
        // TearDown also runs when an ASSERT in SetUp has returned early, so the handle may still
        // be null here.
        if (mixer_)
            mixerClose(mixer_);
        PrefixTest::TearDown();
    }

    HMIXEROBJ Obj() const { return reinterpret_cast<HMIXEROBJ>(mixer_); }

    // Looks up the single control of the given type on the master line and returns its id. It uses
    // EXPECT because ASSERT cannot return from a function that has a result.
    DWORD ControlOf(DWORD type) {
        MIXERCONTROLA control{};
        MIXERLINECONTROLSA lc{};
        lc.cbStruct = sizeof lc;
        lc.dwLineID = master_.dwLineID;
        lc.dwControlType = type;
        lc.cControls = 1;
        lc.cbmxctrl = sizeof control;
        lc.pamxctrl = &control;
        EXPECT_EQ(mixerGetLineControlsA(Obj(), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE),
                  MMSYSERR_NOERROR);
        return control.dwControlID;
    }

    // Reads one value per channel. The mixer writes through paDetails, so the vector must already
    // have as many elements as cChannels says.
    std::vector<DWORD> Values(DWORD control, DWORD channels) {
        std::vector<MIXERCONTROLDETAILS_UNSIGNED> v(channels);
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = control;
        d.cChannels = channels;
        d.cbDetails = sizeof v[0];
        d.paDetails = v.data();
        EXPECT_EQ(mixerGetControlDetailsA(Obj(), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE),
                  MMSYSERR_NOERROR);
        std::vector<DWORD> out;
        for (const auto& x : v)
            out.push_back(x.dwValue);
        return out;
    }
    // The channel count follows from the number of values given. A failing ASSERT here leaves this
    // helper but not the test that called it.
    void Set(DWORD control, std::vector<DWORD> values) {
        std::vector<MIXERCONTROLDETAILS_UNSIGNED> v;
        for (DWORD x : values)
            v.push_back(MIXERCONTROLDETAILS_UNSIGNED{x});
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = control;
        d.cChannels = static_cast<DWORD>(v.size());
        d.cbDetails = sizeof v[0];
        d.paDetails = v.data();
        ASSERT_EQ(mixerSetControlDetails(Obj(), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE),
                  MMSYSERR_NOERROR);
    }
    std::vector<DWORD> Volume() { return Values(volume_, 2); }
    DWORD Muted() { return Values(mute_, 1)[0]; }

    HMIXER mixer_ = nullptr;
    MIXERLINEA master_{};
    DWORD volume_ = 0, mute_ = 0;
};

// Shared between TakerProc and the second test: g_take decides whether the key is kept, g_taken
// counts how often it was.
bool g_take = false;
int g_taken = 0;

// Returning TRUE without calling DefWindowProcA ends the key's journey here; otherwise the default
// handling carries it further.
LRESULT CALLBACK TakerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_APPCOMMAND && g_take) {
        ++g_taken;
        return TRUE;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Each call in these tests uses a class name of its own, since a name can be registered with one
// procedure at a time.
HWND Make(const char* cls, WNDPROC proc, const char* title, DWORD style, HWND parent) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls;
    RegisterClassA(&wc);
    return CreateWindowExA(0, cls, title, style, 0, 0, 100, 100, parent, nullptr, nullptr, nullptr);
}

// The command sits in the high word of lParam, together with the flag that marks it as a key.
// SendMessageA waits for the answer, so the mixer can be read straight after.
LRESULT Command(HWND hwnd, int command) {
    return SendMessageA(hwnd, WM_APPCOMMAND, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(0, command | FAPPCOMMAND_KEY));
}

TEST_F(VolumeKeys, UntakenKeysMoveTheMasterLine) {
    HWND top = Make("TelvioVolumeTop", DefWindowProcA, "top", WS_POPUP, nullptr);
    // Keys sent to the child reach the top window through the child's default procedure, so both
    // ways in are covered.
    HWND child = Make("TelvioVolumeChild", DefWindowProcA, "", WS_CHILD, top);
    ASSERT_TRUE(child);

    // Mute toggles, and a second press restores; the volume is untouched.
    const DWORD muted = Muted();
    Set(volume_, {30000, 20000});
    EXPECT_TRUE(Command(child, APPCOMMAND_VOLUME_MUTE));
    EXPECT_EQ(Muted(), muted ? 0u : 1u);
    EXPECT_TRUE(Command(child, APPCOMMAND_VOLUME_MUTE));
    EXPECT_EQ(Muted(), muted);
    EXPECT_EQ(Volume(), (std::vector<DWORD>{30000, 20000}));

    // A step is 1/50 of 0..65535; each channel moves by it and stops at the ends.
    struct Case {
        std::vector<DWORD> from;
        int command;
        std::vector<DWORD> to;
    };
    // 65535 / 50 is 1310 in whole numbers, so 30000 goes to 31310 or 28690. 65000 would pass the
    // top and is held at 65535, while 64225 lands on it exactly; at the bottom 500 is held at 0
    // and 1310 reaches it exactly.
    const Case cases[] = {
        {{30000, 20000}, APPCOMMAND_VOLUME_UP, {31310, 21310}},
        {{30000, 20000}, APPCOMMAND_VOLUME_DOWN, {28690, 18690}},
        {{65000, 64225}, APPCOMMAND_VOLUME_UP, {65535, 65535}},
        {{65535, 65535}, APPCOMMAND_VOLUME_UP, {65535, 65535}},
        {{500, 1310}, APPCOMMAND_VOLUME_DOWN, {0, 0}},
        {{0, 0}, APPCOMMAND_VOLUME_DOWN, {0, 0}},
    };
    for (const Case& c : cases) {
        Set(volume_, c.from);
        EXPECT_TRUE(Command(top, c.command)) << c.from[0] << " " << c.command;
        EXPECT_EQ(Volume(), c.to) << c.from[0] << " " << c.command;
    }
    EXPECT_EQ(Muted(), muted);

    // Other commands are not the shell's to take.
    Set(volume_, {30000, 30000});
    EXPECT_FALSE(Command(top, APPCOMMAND_MEDIA_NEXTTRACK));
    EXPECT_EQ(Volume(), (std::vector<DWORD>{30000, 30000}));
    DestroyWindow(top);
}

TEST_F(VolumeKeys, AWindowOrPlayerThatTakesTheKeyLeavesTheMixerAlone) {
    HWND parent = Make("TelvioVolumeTaker", TakerProc, "taker", WS_POPUP, nullptr);
    HWND child = Make("TelvioVolumeTakerChild", DefWindowProcA, "", WS_CHILD, parent);
    HWND player = Make("TelvioVolumePlayer", TakerProc, "Volume Player", WS_POPUP, nullptr);
    ASSERT_TRUE(child && player);
    HKEY key = nullptr;
    // This key names a media player by its window title: AppName holds the same text that the
    // player window above was created with.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Keyboard\\Native Media Players\\Volume", 0,
                              nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char title[] = "Volume Player";
    // For a REG_SZ value the size includes the terminating zero, which sizeof on the array counts.
    RegSetValueExA(key, "AppName", 0, REG_SZ, reinterpret_cast<const BYTE*>(title), sizeof title);
    RegCloseKey(key);
    HWND lone = Make("TelvioVolumeLone", DefWindowProcA, "lone", WS_POPUP, nullptr);

    Set(volume_, {30000, 30000});
    const DWORD muted = Muted();
    g_take = true;
    // The child's keys climb to its parent, which takes them. The lone window has no parent, so
    // its keys get to the player found by title. A count of exactly 1 shows that a key taken once
    // is not offered to the other taker as well.
    for (HWND from : {child, lone}) {
        for (int command : {APPCOMMAND_VOLUME_MUTE, APPCOMMAND_VOLUME_UP, APPCOMMAND_VOLUME_DOWN}) {
            g_taken = 0;
            EXPECT_TRUE(Command(from, command));
            EXPECT_EQ(g_taken, 1);
        }
    }
    EXPECT_EQ(Volume(), (std::vector<DWORD>{30000, 30000}));
    EXPECT_EQ(Muted(), muted);

    // A player that passes the key back leaves it to the shell.
    g_take = false;
    // TakerProc now hands the command to DefWindowProcA, and the volume makes one step of 1310,
    // not two.
    EXPECT_TRUE(Command(lone, APPCOMMAND_VOLUME_UP));
    EXPECT_EQ(Volume(), (std::vector<DWORD>{31310, 31310}));
    DestroyWindow(lone);
    DestroyWindow(player);
    DestroyWindow(parent);
}

} // namespace
