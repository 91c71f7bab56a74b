// The display object of a device context: the port starts once a board configuration is selected, the
// overlay shows the moving picture in the keyed window, a desktop-depth change the board cannot show takes the
// video away until a supported depth comes back, and the off-screen memory it gives the MJPEG context.
#include "LiveVideoFixture.h"
#include "TunerApi.h"

#include "ddraw/ddraw.h"
#include "sim/display/Machine.h"

#include <atomic>

namespace {

using namespace cardapi_test;
namespace screen = telvio::testing;

using SetRect_ = LONG(WINAPI*)(VTHANDLE, const RECT*);

class DisplayObject : public LiveVideo {
protected:
    void Watch(RECT where) {
        GreyWindow(where);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, DWORD)>("VTSetColorKey")(h_, kKeyRgb), VTAPI_OK);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HWND)>("VTWatchWindowForClipping")(h_, window_), 1);
        ASSERT_EQ(Fn<SetRect_>("VTSetOverlayDestination")(h_, &where), VTAPI_OK);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTBlitColorKey")(h_), VTAPI_OK);
    }
    // The frame line shown in the field area of the window, from a screenshot saved under the test's folder.
    std::string FrameShown(const char* name, RECT where) {
        const std::string path = HostPath(name);
        EXPECT_TRUE(screen::SaveScreenshot(path));
        auto shot = screen::LoadPng(path);
        if (!shot)
            return {};
        return FrameLineOn(*shot, RECT{where.left - 16, where.top - 4, where.right, where.top + 239});
    }
    void SetDepth(int bits) { telvio::sim::Machine::PowerOn().Display().SetModeForTesting(1024, 768, bits); }
    LONG OverlayInUse() {
        LONG on = -1;
        EXPECT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG*)>("VTCurrentlyUsingColorKeyOverlay")(h_, &on), VTAPI_OK);
        return on;
    }
    // 500 ms of fields: one look of the display's watch thread.
    void WatchTick() { Fields(32); }
};

TEST_F(DisplayObject, VideoPortRunsOnceABoardConfigurationIsSelected) {
    const RECT where{100, 100, 788, 335};
    Watch(where);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG)>("VTPauseDisplay")(h_, 0), VTAPI_OK);
    Fields(6);
    EXPECT_EQ(FrameShown("before.png", where), "") << "no configuration selected: the port stays stopped";
    SelectConfiguration();
    Fields(6);
    const std::string line = FrameShown("after.png", where);
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(OverlayInUse(), 1);
}

// A video window made while something else covers its place (the splash at start): being watched puts the key
// into that window only, and a hidden window shows nothing, so what covers it stays whole.
TEST_F(DisplayObject, AHiddenWatchedWindowLeavesTheWindowOverItsPlaceWhole) {
    const RECT where{100, 100, 788, 500};
    GreyWindow(where); // the window in front, painted grey
    ASSERT_EQ(screen::ScreenPixel(where.left, where.top), RGB(128, 128, 128)) << "on the screen before";
    HWND video =
        CreateWindowExA(0, "TelvioWatchedWindow", "hidden video", WS_POPUP, where.left, where.top,
                        where.right - where.left, where.bottom - where.top, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(video, nullptr);
    SelectConfiguration();
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, DWORD)>("VTSetColorKey")(h_, kKeyRgb), VTAPI_OK);
    // The picture's place not yet the window's (as at start): the key would lie bare beside it.
    const RECT picture{100, 100, 788, 335};
    ASSERT_EQ(Fn<SetRect_>("VTSetOverlayDestination")(h_, &picture), VTAPI_OK);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HWND)>("VTWatchWindowForClipping")(h_, video), 1);
    telvio::testing::PumpMessages();
    int keyed = 0;
    for (LONG y = picture.bottom; y < where.bottom; y += 7)
        for (LONG x = where.left; x < where.right; x += 7)
            if (screen::ScreenPixel(x, y) != RGB(128, 128, 128))
                ++keyed;
    EXPECT_EQ(keyed, 0) << "points of the grey window painted over";
    DestroyWindow(video);
}

// A window watched before its colour key is set (the scaler's order at the start of a graph) keeps what it
// showed: the key, still unset, is not painted into it; the key set afterwards is.
TEST_F(DisplayObject, AWindowWatchedBeforeTheKeyIsSetIsNotPaintedUntilTheKeyIs) {
    const RECT where{100, 100, 788, 335};
    GreyWindow(where);
    SelectConfiguration();
    Fields(6);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HWND)>("VTWatchWindowForClipping")(h_, window_), 1);
    ASSERT_EQ(Fn<SetRect_>("VTSetOverlayDestination")(h_, &where), VTAPI_OK);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTBlitColorKey")(h_), VTAPI_OK);
    telvio::testing::PumpMessages();
    auto count = [&](COLORREF colour) {
        int n = 0;
        for (LONG y = where.top; y < where.bottom; y += 7)
            for (LONG x = where.left; x < where.right; x += 7)
                n += screen::ScreenPixel(x, y) == colour ? 1 : 0;
        return n;
    };
    EXPECT_EQ(count(RGB(255, 255, 255)), 0) << "points painted white before a key was set";
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, DWORD)>("VTSetColorKey")(h_, kKeyRgb), VTAPI_OK);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTBlitColorKey")(h_), VTAPI_OK);
    telvio::testing::PumpMessages();
    EXPECT_LT(count(RGB(128, 128, 128)), 10) << "the key set afterwards went into the window";
}

