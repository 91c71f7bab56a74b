// The AVI filters as the system installs them (the system filter module in the system folder, registered
// through its DllRegisterServer):
// RenderFile of an AVI file builds File Source -> AVI Splitter -> decoder -> Video Renderer and plays to the end;
// the capture graph builder's SetOutputFileName gives an AVI Mux and a File Writer that record a source.
#include "dshow/avifilters.h"
#include "dshow/axextend.h"
#include "dshow/control.h"
#include "dshow/evcode.h"
#include "dshow/testhooks_audio.h"
#include "graph_fixtures.h"

#include "com/objbase.h"
#include "testing/ComPtr.h"
#include "testing/Prefix.h"
#include "testing/Probe.h"
#include "testing/Screen.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

using namespace telvio::dshowtest;
using telvio::testing::ProbeStream;
using telvio::testing::RunCommand;

namespace {

using telvio::testing::Query;

// Gives the tests a prefix in which the filters are registered and COM is running, so that they
// create objects by class id as an application does.
class InstalledAviFilters : public telvio::testing::PrefixTest {
protected:
    // The prefix must exist before HostPath is used, and the registration must be done before a
    // test asks COM for a class. An ASSERT that fails here keeps the test body from running.
    void SetUp() override {
        PrefixTest::SetUp();
        std::filesystem::create_directories(HostPath("drive_c/WINDOWS/SYSTEM32"));
        // A link to the built module puts it under the system folder's path without a copy, so the
        // tests run the module as it was built.
        std::filesystem::create_symlink(DSHOW_FILTERS_PATH, HostPath("drive_c/WINDOWS/SYSTEM32/tvdshow.ax"));
        HMODULE module = LoadLibraryA("C:\\WINDOWS\\SYSTEM32\\tvdshow.ax");
        ASSERT_TRUE(module) << GetLastError();
        using Register = HRESULT (*)();
        // The cast goes through void* because GetProcAddress returns a function pointer of another
        // type.
        auto reg = reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
        ASSERT_TRUE(reg);
        ASSERT_EQ(reg(), S_OK);
        // The load was needed for the registration alone; from here on the tests reach the filters
        // through CoCreateInstance.
        FreeLibrary(module);
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    // The reverse of SetUp: COM is closed while the prefix is still there.
    void TearDown() override {
        CoUninitialize();
        PrefixTest::TearDown();
    }
    // Returns null after a recorded failure, so callers assert the result before using it. The
    // caller releases the graph.
    IGraphBuilder* NewGraph() {
        IGraphBuilder* graph = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)),
                  S_OK);
        return graph;
    }
};

// The class ids, as text, of the filters now in the graph. Two filters of one class give one
// entry, and a graph that cannot be enumerated gives an empty set.
std::set<std::string> FilterClasses(IGraphBuilder* graph) {
    std::set<std::string> classes;
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)))
        return classes;
    IBaseFilter* f = nullptr;
    // Next returns S_FALSE when no filter is left, which ends the loop.
    while (filters->Next(1, &f, nullptr) == S_OK) {
        CLSID clsid;
        if (SUCCEEDED(f->GetClassID(&clsid)))
            classes.insert(telvio::com::GuidToString(clsid));
        // Next hands over a reference with the filter, so it is released whether or not GetClassID
        // worked.
        f->Release();
    }
    filters->Release();
    return classes;
}

} // namespace

