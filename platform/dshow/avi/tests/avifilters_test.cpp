// The AVI filters in real graphs: a synthetic source into the mux and the file writer (read back by ffprobe),
// OpenDML past 1 GB read by the splitter and ffprobe, MJPEG through the splitter and the decompressor, the
// uncompressed branch through the decompressor, seeking by the index, the colour space converter, and bad files.
#include "dshow/avifilters.h"
#include "dshow/axextend.h"
#include "graph_fixtures.h"

#include "avi/reader.h"
#include "testing/Prefix.h"
#include "testing/Probe.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace telvio::dshowtest;
using telvio::testing::ProbeStream;
using telvio::testing::RunCommand;

namespace {

// The FourCC with its first letter in the lowest byte: 0x59 'Y', 0x55 'U', 0x59 'Y', 0x32 '2'.
constexpr DWORD kYuy2 = 0x32595559;

// frameTime counts units of 100 ns: the default 333667 is 29.97 pictures a second, and the 400000
// used by other tests is 0.04 s or 25 a second. Through object a test can keep hold of the source
// itself.
IBaseFilter* NewSource(int w, int h, DWORD fourcc, long frames, REFERENCE_TIME frameTime = 333667,
                       TestVideoSource** object = nullptr) {
    HRESULT hr = S_OK;
    auto* s = new TestVideoSource(w, h, fourcc, frames, frameTime, &hr);
    if (object)
        *object = s;
    return AsFilter(s);
}

// Tests that connect a splitter with two outputs pass a major type, so that each sink is tied to
// its kind of stream.
IBaseFilter* NewSink(TestSink** object, const GUID& accept = GUID_NULL) {
    HRESULT hr = S_OK;
    *object = new TestSink(&hr);
    (*object)->pin().m_accept = accept;
    return AsFilter(*object);
}

// Takes one of the Create functions and calls it without an outer object. hr starts as S_OK
// because those functions read a failure code in it as a failed constructor.
IBaseFilter* New(CUnknown* (*create)(LPUNKNOWN, HRESULT*)) {
    HRESULT hr = S_OK;
    return AsFilter(create(nullptr, &hr));
}

// Has to come before Run: the writer opens its file on leaving Stopped, fails there without a
// name, and refuses a new name once it is running. Overwriting lets a test that loops use one name
// again. A failed ASSERT leaves only this helper, not the test that called it.
void SetFile(IBaseFilter* writer, const char16_t* name) {
    IFileSinkFilter2* sink = nullptr;
    ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(&sink)), S_OK);
    ASSERT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(name), nullptr), S_OK);
    ASSERT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
    sink->Release();
}

// Until the mux has finished the file (its frame count in the headers) or the time is up.
bool WaitForFile(const char* path, std::uint64_t frames, DWORD ms = 20000) {
    // The default of 20000 ms makes 1000 tries, 20 ms apart. Only the sleeping is counted, so slow
    // attempts to open the file make the real wait longer.
    for (DWORD waited = 0; waited < ms; waited += 20) {
        // Both objects are new in each round, because the file changes between the tries and
        // nothing read from an unfinished one may be kept.
        telvio::avi::FileSource source;
        telvio::avi::Reader reader;
        // The graph is still running here; the writer shares its file for reading, which makes
        // this look from outside possible. The frame count alone is not enough: the OpenDML index
        // and the total in the main header must be there too.
        if (source.Open(path) && reader.Open(source) && reader.indexKind() == telvio::avi::IndexKind::OpenDml &&
            reader.TotalFrames() == frames && reader.main().totalFrames > 0)
            return true;
        Sleep(20);
    }
    return false;
}

// A failed Load is seen only by a caller who passes result; the filter is returned in either case.
IBaseFilter* LoadSource(const char16_t* name, HRESULT* result = nullptr) {
    IBaseFilter* source = New(CreateFileSourceAsync);
    IFileSourceFilter* load = nullptr;
    source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load));
    HRESULT hr = load->Load(reinterpret_cast<LPCOLESTR>(name), nullptr);
    load->Release();
    if (result)
        *result = hr;
    return source;
}

