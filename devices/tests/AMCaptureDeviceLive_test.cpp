// The DirectShow capture device's live graph over the installed card filters: the picture it shows, its inputs
// and standards as the board sees them, picture attributes, cropping, still pictures, its teardown and rebuild,
// and what it refuses.
#include "CaptureDeviceFixture.h"

#include "ddraw/ddraw.h"
#include "testing/Sound.h"
#include "win32/registry.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace capturetest;
using telvio::sim::MachineConfig;
using telvio::sim::VideoSource;

// Each test builds the live graph with StartLive, drives the device, and judges the result from
// outside it: by the registers and I2C transfers of the simulated board, by the card's own
// IProcAmp, by the trace log, and by text read back from window shots or still pictures. A log
// mark is taken, or the transfer list cleared, just before the calls under test, so that earlier
// traffic is not counted. DestroyLive takes the graph down, and the same device can then build it
// again. The derived fixtures vary one condition each, such as the machine, the program path, a
// registered filter or the display mode.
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
    // The prefix is asserted before FrameNumber reads the line, so a misread screen stops the test
    // here instead of giving a meaningless number. With a start position of 0, rfind matches only
    // at the beginning of the text.
    ASSERT_EQ(line1.rfind("FRAME ", 0), 0u) << line1;

    Show(1000);
    auto second = Shot("live-2.png");
    ASSERT_NE(second, nullptr);
    const std::string line2 = TextOnScreen(*second, kWindow, 2);
    ASSERT_EQ(line2.rfind("FRAME ", 0), 0u) << line2;
    // Both numbers are made signed before the subtraction, so a counter that ran backwards shows
    // as a negative difference. After Show(1000) the accepted range is 27 to 33 frames.
    const long frames = static_cast<long>(FrameNumber(line2)) - static_cast<long>(FrameNumber(line1));
    EXPECT_NEAR(frames, 30, 3) << line1 << " then " << line2;
}

} // namespace

namespace {

// The card's picture and standard controls, read beside the device through the video input in its graph.
// With a reference for the caller.
IProcAmp* CardControls(CDirectShowManager& manager) {
    // The pointer stays null when the graph has no filter named "Video Input" or that filter lacks
    // the interface, so callers assert on it before use. The reference QueryInterface gives
    // outlives the local filter pointer, and the callers' CComInterfacePointer takes it over.
    IProcAmp* amp = nullptr;
    CComInterfacePointer<IBaseFilter> input(manager.FindFilter("Video Input"));
    if (input)
        input->QueryInterface(IID_IProcAmp, reinterpret_cast<void**>(&amp));
    return amp;
}

// Returns -1 when the graph cannot be enumerated, so that a failure is not taken for an empty
// graph, which gives 0. Next hands out a reference with each filter, and it must be released here
// or the filters would outlive the graph's teardown.
int FilterCount(IGraphBuilder* graph) {
    Ptr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.out())))
        return -1;
    int n = 0;
    IBaseFilter* f = nullptr;
    while (filters->Next(1, &f, nullptr) == S_OK) {
        f->Release();
        ++n;
    }
    return n;
}

// Counts the transfers addressed to one of the board's decoders. The low bit of an I2C address
// byte tells a read from a write and is masked off, so 0x45 matches a decoder at 0x44 and either
// direction counts. A result of 0 therefore means that no logged transfer went to a decoder at
// all.
int DecoderWrites(telvio::sim::Board& board) {
    int n = 0;
    for (const auto& t : board.I2cTransfersForTesting())
        for (auto address : board.Config().decoderAddresses)
            n += (t.address & 0xFE) == address ? 1 : 0;
    return n;
}

TEST_F(LiveDevice, EachSourceSelectsItsBoardInputAndAdoptsTheStandardFoundThere) {
    StartLive();
    const struct {
        int source;
        VideoSource input;
    } cases[] = {
        {0, VideoSource::Composite}, {1, VideoSource::SVideo}, {2, VideoSource::Tuner}, {0, VideoSource::Composite}};
    // The list ends on the source it began with, which tests a return to an input used before and
    // leaves source 0 selected. The refusal checks below rely on that when they expect GetSource
    // to still answer 0.
    for (const auto& c : cases) {
        device_->SetSource(c.source);
        EXPECT_EQ(device_->GetSource(), c.source);
        EXPECT_EQ(Board().SelectedInputForTesting(), c.input) << c.source;
        EXPECT_EQ(device_->GetStandard(), 1) << c.source;
        EXPECT_TRUE(Board().DecoderRegisterForTesting(20) & 0x80) << "525 lines on source " << c.source;
        EXPECT_TRUE(manager_->IsVisible()) << "shown again after the change";
    }

    // A source the card does not have is refused before anything is sent.
    Board().ClearI2cTransfersForTesting();
    // Transfers are cleared and the mark is taken after the valid changes, so what is found
    // afterwards comes from the two refused calls. The trace is looked up for the value 3 only;
    // for -1 the error code and the absence of transfers are checked.
    const size_t mark = LogMark();
    for (int bad : {3, -1})
        EXPECT_EQ(Thrown([&] { device_->SetSource(bad); }), E_INVALIDARG) << bad;
    EXPECT_EQ(device_->GetSource(), 0);
    EXPECT_EQ(DecoderWrites(Board()), 0);
    EXPECT_NE(LogSince(mark).find("CAMCaptureDevice::SetSource -> unknown source 3\n"), std::string::npos);
}