// Records the YUY2 file through the capture graph builder, then plays both files with RenderFile,
// so the splitter is tried on a foreign file as well as on one from our mux.
TEST_F(InstalledAviFilters, RenderFilePlaysToTheVideoRenderer) {
    // An MJPEG file from ffmpeg and a YUY2 file of our own mux.
    RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=0.4 -c:v mjpeg -vtag MJPG -y '" +
               HostPath("drive_c/mjpg.avi") + "' 2>&1");
    {
        HRESULT hr = S_OK;
        IGraphBuilder* graph = NewGraph();
        ASSERT_TRUE(graph);
        // Ten frames of 400000 units, that is 25 a second for 0.4 seconds, the same length as the
        // MJPEG file.
        IBaseFilter* source = AsFilter(new TestVideoSource(160, 120, 0x32595559, 10, 400000, &hr));
        IBaseFilter* mux = nullptr;
        IFileSinkFilter* sink = nullptr;
        graph->AddFilter(source, u"Source");
        ICaptureGraphBuilder2* builder = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                   reinterpret_cast<void**>(&builder)),
                  S_OK);
        ASSERT_EQ(builder->SetFiltergraph(graph), S_OK);
        // The builder creates the mux and the file writer, adds them to the graph and connects
        // them. Both returned interfaces are ours to release.
        ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u"C:\\yuy2.avi", &mux, &sink), S_OK);
        ASSERT_TRUE(mux && sink);
        auto* config = Query<IConfigAviMux>(mux, IID_IConfigAviMux);
        ASSERT_TRUE(config);
        // Asks for the old idx1 index besides the OpenDML one, for readers that know nothing else.
        EXPECT_EQ(config->SetOutputCompatibilityIndex(TRUE), S_OK);
        config->Release();
        auto* sink2 = Query<IFileSinkFilter2>(sink, IID_IFileSinkFilter2);
        ASSERT_TRUE(sink2);
        EXPECT_EQ(sink2->SetMode(AM_FILE_OVERWRITE), S_OK);
        sink2->Release();
        // The mux stands in the renderer's place, so the builder connects the source's video pin
        // to it. No pin category and no filter in between are asked for.
        ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, source, nullptr, mux), S_OK);
        auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
        auto* events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        control->Stop();
        // The writer leaves yuy2.avi for another name, so the recording is closed before it is
        // probed and played below.
        sink->SetFileName(u"C:\\_temp_.avi", nullptr);
        events->Release();
        control->Release();
        sink->Release();
        mux->Release();
        builder->Release();
        source->Release();
        graph->Release();
    }
    auto recorded = ProbeStream(HostPath("drive_c/yuy2.avi"), 0, true);
    EXPECT_EQ(recorded["nb_read_frames"], "10") << recorded["error"];
    EXPECT_EQ(recorded["codec_tag_string"], "YUY2");

    for (const char16_t* file : {u"C:\\mjpg.avi", u"C:\\yuy2.avi"}) {
        // The character after "C:\" tells the two files apart in the trace.
        SCOPED_TRACE(telvio::com::GuidToString(GUID_NULL) + (file[3] == 'm' ? " mjpg" : " yuy2"));
        IGraphBuilder* graph = NewGraph();
        ASSERT_TRUE(graph);
        ASSERT_EQ(graph->RenderFile(file, nullptr), S_OK);
        auto classes = FilterClasses(graph);
        // Only these classes are looked for. The decoder between splitter and renderer differs
        // with the file, so the set is not compared as a whole.
        EXPECT_TRUE(classes.count(telvio::com::GuidToString(CLSID_AsyncReader)));
        EXPECT_TRUE(classes.count(telvio::com::GuidToString(CLSID_AviSplitter)));
        EXPECT_TRUE(classes.count(telvio::com::GuidToString(CLSID_VideoRenderer)));
        auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
        auto* events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        control->Stop();
        events->Release();
        control->Release();
        graph->Release();
    }
}

