// The time-shift splitter through real graphs: the encoder filter with the time-shift output stage writes the
// growing file, the kit's time-shift source serves it back through the growing file's reader, and the
// splitter's pull pin, index and seeking are watched from the decoder and a frame sink.
#include "codeckit_fixtures.h"
#include "lagenc/TSEncoderOutputStage.h"
#include "lagline/EncoderChunk.h"
#include "lagsplit/MPEG2SplitterFilter.h"
#include "lagsplit/ZedevPullPin.h"
#include "logging_sink.h"

#include <testing/Prefix.h>
#include <win32/clock.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace telvio::codeckittest;

namespace {

constexpr LONGLONG kUnits = 10000000;

LONG STDMETHODCALLTYPE ReadFile_(BYTE* d, LONG n, void* c) {
    return static_cast<CTSGrowingFile*>(c)->Read(d, n);
}
LONGLONG STDMETHODCALLTYPE SizeFile_(void* c) {
    return static_cast<CTSGrowingFile*>(c)->GetSize();
}
LONG STDMETHODCALLTYPE SeekFile_(LONGLONG p, void* c) {
    static_cast<CTSGrowingFile*>(c)->SeekReader(p);
    return 0;
}

IBaseFilter* AsFilterRef(CBaseFilter* f) {
    return static_cast<IBaseFilter*>(f);
}

template <class T> T* Query(IUnknown* u, REFIID iid) {
    T* p = nullptr;
    u->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

// What the encoder's output callback hands on, as the builder does.
struct Recording {
    CTSGrowingFile* file;
    LONG frameRateCode;
    IMotivaTSSplitter* splitter;
    static int STDMETHODCALLTYPE OnChunk(const BYTE* data, LONG length, void* context) {
        auto* r = static_cast<Recording*>(context);
        WriteEncoderChunk(*r->file, r->frameRateCode, r->splitter, data, length);
        return 0;
    }
};

class TSSplitter : public telvio::testing::PrefixTest {
protected:
    // Encodes counter pictures (with the tone) through the time-shift encoder into the growing file.
    bool Record(const char* name, long frames, LONG frameRateCode, IMotivaTSSplitter* splitter) {
        if (file_.OpenWriter(name) != 0)
            return false;
        DirectGraph graph;
        HRESULT hr = S_OK;
        IBaseFilter* video = graph.Add(AsFilter(new CounterSource(frames, 0, &hr)));
        IBaseFilter* tone = graph.Add(AsFilter(new ToneSource(frames / 3, &hr)));
        IBaseFilter* encoder =
            graph.Add(AsFilter(CreateMotivaEncoderWithStage(nullptr, &hr, std::make_unique<CTSEncoderOutputStage>())));
        auto* control = Query<IEncoderControl>(encoder, IID_IEncoderControl);
        ENCODER_PARAMS params{};
        control->GetParameters(&params);
        params.frameRateCode = frameRateCode;
        control->SetParameters(&params);
        Recording recording{&file_, frameRateCode, splitter};
        control->SetOutputCallback(&Recording::OnChunk, &recording);
        ENCODER_STATUS status{};
        bool ok = graph.Connect(video, encoder, 0, 0) == S_OK && graph.Connect(tone, encoder, 0, 1) == S_OK &&
                  graph.Run() == S_OK;
        for (DWORD waited = 0; ok && waited < 120000; waited += 20) {
            control->GetStatus(&status);
            if (status.state == 0 && status.framesEncoded > 0)
                break;
            Sleep(20);
        }
        graph.Stop();
        frames_ = status.framesEncoded;
        control->Release();
        file_.CloseWriter();
        return ok;
    }
    IBaseFilter* Source(DirectGraph& graph, const char16_t* name) {
        HRESULT hr = S_OK;
        IBaseFilter* source = graph.Add(AsFilter(CreateTimeShiftFileSource(nullptr, &hr)));
        auto* ts = Query<ITimeShiftFileSource>(source, IID_ITimeShiftFileSource);
        ts->SetCallbacks(ReadFile_, SizeFile_, SeekFile_, &file_);
        ts->Release();
        auto* load = Query<IFileSourceFilter>(source, IID_IFileSourceFilter);
        load->Load(reinterpret_cast<LPCOLESTR>(name), nullptr);
        load->Release();
        return source;
    }
    // The growing file read back through the time-shift source into the splitter, its video through the kit's
    // decoder into a frame sink.
    void DecodeFile(DirectGraph& graph, const char* name, IBaseFilter* splitter, FrameSink** sink, IPin** video) {
        ASSERT_EQ(file_.OpenReader(name), 0);
        const std::string text(name);
        const std::u16string wide(text.begin(), text.end());
        IBaseFilter* source = Source(graph, wide.c_str());
        graph.Add(splitter);
        HRESULT hr = S_OK;
        IBaseFilter* decoder = graph.Add(AsFilter(CreateZedevMpeg2Decoder(nullptr, &hr)));
        *sink = new FrameSink(&hr);
        IBaseFilter* sinkFilter = graph.Add(AsFilter(*sink));
        ASSERT_EQ(graph.Connect(source, splitter), S_OK);
        *video = PinOf(splitter, u"Video");
        IPin* decoderIn = NthPin(decoder, PINDIR_INPUT);
        ASSERT_EQ((*video)->Connect(decoderIn, nullptr), S_OK);
        decoderIn->Release();
        IPin* xform = PinOf(decoder, u"XForm Out");
        IPin* sinkIn = NthPin(sinkFilter, PINDIR_INPUT);
        ASSERT_EQ(xform->Connect(sinkIn, nullptr), S_OK);
        sinkIn->Release();
        xform->Release();
    }
    // A file being written, four blocks long, open for reading too.
    bool BeginGrowing(const char* name, const std::vector<BYTE>& block) {
        if (file_.OpenWriter(name) != 0)
            return false;
        for (int i = 0; i < 4; ++i)
            file_.Write(block.data(), static_cast<LONG>(block.size()), 0.0);
        return file_.OpenReader(name) == 0;
    }
    std::vector<BYTE> HostBytes(const std::string& relative) const {
        std::ifstream in(HostPath(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    CTSGrowingFile file_;
    LONGLONG frames_ = 0;
};

// A pull pin that records what it is given.
class RecordingPullPin : public CZedevPullPin {
public:
    HRESULT Receive(IMediaSample* s) override {
        bytes += s->GetActualDataLength();
        ++samples;
        return S_OK;
    }
    HRESULT EndOfStream() override {
        ++ends;
        return S_OK;
    }
    void OnError(HRESULT hr) override { error = hr; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    std::atomic<LONGLONG> bytes{0};
    std::atomic<int> samples{0}, ends{0};
    std::atomic<HRESULT> error{S_OK};
};

TEST_F(TSSplitter, PullPinEndsAFileThatNeverGrewOnceAndWaitsOnAGrowingOne) {
    CreateDirectoryA("C:\\TS", nullptr);
    {
        std::ofstream out(HostPath("drive_c/TS/fixed.mpg"), std::ios::binary);
        std::vector<char> data(1000000, 'x');
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    ASSERT_EQ(file_.OpenReader("C:\\TS\\fixed.mpg"), 0);
    DirectGraph graph;
    IBaseFilter* source = Source(graph, u"C:\\TS\\fixed.mpg");
    IPin* out = NthPin(source, PINDIR_OUTPUT);
    {
        RecordingPullPin pin;
        ASSERT_EQ(pin.Connect(out, nullptr, TRUE), S_OK);
        ASSERT_EQ(pin.Active(), S_OK);
        for (int i = 0; i < 500 && pin.ends == 0; ++i)
            Sleep(10);
        Sleep(50);
        EXPECT_EQ(pin.ends, 1);
        EXPECT_EQ(pin.bytes, 1000000);
        EXPECT_EQ(pin.error, S_OK);
        pin.Inactive();
        pin.Disconnect();
    }
    file_.CloseReader();

    // Growing: 32,768 bytes every 100 ms of virtual time, read behind the writer without an end.
    telvio::win32::clock::EnableVirtualTimeForTesting();
    std::vector<BYTE> block(32768, 7);
    ASSERT_TRUE(BeginGrowing("C:\\TS\\grow.mpg", block));
    RecordingPullPin pin;
    LONGLONG bytesBeforeSeek = 0;
    ASSERT_EQ(pin.Connect(out, nullptr, TRUE), S_OK);
    // The file grows after the connection, so the pin waits where a file that never grew would end.
    file_.Write(block.data(), 32768, 0.0);
    ASSERT_EQ(pin.Active(), S_OK);
    // The worker is in place once it waits in virtual time having read what it can: every whole buffer there
    // is (from the start), or, after a seek, nothing more.
    LONGLONG readFrom = 0;
    auto settle = [&] {
        for (int i = 0; i < 2000; ++i) {
            LONGLONG available = file_.TotalFlushed() - readFrom;
            LONGLONG expected = available > 0 ? available / 65536 * 65536 : 0;
            if (telvio::win32::clock::VirtualTimeWaitersForTesting() > 0 &&
                (readFrom == 0 ? pin.bytes == expected : pin.bytes - bytesBeforeSeek == expected))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    for (int step = 0; step < 30; ++step) {
        settle();
        EXPECT_LE(pin.bytes, file_.TotalFlushed());
        file_.Write(block.data(), 32768, 0.0);
        telvio::win32::clock::AdvanceVirtualTimeForTesting(100'000'000);
    }
    settle();
    EXPECT_EQ(pin.ends, 0);
    // Every buffer waited for its last byte: what was read is the whole buffers the file held.
    EXPECT_EQ(pin.bytes, file_.TotalFlushed() / 65536 * 65536);

    // A seek beyond the length waits there, and delivers once the file reaches it.
    LONGLONG beyond = file_.TotalFlushed() + 200000;
    int before = pin.samples;
    bytesBeforeSeek = pin.bytes;
    readFrom = beyond;
    pin.Seek(beyond * kUnits, file_.TotalFlushed() * kUnits);
    settle();
    EXPECT_EQ(pin.samples, before);
    for (int step = 0; step < 12; ++step) {
        file_.Write(block.data(), 32768, 0.0);
        telvio::win32::clock::AdvanceVirtualTimeForTesting(100'000'000);
        settle();
    }
    EXPECT_GT(pin.samples, before);
    EXPECT_EQ(pin.ends, 0);
    pin.Inactive();
    pin.Disconnect();
    out->Release();
    file_.CloseReader();
    file_.CloseWriter();
}

// With the growing file's wait lent to it, the pin at the growing edge sleeps until the file holds its next
// buffer: in virtual time that never moves, every buffer still arrives as soon as its last byte is flushed,
// and a stop ends the wait at once.
TEST_F(TSSplitter, PullPinWithAGrowthWaitReadsEachBufferOnceTheFileHoldsIt) {
    CreateDirectoryA("C:\\TS", nullptr);
    telvio::win32::clock::EnableVirtualTimeForTesting();
    std::vector<BYTE> block(32768, 7);
    ASSERT_TRUE(BeginGrowing("C:\\TS\\edge.mpg", block));
    DirectGraph graph;
    IBaseFilter* source = Source(graph, u"C:\\TS\\edge.mpg");
    IPin* out = NthPin(source, PINDIR_OUTPUT);
    RecordingPullPin pin;
    pin.SetGrowthWait([](LONGLONG length, HANDLE cancel, DWORD ms,
                         void* context) { static_cast<CTSGrowingFile*>(context)->WaitForSize(length, cancel, ms); },
                      &file_);
    ASSERT_EQ(pin.Connect(out, nullptr, TRUE), S_OK);
    file_.Write(block.data(), 32768, 0.0);
    ASSERT_EQ(pin.Active(), S_OK);
    auto readsAll = [&] {
        for (int i = 0; i < 5000 && pin.bytes != file_.TotalFlushed() / 65536 * 65536; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return pin.bytes == file_.TotalFlushed() / 65536 * 65536;
    };
    for (int step = 0; step < 20; ++step) {
        ASSERT_TRUE(readsAll()) << step;
        file_.Write(block.data(), 32768, 0.0);
    }
    ASSERT_TRUE(readsAll());
    EXPECT_EQ(pin.ends, 0);
    EXPECT_EQ(pin.error, S_OK);
    // Waiting for a buffer that will not come: the stop wakes it.
    for (int i = 0; i < 5000 && telvio::win32::clock::VirtualTimeWaitersForTesting() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(telvio::win32::clock::VirtualTimeWaitersForTesting(), 0);
    pin.Inactive();
    EXPECT_EQ(telvio::win32::clock::VirtualTimeWaitersForTesting(), 0);
    pin.Disconnect();
    out->Release();
    file_.CloseReader();
    file_.CloseWriter();
}

TEST_F(TSSplitter, IndexDrivesDurationAndSeeks) {
    CreateDirectoryA("C:\\TS", nullptr);
    ASSERT_TRUE(Record("C:\\TS\\pal.mpg", 60, 3, nullptr));
    ASSERT_EQ(file_.OpenReader("C:\\TS\\pal.mpg"), 0);
    DirectGraph graph;
    IBaseFilter* source = Source(graph, u"C:\\TS\\pal.mpg");
    HRESULT hr = S_OK;
    auto* filter = new CMPEG2SplitterFilter(nullptr, &hr);
    IBaseFilter* splitter = graph.Add(AsFilter(filter));
    ASSERT_EQ(graph.Connect(source, splitter), S_OK);
    ASSERT_FLOAT_EQ(filter->GetFrameRate(), 25.0f);

    auto* index = Query<IMotivaTSSplitter>(splitter, IID_IMotivaTSSplitter);
    index->AddGopIndexEntry(0, 0);
    for (LONG k = 1; k <= 250; ++k)
        index->AddGopIndexEntry(k, k * 1000);
    EXPECT_EQ(filter->GetDuration(), 1200000000);

    IPin* video = PinOf(splitter, u"Video");
    ASSERT_NE(video, nullptr);
    auto* seeking = Query<IMediaSeeking>(video, IID_IMediaSeeking);
    ASSERT_NE(seeking, nullptr);
    LONGLONG d = 0;
    seeking->GetDuration(&d);
    EXPECT_EQ(d, 1200000000);
    struct Case {
        double seconds;
        LONGLONG byte;
    } cases[] = {{10.0, 20000}, {500.0, 250000}, {0.4, 0}, {0.5, 1000}};
    for (const Case& c : cases) {
        LONGLONG current = static_cast<LONGLONG>(c.seconds * kUnits), stop = 0;
        seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
        EXPECT_EQ(filter->RememberedPosition(), c.byte) << c.seconds;
    }
    // The same request again does not seek again.
    LONGLONG current = 10 * kUnits, stop = 0;
    seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
    index->AddGopIndexEntry(20, 777);
    index->AddGopIndexEntry(250, 250000);
    seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
    EXPECT_EQ(filter->RememberedPosition(), 20000);

    // Frames: F = 12 × 250; a seek to frame F lands on frame F - 1 (group 249).
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    seeking->GetDuration(&d);
    EXPECT_EQ(d, 3000);
    LONGLONG frame = 3000;
    seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &stop,
                          AM_SEEKING_NoPositioning);
    EXPECT_EQ(frame, 2999 * kUnits / 25);
    EXPECT_EQ(filter->RememberedPosition(), 249000);
    LONGLONG converted = 0;
    EXPECT_EQ(seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_FRAME, 4 * kUnits, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(converted, 100);
    EXPECT_EQ(seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_FRAME, 4, &TIME_FORMAT_FRAME), S_FALSE);
    // Each interface keeps the rate it is given; a seeking rate of 0 means nothing and leaves the last one.
    auto* position = Query<IMediaPosition>(video, IID_IMediaPosition);
    ASSERT_NE(position, nullptr);
    for (double r : {2.0, 0.5, -1.0, 1.0}) {
        double back = 0;
        EXPECT_EQ(seeking->SetRate(r), S_OK) << r;
        EXPECT_EQ(seeking->GetRate(&back), S_OK);
        EXPECT_EQ(back, r);
        EXPECT_EQ(position->put_Rate(r * 2), S_OK) << r;
        EXPECT_EQ(position->get_Rate(&back), S_OK);
        EXPECT_EQ(back, r * 2);
    }
    double kept = 0;
    EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
    seeking->GetRate(&kept);
    EXPECT_EQ(kept, 1.0);
    position->Release();
    seeking->Release();
    video->Release();

    // Cleared, the duration falls back to the stream's own (it stays when the bit rate gives nothing).
    index->AddGopIndexEntry(0, 0);
    EXPECT_EQ(CMPEG2SplitterFilter::IndexCount(), 0);
    index->Release();
    file_.CloseReader();
}

TEST_F(TSSplitter, ASeekToAnIndexEntryDecodesFromThatGroupAndShowsThePictureOfItsTime) {
    CreateDirectoryA("C:\\TS", nullptr);
    HRESULT hr = S_OK;
    auto* filter = new CMPEG2SplitterFilter(nullptr, &hr);
    IBaseFilter* splitter = AsFilter(filter);
    auto* index = Query<IMotivaTSSplitter>(splitter, IID_IMotivaTSSplitter);
    index->AddGopIndexEntry(0, 0);
    ASSERT_TRUE(Record("C:\\TS\\live.mpg", 340, 4, index));
    index->Release();
    ASSERT_GE(file_.IndexCount(), 25);
    EXPECT_EQ(CMPEG2SplitterFilter::IndexCount(), file_.IndexCount());
    // Every entry points at a sequence header.
    auto bytes = HostBytes("drive_c/TS/live.mpg");
    for (LONGLONG k = 1; k <= file_.IndexCount(); ++k) {
        auto at = static_cast<std::size_t>(CMPEG2SplitterFilter::IndexEntry(k));
        ASSERT_LT(at + 4, bytes.size());
        EXPECT_TRUE(bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xB3) << k;
    }

    DirectGraph graph;
    FrameSink* sinkObject = nullptr;
    IPin* video = nullptr;
    ASSERT_NO_FATAL_FAILURE(DecodeFile(graph, "C:\\TS\\live.mpg", splitter, &sinkObject, &video));
    EXPECT_NEAR(double(filter->GetDuration()) / kUnits, double(file_.IndexCount()) * 12 / 29.97, 0.01);

    auto* seeking = Query<IMediaSeeking>(video, IID_IMediaSeeking);
    LONGLONG current = 10 * kUnits, stop = 0;
    seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
    EXPECT_EQ(filter->RememberedPosition(), CMPEG2SplitterFilter::IndexEntry(24));
    ASSERT_EQ(graph.Run(), S_OK);
    for (int i = 0; i < 3000 && sinkObject->pin().Frames().size() < 5; ++i)
        Sleep(10);
    auto frames = sinkObject->pin().Frames();
    ASSERT_FALSE(frames.empty());
    // Decoding starts at the group's I picture, 288; the first picture shown is the one of 10 s.
    EXPECT_EQ(frames.front(), 299);
    graph.Stop();
    seeking->Release();
    video->Release();
    file_.CloseReader();
}

// Through the growing-file pull pin too, the sound goes on while the video sink holds a picture; a seek to an
// index entry then releases the held picture, and the first video after the new segment is the group's
// sequence header.
TEST_F(TSSplitter, WhileAPictureIsHeldTheSoundFlowsAndASeekStartsAtTheGroupsHeader) {
    CreateDirectoryA("C:\\TS", nullptr);
    HRESULT hr = S_OK;
    auto* filter = new CMPEG2SplitterFilter(nullptr, &hr);
    IBaseFilter* splitter = AsFilter(filter);
    auto* index = Query<IMotivaTSSplitter>(splitter, IID_IMotivaTSSplitter);
    index->AddGopIndexEntry(0, 0);
    ASSERT_TRUE(Record("C:\\TS\\held.mpg", 340, 4, index));
    index->Release();
    ASSERT_GE(CMPEG2SplitterFilter::IndexCount(), 25);

    ASSERT_EQ(file_.OpenReader("C:\\TS\\held.mpg"), 0);
    DirectGraph graph;
    IBaseFilter* source = Source(graph, u"C:\\TS\\held.mpg");
    graph.Add(splitter);
    auto* videoSink = new LoggingSink(&hr, MEDIATYPE_Video);
    auto* audioSink = new LoggingSink(&hr, MEDIATYPE_Audio);
    graph.Add(AsFilter(videoSink));
    graph.Add(AsFilter(audioSink));
    ASSERT_EQ(graph.Connect(source, splitter), S_OK);
    IPin* video = PinOf(splitter, u"Video");
    IPin* audio = PinOf(splitter, u"Audio");
    ASSERT_NE(audio, nullptr);
    IPin* in = NthPin(AsFilterRef(videoSink), PINDIR_INPUT);
    ASSERT_EQ(video->Connect(in, nullptr), S_OK);
    in->Release();
    in = NthPin(AsFilterRef(audioSink), PINDIR_INPUT);
    ASSERT_EQ(audio->Connect(in, nullptr), S_OK);
    in->Release();
    audio->Release();

    LoggingSinkPin& v = videoSink->pin();
    LoggingSinkPin& a = audioSink->pin();
    v.Hold(true);
    ASSERT_EQ(graph.Run(), S_OK);
    ASSERT_TRUE(v.WaitHolding());
    EXPECT_TRUE(a.WaitStart(kUnits / 2)) << "sound up to " << a.LastStart();
    v.Clear();

    auto* seeking = Query<IMediaSeeking>(video, IID_IMediaSeeking);
    LONGLONG current = 10 * kUnits, stop = 0;
    ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning), S_OK);
    EXPECT_EQ(filter->RememberedPosition(), CMPEG2SplitterFilter::IndexEntry(24));
    ASSERT_TRUE(v.WaitHolding());
    ASSERT_TRUE(v.WaitAfterFlush(2));
    const auto log = v.Log();
    const std::string kinds = v.Kinds();
    const size_t end = kinds.find('f');
    EXPECT_EQ(kinds.substr(end + 1, 2), "SD") << kinds;
    EXPECT_EQ(log[end + 1].time, 10 * kUnits);
    EXPECT_EQ(log[end + 2].head, 0x000001B3u) << std::hex << log[end + 2].head;
    v.Hold(false);
    graph.Stop();
    seeking->Release();
    video->Release();
    file_.CloseReader();
}

} // namespace

namespace {

// Program streams of an outside maker (ffmpeg's DVD and MPEG muxers, from the counter pictures) have no index:
// a seek finds the group before the time by the stream's own stamps, and the first picture shown is the one of
// the time asked, or the one just before as the stamps round.
struct OutsideCase {
    const char* name;
    const char* rate;
    double fps;
    const char* options;
};

class TSSplitterOutside : public TSSplitter, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(TSSplitterOutside, ASeekShowsThePictureOfItsTime) {
    const OutsideCase& c = GetParam();
    CreateDirectoryA("C:\\TS", nullptr);
    const long frames = static_cast<long>(6 * c.fps);
    const std::string host = HostPath("drive_c/TS/outside.mpg");
    const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 720x480 -r " + std::string(c.rate) +
                                " -i - " + c.options + " '" + host + "'";
    {
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "w"), pclose);
        ASSERT_TRUE(pipe);
        std::vector<BYTE> picture(static_cast<size_t>(kWidth) * kHeight * 2);
        for (long n = 0; n < frames; ++n) {
            CounterVideoPin::Draw(picture.data(), n);
            ASSERT_EQ(fwrite(picture.data(), 1, picture.size(), pipe.get()), picture.size());
        }
        ASSERT_EQ(pclose(pipe.release()), 0);
    }
    HRESULT hr = S_OK;
    auto* filter = new CMPEG2SplitterFilter(nullptr, &hr);
    IBaseFilter* splitter = AsFilter(filter);
    auto* index = Query<IMotivaTSSplitter>(splitter, IID_IMotivaTSSplitter);
    index->AddGopIndexEntry(0, 0);
    index->Release();
    DirectGraph graph;
    FrameSink* sinkObject = nullptr;
    IPin* video = nullptr;
    ASSERT_NO_FATAL_FAILURE(DecodeFile(graph, "C:\\TS\\outside.mpg", splitter, &sinkObject, &video));
    auto* seeking = Query<IMediaSeeking>(video, IID_IMediaSeeking);
    for (double seconds : {1.0, 2.0, 3.0, 4.5}) {
        SCOPED_TRACE(seconds);
        const size_t before = sinkObject->pin().Frames().size();
        LONGLONG current = static_cast<LONGLONG>(seconds * kUnits), stop = 0;
        ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning),
                  S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        for (int i = 0; i < 3000 && sinkObject->pin().Frames().size() < before + 3; ++i)
            Sleep(10);
        graph.Stop();
        auto shown = sinkObject->pin().Frames();
        ASSERT_GT(shown.size(), before);
        const long target = static_cast<long>(seconds * c.fps + 1e-6);
        EXPECT_LE(shown[before], target);
        EXPECT_GE(shown[before], target - 1);
    }
    seeking->Release();
    video->Release();
    file_.CloseReader();
}

void PrintTo(const OutsideCase& c, std::ostream* os) {
    *os << c.name;
}

const OutsideCase kOutside[] = {
    {"vob_pal", "25", 25.0, "-c:v mpeg2video -b:v 1500k -g 12 -f vob"},
    {"vob_ntsc", "30000/1001", 30000.0 / 1001, "-c:v mpeg2video -b:v 1500k -g 15 -f vob"},
    {"mpeg_pal", "25", 25.0, "-c:v mpeg2video -b:v 1500k -g 12 -bf 2 -f mpeg"},
    {"mpeg_ntsc", "30000/1001", 30000.0 / 1001, "-c:v mpeg2video -b:v 1500k -g 15 -bf 2 -f mpeg"},
};

INSTANTIATE_TEST_SUITE_P(Streams, TSSplitterOutside, ::testing::ValuesIn(kOutside),
                         [](const ::testing::TestParamInfo<OutsideCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