class PalDevice : public CaptureDeviceTest {
protected:
    // The fixture asks for the machine through this virtual, so the test body runs the same calls
    // as on the default machine and only the hardware differs.
    MachineConfig Machine() override { return MachineConfig::Pal(); }
};

TEST_F(PalDevice, TheTunerInputAdoptsPalAndThe625LineSetUp) {
    StartLive();
    device_->SetSource(2);
    EXPECT_EQ(Board().SelectedInputForTesting(), VideoSource::Tuner);
    // The standards are DirectShow's AnalogVideo flags, one bit each: 16 is AnalogVideo_PAL_B,
    // where the default machine's tests get 1, AnalogVideo_NTSC_M. Nothing here sets a standard;
    // choosing the source is enough to adopt it.
    EXPECT_EQ(device_->GetStandard(), 16);
    EXPECT_EQ(device_->GetDetectedStandard(), 16);
    EXPECT_FALSE(Board().DecoderRegisterForTesting(20) & 0x80) << "the decoder is set up for 625 lines";
}

TEST_F(LiveDevice, StandardsMapToTheCardsThreeAndOthersAreRefusedUntouched) {
    StartLive();
    CComInterfacePointer<IProcAmp> card(CardControls(*manager_));
    ASSERT_TRUE(card);
    const struct {
        int flag;
        LONG code;
        int answer;
        bool lines525;
    } cases[] = {{AnalogVideo_NTSC_433, kCardStandardNtsc, AnalogVideo_NTSC_M, true},
                 {AnalogVideo_PAL_D, kCardStandardPal, AnalogVideo_PAL_B, false},
                 {AnalogVideo_PAL_60, kCardStandardPal, AnalogVideo_PAL_B, false},
                 {AnalogVideo_SECAM_L1, kCardStandardSecam, AnalogVideo_SECAM_L, false},
                 {AnalogVideo_SECAM_B, kCardStandardSecam, AnalogVideo_SECAM_L, false},
                 {AnalogVideo_NTSC_M_J, kCardStandardNtsc, AnalogVideo_NTSC_M, true},
                 {AnalogVideo_PAL_B, kCardStandardPal, AnalogVideo_PAL_B, false},
                 {AnalogVideo_NTSC_M, kCardStandardNtsc, AnalogVideo_NTSC_M, true}};
    // Several flags share one card code, so reading the standard back gives the card's
    // representative and not always the flag that was set: PAL_D and PAL_60 both come back as
    // PAL_B, and both leave the decoder at 625 lines. The list ends with NTSC_M, the state the
    // refused values below must leave alone.
    for (const auto& c : cases) {
        device_->SetStandard(c.flag);
        LONG code = 0;
        EXPECT_EQ(card->GetStandard(&code), S_OK);
        EXPECT_EQ(code, c.code) << std::hex << c.flag;
        EXPECT_EQ(device_->GetStandard(), c.answer) << std::hex << c.flag;
        EXPECT_EQ((Board().DecoderRegisterForTesting(20) & 0x80) != 0, c.lines525) << std::hex << c.flag;
    }

    Board().ClearI2cTransfersForTesting();
    // Besides real flags the card does not take, the list holds values that are no single
    // standard: 0 (None), 3, which is two flags at once, and -1, which is every bit. Thrown is
    // expected to answer 0 here and not an error code as for a bad source, so the trace is what
    // shows the refusal. The mark is taken inside the loop so that each value has to produce its
    // own.
    for (int bad : std::initializer_list<int>{AnalogVideo_PAL_G, AnalogVideo_SECAM_G, AnalogVideo_None, 3,
                                              AnalogVideo_PAL_N_COMBO, -1}) {
        const size_t mark = LogMark();
        EXPECT_EQ(Thrown([&] { device_->SetStandard(bad); }), 0) << std::hex << bad;
        EXPECT_TRUE(Traced(mark, "CAMCaptureDevice::SetStandard -> unrecognized standard\n")) << LogSince(mark);
    }
    EXPECT_EQ(DecoderWrites(Board()), 0) << "a refused standard writes nothing";
    EXPECT_EQ(device_->GetStandard(), AnalogVideo_NTSC_M);

    // The reconnection gives the owner back its destination.
    owner_.SetDestination(RECT{8, 6, 696, 476});
    // The standard is already NTSC_M, so this shows that setting the current one again still
    // reconnects and takes the rectangle from the owner. Nothing else has passed the new rectangle
    // to the manager.
    device_->SetStandard(AnalogVideo_NTSC_M);
    const RECT placed = manager_->GetVideoDestination();
    EXPECT_EQ(placed.left, 8);
    EXPECT_EQ(placed.top, 6);
    EXPECT_EQ(placed.right, 696);
    EXPECT_EQ(placed.bottom, 476);
    // The full window is put back by hand, in the owner and in the manager, because no
    // reconnection follows to carry it over. The text check below looks for the picture in
    // kWindow.
    owner_.SetDestination(RECT{0, 0, 704, 480});
    manager_->SetVideoDestination(owner_.GetVideoDestination());

    // After each reconnection the live picture goes on.
    Show(300);
    auto shot = Shot("after-standards.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "CAMERA 1") << HostPath("after-standards.png");
}

TEST_F(LiveDevice, PictureAttributesAreSharesOfTheCardsRangeAndOutOfRangeIsRefusedUnsent) {
    StartLive();
    CComInterfacePointer<IProcAmp> card(CardControls(*manager_));
    ASSERT_TRUE(card);

    // Brightness: 0.5 is the decoder's middle, its neutral; 1.0 its top, 0.0 its bottom; shares round to the
    // nearest card value.
    const struct {
        float value;
        LONG sent;
        std::uint8_t reg17;
    } brightness[] = {{0.5f, 32768, 0x00}, {1.0f, 65535, 0x7F}, {0.0f, 0, 0x80}, {0.75f, 49151, 0x3F}};
    // The card value is the share of 65535, rounded: 0.5 gives 32767.5 and so 32768, and 0.75
    // gives 49151.25 and so 49151. Register 17 holds the high byte less 128 as a signed byte: for
    // 49151 that is 191 - 128 = 63, or 0x3F, and for 0 it is -128, or 0x80. Reading back divides
    // by 65535 again, which must land on the same card value when set once more.
    for (const auto& c : brightness) {
        device_->SetVideoProcAmp(0, c.value);
        LONG sent = -1;
        ASSERT_EQ(card->GetBrightness(&sent), S_OK);
        EXPECT_EQ(sent, c.sent) << c.value;
        EXPECT_EQ(Board().DecoderRegisterForTesting(17), c.reg17) << c.value;
        EXPECT_FLOAT_EQ(device_->GetVideoProcAmp(0), static_cast<float>(c.sent / 65535.0));
        // What the device answers, set again (as the program stores and restores it), sends the same value.
        device_->SetVideoProcAmp(0, device_->GetVideoProcAmp(0));
        ASSERT_EQ(card->GetBrightness(&sent), S_OK);
        EXPECT_EQ(sent, c.sent) << c.value;
    }

    // The program's default for every control, 0.5, leaves each of the decoder's registers neutral.
    const struct {
        unsigned index;
        int reg;
    } neutral[] = {{0, 17}, {1, 16}, {2, 22}, {3, 21}};
    // Each control is first moved to 0.9, because a register that was already 0 would pass the
    // check even if the 0.5 had never been sent.
    for (const auto& n : neutral) {
        device_->SetVideoProcAmp(n.index, 0.9f);
        device_->SetVideoProcAmp(n.index, 0.5f);
        EXPECT_EQ(Board().DecoderRegisterForTesting(n.reg), 0) << "control " << n.index;
    }

    // Each index reaches its own control.
    device_->SetVideoProcAmp(1, 0.25f);
    // The three shares differ so that swapped indexes would show. 0.25 gives 16383.75, sent as
    // 16384, and 0.6 gives 39321.
    device_->SetVideoProcAmp(2, 0.6f);
    // This share lies right at a rounding edge. The float nearest to 0.9 is slightly smaller, so
    // its product with 65535 is about 58981.498 and rounds to 58981. The product held as a float
    // would become 58981.5 and round to 58982, so the scaling has to be done in double.
    device_->SetVideoProcAmp(3, 0.9f);
    LONG contrast = 0, hue = 0, saturation = 0;
    card->GetContrast(&contrast);
    card->GetHue(&hue);
    card->GetSaturation(&saturation);
    EXPECT_EQ(contrast, 16384);
    EXPECT_EQ(hue, 39321);
    EXPECT_EQ(saturation, 58981);
    EXPECT_NEAR(device_->GetVideoProcAmp(1), 0.25f, 1e-4);
    EXPECT_NEAR(device_->GetVideoProcAmp(2), 0.6f, 1e-4);
    EXPECT_NEAR(device_->GetVideoProcAmp(3), 0.9f, 1e-4);

    // Brightness gets a known value before the transfers are cleared: this write is not counted,
    // and 32768 is what the card must still report at the end.
    device_->SetVideoProcAmp(0, 0.5f);
    Board().ClearI2cTransfersForTesting();
    // NaN compares false with both limits, so a range check written as "below 0 or above 1" would
    // let it through; the check has to accept only what is proven inside. A bad value gives
    // E_FAIL, while a bad index gives E_INVALIDARG.
    for (float bad : {1.01f, -0.01f, std::nanf(""), INFINITY}) {
        const size_t mark = LogMark();
        EXPECT_EQ(Thrown([&] { device_->SetVideoProcAmp(0, bad); }), E_FAIL) << bad;
        EXPECT_TRUE(Traced(mark, "CAMCaptureDevice::SetVideoProcAmp -> value outside of valid range\n"))
            << LogSince(mark);
    }
    EXPECT_EQ(Thrown([&] { device_->SetVideoProcAmp(4, 0.5f); }), E_INVALIDARG);
    EXPECT_EQ(Thrown([&] { device_->GetVideoProcAmp(4); }), E_INVALIDARG);
    EXPECT_EQ(DecoderWrites(Board()), 0) << "nothing refused reaches the decoder";
    LONG sent = -1;
    card->GetBrightness(&sent);
    EXPECT_EQ(sent, 32768);
}

// A 24-bit bottom-up DIB drawn into a 32-bit canvas, top first, with room around it for the reader.
struct Canvas {
    // The margins on all four sides stay zero. For a picture 688 wide a canvas row is (688 + 64) *
    // 4 = 3008 bytes, and the picture begins 16 rows and 128 bytes into the buffer.
    static constexpr int kLeft = 32, kTop = 16;
    std::vector<std::uint8_t> pixels;
    std::ptrdiff_t pitch = 0;
    explicit Canvas(const std::vector<char>& dib) {
        BITMAPINFOHEADER h{};
        // The header is copied out because a char buffer promises no alignment for the structure.
        // The pixels are taken to follow it directly, which holds for a 24-bit DIB without a
        // colour table.
        std::memcpy(&h, dib.data(), sizeof h);
        const int width = h.biWidth + 2 * kLeft, height = h.biHeight + 2 * kTop;
        pitch = width * 4;
        pixels.assign(static_cast<size_t>(pitch) * height, 0);
        // DIB rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16,
        // while 688 needs 2064 and takes no padding.
        const size_t stride = (static_cast<size_t>(h.biWidth) * 3 + 3) & ~size_t{3};
        // Row 0 of the canvas comes from the last row stored: with a height of 470, y = 0 reads
        // row 469. This needs a positive biHeight, which marks a bottom-up DIB. Three bytes are
        // copied per pixel, and the fourth keeps its zero.
        for (int y = 0; y < h.biHeight; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint8_t*>(dib.data()) + sizeof h + (h.biHeight - 1 - y) * stride;
            for (int x = 0; x < h.biWidth; ++x)
                std::memcpy(Shown() + y * pitch + x * 4, row + x * 3, 3);
        }
    }
    std::uint8_t* Shown() { return pixels.data() + kTop * pitch + kLeft * 4; }
};

TEST_F(LiveDevice, StillPicturesAreDibsOfTheShownPictureAtEitherSize) {
    StartLive();
    device_->SetSource(2);
    ASSERT_EQ(device_->SetChannel(3), S_OK);
    Show(200);

    const struct {
        int width, height;
        LONG expectWidth, expectHeight;
    } cases[] = {{0, 0, 688, 470}, {352, 240, 352, 240}};
    // Width and height of 0 ask for the picture's own size, 688 by 470 here. Each size takes two
    // calls: one with a null buffer that only reports the bytes needed, then one that fills a
    // buffer of that size. The full picture needs 40 + 2064 * 470 = 970120 bytes and the small one
    // 40 + 1056 * 240 = 253480.
    for (const auto& c : cases) {
        unsigned int size = 0;
        device_->GetStillImage(&size, nullptr, c.width, c.height);
        const unsigned int stride = (static_cast<unsigned>(c.expectWidth) * 3 + 3) & ~3u;
        EXPECT_EQ(size, 40 + stride * static_cast<unsigned>(c.expectHeight)) << c.width;
        std::vector<char> dib(size);
        device_->GetStillImage(&size, dib.data(), c.width, c.height);
        BITMAPINFOHEADER h{};
        std::memcpy(&h, dib.data(), sizeof h);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.expectWidth);
        EXPECT_EQ(h.biHeight, c.expectHeight);
        EXPECT_EQ(h.biBitCount, 24);
        if (c.width == 0) {
            Canvas canvas(dib);
            EXPECT_EQ(ReadShownText(canvas.Shown(), canvas.pitch, 0, h.biWidth, h.biHeight), "METRO 3");
        }
    }
    // A buffer too small for the picture is refused by the scaler; the error comes as the wrapper's.
    unsigned int small = 100;
    std::vector<char> tiny(small);
    EXPECT_THROW(device_->GetStillImage(&small, tiny.data(), 0, 0), CDirectShowManagerException);
}

