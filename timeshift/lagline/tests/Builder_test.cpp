// The graph builder as the main program reaches it: installed by the install step, created by class identifier
// from the registry, driven through IZedevTSBuilder.
#include "codeckit/ZMXConfig.h"
#include "lagline/TSBuilderEngine.h"
#include "testing/Probe.h"
#include "testing/RunTool.h"

#include "com/objbase.h"
#include "dshow/evcode.h"
#include "dshow/sysfilters.h"
#include <sys/stat.h>
#include <testing/BuildPath.h>
#include <testing/Install.h>
#include <testing/Prefix.h>
#include <win32/debug.h>
#include <win32/testhooks_files.h>

#include <gtest/gtest.h>

namespace {

// Drives the installed graph builder through its COM interface and checks what can be seen from
// outside: return values, stored settings, registry entries, pin connections, the debug trace and
// the recorded file. The fixture installs into a prefix and starts COM before a test body runs,
// since Create looks the class up in the registry. The recording tests follow the order a caller
// needs: InitGraph, add the capture source, set the format, record, then stop and call
// ReleaseGraph. Helpers below the first tests register capture fixtures as devices, find them by
// name and name the pin at the other end of a connection. Files on the prefix's C drive are read
// back with ffprobe, independently of the builder.
class Builder : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        // Installation comes before CoInitialize and any Create, because the classes are found
        // through the registry entries it writes.
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        // Undoes SetUp in reverse, so COM is closed while the prefix still exists.
        CoUninitialize();
        PrefixTest::TearDown();
    }
    // Returns null if the class cannot be created, which callers catch with ASSERT_NE. The
    // temporary IUnknown reference is dropped, so the caller owns the one reference from
    // QueryInterface and must release it.
    IZedevTSBuilder* Create() {
        IUnknown* unknown = nullptr;
        if (CoCreateInstance(CLSID_ZedevTSBuilder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)) != S_OK)
            return nullptr;
        IZedevTSBuilder* builder = nullptr;
        unknown->QueryInterface(IID_IZedevTSBuilder, reinterpret_cast<void**>(&builder));
        unknown->Release();
        return builder;
    }
    // Only the printed text is kept, so a key that cannot be dumped shows up as a string not found
    // in the caller's check.
    static std::string Dump(const std::string& key) {
        return telvio::testing::RunTool(REGTOOL_PATH, {"dump", key}).out;
    }
};

TEST_F(Builder, IsRegisteredWithTheSplitterAndEncoder) {
    std::string builder = Dump("HKEY_CLASSES_ROOT\\CLSID\\{DF42FF85-243A-11D4-B26F-00902752C7B4}\\InprocServer32");
    EXPECT_NE(builder.find("Lagline.dll"), std::string::npos) << builder;
    // The 5 is the length of the value: four letters of "Both" and the terminating null.
    EXPECT_NE(builder.find("\"ThreadingModel\" REG_SZ 5 \"Both\""), std::string::npos) << builder;
    std::string pins = Dump("HKEY_CLASSES_ROOT\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
                            "{CB51EFC7-40D6-11D3-B265-00A0C9A3A56F}\\Pins");
    // One subkey for each pin: one input and two outputs, whose names are checked next.
    EXPECT_NE(pins.find("subkeys: 3"), std::string::npos) << pins;
    for (const char* pin :
         {"Input", "Zedev MPEG Splitter (Time Shift) Video Output", "Zedev MPEG Splitter (Time Shift) Audio Output"})
        EXPECT_NE(pins.find(pin), std::string::npos) << pin;
    std::string encoder = Dump("HKEY_CLASSES_ROOT\\CLSID\\{A60922E2-5C63-11D2-99F8-00A0C9A3A56F}\\InprocServer32");
    EXPECT_NE(encoder.find("Lagenc.ax"), std::string::npos) << encoder;
}

