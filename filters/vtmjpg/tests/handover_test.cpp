// The codec held by another program (tools/mjpgholder): the decoder asks it to give the codec up, plays when it
// answers, and graph building falls back to the AVI Decompressor when it does not answer within 5 s or has no
// watcher at all. This process runs in virtual time, so the 5 s pass as soon as everything here waits; the
// holder runs on its own clock, so where it answers, this test tells it when.
#include "DecoderFixture.h"
#include "PushSource.h"

#include "testing/CodecHolder.h"

#include <thread>

namespace {

using namespace vtmjpgtest;

// The holder, started by this test and ended by it.
class Holder : public telvio::testing::CodecHolder {
public:
    explicit Holder(const std::vector<std::string>& args) : CodecHolder(MJPGHOLDER_PATH, args) {}
};

class HandOver : public DecoderTest {
protected:
    void SetUp() override {
        DecoderTest::SetUp();
        if (HasFatalFailure())
            return;
        clip_ = StationClip("station.avi");
        // This process attaches the card API first, as the program that plays would.
        ASSERT_EQ(
            CoCreateInstance(CLSID_MJPEGDecoderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, first_.vout()),
            S_OK);
    }
    void TearDown() override {
        first_.reset();
        DecoderTest::TearDown();
    }
    // RenderFile of the clip; how long it took in (virtual) milliseconds. Graph building only waits (for the
    // tuner, for the holder's answer), so time moves on in coarse steps meanwhile.
    DWORD Render(HRESULT* result) {
        EXPECT_EQ(NewGraph(), S_OK);
        std::u16string file(clip_.begin(), clip_.end());
        time_.Stop();
        renderTime_.Start();
        const DWORD start = GetTickCount();
        *result = graph_->RenderFile(file.c_str(), nullptr);
        const DWORD took = GetTickCount() - start;
        renderTime_.Stop();
        time_.Start();
        return took;
    }
    static telvio::testing::VirtualTimeDriverOptions CoarseSteps() {
        telvio::testing::VirtualTimeDriverOptions o;
        o.stepNanoseconds = 10'000'000;
        o.onlyWhileWaited = true;
        return o;
    }

    std::string clip_;
    Ptr<IBaseFilter> first_;
    TimeDriver renderTime_{CoarseSteps()};
};

TEST_F(HandOver, AHolderThatAnswersGivesTheCodecToTheDecoder) {
    Holder holder({"--answer-when-told", "--seconds", "30"});
    ASSERT_EQ(holder.Line().rfind("holding", 0), 0u);
    // The holder answers a second after it was asked. Time stands still from the moment it is told until it
    // has answered: the other process's part takes no virtual time, so the request's 5 s cannot run out on a
    // busy machine.
    std::string asked, answered;
    std::thread answering([&] {
        asked = holder.Line();
        if (asked != "asked")
            return;
        Sleep(1000);
        renderTime_.Stop();
        if (holder.Tell())
            answered = holder.Line();
        renderTime_.Start();
    });
    HRESULT hr = E_FAIL;
    const DWORD took = Render(&hr);
    answering.join();
    ASSERT_EQ(hr, S_OK);
    EXPECT_GE(took, 1000u) << "the holder answered after a second";
    EXPECT_EQ(asked, "asked");
    EXPECT_EQ(answered, "answered");
    EXPECT_TRUE(HasFilter("Veltrane MJPEG Video Decoder")) << Dump();
    EXPECT_FALSE(HasFilter("AVI Decompressor")) << Dump();
    // The decoder plays: frames reach the codec.
    Ptr<IBaseFilter> decoder(FindDecoder());
    ASSERT_NE(decoder.p, nullptr);
    const DWORD context = DecoderContext(decoder);
    ASSERT_NE(context, 0u);
    ASSERT_EQ(control_->Run(), S_OK);
    Sleep(500);
    EXPECT_GT(Statistics(context).QueueRequests, 0u);
    decoder.reset();
}

TEST_F(HandOver, AHolderThatNeverAnswersLeavesTheFileToTheAviDecompressorAfterFiveSeconds) {
    Holder holder({"--never", "--seconds", "30"});
    ASSERT_EQ(holder.Line().rfind("holding", 0), 0u);
    HRESULT hr = E_FAIL;
    const DWORD took = Render(&hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_GE(took, 5000u);
    EXPECT_LT(took, 9000u) << "one request only";
    EXPECT_EQ(holder.Line(), "asked");
    EXPECT_TRUE(HasFilter("AVI Decompressor")) << Dump();
    EXPECT_FALSE(HasFilter("Veltrane MJPEG Video Decoder")) << Dump();
}

TEST_F(HandOver, WithoutAWatcherTheRequestGivesUpAtOnce) {
    Holder holder({"--no-watcher", "--seconds", "30"});
    ASSERT_EQ(holder.Line().rfind("holding", 0), 0u);
    HRESULT hr = E_FAIL;
    const DWORD took = Render(&hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_LT(took, 2500u) << "no wait for an answer";
    EXPECT_TRUE(HasFilter("AVI Decompressor")) << Dump();
    EXPECT_FALSE(HasFilter("Veltrane MJPEG Video Decoder")) << Dump();
}

} // namespace