TEST_F(LiveDevice, CroppingIsKeptAcrossASourceChange) {
    StartLive();
    const CRect whole = device_->GetSourcePosition();
    EXPECT_EQ(whole, CRect(0, 0, 688, 470));
    const RECT cropped{20, 10, 620, 400};
    device_->SetSourcePosition(&cropped);
    EXPECT_EQ(device_->GetSourcePosition(), CRect(20, 10, 620, 400));
    // Changing the source adopts a standard and reconnects the graph, so the crop survives only if
    // the device sets it again afterwards.
    device_->SetSource(2);
    EXPECT_EQ(device_->GetSourcePosition(), CRect(20, 10, 620, 400)) << "re-applied after the standard";
    unsigned int size = 0;
    device_->GetStillImage(&size, nullptr, 0, 0);
    // The still picture follows the crop: 620 - 20 = 600 wide and 400 - 10 = 390 high. A row is
    // 1800 bytes, already a multiple of 4, which gives 702040 bytes with the header.
    EXPECT_EQ(size, 40u + 600u * 3u * 390u);
    EXPECT_EQ(Thrown([&] { device_->SetSourcePosition(nullptr); }), E_POINTER);
}

TEST_F(LiveDevice, TheGraphComesDownWholeAndIsBuiltAgain) {
    StartLive();
    EXPECT_TRUE(device_->HasCapturePin());
    EXPECT_TRUE(device_->IsCCAvailable());
    EXPECT_NE(device_->GetStillImageInterface(), nullptr);
    EXPECT_TRUE(device_->IsUsingOverlay()) << "the scaler keys the video into the overlay";
    // Built twice without coming down: the first holder that is not empty refuses.
    EXPECT_THROW(device_->CreateGraph(), CComInterfacePointerException);

    DestroyLive();
    // The manager keeps its graph builder through the teardown; the filters in it go. The count
    // also covers the refused second CreateGraph above, which must not leave a filter behind that
    // the teardown misses.
    CComInterfacePointer<IGraphBuilder> graph(manager_->GetGraphBuilder());
    EXPECT_EQ(FilterCount(graph), 0);
    EXPECT_EQ(device_->GetStillImageInterface(), nullptr);
    EXPECT_FALSE(device_->IsUsingOverlay());
    // Without a graph the requests that need its filters are refused.
    for (HRESULT hr : {Thrown([&] { device_->SetSource(1); }), Thrown([&] { device_->GetStandard(); }),
                       Thrown([&] { device_->SetVideoProcAmp(0, 0.5f); }), Thrown([&] { device_->NotifyResSwitch(); }),
                       Thrown([&] { device_->GetSourcePosition(); })})
        EXPECT_EQ(hr, E_FAIL);

    // The same device builds on the same manager again. NotifyResSwitch, refused a moment ago
    // without a graph, now succeeds.
    StartLive();
    device_->SetSource(2);
    ASSERT_EQ(device_->SetChannel(3), S_OK);
    EXPECT_EQ(device_->NotifyResSwitch(), S_OK);
    Show(300);
    auto shot = Shot("rebuilt.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "METRO 3") << HostPath("rebuilt.png");
}

} // namespace