TEST_F(Builder, AFirstRunStoresTheSettingsDefaultsAndALaterOneKeepsEdits) {
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    ZMX_AUDIO_PARAMS_ audio{};
    ZMX_VIDEO_PARAMS_ video{};
    ZMX_BITRATE_CONTROL_PARAMS_ rate{};
    // Reads the store directly rather than through the builder, to show that construction alone
    // wrote the defaults.
    ASSERT_TRUE(RetrieveAudioAndVideoParams(&audio, &video));
    ASSERT_TRUE(RetrieveBitRateParams(&rate));
    EXPECT_EQ(video.nInputFrames, 999999999);
    EXPECT_EQ(video.horzSize, 720);
    EXPECT_EQ(video.bitRate, 4000000);
    EXPECT_EQ(video.maxOutputBufferSize, 2097152);
    EXPECT_EQ(video.isInputDeinterlaced, 0);
    EXPECT_EQ(audio.frequency, 44100);
    EXPECT_EQ(rate.MaximumBitRate, 7000000);
    EXPECT_EQ(rate.AverageBitRateMin, 2000000);

    ENCODER_PARAMS block{};
    EXPECT_EQ(builder->GetEncoderParameters(nullptr), -1);
    ASSERT_EQ(builder->GetEncoderParameters(&block), 0);
    EXPECT_EQ(block.framesInGroup, 12);
    // The constructor puts 4096 in its member copy; 4000000 shows that the call reads the store
    // instead.
    EXPECT_EQ(block.bitRate, 4000000);
    EXPECT_EQ(block.vbr, 0);
    builder->Release();

    // The edit is made while no builder exists. The retrieved video struct still carries the
    // 999999999 marker, so storing it whole keeps the store marked as seeded.
    video.bitRate = 3000000;
    StoreAudioAndVideoParams(&audio, &video);
    // This second construction must find the marker and leave the edited rate alone; rewriting the
    // defaults would bring back 4000000.
    builder = Create();
    ASSERT_TRUE(RetrieveAudioAndVideoParams(&audio, &video));
    EXPECT_EQ(video.bitRate, 3000000);
    builder->Release();
}

TEST_F(Builder, VariableBitRateIsStoredWithItsLimits) {
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    // The rows lie well above the 7000000 cap, one above it and below it. The maximum is twice the
    // capped rate and the minimum half of it: 7000001 is capped to 7000000, giving 14000000 and
    // 3500000, while 4000000 gives 8000000 and 2000000.
    struct Case {
        std::int32_t bitRate, maximum, average, minimum;
    } cases[] = {{9000000, 14000000, 7000000, 3500000},
                 {7000001, 14000000, 7000000, 3500000},
                 {4000000, 8000000, 4000000, 2000000}};
    for (const Case& c : cases) {
        ENCODER_PARAMS block{};
        // Fills the fields this test does not care about from the store, so that only vbr and the
        // rate differ.
        builder->GetEncoderParameters(&block);
        block.vbr = 1;
        block.bitRate = c.bitRate;
        ASSERT_EQ(builder->SetEncoderParameters(&block), 0);
        ZMX_AUDIO_PARAMS_ audio{};
        ZMX_VIDEO_PARAMS_ video{};
        ZMX_BITRATE_CONTROL_PARAMS_ rate{};
        RetrieveAudioAndVideoParams(&audio, &video);
        RetrieveBitRateParams(&rate);
        // The video settings keep the rate as asked, even 9000000; only the rate control figures
        // are capped.
        EXPECT_EQ(video.bitRate, c.bitRate);
        EXPECT_EQ(rate.Constant, 2);
        EXPECT_EQ(rate.VBRMode, 5);
        EXPECT_EQ(rate.QuantizationScale, 3);
        EXPECT_EQ(rate.MaximumBitRate, c.maximum) << c.bitRate;
        EXPECT_EQ(rate.AverageBitRate, c.average) << c.bitRate;
        EXPECT_EQ(rate.AverageBitRateMin, c.minimum) << c.bitRate;
        // Read back, the stored figures mark the block as variable.
        ENCODER_PARAMS back{};
        builder->GetEncoderParameters(&back);
        EXPECT_EQ(back.vbr, 1);
    }
    builder->Release();
}