// The registry's channel is on the tuner by the first field: a context on the tuner input shows its station
// though nothing set a channel or asked for the tuner's state. Channel 5: the driver's start-up word leaves the
// tuner on channel 3 already.
class ChannelOfTheOpening : public DisplayObject {
protected:
    void BeforeLoad() override {
        ASSERT_TRUE(WriteMachineDword("Software\\Vorkel\\Veltrane\\0\\Intaka\\DefaultValues", "TVTuner\\Channel", 5));
    }
};

TEST_F(ChannelOfTheOpening, IsThePictureOfACaptureStartedRightAfterIt) {
    {
        TimePump pump;
        ASSERT_EQ(api_.SetAttribute(h_, VTATTR_INPUT_CHANNEL, VTINPUT_TUNER), VTAPI_OK) << "the tuner input";
    }
    SelectConfiguration();
    const RECT where{100, 100, 788, 335};
    Watch(where);
    Fields(6);
    const std::string path = HostPath("opening.png");
    ASSERT_TRUE(screen::SaveScreenshot(path));
    auto shot = screen::LoadPng(path);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(NameLineOn(*shot, RECT{where.left - 16, where.top - 4, where.right, where.top + 239}), "VALLEY 5");
}

// The resolution-switch routine: how often it heard of a switch beginning (0) and ending (1).
std::atomic<int> g_switchBegun{0}, g_switchEnded{0};
void SwitchRoutine(LONG phase) {
    (phase == 0 ? g_switchBegun : g_switchEnded).fetch_add(1);
}

TEST_F(DisplayObject, ModeChangeTo24BitsAndBackBringsTheVideoBack) {
    SelectConfiguration();
    const RECT where{100, 100, 788, 335};
    Watch(where);
    g_switchBegun = g_switchEnded = 0;
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, VTResSwitchCallback)>("VTRegResSwitchCBRoutines")(h_, &SwitchRoutine),
              VTAPI_OK);
    Fields(6);
    const std::string before = FrameShown("32-bit.png", where);
    ASSERT_FALSE(before.empty());

    // Watch ticks until the condition holds (bounded): the restore runs on the display's watch thread.
    auto tickUntil = [this](auto done) {
        for (int i = 0; i < 40 && !done(); ++i)
            WatchTick();
        return done();
    };
    auto querySwitch = Fn<LONG(WINAPI*)(LONG)>("VTQueryResSwitch");
    SetDepth(24);
    ASSERT_TRUE(tickUntil([&] { return g_switchBegun.load() >= 1 && querySwitch(0) == 0; }));
    WatchTick();
    EXPECT_EQ(g_switchEnded.load(), 0) << "a refused restore does not report the switch done";
    EXPECT_EQ(FrameShown("24-bit.png", where), "") << "24 bits per pixel: the display keeps no surfaces";
    EXPECT_EQ(api_.SetAttribute(h_, VTATTR_BRIGHTNESS, 0x8000 + 40), VTAPI_OK)
        << "a refused restore does not leave the context held";

    SetDepth(32);
    ASSERT_TRUE(tickUntil([] { return g_switchEnded.load() >= 1; }))
        << "the watch tick restored the surfaces once the depth was supported again";
    EXPECT_EQ(g_switchBegun.load(), 1) << "one switch, restored at a later tick";
    Fields(6);
    const std::string after = FrameShown("32-bit-again.png", where);
    ASSERT_FALSE(after.empty());
    EXPECT_GT(FrameNumber(after), FrameNumber(before)) << before << " then " << after;
    EXPECT_EQ(OverlayInUse(), 1);
    EXPECT_EQ(querySwitch(0), 0);
}

TEST_F(DisplayObject, StandbyReleasesTheDisplayAndTheReturnBringsTheVideoBack) {
    SelectConfiguration();
    const RECT where{100, 100, 788, 335};
    Watch(where);
    Fields(6);
    const std::string before = FrameShown("before-standby.png", where);
    ASSERT_FALSE(before.empty());

    HWND messages = FindWindowA("Window message handler", "VTAPI Message Window");
    ASSERT_NE(messages, nullptr);
    EXPECT_EQ(SendMessageA(messages, WM_POWERBROADCAST, 4, 0), TRUE);
    Fields(6);
    EXPECT_EQ(FrameShown("standby.png", where), "") << "the display's surfaces went with the standby";

    EXPECT_EQ(SendMessageA(messages, WM_POWERBROADCAST, 7, 0), TRUE);
    // The return is taken up by the window's one-second timer.
    std::string after;
    for (int i = 0; i < 20 && after.empty(); ++i) {
        Fields(6);
        screen::PumpMessages();
        Fields(6);
        after = FrameShown("after-standby.png", where);
    }
    ASSERT_FALSE(after.empty()) << "the display came back at the timer";
    EXPECT_GT(FrameNumber(after), FrameNumber(before));
}