namespace {

class Construction : public CaptureDeviceTest {
protected:
    // The fixture leaves device_ empty, so each test makes the device itself, with its own owner
    // and constructor flag and after any change to the machine.
    bool ConstructDevice() override { return false; }
    std::string TempFile() { return HostPath(std::string(kHostProgramFolder) + "/_temp_.avi"); }
    static bool Exists(const std::string& path) { return std::ifstream(path).good(); }
    // The callback is static and is given no device, so it can reach an owner only through state
    // that all devices share. This call makes the current owner, if there is one, receive a
    // CTopLimitFrequencyReachedMsg.
    static void TopOfBand() { CAMCaptureDevice::ChannelSearchCallback(0, 0xFFFFFFFFu, "", 0, 0); }
};

TEST_F(Construction, TheLastDeviceMadeTakesTheCallbacksAndItsTemporaryFileGoesWithIt) {
    device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner_, true);
    EXPECT_TRUE(device_->HasAudioCaptureDevice());
    TopOfBand();
    ASSERT_EQ(owner_.Log().size(), 1u);
    EXPECT_EQ(owner_.Log()[0].type, std::type_index(typeid(CTopLimitFrequencyReachedMsg)));

    // Gone, the device leaves no owner behind for a late callback; its temporary file goes even unused.
    { std::ofstream(TempFile()) << "x"; }
    // The file's presence is asserted first, since otherwise its absence after the reset would
    // prove nothing. The device has recorded nothing, so the removal belongs to its destruction
    // and not to the end of a recording.
    ASSERT_TRUE(Exists(TempFile()));
    device_.reset();
    EXPECT_FALSE(Exists(TempFile()));
    TopOfBand();
    EXPECT_EQ(owner_.Log().size(), 1u);

