// The AVI source filter in a graph: a video cut list of two files played into a sink, its refusals, the audio
// pin's rate conversion and the video pin's frame skipping on quality notices.
#include "orvis/AviFileSource.h"

#include "ClipGraph.h"
#include "avi/writer.h"
#include "clistel/AudioClipElement.h"
#include "dshow/renbase.h"
#include "testing/Prefix.h"
#include "win32/file.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace telvio::dshowtest;

namespace {

using cliptest::FrameTime;
using telvio::testing::Query;

using cliptest::CellsOfYuy2;

// Gives each test two video files, a.avi of 70 frames and b.avi of 50. Their frames carry the
// file's letter and the frame number, which CellsOfYuy2 reads back, so a test can tell exactly
// which frame arrived.
class AviSourceGraph : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        CreateDirectoryA("C:\\clips", nullptr);
        ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 70, false));
        ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\b.avi", 'b', 50, false));
    }
};

TEST_F(AviSourceGraph, PlaysTheElementsOfAVideoListOneAfterAnother) {
    CClipList* list = cliptest::VideoList({{u"C:\\clips\\a.avi", 30, 60}, {u"C:\\clips\\b.avi", 0, 45}});
    HRESULT hr = S_OK;
    IBaseFilter* source = AsFilter(CAviFileSource::CreateInstance(nullptr, &hr));
    auto* clips = Query<IClipListSource>(source, IID_IClipListSource);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    ASSERT_EQ(clips->SetClipList(list, &mt), S_OK);
    // A source that already has a list refuses a second one, and refuses a plain file as well.
    EXPECT_EQ(clips->SetClipList(list, &mt), E_FAIL);
    auto* file = Query<IFileSourceFilter>(source, IID_IFileSourceFilter);
    EXPECT_EQ(file->Load(u"C:\\clips\\a.avi", nullptr), E_FAIL);
    file->Release();

    auto* sinkObject = new TestSink(&hr);
    cliptest::SinkGraph graph;
    ASSERT_EQ(graph.Connect(source, sinkObject), S_OK);
    IMediaControl* control = graph.control;
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(sinkObject->pin().WaitEnded(20000));
    // The out frame is not played: 60 - 30 frames of a.avi and 45 - 0 of b.avi make 75, and the
    // last one is number 44.
    EXPECT_EQ(sinkObject->pin().received.load(), 75);
    EXPECT_EQ(CellsOfYuy2(sinkObject->pin().first), std::make_pair('a', 30));
    EXPECT_EQ(CellsOfYuy2(sinkObject->pin().last), std::make_pair('b', 44));
    ASSERT_EQ(control->Stop(), S_OK);

    // A seek into the second element, while stopped, starts there.
    auto* seeking = Query<IMediaSeeking>(graph.out, IID_IMediaSeeking);
    // The first element fills timeline frames 0 to 29, so frame 40 lies 10 frames into the second,
    // whose in frame is 0: b.avi frame 10.
    LONGLONG at = FrameTime(40);
    ASSERT_EQ(seeking->SetPositions(&at, 1, nullptr, 0), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(sinkObject->pin().WaitEnded(20000));
    EXPECT_EQ(CellsOfYuy2(sinkObject->pin().first), std::make_pair('b', 10));
    ASSERT_EQ(control->Stop(), S_OK);
    seeking->Release();

    // The graph is taken apart before the list is withdrawn from the source, and the test's own
    // references go last.
    graph.TakeApart();
    clips->SetClipList(nullptr, &mt);
    clips->Release();
    source->Release();
    list->Release();
}

TEST_F(AviSourceGraph, AMissingFirstFileIsRefused) {
    CClipList* list = cliptest::VideoList({{u"C:\\clips\\none.avi", 0, 10}});
    HRESULT hr = S_OK;
    IBaseFilter* source = AsFilter(CAviFileSource::CreateInstance(nullptr, &hr));
    auto* clips = Query<IClipListSource>(source, IID_IClipListSource);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    // The element's file is opened while the list is being set, so a missing file shows here and
    // not at connection or play.
    EXPECT_EQ(clips->SetClipList(list, &mt), E_FAIL);
    clips->Release();
    source->Release();
    list->Release();
}

// An AVI of 16-bit stereo PCM whose sample frame i holds the 32-bit value i, in chunks of a tenth of a second.
bool WriteCountingPcmAvi(const std::string& path, int samplesPerSecond, int samples) {
    using namespace telvio::avi;
    FileSink sink;
    if (!sink.Create(path))
        return false;
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = static_cast<DWORD>(samplesPerSecond);
    // Two channels of 16 bits make 4 bytes a sample frame, just the size of one 32-bit counter
    // value.
    wf.nAvgBytesPerSec = wf.nSamplesPerSec * 4;
    wf.nBlockAlign = 4;
    wf.wBitsPerSample = 16;
    StreamFormat format;
    format.fccType = kStreamAudio;
    format.scale = 1;
    format.rate = static_cast<std::uint32_t>(samplesPerSecond);
    format.sampleSize = 4;
    format.format.resize(sizeof wf);
    std::memcpy(format.format.data(), &wf, sizeof wf);
    Writer writer(sink);
    const int stream = writer.AddStream(format);
    if (!writer.Begin())
        return false;
    // At 8000 samples a second this is 800; the last chunk is shorter if the total is not a
    // multiple of it.
    const int chunk = samplesPerSecond / 10;
    std::vector<std::uint32_t> values;
    for (int at = 0; at < samples; at += chunk) {
        values.clear();
        for (int i = at; i < std::min(samples, at + chunk); ++i)
            values.push_back(static_cast<std::uint32_t>(i));
        if (!writer.WriteChunk(stream, values.data(), values.size() * 4, true))
            return false;
    }
    return writer.Finish();
}

// The sample-frame values at the start of a buffer of the counting PCM.
std::vector<std::uint32_t> Leading(const std::vector<BYTE>& buffer, size_t count) {
    // A buffer that is too short gives a shorter vector, so the comparison fails instead of
    // reading past the end.
    std::vector<std::uint32_t> out(std::min(count, buffer.size() / 4));
    std::memcpy(out.data(), buffer.data(), out.size() * 4);
    return out;
}

// A playback rate and the counter values expected at the start of the first buffer.
struct RateCase {
    double rate;
    std::vector<std::uint32_t> leading;
};

// Since every sample frame holds its own index, the first buffer shows directly which frames were
// dropped or repeated. Each case builds a new list, source and graph, so no rate carries over.
TEST_F(AviSourceGraph, TheAudioPinConvertsTheRateByKeepingOrRepeatingBlocks) {
    // Three seconds of sound, matching the element's duration and trim of 30000000 below.
    constexpr int kRate = 8000, kSamples = 3 * kRate;
    ASSERT_TRUE(WriteCountingPcmAvi("C:\\clips\\tone.avi", kRate, kSamples));
    // At 2.0 every second frame is kept. At 1.5 two of three are: after 0 come 1 2, 4 5, 7 8,
    // while 3 and 6 are dropped. At 0.5 frames are doubled, except that 0 comes three times.
    const std::vector<RateCase> cases = {
        {1.0, {0, 1, 2, 3, 4, 5, 6}},
        {2.0, {0, 2, 4, 6, 8, 10, 12}},
        {1.5, {0, 1, 2, 4, 5, 7, 8}},
        {0.5, {0, 0, 0, 1, 1, 2, 2}},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.rate);
        HRESULT hr = S_OK;
        auto* list = new CClipList("Audio Trimora", &hr);
        // Balanced by the Release at the end of the loop.
        list->AddRef();
        list->Append(new CAudioClipElement("Audio Element", &hr, 30000000, u"C:\\clips\\tone.avi", 0, 30000000, 0,
                                           FALSE, FALSE));
        IBaseFilter* source = AsFilter(CAviFileSource::CreateInstance(nullptr, &hr));
        auto* clips = Query<IClipListSource>(source, IID_IClipListSource);
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Audio;
        ASSERT_EQ(clips->SetClipList(list, &mt), S_OK);
        auto* sinkObject = new TestSink(&hr);
        cliptest::SinkGraph graph;
        ASSERT_EQ(graph.Connect(source, sinkObject), S_OK);
        auto* seeking = Query<IMediaSeeking>(graph.out, IID_IMediaSeeking);
        ASSERT_NE(seeking, nullptr);
        EXPECT_EQ(seeking->SetRate(c.rate), S_OK);
        // The refused zero must also leave the rate set just before in force, which the buffer
        // check below would show.
        EXPECT_TRUE(FAILED(seeking->SetRate(0)));
        IMediaControl* control = graph.control;
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_TRUE(sinkObject->pin().WaitEnded(20000));
        EXPECT_EQ(Leading(sinkObject->pin().first, c.leading.size()), c.leading);
        ASSERT_EQ(control->Stop(), S_OK);
        seeking->Release();
        graph.TakeApart();
        clips->SetClipList(nullptr, &mt);
        clips->Release();
        source->Release();
        list->Release();
    }
}