TEST_F(Builder, InitGraphNeedsAnOverlayAndRunsOnce) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zedev\\Mixer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    DWORD none = 1;
    // Set before InitGraph is called, so that its search for an overlay fails in mode 1.
    RegSetValueExA(key, "NoOverlay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&none), 4);
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    IGraphBuilder* graph = nullptr;
    // The refusal must leave the output null and the builder usable, since the same object goes on
    // to initialise in another mode.
    EXPECT_EQ(builder->InitGraph(1, &graph), -1);
    EXPECT_EQ(graph, nullptr);
    // Mode 8 (no video output) makes no mixer, so it needs none.
    EXPECT_EQ(builder->InitGraph(8, &graph), 0);
    ASSERT_NE(graph, nullptr);
    graph->Release();
    // InitGraph is refused while a graph exists, so the mode 8 graph has to go before mode 1 is
    // tried again.
    EXPECT_EQ(builder->ReleaseGraph(), 0);

    none = 0;
    RegSetValueExA(key, "NoOverlay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&none), 4);
    RegCloseKey(key);
    ASSERT_EQ(builder->InitGraph(1, &graph), 0);
    // The refused second call must leave the pointer alone: the Release that follows gives up the
    // reference from the first call.
    EXPECT_EQ(builder->InitGraph(1, &graph), -1);
    graph->Release();
    // Before a capture source is added the source calls have no objects to act on.
    EXPECT_EQ(builder->AddSourceCapFilters(nullptr, nullptr), -2);
    EXPECT_EQ(builder->SetAudioFormat(2, 16, 48000), -1);
    LONG channels = 0, bits = 0, rate = 0;
    builder->GetAudioFormat(&channels, &bits, &rate);
    // Still the initial one channel at 44100, so the refused 2, 16, 48000 above was not taken.
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(builder->StartPreview(), 0);
    EXPECT_EQ(builder->StopPreview(), 0);
    EXPECT_EQ(builder->StopTimeShiftRecord(), 0);
    EXPECT_EQ(builder->StopDecode(0), 0);
    // Starts as a non-null dummy so that the null check proves the call cleared it on failure.
    IMediaControl* control = reinterpret_cast<IMediaControl*>(1);
    EXPECT_EQ(builder->GetDecodeMediaControl(&control), -1);
    EXPECT_EQ(control, nullptr);
    LONGLONG frames = 0;
    EXPECT_EQ(builder->GetEncoderStatus(&frames, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(builder->CanPlayFile(), 0);
    // With no decode graph there is nothing to set a rate on.
    EXPECT_EQ(builder->SetDecodeRate(2.0), -1);
    EXPECT_EQ(builder->ReleaseGraph(), 0);
    builder->Release();
}

TEST_F(Builder, FindPinComparesOverThePinsOwnName) {
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    IBaseFilter* encoder = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MotivaEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&encoder)),
              S_OK);
    // The comparison ignores case and runs over the length of the pin's own name. "OutputPin"
    // begins with "Output" and matches; "Out" is shorter than the pin's name and does not. In the
    // same way "Audio In" finds "Audio".
    struct Case {
        const char* asked;
        const char16_t* found; // null: no pin
    } cases[] = {{"Output", u"Output"}, {"output", u"Output"},  {"OutputPin", u"Output"}, {"Out", nullptr},
                 {"Video", u"Video"},   {"Audio In", u"Audio"}, {"Capture", nullptr}};
    for (const Case& c : cases) {
        IPin* pin = reinterpret_cast<IPin*>(1);
        // FindPin answers 0 whether or not a pin matches, so the pointer is the real result; the
        // dummy 1 shows that a miss clears it.
        EXPECT_EQ(builder->FindPin(encoder, c.asked, &pin), 0);
        if (!c.found) {
            EXPECT_EQ(pin, nullptr) << c.asked;
            continue;
        }
        ASSERT_NE(pin, nullptr) << c.asked;
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the filter it reports, which has to be given back.
        info.pFilter->Release();
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), c.found) << c.asked;
        pin->Release();
    }
    // The encoder answers IEncoderControl itself; a filter without pins of a category finds nothing.
    IEncoderControl* control = nullptr;
    EXPECT_EQ(builder->FindPinInterface(PIN_CATEGORY_CAPTURE, encoder, IID_IEncoderControl,
                                        reinterpret_cast<void**>(&control)),
              0);
    control->Release();
    IPin* pin = nullptr;
    // The encoder has no capture pin, so the category search gives -1, though the interface query
    // above succeeded on the filter itself.
    EXPECT_EQ(builder->FindPinByCategory(encoder, PIN_CATEGORY_CAPTURE, &pin), -1);
    void* none = nullptr;
    EXPECT_EQ(builder->FindPinInterface(PIN_CATEGORY_CAPTURE, nullptr, IID_IAMStreamConfig, &none), E_FAIL);
    // A null filter and a filter that is no crossbar give different results, so a caller can tell
    // them apart.
    EXPECT_EQ(builder->RouteCrossbar(1, nullptr), -1);
    EXPECT_EQ(builder->RouteCrossbar(1, encoder), E_NOINTERFACE);
    encoder->Release();
    builder->Release();
}

} // namespace