TEST_F(DisplayObject, FreeVideoMemoryAnswersTheWindowCapabilities) {
    auto capability = Fn<LONG(WINAPI*)(VTHANDLE, LONG)>("VTQueryWndCapability");
    // The 16 MiB card has far more than the largest need (533 504 bytes) left beside the screen and the video.
    for (LONG c = 0; c <= 3; ++c)
        EXPECT_EQ(capability(h_, c), 1) << c;
    EXPECT_EQ(capability(h_, 5), 0);
}

// Drivers without overlays: none offered, or offered with no overlay surface to be had. The first surface is
// made off-screen and the field thread blits the picture into the window.
class WithoutOverlay : public DisplayObject, public ::testing::WithParamInterface<telvio::ddraw::DriverOptions> {
protected:
    void Configure() override { telvio::ddraw::SetDriverOptionsForTesting(GetParam()); }
    void TearDown() override {
        DisplayObject::TearDown();
        telvio::ddraw::SetDriverOptionsForTesting({});
    }
};

TEST_P(WithoutOverlay, FieldThreadBlitsThePicture) {
    SelectConfiguration();
    const RECT where{100, 100, 788, 335};
    Watch(where);
    LONG available = -1;
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG*)>("VTUsingColorKeyOverlay")(h_, &available), VTAPI_OK);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(OverlayInUse(), 0);
    Fields(6);
    const std::string first = FrameShown("blit-1.png", where);
    ASSERT_FALSE(first.empty());
    Fields(12);
    EXPECT_GT(FrameNumber(FrameShown("blit-2.png", where)), FrameNumber(first));
}

INSTANTIATE_TEST_SUITE_P(Drivers, WithoutOverlay,
                         ::testing::Values(telvio::ddraw::DriverOptions{false, true, true},
                                           telvio::ddraw::DriverOptions{true, true, false}),
                         [](const auto& info) { return info.param.overlay ? "OverlayMemoryTaken" : "NoOverlay"; });

class MjpegDisplay : public CardApi {
protected:
    void SetUp() override {
        CardApi::SetUp();
        if (HasFatalFailure())
            return;
        Load();
        ASSERT_EQ(api_.MjpgOpen(0, &h_), MJPG_OK);
    }
    void TearDown() override {
        if (h_)
            api_.MjpgClose(h_);
        CardApi::TearDown();
    }
    LONG MemSize(DWORD size, DWORD* count, DWORD* address, DWORD* offset) {
        return api_.Get<LONG (*)(VTHANDLE, DWORD, DWORD*, DWORD*, DWORD*)>("VTSetMjpegMemSize")(h_, size, count,
                                                                                                address, offset);
    }
    VTHANDLE h_ = 0;
};

TEST_F(MjpegDisplay, MemorySurfaceLiesInTheDisplayMemory) {
    struct Case {
        DWORD size, count;
        bool cut; // more than the free memory holds: fewer blocks come back
    };
    // One block whatever the memory; a count beyond the free memory is cut to what fits; 0 gives nothing.
    const Case cases[] = {{65536, 1, false}, {65536, 4, false}, {4 * 1024 * 1024, 8, true}, {65536, 0, false}};
    SharedView shared;
    ASSERT_TRUE(shared.Valid()) << GetLastError();
    for (const Case& c : cases) {
        DWORD count = c.count, address = 0xDEAD, offset = 0;
        ASSERT_EQ(MemSize(c.size, &count, &address, &offset), VTAPI_OK) << c.size << " x " << c.count;
        if (c.cut) {
            EXPECT_GE(count, 1u);
            EXPECT_LT(count, c.count);
        } else {
            EXPECT_EQ(count, c.count) << c.size << " x " << c.count;
        }
        if (count == 0) {
            EXPECT_EQ(address, 0u);
            continue;
        }
        ASSERT_NE(address, 0u);
        // The block is the caller's: the whole of it can be written.
        auto* bytes = reinterpret_cast<volatile BYTE*>(static_cast<ULONG_PTR>(address));
        bytes[0] = 1;
        bytes[static_cast<ULONG_PTR>(c.size) * count - 1] = 2;
        EXPECT_EQ(offset, address - static_cast<DWORD>(shared.Board(0, 12))) << "offset from the frame buffer";
    }
}

} // namespace

namespace {

class OldestChip : public cardapi_test::CardApi {
protected:
    void Configure() override {
        telvio::sim::MachineConfig c = telvio::sim::MachineConfig::Generation4();
        c.display.bitsPerPixel = 16;
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(c));
    }
};

TEST_F(OldestChip, DisplayOpensInRgbAtTheDesktopDepth) {
    Load();
    VTHANDLE h = 0;
    ASSERT_EQ(api_.Open(0, 0, &h), VTAPI_OK) << ErrorLog();
    EXPECT_EQ(api_.Release(h), VTAPI_OK);
}

} // namespace
