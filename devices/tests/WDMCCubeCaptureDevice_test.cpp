// The WDM capture device over the Nubis fixtures in a real graph: the live graph it builds, the crossbar routes
// of each source, the tuner, picture attributes and formats, and a recording whose length comes from the
// (virtual) clock, with the new picture size completed by the WDM proxy loaded from the system folder.
#include "DshowTest.h"
#include "NubisInterfaces.h"
#include "WDMCCubeCaptureDevice.h"

#include "win32/clock.h"
#include "win32/paths.h"

#include <cmath>
#include <cstring>
#include <string>

using namespace dshowtest;

namespace {

// Fixture for tests that need the Nubis filters registered and the WDM proxy reachable in the
// system folder before a device builds its graph. The static helpers look at the graph through the
// manager, so a test can check the result of a device call without asking the device itself.
class WdmDevice : public DshowTest {
protected:
    void SetUp() override {
        DshowTest::SetUp();
        ASSERT_EQ(RegisterModule("C:\\Media\\nubis.ax", NUBIS_FIXTURES_PATH), S_OK);
        // The proxy has to sit in the system folder, so the folder is created first; the result is
        // ignored because the folder may already be there. Any link result except Failed is
        // accepted.
        char system[MAX_PATH] = {};
        GetSystemDirectoryA(system, sizeof system);
        CreateDirectoryA(system, nullptr);
        proxyPath = std::string(system) + "\\kswdmcap.ax";
        ASSERT_NE(telvio::win32::InstallModuleLink(proxyPath.c_str(), KSWDMCAP_PATH),
                  telvio::win32::LinkResult::Failed);
    }
    IBaseFilter* Filter(CDirectShowManager& m, const char* name) { return m.FindFilter(name); }
    // Reads the route from the crossbar filter itself, found by name, so call it only while the
    // graph is built. Output 0 carries video and output 1 audio in these tests; -1 means no input
    // was reported.
    static LONG RoutedTo(CDirectShowManager& m, LONG output) {
        CComInterfacePointer<IBaseFilter> crossbar(m.FindFilter("Nubis DVstria Crossbar"));
        CComInterfacePointer<IAMCrossbar> x;
        crossbar->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&x));
        LONG input = -1;
        x->get_IsRoutedTo(output, &input);
        return input;
    }
    // Turns a thrown CCaptureDeviceException into its HRESULT, so refusals can be compared with
    // EXPECT_EQ. What f returns is dropped: a failure code that is returned and not thrown still
    // gives S_OK. Other exceptions pass through.
    template <class F> static HRESULT Thrown(F f) {
        try {
            f();
        } catch (const CCaptureDeviceException& e) {
            return e.GetHResult();
        }
        return S_OK;
    }
    std::string proxyPath;
};

