// The MPEG-2 capture filter, registered and created by class id as the recording graph creates it: pictures
// and a tone into a program stream file that ffprobe reads as mpeg2video and mp2 with the groups asked for;
// the parameter block's round trip and refusals; nothing written before a run is readied.
#include "codeckit/Mpeg2Capture.h"
#include "codeckit_fixtures.h"
#include "dshow/control.h"
#include "dshow/evcode.h"

#include "testing/Drives.h"
#include "testing/Prefix.h"
#include "testing/Probe.h"
#include "win32/module.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace telvio::codeckittest;
using telvio::testing::RunCommand;

namespace {

// Puts a link to the host-built module at a Windows path, loads it there and calls its
// DllRegisterServer, so that CoCreateInstance can later find its classes by id. Any step that
// fails comes back as a failure code, and a missing export gives E_FAIL.
HRESULT RegisterModule(const char* windowsPath, const char* hostPath) {
    // The result is ignored because SetUp calls this twice and the directory already exists the
    // second time.
    CreateDirectoryA("C:\\Media", nullptr);
    if (telvio::win32::InstallModuleLink(windowsPath, hostPath) == telvio::win32::LinkResult::Failed)
        return E_FAIL;
    HMODULE module = LoadLibraryA(windowsPath);
    if (!module)
        return E_FAIL;
    using Entry = HRESULT (*)();
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    HRESULT hr = entry ? entry() : E_FAIL;
    // The module is needed only while it registers; COM loads it again when a class is created.
    // This runs even when the export was missing, so the load count stays balanced.
    FreeLibrary(module);
    return hr;
}

// Hands back a reference the caller must release, or null when the object lacks the interface,
// since the HRESULT is dropped.
template <class I> I* Query(IUnknown* u, REFIID iid) {
    I* i = nullptr;
    u->QueryInterface(iid, reinterpret_cast<void**>(&i));
    return i;
}

// Splits tool output into lines without trailing commas, carriage returns or blank lines.
// ffprobe's csv writer may end a row with a comma, so "I," becomes "I" and can be compared
// exactly, and the number of lines equals the number of rows.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// The pin comes with a reference the caller releases; null means the filter has no pin of that
// name.
IPin* PinOf(IBaseFilter* f, const char16_t* name) {
    IPin* pin = nullptr;
    f->FindPin(reinterpret_cast<LPCWSTR>(name), &pin);
    return pin;
}

// Fixture holding one graph with the capture filter already in it. The three pointers mpeg,
// control and sink are interfaces of the same filter, each with its own reference, so a setting
// made through one shows in a run of the graph.
class Mpeg2Capture : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Both modules have to be registered before the first CoCreateInstance, which looks the
        // class ids up in the registry.
        ASSERT_EQ(RegisterModule("C:\\Media\\tvdshow.ax", DSHOW_FILTERS_PATH), S_OK);
        ASSERT_EQ(RegisterModule("C:\\Media\\Mpeg2Cap.ax", MPEG2_CAPTURE_MODULE_PATH), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Mpeg2CaptureFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&mpeg)),
                  S_OK);
        ASSERT_EQ(graph->AddFilter(mpeg, nullptr), S_OK);
        control = Query<IEncoderControl>(mpeg, IID_IEncoderControl);
        sink = Query<IFileSinkFilter>(mpeg, IID_IFileSinkFilter);
        ASSERT_TRUE(control && sink);
    }
    void TearDown() override {
        // The pointers start null and are checked here because TearDown also runs after a SetUp
        // that stopped halfway. All references must go before the libraries are unloaded and COM
        // is closed, as a Release after that would call into code no longer there.
        for (IUnknown* u : std::initializer_list<IUnknown*>{sink, control, mpeg, graph})
            if (u)
                u->Release();
        CoFreeUnusedLibraries();
        CoUninitialize();
        PrefixTest::TearDown();
    }
    // Counter pictures and (with audio) the tone into the filter's two inputs; `ended` gets each source's
    // event of its last sample delivered.
    void Connect(long frames, bool audio, std::vector<HANDLE>* ended = nullptr, int channels = 2) {
        HRESULT hr = S_OK;
        // The raw pointer is used only until AsFilter; once the local reference is released below,
        // the graph's own reference keeps the source alive.
        auto* pictures = new CounterSource(frames, 0, &hr);
        if (ended)
            ended->push_back(pictures->Ended());
        IBaseFilter* video = AsFilter(pictures);
        ASSERT_EQ(graph->AddFilter(video, u"Pictures"), S_OK);
        IPin* out = PinOf(video, u"Capture");
        IPin* in = PinOf(mpeg, u"Video");
        ASSERT_EQ(graph->Connect(out, in), S_OK);
        out->Release();
        in->Release();
        video->Release();
        if (audio) {
            // The tone's count follows the picture count: 90 pictures go with 30, and 300 with
            // 100.
            auto* toneSource = new ToneSource(frames / 3, &hr, channels);
            if (ended)
                ended->push_back(toneSource->Ended());
            IBaseFilter* tone = AsFilter(toneSource);
            ASSERT_EQ(graph->AddFilter(tone, u"Tone"), S_OK);
            out = PinOf(tone, u"Capture");
            in = PinOf(mpeg, u"Audio");
            ASSERT_EQ(graph->Connect(out, in), S_OK);
            out->Release();
            in->Release();
            tone->Release();
        }
    }
    // Runs the graph to its end (or a minute).
    bool RunToEnd() {
        IMediaControl* mc = Query<IMediaControl>(graph, IID_IMediaControl);
        IMediaEvent* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
        LONG code = 0;
        // Only EC_COMPLETE counts as success. A timeout makes WaitForCompletion fail, and an abort
        // event ends the wait with another code, so both return false. SUCCEEDED lets through the
        // S_FALSE that Run gives while the graph is still changing state.
        bool ok = SUCCEEDED(mc->Run()) && events->WaitForCompletion(60000, &code) == S_OK && code == EC_COMPLETE;
        // Stops the graph after a failed run too, so the file can be examined and the graph
        // changed.
        mc->Stop();
        events->Release();
        mc->Release();
        return ok;
    }

    IGraphBuilder* graph = nullptr;
    IBaseFilter* mpeg = nullptr;
    IEncoderControl* control = nullptr;
    IFileSinkFilter* sink = nullptr;
};