constexpr GUID CLSID_CellRenderer = {0x5B3E09A4, 0x71C2, 0x4D8F, {0xA1, 0x06, 0x3F, 0x7D, 0x22, 0x9E, 0x48, 0x1B}};

// A renderer that notes the frame number of each frame it renders; paused, it holds the first.
class CellRenderer : public CBaseRenderer {
public:
    explicit CellRenderer(HRESULT* phr) : CBaseRenderer(CLSID_CellRenderer, TEXT("Cell Renderer"), nullptr, phr) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The base class calls this for each frame it renders; only the frame number is kept, not the
    // letter.
    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        frames.push_back(CellsOfYuy2(std::vector<BYTE>(data, data + sample->GetActualDataLength())).second);
        return S_OK;
    }
    std::vector<int> frames; // the streaming thread's, read after the completion
};

// The gaps between the frames rendered once the skipping set in.
std::vector<int> GapsAfterSkippingStarts(const std::vector<int>& frames) {
    // Leading steps of 1 are dropped, but after the first other step every gap is kept, so a lapse
    // in the skipping shows. Frames 0 1 2 4 6 7 give 2 2 1.
    std::vector<int> gaps;
    for (size_t i = 1; i < frames.size(); ++i)
        if (!gaps.empty() || frames[i] - frames[i - 1] != 1)
            gaps.push_back(frames[i] - frames[i - 1]);
    return gaps;
}