class AviGraphs : public telvio::testing::PrefixTest {};

} // namespace

TEST_F(AviGraphs, SyntheticSourceThroughMuxAndWriterIsReadByFfprobe) {
    {
        // The inner block ends the graph's life before ffprobe opens the file. The other tests
        // that write a file and then examine it do the same.
        DirectGraph g;
        IBaseFilter* src = g.Add(NewSource(320, 240, kYuy2, 60));
        IBaseFilter* mux = g.Add(New(CreateAviMux));
        IBaseFilter* writer = g.Add(New(CreateFileWriter));
        SetFile(writer, u"C:\\capture.avi");
        IConfigAviMux* config = nullptr;
        ASSERT_EQ(mux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&config)), S_OK);
        // Asks the mux for the old AVI 1.0 index beside the OpenDML one.
        EXPECT_EQ(config->SetOutputCompatibilityIndex(TRUE), S_OK);
        config->Release();
        ASSERT_EQ(g.Connect(src, mux), S_OK);
        ASSERT_EQ(g.Connect(mux, writer), S_OK);
        // A connected input leaves a free one for the next stream.
        IPin* second = FindPinOf(mux, PINDIR_INPUT, 1);
        ASSERT_TRUE(second);
        second->Release();
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_TRUE(WaitForFile("C:\\capture.avi", 60));
    }
    auto v = ProbeStream(HostPath("drive_c/capture.avi"), 0, true);
    // nb_read_frames is what ffprobe counted by reading the stream, while nb_frames, used for the
    // sound below, is the number the container gives.
    EXPECT_EQ(v["nb_read_frames"], "60") << v["error"];
    EXPECT_EQ(v["codec_tag_string"], "YUY2");
    EXPECT_EQ(v["width"], "320");
    EXPECT_EQ(v["height"], "240");
    // 10000000 / 333667 is 29.97, which ffprobe reports as the fraction 30000/1001.
    EXPECT_EQ(v["r_frame_rate"], "30000/1001");
    EXPECT_TRUE(v["error"].empty()) << v["error"];
}