    LoggingOwner next;
    device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &next, false);
    TopOfBand();
    EXPECT_EQ(owner_.Log().size(), 1u);
    EXPECT_EQ(next.Log().size(), 1u);
    // Without the builder made at once, the first graph makes it.
    StartLive();
    EXPECT_TRUE(device_->HasCapturePin());
    DestroyLive();
    // The device must go before the test returns: device_ belongs to the fixture and outlives the
    // local owner "next", to which it still points.
    device_.reset();
}

TEST_F(Construction, WithoutASoundCardThereIsNoAudioInput) {
    // The layout changes before the device is made, so that no lookup can see the usual sound
    // card, with which the same construction does find an audio input.
    telvio::testing::SetSoundCardLayout(telvio::testing::SoundCardLayout::NoCard);
    device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner_, true);
    EXPECT_FALSE(device_->HasAudioCaptureDevice());
}

class LongProgramFolder : public CaptureDeviceTest {
protected:
    // The folder alone is 3 + 250 = 253 characters. A backslash and "_temp_.avi" add 11, which
    // makes 264 and passes the 260 of MAX_PATH.
    std::string ProgramPath() override { return "C:\\" + std::string(250, 'p') + "\\Telvio.exe"; }
};

TEST_F(LongProgramFolder, ATemporaryPathThatDoesNotFitIsRefusedNotCutAndRecordingWithIt) {
    // The fixture makes the device before the test body starts, so no mark could be taken ahead of
    // the trace, and the log is searched from its beginning.
    EXPECT_NE(LogSince(0).find("CAMCaptureDevice::CAMCaptureDevice -> the temporary file path is too long\n"),
              std::string::npos);
    StartLive();
    // A complete capture format is set first, so that the refusal to record is not put down to a
    // missing one. The block is zeroed and the header lies at its start; AvgTimePerFrame counts
    // units of 100 ns, so 333333 is about 30 frames a second.
    BYTE block[kVideoFormatBlockSize] = {};
    auto* header = reinterpret_cast<VIDEOINFOHEADER*>(block);
    header->AvgTimePerFrame = 333333;
    header->bmiHeader.biSize = 40;
    header->bmiHeader.biWidth = 352;
    header->bmiHeader.biHeight = 240;
    header->bmiHeader.biBitCount = 24;
    header->bmiHeader.biCompression = MAKEFOURCC('d', 'm', 'b', '1');
    device_->SetVideoCaptureFormat(block);
    EXPECT_TRUE(FAILED(Thrown([&] { device_->StartCapture("C:\\rec.avi", true, false); })));
    EXPECT_FALSE(std::ifstream(HostPath("drive_c/rec.avi")).good());
    Show(200);
    auto shot = Shot("still-live.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "CAMERA 1") << "live video goes on";
}

// A filter class whose module is gone: the build stops at it with its trace and exception, keeping what it
// added until DestroyGraph; put back, the graph builds again.
class MissingFilter : public CaptureDeviceTest {
protected:
    static std::string ServerKey(const char* clsid) { return std::string("CLSID\\") + clsid + "\\InprocServer32"; }
    // COM finds an in-process class's module in the default value of its InprocServer32 key. The
    // buffer is zeroed, so a failed query gives an empty string, which the test rejects before it
    // changes anything.
    std::string Server(const char* clsid) {
        char value[MAX_PATH] = {};
        LONG size = sizeof value;
        RegQueryValueA(HKEY_CLASSES_ROOT, ServerKey(clsid).c_str(), value, &size);
        return value;
    }
    void SetServer(const char* clsid, const std::string& path) {
        // ASSERT_EQ leaves only this helper when it fails; the test that called it records the
        // failure and goes on.
        ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, ServerKey(clsid).c_str(), REG_SZ, path.c_str(),
                               static_cast<DWORD>(path.size())),
                  ERROR_SUCCESS);
    }
};