TEST_F(Mpeg2Capture, PicturesAndToneBecomeAProgramStreamWithTheGroupsAsked) {
    // What a recording changes in the block: groups of (2 + 1) x (4 + 1), 3 Mbit/s.
    ENCODER_PARAMS p{};
    // Starts from the filter's own block so that the fields not set below keep valid values.
    ASSERT_EQ(control->GetParameters(&p), S_OK);
    EXPECT_EQ(p.framesInGroup, 12);
    p.framesInGroup = 15;
    p.framesInSubgroup = 3;
    p.mpeg1 = 0;
    p.bitRate = 3 * 1024 * 1024;
    p.audioMode = 1;
    ASSERT_EQ(control->SetParameters(&p), S_OK);
    ENCODER_PARAMS back{};
    ASSERT_EQ(control->GetParameters(&back), S_OK);
    // Compares the whole block, so a field that SetParameters altered or dropped shows up even if
    // this test never set it.
    EXPECT_EQ(std::memcmp(&p, &back, sizeof p), 0);

    Connect(90, true);
    ASSERT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(u"C:\\Media\\rec.mpg"), nullptr), S_OK);
    // Naming the file is not enough: without this call the run completes but leaves no file, as
    // the idle.mpg run further down checks.
    ASSERT_EQ(control->StartEncoding(), S_OK);
    ASSERT_TRUE(RunToEnd());
    ENCODER_STATUS status{};
    ASSERT_EQ(control->GetStatus(&status), S_OK);
    EXPECT_EQ(status.state, 0);
    EXPECT_EQ(status.framesEncoded, 90);

    std::string path = HostPath("drive_c/Media/rec.mpg");
    auto streams = Lines(RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height "
                                    "-of csv=p=0 '" +
                                    path + "'"));
    // Makes the check independent of the order of streams in the file; "mp2" sorts before
    // "mpeg2video" because '2' comes before 'e'.
    std::sort(streams.begin(), streams.end());
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0], "mp2,audio");
    EXPECT_EQ(streams[1], "mpeg2video,video,720,480");
    EXPECT_NE(RunCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + path + "'").find("mpeg"),
              std::string::npos);
    auto types = Lines(
        RunCommand("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + path + "'"));
    ASSERT_EQ(types.size(), 90u);
    // Checks both ways: pictures 0, 15, 30, 45, 60 and 75 must be I, and no other picture may be.
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(types[i] == "I", i % 15 == 0) << "picture " << i << " is " << types[i];
}

// The sound keeps its level whether the tone comes in mono or stereo and goes out in one or two channels: a
// mono tone in both channels of a stereo file is as loud as the tone itself, as ffmpeg measures it.
TEST_F(Mpeg2Capture, TheSoundKeepsItsLevelAcrossChannelCounts) {
    auto level = [](const std::string& file) {
        // ffmpeg logs the volumedetect result to stderr, hence the redirection.
        const std::string out = RunCommand("ffmpeg -v info -i '" + file + "' -vn -af volumedetect -f null - 2>&1");
        const auto at = out.find("mean_volume:");
        // "mean_volume:" is 12 characters long, so atof starts right after the colon and skips the
        // space. Output without the label yields 0.0, which fails the -5.0 limit below instead of
        // passing as a level.
        return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + 12);
    };
    struct Case {
        int channels;
        // The stereo tone into a stereo file must stay first, because its level is the reference
        // for the other three.
        std::int32_t audioMode;
    } cases[] = {{2, 1}, {1, 1}, {1, 0}, {2, 0}};
    std::vector<double> levels;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channel(s) in, audio mode " << c.audioMode);
        // Takes out the sources of the previous case, which also disconnects the filter's two
        // inputs so that Connect can use them again. The first pass finds neither.
        for (const char16_t* name : {u"Pictures", u"Tone"}) {
            IBaseFilter* f = nullptr;
            if (graph->FindFilterByName(reinterpret_cast<LPCWSTR>(name), &f) == S_OK) {
                graph->RemoveFilter(f);
                f->Release();
            }
        }
        ENCODER_PARAMS p{};
        ASSERT_EQ(control->GetParameters(&p), S_OK);
        p.audioMode = c.audioMode;
        ASSERT_EQ(control->SetParameters(&p), S_OK);
        Connect(60, true, nullptr, c.channels);
        // Each case gets its own file, level0.mpg to level3.mpg, numbered by the levels measured
        // so far.
        const std::string name = "level" + std::to_string(levels.size()) + ".mpg";
        const std::u16string windows = u"C:\\Media\\" + std::u16string(name.begin(), name.end());
        ASSERT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(windows.c_str()), nullptr), S_OK);
        ASSERT_EQ(control->StartEncoding(), S_OK);
        ASSERT_TRUE(RunToEnd());
        levels.push_back(level(HostPath("drive_c/Media/" + name)));
        EXPECT_LT(levels.back(), -5.0) << "a tone was measured";
        EXPECT_NEAR(levels.back(), levels.front(), 0.5) << "the same level as a stereo tone in a stereo file";
    }
}

