// Capture graphs through the capture graph builder, the device enumerator with its categories, and the filter
// mapper's registration.
#include "DshowTest.h"

#include "com/ocidl.h"
#include "com/oleauto.h"
#include "testing/Probe.h"

#include <algorithm>
#include <cstdio>
#include <string>

using namespace dshowtest;

namespace {

// One millisecond in REFERENCE_TIME units of 100 ns.
constexpr LONGLONG kMs = 10000;

using telvio::testing::RunCommand;

// Fixture that checks for leaked objects after each test. A test's local pointers are gone by the
// time TearDown runs, so a count above zero means that a reference was not given back. The check
// comes before the base class's own teardown.
class Capture : public DshowTest {
protected:
    void TearDown() override {
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        DshowTest::TearDown();
    }
};

// Builds one graph with two branches from a camera that has a single output: a preview to the
// screen and a capture into an AVI file. The file is then read back with ffprobe. The mux has to
// exist before the capture branch is rendered, since RenderStream takes it as the target.
TEST_F(Capture, PreviewThroughTheSmartTeeAndCaptureIntoAnAviFile) {
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
    Ptr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(Create(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2, builder.out()), S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph), S_OK);

    // A capture device with only a capture pin: 320x240 YUY2 at 25 frames a second.
    std::string file = WriteSourceFile("camera.tst", 320, 240, 50, 400000, kFourccYuy2, 1);
    Ptr<IBaseFilter> camera;
    ASSERT_EQ(graph->AddSourceFilter(Wide(file).c_str(), u"Camera", camera.out()), S_OK);

