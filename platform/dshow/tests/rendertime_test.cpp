// When a renderer presents its samples, in virtual time: a sample already due plays at once; a later one plays
// when the clock reaches its time, not before, also between two whole milliseconds, on the system clock and on a
// clock of the test's own that runs at half speed (asked for advises, read a bounded number of times); a stop, a
// pause or a flush while the renderer waits releases its streaming thread at once.
#include "DshowTest.h"

#include "dshow/evcode.h"
#include "dshow/source.h"
#include "testing/Sound.h"
#include "win32/clock.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

using namespace dshowtest;

namespace {

constexpr REFERENCE_TIME kMs = 10000;
constexpr LONG kRate = 8000;
constexpr LONG kBytes = kRate * 2 * 40 / 1000; // 40 ms of 16-bit mono

// 40 ms pieces stamped with the given start times: silence, or a square wave of the stream's peak.
class PcmStream : public CSourceStream {
public:
    PcmStream(HRESULT* phr, CSource* f, std::vector<REFERENCE_TIME> starts)
        : CSourceStream("pcm", phr, f, u"Output"), m_starts(std::move(starts)) {}
    HRESULT GetMediaType(CMediaType* mt) override {
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Audio);
        mt->SetSubtype(&MEDIASUBTYPE_PCM);
        mt->SetFormatType(&FORMAT_WaveFormatEx);
        WAVEFORMATEX w{WAVE_FORMAT_PCM, 1, kRate, kRate * 2, 2, 16, 0};
        mt->SetFormat(reinterpret_cast<BYTE*>(&w), sizeof w);
        mt->SetSampleSize(2);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
        ALLOCATOR_PROPERTIES req{2, kBytes, 1, 0}, actual{};
        return a->SetProperties(&req, &actual);
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        // Called once the delivery before has returned.
        const size_t n = m_fills.fetch_add(1);
        if (n >= m_starts.size())
            return S_FALSE;
        BYTE* d = nullptr;
        s->GetPointer(&d);
        for (LONG i = 0; i < kBytes / 2; ++i) {
            const std::int16_t v = static_cast<std::int16_t>(i % 2 ? -m_peak : m_peak);
            std::memcpy(d + 2 * i, &v, sizeof v);
        }
        REFERENCE_TIME t0 = m_starts[n], t1 = t0 + 40 * kMs;
        s->SetTime(&t0, &t1);
        s->SetActualDataLength(kBytes);
        return S_OK;
    }
    size_t Fills() const { return m_fills.load(); }
    void SetPeak(int peak) { m_peak = peak; }

private:
    int m_peak = 0;
    std::vector<REFERENCE_TIME> m_starts;
    std::atomic<size_t> m_fills{0};
};

class PcmSource : public CSource {
public:
    PcmSource(std::vector<REFERENCE_TIME> starts, HRESULT* phr) : CSource("pcm source", nullptr, GUID_NULL, phr) {
        m_stream = new PcmStream(phr, this, std::move(starts));
    }
    PcmStream* Stream() const { return m_stream; }

private:
    PcmStream* m_stream;
};

// An outside clock that runs at half the speed of the system clock from the moment it is made; its advises are
// the system clock's at the matching moments. It counts how often it is read.
class HalfSpeedClock : public CUnknown, public IReferenceClock {
public:
    HalfSpeedClock() : CUnknown("half-speed clock", nullptr) {
        HRESULT hr = S_OK;
        CUnknown* clock = CreateSystemClock(nullptr, &hr);
        clock->NonDelegatingAddRef();
        clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&m_system));
        clock->NonDelegatingRelease();
        m_system->GetTime(&m_origin);
    }
    ~HalfSpeedClock() override { m_system->Release(); }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IReferenceClock))
            return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetTime(REFERENCE_TIME* t) override {
        ++m_reads;
        REFERENCE_TIME system = 0;
        HRESULT hr = m_system->GetTime(&system);
        *t = m_origin + (system - m_origin) / 2;
        return hr;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT e, DWORD_PTR* cookie) override {
        return m_system->AdviseTime(m_origin + 2 * (base + stream - m_origin), 0, e, cookie);
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD_PTR cookie) override { return m_system->Unadvise(cookie); }
    long Reads() const { return m_reads.load(); }

private:
    IReferenceClock* m_system = nullptr;
    REFERENCE_TIME m_origin = 0;
    std::atomic<long> m_reads{0};
};