TEST_F(Mpeg2Capture, BadBlocksAndNamesAreRefusedAndNothingIsWrittenBeforeARunIsReadied) {
    ENCODER_PARAMS good{};
    ASSERT_EQ(control->GetParameters(&good), S_OK);
    // Each case spoils one field of a good copy, so a refusal can only come from that field. The
    // anchor distance of 5 fails because the default group of 12 leaves a remainder of 2.
    struct Case {
        const char* what;
        void (*change)(ENCODER_PARAMS&);
    } cases[] = {
        {"no pictures in a group", [](ENCODER_PARAMS& p) { p.framesInGroup = 0; }},
        {"no anchor distance", [](ENCODER_PARAMS& p) { p.framesInSubgroup = 0; }},
        {"group not a multiple of the anchor distance", [](ENCODER_PARAMS& p) { p.framesInSubgroup = 5; }},
        {"no bit rate", [](ENCODER_PARAMS& p) { p.bitRate = 0; }},
    };
    for (const Case& c : cases) {
        ENCODER_PARAMS p = good;
        c.change(p);
        EXPECT_EQ(control->SetParameters(&p), E_INVALIDARG) << c.what;
    }
    EXPECT_EQ(control->SetParameters(nullptr), E_POINTER);
    ENCODER_PARAMS after{};
    control->GetParameters(&after);
    // The refused blocks must leave the filter's settings as they were.
    EXPECT_EQ(std::memcmp(&good, &after, sizeof good), 0);

    // 9 + 260 + 4 = 273 characters, more than the 260 of MAX_PATH.
    std::u16string longName = u"C:\\Media\\" + std::u16string(260, u'a') + u".mpg";
    EXPECT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(longName.c_str()), nullptr), E_INVALIDARG);
    EXPECT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(u""), nullptr), E_INVALIDARG);

    // Named but not readied: the pictures pass without a file.
    Connect(30, false);
    ASSERT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(u"C:\\Media\\idle.mpg"), nullptr), S_OK);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(GetFileAttributesA("C:\\Media\\idle.mpg"), INVALID_FILE_ATTRIBUTES);
    LPOLESTR name = nullptr;
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"C:\\Media\\idle.mpg");
    // GetCurFile allocates the name with the COM allocator and the caller frees it.
    CoTaskMemFree(name);
}