namespace {

// The capture fixtures of the system filter module, listed among the devices of a category.
void RegisterDevice(const CLSID& clsid, const char16_t* name, const CLSID& category) {
    IFilterMapper2* mapper = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               reinterpret_cast<void**>(&mapper)),
              S_OK);
    REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
    REGFILTERPINS2 pins[] = {{REG_PINFLAG_B_OUTPUT, 1, 1, types, 0, nullptr, &PIN_CATEGORY_CAPTURE}};
    REGFILTER2 rf2{};
    rf2.dwVersion = 2;
    // With this merit the graph builder does not pick the fixture by itself when it connects pins;
    // tests reach it by category and name.
    rf2.dwMerit = MERIT_DO_NOT_USE;
    // The pin description fits video capture only. For other categories the count is 0 and the
    // array is not used.
    rf2.cPins2 = category == CLSID_VideoInputDeviceCategory ? 1 : 0;
    rf2.rgPins2 = pins;
    IMoniker* moniker = nullptr;
    EXPECT_EQ(mapper->RegisterFilter(clsid, reinterpret_cast<LPCWSTR>(name), &moniker, &category,
                                     reinterpret_cast<LPCWSTR>(name), &rf2),
              S_OK);
    // The mapper hands back a moniker reference that belongs to this function.
    if (moniker)
        moniker->Release();
    mapper->Release();
}

// Returns the first index whose name matches exactly, or -1. If the count call fails, count stays
// 0 and the result is also -1, so callers check for an index of at least 0.
LONG IndexOfDevice(IZedevTSBuilder* builder, const char* name, bool crossbar) {
    LONG count = 0;
    if (crossbar)
        builder->GetCrossbarCount(&count);
    else
        builder->GetVideoInputCount(&count);
    for (LONG i = 0; i < count; ++i) {
        LPCSTR n = nullptr;
        if (crossbar)
            builder->GetCrossbarName(i, &n);
        else
            builder->GetVideoInputName(i, &n);
        if (n && std::string(n) == name)
            return i;
    }
    return -1;
}

std::string Shell(const std::string& command) {
    return telvio::testing::RunCommand(command);
}

