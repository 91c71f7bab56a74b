// A "dmb1" recording of the station played by RenderFile: graph building picks the decoder by its merit and
// the scaler after it, the card shows the recording in the renderer's window, and the end completes. Other
// Motion JPEG files, and boards without the codec, play through the AVI Decompressor.
#include "DecoderFixture.h"

namespace {

using namespace vtmjpgtest;
using scalertest::FrameLineOn;
using scalertest::FrameNumber;
using scalertest::Shell;

class Play : public DecoderTest {
protected:
    HRESULT Render(const std::string& windowsPath) {
        HRESULT hr = NewGraph();
        if (FAILED(hr))
            return hr;
        std::u16string file(windowsPath.begin(), windowsPath.end());
        return graph_->RenderFile(file.c_str(), nullptr);
    }
    // The renderer's window on its own, at the place the tests read.
    static constexpr RECT kWhere{100, 100, 788, 335};
    void PlaceWindow() {
        Ptr<IVideoWindow> window;
        ASSERT_EQ(Query(graph_, IID_IVideoWindow, window.out()), S_OK);
        ASSERT_EQ(window->put_WindowStyle(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN), S_OK);
        ASSERT_EQ(
            window->SetWindowPosition(kWhere.left, kWhere.top, kWhere.right - kWhere.left, kWhere.bottom - kWhere.top),
            S_OK);
    }
    // Lets the card show some fields, with the windows' threads pumped.
    void Show(DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds; t += 20) {
            screen::PumpMessages();
            Sleep(20);
        }
    }
};

TEST_F(Play, ADmb1RecordingPlaysThroughTheDecoderAndTheScalerToTheEnd) {
    const std::string clip = StationClip("station.avi");
    ASSERT_EQ(Render(clip), S_OK);
    const std::string dump = Dump();
    for (const char* name :
         {"station.avi", "AVI Splitter", "Veltrane MJPEG Video Decoder", "Veltrane Scaler", "Video Renderer"})
        EXPECT_TRUE(HasFilter(name)) << name << " in " << dump;
    EXPECT_FALSE(HasFilter("AVI Decompressor")) << dump;

    ASSERT_NO_FATAL_FAILURE(PlaceWindow());
    const RECT& where = kWhere;
    ASSERT_EQ(control_->Run(), S_OK);
    Show(1000);
    const RECT field{where.left - 16, where.top - 4, where.right, where.top + 239};
    const std::string first = HostPath("play-1.png");
    ASSERT_TRUE(screen::SaveScreenshot(first));
    Show(2000);
    const std::string second = HostPath("play-2.png");
    ASSERT_TRUE(screen::SaveScreenshot(second));
    auto shot1 = screen::LoadPng(first), shot2 = screen::LoadPng(second);
    ASSERT_NE(shot1, nullptr);
    ASSERT_NE(shot2, nullptr);
    const std::string line1 = FrameLineOn(*shot1, field), line2 = FrameLineOn(*shot2, field);
    ASSERT_FALSE(line1.empty()) << first;
    ASSERT_FALSE(line2.empty()) << second;
    // The recording's counter moves with the file: 2 s apart are about 60 frames.
    const long apart = static_cast<long>(FrameNumber(line2)) - static_cast<long>(FrameNumber(line1));
    EXPECT_NEAR(apart, 60, 6) << line1 << " then " << line2;
    // The picture is the file's, not the live station's: paused, the card holds the frame.
    ASSERT_TRUE(SUCCEEDED(control_->Pause()));
    Show(200);
    auto held1 = screen::CaptureScreen();
    Show(1000);
    auto held2 = screen::CaptureScreen();
    ASSERT_NE(held1, nullptr);
    ASSERT_NE(held2, nullptr);
    const std::string still1 = FrameLineOn(*held1, field), still2 = FrameLineOn(*held2, field);
    EXPECT_FALSE(still1.empty());
    EXPECT_EQ(still1, still2) << "a paused recording stands still";
    ASSERT_TRUE(SUCCEEDED(control_->Run()));

    EXPECT_TRUE(WaitForEvent(EC_COMPLETE, 12000)) << "the end of the recording completes";
}

