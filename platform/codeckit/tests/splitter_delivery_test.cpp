// The kit's splitter delivers each output through a thread of its own: a counter file with its tone read by the
// File Source (Async) and the kit's MPEG splitter, whose video goes to a sink that holds a sample in Receive as
// a renderer does until the picture's time, and whose sound goes to a sink that takes everything.
#include "codeckit/BaseSplitter.h"
#include "codeckit/codeckit.h"
#include "codeckit_fixtures.h"
#include "dshow/avifilters.h"
#include "logging_sink.h"

#include "testing/Prefix.h"
#include "testing/Threads.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace telvio::codeckittest;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

class SplitterDelivery : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ENCODER_STATUS status{};
        ASSERT_TRUE(EncodeCounterFile(u"C:\\queue.mpg", 150, &status)); // 5 s of pictures and tone
        HRESULT hr = S_OK;
        source_ = graph_.Add(New(CreateFileSourceAsync));
        IFileSourceFilter* load = nullptr;
        source_->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load));
        ASSERT_EQ(load->Load(reinterpret_cast<LPCOLESTR>(u"C:\\queue.mpg"), nullptr), S_OK);
        load->Release();
        splitter_ = graph_.Add(New(CreateZedevMpegSplitter));
        video_ = new LoggingSink(&hr, MEDIATYPE_Video);
        audio_ = new LoggingSink(&hr, MEDIATYPE_Audio);
        graph_.Add(AsFilter(video_));
        graph_.Add(AsFilter(audio_));
        ASSERT_NO_FATAL_FAILURE(ConnectAll());
    }
    void TearDown() override {
        graph_.Stop();
        PrefixTest::TearDown();
    }
    void ConnectAll() {
        ASSERT_EQ(graph_.Connect(source_, splitter_), S_OK);
        for (auto [name, sink] : {std::pair{u"Video", video_}, std::pair{u"Audio", audio_}}) {
            IPin* out = PinOf(splitter_, name);
            ASSERT_NE(out, nullptr);
            IPin* in = NthPin(AsFilterNoRef(sink), PINDIR_INPUT);
            ASSERT_EQ(out->Connect(in, nullptr), S_OK);
            in->Release();
            out->Release();
        }
    }
    static IBaseFilter* AsFilterNoRef(CBaseFilter* f) { return static_cast<IBaseFilter*>(f); }
    // What the splitter's pin of that name holds in its queue.
    size_t Queued(const char16_t* name) {
        IPin* pin = PinOf(splitter_, name);
        if (!pin)
            return 0;
        size_t bytes = static_cast<CSplitterOutputPin*>(static_cast<CBasePin*>(pin))->QueuedBytes();
        pin->Release();
        return bytes;
    }
    HRESULT SeekVideo(REFERENCE_TIME to) {
        IPin* pin = PinOf(splitter_, u"Video");
        IMediaSeeking* seeking = nullptr;
        pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        pin->Release();
        LONGLONG current = to, stop = 0;
        HRESULT hr = seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
        seeking->Release();
        return hr;
    }
    // Breaks the splitter's input connection (its output pins go with their queues) and connects all again.
    void Reconnect() {
        IPin* in = NthPin(splitter_, PINDIR_INPUT);
        IPin* peer = nullptr;
        ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
        peer->Disconnect();
        in->Disconnect();
        peer->Release();
        in->Release();
        ASSERT_EQ(GetPinCount(), 1);
        ConnectAll();
    }
    int GetPinCount() {
        int n = 0;
        IEnumPins* pins = nullptr;
        splitter_->EnumPins(&pins);
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK) {
            ++n;
            pin->Release();
        }
        pins->Release();
        return n;
    }

    DirectGraph graph_;
    IBaseFilter* source_ = nullptr;
    IBaseFilter* splitter_ = nullptr;
    LoggingSink* video_ = nullptr;
    LoggingSink* audio_ = nullptr;
};

