// Pictures a downstream filter keeps after it took them: an outside filter may hold samples past its Receive and
// give them back later from a thread of its own. The card gets each sample back as soon as it is free, and a card
// left without any buffer starts again once samples come back.
#include "IntakaFixture.h"

#include "dshow/amfilter.h"
#include "dshow/amvideo.h"
#include "dshow/axextend.h"

#include <mutex>
#include <vector>

namespace {

using namespace intakatest;

// Keeps the samples it receives: every one until told to give them back, or only the one before the newest.
class KeepingPin : public CBaseInputPin {
public:
    enum class Keep { Everything, Previous };

    KeepingPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin(TEXT("keeping input"), filter, lock, phr, u"In") {}
    ~KeepingPin() override { GiveBack(); }

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        LONGLONG start = 0, stop = 0;
        IMediaSample* previous = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (sample->GetMediaTime(&start, &stop) == S_OK)
                m_frames.push_back(start);
            if (m_keep == Keep::Previous && !m_held.empty()) {
                previous = m_held.back();
                m_held.clear();
            }
            sample->AddRef();
            m_held.push_back(sample);
        }
        if (previous != nullptr)
            previous->Release();
        return S_OK;
    }
    void SetKeep(Keep keep) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_keep = keep;
    }
    // Gives every kept sample back, on the calling thread.
    void GiveBack() {
        std::vector<IMediaSample*> held;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            held.swap(m_held);
        }
        for (IMediaSample* s : held)
            s->Release();
    }
    std::vector<LONGLONG> Frames() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }
    size_t Held() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_held.size();
    }

private:
    std::mutex m_lock;
    Keep m_keep = Keep::Everything;
    std::vector<IMediaSample*> m_held;
    std::vector<LONGLONG> m_frames; // the media times (frame numbers) received
};

class KeepingSink : public CBaseFilter {
public:
    explicit KeepingSink(HRESULT* phr)
        : CBaseFilter(TEXT("Keeping Sink"), nullptr, &m_lock, GUID_NULL, phr), m_pin(this, &m_lock, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    KeepingPin& Input() { return m_pin; }

private:
    CCritSec m_lock;
    KeepingPin m_pin;
};

class Downstream : public CapturePinTest {
protected:
    void SetUp() override {
        CapturePinTest::SetUp();
        if (HasFatalFailure())
            return;
        Ptr<IAMStreamConfig> config;
        ASSERT_EQ(Query(capture_, IID_IAMStreamConfig, config.out()), S_OK);
        ASSERT_EQ(Query(capture_, IID_IAMDroppedFrames, dropped_.out()), S_OK);
        Format f(FOURCC_YUY2, 352, 240, 333667);
        ASSERT_EQ(config->SetFormat(&f.mt), S_OK);
        HRESULT hr = S_OK;
        sink_ = new KeepingSink(&hr);
        ASSERT_EQ(hr, S_OK);
        sink_->NonDelegatingAddRef();
        sinkFilter_.p = static_cast<IBaseFilter*>(sink_);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.vout()),
                  S_OK);
        ASSERT_EQ(graph_->AddFilter(filter_, u"Video Input"), S_OK);
        ASSERT_EQ(graph_->AddFilter(sinkFilter_, u"Keeping Sink"), S_OK);
        ASSERT_EQ(graph_->ConnectDirect(capture_, &sink_->Input(), nullptr), S_OK);
        ASSERT_EQ(Query(graph_, IID_IMediaControl, control_.out()), S_OK);
    }
    void TearDown() override {
        if (control_.p)
            control_->Stop();
        if (sink_)
            sink_->Input().GiveBack();
        // The graph's clock must not go while time is being moved.
        time_.Stop();
        control_.reset();
        graph_.reset();
        dropped_.reset();
        capture_.reset();
        sinkFilter_.reset();
        filter_.reset();
        time_.Start();
        IntakaTest::TearDown();
    }
    LONG Dropped() {
        LONG n = -1;
        EXPECT_EQ(dropped_->GetNumDropped(&n), S_OK);
        return n;
    }
    size_t Received() { return sink_->Input().Frames().size(); }

    Ptr<IAMDroppedFrames> dropped_;
    KeepingSink* sink_ = nullptr; // owned through sinkFilter_
    Ptr<IBaseFilter> sinkFilter_;
    Ptr<IGraphBuilder> graph_;
    Ptr<IMediaControl> control_;
};

// A sink that gives each picture back when the next one comes: every frame is captured.
TEST_F(Downstream, ASampleKeptUntilTheNextPictureCostsNoFrame) {
    sink_->Input().SetKeep(KeepingPin::Keep::Previous);
    ASSERT_EQ(control_->Run(), S_OK);
    Sleep(2000);
    ASSERT_EQ(control_->Stop(), S_OK);
    const std::vector<LONGLONG> frames = sink_->Input().Frames();
    ASSERT_GE(frames.size(), 50u);
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], frames[i - 1] + 1) << i;
    EXPECT_EQ(Dropped(), 0);
}

// A sink that keeps every picture leaves the card without buffers: nothing comes while it holds them all, and the
// capture goes on from the card's current frame once they are given back from the sink's own thread. Stopping
// with every sample still held ends at once, and the samples given back afterwards go to a stopped pool.
TEST_F(Downstream, ACardLeftWithoutBuffersGoesOnOnceTheSamplesComeBack) {
    ASSERT_EQ(control_->Run(), S_OK);
    Sleep(1000);
    const size_t pool = Received();
    ASSERT_GE(pool, 4u) << "the pool's samples, all held";
    EXPECT_EQ(sink_->Input().Held(), pool);
    Sleep(1000);
    EXPECT_EQ(Received(), pool) << "no buffer is left to the card";

    sink_->Input().GiveBack();
    Sleep(1000);
    const std::vector<LONGLONG> frames = sink_->Input().Frames();
    ASSERT_GE(frames.size(), 2 * pool) << "the samples went back to the card";
    // The frames count on from the card's counter: the ones the card had no buffer for are dropped.
    EXPECT_GE(frames[pool] - frames[pool - 1], 20);
    EXPECT_GE(Dropped(), 20);
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_GT(frames[i], frames[i - 1]) << i;

    // Held again until the card is dry, then stopped with every sample out.
    Sleep(1000);
    const DWORD start = GetTickCount();
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_LE(GetTickCount() - start, 500u);
    EXPECT_GE(sink_->Input().Held(), pool);
    sink_->Input().SetKeep(KeepingPin::Keep::Previous);
    sink_->Input().GiveBack();
    ASSERT_EQ(control_->Run(), S_OK);
    Sleep(1000);
    EXPECT_GT(Received(), frames.size() + 2 * pool) << "a new start after the samples came back";
}

} // namespace
