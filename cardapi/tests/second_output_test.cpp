// The desktop to the TV while the board's context has two displays (two monitors): the card API sends it
// through the display driver's second output, with the video surfaces' record, and takes it back; a display
// without a second output, or whose second head drives a monitor, keeps the desktop and the call fails.
#include "CardApiFixture.h"

#include "user/testhooks_screen.h"
#include "windows.h"

namespace {

using namespace cardapi_test;
using telvio::sim::EncoderState;
using telvio::sim::Machine;
using telvio::sim::MachineConfig;

struct Variant {
    const char* name;
    bool secondOutput;
    int heads;
    std::uint32_t linePixels = 1024; // the longest line the second output fetches
};
void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

class CardApiSecondOutput : public CardApi, public ::testing::WithParamInterface<Variant> {
protected:
    void Configure() override {
        MachineConfig config = MachineConfig::MainRoad();
        config.display.secondOutput = GetParam().secondOutput;
        config.display.heads = GetParam().heads;
        config.display.secondLinePixels = GetParam().linePixels;
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
        ASSERT_TRUE(telvio::user::SetScreenLayoutForTesting(
            {{RECT{0, 0, 1024, 768}, "first"}, {RECT{1024, 0, 2048, 768}, "second"}}));
    }
    void SetUp() override {
        CardApi::SetUp();
        Load();
        ASSERT_EQ(api_.Open(0, 0, &h_), VTAPI_OK);
    }
    void TearDown() override {
        if (h_)
            api_.Release(h_);
        CardApi::TearDown();
    }
    EncoderState Encoder() {
        auto& display = Machine::Get()->Display();
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        return display.Encoder();
    }
    template <class F> void Change(F f) {
        auto& display = Machine::Get()->Display();
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        f(display.Encoder());
    }
    LONG Crtc2() {
        LONG v = -1;
        EXPECT_EQ(api_.GetDenc(0, 624, &v), VTAPI_OK);
        return v;
    }

    VTHANDLE h_ = 0;
};

class DesktopToTv : public CardApiSecondOutput {};

TEST_P(DesktopToTv, GoesThroughTheSecondOutputAndComesBack) {
    ASSERT_EQ(api_.SetDenc(0, 624, 1), VTAPI_OK);
    EncoderState e = Encoder();
    EXPECT_EQ(Crtc2(), 1);
    EXPECT_EQ(e.secondHandle, 0x5C5u) << "a handle of kind 5";
    // 720 wide, the frame height of 525-line video twice, the line standard with bits 0, 4 and 5, half the
    // pitch of the video surfaces (704 YUY2 pixels).
    const std::uint32_t config[8] = {720, 480, 720, 480, 0xA0000, 0x33, 0, 704};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(e.secondConfig[i], config[i]) << "configuration word " << i;
    EXPECT_EQ(e.secondWindows, 1);
    EXPECT_EQ(e.secondWindow[6], e.secondHandle);
    EXPECT_EQ(e.secondWindow[7], 704u);
    EXPECT_NE(e.secondWindow[8], e.secondWindow[9]) << "a line offset into each field surface";
    EXPECT_EQ(e.enabled, 1u);
    EXPECT_EQ(e.outputWord, 1u) << "the context's standard is NTSC";

    ASSERT_EQ(api_.SetDenc(0, 624, 1), VTAPI_OK);
    EXPECT_EQ(Encoder().secondWindows, 1) << "already on: nothing sent";

    ASSERT_EQ(api_.SetDenc(0, 624, 0), VTAPI_OK);
    e = Encoder();
    EXPECT_EQ(Crtc2(), 0);
    EXPECT_EQ(e.secondHandle, 0u) << "the handle was freed";
    EXPECT_EQ(e.secondWindows, 2);
    const std::uint32_t off[6] = {0, 0, 704, 480, 0xA0000, 80};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(e.secondWindow[i], off[i]) << "window word " << i;
    EXPECT_EQ(e.secondWindow[6], 0x5C5u);
    EXPECT_EQ(e.enabled, 0u);
    ASSERT_EQ(api_.SetDenc(0, 624, 0), VTAPI_OK);
    EXPECT_EQ(Encoder().secondWindows, 2) << "already off: nothing sent";
}

// A hidden top-level window that counts WM_DISPLAYCHANGE.
struct ModeWatcher {
    static inline int changes = 0;
    HWND hwnd = nullptr;
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == WM_DISPLAYCHANGE)
            ++changes;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    ModeWatcher() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = "CardApiModeWatcher";
        RegisterClassA(&wc);
        changes = 0;
        hwnd = CreateWindowExA(0, "CardApiModeWatcher", "watcher", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                               nullptr);
    }
    ~ModeWatcher() { DestroyWindow(hwnd); }
};

