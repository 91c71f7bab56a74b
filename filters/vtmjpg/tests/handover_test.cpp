// The codec held by another program (tools/mjpgholder): the decoder asks it to give the codec up, plays when it
// answers, and graph building falls back to the AVI Decompressor when it does not answer within 5 s or has no
// watcher at all. The holder runs on its own clock, so these tests keep real time.
#include "DecoderFixture.h"
#include "PushSource.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace vtmjpgtest;

// The holder, started by this test and ended by it.
class Holder {
public:
    explicit Holder(const std::vector<std::string>& args) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<std::string> all{MJPGHOLDER_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, MJPGHOLDER_PATH, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        out_ = ::fdopen(pipeFds[0], "r");
    }
    ~Holder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_)
            std::fclose(out_);
    }
    // The holder's next line ("holding 5", "asked", ...), empty at its end.
    std::string Line() {
        char buffer[256];
        if (!out_ || !std::fgets(buffer, sizeof buffer, out_))
            return {};
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

class HandOver : public DecoderTest {
protected:
    bool VirtualTime() override { return false; }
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
    // RenderFile of the clip; how long it took in milliseconds.
    DWORD Render(HRESULT* result) {
        EXPECT_EQ(NewGraph(), S_OK);
        std::u16string file(clip_.begin(), clip_.end());
        const DWORD start = GetTickCount();
        *result = graph_->RenderFile(file.c_str(), nullptr);
        return GetTickCount() - start;
    }

    std::string clip_;
    Ptr<IBaseFilter> first_;
};

TEST_F(HandOver, AHolderThatAnswersGivesTheCodecToTheDecoder) {
    Holder holder({"--answer-after", "1000", "--seconds", "30"});
    ASSERT_EQ(holder.Line().rfind("holding", 0), 0u);
    HRESULT hr = E_FAIL;
    const DWORD took = Render(&hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_GE(took, 1000u) << "the holder answered after a second";
    EXPECT_EQ(holder.Line(), "asked");
    EXPECT_EQ(holder.Line(), "answered");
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