TEST_F(Builder, RecordsTheCaptureIntoTheGrowingFileAndDecodesBehindIt) {
    // The device has to be registered before the builder lists its inputs, or the search by name
    // finds nothing.
    RegisterDevice(CLSID_VideoCaptureFixture, u"Test Video Capture", CLSID_VideoInputDeviceCategory);
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    CreateDirectoryA("C:\\TS", nullptr);
    LONG video = IndexOfDevice(builder, "Test Video Capture", false);
    ASSERT_GE(video, 0);
    LPCSTR missing = reinterpret_cast<LPCSTR>(1);
    // An index beyond the list must clear the output, so the dummy pointer has to become null.
    builder->GetVideoInputName(30, &missing);
    EXPECT_EQ(missing, nullptr);

    // The same path is recorded below, so playback reads the file while it is still being written.
    ASSERT_EQ(builder->SetDecodeFile("C:\\TS\\Motiva.mpg"), 0);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(builder->InitGraph(1, &graph), 0);
    ENCODER_PARAMS block{};
    ASSERT_EQ(builder->GetEncoderParameters(&block), 0);
    block.frameRateCode = 4;
    block.bitRate = 4000000;
    block.videoFormat = 2;
    // Differs from the default mode 0, so the recording runs with a setting that went through
    // SetEncoderParameters.
    block.audioMode = 1;
    ASSERT_EQ(builder->SetEncoderParameters(&block), 0);
    IBaseFilter* capture = nullptr;
    ASSERT_EQ(builder->CreateVideoInputFilter(video, &capture), 0);
    IAMStreamConfig* config = nullptr;
    EXPECT_EQ(builder->FindPinInterface(PIN_CATEGORY_CAPTURE, capture, IID_IAMStreamConfig,
                                        reinterpret_cast<void**>(&config)),
              0);
    ASSERT_NE(config, nullptr);
    config->Release();
    // A layout the capture pin refuses falls back to YV12 at the pin's own size.
    builder->SetVideoFormat(telvio::dshow::Fourcc('U', 'Y', 'V', 'Y'), 320, 200, 4);
    // The refused layout does not make the call fail. The fallback shows only in GetVideoFormat,
    // which now gives 352 by 240 instead of the 320 by 200 asked for.
    ASSERT_EQ(builder->AddSourceCapFilters(capture, nullptr), 0);
    DWORD fourcc = 0;
    LONG width = 0, height = 0, code = 0;
    builder->GetVideoFormat(&fourcc, &width, &height, &code);
    EXPECT_EQ(fourcc, telvio::dshow::Fourcc('Y', 'V', '1', '2'));
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 240);
    // The size fits in 32 bits, so it comes back whole. At 4000000 bits a second, video alone
    // would need about 210 seconds to fill it, far longer than this test records.
    EXPECT_EQ(builder->SetMaxFileSize(100LL * 1048576), 100 * 1048576);
    // The capture source exists by now, so this call reconnects its pin in the new layout instead
    // of only keeping the values.
    ASSERT_EQ(builder->SetVideoFormat(telvio::dshow::Fourcc('Y', 'U', 'Y', '2'), 352, 240, 4), 0);
    EXPECT_EQ(builder->StopPreview(), 0);
    // 1 means recording has started. The repeated call below gets 0 because a recording is already
    // running.
    ASSERT_EQ(builder->StartTimeShiftRecord(&block, "C:\\TS\\Motiva.mpg"), 1);
    EXPECT_EQ(builder->StartTimeShiftRecord(&block, "C:\\TS\\Motiva.mpg"), 0);

    int polls = 0;
    // Waits up to 600 times 50 ms, about 30 seconds, for enough of the file to be readable.
    while (builder->CanPlayFile() != 1 && polls++ < 600)
        Sleep(50);
    ASSERT_EQ(builder->CanPlayFile(), 1);
    // Expects 2 with the full kit installed; BadInput expects 1 when the time-shift source or the
    // splitter is missing.
    EXPECT_EQ(builder->PlayDecodeFile(nullptr), 2);
    IMediaControl* control = nullptr;
    IMediaPosition* position = nullptr;
    EXPECT_EQ(builder->GetDecodeMediaControl(&control), 0);
    EXPECT_EQ(builder->GetDecodeMediaPosition(&position), 0);
    EXPECT_EQ(builder->NotifySeek(), 0);
    Sleep(500);
    double buffered = 0, total = 0, now = 0;
    LONG behind = -1;
    EXPECT_EQ(builder->GetCircularBufferState(&buffered, &total, &now, &behind), 0);
    // Playback may start before 5 s of stream once more than 1,000,000 bytes are readable.
    EXPECT_GT(total, 1.0);
    EXPECT_EQ(buffered, total); // no wrap yet
    EXPECT_EQ(behind, 0);

    // A jump to the live edge (the group still being written) and double rate: the stream does not end
    // while the file grows.
    IGraphBuilder* decode = nullptr;
    // Hands out a reference to the decode graph, released once the events have been read.
    ASSERT_EQ(builder->GetDecodeGraph(&decode), 0);
    IMediaEvent* events = nullptr;
    decode->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    ASSERT_NE(events, nullptr);
    // Comes before the position change, so that the file has marked its read window when the jump
    // arrives.
    builder->NotifySeek();
    // Aims two seconds past the length just reported, to land at or beyond what has been written.
    position->put_CurrentPosition(total + 2.0);
    // The splitter keeps the rate, so the whole decode graph takes it.
    EXPECT_EQ(builder->SetDecodeRate(2.0), 0);
    double rate = 0;
    EXPECT_EQ(position->get_Rate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    bool completed = false;
    // Fifteen waits of up to 100 ms each. The loop does not stop early, because the check is that
    // no completion event turns up among those it receives.
    for (int i = 0; i < 15; ++i) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
            completed = completed || code == EC_COMPLETE;
            // GetEvent may hand over resources with an event, so each event received is freed,
            // whatever its code.
            events->FreeEventParams(code, p1, p2);
        }
    }
    EXPECT_FALSE(completed);
    events->Release();
    decode->Release();
    EXPECT_EQ(builder->PauseDecode(1), 1);
    // Playback was running, so this gives 1; with nothing to stop, the same call gives 0 in the
    // InitGraph test.
    EXPECT_EQ(builder->StopDecode(0), 1);
    EXPECT_EQ(builder->StopTimeShiftRecord(), 1);
    LONGLONG frames = 0, inserted = 0, ms = 0;
    // Read after the recording has stopped and before ReleaseGraph, so the count is final and can
    // be compared with the file below.
    EXPECT_EQ(builder->GetEncoderStatus(&frames, &inserted, &ms, nullptr, nullptr), 0);
    EXPECT_GT(frames, 30);
    if (control)
        control->Release();
    if (position)
        position->Release();
    // The test's own references go before ReleaseGraph, so they do not keep the graph alive past
    // it.
    graph->Release();
    EXPECT_EQ(builder->ReleaseGraph(), 0);
    capture->Release();
    builder->Release();

    // The file, read by an independent reader: MPEG program stream, MPEG-2 video, an I picture every 12.
    std::string file = HostPath("drive_c/TS/Motiva.mpg");
    std::string format =
        Shell("ffprobe -v error -show_entries format=format_name:stream=codec_name -of csv=p=0 '" + file + "'");
    EXPECT_NE(format.find("mpeg2video"), std::string::npos) << format;
    EXPECT_NE(format.find("mpeg"), std::string::npos) << format;
    // Gives one letter for each picture; tr removes line breaks and commas, so the position in the
    // string is the picture's number.
    std::string types = Shell("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + file +
                              "' | tr -d '\\n,'");
    // At least 49 pictures, which is four full groups of 12 and the start of a fifth.
    ASSERT_GT(types.size(), 48u) << types;
    EXPECT_EQ(static_cast<LONGLONG>(types.size()), frames); // every picture the encoder counted is in the file
    for (std::size_t i = 0; i + 12 < types.size(); i += 12)
        EXPECT_EQ(types.find('I', i), i) << types.substr(0, 60);
}