    Ptr<IPin> pin;
    // The camera's pin reports the capture category only, so a search for a preview pin fails.
    // This is what makes the builder fall back to a Smart Tee below.
    EXPECT_EQ(builder->FindPin(camera, PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, FALSE, 0, pin.out()), E_FAIL);
    ASSERT_EQ(builder->FindPin(camera, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, TRUE, 0, pin.out()),
              S_OK);
    Ptr<IKsPropertySet> ks;
    EXPECT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera, IID_IKsPropertySet, ks.vout()),
              S_OK);

    Ptr<IBaseFilter> mux;
    Ptr<IFileSinkFilter> sink;
    // Adds the mux and the file writer to the graph and connects them; the mux returned here is
    // where the capture branch ends.
    ASSERT_EQ(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, u"C:\\Media\\capture.avi", mux.out(), sink.out()), S_OK);
    EXPECT_TRUE(HasFilter(graph, u"Mux"));
    EXPECT_TRUE(HasFilter(graph, u"File Writer"));

    // VFW_S_NOPREVIEWPIN is a success code: the preview was rendered, but from a Smart Tee put
    // behind the capture pin. With no target filter given, the branch ends in the default video
    // renderer.
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, camera, nullptr, nullptr),
              VFW_S_NOPREVIEWPIN);
    EXPECT_TRUE(HasFilter(graph, u"Smart Tee"));
    EXPECT_TRUE(HasFilter(graph, u"Video Renderer"));
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera, nullptr, mux), S_OK);

    // The mux is found downstream of the capture pin, the camera's seeking upstream of the renderer.
    Ptr<IConfigInterleaving> interleaving;
    EXPECT_EQ(
        builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, camera, IID_IConfigInterleaving, interleaving.vout()),
        S_OK);

    Ptr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.vout());
    Ptr<IMediaEventEx> events;
    graph->QueryInterface(IID_IMediaEventEx, events.vout());
    // Run may return S_FALSE while the graph is still changing state, so the test accepts any
    // success code.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    // The source stops after 50 frames of 40 ms, about two seconds, so the graph completes by
    // itself well inside the 30 seconds allowed.
    ASSERT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    // All the interface pointers are dropped before ffprobe opens the file, so that the graph and
    // its filters can go away and let go of it first.
    interleaving.reset();
    ks.reset();
    pin.reset();
    sink.reset();
    mux.reset();
    camera.reset();
    builder.reset();
    control.reset();
    events.reset();
    graph.reset();

    // With -count_frames ffprobe reads the stream and counts its frames, so the 50 is not just a
    // number from the header. The rate follows from the frame time: 10,000,000 / 400,000 = 25.
    std::string probe =
        RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=nb_read_frames,codec_tag_string,width,height,r_frame_rate -of default=nw=1 '" +
                   HostPath("drive_c/Media/capture.avi") + "'");
    EXPECT_NE(probe.find("nb_read_frames=50"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_tag_string=YUY2"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
    EXPECT_NE(probe.find("height=240"), std::string::npos) << probe;
    EXPECT_NE(probe.find("r_frame_rate=25/1"), std::string::npos) << probe;
}

// Takes a device through its whole registration: an empty category, registering, listing, binding,
// and removal. In between, it uses the same mapper to look up filters by media type.
TEST_F(Capture, DeviceEnumeratorListsTheCategoryFromTheRegistry) {
    Ptr<ICreateDevEnum> devices;
    ASSERT_EQ(Create(CLSID_SystemDeviceEnum, IID_ICreateDevEnum, devices.out()), S_OK);
    Ptr<IEnumMoniker> e;
    // An empty category gives S_FALSE, which passes a SUCCEEDED test, and a null enumerator.
    // Callers must compare with S_OK before they use the pointer.
    EXPECT_EQ(devices->CreateClassEnumerator(KSCATEGORY_CROSSBAR, e.out(), 0), S_FALSE);
    EXPECT_EQ(e.p, nullptr);

    // A device registered with the mapper under the video input category.
    Ptr<IFilterMapper2> mapper;
    ASSERT_EQ(Create(CLSID_FilterMapper2, IID_IFilterMapper2, mapper.out()), S_OK);
    REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
    // One output pin with one media type, no mediums, and the capture category.
    REGFILTERPINS2 pins[] = {{REG_PINFLAG_B_OUTPUT, 1, 1, types, 0, nullptr, &PIN_CATEGORY_CAPTURE}};
    REGFILTER2 rf2{};
    // Version 2 selects the REGFILTERPINS2 form of the pin list, so cPins2 and rgPins2 are the
    // members to fill.
    rf2.dwVersion = 2;
    rf2.dwMerit = MERIT_DO_NOT_USE;
    rf2.cPins2 = 1;
    rf2.rgPins2 = pins;
    Ptr<IMoniker> registered;
    // The category, the instance name and the class id identify the entry; UnregisterFilter at the
    // end has to be given the same three.
    ASSERT_EQ(mapper->RegisterFilter(CLSID_TestFileSource, u"Test Camera", registered.out(),
                                     &CLSID_VideoInputDeviceCategory, u"Test Camera", &rf2),
              S_OK);
    ASSERT_NE(registered.p, nullptr);

    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.out(), 0), S_OK);
    IMoniker* m = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(e->Next(1, &m, &fetched), S_OK);
    // Next hands over a reference that the caller must give back, so the moniker goes straight
    // into a Ptr.
    Ptr<IMoniker> moniker(m);
    Ptr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.vout()), S_OK);
    VARIANT name;
    VariantInit(&name);
    ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
    EXPECT_EQ(telvio::com::BstrToAnsi(name.bstrVal), "Test Camera");
    VariantClear(&name);
    Ptr<IBaseFilter> filter;
    // Reading the name needed only the property bag; this call creates the filter itself, and its
    // class id shows that the moniker leads to the registered class.
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.vout()), S_OK);
    CLSID clsid;
    filter->GetClassID(&clsid);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_TestFileSource));
    // The second Next finds nothing, so the device registered above is the only one in the
    // category.
    EXPECT_EQ(e->Next(1, &m, &fetched), S_FALSE);

    // Matching by type finds the registered decoders, highest merit first.
    GUID in[] = {MEDIATYPE_Video, GUID_NULL};
    Ptr<IEnumMoniker> matching;
    // Asks for filters of at least normal merit that have both an input for this type and an
    // output. The test camera, registered with MERIT_DO_NOT_USE and without an input pin, does not
    // qualify.
    ASSERT_EQ(mapper->EnumMatchingFilters(matching.out(), 0, FALSE, MERIT_NORMAL, TRUE, 1, in, nullptr, nullptr, FALSE,
                                          TRUE, 0, nullptr, nullptr, nullptr),
              S_OK);
    std::vector<std::string> names;
    while (matching->Next(1, &m, &fetched) == S_OK) {
        Ptr<IMoniker> mm(m);
        Ptr<IPropertyBag> b;
        mm->BindToStorage(nullptr, nullptr, IID_IPropertyBag, b.vout());
        VARIANT v;
        VariantInit(&v);
        if (b && SUCCEEDED(b->Read(u"FriendlyName", &v, nullptr)))
            names.push_back(telvio::com::BstrToAnsi(v.bstrVal));
        VariantClear(&v);
    }
    auto high = std::find(names.begin(), names.end(), "Test Decoder High");
    auto low = std::find(names.begin(), names.end(), "Test Decoder Low");
    ASSERT_NE(high, names.end());
    ASSERT_NE(low, names.end());
    // The names were collected in enumeration order, so the earlier position means that the higher
    // merit came first. Other filters may stand between or around the two.
    EXPECT_LT(high, low);

    ASSERT_EQ(mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, u"Test Camera", CLSID_TestFileSource), S_OK);
    EXPECT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.out(), 0), S_FALSE);
}

