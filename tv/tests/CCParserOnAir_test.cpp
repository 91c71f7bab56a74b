// The parser fed by the card: METRO 3 of the default world, through the capture device's caption callback on
// the card API's reader thread, in virtual time.
#include "CCParser.h"
#include "CCTextMsg.h"
#include "CaptureDeviceFixture.h"

#include "sim/signal/World.h"

#include <functional>
#include <mutex>
#include <set>

namespace {

using namespace capturetest;

// The playback device's place: caption data goes straight to the parser, as the device passes it on.
class ParserOwner : public ICaptureDeviceOwner {
public:
    ~ParserOwner() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (typeid(*message) == typeid(CCCDataMsg)) {
            threads.insert(GetCurrentThreadId());
            parser->Receive(message);
        }
    }
    RECT GetVideoDestination() override { return {0, 0, 704, 480}; }
    CCCParser* parser = nullptr;
    std::set<DWORD> threads; // the caption thread only, so no lock
};

class Texts : public CReceiver {
public:
    ~Texts() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (typeid(*message) != typeid(CCCTextMsg))
            return;
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.push_back(static_cast<LPCSTR>(static_cast<CCCTextMsg*>(message)->GetText()));
    }
    std::vector<std::string> Get() {
        std::lock_guard<std::mutex> guard(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

class CCParserOnAir : public CaptureDeviceTest {
protected:
    bool ConstructDevice() override { return false; }
    void SetUp() override {
        CaptureDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        owner.parser = &parser;
        texts.AddToDispatcher(&parser);
        device_ = std::make_unique<CAMCaptureDevice>(manager_.get(), &owner, true);
    }
    void TearDown() override {
        time_.Stop();
        device_.reset();
        time_.Start();
        CaptureDeviceTest::TearDown();
    }
    bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds) {
        for (DWORD t = 0; t <= milliseconds; t += 100) {
            if (condition())
                return true;
            Show(100);
        }
        return condition();
    }
    CCCParser parser;
    ParserOwner owner;
    Texts texts;
};

TEST_F(CCParserOnAir, MetroThreesSentencesComeOutInOrderOnTheCaptionThread) {
    const telvio::sim::Station* metro = telvio::sim::World::Default().Find("METRO 3");
    ASSERT_NE(metro, nullptr);
    const std::vector<std::string>& sentences = metro->captions;
    ASSERT_GE(sentences.size(), 2u);
    parser.SetCCService(1);
    ASSERT_TRUE(device_->IsCCAvailable());
    StartLive();
    device_->SetSource(eTuner);
    ASSERT_EQ(device_->SetBand(2), S_OK);
    ASSERT_EQ(device_->SetChannel(3), S_OK);
    // Pop-on, roll-up and paint-on segments in turn, each "HH:MM " and a sentence; the first may be cut.
    const size_t wanted = sentences.size() + 3;
    ASSERT_TRUE(WaitFor([&] { return texts.Get().size() >= wanted; }, 40000)) << texts.Get().size();
    time_.Stop();
    device_->DestroyGraph();
    time_.Start();
    const std::vector<std::string> got = texts.Get();
    size_t k = sentences.size();
    for (size_t i = 1; i < got.size(); ++i) {
        ASSERT_GT(got[i].size(), 6u) << got[i];
        EXPECT_EQ(got[i][2], ':') << got[i];
        const std::string sentence = got[i].substr(6);
        if (k == sentences.size()) {
            for (k = 0; k < sentences.size() && sentences[k].substr(0, sentence.size()) != sentence; ++k) {
            }
            ASSERT_LT(k, sentences.size()) << "not one of the station's sentences: " << got[i];
        } else {
            k = (k + 1) % sentences.size();
        }
        // A line longer than a caption row goes out cut to 32 characters with its time.
        EXPECT_EQ(sentence, sentences[k].substr(0, 26)) << i;
    }
    ASSERT_EQ(owner.threads.size(), 1u);
    EXPECT_NE(*owner.threads.begin(), GetCurrentThreadId());
}

} // namespace