// Video and audio into one file, in capture order and fully interleaved.
TEST_F(AviGraphs, VideoAndAudioAreInterleaved) {
    for (InterleavingMode mode : {INTERLEAVE_CAPTURE, INTERLEAVE_FULL}) {
        SCOPED_TRACE(mode);
        {
            DirectGraph g;
            // 50 pictures of 0.04 s last 2 s, just like the 20 pieces of sound of 0.1 s, so
            // neither stream runs past the other.
            IBaseFilter* video = g.Add(NewSource(160, 120, kYuy2, 50, 400000));
            HRESULT hr = S_OK;
            IBaseFilter* audio = g.Add(AsFilter(new TestAudioSource(22050, 20, &hr)));
            IBaseFilter* mux = g.Add(New(CreateAviMux));
            IBaseFilter* writer = g.Add(New(CreateFileWriter));
            SetFile(writer, u"C:\\av.avi");
            IConfigInterleaving* interleaving = nullptr;
            ASSERT_EQ(mux->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void**>(&interleaving)), S_OK);
            ASSERT_EQ(interleaving->put_Mode(mode), S_OK);
            // The interleaving is given in units of 100 ns, so UNITS / 2 asks for stretches of
            // half a second.
            REFERENCE_TIME every = UNITS / 2, preroll = 0;
            ASSERT_EQ(interleaving->put_Interleaving(&every, &preroll), S_OK);
            interleaving->Release();
            // The video goes first: the mux offers its second input only once the first is
            // connected, and the order of the inputs is that of the streams in the file.
            ASSERT_EQ(g.Connect(video, mux, 0, 0), S_OK);
            ASSERT_EQ(g.Connect(audio, mux, 0, 1), S_OK);
            ASSERT_EQ(g.Connect(mux, writer), S_OK);
            ASSERT_EQ(g.Run(), S_OK);
            ASSERT_TRUE(WaitForFile("C:\\av.avi", 50));
        }
        auto v = ProbeStream(HostPath("drive_c/av.avi"), 0, true);
        EXPECT_EQ(v["nb_read_frames"], "50") << v["error"];
        auto a = ProbeStream(HostPath("drive_c/av.avi"), 1, false);
        EXPECT_EQ(a["codec_name"], "pcm_s16le");
        EXPECT_EQ(a["sample_rate"], "22050");
        // 20 pieces of 2205 samples make 44100.
        EXPECT_EQ(a["nb_frames"], "44100"); // two seconds
        telvio::avi::FileSource source;
        telvio::avi::Reader reader;
        ASSERT_TRUE(source.Open("C:\\av.avi"));
        ASSERT_TRUE(reader.Open(source));
        ASSERT_EQ(reader.streams().size(), 2u);
        EXPECT_EQ(reader.streams()[1].SampleCount(), 44100u);
        if (mode == INTERLEAVE_FULL) {
            // In file order: the audio of a stretch lies next to its video.
            const auto& vi = reader.streams()[0].index;
            const auto& ai = reader.streams()[1].index;
            // Counts the pictures stored before audio piece 10. That piece starts at 10 x 0.1 s =
            // 1 s, and 1 s holds 25 pictures of 0.04 s. The margin of 3 leaves room for how the
            // stretches are cut.
            std::size_t before = 0;
            for (const auto& e : vi)
                if (e.offset < ai[10].offset)
                    ++before;
            EXPECT_NEAR(static_cast<double>(before), 25.0, 3.0); // audio piece 10 is at 1 s
        }
    }
    // With the video as master stream the file ends with the video, though the audio runs longer.
    {
        DirectGraph g;
        IBaseFilter* video = g.Add(NewSource(160, 120, kYuy2, 10, 400000));
        HRESULT hr = S_OK;
        // A million pieces of 0.1 s would run for more than a day of stream time, so the file can
        // only be finished in time if the end of the video ends it.
        IBaseFilter* audio = g.Add(AsFilter(new TestAudioSource(22050, 1000000, &hr)));
        IBaseFilter* mux = g.Add(New(CreateAviMux));
        IBaseFilter* writer = g.Add(New(CreateFileWriter));
        SetFile(writer, u"C:\\master.avi");
        IConfigAviMux* config = nullptr;
        ASSERT_EQ(mux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&config)), S_OK);
        ASSERT_EQ(config->SetMasterStream(0), S_OK);
        // Starts with a value other than the expected 0, so the check shows that GetMasterStream
        // really wrote its answer.
        LONG master = -1;
        config->GetMasterStream(&master);
        EXPECT_EQ(master, 0);
        config->Release();
        ASSERT_EQ(g.Connect(video, mux, 0, 0), S_OK);
        ASSERT_EQ(g.Connect(audio, mux, 0, 1), S_OK);
        ASSERT_EQ(g.Connect(mux, writer), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_TRUE(WaitForFile("C:\\master.avi", 10));
    }
    EXPECT_EQ(ProbeStream(HostPath("drive_c/master.avi"), 0, true)["nb_read_frames"], "10");

    // The splitter gives both streams back, each on its own pin.
    DirectGraph g;
    // The loop wrote this file twice under one name; what is read here is the fully interleaved
    // one of the second pass.
    IBaseFilter* source = g.Add(LoadSource(u"C:\\av.avi"));
    IBaseFilter* splitter = g.Add(New(CreateAviSplitter));
    TestSink* videoSink = nullptr;
    TestSink* audioSink = nullptr;
    // Each sink takes one major type only, which also checks that output 0 of the splitter is the
    // video and output 1 the sound.
    IBaseFilter* videoFilter = g.Add(NewSink(&videoSink, MEDIATYPE_Video));
    IBaseFilter* audioFilter = g.Add(NewSink(&audioSink, MEDIATYPE_Audio));
    ASSERT_EQ(g.Connect(source, splitter), S_OK);
    ASSERT_EQ(g.Connect(splitter, videoFilter, 0), S_OK);
    ASSERT_EQ(g.Connect(splitter, audioFilter, 1), S_OK);
    ASSERT_EQ(g.Run(), S_OK);
    ASSERT_TRUE(videoSink->pin().WaitEnded(20000));
    ASSERT_TRUE(audioSink->pin().WaitEnded(20000));
    EXPECT_EQ(videoSink->pin().received, 50);
    // How many samples the splitter makes of the sound is left open; only the last one is
    // measured. It holds one piece of 0.1 s: 2205 samples of 4 bytes, 8820 bytes in all.
    EXPECT_GT(audioSink->pin().received, 0);
    EXPECT_EQ(audioSink->pin().last.size(), 22050u / 10 * 4);
}