TEST_F(Builder, ADiskThatRefusesABlockAbortsTheRecording) {
    RegisterDevice(CLSID_VideoCaptureFixture, u"Test Video Capture", CLSID_VideoInputDeviceCategory);
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    CreateDirectoryA("C:\\TS", nullptr);
    LONG video = IndexOfDevice(builder, "Test Video Capture", false);
    ASSERT_GE(video, 0);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(builder->InitGraph(1, &graph), 0);
    IBaseFilter* capture = nullptr;
    ASSERT_EQ(builder->CreateVideoInputFilter(video, &capture), 0);
    ASSERT_EQ(builder->AddSourceCapFilters(capture, nullptr), 0);
    builder->SetVideoFormat(telvio::dshow::Fourcc('Y', 'U', 'Y', '2'), 352, 240, 4);
    // Leaves 5 MiB on the drive, so the recording starts normally and runs into the limit later.
    telvio::win32::SetDiskFreeSpaceForTesting('C', 5 * 1048576);
    // Cleared here so that the trace searched for below can only come from this recording.
    telvio::win32::ClearDebugOutputForTesting();
    ENCODER_PARAMS block{};
    builder->GetEncoderParameters(&block);
    ASSERT_EQ(builder->StartTimeShiftRecord(&block, "C:\\TS\\Full.mpg"), 1);
    IMediaEvent* events = nullptr;
    // The record graph reports the failed write as an event, so the events are taken from the
    // graph that InitGraph returned.
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)), S_OK);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool aborted = false;
    // Up to 300 waits of 100 ms, about 30 seconds. The loop ends at the abort event, so code and
    // p1 keep that event's values for the checks below.
    for (int i = 0; i < 300 && !aborted; ++i)
        if (events->GetEvent(&code, &p1, &p2, 100) == S_OK) {
            aborted = code == EC_ERRORABORT;
            events->FreeEventParams(code, p1, p2);
        }
    EXPECT_TRUE(aborted);
    // The event's first parameter is the error code itself, not a pointer, so it can still be read
    // after FreeEventParams.
    EXPECT_EQ(p1, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find("CTSGrowingFile::Write -> Block at"), std::string::npos);
    events->Release();
    // The encoder status and the buffer state say so, and claim no more than the disk holds: the encoder goes on
    // counting pictures that went nowhere.
    Sleep(500);
    LONGLONG frames = 0, inserted = 0, ms = 0, frames2 = 0, zero = 0;
    EXPECT_EQ(builder->GetEncoderStatus(&frames, &inserted, &ms, &frames2, &zero), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    double buffered = -1, total = -1, position = -1;
    LONG behind = -1;
    EXPECT_EQ(builder->GetCircularBufferState(&buffered, &total, &position, &behind),
              HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    // Only whole groups of 12 are claimed, since a group cut off by the full disk is not counted.
    EXPECT_EQ(frames % 12, 0);
    EXPECT_EQ(frames2, frames);
    // The length is worked out from the claimed pictures at 29.97 a second: 120 pictures make
    // about 4.004 seconds.
    EXPECT_NEAR(total, double(frames) / 29.97, 1e-6);
    EXPECT_LE(buffered, total);
    // The extra millisecond allows for rounding between the two figures.
    EXPECT_LE(ms, static_cast<LONGLONG>(total * 1000) + 1);
    // A second query must give the same count, although the encoder is still running.
    EXPECT_EQ(builder->GetEncoderStatus(&frames2, nullptr, nullptr, nullptr, nullptr),
              HRESULT_FROM_WIN32(ERROR_DISK_FULL));
    EXPECT_EQ(frames2, frames) << "the count moved on after the disk was full";
    // An aborted recording still has to be stopped, and the stop reports 1 as for a normal one.
    EXPECT_EQ(builder->StopTimeShiftRecord(), 1);
    graph->Release();
    EXPECT_EQ(builder->ReleaseGraph(), 0);
    capture->Release();
    builder->Release();
    // What reached the disk is whole blocks of the stream, with no hole: ffprobe reads it to its end.
    std::string file = HostPath("drive_c/TS/Full.mpg");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 5 MiB is exactly 160 blocks of 32768 bytes. The next check makes sure that no part of a
    // block was written.
    EXPECT_LE(st.st_size, 5 * 1048576);
    EXPECT_EQ(st.st_size % 32768, 0);
    // Error output is merged in, so that a failed check prints what ffprobe complained about.
    std::string format = Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "' 2>&1");
    EXPECT_NE(format.find("mpeg2video"), std::string::npos) << format << " size " << st.st_size;
    // Every picture the status claimed is in the file.
    std::string counted = Shell("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
                                "-of csv=p=0 '" +
                                file + "' 2>&1");
    // At least as many, not equal: the file may hold pictures of a group that the status left out.
    EXPECT_GE(std::atol(counted.c_str()), frames) << counted;
    EXPECT_GT(frames, 0);
    // Lifts the limit so that it does not carry over into tests that run later in this process.
    telvio::win32::ClearDiskFreeSpaceForTesting('C');
}