// After a seek the renderer's window shows the frame sought: each frame of the file has its own grey level.
TEST_F(InstalledAviFilters, RendererShowsTheFrameSoughtTo) {
    {
        HRESULT hr = S_OK;
        IGraphBuilder* graph = NewGraph();
        ASSERT_TRUE(graph);
        auto* object = new TestVideoSource(160, 120, 0x32595559, 50, 400000, &hr);
        // Set before the graph runs, so that every frame is a single grey. Frame n has Y = 16 +
        // 4n, which for the last, 49, is 212 and still within video range.
        object->pin()->m_solid = true;
        IBaseFilter* source = AsFilter(object);
        graph->AddFilter(source, u"Source");
        ICaptureGraphBuilder2* builder = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                   reinterpret_cast<void**>(&builder)),
                  S_OK);
        builder->SetFiltergraph(graph);
        IBaseFilter* mux = nullptr;
        IFileSinkFilter* sink = nullptr;
        ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u"C:\\grey.avi", &mux, &sink), S_OK);
        ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, source, nullptr, mux), S_OK);
        auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
        auto* events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
        control->Stop();
        // Closes grey.avi, which RenderFile opens below.
        sink->SetFileName(u"C:\\_temp_.avi", nullptr);
        events->Release();
        control->Release();
        sink->Release();
        mux->Release();
        builder->Release();
        source->Release();
        graph->Release();
    }
    IGraphBuilder* graph = NewGraph();
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph->RenderFile(u"C:\\grey.avi", nullptr), S_OK);
    auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
    auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    auto* window = Query<IVideoWindow>(graph, IID_IVideoWindow);
    ASSERT_TRUE(control && seeking && window);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // 50 frames of 400000 units are 20000000, two seconds.
    EXPECT_EQ(duration, 50 * 400000LL);
    // The second position lies before the first, so the graph must really go back and cannot get
    // there by playing on.
    for (int frame : {30, 10}) {
        SCOPED_TRACE(frame);
        LONGLONG at = frame * 400000LL;
        ASSERT_TRUE(
            SUCCEEDED(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)));
        // The first round pauses a stopped graph, the second one that is paused already and has
        // only been moved. GetState then waits up to ten seconds for the change to finish, and the
        // pixel is read after that.
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        OAFilterState state = State_Stopped;
        EXPECT_EQ(control->GetState(10000, &state), S_OK);
        EXPECT_EQ(state, State_Paused);
        LONG left = 0, top = 0, width = 0, height = 0;
        ASSERT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
        // The middle of the window, away from its frame and caption. As the picture is one flat
        // grey, the exact point does not matter.
        COLORREF pixel = telvio::testing::ScreenPixel(left + width / 2, top + height / 2);
        // The video range of 219 steps is stretched to 255. Frame 30 gives 120 * 255 / 219 =
        // 139.7, so 140, and frame 10 gives 47. A picture two frames off would be about 9 away,
        // outside the tolerance of 4.
        int expected = static_cast<int>((4 * frame) * 255.0 / 219.0 + 0.5); // Y = 16 + 4 n, grey
        EXPECT_NEAR(GetRValue(pixel), expected, 4);
        EXPECT_NEAR(GetGValue(pixel), expected, 4);
        EXPECT_NEAR(GetBValue(pixel), expected, 4);
    }
    control->Stop();
    window->Release();
    seeking->Release();
    control->Release();
    graph->Release();
}