// Pauses the graph, sends the pin a quality notice, then plays to the end and checks the distances
// between the frames rendered.
TEST_F(AviSourceGraph, TheVideoPinSkipsFramesAsTheQualityNoticeAsks) {
    // The proportion is in thousandths: 500 asks for half the frames, 400 for two out of five,
    // which gaps of 2 and 3 in turn deliver.
    for (LONG proportion : {500, 400}) {
        SCOPED_TRACE(proportion);
        CClipList* list = cliptest::VideoList({{u"C:\\clips\\a.avi", 0, 70}});
        HRESULT hr = S_OK;
        IBaseFilter* source = AsFilter(CAviFileSource::CreateInstance(nullptr, &hr));
        auto* clips = Query<IClipListSource>(source, IID_IClipListSource);
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        ASSERT_EQ(clips->SetClipList(list, &mt), S_OK);
        auto* renderer = new CellRenderer(&hr);
        cliptest::SinkGraph graph;
        ASSERT_EQ(graph.Connect(source, renderer), S_OK);
        auto* mf = Query<IMediaFilter>(graph.graph, IID_IMediaFilter);
        // Without a clock the renderer does not wait for or drop frames by time, so the gaps come
        // from the pin alone.
        mf->SetSyncSource(nullptr);
        mf->Release();
        IMediaControl* control = graph.control;
        // Pause may return a success code before the change of state is complete; GetState then
        // waits for it.
        ASSERT_TRUE(SUCCEEDED(control->Pause()));
        OAFilterState state = 0;
        EXPECT_EQ(control->GetState(20000, &state), S_OK);
        auto* quality = Query<IQualityControl>(graph.out, IID_IQualityControl);
        ASSERT_NE(quality, nullptr);
        Quality q{};
        q.Type = Famine;
        q.Proportion = proportion;
        // Sent while paused, when frames may already be on their way; those come without gaps,
        // which is why the leading steps of 1 are ignored.
        EXPECT_EQ(quality->Notify(nullptr, q), S_OK);
        quality->Release();
        auto* events = Query<IMediaEvent>(graph.graph, IID_IMediaEvent);
        ASSERT_EQ(control->Run(), S_OK);
        LONG code = 0;
        // Must come before the frames are read, since the streaming thread fills them.
        EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
        events->Release();
        ASSERT_EQ(control->Stop(), S_OK);
        // 500: every other frame; 400: one skipped, then two, in turn.
        const std::vector<int> gaps = GapsAfterSkippingStarts(renderer->frames);
        ASSERT_GE(gaps.size(), 10u) << renderer->frames.size();
        // The last gap is left out of the pattern.
        for (size_t i = 0; i < gaps.size() - 1; ++i)
            EXPECT_EQ(gaps[i], proportion == 500 ? 2 : (i % 2 == 0 ? 2 : 3)) << i;
        // The list ends with frame 69 and at most two frames are skipped at a time, so play that
        // reached the end comes close to it.
        EXPECT_GE(renderer->frames.back(), 66);
        graph.TakeApart();
        clips->SetClipList(nullptr, &mt);
        clips->Release();
        source->Release();
        list->Release();
    }
}

} // namespace
