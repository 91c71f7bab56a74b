// A machine with two display cards, each driving one monitor: a DirectDraw object takes the video memory of
// its monitor's card, and a mode change of one card loses only that card's surfaces.
#include "ddraw/ddraw.h"

#include "sim/display/Machine.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/winuser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace sim = telvio::sim;

namespace {

class TwoCards : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        sim::MachineConfig config = sim::MachineConfig::MainRoad();
        sim::SecondCardConfig second;
        second.board.interruptLine = 10;
        config.secondCard = second;
        ASSERT_TRUE(sim::SetMachineConfigForTesting(config));
        sim::Machine::PowerOn();
        ASSERT_TRUE(telvio::testing::SetScreenLayoutForTesting({{RECT{0, 0, 1024, 768}}, {RECT{1024, 0, 2048, 768}}}));
    }
    void TearDown() override {
        telvio::testing::ResetScreenLayoutForTesting();
        PrefixTest::TearDown();
    }
};

TEST_F(TwoCards, EachMonitorsObjectUsesItsOwnCard) {
    std::vector<GUID> guids;
    DirectDrawEnumerateExA(
        [](GUID* guid, LPSTR, LPSTR, LPVOID list, HMONITOR) -> BOOL {
            if (guid)
                static_cast<std::vector<GUID>*>(list)->push_back(*guid);
            return TRUE;
        },
        &guids, DDENUM_ATTACHEDSECONDARYDEVICES);
    ASSERT_EQ(guids.size(), 2u);
    LPDIRECTDRAW dd[2] = {};
    LPDIRECTDRAWSURFACE surface[2] = {};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(DirectDrawCreate(&guids[i], &dd[i], nullptr), DD_OK);
        ASSERT_EQ(dd[i]->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
        DDSURFACEDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
        d.dwWidth = 704;
        d.dwHeight = 480;
        ASSERT_EQ(dd[i]->CreateSurface(&d, &surface[i], nullptr), DD_OK);
        // The surface's memory lies in this monitor's card's frame buffer.
        DDSURFACEDESC locked{};
        locked.dwSize = sizeof locked;
        ASSERT_EQ(surface[i]->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
        const auto* p = static_cast<const std::uint8_t*>(locked.lpSurface);
        const sim::DisplayCard& card = *sim::Machine::Get()->Card(i);
        EXPECT_TRUE(p >= card.FrameBuffer() && p < card.FrameBuffer() + card.FrameBufferSize());
        ASSERT_EQ(surface[i]->Unlock(nullptr), DD_OK);
    }
    // Each card's memory counts only its own surfaces.
    IDirectDraw2* second = nullptr;
    ASSERT_EQ(dd[1]->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&second)), S_OK);
    DDSCAPS caps{DDSCAPS_VIDEOMEMORY};
    DWORD total = 0, free = 0;
    ASSERT_EQ(second->GetAvailableVidMem(&caps, &total, &free), DD_OK);
    EXPECT_EQ(total - free, 704u * 4 * 480) << "one surface at the desktop's 32 bits per pixel";
    second->Release();

    // The first card changes its mode: its surface is lost, the second card's is not.
    sim::Machine::Get()->Card(0)->SetModeForTesting(800, 600, 16);
    EXPECT_EQ(surface[0]->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(surface[1]->IsLost(), DD_OK);
    sim::Machine::Get()->Card(1)->SetModeForTesting(800, 600, 16);
    EXPECT_EQ(surface[1]->IsLost(), DDERR_SURFACELOST);
    for (int i = 0; i < 2; ++i) {
        surface[i]->Release();
        dd[i]->Release();
    }
}

} // namespace