// A picture that leaves the graph before the renderer (here the Overlay Mixer draws it; a card's decoder does the
// same): the renderer's overlay connection carries no samples, so a pause completes without one, and the
// splitter's position is the graph's stream time since the segment's start, held while paused, in virtual time.
TEST_F(InstalledAviFilters, APictureShownBeforeTheRendererStillPausesAndHasAPosition) {
    RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=2 -c:v rawvideo -pix_fmt bgr24 -y '" +
               HostPath("drive_c/raw.avi") + "' 2>&1");
    if (!std::filesystem::exists(HostPath("drive_c/raw.avi")))
        GTEST_SKIP() << "ffmpeg made no file";
    // Switched on before the graph exists, so that its clock and the Sleep calls below run on
    // virtual time from the start.
    telvio::win32::clock::EnableVirtualTimeForTesting();
    telvio::testing::VirtualTimeDriver time;
    time.Start();
    IGraphBuilder* graph = NewGraph();
    ASSERT_TRUE(graph);
    IBaseFilter* source = nullptr;
    ASSERT_EQ(graph->AddSourceFilter(u"C:\\raw.avi", u"Source", &source), S_OK);
    IBaseFilter *splitter = nullptr, *mixer = nullptr, *renderer = nullptr;
    // The tuples hold the addresses of the three variables, so the loop fills the variables
    // themselves. They are released one by one at the end.
    for (auto [clsid, filter, name] : {std::tuple{&CLSID_AviSplitter, &splitter, u"AVI Splitter"},
                                       std::tuple{&CLSID_OverlayMixer, &mixer, u"Overlay Mixer"},
                                       std::tuple{&CLSID_VideoRenderer, &renderer, u"Video Renderer"}}) {
        ASSERT_EQ(
            CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter)),
            S_OK);
        ASSERT_EQ(graph->AddFilter(*filter, name), S_OK);
    }
    // Finds both pins by their ids and connects them with no filter in between. A pin that was
    // found is released even when the other was not, and a missing pin gives E_FAIL.
    auto connect = [&](IBaseFilter* from, const char16_t* out, IBaseFilter* to, const char16_t* in) {
        IPin *a = nullptr, *b = nullptr;
        EXPECT_EQ(from->FindPin(out, &a), S_OK);
        EXPECT_EQ(to->FindPin(in, &b), S_OK);
        const HRESULT hr = a && b ? graph->ConnectDirect(a, b, nullptr) : E_FAIL;
        if (a)
            a->Release();
        if (b)
            b->Release();
        return hr;
    };
    ASSERT_EQ(connect(source, u"Output", splitter, u"input pin"), S_OK);
    ASSERT_EQ(connect(splitter, u"Stream 00", mixer, u"Input0"), S_OK);
    ASSERT_EQ(connect(mixer, u"Output", renderer, u"In"), S_OK);

    auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
    // The mixer passes no seeking on: the splitter's pin is asked.
    IPin* stream = nullptr;
    ASSERT_EQ(splitter->FindPin(u"Stream 00", &stream), S_OK);
    auto* seeking = Query<IMediaSeeking>(stream, IID_IMediaSeeking);
    stream->Release();
    ASSERT_TRUE(control && seeking);
    // Starts from -1, so a call that leaves the value alone cannot pass for position 0.
    auto position = [&] {
        LONGLONG at = -1;
        EXPECT_EQ(seeking->GetCurrentPosition(&at), S_OK);
        return at;
    };
    constexpr LONGLONG kSecond = 10000000;
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    OAFilterState state = -1;
    // With no time allowed, S_OK means that the pause is complete already. A renderer still
    // waiting for its first sample would give an intermediate state instead.
    EXPECT_EQ(control->GetState(0, &state), S_OK) << "nothing to wait for";
    EXPECT_EQ(state, State_Paused);
    Sleep(500);
    EXPECT_EQ(position(), 0);

    ASSERT_EQ(control->Run(), S_OK);
    Sleep(800);
    ASSERT_EQ(control->Pause(), S_OK);
    const LONGLONG paused = position();
    // The 0.8 seconds run must show as 7000000 to 9000000 units; the margin leaves room for the
    // steps between Sleep and the state changes.
    EXPECT_NEAR(static_cast<double>(paused), 0.8 * kSecond, 0.1 * kSecond);
    Sleep(500);
    // Exactly equal, with no margin: half a second of paused time must add nothing.
    EXPECT_EQ(position(), paused);

    ASSERT_EQ(control->Stop(), S_OK);
    // Stopping goes back to the segment's start, which is still 0, as nothing has been sought yet.
    EXPECT_EQ(position(), 0);
    LONGLONG at = 3 * kSecond / 2;
    ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    // The position sought is reported at once, while the graph is still stopped. From here stream
    // time counts from 1.5 seconds.
    EXPECT_EQ(position(), 3 * kSecond / 2);
    ASSERT_EQ(control->Run(), S_OK);
    Sleep(200);
    // 1.5 seconds sought plus 0.2 run.
    EXPECT_NEAR(static_cast<double>(position()), 1.7 * kSecond, 0.1 * kSecond);
    // In all 0.8 seconds from 1.5 would be 2.3, past the end of the two-second file, so the
    // position must stay at the duration.
    Sleep(600);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(position(), duration) << "never past the end";

    control->Stop();
    // The graph's clock must not go while time is being moved.
    time.Stop();
    // The interfaces asked for go first, then our references to the filters. The graph holds its
    // own references to them until it is released last.
    for (IUnknown* u : std::initializer_list<IUnknown*>{seeking, control, renderer, mixer, splitter, source})
        u->Release();
    graph->Release();
}