// A disk that fills during a run: the filter stops at the first refused write with one abort that carries the
// disk's own code, encodes nothing more, and the file up to the refusal plays.
TEST_F(Mpeg2Capture, AFullDiskEndsTheRunAtTheFirstRefusedWrite) {
    // Bytes left on the simulated drive; it has to stay below what 300 pictures and their tone
    // need, or no write is refused.
    constexpr std::uint64_t kFree = 400000;
    constexpr long kFrames = 300;
    telvio::testing::SetDiskFreeSpaceForTesting('C', kFree);
    std::vector<HANDLE> ended;
    Connect(kFrames, true, &ended);
    ASSERT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(u"C:\\Media\\full.mpg"), nullptr), S_OK);
    ASSERT_EQ(control->StartEncoding(), S_OK);
    IMediaControl* mc = Query<IMediaControl>(graph, IID_IMediaControl);
    IMediaEvent* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
    ASSERT_TRUE(SUCCEEDED(mc->Run()));
    // Every sample has passed the filter once both sources have delivered their last.
    ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(ended.size()), ended.data(), TRUE, 60000), WAIT_OBJECT_0);
    ENCODER_STATUS status{};
    ASSERT_EQ(control->GetStatus(&status), S_OK);
    EXPECT_LT(status.framesEncoded, kFrames) << "the run went on after the refused write";
    mc->Stop();
    std::vector<HRESULT> aborts;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // A timeout of 0 empties the queue without waiting. Reading every event, not just the first
    // abort, is what lets the count below catch a second one.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        if (code == EC_ERRORABORT)
            aborts.push_back(static_cast<HRESULT>(p1));
        events->FreeEventParams(code, p1, p2);
    }
    events->Release();
    mc->Release();
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0], HRESULT_FROM_WIN32(ERROR_DISK_FULL)) << std::hex << aborts[0];
    telvio::testing::ClearDiskFreeSpaceForTesting('C');

    const std::string path = HostPath("drive_c/Media/full.mpg");
    const auto size = std::filesystem::file_size(path);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, kFree);
    // With stderr merged in, the exact comparison also fails on any error ffprobe prints about the
    // container.
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + path + "' 2>&1"),
              "mpeg\n");
    // Here stderr is dropped, since a stream cut off by the full disk may end in a partial picture
    // that the decoder complains about.
    const auto pictures = Lines(RunCommand("ffprobe -v error -select_streams v -show_entries frame=pict_type -of "
                                           "csv=p=0 '" +
                                           path + "' 2>/dev/null"));
    EXPECT_GT(pictures.size(), 0u);
    // An upper bound, not an equality: a picture can be encoded and counted while its bytes never
    // reach the disk.
    EXPECT_LE(static_cast<std::int64_t>(pictures.size()), status.framesEncoded);
}

} // namespace
