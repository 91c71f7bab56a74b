// The scaler's control interfaces over the running station: still pictures as BMPs read back by identify,
// the checks on their sizes, the source cropping in frame lines, and what the board has.
#include "ScalerFixture.h"

#include "dshow/axextend.h"

#include <fstream>
#include <vector>

namespace {

using namespace scalertest;
using telvio::sim::MachineConfig;

class ScalerControls : public ScalerTest {
protected:
    void Running() {
        BuildDisplay(RECT{100, 100, 788, 335});
        ASSERT_EQ(control_->Run(), S_OK);
        Show(200);
        ASSERT_EQ(Query(scaler_, IID_IStillImage, still_.out()), S_OK);
    }
    Ptr<IStillImage> still_;
};

// A BMP file of a still buffer: the file header, then the buffer's own header and pixels.
bool WriteBmp(const std::string& path, const std::vector<BYTE>& still) {
    std::ofstream file(path, std::ios::binary);
    const DWORD size = 14 + static_cast<DWORD>(still.size()), zero = 0, offset = 54;
    file.write("BM", 2);
    file.write(reinterpret_cast<const char*>(&size), 4);
    file.write(reinterpret_cast<const char*>(&zero), 4);
    file.write(reinterpret_cast<const char*>(&offset), 4);
    file.write(reinterpret_cast<const char*>(still.data()), static_cast<std::streamsize>(still.size()));
    return file.good();
}

TEST_F(ScalerControls, AStillPictureOfTheStationIsABitmapOfTheSourceSize) {
    Running();
    ULONG size = 12345;
    ASSERT_EQ(still_->GetStillImage(&size, nullptr, 0), S_OK);
    EXPECT_EQ(size, 970120u) << "688 x 470 at 24 bits and the header";

    std::vector<BYTE> first(size, 0xAB), second(size, 0xAB);
    BYTE* buffers[] = {first.data(), second.data()};
    ULONG small = size - 1;
    EXPECT_EQ(still_->GetStillImage(&small, buffers, 2), E_OUTOFMEMORY);
    EXPECT_EQ(first[0], 0xAB) << "nothing written";
    ASSERT_EQ(still_->GetStillImage(&size, buffers, 2), S_OK);
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(first.data());
    EXPECT_EQ(header->biSize, 40u);
    EXPECT_EQ(header->biWidth, 688);
    EXPECT_EQ(header->biHeight, 470);
    EXPECT_EQ(header->biBitCount, 24);
    EXPECT_LT(std::count(first.begin() + 40, first.end(), 0xAB), static_cast<long>(size / 2)) << "a picture came";

    const std::string bmp = HostPath("still.bmp");
    ASSERT_TRUE(WriteBmp(bmp, second));
    // Direct colour at 8 bits a channel: a 24-bit bitmap, not a palette one.
    EXPECT_EQ(Shell("identify -format '%wx%h %m %r %z' '" + bmp + "'"), "688x470 BMP3 DirectClass sRGB  8") << bmp;
}

// While the card transfers YUY2 pictures into a recording's buffers it fills no frame-buffer block: a still then
// fails within a frame or two instead of waiting for a frame that never comes, and the recording goes on.
TEST_F(ScalerControls, AStillDuringAYuy2RecordingFailsAtOnceAndTheRecordingGoesOn) {
    Ptr<IPin> capture(Pin(source_, u"Capture"));
    ASSERT_NE(capture.p, nullptr);
    Ptr<IAMStreamConfig> config;
    ASSERT_EQ(Query(capture, IID_IAMStreamConfig, config.out()), S_OK);
    Format f(FOURCC_YUY2, 352, 240, 333667);
    ASSERT_EQ(config->SetFormat(&f.mt), S_OK);
    Ptr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder.vout()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph_), S_OK);
    Ptr<IBaseFilter> mux;
    Ptr<IFileSinkFilter> sink;
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u"C:\\recording.avi", mux.out(), sink.out()), S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source_, nullptr, mux), S_OK);
    Running();
    Ptr<IAMDroppedFrames> dropped;
    ASSERT_EQ(Query(capture, IID_IAMDroppedFrames, dropped.out()), S_OK);
    LONG before = 0, after = 0;
    ASSERT_EQ(dropped->GetNumNotDropped(&before), S_OK);
    ASSERT_GT(before, 0) << "the recording runs";

    ULONG size = 0;
    ASSERT_EQ(still_->GetStillImage(&size, nullptr, 0), S_OK);
    std::vector<BYTE> picture(size);
    BYTE* buffers[] = {picture.data()};
    const DWORD start = GetTickCount();
    EXPECT_EQ(still_->GetStillImage(&size, buffers, 1), E_FAIL);
    EXPECT_LE(GetTickCount() - start, 60u) << "a frame time or two";
    // The block is given back: a second still answers the same way.
    EXPECT_EQ(still_->GetStillImage(&size, buffers, 1), E_FAIL);
    Show(200);
    ASSERT_EQ(dropped->GetNumNotDropped(&after), S_OK);
    EXPECT_GT(after, before);
    EXPECT_EQ(control_->Stop(), S_OK);
    const std::string probe = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                    "stream=nb_read_frames,codec_tag_string -of default=nw=1 '" +
                                    HostPath("drive_c/recording.avi") + "'");
    EXPECT_NE(probe.find("codec_tag_string=YUY2"), std::string::npos) << probe;
}

