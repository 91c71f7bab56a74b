// The audio capture filter over wave in, in virtual time: what the Audio Renderer receives from "Line In" is the
// tuned station's tone; a recording's sound lasts from its run to its stop; without a sound card the audio input
// category is empty.
#include "DshowTest.h"
#include "MmTestMachine.h"
#include "testing/Probe.h"

#include "sim/clock/Scheduler.h"
#include "testing/Sound.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

using namespace dshowtest;
using telvio::testing::RunCommand;

namespace {

// Power of one frequency in a run of samples, normalised by the run's power (1 for a pure tone).
double ToneShare(const std::vector<std::int16_t>& s, double hz, double rate) {
    const double k = 2 * std::cos(2 * M_PI * hz / rate);
    double a = 0, b = 0, energy = 0;
    for (std::int16_t x : s) {
        const double y = x + k * a - b;
        b = a;
        a = y;
        energy += static_cast<double>(x) * x;
    }
    const double power = a * a + b * b - k * a * b;
    return energy == 0 ? 0 : power / (energy * static_cast<double>(s.size()) / 2);
}

class AudioCapture : public DshowTest {
protected:
    void TearDown() override {
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        DshowTest::TearDown();
    }
    HRESULT FirstAudioInput(IBaseFilter** filter) {
        Ptr<ICreateDevEnum> devices;
        HRESULT hr = Create(CLSID_SystemDeviceEnum, IID_ICreateDevEnum, devices.out());
        if (hr != S_OK)
            return hr;
        Ptr<IEnumMoniker> e;
        hr = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, e.out(), 0);
        if (hr != S_OK)
            return hr;
        IMoniker* m = nullptr;
        if (e->Next(1, &m, nullptr) != S_OK)
            return E_FAIL;
        Ptr<IMoniker> moniker(m);
        return moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    }
    // A graph holding the first audio input as "Line In", tuned to METRO 3, and a capture graph builder over it.
    void LineInGraph(Ptr<IBaseFilter>& capture, Ptr<IGraphBuilder>& graph, Ptr<ICaptureGraphBuilder2>& builder) {
        telvio::win32::clock::EnableVirtualTimeForTesting();
        ASSERT_TRUE(telvio::mm::testing::TuneStation("METRO 3"));
        ASSERT_EQ(FirstAudioInput(capture.out()), S_OK);
        ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
        ASSERT_EQ(graph->AddFilter(capture, u"Line In"), S_OK);
        ASSERT_EQ(Create(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2, builder.out()), S_OK);
        builder->SetFiltergraph(graph);
    }
};

TEST_F(AudioCapture, LineInCarriesTheTunedStationsTone) {
    Ptr<IBaseFilter> capture;
    Ptr<IGraphBuilder> graph;
    Ptr<ICaptureGraphBuilder2> builder;
    ASSERT_NO_FATAL_FAILURE(LineInGraph(capture, graph, builder));
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture, nullptr, nullptr), S_OK);
    Ptr<IBaseFilter> renderer;
    ASSERT_EQ(graph->FindFilterByName(u"Audio Renderer", renderer.out()), S_OK);

    Ptr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.vout());
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // Two virtual seconds, 10 ms a step, with room for the streaming threads between the steps.
    for (int i = 0; i < 200; ++i) {
        telvio::sim::AdvanceSimulatedTimeForTesting(10'000'000);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (telvio::dshow::AudioRendererPlayed(renderer).pcm.size() < 4u * 44100 &&
           std::chrono::steady_clock::now() < deadline) {
        telvio::sim::AdvanceSimulatedTimeForTesting(10'000'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(control->Stop(), S_OK);

    telvio::dshow::AudioRendererRecord played = telvio::dshow::AudioRendererPlayed(renderer);
    ASSERT_EQ(played.channels, 2);
    ASSERT_EQ(played.samplesPerSec, 44100);
    ASSERT_GE(played.pcm.size(), 4u * 44100); // a second of stereo
    EXPECT_EQ(played.firstStart, 0);
    // Left channel of the first second: METRO 3's 500 Hz and nothing else.
    std::vector<std::int16_t> left;
    for (std::size_t i = 0; i + 3 < 4u * 44100; i += 4)
        left.push_back(static_cast<std::int16_t>(played.pcm[i] | (played.pcm[i + 1] << 8)));
    EXPECT_GT(ToneShare(left, 500, 44100), 0.9);
    EXPECT_LT(ToneShare(left, 600, 44100), 0.01);
    EXPECT_NEAR(telvio::mm::testing::ZeroCrossings(left), 1000, 4);
}

// The piece being filled at the stop goes into the file with the others: 1.27 s recorded are 1.27 s of sound
// (ffprobe's count of samples), not the twelve whole pieces of 0.1 s.
TEST_F(AudioCapture, ARecordingsSoundLastsFromItsRunToItsStop) {
    Ptr<IBaseFilter> capture;
    Ptr<IGraphBuilder> graph;
    Ptr<ICaptureGraphBuilder2> builder;
    ASSERT_NO_FATAL_FAILURE(LineInGraph(capture, graph, builder));
    Ptr<IBaseFilter> mux;
    Ptr<IFileSinkFilter> sink;
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u"C:\\Media\\sound.avi", mux.out(), sink.out()), S_OK);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture, nullptr, mux), S_OK);

    Ptr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.vout());
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    {
        telvio::testing::VirtualTimeDriver time;
        time.Start();
        Sleep(1270);
        time.Stop();
    }
    ASSERT_EQ(control->Stop(), S_OK);
    sink.reset();
    mux.reset();
    builder.reset();
    control.reset();
    capture.reset();
    graph.reset();

    const std::string samples = RunCommand("ffprobe -v error -select_streams a:0 -show_entries stream=nb_frames "
                                           "-of csv=p=0 '" +
                                           HostPath("drive_c/Media/sound.avi") + "'");
    EXPECT_NEAR(std::atof(samples.c_str()), 1.27 * 44100, 1) << samples;
}

TEST_F(AudioCapture, WithoutASoundCardTheAudioInputCategoryIsEmpty) {
    telvio::testing::SetSoundCardLayout(telvio::testing::SoundCardLayout::NoCard);
    Ptr<ICreateDevEnum> devices;
    ASSERT_EQ(Create(CLSID_SystemDeviceEnum, IID_ICreateDevEnum, devices.out()), S_OK);
    IEnumMoniker* e = reinterpret_cast<IEnumMoniker*>(1);
    EXPECT_EQ(devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &e, 0), S_FALSE);
    EXPECT_EQ(e, nullptr);
    // The filter made by class id cannot run without its device.
    Ptr<IBaseFilter> capture;
    ASSERT_EQ(Create(CLSID_AudioRecord, IID_IBaseFilter, capture.out()), S_OK);
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(capture, u"Line In"), S_OK);
    Ptr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(Create(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2, builder.out()), S_OK);
    builder->SetFiltergraph(graph);
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture, nullptr, nullptr), S_OK);
    Ptr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.vout());
    EXPECT_TRUE(FAILED(control->Pause()));
    control->Stop();
}

} // namespace