TEST_F(WdmDevice, TheLiveGraphAndTheCrossbarRouteOfEachSource) {
    CDirectShowManager m;
    CWDMCCubeCaptureDevice device(&m);
    EXPECT_EQ(device.GetSource(), 2);
    device.CreateGraph();
    // Held past DestroyGraph, so that the last check can list the filters of the emptied graph.
    CComInterfacePointer<IGraphBuilder> g(m.GetGraphBuilder());
    for (const char16_t* name : {u"Nubis DVstria Codec", u"Video Renderer", u"Overlay Mixer", u"Nubis DVstria TvTuner",
                                 u"Nubis DVstria TvAudio", u"Nubis DVstria Crossbar"})
        EXPECT_TRUE(HasFilter(g, name)) << std::string(name, name + std::char_traits<char16_t>::length(name));

    // The device starts on source 2, so beginning with 1 makes the first case a real change.
    // Ending on 2 matters too: the tuner calls below need that source. Sources 1 and 0 share audio
    // input 4 and differ only in video.
    struct Case {
        int source;
        LONG video, audio;
    } cases[] = {{1, 1, 4}, {0, 0, 4}, {2, 2, 3}};
    for (const Case& c : cases) {
        device.SetSource(c.source);
        EXPECT_EQ(device.GetSource(), c.source);
        EXPECT_EQ(RoutedTo(m, 0), c.video) << "source " << c.source;
        EXPECT_EQ(RoutedTo(m, 1), c.audio) << "source " << c.source;
    }

    // The tuner answers only while the source is the tuner.
    EXPECT_EQ(device.SetChannel(5), S_OK);
    EXPECT_EQ(device.GetChannel(), 5);
    int mn = 0, mx = 0;
    device.GetMinMaxChannels(&mn, &mx, 999);
    EXPECT_EQ(mn, 2);
    EXPECT_EQ(mx, 69);
    EXPECT_TRUE(device.AutoTune(7));
    EXPECT_EQ(device.SetBand(1), S_OK);
    EXPECT_TRUE(device.GetBand());
    // Away from source 2 the tuner calls throw, even those that otherwise return an HRESULT.
    device.SetSource(1);
    EXPECT_EQ(Thrown([&] { device.SetChannel(5); }), E_FAIL);
    EXPECT_EQ(Thrown([&] { device.GetChannel(); }), E_FAIL);
    EXPECT_EQ(Thrown([&] { device.AutoTune(5); }), E_FAIL);

    device.SetStandard(0x10);
    EXPECT_EQ(device.GetStandard(), 0x10);
    EXPECT_TRUE(FAILED(Thrown([&] { device.SetStandard(0x40); })));

    // Picture attributes as shares of the range; out of range and not a number refused.
    device.SetVideoProcAmp(0, 0.5f);
    EXPECT_FLOAT_EQ(device.GetVideoProcAmp(0), 0.5f);
    // NaN compares false with both bounds, so a plain "below 0 or above 1" test would let it
    // through.
    for (float bad : {1.01f, -0.1f, std::nanf("")})
        EXPECT_EQ(Thrown([&] { device.SetVideoProcAmp(1, bad); }), E_FAIL);
    // No call has set attribute 1 successfully, so this is the value it had before the three
    // refused ones.
    EXPECT_FLOAT_EQ(device.GetVideoProcAmp(1), 0.5f);

    // The 720 x 576 capabilities, as MPEG of 360 to 720 by 480.
    CCaptureFormatMap formats;
    device.GetVideoCaptureFormats(formats);
    // Both entries have key 0, so the map must keep duplicate keys.
    ASSERT_EQ(formats.size(), 2u);
    for (const auto& [type, caps] : formats) {
        EXPECT_EQ(type, 0);
        EXPECT_EQ(caps.MinOutputSize.cx, 360);
        EXPECT_EQ(caps.MaxOutputSize.cx, 720);
        EXPECT_EQ(caps.MaxOutputSize.cy, 480);
        // A step of 360 between 360 and 720 leaves just those two widths.
        EXPECT_EQ(caps.OutputGranularityX, 360);
    }

    WAVEFORMATEX audio{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    VIDEOINFOHEADER video{};
    EXPECT_FLOAT_EQ(device.GetDataRate(nullptr, nullptr, 1.0f), 0.0f);
    // The third argument scales only the video part; audio adds its bytes per second divided by
    // 1048576. Here 0.596 + 0.183 gives about 0.779, although the video header is all zeros.
    EXPECT_NEAR(device.GetDataRate(&video, &audio, 0.5f), 0.5 * 1.1920929 + 192000.0 / 1048576, 1e-5);
    EXPECT_FALSE(device.HasTVTuner());
    EXPECT_EQ(device.GetCurrentTVAudioMode(), 1);
    device.DestroyGraph();
    EXPECT_TRUE(FilterNames(g).empty());
}

TEST_F(WdmDevice, ARecordingLastsWhatTheClockSaysAndTakesTheNewPictureSize) {
    // Recording time then moves only by what the test advances, so exact seconds can be expected
    // without waiting.
    telvio::win32::clock::EnableVirtualTimeForTesting();
    CDirectShowManager m;
    CWDMCCubeCaptureDevice device(&m);
    device.CreateGraph();
    m.Start();

    // The header goes at the front of a zeroed block of the full format size. biSizeImage stays 0
    // on purpose: the check on the connected pin shows that it gets filled in.
    BYTE block[kVideoFormatBlockSize] = {};
    VIDEOINFOHEADER vih{};
    // In units of 100 ns: 400000 is 40 ms a frame, or 25 frames a second.
    vih.AvgTimePerFrame = 400000;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 352;
    vih.bmiHeader.biHeight = 240;
    vih.bmiHeader.biBitCount = 12;
    std::memcpy(block, &vih, sizeof vih);
    device.SetVideoCaptureFormat(block);
    WAVEFORMATEX audio{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
    device.SetAudioCaptureFormat(&audio);

    // A name longer than the writer takes is refused; nothing of the branch stays.
    EXPECT_EQ(Thrown([&] {
                  // 9 characters of folder, 260 of name and 4 of extension make 273, more than
                  // MAX_PATH.
                  device.StartCapture(CString(("C:\\Media\\" + std::string(260, 'n') + ".mpg").c_str()), true, true);
              }),
              E_INVALIDARG);
    CComInterfacePointer<IGraphBuilder> g(m.GetGraphBuilder());
    EXPECT_FALSE(HasFilter(g, u"Nubis Mux"));
    EXPECT_FALSE(HasFilter(g, u"File Writer"));
    CComInterfacePointer<IMediaControl> control;
    g->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    OAFilterState state = State_Stopped;
    control->GetState(0, &state);
    EXPECT_EQ(state, State_Running); // live video goes on

    device.StartCapture(CString("C:\\Media\\nubis.mpg"), true, true);
    EXPECT_TRUE(HasFilter(g, u"Nubis Mux"));
    EXPECT_TRUE(HasFilter(g, u"File Writer"));
    // 5.5 seconds in nanoseconds; the status counts whole seconds, so 5 is expected both as the
    // return value and through the pointer.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(5'500'000'000LL);
    unsigned int seconds = 0;
    LONG captured = 0, dropped = 0;
    EXPECT_EQ(device.GetCaptureStatus(&captured, &dropped, &seconds), 5u);
    EXPECT_EQ(seconds, 5u);

    // The video stream reconnected at 352 x 240, its sample size completed by the proxy.
    CComInterfacePointer<IBaseFilter> codec(m.FindFilter("Nubis DVstria Codec"));
    CComInterfacePointer<IPin> pes(m.FindPin(codec, u"Video PES", false));
    AM_MEDIA_TYPE mt{};
    // The media type is a copy whose format block belongs to the caller. `connected` points into
    // that block, so FreeMediaType must come after the last check that uses it.
    ASSERT_EQ(pes->ConnectionMediaType(&mt), S_OK);
    const auto* connected = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    EXPECT_EQ(connected->bmiHeader.biWidth, 352);
    EXPECT_EQ(connected->bmiHeader.biHeight, 240);
    EXPECT_EQ(connected->AvgTimePerFrame, 400000);
    // 352 x 240 pixels at 12 bits each are 126720 bytes.
    EXPECT_EQ(connected->bmiHeader.biSizeImage, 352u * 240 * 12 / 8);
    FreeMediaType(mt);
    CComInterfacePointer<IBaseFilter> muxFilter(m.FindFilter("Nubis Mux"));
    CComInterfacePointer<IDVsMuxControl> mux;
    ASSERT_EQ(muxFilter->QueryInterface(IID_IDVsMuxControl, reinterpret_cast<void**>(&mux)), S_OK);
    LONG rate = 0;
    mux->GetMaxVideoRate(&rate);
    EXPECT_EQ(rate, 8080000);

    device.StopCapture();
    // Time passing after the stop must not count: the status stays at 5 and does not become 8. The
    // two frame counters may be null.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(3'000'000'000LL);
    EXPECT_EQ(device.GetCaptureStatus(nullptr, nullptr, &seconds), 5u);
    EXPECT_FALSE(HasFilter(g, u"Nubis Mux"));
    EXPECT_FALSE(HasFilter(g, u"File Writer"));
    EXPECT_EQ(RoutedTo(m, 0), 2);

    // A second recording builds the branch again.
    device.StartCapture(CString("C:\\Media\\nubis2.mpg"), true, true);
    // The count starts afresh with each recording: 2, not 7.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(2'000'000'000LL);
    EXPECT_EQ(device.GetCaptureStatus(nullptr, nullptr, &seconds), 2u);
    // Called with the recording still running, so the device has to take down the mux and writer
    // along with the live graph.
    device.DestroyGraph();
    EXPECT_TRUE(FilterNames(g).empty());
}

} // namespace