bool Within(std::chrono::milliseconds bound, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class RenderTimes : public DshowTest {
protected:
    void SetUp() override {
        DshowTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
    }
    void TearDown() override {
        Release();
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        DshowTest::TearDown();
    }

    // The source's samples into an Audio Renderer, on the given clock (the graph's own when null).
    void Build(std::vector<REFERENCE_TIME> starts, IReferenceClock* clock = nullptr, int peak = 0) {
        HRESULT hr = S_OK;
        m_source = new PcmSource(std::move(starts), &hr);
        m_source->Stream()->SetPeak(peak);
        Ptr<IBaseFilter> source;
        m_source->NonDelegatingQueryInterface(IID_IBaseFilter, source.vout());
        ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, m_graph.out()), S_OK);
        ASSERT_EQ(Create(CLSID_AudioRender, IID_IBaseFilter, m_renderer.out()), S_OK);
        ASSERT_EQ(m_graph->AddFilter(source, u"Source"), S_OK);
        ASSERT_EQ(m_graph->AddFilter(m_renderer, u"Renderer"), S_OK);
        Ptr<IPin> out(PinOf(source, PINDIR_OUTPUT)), in(PinOf(m_renderer, PINDIR_INPUT));
        ASSERT_EQ(m_graph->ConnectDirect(out, in, nullptr), S_OK);
        if (clock) {
            Ptr<IMediaFilter> filter;
            m_graph->QueryInterface(IID_IMediaFilter, filter.vout());
            ASSERT_EQ(filter->SetSyncSource(clock), S_OK);
        }
        m_graph->QueryInterface(IID_IMediaControl, m_control.vout());
        m_graph->QueryInterface(IID_IMediaEventEx, m_events.vout());
        // Cued: the first sample is held.
        m_control->Pause();
        OAFilterState state;
        ASSERT_EQ(m_control->GetState(5000, &state), S_OK);
    }
    // The graph goes, with the source (the graph holds the only reference to it).
    void Release() {
        if (m_control)
            m_control->Stop();
        m_control.reset();
        m_events.reset();
        m_renderer.reset();
        m_graph.reset();
        m_source = nullptr;
    }
    // Built and running, the first sample (due at the run) played.
    void StartPlaying(std::vector<REFERENCE_TIME> starts, IReferenceClock* clock = nullptr, int peak = 0) {
        ASSERT_NO_FATAL_FAILURE(Build(std::move(starts), clock, peak));
        ASSERT_EQ(m_control->Run(), S_OK);
        ASSERT_TRUE(PlayedWithin(1));
    }
    // The graph stops without the clock moving.
    void StopsAtOnce() {
        auto stopped = std::async(std::launch::async, [&] { return m_control->Stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(stopped.get(), S_OK);
    }
    LONG Played() { return telvio::dshow::AudioRendererPlayed(m_renderer).samples; }
    // Once the renderer's thread waits for a time (its own timed wait, or the system clock's worker for an
    // advise), plus a moment in which a sample played too early would show.
    void Settle() {
        EXPECT_TRUE(
            Within(std::chrono::seconds(10), [] { return telvio::win32::clock::VirtualTimeWaitersForTesting() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void Advance(REFERENCE_TIME t) { telvio::win32::clock::AdvanceVirtualTimeForTesting(t * 100); }
    bool PlayedWithin(LONG n) {
        return Within(std::chrono::seconds(10), [&] { return Played() >= n; });
    }

    PcmSource* m_source = nullptr;
    Ptr<IGraphBuilder> m_graph;
    Ptr<IBaseFilter> m_renderer;
    Ptr<IMediaControl> m_control;
    Ptr<IMediaEventEx> m_events;
};

// Each sample plays when the clock reaches its time: the first at the run (it was due), the second at 40 ms and
// not at 39.9, the third at 80.5 ms, between whole milliseconds, and not at 80. A clock at half speed reaches
// those times at twice the system's, and is read a few times a sample, not spun on.
TEST_F(RenderTimes, EachSamplePlaysWhenTheClockReachesItsTime) {
    struct Case {
        const char* name;
        bool halfSpeed;
    };
    for (const Case& c : {Case{"system clock", false}, Case{"half-speed clock", true}}) {
        SCOPED_TRACE(c.name);
        HalfSpeedClock* half = nullptr;
        Ptr<IReferenceClock> clock;
        if (c.halfSpeed) {
            half = new HalfSpeedClock;
            half->NonDelegatingQueryInterface(IID_IReferenceClock, clock.vout());
        }
        ASSERT_NO_FATAL_FAILURE(StartPlaying({0, 40 * kMs, 805 * kMs / 10}, clock));
        const REFERENCE_TIME scale = c.halfSpeed ? 2 : 1;
        Settle();
        Advance(scale * 399 * kMs / 10);
        Settle();
        EXPECT_EQ(Played(), 1);
        Advance(scale * kMs / 10);
        EXPECT_TRUE(PlayedWithin(2));
        Settle();
        Advance(scale * 40 * kMs);
        Settle();
        EXPECT_EQ(Played(), 2);
        Advance(scale * kMs / 2);
        EXPECT_TRUE(PlayedWithin(3));
        // The end follows the last sample at once.
        int completes = 0;
        EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return (completes += DrainCompletes(m_events)) > 0; }));
        if (half) {
            EXPECT_LT(half->Reads(), 40);
        }
        Release();
    }
}

// A stop, a pause or a flush while the renderer waits for a sample's time ends that wait without the clock
// moving: the stop returns, the paused renderer holds the sample (and no longer waits for a time), the flushed
// sample goes back to its source, and nothing was played early.
TEST_F(RenderTimes, StopPauseOrFlushReleasesTheWaitAtOnce) {
    enum class Action { Stop, Pause, Flush };
    for (Action action : {Action::Stop, Action::Pause, Action::Flush}) {
        SCOPED_TRACE(static_cast<int>(action));
        ASSERT_NO_FATAL_FAILURE(StartPlaying({0, 10000 * kMs}));
        Settle();
        ASSERT_EQ(m_source->Stream()->Fills(), 2u);
        switch (action) {
        case Action::Stop:
            ASSERT_NO_FATAL_FAILURE(StopsAtOnce());
            break;
        case Action::Pause: {
            ASSERT_EQ(m_control->Pause(), S_OK);
            EXPECT_TRUE(Within(std::chrono::seconds(10),
                               [] { return telvio::win32::clock::VirtualTimeWaitersForTesting() == 0; }));
            OAFilterState state;
            EXPECT_EQ(m_control->GetState(0, &state), S_OK);
            EXPECT_EQ(state, State_Paused);
            break;
        }
        case Action::Flush: {
            Ptr<IPin> in(PinOf(m_renderer, PINDIR_INPUT));
            ASSERT_EQ(in->BeginFlush(), S_OK);
            EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return m_source->Stream()->Fills() >= 3; }));
            EXPECT_EQ(in->EndFlush(), S_OK);
            break;
        }
        }
        EXPECT_EQ(Played(), 1);
        ASSERT_NO_FATAL_FAILURE(StopsAtOnce());
        Release();
    }
}