// With the video as master, the sound is cut where the last picture ends, whichever stream's thread runs ahead
// (the sound's source here pushes as fast as it may, its pieces of 0.1 s): ten pictures of 0.04 s keep four
// pieces, eleven keep four and four tenths of the fifth.
TEST_F(AviGraphs, TheMasterStreamsEndCutsTheOtherStreamsThere) {
    // The sample counts follow from the length of the video at 22050 samples a second: 10 x 0.04 s
    // = 0.4 s gives 8820, and 11 x 0.04 s = 0.44 s gives 9702. The second is no multiple of the
    // 2205 samples in a piece, so a piece has to be split.
    struct Case {
        InterleavingMode mode;
        long frames;
        const char* samples;
    } cases[] = {{INTERLEAVE_CAPTURE, 10, "8820"},
                 {INTERLEAVE_CAPTURE, 11, "9702"},
                 {INTERLEAVE_FULL, 10, "8820"},
                 {INTERLEAVE_FULL, 11, "9702"}};
    for (const Case& c : cases)
        for (int run = 0; run < 3; ++run) {
            // Which stream's thread runs ahead differs from run to run, so each case is tried
            // three times; the trace names the one that failed.
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.frames << " frames, run " << run);
            {
                DirectGraph g;
                IBaseFilter* video = g.Add(NewSource(160, 120, kYuy2, c.frames, 400000));
                HRESULT hr = S_OK;
                IBaseFilter* audio = g.Add(AsFilter(new TestAudioSource(22050, 1000000, &hr)));
                IBaseFilter* mux = g.Add(New(CreateAviMux));
                IBaseFilter* writer = g.Add(New(CreateFileWriter));
                SetFile(writer, u"C:\\cut.avi");
                IConfigAviMux* config = nullptr;
                ASSERT_EQ(mux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&config)), S_OK);
                // Stream 0 is the input that gets the video below. The master is set before the
                // pins are connected and before the graph runs.
                ASSERT_EQ(config->SetMasterStream(0), S_OK);
                config->Release();
                IConfigInterleaving* interleaving = nullptr;
                ASSERT_EQ(mux->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void**>(&interleaving)), S_OK);
                ASSERT_EQ(interleaving->put_Mode(c.mode), S_OK);
                interleaving->Release();
                ASSERT_EQ(g.Connect(video, mux, 0, 0), S_OK);
                ASSERT_EQ(g.Connect(audio, mux, 0, 1), S_OK);
                ASSERT_EQ(g.Connect(mux, writer), S_OK);
                ASSERT_EQ(g.Run(), S_OK);
                ASSERT_TRUE(WaitForFile("C:\\cut.avi", static_cast<std::uint64_t>(c.frames)));
            }
            EXPECT_EQ(ProbeStream(HostPath("drive_c/cut.avi"), 0, true)["nb_read_frames"], std::to_string(c.frames));
            auto a = ProbeStream(HostPath("drive_c/cut.avi"), 1, false);
            // The count has to match exactly; one piece too many or too few would show as a
            // difference of 2205 samples.
            EXPECT_EQ(a["nb_frames"], c.samples) << a["error"];
        }
}

