// The simulated station captured through the capture graph builder into AVI files, checked by ffprobe and
// djpeg; the statistics, the counter, pausing and repeated starts.
#include "IntakaFixture.h"

#include "cardapi/vtapi.h"
#include "dshow/amvideo.h"
#include "dshow/axextend.h"
#include "testing/Probe.h"
#include "testing/Threads.h"
#include "vt2mjpeg/vt2mjpeg.h"
#include "win32/module.h"
#include "win32/virtualmem.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

using namespace intakatest;
using telvio::sim::MachineConfig;

using telvio::testing::RunCommand;

class Capture : public CapturePinTest {
protected:
    void SetUp() override {
        CapturePinTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(Query(capture_, IID_IAMStreamConfig, config_.out()), S_OK);
        ASSERT_EQ(Query(capture_, IID_IAMDroppedFrames, dropped_.out()), S_OK);
        counter_ = static_cast<volatile DWORD*>(VirtualAlloc(nullptr, 4, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(counter_, nullptr);
    }
    void TearDown() override {
        ReleaseGraph(graph_);
        dropped_.reset();
        config_.reset();
        capture_.reset();
        filter_.reset();
        time_.Stop();
        VirtualFree(const_cast<DWORD*>(counter_), 0, MEM_RELEASE);
        IntakaTest::TearDown();
    }
    // Sets the format (with the counter's address in dwBitErrorRate) and builds the graph into the file.
    void Build(DWORD fourcc, LONG width, LONG height, LONGLONG frameTime, const char16_t* file) {
        Format f(fourcc, width, height, frameTime, fourcc == FOURCC_dmb1 ? 24 : 16);
        f.vih.dwBitErrorRate = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(counter_));
        ASSERT_EQ(config_->SetFormat(&f.mt), S_OK);
        ASSERT_EQ(BuildCapture(filter_, file, graph_), S_OK);
    }
    // Runs for the virtual time given; the counter's value at its middle and at its end.
    std::pair<DWORD, DWORD> RunFor(DWORD milliseconds) {
        EXPECT_EQ(graph_.control->Run(), S_OK);
        Sleep(milliseconds / 2);
        const DWORD middle = Counter();
        Sleep(milliseconds - milliseconds / 2);
        const DWORD end = Counter();
        EXPECT_EQ(graph_.control->Stop(), S_OK);
        return {middle, end};
    }
    // The card writes the counter from its own thread, as a main program's counter is written.
    DWORD Counter() const { return __atomic_load_n(const_cast<DWORD*>(counter_), __ATOMIC_ACQUIRE); }
    // Whether the MJPEG driver behind the filter's context takes buffers at all: an empty buffer is answered at
    // once by an initialised codec and refused by one the card API could not initialise.
    bool MjpegEngineTakesBuffers() {
        Ptr<IPin> out(Pin(filter_, u"Out"));
        Ptr<IEnumMediaTypes> types;
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG fetched = 0;
        if (!out.p || FAILED(out->EnumMediaTypes(types.out())) || types->Next(1, &mt, &fetched) != S_OK)
            return false;
        const DWORD context = reinterpret_cast<VeltraneVideoFormat*>(mt->pbFormat)->deviceContext;
        DeleteMediaType(mt);
        HMODULE api = LoadLibraryA("VTAPI.dll");
        auto command =
            reinterpret_cast<decltype(&MJPGCommand)>(reinterpret_cast<void*>(GetProcAddress(api, "MJPGCommand")));
        auto* d = static_cast<MJPEG_BUFFER_DESCRIPTOR*>(
            VirtualAlloc(nullptr, sizeof(MJPEG_BUFFER_DESCRIPTOR), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        bool takes = false;
        if (command != nullptr && d != nullptr) {
            d->Size = sizeof *d;
            d->One = 1;
            d->Inner = 124;
            takes = command(context, MJPEG_QUEUE_BUFFER, d, sizeof *d, nullptr, 0, nullptr) == 0;
        }
        if (d != nullptr)
            VirtualFree(d, 0, MEM_RELEASE);
        if (api != nullptr)
            FreeLibrary(api);
        return takes;
    }
    void BuildMjpeg(const char16_t* file) {
        if (!MjpegEngineTakesBuffers())
            GTEST_SKIP() << "the card API left the MJPEG codec uninitialised (MJPEG_INITIALIZE refused)";
        Build(FOURCC_dmb1, 352, 480, 333667, file);
    }
    LONG Dropped() {
        LONG n = -1;
        dropped_->GetNumDropped(&n);
        return n;
    }
    LONG Delivered() {
        LONG n = -1;
        dropped_->GetNumNotDropped(&n);
        return n;
    }
    std::string Probe(const char* relative) {
        return RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=nb_read_frames,codec_tag_string,width,height,r_frame_rate -of default=nw=1 '" +
                          HostPath(relative) + "'");
    }

    Ptr<IAMStreamConfig> config_;
    Ptr<IAMDroppedFrames> dropped_;
    CaptureGraph graph_;
    volatile DWORD* counter_ = nullptr;
};

TEST_F(Capture, MotionJpegOfTheStationForTenSeconds) {
    BuildMjpeg(u"C:\\mjpeg.avi");
    if (IsSkipped())
        return;
    const auto [middle, end] = RunFor(10000);
    EXPECT_GT(end, middle) << "the counter advances";
    const LONG delivered = Delivered();
    EXPECT_NEAR(delivered, 300, 2);
    EXPECT_EQ(Dropped(), 0);
    ReleaseGraph(graph_);
    const std::string probe = Probe("drive_c/mjpeg.avi");
    EXPECT_NE(probe.find("codec_tag_string=dmb1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=352"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=480"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=30000/1001"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(delivered)), std::string::npos) << probe;
}

TEST_F(Capture, AFirstFieldOfAMotionJpegChunkIsAJpegPictureOfHalfHeight) {
    BuildMjpeg(u"C:\\fields.avi");
    if (IsSkipped())
        return;
    RunFor(1000);
    ReleaseGraph(graph_);
    const std::string jpeg = HostPath("drive_c/first.jpg");
    RunCommand("ffmpeg -v error -y -i '" + HostPath("drive_c/fields.avi") + "' -c:v copy -frames:v 1 -f image2 '" +
               jpeg + "'");
    // djpeg decodes the chunk's first JPEG field and stops at its end.
    const std::string pnm = HostPath("drive_c/first.pnm");
    RunCommand("djpeg -pnm -outfile '" + pnm + "' '" + jpeg + "'");
    const std::string size = RunCommand("identify -format '%w %h' '" + pnm + "'");
    EXPECT_EQ(size, "352 240") << size;
    // The field holds full-range samples, as a JPEG reader takes them: the picture's black blocks read 0 and its
    // white ones 255 (video levels 16 and 235 expanded), as the uncompressed capture of the same picture does.
    const std::string levels = RunCommand(
        "convert '" + pnm + "' -colorspace Rec601Luma -format '%[fx:round(minima*255)] %[fx:round(maxima*255)]' info:");
    int black = -1, white = -1;
    ASSERT_EQ(std::sscanf(levels.c_str(), "%d %d", &black, &white), 2) << levels;
    EXPECT_NEAR(black, 0, 2) << levels;
    EXPECT_NEAR(white, 255, 2) << levels;
}

TEST_F(Capture, Yuy2PicturesFillChunksOfTheirSize) {
    Build(FOURCC_YUY2, 704, 480, 333667, u"C:\\yuy2.avi");
    const auto [middle, end] = RunFor(2000);
    EXPECT_GT(end, middle) << "the card's field count reaches the counter";
    EXPECT_GT(Delivered(), 50);
    ReleaseGraph(graph_);
    const std::string probe = Probe("drive_c/yuy2.avi");
    EXPECT_NE(probe.find("codec_tag_string=YUY2"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=704"), std::string::npos) << probe;
    const std::string sizes =
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" +
                   HostPath("drive_c/yuy2.avi") + "' | sort | uniq -c");
    EXPECT_NE(sizes.find(" 675840"), std::string::npos) << sizes;
    // A frame as a picture: the station's test picture is not flat.
    const std::string png = HostPath("drive_c/frame.png");
    RunCommand("ffmpeg -v error -y -i '" + HostPath("drive_c/yuy2.avi") + "' -vf select='eq(n\\,10)' -frames:v 1 '" +
               png + "'");
    const std::string look = RunCommand("identify -format '%w %h %[fx:standard_deviation>0.05]' '" + png + "'");
    EXPECT_EQ(look, "704 480 1") << look;
}

TEST_F(Capture, AFormatSetWhileConnectedAppliesAtTheNextStartWithBuffersOfItsSize) {
    Build(FOURCC_YUY2, 352, 240, 333667, u"C:\\resized.avi");
    RunFor(1000);
    LONG average = 0;
    ASSERT_EQ(dropped_->GetAverageFrameSize(&average), S_OK);
    EXPECT_EQ(average, 352 * 240 * 2);
    // The downstream pin takes the larger picture; the connection stays, the next start uses it.
    Format bigger(FOURCC_YUY2, 704, 480, 333667);
    bigger.vih.dwBitErrorRate = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(counter_));
    ASSERT_EQ(config_->SetFormat(&bigger.mt), S_OK);
    RunFor(1000);
    EXPECT_GT(Delivered(), 10);
    ASSERT_EQ(dropped_->GetAverageFrameSize(&average), S_OK);
    EXPECT_EQ(average, 704 * 480 * 2) << "the card filled buffers of the new size";
}

// dwBitErrorRate carries a bit error rate as often as a counter: a value that is none of this process's counters
// is never written to, and the stream runs as without a counter.
TEST_F(Capture, ABitErrorRateThatIsNoCounterOfOursIsLeftAlone) {
    for (const DWORD rate : {DWORD{16}, DWORD{0x10000}}) {
        Format f(FOURCC_YUY2, 352, 240, 333667);
        f.vih.dwBitErrorRate = rate;
        ASSERT_EQ(config_->SetFormat(&f.mt), S_OK) << rate;
        if (graph_.graph.p == nullptr) {
            ASSERT_EQ(BuildCapture(filter_, u"C:\\rate.avi", graph_), S_OK);
        }
        RunFor(1000);
        EXPECT_GT(Delivered(), 10) << rate;
    }
    EXPECT_EQ(Counter(), 0u);
}

class CaptureWithoutMjpeg : public Capture {
protected:
    MachineConfig Machine() override {
        MachineConfig m = MachineConfig::MainRoad();
        m.display.featureWord0 &= ~0x10u;
        m.display.featureWord1 &= ~0x10u;
        return m;
    }
};

// A format the pin refuses leaves the counter of the format it had.
TEST_F(CaptureWithoutMjpeg, ARefusedFormatDoesNotMoveTheCounter) {
    auto* other = static_cast<DWORD*>(VirtualAlloc(nullptr, 4, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(other, nullptr);
    Format yuy2(FOURCC_YUY2, 352, 240, 333667);
    yuy2.vih.dwBitErrorRate = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(counter_));
    ASSERT_EQ(config_->SetFormat(&yuy2.mt), S_OK);
    Format mjpeg(FOURCC_dmb1, 352, 240, 333667, 24);
    mjpeg.vih.dwBitErrorRate = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(other));
    ASSERT_EQ(config_->SetFormat(&mjpeg.mt), E_FAIL);
    ASSERT_EQ(BuildCapture(filter_, u"C:\\refused.avi", graph_), S_OK);
    const auto [middle, end] = RunFor(1000);
    EXPECT_GT(end, middle) << "the accepted format's counter counts";
    EXPECT_EQ(__atomic_load_n(other, __ATOMIC_ACQUIRE), 0u) << "the refused format's counter is untouched";
    ReleaseGraph(graph_);
    VirtualFree(other, 0, MEM_RELEASE);
}

class PalCapture : public Capture {
protected:
    // Twelve full PAL pictures in display memory beside the desktop.
    MachineConfig Machine() override {
        MachineConfig m = MachineConfig::Pal();
        m.display.frameBufferSize = 32u << 20;
        return m;
    }
};

TEST_F(PalCapture, FullPalPicturesAtTwentyFiveFramesASecond) {
    Ptr<IProcAmp> amp;
    ASSERT_EQ(Query(filter_, IID_IProcAmp, amp.out()), S_OK);
    ASSERT_EQ(amp->SetStandard(2), S_OK);
    Build(FOURCC_YUY2, 704, 576, 400000, u"C:\\pal.avi");
    RunFor(2000);
    // Two seconds at 25 frames/s, less the start of the card's transfer.
    EXPECT_GE(Delivered(), 44);
    EXPECT_LE(Delivered(), 51);
    ReleaseGraph(graph_);
    const std::string probe = Probe("drive_c/pal.avi");
    EXPECT_NE(probe.find("height=576"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=25/1"), std::string::npos) << probe;
}

// Both capture paths: compressed frames from the MJPEG driver, uncompressed pictures from the card surfaces.
class EachPath : public Capture, public ::testing::WithParamInterface<DWORD> {};

INSTANTIATE_TEST_SUITE_P(Paths, EachPath, ::testing::Values(FOURCC_dmb1, FOURCC_YUY2),
                         [](const auto& info) { return std::string(info.param == FOURCC_dmb1 ? "dmb1" : "YUY2"); });

// The MJPEG driver stamps each frame with the field counter at its last field, so fields lost at the card show.
TEST_F(Capture, LostFieldsCountAsDroppedFramesExceptAOneFrameGap) {
    BuildMjpeg(u"C:\\lost.avi");
    if (IsSkipped())
        return;
    telvio::sim::Board* board = telvio::sim::Machine::PowerOn().GetBoard();
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(graph_.control->Run(), S_OK);
    Sleep(1000);
    board->LoseInterruptsForTesting(2);
    Sleep(500);
    EXPECT_EQ(Dropped(), 0) << "a gap of one frame is none";
    board->LoseInterruptsForTesting(30);
    Sleep(1000);
    EXPECT_EQ(graph_.control->Stop(), S_OK);
    const LONG dropped = Dropped(), delivered = Delivered();
    EXPECT_GE(dropped, 1) << "fields lost at the card are frames dropped";
    EXPECT_GE(delivered, 40);
    ReleaseGraph(graph_);
    // In the file the loss is a gap in the frames' times (the stream's time base is one frame).
    const std::string pts = RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" +
                                       HostPath("drive_c/lost.avi") + "'");
    std::istringstream lines(pts);
    long previous = -1, widest = 0;
    for (long value; lines >> value; previous = value)
        if (previous >= 0)
            widest = std::max(widest, value - previous);
    EXPECT_GE(widest, 2) << pts;
}

TEST_P(EachPath, NothingIsDeliveredWhilePaused) {
    if (GetParam() == FOURCC_dmb1 && !MjpegEngineTakesBuffers())
        GTEST_SKIP() << "the card API left the MJPEG codec uninitialised (MJPEG_INITIALIZE refused)";
    Build(GetParam(), 352, 480, 333667, u"C:\\paused.avi");
    ASSERT_TRUE(SUCCEEDED(graph_.control->Pause()));
    Sleep(1000);
    EXPECT_EQ(Delivered(), 0);
    FILTER_STATE state;
    EXPECT_EQ(filter_->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(graph_.control->Stop(), S_OK);
    EXPECT_EQ(Delivered(), 0);
}

TEST_P(EachPath, RepeatedStartsAndStopsLeaveNoThreadBehind) {
    if (GetParam() == FOURCC_dmb1 && !MjpegEngineTakesBuffers())
        GTEST_SKIP() << "the card API left the MJPEG codec uninitialised (MJPEG_INITIALIZE refused)";
    Build(GetParam(), 352, 480, 333667, u"C:\\cycles.avi");
    // The first start brings up the card's and the graph's own threads.
    RunFor(500);
    const int threads = telvio::testing::ThreadCount();
    for (int i = 0; i < 20; ++i) {
        RunFor(500);
        EXPECT_GT(Delivered(), 0) << i;
    }
    // The card's short-lived workers come and go; a thread left behind by each start would add twenty.
    EXPECT_LT(telvio::testing::ThreadCount(), threads + 5) << "no thread is left per start";
}

} // namespace