TEST_F(ScalerControls, ScaledStillSizesAreCheckedBeforeTheCard) {
    Ptr<IStillImage> idle;
    ASSERT_EQ(Query(scaler_, IID_IStillImage, idle.out()), S_OK);
    ULONG size = 0;
    // Refused sizes answer the same whether or not a card source is connected.
    const struct {
        LONG width, height;
    } refused[] = {{0, 240}, {-1, 240}, {320, 0}, {320, -5}, {70000, 70000}, {0x7FFFFFFF, 2}};
    for (const auto& r : refused)
        EXPECT_EQ(idle->GetScaledStillImage(&size, nullptr, 0, r.width, r.height), E_INVALIDARG)
            << r.width << " x " << r.height;
    EXPECT_EQ(idle->GetScaledStillImage(&size, nullptr, 0, 321, 240), E_FAIL) << "not connected";
    EXPECT_EQ(idle->GetStillImage(&size, nullptr, 0), E_FAIL);
    EXPECT_EQ(idle->GetStillImage(nullptr, nullptr, 0), E_POINTER);

    ASSERT_EQ(ConnectSource(scaler_), S_OK);
    ASSERT_EQ(idle->GetScaledStillImage(&size, nullptr, 0, 321, 240), S_OK);
    EXPECT_EQ(size, 231400u) << "rows padded from 963 to 964 bytes";
}

TEST_F(ScalerControls, SourceCroppingIsGivenInFrameLines) {
    Running();
    ASSERT_EQ(still_->SetSourceCropping(100, 50, 500, 401), S_OK);
    LONG l = 0, t = 0, r = 0, b = 0;
    ASSERT_EQ(still_->GetSourceCropping(&l, &t, &r, &b), S_OK);
    EXPECT_EQ(l, 100);
    EXPECT_EQ(t, 50);
    EXPECT_EQ(r, 500);
    EXPECT_EQ(b, 402);
    Ptr<IProcAmp> amp;
    ASSERT_EQ(Query(scaler_, IID_IProcAmp, amp.out()), S_OK);
    LONG fields = 0;
    EXPECT_EQ(amp->GetFields(&fields), S_OK);
    EXPECT_GE(fields, 1);
    EXPECT_LE(fields, 4);
    EXPECT_EQ(amp->GetSharpness(&fields), E_NOTIMPL);
}

TEST_F(ScalerControls, FieldModesChangeWithTheOverlayHiddenAndShownAgain) {
    Running();
    Ptr<IProcAmp> amp;
    ASSERT_EQ(Query(scaler_, IID_IProcAmp, amp.out()), S_OK);
    LONG start = 0;
    ASSERT_EQ(amp->GetFields(&start), S_OK);
    ASSERT_EQ(still_->EnableOverlay(TRUE), S_OK);
    // Mode 1 is both fields (card value 0); any other mode goes back to the one the card had at the start.
    const struct { LONG mode, reads; } cases[] = {{1, 1}, {3, start}, {1, 1}, {4, start}};
    for (const auto& c : cases) {
        ASSERT_EQ(amp->SetFields(c.mode), S_OK) << c.mode;
        LONG now = 0;
        EXPECT_EQ(amp->GetFields(&now), S_OK);
        EXPECT_EQ(now, c.reads) << c.mode;
        BOOL wanted = FALSE;
        EXPECT_EQ(still_->IsOverlayEnabled(&wanted), S_OK);
        EXPECT_TRUE(wanted) << "shown again";
    }
    // The picture still moves on in the window.
    Show(300);
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(screen::CountPixels(*shot, kKey, nullptr), 0);
}

// What the board has, on three machines.
struct Board {
    const char* name;
    MachineConfig (*machine)();
    HRESULT tuner, mjpeg, msp, decoder;
};

MachineConfig WithoutMjpeg() {
    MachineConfig m = MachineConfig::MainRoad();
    m.display.featureWord0 &= ~0x10u;
    m.display.featureWord1 &= ~0x10u;
    return m;
}

class Capabilities : public ScalerTest, public ::testing::WithParamInterface<Board> {
protected:
    MachineConfig Machine() override { return GetParam().machine(); }
    // The capabilities need no source: a board without a video port has no video-input filter.
    bool WithSource() override { return false; }
};

TEST_P(Capabilities, AnswerWhatTheBoardHasWithoutAConnection) {
    Ptr<IVeltraneCapabilities> caps;
    ASSERT_EQ(Query(scaler_, IID_IVeltraneCapabilities, caps.out()), S_OK);
    EXPECT_EQ(caps->HasTuner(), GetParam().tuner);
    EXPECT_EQ(caps->HasHardwareMJPEG(), GetParam().mjpeg);
    EXPECT_EQ(caps->IsMSPPresent(), GetParam().msp);
    EXPECT_EQ(caps->HasVideoDecoder(), GetParam().decoder);
    EXPECT_EQ(caps->HasVideoInput(), S_OK);
    EXPECT_GE(caps->GetVideoInputType(), 1);
    EXPECT_EQ(caps->QueryReserved1(), S_FALSE);
    EXPECT_EQ(caps->QueryReserved2(), S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Boards, Capabilities,
                         ::testing::Values(Board{"MainRoad", &MachineConfig::MainRoad, S_OK, S_OK, S_OK, S_OK},
                                           Board{"Generation4", &MachineConfig::Generation4, S_FALSE, S_OK, S_FALSE,
                                                 S_FALSE},
                                           Board{"NoMjpeg", &WithoutMjpeg, S_OK, S_FALSE, S_OK, S_OK}),
                         [](const ::testing::TestParamInfo<Board>& info) { return std::string(info.param.name); });

} // namespace