// A capture graph is stopped, not ended: the mux finishes the file in Stop.
TEST_F(AviGraphs, StopFinishesTheFile) {
    {
        DirectGraph g;
        // More pictures than can be delivered in the 200 ms below, so the stream does not end by
        // itself and only Stop can finish the file.
        IBaseFilter* src = g.Add(NewSource(160, 120, kYuy2, 1000000));
        IBaseFilter* mux = g.Add(New(CreateAviMux));
        IBaseFilter* writer = g.Add(New(CreateFileWriter));
        SetFile(writer, u"C:\\stopped.avi");
        ASSERT_EQ(g.Connect(src, mux), S_OK);
        ASSERT_EQ(g.Connect(mux, writer), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        Sleep(200);
        // There is no WaitForFile in this test: the file must be complete when Stop returns. The
        // mux writes its last headers during the stop, which works because the writer keeps its
        // file open after its own.
        g.Stop();
    }
    telvio::avi::FileSource source;
    telvio::avi::Reader reader;
    ASSERT_TRUE(source.Open("C:\\stopped.avi"));
    ASSERT_TRUE(reader.Open(source)) << reader.error();
    std::uint64_t frames = reader.TotalFrames();
    // How many pictures got through in 200 ms is not known beforehand, so the reader's count is
    // compared with ffprobe's. Without this check two empty results would agree as well.
    ASSERT_GT(frames, 0u);
    EXPECT_EQ(reader.indexKind(), telvio::avi::IndexKind::OpenDml);
    auto v = ProbeStream(HostPath("drive_c/stopped.avi"), 0, true);
    EXPECT_EQ(v["nb_read_frames"], std::to_string(frames)) << v["error"];
}

// Past 1 GB the mux goes on in RIFF-AVIX parts; ffprobe and our splitter read every frame.
TEST_F(AviGraphs, OpenDmlFileOfOneAndAHalfGigabytes) {
    // A picture takes 720 x 480 x 2 = 691200 bytes, and 2330 of them 1610496000. The first GiB is
    // full after about 1553 pictures, so a good part of the file lies beyond the first RIFF part.
    const long frames = 2330; // 720x480 YUY2: 1.5 GiB
    {
        DirectGraph g;
        IBaseFilter* src = g.Add(NewSource(720, 480, kYuy2, frames, 400000));
        IBaseFilter* mux = g.Add(New(CreateAviMux));
        IBaseFilter* writer = g.Add(New(CreateFileWriter));
        SetFile(writer, u"C:\\big.avi");
        ASSERT_EQ(g.Connect(src, mux), S_OK);
        ASSERT_EQ(g.Connect(mux, writer), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        // Three times the usual wait, because of the amount of data to be written.
        ASSERT_TRUE(WaitForFile("C:\\big.avi", frames, 60000));
    }
    auto v = ProbeStream(HostPath("drive_c/big.avi"), 0, true);
    EXPECT_EQ(v["nb_read_frames"], std::to_string(frames)) << v["error"];
    {
        DirectGraph g;
        IBaseFilter* source = g.Add(LoadSource(u"C:\\big.avi"));
        IBaseFilter* splitter = g.Add(New(CreateAviSplitter));
        TestSink* sink = nullptr;
        IBaseFilter* sinkFilter = g.Add(NewSink(&sink));
        ASSERT_EQ(g.Connect(source, splitter), S_OK);
        ASSERT_EQ(g.Connect(splitter, sinkFilter), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_TRUE(sink->pin().WaitEnded(60000));
        EXPECT_EQ(sink->pin().received, frames);
        // The start of each picture is taken as its number, counted from 0, so the last of 2330
        // must carry 2329. This shows that the end of the file was reached in the right place,
        // which the count alone would not.
        long last = -1;
        std::memcpy(&last, sink->pin().last.data(), sizeof last);
        EXPECT_EQ(last, frames - 1);
    }
    // Removed at once, so that 1.5 GiB do not stay on the disk for the tests that follow.
    std::remove(HostPath("drive_c/big.avi").c_str());
}

TEST_F(AviGraphs, MjpegThroughSplitterAndDecompressor) {
    // One second at 30 pictures a second gives the 30 samples expected below. The tag MJPG sets
    // the FourCC by which the stream's format is known in the AVI file.
    RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30:duration=1 -c:v mjpeg -vtag MJPG -y '" +
               HostPath("drive_c/mjpg.avi") + "' 2>&1");
    DirectGraph g;
    IBaseFilter* source = g.Add(LoadSource(u"C:\\mjpg.avi"));
    IBaseFilter* splitter = g.Add(New(CreateAviSplitter));
    IBaseFilter* decoder = g.Add(New(CreateAviDecompressor));
    TestSink* sink = nullptr;
    IBaseFilter* sinkFilter = g.Add(NewSink(&sink));
    ASSERT_EQ(g.Connect(source, splitter), S_OK);
    ASSERT_EQ(g.Connect(splitter, decoder), S_OK);
    ASSERT_EQ(g.Connect(decoder, sinkFilter), S_OK);
    // The type is read at the sink's end of the connection, so it is what the decompressor and the
    // sink agreed on. ConnectionMediaType hands out a copy, whose format block has to be freed
    // with FreeMediaType.
    IPin* in = FindPinOf(sinkFilter, PINDIR_INPUT);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    in->Release();
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    FreeMediaType(mt);
    ASSERT_EQ(g.Run(), S_OK);
    ASSERT_TRUE(sink->pin().WaitEnded(20000));
    EXPECT_EQ(sink->pin().received, 30);
    // Three bytes for each pixel: 320 x 240 x 3 = 230400.
    EXPECT_EQ(sink->pin().last.size(), 320u * 240 * 3);
}

// Seeking goes by the index: delivery starts at the key frame before the position, the frames before it preroll.
TEST_F(AviGraphs, SplitterSeeksByTheIndex) {
    {
        DirectGraph g;
        IBaseFilter* src = g.Add(NewSource(64, 48, kYuy2, 50));
        IBaseFilter* mux = g.Add(New(CreateAviMux));
        IBaseFilter* writer = g.Add(New(CreateFileWriter));
        SetFile(writer, u"C:\\seek.avi");
        ASSERT_EQ(g.Connect(src, mux), S_OK);
        ASSERT_EQ(g.Connect(mux, writer), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_TRUE(WaitForFile("C:\\seek.avi", 50));
    }
    DirectGraph g;
    IBaseFilter* source = g.Add(LoadSource(u"C:\\seek.avi"));
    IBaseFilter* splitter = g.Add(New(CreateAviSplitter));
    TestSink* sink = nullptr;
    IBaseFilter* sinkFilter = g.Add(NewSink(&sink));
    ASSERT_EQ(g.Connect(source, splitter), S_OK);
    ASSERT_EQ(g.Connect(splitter, sinkFilter), S_OK);
    // Seeking is asked of the splitter's output pin, not of the filter.
    IPin* out = FindPinOf(splitter, PINDIR_OUTPUT);
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(out->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    out->Release();
    // From here on durations and positions are frame numbers instead of units of 100 ns.
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 50);
    LONGLONG position = 20;
    // Set before Run, so the first delivery already starts there. Of the frames 0 to 49 those from
    // 20 on remain, which makes 50 - 20 = 30; the uncompressed pictures need no earlier key frame,
    // so none comes before number 20.
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_EQ(g.Run(), S_OK);
    ASSERT_TRUE(sink->pin().WaitEnded(20000));
    EXPECT_EQ(sink->pin().received, 30);
    EXPECT_EQ(sink->pin().firstMediaTime, 20);
    long first = -1;
    std::memcpy(&first, sink->pin().first.data(), sizeof first);
    EXPECT_EQ(first, 20);

    // A seek while running flushes and starts again there.
    position = 45;
    // The graph has not been stopped since the first end of stream. Frames 45 to 49 make 5; a sink
    // that had not started over with the flush would show 35.
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_TRUE(sink->pin().WaitEnded(20000));
    EXPECT_EQ(sink->pin().received, 5);
    // Released before the graph, which was declared earlier in this scope and is therefore
    // destroyed later.
    seeking->Release();
}

// The duration in frames is the stream's frame count whatever the rate, also where the length is no whole number
// of 100 ns units (61 frames at 30000/1001 last 2035366.67 of them).
TEST_F(AviGraphs, TheDurationInFramesIsTheFrameCountAtAnyRate) {
    struct Case {
        const char* rate;
        int frames;
    };
    // 7 frames at 24000/1001 last 2919583.33 units. Cut to 2919583 and turned back into frames
    // that is 6.9999992, so rounding down would give 6. As a contrast, 300 frames at 30000/1001
    // and 61 at 25 last a whole number of units, 100100000 and 24400000.
    for (const Case c : {Case{"30000/1001", 61}, Case{"30000/1001", 300}, Case{"25", 61}, Case{"24000/1001", 7}}) {
        SCOPED_TRACE(std::string(c.rate) + " " + std::to_string(c.frames));
        RunCommand(std::string("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=") + c.rate + " -frames:v " +
                   std::to_string(c.frames) + " -c:v mjpeg -vtag MJPG -y '" + HostPath("drive_c/rate.avi") + "' 2>&1");
        DirectGraph g;
        IBaseFilter* source = g.Add(LoadSource(u"C:\\rate.avi"));
        IBaseFilter* splitter = g.Add(New(CreateAviSplitter));
        ASSERT_EQ(g.Connect(source, splitter), S_OK);
        IPin* out = FindPinOf(splitter, PINDIR_OUTPUT);
        IMediaSeeking* seeking = nullptr;
        ASSERT_EQ(out->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
        out->Release();
        ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
        LONGLONG duration = 0;
        EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, c.frames);
        // No stop position has been set, so it must still be the end of the stream and give the
        // same count as the duration. The variable is used again for it.
        EXPECT_EQ(seeking->GetStopPosition(&duration), S_OK);
        EXPECT_EQ(duration, c.frames);
        seeking->Release();
    }
}

// The uncompressed recording branch: YUY2 through the AVI Decompressor to RGB, into the mux.
TEST_F(AviGraphs, Yuy2DecompressedToRgbIntoTheMux) {
    {
        DirectGraph g;
        IBaseFilter* src = g.Add(NewSource(176, 120, kYuy2, 25, 400000));
        IBaseFilter* decoder = g.Add(New(CreateAviDecompressor));
        IBaseFilter* mux = g.Add(New(CreateAviMux));
        IBaseFilter* writer = g.Add(New(CreateFileWriter));
        SetFile(writer, u"C:\\rgb.avi");
        IPin* in = nullptr;
        // Checks that the decompressor's input can be found by the identifier "In". The pin comes
        // with a reference, which is given back at once because Connect looks for the pins itself.
        ASSERT_EQ(decoder->FindPin(u"In", &in), S_OK);
        in->Release();
        ASSERT_EQ(g.Connect(src, decoder), S_OK);
        ASSERT_EQ(g.Connect(decoder, mux), S_OK);
        ASSERT_EQ(g.Connect(mux, writer), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_TRUE(WaitForFile("C:\\rgb.avi", 25));
    }
    auto v = ProbeStream(HostPath("drive_c/rgb.avi"), 0, true);
    EXPECT_EQ(v["nb_read_frames"], "25") << v["error"];
    EXPECT_EQ(v["codec_name"], "rawvideo");
    // RGB24 keeps its bytes in the order blue, green, red, which ffprobe calls bgr24.
    EXPECT_EQ(v["pix_fmt"], "bgr24");
    // 10000000 / 400000 = 25, so the frame time has come through the decompressor unchanged.
    EXPECT_EQ(v["r_frame_rate"], "25/1");
}

TEST_F(AviGraphs, ColourSpaceConverterGivesRgb32) {
    DirectGraph g;
    IBaseFilter* src = g.Add(NewSource(64, 32, kYuy2, 10));
    IBaseFilter* csc = g.Add(New(CreateColourSpaceConverter));
    TestSink* sink = nullptr;
    IBaseFilter* sinkFilter = g.Add(NewSink(&sink));
    ASSERT_EQ(g.Connect(src, csc), S_OK);
    ASSERT_EQ(g.Connect(csc, sinkFilter), S_OK);
    ASSERT_EQ(g.Run(), S_OK);
    ASSERT_TRUE(sink->pin().WaitEnded(20000));
    EXPECT_EQ(sink->pin().received, 10);
    // Four bytes for each pixel, 64 x 32 x 4 = 8192, against the two of the YUY2 that went in.
    ASSERT_EQ(sink->pin().last.size(), 64u * 32 * 4);
}

// Bad files: a clear failure at connection, or what the file holds.
TEST_F(AviGraphs, BadFiles) {
    {
        DirectGraph g;
        IBaseFilter* src = g.Add(NewSource(64, 48, kYuy2, 20));
        IBaseFilter* mux = g.Add(New(CreateAviMux));
        IBaseFilter* writer = g.Add(New(CreateFileWriter));
        SetFile(writer, u"C:\\good.avi");
        ASSERT_EQ(g.Connect(src, mux), S_OK);
        ASSERT_EQ(g.Connect(mux, writer), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_TRUE(WaitForFile("C:\\good.avi", 20));
    }
    // The sound file is read once the graph is gone and then serves as the pattern for the damaged
    // ones.
    std::vector<std::uint8_t> good;
    {
        FILE* f = std::fopen(HostPath("drive_c/good.avi").c_str(), "rb");
        ASSERT_TRUE(f);
        // An int, because EOF must stay distinct from a byte of 0xFF, which as a char could end
        // the loop early.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            good.push_back(static_cast<std::uint8_t>(c));
        std::fclose(f);
    }
    // Works on a copy and replaces every place where the four bytes occur, not just the first. The
    // length stays the same, so all offsets and chunk sizes remain right. Writing the bound as i +
    // 4 <= size also holds for data shorter than 4 bytes, where size - 4 would wrap around.
    auto patched = [&](const char* what, const char* with) {
        auto b = good;
        for (std::size_t i = 0; i + 4 <= b.size(); ++i)
            if (std::memcmp(&b[i], what, 4) == 0)
                std::memcpy(&b[i], with, 4);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        long frames; // -1: refused; 0: some
    } cases[] = {
        {"zero-length", {}, -1},
        {"wrong FourCC", patched("AVI ", "AVIQ"), -1},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() * 2 / 3), 0},
        {"index-less", patched("ix00", "JUNK"), 20},
    };
    // The truncated file keeps the first two thirds, so its header is there but its tail is
    // missing, and any number of pictures above 0 will do. In the index-less one the index chunks
    // are turned into filler of the same size; all 20 pictures must still be found.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string host = HostPath("drive_c/bad.avi");
        FILE* f = std::fopen(host.c_str(), "wb");
        ASSERT_TRUE(f);
        // The empty case has no data to write, but the file is still created with length 0.
        if (!c.bytes.empty())
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        DirectGraph g;
        // Load succeeds even for the two files that are to be refused: neither starts as a RIFF
        // file of the form "AVI ", so both are offered with the subtype GUID_NULL. The refusal is
        // therefore expected from Connect.
        IBaseFilter* source = g.Add(LoadSource(u"C:\\bad.avi"));
        IBaseFilter* splitter = g.Add(New(CreateAviSplitter));
        TestSink* sink = nullptr;
        IBaseFilter* sinkFilter = g.Add(NewSink(&sink));
        HRESULT hr = g.Connect(source, splitter);
        if (c.frames < 0) {
            EXPECT_TRUE(FAILED(hr));
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        ASSERT_EQ(g.Connect(splitter, sinkFilter), S_OK);
        ASSERT_EQ(g.Run(), S_OK);
        ASSERT_TRUE(sink->pin().WaitEnded(20000));
        // A count of 0 in the table means that the exact number is left open, and only some
        // delivery is asked for.
        if (c.frames)
            EXPECT_EQ(sink->pin().received, c.frames);
        else
            EXPECT_GT(sink->pin().received, 0);
    }
}