// An 8-bit file with its colour table (ffmpeg's pal8): every picture shown is ffmpeg's decoding of it, colour for
// colour, not the indices as grey.
TEST_F(InstalledAviFilters, APalettePictureShowsItsColours) {
    const std::string host = HostPath("drive_c/pal8.avi");
    RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=0.4 -c:v rawvideo -pix_fmt pal8 -y '" +
               host + "'");
    ASSERT_TRUE(std::filesystem::exists(host));
    IGraphBuilder* graph = NewGraph();
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph->RenderFile(u"C:\\pal8.avi", nullptr), S_OK);
    auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
    auto* seeking = Query<IMediaSeeking>(graph, IID_IMediaSeeking);
    auto* video = Query<IBasicVideo>(graph, IID_IBasicVideo);
    ASSERT_TRUE(control && seeking && video);
    // The file has ten frames (0.4 seconds at 25 a second), so all three exist. Each position is
    // the frame number times 400000 units.
    for (int frame : {0, 3, 7}) {
        SCOPED_TRACE(frame);
        LONGLONG at = frame * 400000LL;
        ASSERT_TRUE(
            SUCCEEDED(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)));
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        OAFilterState state = State_Stopped;
        ASSERT_EQ(control->GetState(10000, &state), S_OK);
        LONG size = 0;
        // Without a buffer the call only reports the size needed; the second call fills a buffer
        // of that size.
        ASSERT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
        std::vector<BYTE> image(static_cast<size_t>(size));
        ASSERT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(image.data())), S_OK);
        // The image is a DIB: its header is skipped, and at 24 bits no colour table follows it. A
        // row is 64 * 3 = 192 bytes, a multiple of four, so the rows have no padding that would
        // upset the comparison.
        const std::string ours(image.begin() + sizeof(BITMAPINFOHEADER), image.end());
        // A bottom-up 24-bit picture, as the renderer keeps it.
        const std::string theirs =
            RunCommand("ffmpeg -v error -i '" + host + "' -vf 'select=eq(n\\," + std::to_string(frame) +
                       "),vflip' -frames:v 1 -pix_fmt bgr24 -f rawvideo -");
        // 9216 bytes is exactly one picture, so an empty output or an error message cannot be
        // taken for one.
        ASSERT_EQ(theirs.size(), 64u * 48 * 3);
        // Compared as a bool, so that a failure does not print the raw bytes.
        EXPECT_TRUE(ours == theirs);
    }
    control->Stop();
    video->Release();
    seeking->Release();
    control->Release();
    graph->Release();
}