TEST_F(MissingFilter, TheBuildStopsWithItsTraceAndTheGraphCanBeBuiltAgain) {
    enum class Kind { Create, Device };
    const struct {
        const char* clsid;
        const char* trace;
        Kind kind;
        int filtersLeft;
    } cases[] = {
        {"{3BBAB0F0-9393-11CF-83FF-444553540000}",
         "CAMCaptureDevice::CreateGraph -> unable to instantiate video input filter\n", Kind::Create, 0},
        {"{665D3481-8E3C-11CF-83FF-444553540000}",
         "CAMCaptureDevice::CreateGraph -> unable to instantiate scaler filter\n", Kind::Create, 1},
        {"{70E102B0-5556-11CE-97C0-00AA0055595A}",
         "CAMCaptureDevice::CreateGraph -> unable to instantiate video renderer filter\n", Kind::Device, 2},
    };
    // The cases follow the order of the build, which is why the filters left behind rise from 0 to
    // 2: with the scaler missing the video input is already in the graph, and with the renderer
    // missing the scaler is there too.
    for (const auto& c : cases) {
        const std::string saved = Server(c.clsid);
        ASSERT_FALSE(saved.empty()) << c.clsid;
        SetServer(c.clsid, "C:\\Missing\\Gone.ax");
        const size_t mark = LogMark();
        bool thrown = false;
        // The flag is set only when the exception's class fits the case, so the other of the two
        // classes fails the check just as no exception does.
        try {
            device_->CreateGraph();
        } catch (const CCreateFiltergraphException& e) {
            thrown = c.kind == Kind::Create;
            EXPECT_TRUE(FAILED(e.GetHResult()));
        } catch (const CCaptureDeviceException& e) {
            thrown = c.kind == Kind::Device;
            EXPECT_TRUE(FAILED(e.GetHResult()));
        }
        EXPECT_TRUE(thrown) << c.clsid;
        EXPECT_TRUE(Traced(mark, c.trace)) << LogSince(mark);
        CComInterfacePointer<IGraphBuilder> graph(manager_->GetGraphBuilder());
        EXPECT_EQ(FilterCount(graph), c.filtersLeft) << c.clsid;
        // The path goes back before the teardown. Between the change and this line only EXPECT
        // checks are used, since a failed ASSERT would leave the test with the filter class still
        // pointing at a module that does not exist.
        SetServer(c.clsid, saved);
        // The partly built graph has to come down before the next case, because CreateGraph
        // refuses to start while the device still holds filters from an earlier build.
        DestroyLive();
        EXPECT_EQ(FilterCount(graph), 0);
    }
    StartLive();
    Show(200);
    auto shot = Shot("built.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(TextOnScreen(*shot, kWindow, 0), "CAMERA 1");
}

} // namespace

