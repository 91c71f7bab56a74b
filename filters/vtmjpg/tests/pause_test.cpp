// A paused playback of a "dmb1" recording through the decoder and the scaler: the pause from Stop and each seek
// while paused complete once the decoder has handed the scaler the frame at the position, whose picture the
// scaler's still answers (read back from the counter in the frames); at the end of the file the pause completes
// without one. The waits end on the frame,
// not on their time-outs: virtual time stands still meanwhile.
#include "ClipFixtures.h"
#include "DecoderFixture.h"
#include "testing/StillTimeWatchdog.h"
#include "win32/clock.h"

namespace {

using namespace vtmjpgtest;

class PausedPlayback : public DecoderTest {
protected:
    // The scaler's still while paused: empty when it has none of its own.
    std::vector<BYTE> Still() {
        Ptr<IBaseFilter> scaler;
        Ptr<IStillImage> still;
        if (FAILED(graph_->FindFilterByName(u"Veltrane Scaler", scaler.out())) ||
            FAILED(Query(scaler, IID_IStillImage, still.out())))
            return {};
        ULONG size = 0;
        if (FAILED(still->GetStillImage(&size, nullptr, 0)) || size <= sizeof(BITMAPINFOHEADER))
            return {};
        std::vector<BYTE> picture(size);
        BYTE* buffers[1] = {picture.data()};
        if (FAILED(still->GetStillImage(&size, buffers, 1)))
            return {};
        return picture;
    }
    // The frame number in the scaler's still; -1 when there is none or it does not read.
    int StillFrame() {
        const std::vector<BYTE> picture = Still();
        if (picture.size() <= sizeof(BITMAPINFOHEADER))
            return -1;
        char letter = 0;
        int frame = -1;
        return cliptest::ReadCellsOfDib(picture.data(), picture.size(), &letter, &frame) && letter == 'D' ? frame : -1;
    }
    // Milliseconds of virtual time the graph's GetState took, its result in `hr`.
    DWORD Settle(HRESULT* hr) {
        const DWORD before = GetTickCount();
        OAFilterState state = State_Stopped;
        *hr = control_->GetState(5000, &state);
        EXPECT_EQ(state, State_Paused);
        return GetTickCount() - before;
    }
};

TEST_F(PausedPlayback, APauseAndEachSeekCompleteWithTheFrameAtThePosition) {
    // 2 s at 25 frames/s whose frames show their number.
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\counted.avi", 'D', 50, true, 720, 480, 25, 1));
    ASSERT_EQ(NewGraph(), S_OK);
    ASSERT_EQ(graph_->RenderFile(u"C:\\counted.avi", nullptr), S_OK);
    ASSERT_TRUE(HasFilter("Veltrane MJPEG Video Decoder")) << Dump();
    Ptr<IMediaSeeking> seeking;
    ASSERT_EQ(Query(graph_, IID_IMediaSeeking, seeking.out()), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    ASSERT_EQ(duration, 20'000'000LL);

    telvio::win32::clock::EnableVirtualTimeForTesting();
    const telvio::testing::StillTimeWatchdog watchdog; // fails a wait that lasts to its time-out

    HRESULT hr = E_FAIL;
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    EXPECT_LT(Settle(&hr), 1000u);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(StillFrame(), 0);
    // Seeks while paused: the middle and the last frame.
    for (const auto& [position, frame] : {std::pair{10'000'000LL, 25}, std::pair{19'600'000LL, 49}}) {
        LONGLONG at = position;
        ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        EXPECT_LT(Settle(&hr), 1000u) << frame;
        EXPECT_EQ(hr, S_OK) << frame;
        EXPECT_EQ(StillFrame(), frame);
    }
    // The end: no frame comes, the end of the stream completes the pause.
    LONGLONG end = duration;
    ASSERT_EQ(seeking->SetPositions(&end, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    EXPECT_LT(Settle(&hr), 1000u);
    EXPECT_EQ(hr, S_OK);
}

} // namespace