// The sound formats of ffmpeg's AVIs (PCM of 24 and 32 bits and float in its extensible header and, rewritten, in
// the plain one; MS and IMA ADPCM; layer III) play through the Audio Decompressor that RenderFile puts before the
// renderer: what the renderer plays is ffmpeg's decoding of the file to 16 bits, sample for sample.
TEST_F(InstalledAviFilters, TheCommonSoundFormatsPlayAsFfmpegDecodesThem) {
    struct Case {
        const char* name;
        const char* codec;
        bool plain; // the extensible header rewritten as a plain one
    };
    const Case cases[] = {{"s24", "pcm_s24le", false},     {"s24plain", "pcm_s24le", true},
                          {"s32", "pcm_s32le", false},     {"f32", "pcm_f32le", false},
                          {"f32plain", "pcm_f32le", true}, {"msadpcm", "adpcm_ms", false},
                          {"ima", "adpcm_ima_wav", false}, {"mp3", "libmp3lame", false}};
    telvio::testing::VirtualTimeDriver time;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".avi";
        const std::string host = HostPath("drive_c/" + name);
        // The second channel is the first at half the level, so channels swapped or mixed together
        // would show in the comparison.
        RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25:duration=0.8 -f lavfi -i "
                   "'sine=frequency=440:sample_rate=44100:duration=0.8,aeval=val(0)|0.5*val(0)' -c:v rawvideo "
                   "-pix_fmt bgr24 -c:a " +
                   std::string(c.codec) + " -y '" + host + "'");
        ASSERT_TRUE(std::filesystem::exists(host));
        if (c.plain) {
            std::fstream f(host, std::ios::in | std::ios::out | std::ios::binary);
            // Stream buffer iterators read to the end without setting the stream's end flag, so
            // the same stream can still be positioned and written below.
            std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
            const size_t auds = bytes.find("auds");
            // Searched from "auds" onwards, as the video stream has a format chunk of its own
            // earlier in the file. If either name is missing, the result is npos and the check
            // stops the test.
            const size_t strf = bytes.find("strf", auds);
            ASSERT_NE(strf, std::string::npos);
            // The format data begins 8 bytes into the chunk, after id and size. 0xFE is the low
            // byte of the tag 0xFFFE, which marks an extensible header.
            ASSERT_EQ(static_cast<unsigned char>(bytes[strf + 8]), 0xFE) << "an extensible header";
            // The sub-format's tag as the format's, and no extension.
            f.seekp(static_cast<std::streamoff>(strf + 8));
            // The sub-format lies at offset 24: 18 bytes of the plain header, 2 of valid bits and
            // 4 of channel mask. Its first two bytes are the ordinary tag, 1 for PCM or 3 for
            // float.
            f.write(&bytes[strf + 8 + 24], 2);
            // Offset 16 holds the length of the extension. The chunk keeps its size, so no later
            // offset in the file moves, and the stream closes at the end of this block, before
            // RenderFile opens the file.
            f.seekp(static_cast<std::streamoff>(strf + 8 + 16));
            f.write("\0\0", 2);
        }
        const std::string played = HostPath("played.pcm");
        // The cases share this path, so the last case's sound is removed first and cannot be
        // compared again.
        std::filesystem::remove(played);
        // Set before the graph is built, so the renderer's output is recorded from its first
        // sample.
        telvio::dshow::SetAudioRecordForTesting(played);
        IGraphBuilder* graph = NewGraph();
        ASSERT_TRUE(graph);
        // Widened character by character, which is enough because the names are plain ASCII.
        const std::u16string file = u"C:\\" + std::u16string(name.begin(), name.end());
        ASSERT_EQ(graph->RenderFile(file.c_str(), nullptr), S_OK);
        EXPECT_TRUE(FilterClasses(graph).count(telvio::com::GuidToString(CLSID_AudioDecompressor)));
        EXPECT_TRUE(FilterClasses(graph).count(telvio::com::GuidToString(CLSID_AudioRender)));
        auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
        auto* events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        LONG code = 0;
        EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
        control->Stop();
        events->Release();
        control->Release();
        // The whole graph, with its audio renderer, is let go before the recorded sound is read.
        graph->Release();
        telvio::dshow::SetAudioRecordForTesting("");
        std::ifstream in(played, std::ios::binary);
        const std::string ours{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string theirs = RunCommand("ffmpeg -v error -i '" + host + "' -vn -f s16le -acodec pcm_s16le -");
        // At least half a second of 16-bit stereo, 88200 bytes, where 0.8 seconds come to about
        // 141120. Without this, two empty outputs would count as equal.
        EXPECT_GT(theirs.size(), 44100u * 2 * 2 / 2);
        // The sizes are compared on their own, so that a failure shows whether sound is missing or
        // merely different.
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
    }
}