// The pin a filter's named pin is connected to, as "filter name/pin name"; empty when unconnected.
std::string PeerOf(IZedevTSBuilder* builder, IBaseFilter* filter, const char* pinName) {
    IPin* pin = nullptr;
    // FindPin returns 0 even on a miss, so the pointer decides. A missing pin gives "no pin",
    // which keeps it apart from the empty result for an unconnected one.
    builder->FindPin(filter, pinName, &pin);
    if (!pin)
        return "no pin";
    std::string result;
    IPin* peer = nullptr;
    // An unconnected pin does not answer S_OK, and the result stays empty.
    if (pin->ConnectedTo(&peer) == S_OK) {
        PIN_INFO info{};
        peer->QueryPinInfo(&info);
        FILTER_INFO f{};
        info.pFilter->QueryFilterInfo(&f);
        // Names are narrowed one character at a time, which suits the plain ASCII names compared
        // here.
        for (const WCHAR* c = f.achName; *c; ++c)
            result += static_cast<char>(*c);
        result += "/";
        for (const WCHAR* c = info.achName; *c; ++c)
            result += static_cast<char>(*c);
        // QueryFilterInfo and QueryPinInfo each add a reference, to the graph and to the filter.
        // Keeping either would hold the graph's objects past ReleaseGraph.
        if (f.pGraph)
            f.pGraph->Release();
        info.pFilter->Release();
        peer->Release();
    }
    pin->Release();
    return result;
}

