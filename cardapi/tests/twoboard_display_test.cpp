// Two capture boards, each on a display card of its own driving one of two monitors: a context on the second
// board shows that board's picture through its own card (its DirectDraw device, video port and memory) on
// that card's monitor, and the first card's monitor stays without it.
#include "LiveVideoFixture.h"

#include "ddraw/ddraw.h"
#include "user/testhooks_screen.h"

#include <string>
#include <vector>

namespace {

using namespace cardapi_test;
namespace screen = telvio::testing;
using telvio::sim::MachineConfig;

using SetRect_ = LONG(WINAPI*)(VTHANDLE, const RECT*);

class SecondBoardVideo : public LiveVideo {
protected:
    void Configure() override {
        MachineConfig config = MachineConfig::MainRoad();
        telvio::sim::SecondCardConfig second;
        second.board.interruptLine = 10;
        second.board.description = telvio::sim::BoardDescription(second.board, "VT2-0000012");
        second.board.composite = telvio::sim::LocalSource("CAMERA 2", telvio::sim::VideoStandard::NtscM);
        config.secondCard = second;
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
        ASSERT_TRUE(telvio::user::SetScreenLayoutForTesting(
            {{RECT{0, 0, 1024, 768}, "first"}, {RECT{1024, 0, 2048, 768}, "second"}}));
    }
    LONG VideoBoard() const override { return 1; }

    // The overlay keyed into a grey window at `where` (screen coordinates).
    void Watch(RECT where) {
        SelectConfiguration();
        GreyWindow(where);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, DWORD)>("VTSetColorKey")(h_, kKeyRgb), VTAPI_OK);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HWND)>("VTWatchWindowForClipping")(h_, window_), 1);
        ASSERT_EQ(Fn<SetRect_>("VTSetOverlayDestination")(h_, &where), VTAPI_OK);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTBlitColorKey")(h_), VTAPI_OK);
    }
};

TEST_F(SecondBoardVideo, ShowsItsOwnPictureThroughItsOwnCard) {
    telvio::sim::Machine& machine = *telvio::sim::Machine::Get();
    const std::uint64_t firstPortBefore = machine.Card(0)->Port().RefusedTransfersForTesting();
    // On the second monitor, at 1:1.
    const RECT where{1124, 100, 1812, 335};
    Watch(where);
    Fields(6);
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    const POINT origin = telvio::desktop::ScreenOrigin();
    const RECT field{where.left - 16 - origin.x, where.top - 4 - origin.y, where.right - origin.x,
                     where.top + 239 - origin.y};
    EXPECT_EQ(NameLineOn(*shot, field), "CAMERA 2") << "the second board's camera";
    const std::string line1 = FrameLineOn(*shot, field);
    ASSERT_FALSE(line1.empty());
    Fields(20);
    shot = screen::CaptureScreen();
    EXPECT_GT(FrameNumber(FrameLineOn(*shot, field)), FrameNumber(line1)) << "it moves";
    // The same place on the first card's monitor shows no picture.
    const RECT onFirst{field.left - 1024, field.top, field.right - 1024, field.bottom};
    EXPECT_TRUE(NameLineOn(*shot, onFirst).empty());
    EXPECT_EQ(machine.Card(0)->Port().RefusedTransfersForTesting(), firstPortBefore);

    // The context's display is the second card's: its surfaces took that card's video memory, none of the first's.
    struct Monitor {
        GUID guid;
        std::string name;
    };
    std::vector<Monitor> monitors;
    DirectDrawEnumerateExA(
        [](GUID* guid, LPSTR, LPSTR name, LPVOID list, HMONITOR) -> BOOL {
            if (guid)
                static_cast<std::vector<Monitor>*>(list)->push_back({*guid, name});
            return TRUE;
        },
        &monitors, DDENUM_ATTACHEDSECONDARYDEVICES);
    ASSERT_EQ(monitors.size(), 2u);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        LPDIRECTDRAW dd = nullptr;
        ASSERT_EQ(DirectDrawCreate(&monitors[i].guid, &dd, nullptr), DD_OK);
        DDSCAPS caps{DDSCAPS_VIDEOMEMORY};
        DWORD total = 0, free = 0;
        IDirectDraw2* dd2 = nullptr;
        ASSERT_EQ(dd->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd2)), S_OK);
        ASSERT_EQ(dd2->GetAvailableVidMem(&caps, &total, &free), DD_OK);
        if (i == 0)
            EXPECT_EQ(free, total) << monitors[i].name;
        else
            EXPECT_LT(free, total) << monitors[i].name;
        dd2->Release();
        dd->Release();
    }
}

} // namespace
