// A two-head card whose second head drives a monitor of its own beside the one the desktop lists: the context
// has a display for each head, and the second head shows the first head's live video through the display
// driver's mirror surface, set up with a parameter block the driver can read.
#include "LiveVideoFixture.h"

#include "ddraw/ddraw.h"
#include "sim/signal/TestPicture.h"

#include <vector>

namespace {

using namespace cardapi_test;

class SecondHead : public LiveVideo {
protected:
    void Configure() override {
        telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
        config.display.heads = 2;
        ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
    }
    // The frame number the second head shows; 0 when it shows no mirror or no test picture.
    static unsigned long MirroredFrame() {
        std::vector<std::uint32_t> rgb;
        int w = 0, h = 0;
        if (!telvio::ddraw::SecondHeadPictureForTesting(0, &rgb, &w, &h))
            return 0;
        telvio::sim::PictureBuffer picture{reinterpret_cast<std::uint8_t*>(rgb.data()), w, h,
                                           static_cast<std::ptrdiff_t>(w) * 4, telvio::sim::PixelFormat::Rgb32};
        for (int parity = 0; parity < 2; ++parity) {
            const std::string text =
                telvio::sim::TestPicture::ReadText(picture, telvio::sim::PictureForm::Field, parity, 2);
            if (text.rfind("FRAME ", 0) == 0)
                return FrameNumber(text);
        }
        return 0;
    }
};

TEST_F(SecondHead, ShowsTheFirstHeadsLiveVideoUntilTheContextIsReleased) {
    SelectConfiguration();
    Fields(4);
    std::vector<std::uint32_t> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(telvio::ddraw::SecondHeadPictureForTesting(0, &rgb, &w, &h)) << "the mirror is set up";
    EXPECT_EQ(w, 704);
    EXPECT_EQ(h, 243) << "one field of 525-line video";
    const unsigned long first = MirroredFrame();
    EXPECT_GT(first, 0u) << "the test picture, as the first head receives it";
    Fields(6);
    EXPECT_GT(MirroredFrame(), first) << "live: the fields the port writes";
    {
        TimePump pump;
        EXPECT_EQ(api_.Release(h_), VTAPI_OK);
    }
    h_ = 0;
    EXPECT_FALSE(telvio::ddraw::SecondHeadPictureForTesting(0, &rgb, &w, &h)) << "the context's mirror is gone";
}

} // namespace
