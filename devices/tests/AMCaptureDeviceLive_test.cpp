// The DirectShow capture device's live graph over the installed card filters: the picture it shows, its inputs
// and standards as the board sees them, picture attributes, cropping, still pictures, its teardown and rebuild,
// and what it refuses.
#include "CaptureDeviceFixture.h"

#include <cmath>

namespace {

using namespace capturetest;
using telvio::sim::MachineConfig;
using telvio::sim::VideoSource;

class LiveDevice : public CaptureDeviceTest {};

TEST_F(LiveDevice, TheWindowShowsTheTunedStationMovingOnAtTheFieldRate) {
    StartLive();
    device_->SetSource(2);
    ASSERT_EQ(device_->SetChannel(3), S_OK);
    Show(300);
    auto first = Shot("live-1.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TextOnScreen(*first, kWindow, 0), "METRO 3") << HostPath("live-1.png");
    const std::string line1 = TextOnScreen(*first, kWindow, 2);
    ASSERT_EQ(line1.rfind("FRAME ", 0), 0u) << line1;

    Show(1000);
    auto second = Shot("live-2.png");
    ASSERT_NE(second, nullptr);
    const std::string line2 = TextOnScreen(*second, kWindow, 2);
    ASSERT_EQ(line2.rfind("FRAME ", 0), 0u) << line2;
    const long frames = static_cast<long>(FrameNumber(line2)) - static_cast<long>(FrameNumber(line1));
    EXPECT_NEAR(frames, 30, 3) << line1 << " then " << line2;
}

} // namespace