// The renderer's window shows the card's picture, black, or the last picture, never the key the card keys on:
// not before the first frame, not after a stop (a looped file stops at its end), not before the next run's first.
TEST_F(Play, TheWindowNeverShowsTheKeyColourAcrossTheStartAStopAndTheNextStart) {
    ASSERT_EQ(Render(StationClip("station.avi")), S_OK);
    ASSERT_NO_FATAL_FAILURE(PlaceWindow());
    const RECT& where = kWhere;
    Ptr<IMediaPosition> position;
    ASSERT_EQ(Query(graph_, IID_IMediaPosition, position.out()), S_OK);
    const RECT field{where.left - 16, where.top - 4, where.right, where.top + 239};
    // Every field time for a while: the first shot with the key in the window fails, and the picture must come.
    auto watch = [&](const char* step, DWORD milliseconds, bool pictureAtEnd) {
        std::shared_ptr<telvio::gdi::Surface> shot;
        for (DWORD t = 0; t <= milliseconds; t += 20) {
            shot = screen::CaptureScreen();
            ASSERT_NE(shot, nullptr);
            const long key = screen::CountPixels(*shot, RGB(0, 48, 0), &where);
            ASSERT_EQ(key, 0) << step << ", " << t << " ms: the key colour shows";
            Show(20);
        }
        if (pictureAtEnd) {
            EXPECT_FALSE(FrameLineOn(*shot, field).empty()) << step << ": the recording shows";
        }
    };
    watch("before the run", 100, false);
    ASSERT_EQ(control_->Run(), S_OK);
    watch("the start", 1500, true);
    ASSERT_EQ(control_->Stop(), S_OK);
    watch("stopped", 600, false);
    ASSERT_EQ(position->put_CurrentPosition(0), S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    watch("the next start", 1500, true);
}

// An ffmpeg Motion JPEG file: not the card's frames.
TEST_F(Play, AnOtherMotionJpegFilePlaysThroughTheAviDecompressor) {
    const std::string host = HostPath("drive_c/ffmpeg.avi");
    Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=352x240:rate=30 -t 1 -c:v mjpeg -vtag MJPG '" + host + "'");
    ASSERT_TRUE(std::filesystem::exists(host));
    ASSERT_EQ(Render("C:\\ffmpeg.avi"), S_OK);
    EXPECT_TRUE(HasFilter("AVI Decompressor")) << Dump();
    EXPECT_FALSE(HasFilter("Veltrane MJPEG Video Decoder")) << Dump();
    ASSERT_EQ(control_->Run(), S_OK);
    EXPECT_TRUE(WaitForEvent(EC_COMPLETE, 5000));
}

class PlayWithoutCodec : public Play {
protected:
    MachineConfig Machine() override { return WithoutMjpeg(); }
};

TEST_F(PlayWithoutCodec, ADmb1RecordingPlaysThroughTheAviDecompressor) {
    // This board cannot record one: the station's clip when a board with the codec made it, else ffmpeg's
    // frames under the card's FourCC (the decoder is never asked to show them).
    std::string clip = CachedStationClip("station.avi");
    if (clip.empty()) {
        Shell("ffmpeg -v error -y -f lavfi -i testsrc=size=704x480:rate=30 -t 1 -c:v mjpeg -vtag dmb1 '" +
              HostPath("drive_c/dmb1.avi") + "'");
        clip = "C:\\dmb1.avi";
    }
    ASSERT_EQ(Render(clip), S_OK);
    EXPECT_TRUE(HasFilter("AVI Decompressor")) << Dump();
    EXPECT_FALSE(HasFilter("Veltrane MJPEG Video Decoder")) << Dump();
}

} // namespace