namespace {

class DisplayModeSwitch : public CaptureDeviceTest {
protected:
    void TearDown() override {
        // TearDown runs even when an ASSERT has ended the test early, so the 32-bit mode is
        // restored for the tests that follow. The fixture's own teardown comes first.
        CaptureDeviceTest::TearDown();
        telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 32);
    }
};

// The video input is told of the new mode; a graph built again then shows the picture at the new depth.
TEST_F(DisplayModeSwitch, TheVideoInputIsToldAndARebuiltGraphShowsAtTheNewDepth) {
    StartLive();
    Show(200);
    telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 16);
    EXPECT_EQ(device_->NotifyResSwitch(), S_OK);
    DestroyLive();
    StartLive();
    Show(300);
    auto first = Shot("16-bit-1.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TextOnScreen(*first, kWindow, 0), "CAMERA 1") << HostPath("16-bit-1.png");
    const std::string line1 = TextOnScreen(*first, kWindow, 2);
    Show(500);
    auto second = Shot("16-bit-2.png");
    ASSERT_NE(second, nullptr);
    // Only progress is asked for, not a rate: a single good shot could be a frozen picture, while
    // a higher frame number proves that frames still arrive.
    EXPECT_GT(FrameNumber(TextOnScreen(*second, kWindow, 2)), FrameNumber(line1)) << line1;
}

// Through a mode change the running graph's overlay comes back once the device is told: the picture, not the
// colour key, fills the window at the new depth and moves on.
TEST_F(DisplayModeSwitch, TheRunningGraphShowsThePictureAgainAfterTheChange) {
    StartLive();
    Show(200);
    telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 16);
    // A DirectDraw mode change loses the surfaces made before it. Unlike the test above, the graph
    // is not rebuilt, so this call alone has to bring the overlay back.
    EXPECT_EQ(device_->NotifyResSwitch(), S_OK);
    Show(300);
    auto first = Shot("switched-1.png");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TextOnScreen(*first, kWindow, 0), "CAMERA 1") << HostPath("switched-1.png");
    const std::string line1 = TextOnScreen(*first, kWindow, 2);
    Show(500);
    auto second = Shot("switched-2.png");
    ASSERT_NE(second, nullptr);
    EXPECT_GT(FrameNumber(TextOnScreen(*second, kWindow, 2)), FrameNumber(line1)) << line1;
}

} // namespace