// What the renderer plays reaches the speakers through the wave-out line, at the mixer's volumes (three quarters,
// twice) and its own: while it runs, not while paused (the rest plays on when it runs again) or stopped.
TEST_F(RenderTimes, WhatPlaysIsHeardThroughTheWaveOutLine) {
    using telvio::testing::SoundSourceLevel;
    auto levelWithin = [](int level) {
        return Within(std::chrono::seconds(10), [&] { return std::abs(SoundSourceLevel("Wave Out") - level) <= 2; });
    };
    EXPECT_EQ(SoundSourceLevel("Wave Out"), 0);
    ASSERT_NO_FATAL_FAILURE(StartPlaying({0, 40 * kMs, 80 * kMs, 120 * kMs}, nullptr, 8000));
    EXPECT_TRUE(levelWithin(8000 * 9 / 16)) << SoundSourceLevel("Wave Out");

    ASSERT_EQ(m_control->Pause(), S_OK);
    EXPECT_EQ(SoundSourceLevel("Wave Out"), 0);
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_TRUE(levelWithin(8000 * 9 / 16)) << SoundSourceLevel("Wave Out");

    // The renderer's own volume, -20 dB: a tenth, from the next sample on.
    Ptr<IBasicAudio> audio;
    ASSERT_EQ(m_renderer->QueryInterface(IID_IBasicAudio, audio.vout()), S_OK);
    ASSERT_EQ(audio->put_Volume(-2000), S_OK);
    Settle();
    Advance(40 * kMs);
    ASSERT_TRUE(PlayedWithin(2));
    EXPECT_TRUE(levelWithin(800 * 9 / 16)) << SoundSourceLevel("Wave Out");

    ASSERT_NO_FATAL_FAILURE(StopsAtOnce());
    EXPECT_EQ(SoundSourceLevel("Wave Out"), 0);
}

// Each renderer hears every advance of virtual time while it lives: renderers waiting, stopped and destroyed
// while another thread keeps advancing the clock leave nothing behind that an advance would still call.
TEST_F(RenderTimes, RenderersGoWhileAnotherThreadAdvancesTime) {
    std::atomic<bool> stop{false};
    std::thread advancer([&] {
        while (!stop.load()) {
            Advance(10);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20 && !HasFatalFailure(); ++i) {
        StartPlaying({0, 10000 * kMs});
        Release();
    }
    stop = true;
    advancer.join();
}

} // namespace
