// The cut-list filter in a graph: a video list played into a sink, its seeking and its refusals. In virtual time:
// the filter's second of reading ahead before a run, and its streaming, pass once the process has settled.
#include "trimora/AviClipSource.h"
#include "trimora/ClipStreamPin.h"

#include "ClipGraph.h"
#include "dshow/evcode.h"
#include "testing/Prefix.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"
#include "win32/file.h"

#include <gtest/gtest.h>

using namespace telvio::dshowtest;

namespace {

using cliptest::FrameTime;
using telvio::testing::Query;

class ClipSourceGraph : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
        time_.Start();
        CreateDirectoryA("C:\\clips", nullptr);
        ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 70, false));
        list_ = cliptest::VideoList({{u"C:\\clips\\a.avi", 30, 60}});
        HRESULT hr = S_OK;
        source_ = AsFilter(CAviClipSource::CreateInstance(nullptr, &hr));
        ASSERT_TRUE(source_);
        clips_ = Query<IClipListSource>(source_, IID_IClipListSource);
        ASSERT_TRUE(clips_);
    }
    void TearDown() override {
        if (clips_)
            clips_->Release();
        if (source_)
            source_->Release();
        if (list_)
            list_->Release();
        time_.Stop();
        PrefixTest::TearDown();
    }
    AM_MEDIA_TYPE VideoType(ULONG rate) {
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.bTemporalCompression = rate;
        return mt;
    }

    CClipList* list_ = nullptr;
    IBaseFilter* source_ = nullptr;
    IClipListSource* clips_ = nullptr;
    telvio::testing::VirtualTimeDriver time_;
};

TEST_F(ClipSourceGraph, PlaysTheListIntoASinkAndSeeksWhileStopped) {
    AM_MEDIA_TYPE mt = VideoType(29970);
    ASSERT_EQ(clips_->SetClipList(list_, &mt), S_OK);
    // One video pin only.
    EXPECT_EQ(clips_->SetClipList(list_, &mt), E_FAIL);
    IClipList* held = nullptr;
    ASSERT_EQ(clips_->GetClipList(&held), S_OK);
    EXPECT_EQ(held, static_cast<IClipList*>(list_));
    held->Release();

    HRESULT hr = S_OK;
    auto* sinkObject = new TestSink(&hr);
    cliptest::SinkGraph graph;
    ASSERT_EQ(graph.Connect(source_, sinkObject), S_OK);

    IMediaControl* control = graph.control;
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(sinkObject->pin().WaitEnded(20000));
    EXPECT_EQ(sinkObject->pin().received.load(), 30);
    // A filter that runs takes no list.
    EXPECT_EQ(clips_->SetClipList(nullptr, &mt), E_FAIL);
    ASSERT_EQ(control->Stop(), S_OK);

    // Stopped, a seek to 10 frames in starts the next run at the list's frame 10.
    auto* seeking = Query<IMediaSeeking>(graph.out, IID_IMediaSeeking);
    ASSERT_TRUE(seeking);
    LONGLONG at = FrameTime(10);
    ASSERT_EQ(seeking->SetPositions(&at, 1, nullptr, 0), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(sinkObject->pin().WaitEnded(20000));
    EXPECT_EQ(sinkObject->pin().received.load(), 20);
    ASSERT_EQ(sinkObject->pin().first.size(), static_cast<size_t>(cliptest::kWidth * cliptest::kHeight * 2));
    EXPECT_EQ(cliptest::CellsOfYuy2(sinkObject->pin().first), std::make_pair('a', 40));
    ASSERT_EQ(control->Stop(), S_OK);

    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, FrameTime(60) - FrameTime(30));
    GUID format = TIME_FORMAT_SAMPLE;
    EXPECT_EQ(seeking->SetTimeFormat(&format), S_OK);
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 29);
    // Absolute seeking (flag 1) among the flags answers S_FALSE, anything else S_OK; the flags stay.
    for (auto [asked, result] :
         {std::pair<DWORD, HRESULT>{1 | 2 | 4, S_FALSE}, {1, S_FALSE}, {2 | 4, S_OK}, {0x1000, S_OK}, {0, S_OK}}) {
        DWORD caps = asked;
        EXPECT_EQ(seeking->CheckCapabilities(&caps), result) << asked;
        EXPECT_EQ(caps, asked);
    }
    seeking->Release();
}

// The feeder hands the buffers that come back to the reader in runs, and the reader its frames to the pin in
// runs: each of several pause, run and stop rounds still delivers the whole list, the feeder and the reader
// started afresh by each pause.
TEST_F(ClipSourceGraph, EveryRunAfterAStopDeliversTheWholeList) {
    AM_MEDIA_TYPE mt = VideoType(29970);
    ASSERT_EQ(clips_->SetClipList(list_, &mt), S_OK);
    HRESULT hr = S_OK;
    auto* sinkObject = new TestSink(&hr);
    cliptest::SinkGraph graph;
    ASSERT_EQ(graph.Connect(source_, sinkObject), S_OK);
    IMediaControl* control = graph.control;
    for (int round = 0; round < 3; ++round) {
        const long before = sinkObject->pin().received.load();
        ASSERT_EQ(control->Pause(), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        EXPECT_TRUE(sinkObject->pin().WaitEnded(20000));
        EXPECT_EQ(sinkObject->pin().received.load() - before, 30) << "round " << round;
        ASSERT_EQ(control->Stop(), S_OK);
    }
}

TEST_F(ClipSourceGraph, RefusesListsItCannotPlay) {
    CClipList* bad = cliptest::VideoList({{u"C:\\clips\\none.avi", 0, 5}});
    AM_MEDIA_TYPE mt = VideoType(29970);
    EXPECT_EQ(clips_->SetClipList(bad, nullptr), E_FAIL);
    EXPECT_EQ(clips_->SetClipList(bad, &mt), E_FAIL);
    AM_MEDIA_TYPE other{};
    other.majortype = MEDIATYPE_Text;
    bad->Release();
    IClipList* none = nullptr;
    // The pin made before the refusal stays; its list is the refused one.
    EXPECT_EQ(clips_->SetClipList(list_, &other), E_FAIL);
    EXPECT_EQ(clips_->GetClipList(&none), S_OK);
    none->Release();
}

} // namespace