// The tee offers a new free output whenever its last one is connected. The output pins are
// therefore fetched one at a time, each after the connection before it; asking for index 1 at the
// start would be too early.
TEST_F(Capture, InfinitePinTeeFeedsEveryOutputAndGrowsAPin) {
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
    std::string file = WriteSourceFile("tee.tst", 32, 32, 12, 1 * kMs);
    Ptr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(Wide(file).c_str(), u"Source", source.out()), S_OK);
    Ptr<IBaseFilter> tee;
    ASSERT_EQ(Create(CLSID_InfTee, IID_IBaseFilter, tee.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(tee, u"Tee"), S_OK);
    Ptr<IPin> out(PinOf(source, PINDIR_OUTPUT)), in(PinOf(tee, PINDIR_INPUT));
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    Ptr<IBaseFilter> r1, r2;
    ASSERT_EQ(Create(CLSID_VideoRenderer, IID_IBaseFilter, r1.out()), S_OK);
    ASSERT_EQ(Create(CLSID_VideoRenderer, IID_IBaseFilter, r2.out()), S_OK);
    graph->AddFilter(r1, u"R1");
    graph->AddFilter(r2, u"R2");
    Ptr<IPin> t1(PinOf(tee, PINDIR_OUTPUT, 0)), i1(PinOf(r1, PINDIR_INPUT));
    ASSERT_EQ(graph->ConnectDirect(t1, i1, nullptr), S_OK);
    Ptr<IPin> t2(PinOf(tee, PINDIR_OUTPUT, 1)), i2(PinOf(r2, PINDIR_INPUT));
    ASSERT_NE(t2.p, nullptr);
    ASSERT_EQ(graph->ConnectDirect(t2, i2, nullptr), S_OK);
    // Both renderers are connected by now, and one more output must still be on offer. It stays
    // unconnected while the graph runs.
    Ptr<IPin> t3(PinOf(tee, PINDIR_OUTPUT, 2));
    EXPECT_NE(t3.p, nullptr);

    Ptr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.vout());
    Ptr<IMediaEventEx> events;
    graph->QueryInterface(IID_IMediaEventEx, events.vout());
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    // Completion is signalled once both renderers have reached the end of the stream, so both
    // counts are final when they are read.
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    // The casts reach the renderer's own counter, which no COM interface used here offers. They
    // hold only because the video renderer is built on CBaseRenderer in this process.
    for (IBaseFilter* r : {r1.p, r2.p})
        EXPECT_EQ(static_cast<CBaseRenderer*>(static_cast<CBaseFilter*>(r))->SamplesRendered(), 12);
    control->Stop();
}