size_t Count(const std::string& kinds, char kind) {
    return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

TEST_F(SplitterDelivery, AVideoSinkThatHoldsASampleHoldsBackNoSound) {
    LoggingSinkPin& video = video_->pin();
    LoggingSinkPin& audio = audio_->pin();
    video.Hold(true);
    ASSERT_EQ(graph_.Run(), S_OK);
    ASSERT_TRUE(video.WaitHolding());
    // The sound goes on well past the held picture (further than the multiplex puts it behind the pictures),
    // while the pictures after it wait in the video pin's queue.
    EXPECT_TRUE(audio.WaitStart(kSecond / 2)) << "sound up to " << audio.LastStart();
    EXPECT_EQ(Count(video.Kinds(), 'D'), 1u);
    EXPECT_GT(Queued(u"Video"), 0u);

    // Let go, everything comes in stream order, the end of the stream last.
    video.Hold(false);
    ASSERT_TRUE(video.WaitEnd());
    ASSERT_TRUE(audio.WaitEnd());
    for (LoggingSinkPin* pin : {&video, &audio}) {
        const std::string kinds = pin->Kinds();
        EXPECT_EQ(Count(kinds, 'X'), 1u) << kinds;
        EXPECT_EQ(kinds.back(), 'X');
        // Pictures come in coded order; the sound's times only grow.
        REFERENCE_TIME last = -1, latest = -1;
        for (const auto& e : pin->Log())
            if (e.kind == 'D' && e.time >= 0) {
                if (pin == &audio) {
                    EXPECT_GT(e.time, last);
                }
                last = e.time;
                latest = std::max(latest, e.time);
            }
        EXPECT_GT(latest, 4 * kSecond); // the whole 5 s
    }
    EXPECT_EQ(Queued(u"Video"), 0u);
    EXPECT_EQ(Queued(u"Audio"), 0u);
}

TEST_F(SplitterDelivery, AFlushReleasesAHeldSampleAndTheNewSegmentComesBeforeTheNextData) {
    LoggingSinkPin& video = video_->pin();
    LoggingSinkPin& audio = audio_->pin();
    video.Hold(true);
    ASSERT_EQ(graph_.Run(), S_OK);
    ASSERT_TRUE(video.WaitHolding());
    ASSERT_TRUE(audio.WaitStart(kSecond / 2));
    video.Clear();
    audio.Clear();
    // The seek flushes while the video sink holds a sample and the reading thread waits for room in the video
    // queue: both let go, and nothing of the old stream arrives after the flush.
    ASSERT_EQ(SeekVideo(2 * kSecond), S_OK);
    ASSERT_TRUE(video.WaitHolding());
    ASSERT_TRUE(video.WaitAfterFlush(2));
    ASSERT_TRUE(audio.WaitAfterFlush(2));
    // The sound flows up to the flush, and a sample on its way as the flush began may still arrive; after the
    // flush the new segment comes first.
    for (LoggingSinkPin* pin : {&video, &audio}) {
        const std::string kinds = pin->Kinds();
        const size_t begin = kinds.find('F'), end = kinds.find('f');
        ASSERT_LT(begin, end) << kinds;
        EXPECT_LE(end - begin, 2u) << kinds;
        EXPECT_EQ(kinds.substr(end + 1, 2), "SD") << kinds;
        EXPECT_EQ(pin->Log()[end + 1].time, 2 * kSecond);
    }
    // Times count from the new segment's start: the first picture read lies near 2 s.
    const auto log = video.Log();
    const size_t first = video.Kinds().find('f') + 2;
    EXPECT_LT(std::abs(log[first].time), kSecond) << log[first].time;
    video.Hold(false);
    ASSERT_TRUE(video.WaitEnd());
    ASSERT_TRUE(audio.WaitEnd());
    EXPECT_EQ(Count(video.Kinds(), 'X'), 1u);
}

// Run, seek and stop again and again while a picture is held and the reading thread pushes: every stop ends
// the pins' threads (they do not pile up), a disconnection takes the pins and their queues away, and the stream
// still plays to its end afterwards.
TEST_F(SplitterDelivery, RepeatedRunSeekAndStopWhileAPictureIsHeldLeaveNoThread) {
    LoggingSinkPin& video = video_->pin();
    LoggingSinkPin& audio = audio_->pin();
    int threadsWhenStopped = -1;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        video.Hold(true);
        ASSERT_EQ(graph_.Run(), S_OK);
        ASSERT_TRUE(video.WaitHolding());
        if (round % 3 == 1) {
            EXPECT_EQ(SeekVideo((round % 5) * kSecond), S_OK);
        }
        if (round % 3 == 2) {
            EXPECT_TRUE(audio.WaitStart(kSecond / 4));
        }
        graph_.Stop();
        EXPECT_EQ(Queued(u"Video"), 0u);
        EXPECT_EQ(Queued(u"Audio"), 0u);
        if (threadsWhenStopped < 0)
            threadsWhenStopped = telvio::testing::ThreadCount();
        // A thread of the platform may take a moment to go; none stays.
        int threads = telvio::testing::ThreadCount();
        for (int i = 0; i < 3000 && threads > threadsWhenStopped; ++i) {
            Sleep(10);
            threads = telvio::testing::ThreadCount();
        }
        EXPECT_LE(threads, threadsWhenStopped);
        if (round % 4 == 3) {
            ASSERT_NO_FATAL_FAILURE(Reconnect());
        }
        video.Clear();
        audio.Clear();
        ASSERT_EQ(SeekVideo(0), S_OK);
    }
    video.Hold(false);
    ASSERT_EQ(graph_.Run(), S_OK);
    ASSERT_TRUE(video.WaitEnd());
    ASSERT_TRUE(audio.WaitEnd());
    EXPECT_GT(video.LastStart(), 4 * kSecond);
    EXPECT_GT(audio.LastStart(), 4 * kSecond);
}

} // namespace