TEST_F(Builder, ADvCameraGoesThroughTheDvSplitterAndDecoder) {
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(builder->InitGraph(1, &graph), 0);
    IBaseFilter* camera = nullptr;
    // Created directly by class identifier, so the camera need not be registered as a device
    // first.
    ASSERT_EQ(CoCreateInstance(CLSID_DvCameraFixture, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&camera)),
              S_OK);
    ASSERT_EQ(builder->AddSourceCapFilters(camera, nullptr), 0);
    // The connections are looked at only after the preview has started, when the chain from camera
    // to encoder must be complete.
    ASSERT_EQ(builder->StartPreview(), 1);
    IBaseFilter* encoder = nullptr;
    IBaseFilter* splitter = nullptr;
    // A lookup by name returns a reference, or null when the graph has no such filter; the asserts
    // below stop the test in that case.
    graph->FindFilterByName(reinterpret_cast<LPCWSTR>(u"Motiva MPEG Encoder"), &encoder);
    graph->FindFilterByName(reinterpret_cast<LPCWSTR>(u"DV Splitter"), &splitter);
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(splitter, nullptr);
    // Follows the chain link by link. Video goes from the camera through the splitter and decoder
    // to the encoder, while sound goes from the splitter straight to the encoder.
    EXPECT_EQ(PeerOf(builder, camera, "DV A/V Out"), "DV Splitter/Input");
    EXPECT_EQ(PeerOf(builder, splitter, "DVVidOut0"), "DV Video Decoder/XForm In");
    EXPECT_EQ(PeerOf(builder, encoder, "Video"), "DV Video Decoder/XForm Out");
    EXPECT_EQ(PeerOf(builder, encoder, "Audio"), "DV Splitter/AudOut00");
    EXPECT_EQ(builder->StopPreview(), 0);
    encoder->Release();
    splitter->Release();
    graph->Release();
    EXPECT_EQ(builder->ReleaseGraph(), 0);
    camera->Release();
    builder->Release();
}

TEST_F(Builder, RoutesACrossbarByInputKind) {
    RegisterDevice(CLSID_CrossbarFixture, u"Test Crossbar", KSCATEGORY_CROSSBAR);
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    LONG index = IndexOfDevice(builder, "Test Crossbar", true);
    ASSERT_GE(index, 0);
    IBaseFilter* crossbar = nullptr;
    ASSERT_EQ(builder->CreateCrossbarFilter(index, &crossbar), 0);
    // Each input kind selects a pair of routes: output 0 for video and output 1 for sound. Kind 1
    // takes inputs 0 and 3, kind 2 takes 2 and 4, and kind 3 takes 1 and 4.
    struct Case {
        LONG kind;
        const char* video;
        const char* audio;
    } cases[] = {{1, "output 0 routed to input 0", "output 1 routed to input 3"},
                 {2, "output 0 routed to input 2", "output 1 routed to input 4"},
                 {3, "output 0 routed to input 1", "output 1 routed to input 4"}};
    for (const Case& c : cases) {
        // The routes are read from the trace, so it is emptied for each kind. Kinds 2 and 3 share
        // the sound route, and the line left by kind 2 would otherwise satisfy the check for kind
        // 3.
        telvio::win32::ClearDebugOutputForTesting();
        EXPECT_EQ(builder->RouteCrossbar(c.kind, crossbar), 0);
        std::string log = telvio::win32::DebugOutputForTesting();
        EXPECT_NE(log.find(c.video), std::string::npos) << c.kind << log;
        EXPECT_NE(log.find(c.audio), std::string::npos) << c.kind << log;
    }
    crossbar->Release();
    builder->Release();
}

} // namespace