// Sets the capture format, renders to the audio renderer, and checks the volume range and the
// states of a live graph before it waits for sound buffers.
TEST_F(Capture, AudioCaptureFromTheAudioInputCategoryPlaysSilenceToTheAudioRenderer) {
    Ptr<ICreateDevEnum> devices;
    ASSERT_EQ(Create(CLSID_SystemDeviceEnum, IID_ICreateDevEnum, devices.out()), S_OK);
    Ptr<IEnumMoniker> e;
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, e.out(), 0), S_OK);
    IMoniker* m = nullptr;
    ASSERT_EQ(e->Next(1, &m, nullptr), S_OK);
    Ptr<IMoniker> moniker(m);
    Ptr<IBaseFilter> capture;
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, capture.vout()), S_OK);

    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(capture, nullptr), S_OK);
    Ptr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(Create(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2, builder.out()), S_OK);
    builder->SetFiltergraph(graph);

    // The format the recording asks for: mono, 16 bits, 44100 Hz.
    Ptr<IAMStreamConfig> config;
    ASSERT_EQ(
        builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture, IID_IAMStreamConfig, config.vout()),
        S_OK);
    AM_MEDIA_TYPE* format = nullptr;
    ASSERT_EQ(config->GetFormat(&format), S_OK);
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(format->pbFormat);
    // The dependent fields must change along with the channel count: one channel of 16 bits is 2
    // bytes a block, and 44100 blocks a second make 88200 bytes.
    wave->nChannels = 1;
    wave->nBlockAlign = 2;
    wave->nAvgBytesPerSec = 88200;
    EXPECT_EQ(config->SetFormat(format), S_OK);
    // Only the depth is altered, to 12 bits, and the filter must refuse the format.
    wave->wBitsPerSample = 12;
    EXPECT_TRUE(FAILED(config->SetFormat(format)));
    DeleteMediaType(format);

    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture, nullptr, nullptr), S_OK);
    EXPECT_TRUE(HasFilter(graph, u"Audio Renderer"));
    Ptr<IBasicAudio> audio;
    ASSERT_EQ(graph->QueryInterface(IID_IBasicAudio, audio.vout()), S_OK);
    // Volume is in hundredths of a decibel, from -10000 to 0 for full volume, so -500 is 5 dB down
    // and 1 is out of range.
    EXPECT_EQ(audio->put_Volume(-500), S_OK);
    EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);

    Ptr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.vout());
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    OAFilterState state;
    // A live source delivers nothing while paused, so the renderer cannot be cued with a first
    // buffer. GetState reports this with a success code of its own instead of S_OK.
    EXPECT_EQ(control->GetState(100, &state), VFW_S_CANT_CUE);
    ASSERT_EQ(control->Run(), S_OK);
    Ptr<IBaseFilter> renderer;
    ASSERT_EQ(graph->FindFilterByName(u"Audio Renderer", renderer.out()), S_OK);
    auto* sink = static_cast<CBaseRenderer*>(static_cast<CBaseFilter*>(static_cast<IBaseFilter*>(renderer)));
    // Live capture has no end of stream to wait for, so the loop polls the count, for 3000 waits
    // of 10 ms or about 30 seconds at most. Asking for two buffers shows that the flow goes on
    // after the first.
    for (int i = 0; i < 3000 && sink->SamplesRendered() < 2; ++i)
        Sleep(10);
    EXPECT_GE(sink->SamplesRendered(), 2);
    ASSERT_EQ(control->Stop(), S_OK);
}

} // namespace