namespace {

// Mean luma, luma spread, mean chroma size and mean red-minus-blue of a 24-bit DIB.
struct PictureStats {
    double luma = 0, spread = 0, chroma = 0, redMinusBlue = 0;
};

PictureStats StatsOf(const std::vector<char>& dib) {
    BITMAPINFOHEADER h{};
    std::memcpy(&h, dib.data(), sizeof h);
    const size_t stride = (static_cast<size_t>(h.biWidth) * 3 + 3) & ~size_t{3};
    const auto* bits = reinterpret_cast<const std::uint8_t*>(dib.data()) + sizeof h;
    PictureStats s;
    double squares = 0;
    const double n = static_cast<double>(h.biWidth) * h.biHeight;
    // Rows are read in stored order, bottom first, since none of the sums depends on position. The
    // picture must not be empty, because the totals are divided by its pixel count.
    for (int y = 0; y < h.biHeight; ++y) {
        for (int x = 0; x < h.biWidth; ++x) {
            const std::uint8_t* p = bits + y * stride + x * 3;
            const double b = p[0], g = p[1], r = p[2];
            // The weights add up to 1, so a grey pixel has a luma equal to its level and adds
            // nothing to chroma. Pure blue of 255 gives a luma of 29.07 and a chroma of 225.93 +
            // 29.07 = 255.
            const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
            s.luma += luma;
            squares += luma * luma;
            s.chroma += std::abs(b - luma) + std::abs(r - luma);
            s.redMinusBlue += r - b;
        }
    }
    s.luma /= n;
    // The spread is the standard deviation, from the mean of the squares less the square of the
    // mean. For an even picture rounding can make that slightly negative, and the square root
    // would then be NaN.
    s.spread = std::sqrt(std::max(0.0, squares / n - s.luma * s.luma));
    s.chroma /= n;
    s.redMinusBlue /= n;
    return s;
}

} // namespace

TEST_F(LiveDevice, EachPictureSettingChangesThePixelsTheCardSends) {
    StartLive();
    device_->SetSource(2);
    ASSERT_EQ(device_->SetChannel(3), S_OK);
    // The wait lets frames made with the new setting arrive before the picture is taken.
    auto still = [&] {
        Show(200);
        unsigned int size = 0;
        device_->GetStillImage(&size, nullptr, 352, 240);
        std::vector<char> dib(size);
        device_->GetStillImage(&size, dib.data(), 352, 240);
        return StatsOf(dib);
    };
    // All four controls start at neutral, and each is put back to 0.5 before the next one moves,
    // so every comparison with "neutral" differs in a single setting.
    for (int control = 0; control < 4; ++control)
        device_->SetVideoProcAmp(control, 0.5f);
    const PictureStats neutral = still();
    // A flat picture would leave contrast no spread to narrow, so the comparisons below need this
    // first.
    ASSERT_GT(neutral.spread, 10.0) << "a picture with something in it";

    device_->SetVideoProcAmp(0, 0.98f);
    const PictureStats bright = still();
    EXPECT_GT(bright.luma, neutral.luma + 40) << "brightness lifts every level";
    device_->SetVideoProcAmp(0, 0.5f);

    device_->SetVideoProcAmp(1, 0.2f);
    const PictureStats flat = still();
    EXPECT_LT(flat.spread, neutral.spread * 0.7) << "less contrast narrows the levels";
    device_->SetVideoProcAmp(1, 0.5f);

    device_->SetVideoProcAmp(3, 0.0f);
    const PictureStats grey = still();
    EXPECT_LT(grey.chroma, neutral.chroma * 0.2 + 1) << "no saturation leaves grey";
    device_->SetVideoProcAmp(3, 0.5f);

    device_->SetVideoProcAmp(2, 0.9f);
    const PictureStats turned = still();
    EXPECT_NEAR(turned.luma, neutral.luma, 8.0) << "hue turns the colours, not the levels";
    // The absolute value accepts a turn towards red or towards blue. The luma check before it
    // allows 8 levels either way.
    EXPECT_GT(std::abs(turned.redMinusBlue - neutral.redMinusBlue), 5.0) << "hue turns the colours";
    device_->SetVideoProcAmp(2, 0.5f);

    const PictureStats back = still();
    EXPECT_NEAR(back.luma, neutral.luma, 2.0) << "the neutral settings give the picture back";
}