// The encoder's output word follows the context's standard; when it had to change, the desktop mode is set
// again (the same mode), and every window hears of it. When it already fits, the mode is left alone.
TEST_P(DesktopToTv, ANewOutputWordResetsTheDesktopMode) {
    struct Case {
        const char* what;
        std::uint32_t outputWord;
        std::uint32_t resets;
    } cases[] = {{"the output word changes", 0, 1}, {"the output word fits", 1, 0}};
    auto& display = Machine::Get()->Display();
    for (const Case& c : cases) {
        ModeWatcher watcher;
        Change([&](EncoderState& e) { e.outputWord = c.outputWord; });
        const std::uint32_t before = display.ModeChanges();
        ASSERT_EQ(api_.SetDenc(0, 624, 1), VTAPI_OK) << c.what;
        EXPECT_EQ(Encoder().outputWord, 1u) << c.what;
        EXPECT_EQ(display.ModeChanges() - before, c.resets) << c.what;
        EXPECT_EQ(ModeWatcher::changes, static_cast<int>(c.resets)) << c.what;
        EXPECT_EQ(display.Mode().width, 1024) << c.what;
        EXPECT_EQ(display.Mode().bitsPerPixel, 32) << c.what;
        EXPECT_NE(Encoder().secondHandle, 0u) << c.what << ": the desktop went to the TV";
        ASSERT_EQ(api_.SetDenc(0, 624, 0), VTAPI_OK) << c.what;
        EXPECT_EQ(Encoder().secondHandle, 0u) << c.what;
    }
}

// The second output in a mode that must be switched back first: it is switched off for the TV and on again
// when the desktop comes back.
TEST_P(DesktopToTv, AModeInTheWayIsSwitchedOffAndBack) {
    Change([](EncoderState& e) {
        e.secondMode = 3;
        e.properties[0] = 1;
    });
    ASSERT_EQ(api_.SetDenc(0, 624, 1), VTAPI_OK);
    EXPECT_EQ(Crtc2(), 1);
    EXPECT_EQ(Encoder().properties[0], 0u) << "switched off for the TV";
    EXPECT_NE(Encoder().secondHandle, 0u);
    ASSERT_EQ(api_.SetDenc(0, 624, 0), VTAPI_OK);
    EXPECT_EQ(Encoder().properties[0], 1u) << "switched back";
    EXPECT_EQ(Encoder().secondHandle, 0u);
}

TEST_P(DesktopToTv, ReleasingTheContextTakesTheDesktopBack) {
    ASSERT_EQ(api_.SetDenc(0, 624, 1), VTAPI_OK);
    ASSERT_NE(Encoder().secondHandle, 0u);
    ASSERT_EQ(api_.Release(h_), VTAPI_OK);
    h_ = 0;
    EXPECT_EQ(Encoder().secondHandle, 0u);
    EXPECT_EQ(Crtc2(), 0);
}

// The TV unplugged while it shows the desktop: the output is still in use, so the desktop comes back; a new
// switch finds nothing to show it on.
TEST_P(DesktopToTv, ATvUnpluggedWhileItShowsTheDesktopStillGivesItBack) {
    ASSERT_EQ(api_.SetDenc(0, 624, 1), VTAPI_OK);
    ASSERT_NE(Encoder().secondHandle, 0u);
    Change([](EncoderState& e) { e.secondConnected = false; });
    ASSERT_EQ(api_.SetDenc(0, 624, 0), VTAPI_OK);
    EXPECT_EQ(Crtc2(), 0);
    EXPECT_EQ(Encoder().secondHandle, 0u) << "the handle was given back";
    EXPECT_EQ(Encoder().secondWindow[0], 0u) << "the window taken down";
    EXPECT_EQ(api_.SetDenc(0, 624, 1), VTAPI_FAILED);
    EXPECT_EQ(Crtc2(), 0);
    EXPECT_EQ(Encoder().secondHandle, 0u);
}

INSTANTIATE_TEST_SUITE_P(Card, DesktopToTv, ::testing::Values(Variant{"SecondOutput", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

class DesktopStays : public CardApiSecondOutput {};

TEST_P(DesktopStays, TheCallFailsAndNothingIsConfigured) {
    EXPECT_EQ(api_.SetDenc(0, 624, 1), VTAPI_FAILED);
    EXPECT_EQ(Crtc2(), 0) << "the stored value stays what the display has";
    const EncoderState e = Encoder();
    EXPECT_EQ(e.secondHandle, 0u);
    EXPECT_EQ(e.secondWindows, 0);
    EXPECT_EQ(api_.SetDenc(0, 624, 0), VTAPI_OK) << "off is what it is";
}

INSTANTIATE_TEST_SUITE_P(Card, DesktopStays,
                         ::testing::Values(Variant{"NoSecondOutput", false, 1},
                                           Variant{"SecondHeadDrivesAMonitor", false, 2},
                                           Variant{"SecondOutputTakesAShorterLine", true, 1, 640}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
