// The codec kit in real graphs: a counter picture and a tone encoded to an MPEG-2 program stream (read back by
// ffprobe), the status block, the output callback, the stream decoded through splitter and decoder back to the
// frame numbers, a file that grows while it is read, the mixer's overlay answer and the parser on bad data.
#include "codeckit/BaseSplitter.h"
#include "codeckit/ZMXConfig.h"
#include "codeckit/codeckit.h"
#include "codeckit/testhooks_encoder.h"
#include "codeckit_fixtures.h"
#include "dshow/avifilters.h"

#include "testing/Prefix.h"
#include "testing/Probe.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

using namespace telvio::codeckittest;
using telvio::testing::RunCommand;

namespace {

// Gives null when the filter lacks the interface; otherwise the caller owns the reference.
template <class I> I* Query(IBaseFilter* f, REFIID iid) {
    I* i = nullptr;
    f->QueryInterface(iid, reinterpret_cast<void**>(&i));
    return i;
}

// The asynchronous file source in the graph with a file loaded; null when the file does not load.
IBaseFilter* AddFileSource(DirectGraph& graph, const char16_t* windowsName) {
    // The filter stays in the graph even when loading fails; only the returned pointer tells the
    // difference.
    IBaseFilter* source = graph.Add(New(CreateFileSourceAsync));
    auto* load = Query<IFileSourceFilter>(source, IID_IFileSourceFilter);
    const HRESULT hr = load ? load->Load(reinterpret_cast<LPCOLESTR>(windowsName), nullptr) : E_NOINTERFACE;
    if (load)
        load->Release();
    return hr == S_OK ? source : nullptr;
}

// Until the encoder has ended its run with the frames wanted (or the time is up).
bool WaitForRun(IEncoderControl* control, long frames, ENCODER_STATUS* status, DWORD ms = 60000) {
    // Time is counted in nominal sleeps, so 60000 ms are 3000 polls. status holds the last poll
    // also when the wait fails, so the caller's checks can show how far the run got.
    for (DWORD waited = 0; waited < ms; waited += 20) {
        control->GetStatus(status);
        if (status->state == 0 && status->framesEncoded >= frames)
            return true;
        Sleep(20);
    }
    return false;
}

// Turns command output into comparable rows: "mp2,audio," becomes "mp2,audio", and rows left empty
// are dropped, so the size of the result counts real rows.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == ',' || line.back() == '\r'))
            line.pop_back(); // csv rows end in empty side-data columns
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty vector,
// which then fails the caller's count or size check.
std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Looks for the start code 00 00 01 B3 at every byte offset. The bound is written as i + 3 < size
// because size - 3 would wrap around for data shorter than three bytes.
long CountSequenceHeaders(const std::vector<unsigned char>& d) {
    long n = 0;
    for (size_t i = 0; i + 3 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB3)
            ++n;
    return n;
}

// Adds the encoding step that most tests begin with to the prefix. Encode returns void because the
// ASSERT macros leave with a plain return; such a failure ends Encode but not the test that called
// it.
class CodecKit : public telvio::testing::PrefixTest {
protected:
    // Encodes `frames` counter pictures (and a tone of the same length) into C:\<name>.
    void Encode(const char16_t* windowsName, long frames, long skipEvery, ENCODER_STATUS* status,
                const ENCODER_PARAMS* params = nullptr, bool audio = true, long expected = -1) {
        DirectGraph graph;
        HRESULT hr = S_OK;
        IBaseFilter* video = graph.Add(AsFilter(new CounterSource(frames, skipEvery, &hr)));
        IBaseFilter* tone = audio ? graph.Add(AsFilter(new ToneSource(frames / 3, &hr))) : nullptr;
        IBaseFilter* encoder = graph.Add(New(CreateMotivaEncoder));
        auto* sink = Query<IFileSinkFilter>(encoder, IID_IFileSinkFilter);
        ASSERT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(windowsName), nullptr), S_OK);
        sink->Release();
        auto* control = Query<IEncoderControl>(encoder, IID_IEncoderControl);
        // Parameters go in before the mode, the connections and the start, so the run uses them
        // from its first picture.
        if (params) {
            ASSERT_EQ(control->SetParameters(params), S_OK);
        }
        ASSERT_EQ(control->SetMode(0), S_OK);
        ASSERT_EQ(graph.Connect(video, encoder, 0, 0), S_OK);
        // Without a tone the encoder's second input stays unconnected and the file has video only.
        if (tone) {
            ASSERT_EQ(graph.Connect(tone, encoder, 0, 1), S_OK);
        }
        ASSERT_EQ(control->StartEncoding(), S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        // expected is for runs where the encoder changes the number of pictures; at -1 as many
        // have to come out as went in.
        EXPECT_TRUE(WaitForRun(control, expected < 0 ? frames : expected, status));
        // Stopped before the graph and its encoder go at the end of the function. The callers read
        // the file only after that.
        graph.Stop();
        control->Release();
    }
};

TEST_F(CodecKit, TenSecondsEncodeToAProgramStreamWithGopsOfTwelveAtTheRequestedRate) {
    ENCODER_STATUS status{};
    Encode(u"C:\\ten.mpg", 300, 0, &status);
    std::string path = HostPath("drive_c/ten.mpg");

    // The status block counts what was fed: 300 pictures, none inserted, 10.01 s of stream.
    EXPECT_EQ(status.framesEncoded, 300);
    EXPECT_EQ(status.framesEncoded2, 300);
    EXPECT_EQ(status.framesInserted, 0);
    EXPECT_EQ(status.zero, 0);
    // 300 pictures of 1001/30 ms each are 10010 ms.
    EXPECT_NEAR(static_cast<double>(status.streamTimeMs), 10010, 2);

    std::string format = RunCommand("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + path + "'");
    EXPECT_NE(format.find("mpeg"), std::string::npos) << format;
    auto streams = Lines(RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height "
                                    "-of csv=p=0 '" +
                                    path + "'"));
    ASSERT_EQ(streams.size(), 2u);
    // Sorted by text, so the test does not depend on which stream the file lists first.
    std::sort(streams.begin(), streams.end());
    EXPECT_EQ(streams[0], "mp2,audio");
    EXPECT_EQ(streams[1], "mpeg2video,video,720,480");

    // Every twelfth picture (in display order) is an I picture, and only those.
    auto types = Lines(
        RunCommand("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + path + "'"));
    // An ASSERT, since a wrong count would shift or cut short the picture-by-picture comparison
    // that follows.
    ASSERT_EQ(types.size(), 300u);
    for (size_t i = 0; i < types.size(); ++i)
        EXPECT_EQ(types[i] == "I", i % 12 == 0) << "picture " << i << " is " << types[i];

    // Each group begins with a sequence header.
    EXPECT_EQ(CountSequenceHeaders(ReadFile(path)), 25);

    // The video bit rate, from the packet sizes, within 10 % of 4 Mbit/s.
    auto sizes =
        Lines(RunCommand("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" + path + "'"));
    double bits = 0;
    for (auto& s : sizes)
        bits += std::stod(s) * 8;
    // 300 / 29.97 is the length of 10.01 s, so 4 Mbit/s come to about 5 MB of video packets.
    double rate = bits / (300 / 29.97);
    EXPECT_NEAR(rate, 4000000, 400000);
}

TEST_F(CodecKit, GapsInThePictureTimesAreFilledAndCounted) {
    // Every tenth capture slot is missing: 100 pictures span 110 slots.
    ENCODER_STATUS status{};
    Encode(u"C:\\gaps.mpg", 100, 10, &status, nullptr, false);
    EXPECT_EQ(status.framesEncoded, 100);
    // Nine and not ten: the last picture, 99, lies in slot 99 + 99 / 10 = 108, and the tenth
    // missing slot would come after it. Only gaps between two pictures are filled.
    EXPECT_EQ(status.framesInserted, 9);
    // Slots 0 to 108 are 109 pictures of 1001/30 ms, about 3637 ms.
    EXPECT_NEAR(static_cast<double>(status.streamTimeMs), 109 * 1001 / 30.0, 2);
    auto types = Lines(RunCommand("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" +
                                  HostPath("drive_c/gaps.mpg") + "'"));
    // The file holds the 100 pictures fed and the 9 inserted, though framesEncoded counts only the
    // first kind.
    EXPECT_EQ(types.size(), 109u);
}

// A capture sample already past the input pin's state check when the filter stops: held there until the stop has
// ended the run, it starts no new one, so the file and the counters keep the run that was stopped.
TEST_F(CodecKit, ASampleStillInReceiveWhenTheFilterStopsStartsNoNewRun) {
    DirectGraph graph;
    HRESULT hr = S_OK;
    // Far more pictures than the test can use, so the source is still delivering when the encoder
    // is stopped.
    IBaseFilter* video = graph.Add(AsFilter(new CounterSource(100000, 0, &hr)));
    IBaseFilter* encoder = graph.Add(New(CreateMotivaEncoder));
    auto* sink = Query<IFileSinkFilter>(encoder, IID_IFileSinkFilter);
    ASSERT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(u"C:\\stopped.mpg"), nullptr), S_OK);
    sink->Release();
    auto* control = Query<IEncoderControl>(encoder, IID_IEncoderControl);
    ASSERT_EQ(control->SetMode(0), S_OK);
    ASSERT_EQ(graph.Connect(video, encoder, 0, 0), S_OK);
    ASSERT_EQ(control->StartEncoding(), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    ENCODER_STATUS running{};
    // Waits until the run is well under way, for about a minute at most, so that there is
    // something to keep when it is stopped.
    for (int i = 0; i < 3000 && running.framesEncoded < 30; ++i) {
        control->GetStatus(&running);
        Sleep(20);
    }
    ASSERT_GE(running.framesEncoded, 30);

    // Two manual-reset events make the meeting: held tells the test that a sample is inside the
    // hook, go lets that sample continue.
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Only the first sample through the hook waits. exchange makes that certain even with calls
    // from more than one thread, and later samples pass straight on.
    std::atomic<bool> first{true};
    telvio::codeckit::SetEncoderSampleAdmittedHookForTesting([&] {
        if (first.exchange(false)) {
            SetEvent(held);
            WaitForSingleObject(go, INFINITE);
        }
    });
    const bool caught = WaitForSingleObject(held, 60000) == WAIT_OBJECT_0;
    ENCODER_STATUS stopped{};
    if (caught) {
        // Stops the encoder alone. Stopping the graph here would join the source's thread, which
        // is waiting in the hook for go, and neither would move again.
        EXPECT_EQ(encoder->Stop(), S_OK);
        control->GetStatus(&stopped);
    }
    // Set whether or not a sample was caught, and before the graph stops, so that no thread is
    // left waiting in the hook.
    SetEvent(go);
    graph.Stop(); // joins the source's thread: the held sample has been taken by then
    // Removed only after the source's thread has ended, since the hook refers to local variables
    // and to the two events closed next.
    telvio::codeckit::SetEncoderSampleAdmittedHookForTesting(nullptr);
    CloseHandle(held);
    CloseHandle(go);
    // Comes after the cleanup on purpose: an ASSERT returns at once, and the hook would stay
    // installed with references to variables that are gone.
    ASSERT_TRUE(caught) << "no sample came";
    EXPECT_EQ(stopped.state, 0);
    ENCODER_STATUS after{};
    control->GetStatus(&after);
    control->Release();
    EXPECT_EQ(after.state, 0);
    // A new run would have begun its own count, so an equal count shows that the released sample
    // was dropped.
    EXPECT_EQ(after.framesEncoded, stopped.framesEncoded) << "a new run counted the held sample";

    // The file holds the whole stopped run.
    const std::string path = HostPath("drive_c/stopped.mpg");
    const auto types = Lines(
        RunCommand("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + path + "'"));
    // The file is compared with the count taken at the stop, not with a fixed number, since how
    // far the run got depends on the machine.
    EXPECT_EQ(static_cast<long>(types.size()), stopped.framesEncoded);
}

TEST_F(CodecKit, ParametersChooseMpeg1AndRateAndTheBadOnesAreRefused) {
    auto params = telvio::codeckit::DefaultEncoderParams();
    params.mpeg1 = 1;
    // Rate code 3 is 25 pictures a second in MPEG's table, which ffprobe confirms below.
    params.frameRateCode = 3;
    params.bitRate = 1500000;
    params.framesInGroup = 15;
    ENCODER_STATUS status{};
    // 29.97 pictures a second into a 25 a second stream: one in six is dropped.
    Encode(u"C:\\one.mpg", 60, 0, &status, &params, false, 50);
    // 60 pictures at 29.97 a second last about 2 s, and 2 s at 25 a second are 50 pictures.
    EXPECT_EQ(status.framesEncoded, 50);
    auto streams = Lines(RunCommand("ffprobe -v error -show_entries stream=codec_name,r_frame_rate -of csv=p=0 '" +
                                    HostPath("drive_c/one.mpg") + "'"));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "mpeg1video,25/1");

    IBaseFilter* encoder = New(CreateMotivaEncoder);
    auto* control = Query<IEncoderControl>(encoder, IID_IEncoderControl);
    // A copy of accepted parameters with one field spoiled, so the refusal can come only from that
    // field.
    ENCODER_PARAMS bad = params;
    bad.framesInGroup = 0;
    EXPECT_EQ(control->SetParameters(&bad), E_INVALIDARG);
    EXPECT_EQ(control->SetParameters(nullptr), E_POINTER);
    ENCODER_PARAMS back{};
    control->GetParameters(&back);
    // This encoder is a new one and never got the 15 used above, so 12 is its own starting value,
    // and the refused 0 has not replaced it.
    EXPECT_EQ(back.framesInGroup, 12); // unchanged
    control->Release();
    encoder->Release();
}

// The context pointer of all three callbacks. The test reads it after the graph has stopped, when
// nothing is added any more.
struct Collected {
    std::vector<unsigned char> mux;
    long videoPieces = 0, audioPieces = 0;
};

// Copies the bytes out during the call, in the order of the calls, so mux becomes the same stream
// a file would hold.
int STDMETHODCALLTYPE OnMux(const BYTE* data, LONG length, void* context) {
    auto* c = static_cast<Collected*>(context);
    c->mux.insert(c->mux.end(), data, data + length);
    return 0;
}
// Counts calls and ignores the data; the test expects one call for each picture.
int STDMETHODCALLTYPE OnVideo(const BYTE*, LONG, void* context) {
    ++static_cast<Collected*>(context)->videoPieces;
    return 0;
}
int STDMETHODCALLTYPE OnAudio(const BYTE*, LONG, void* context) {
    ++static_cast<Collected*>(context)->audioPieces;
    return 0;
}

// Encodes `frames` counter pictures with a tone through the output callback into memory.
Collected EncodeToMemory(long frames, IEncoderControl** keep = nullptr) {
    // Declared before the graph and so destroyed after it: the encoder keeps the address of c for
    // its callbacks while the graph exists.
    Collected c;
    DirectGraph graph;
    HRESULT hr = S_OK;
    IBaseFilter* video = graph.Add(AsFilter(new CounterSource(frames, 0, &hr)));
    IBaseFilter* tone = graph.Add(AsFilter(new ToneSource(frames / 3, &hr)));
    IBaseFilter* encoder = graph.Add(New(CreateMotivaEncoder));
    auto* control = Query<IEncoderControl>(encoder, IID_IEncoderControl);
    // No file name is set in this function; the callbacks are in place before the connections and
    // the run, so the first bytes already reach them.
    control->SetOutputCallback(OnMux, &c);
    control->SetVideoStreamHandler(OnVideo, &c);
    control->SetAudioStreamHandler(OnAudio, &c);
    EXPECT_EQ(graph.Connect(video, encoder, 0, 0), S_OK);
    EXPECT_EQ(graph.Connect(tone, encoder, 0, 1), S_OK);
    EXPECT_EQ(graph.Run(), S_OK);
    ENCODER_STATUS status{};
    EXPECT_TRUE(WaitForRun(control, frames, &status));
    // Once stopped, every byte the encoder counted has reached the callback, and no more.
    graph.Stop();
    control->GetStatus(&status);
    EXPECT_EQ(static_cast<size_t>(status.bytesOut), c.mux.size());
    if (keep)
        *keep = control;
    else
        control->Release();
    return c;
}

TEST_F(CodecKit, TheOutputCallbackGetsTheWholeStreamAndTheHandlersTheElementaryPieces) {
    Collected c = EncodeToMemory(60);
    // Only a low floor: two seconds at about 4 Mbit/s come to around 1 MB.
    ASSERT_GT(c.mux.size(), 100000u);
    EXPECT_EQ(c.videoPieces, 60);
    // Two seconds are 88200 samples, and a Layer II frame holds 1152 of them, so about 76 pieces
    // are expected.
    EXPECT_GT(c.audioPieces, 60);
    // No file is written while the callback takes the output; the stream itself is a valid one.
    std::string path = HostPath("drive_c/callback.mpg");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // ffprobe opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.mux.data()), static_cast<std::streamsize>(c.mux.size()));
    // With -count_frames ffprobe decodes the whole stream, so the number is of pictures that
    // really decode, not one taken from a header.
    auto frames = Lines(RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries "
                                   "stream=nb_read_frames -of default=nw=1:nk=1 '" +
                                   path + "'"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], "60");
}

TEST_F(CodecKit, SplitterAndDecoderGiveTheFrameNumbersBack) {
    ENCODER_STATUS status{};
    Encode(u"C:\\decode.mpg", 90, 0, &status);

    DirectGraph graph;
    IBaseFilter* source = AddFileSource(graph, u"C:\\decode.mpg");
    ASSERT_NE(source, nullptr);
    IBaseFilter* splitter = graph.Add(New(CreateZedevMpegSplitter));
    IBaseFilter* decoder = graph.Add(New(CreateZedevMpeg2Decoder));
    HRESULT hr = S_OK;
    // The plain pointer is kept to read the results; the reference from AsFilter goes to the
    // graph, so it is valid as long as the graph is.
    auto* sinkObject = new FrameSink(&hr);
    IBaseFilter* sink = graph.Add(AsFilter(sinkObject));
    // This connection has to come first: the splitter's output pins looked up next exist only
    // while its input is connected.
    ASSERT_EQ(graph.Connect(source, splitter), S_OK);

    // The runtime pins, by name.
    IPin* videoPin = PinOf(splitter, u"Video");
    IPin* audioPin = PinOf(splitter, u"Audio");
    ASSERT_NE(videoPin, nullptr);
    ASSERT_NE(audioPin, nullptr);
    audioPin->Release();
    IPin* decoderIn = NthPin(decoder, PINDIR_INPUT);
    // Pins are connected directly and with no media type given, so the two filters have to agree
    // on one themselves.
    ASSERT_EQ(videoPin->Connect(decoderIn, nullptr), S_OK);
    videoPin->Release();
    decoderIn->Release();
    IPin* xform = PinOf(decoder, u"XForm Out");
    ASSERT_NE(xform, nullptr);
    IPin* sinkIn = NthPin(sink, PINDIR_INPUT);
    ASSERT_EQ(xform->Connect(sinkIn, nullptr), S_OK);
    sinkIn->Release();

    // The decoder's output answers IMediaPosition with the stream's duration (about 3 s).
    IMediaPosition* position = nullptr;
    ASSERT_EQ(xform->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
    REFTIME duration = 0;
    EXPECT_EQ(position->get_Duration(&duration), S_OK);
    // 90 pictures last 3.003 s; the tolerance leaves room for a duration estimated from the file.
    EXPECT_NEAR(duration, 3.0, 0.5);
    position->Release();
    xform->Release();

    ASSERT_EQ(graph.Run(), S_OK);
    // Polls for up to about 30 s. The end of the stream is what brings out the last pictures a
    // decoder holds back for reordering, so the count is checked only after it.
    for (int i = 0; i < 3000 && !sinkObject->pin().ended; ++i)
        Sleep(10);
    EXPECT_TRUE(sinkObject->pin().ended);
    auto frames = sinkObject->pin().Frames();
    ASSERT_EQ(frames.size(), 90u);
    // Numbers equal to their index show in one go that no picture is lost, doubled or out of
    // order.
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], static_cast<long>(i));
}

// The output pins go when the input is disconnected, but whoever enumerated one may still hold it (a pin's
// references are the filter's): the held pin still answers, unconnected, and the next connection makes new pins.
TEST_F(CodecKit, AnOutputPinHeldWhileTheInputIsDisconnectedStillAnswers) {
    ENCODER_STATUS status{};
    Encode(u"C:\\held.mpg", 15, 0, &status);

    DirectGraph graph;
    IBaseFilter* source = AddFileSource(graph, u"C:\\held.mpg");
    ASSERT_NE(source, nullptr);
    IBaseFilter* splitter = graph.Add(New(CreateZedevMpegSplitter));
    IBaseFilter* decoder = graph.Add(New(CreateZedevMpeg2Decoder));
    ASSERT_EQ(graph.Connect(source, splitter), S_OK);
    // This reference is held through the whole disconnection and is the pin the test is about.
    IPin* video = PinOf(splitter, u"Video");
    ASSERT_NE(video, nullptr);
    IPin* decoderIn = NthPin(decoder, PINDIR_INPUT);
    ASSERT_EQ(video->Connect(decoderIn, nullptr), S_OK);

    IPin* input = NthPin(splitter, PINDIR_INPUT);
    IPin* upstream = nullptr;
    ASSERT_EQ(input->ConnectedTo(&upstream), S_OK);
    // Disconnecting a pin ends only its own side, so both ends are told, as a filter graph would
    // do.
    upstream->Disconnect();
    EXPECT_EQ(input->Disconnect(), S_OK);
    upstream->Release();

    IPin* peer = nullptr;
    // The test never disconnected the decoder itself: the splitter has to do that when it gives up
    // its output pins.
    EXPECT_EQ(decoderIn->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(video->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    // S_FALSE is the answer of a pin that was not connected, so the splitter had already cleared
    // this one.
    EXPECT_EQ(video->Disconnect(), S_FALSE);
    PIN_INFO info{};
    ASSERT_EQ(video->QueryPinInfo(&info), S_OK);
    // The held pin still names its filter, and the pointer comes with a reference, released two
    // lines on.
    EXPECT_EQ(info.pFilter, splitter);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(info.achName)), u"Video");
    info.pFilter->Release();
    // Gone from the enumeration although the object is still alive through the held reference.
    EXPECT_EQ(PinOf(splitter, u"Video"), nullptr);

    ASSERT_EQ(graph.Connect(source, splitter), S_OK);
    IPin* again = PinOf(splitter, u"Video");
    ASSERT_NE(again, nullptr);
    // The decoder's input takes the new pin, which shows that nothing of the old connection is
    // left on it.
    EXPECT_EQ(again->Connect(decoderIn, nullptr), S_OK);
    again->Release();
    // The old pin is let go only after the new one has been made and connected, so the two exist
    // side by side for a while.
    video->Release();
    decoderIn->Release();
    input->Release();
}

// An MPEG-2 elementary stream handed on by the test in pieces without times, as a splitter hands on the packets
// that carry no stamp; flushes and new segments are the test's too.
class EsPushPin : public CBaseOutputPin {
public:
    EsPushPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(TEXT("es push"), filter, lock, phr, u"Out") {}
    // Accepts exactly the type that GetMediaType offers, so the connection cannot settle on
    // another one.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        CMediaType mine;
        GetMediaType(0, &mine);
        return *pmt == mine ? S_OK : E_FAIL;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition != 0)
            return VFW_S_NO_MORE_ITEMS;
        pmt->InitMediaType();
        pmt->SetType(&MEDIATYPE_Video);
        pmt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        std::memset(vih, 0, sizeof *vih);
        vih->AvgTimePerFrame = kFrameTime;
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = kWidth;
        vih->bmiHeader.biHeight = kHeight;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* p) override {
        // A single buffer: GetDeliveryBuffer waits until the receiver has released the previous
        // piece.
        p->cBuffers = 1;
        p->cbBuffer = 4096;
        p->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        return alloc->SetProperties(p, &actual);
    }
    // Cuts the stream every 4096 bytes without regard to start codes, so 10000 bytes go out as
    // 4096, 4096 and 1808. The receiver has to join what a cut has split.
    HRESULT PushUntimed(const std::vector<unsigned char>& data) {
        for (size_t at = 0; at < data.size(); at += 4096) {
            IMediaSample* sample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr))
                return hr;
            BYTE* buffer = nullptr;
            sample->GetPointer(&buffer);
            const size_t n = std::min<size_t>(4096, data.size() - at);
            std::memcpy(buffer, data.data() + at, n);
            sample->SetActualDataLength(static_cast<LONG>(n));
            // Null times clear the stamp, which also matters because the one buffer is used again
            // for every piece.
            sample->SetTime(nullptr, nullptr);
            hr = Deliver(sample);
            // Released before the result is looked at, so the early return does not keep the only
            // buffer.
            sample->Release();
            // S_FALSE ends the push too: it is what a receiver answers while it flushes and wants
            // no more data.
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    }
};

// Has no thread of its own: data moves only while the test calls PushUntimed, so flush and segment
// calls cannot overlap a delivery.
class EsPush : public CBaseFilter {
public:
    explicit EsPush(HRESULT* phr)
        : CBaseFilter(TEXT("es push"), nullptr, &m_lock, CLSID_TestCounterSource, phr), m_pin(this, &m_lock, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    EsPushPin& pin() { return m_pin; }

private:
    CCritSec m_lock;
    EsPushPin m_pin;
};

// Pictures without a stamp are counted on from the last one; after a flush (a seek) the count starts again at the
// new segment's start, never on the old timeline, where the renderer would hold the picture until that time.
TEST_F(CodecKit, AfterAFlushTheDecodersUnstampedPicturesCountFromTheNewSegment) {
    ENCODER_STATUS status{};
    Encode(u"C:\\es.mpg", 30, 0, &status, nullptr, false);
    const std::string es = HostPath("es.m2v");
    // Copies the video out of the program stream without encoding it again, which leaves behind
    // the time stamps of the packet layer.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + HostPath("drive_c/es.mpg") + "' -an -c:v copy -f mpeg2video '" +
                           es + "'")
                              .c_str()),
              0);
    const std::vector<unsigned char> stream = ReadFile(es);
    // An empty or missing file would make the pushes below succeed without testing anything.
    ASSERT_GT(stream.size(), 1000u);

    DirectGraph graph;
    HRESULT hr = S_OK;
    auto* pushObject = new EsPush(&hr);
    IBaseFilter* push = graph.Add(AsFilter(pushObject));
    IBaseFilter* decoder = graph.Add(New(CreateZedevMpeg2Decoder));
    auto* sinkObject = new FrameSink(&hr);
    IBaseFilter* sink = graph.Add(AsFilter(sinkObject));
    ASSERT_EQ(graph.Connect(push, decoder), S_OK);
    ASSERT_EQ(graph.Connect(decoder, sink), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);

    EsPushPin& pin = pushObject->pin();
    ASSERT_EQ(pin.PushUntimed(stream), S_OK);
    // The sink keeps its pictures across a flush, so this count is also the index of the first
    // picture after it.
    const size_t before = sinkObject->pin().Frames().size();
    ASSERT_GE(before, 20u); // all but the pictures the decoder still holds
    // With no stamps, picture k is due at k * 333667, counted from 0.
    EXPECT_EQ(sinkObject->pin().Starts()[before - 1], static_cast<REFERENCE_TIME>(before - 1) * kFrameTime);

    // The order of a seek: begin and end of the flush, then the new segment, before any new data.
    pin.DeliverBeginFlush();
    pin.DeliverEndFlush();
    pin.DeliverNewSegment(0, MAX_TIME, 1.0);
    ASSERT_EQ(pin.PushUntimed(stream), S_OK);
    const auto frames = sinkObject->pin().Frames();
    const auto starts = sinkObject->pin().Starts();
    ASSERT_GT(frames.size(), before);
    // The number is 0 and not a late picture of the first push, so what the decoder still held was
    // thrown away by the flush.
    EXPECT_EQ(frames[before], 0);
    EXPECT_EQ(starts[before], 0) << "the first picture after the flush";
    // From there every picture follows the one before by exactly one frame time.
    for (size_t i = before + 1; i < starts.size(); ++i)
        EXPECT_EQ(starts[i], starts[i - 1] + kFrameTime) << i;
}

// A growing file in memory, served through the source's callbacks.
struct Growing {
    std::vector<unsigned char> data;
    // Atomic because the writer thread raises it while the source reads. The data itself is
    // complete before the graph starts and does not change.
    std::atomic<LONGLONG> visible{0};
    LONGLONG position = 0;
    std::atomic<long> reads{0};
};

// Serves at most what is visible: with 65536 bytes visible and the position at 65000, a read of
// 4096 gives 536. At or past the visible end it gives 0.
LONG STDMETHODCALLTYPE GrowRead(BYTE* dest, LONG length, void* context) {
    auto* g = static_cast<Growing*>(context);
    ++g->reads;
    LONGLONG n = std::min<LONGLONG>(length, g->visible - g->position);
    if (n <= 0)
        return 0;
    std::memcpy(dest, g->data.data() + g->position, static_cast<size_t>(n));
    g->position += n;
    return static_cast<LONG>(n);
}
// Reports the visible part and not the size of data, so to the reader the file really grows.
LONGLONG STDMETHODCALLTYPE GrowSize(void* context) {
    return static_cast<Growing*>(context)->visible;
}
// Takes any position; one beyond the visible end makes the next read return 0.
LONG STDMETHODCALLTYPE GrowSeek(LONGLONG position, void* context) {
    static_cast<Growing*>(context)->position = position;
    return 0;
}

TEST_F(CodecKit, AFileThatGrowsWhileItIsReadPlaysOnWithoutAnEarlyEnd) {
    // Declared before the graph, so that it outlives the source that holds its address.
    Growing g;
    g.data = EncodeToMemory(120).mux;
    ASSERT_GT(g.data.size(), 200000u);
    // 64 KiB are there from the start, so that the splitter finds its streams when it is
    // connected.
    g.visible = 65536;

    DirectGraph graph;
    IBaseFilter* source = graph.Add(New(CreateTimeShiftFileSource));
    auto* ts = Query<ITimeShiftFileSource>(source, IID_ITimeShiftFileSource);
    auto* load = Query<IFileSourceFilter>(source, IID_IFileSourceFilter);
    // Load needs the callbacks first.
    EXPECT_EQ(load->Load(reinterpret_cast<LPCOLESTR>(u"C:\\buffer.mpg"), nullptr), E_UNEXPECTED);
    ASSERT_EQ(ts->SetCallbacks(GrowRead, GrowSize, GrowSeek, &g), S_OK);
    ASSERT_EQ(load->Load(reinterpret_cast<LPCOLESTR>(u"C:\\buffer.mpg"), nullptr), S_OK);
    load->Release();
    FrameSink* sinkObject = nullptr;
    IPin* videoPin = DecodeVideoInto(graph, source, &sinkObject);
    ASSERT_NE(videoPin, nullptr);
    videoPin->Release();
    ASSERT_EQ(graph.Run(), S_OK);

    // The writer adds 32 KiB every 20 ms; the reader never runs out into an end of stream.
    std::thread writer([&] {
        // Grows in steps until everything is visible; the min keeps the last step from passing the
        // end of the data.
        while (g.visible < static_cast<LONGLONG>(g.data.size())) {
            Sleep(20);
            g.visible = std::min<LONGLONG>(g.visible + 32768, static_cast<LONGLONG>(g.data.size()));
        }
    });
    // Joined first, so that from here on the whole file is visible and the pictures only need time
    // to be decoded.
    writer.join();
    // However slowly the machine decodes, the pictures written so far arrive, and no end comes with them.
    for (int i = 0; i < 3000 && sinkObject->pin().Frames().size() < 100 && !sinkObject->pin().ended; ++i)
        Sleep(10);
    EXPECT_FALSE(sinkObject->pin().ended) << "end of stream while the file could still grow";
    // 100 and not 120: without an end of stream the last pictures can still be waiting in the
    // splitter or decoder.
    EXPECT_GE(sinkObject->pin().Frames().size(), 100u);
    // The duration follows the file: 120 pictures are about 4 s (on the decoder's output).
    IPin* xform = sinkObject->pin().GetConnected();
    ASSERT_NE(xform, nullptr);
    // GetConnected returns the pointer without a reference, so one is taken to match the Release
    // below.
    xform->AddRef();
    IMediaPosition* position = nullptr;
    ASSERT_EQ(xform->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)), S_OK);
    REFTIME duration = 0;
    position->get_Duration(&duration);
    // 120 pictures last 4.004 s, far more than the 64 KiB visible at the connection could hold.
    EXPECT_NEAR(duration, 4.0, 0.6);
    position->Release();
    xform->Release();

    // Once recording has stopped the end of the file ends the stream.
    ts->RecordingStopped();
    for (int i = 0; i < 3000 && !sinkObject->pin().ended; ++i)
        Sleep(10);
    EXPECT_TRUE(sinkObject->pin().ended);
    auto frames = sinkObject->pin().Frames();
    // The pictures held back until now have arrived as well, so all 120 are there.
    ASSERT_EQ(frames.size(), 120u);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], static_cast<long>(i));
    ts->Release();
}

TEST_F(CodecKit, TheMixerAnswersNoOverlayWhenConfiguredSo) {
    IBaseFilter* mixer = New(CreateZedevMixer);
    auto* ez = Query<IVuzidEzera>(mixer, IID_IVuzidEzera);
    IPin* in = PinOf(mixer, u"Input");
    IPin* out = PinOf(mixer, u"Output");
    EXPECT_NE(in, nullptr);
    EXPECT_NE(out, nullptr);
    in->Release();
    out->Release();
    // Accepted while the setting is absent, and so the format that GetFormat has to return later.
    EXPECT_EQ(ez->SetFormat(720, 480, telvio::dshow::Fourcc('Y', 'U', 'Y', '2')), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Zedev\\Mixer", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    DWORD one = 1;
    // Written after the mixer was made and used, so the next SetFormat has to look at the setting
    // anew.
    RegSetValueExA(key, "NoOverlay", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    EXPECT_EQ(ez->SetFormat(720, 480, 0), 2);
    LONG w = 0, h = 0;
    DWORD fcc = 0;
    ez->GetFormat(&w, &h, &fcc);
    EXPECT_EQ(w, 720); // the refused format did not replace the kept one
    ez->Release();
    mixer->Release();
}

TEST(MpegPsParser, JunkAndTruncatedPacketsNeitherCrashNorEmitBeyondTheData) {
    telvio::codeckit::CMpegPsParser parser;
    // A pack header, then a video PES that claims more than it has, then junk.
    std::vector<unsigned char> data = {0,    0, 1,    0xBA, 0x44, 0,    4,    0,    4,    1,    0x01, 0x89, 0xC3,
                                       0xF8, 0, 0,    1,    0xE0, 0x00, 0x08, 0x81, 0x80, 0x05, 0x21, 0,    1,
                                       0,    1, 0xAA, 0xBB, 0,    0,    1,    0xE0, 0xFF, 0xFF, 1,    2,    3};
    // Summed over all packets handed on, so even one byte passed on from the incomplete packet
    // would show.
    size_t payload = 0;
    parser.Push(data.data(), data.size(), [&](const telvio::codeckit::PesPacket& p) {
        EXPECT_EQ(p.streamId, 0xE0);
        payload += p.size;
    });
    EXPECT_TRUE(parser.IsMpeg2());
    EXPECT_EQ(parser.Packs(), 1);
    EXPECT_EQ(payload, 0u); // the first packet's header fills it, the second is incomplete
}

} // namespace

namespace {

TEST_F(CodecKit, SettingsRecordsLiveInTheProfileAndTheEncoderReadsThem) {
    // Zeroed first, so that the check for zeros and the comparison of whole records further down
    // have a known start.
    ZMX_AUDIO_PARAMS_ audio{};
    ZMX_VIDEO_PARAMS_ video{};
    ZMX_BITRATE_CONTROL_PARAMS_ rate{};
    // The names become parts of the registry path, as in Software\Zedev\Lagline\ZMXConfig, so one
    // with a backslash is refused.
    EXPECT_FALSE(SetRegistryNames("Zedev", "Bad\\Name"));
    ASSERT_TRUE(SetRegistryNames("Zedev", "Lagline"));
    // An empty profile: no records, all zeros.
    EXPECT_FALSE(RetrieveAudioAndVideoParams(&audio, &video));
    EXPECT_FALSE(RetrieveBitRateParams(&rate));
    EXPECT_EQ(video.nInputFrames, 0);

    // Values that differ from zero, so that a field lost on the way would show in the comparison.
    video.nInputFrames = 999999999;
    video.framesInGroup = 15;
    video.framesInSubgroup = 3;
    video.frameRateCode = 3;
    video.bitRate = 3000000;
    video.profile = 4;
    video.level = 8;
    video.aspectRatio = 2;
    audio.mode = 1;
    audio.bitRateIndex = 9;
    audio.frequency = 48000;
    rate.Constant = 2;
    ASSERT_TRUE(StoreAudioAndVideoParams(&audio, &video));
    ASSERT_TRUE(StoreBitRateParams(&rate));

    ZMX_AUDIO_PARAMS_ audio2{};
    ZMX_VIDEO_PARAMS_ video2{};
    ZMX_BITRATE_CONTROL_PARAMS_ rate2{};
    ASSERT_TRUE(RetrieveAudioAndVideoParams(&audio2, &video2));
    ASSERT_TRUE(RetrieveBitRateParams(&rate2));
    // Compares whole records byte by byte, which also covers the fields left at zero.
    EXPECT_EQ(std::memcmp(&video, &video2, sizeof video), 0);
    EXPECT_EQ(std::memcmp(&audio, &audio2, sizeof audio), 0);
    EXPECT_EQ(rate2.Constant, 2);
    // Stored per profile: another application's profile is empty.
    ASSERT_TRUE(SetRegistryNames("Zedev", "Other"));
    EXPECT_FALSE(RetrieveBitRateParams(&rate2));
    // Back to the first profile, whose key is opened next and whose settings the encoder has to
    // find.
    ASSERT_TRUE(SetRegistryNames("Zedev", "Lagline"));

    // A value of another size counts as absent.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Zedev\\Lagline\\ZMXConfig", 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    BYTE shortValue[4] = {1, 2, 3, 4};
    // Four bytes in place of the full record. Only this value is spoiled; the audio and video
    // records stay readable.
    RegSetValueExA(key, "BitRateControl", 0, REG_BINARY, shortValue, sizeof shortValue);
    RegCloseKey(key);
    EXPECT_FALSE(RetrieveBitRateParams(&rate2));

    // A new encoder starts with the profile's settings.
    IBaseFilter* encoder = New(CreateMotivaEncoder);
    auto* control = Query<IEncoderControl>(encoder, IID_IEncoderControl);
    ENCODER_PARAMS p{};
    control->GetParameters(&p);
    // 15 is what was stored above and differs from the 12 an encoder has without a profile, so it
    // must come from the registry.
    EXPECT_EQ(p.framesInGroup, 15);
    EXPECT_EQ(p.frameRateCode, 3);
    EXPECT_EQ(p.bitRate, 3000000);
    EXPECT_EQ(p.audioFrequency, 48000);
    control->Release();
    encoder->Release();
}

TEST_F(CodecKit, TheEditDialogStoresWhatWasEnteredAndRefusesBadEntries) {
    ASSERT_TRUE(SetRegistryNames("Zedev", "Lagline"));
    // Made without a parent and driven by messages, so the test needs no user and no message loop.
    HWND dlg = CreateAudioAndVideoParamsDialog(nullptr);
    ASSERT_NE(dlg, nullptr);
    SetDlgItemInt(dlg, IDC_ZMX_BITRATE, 5000000, FALSE);
    SetDlgItemInt(dlg, IDC_ZMX_GOP, 12, FALSE);
    SetDlgItemInt(dlg, IDC_ZMX_SUBGROUP, 0, FALSE); // refused
    SetDlgItemInt(dlg, IDC_ZMX_FRAMERATE, 4, FALSE);
    SetDlgItemInt(dlg, IDC_ZMX_AUDIORATE, 9, FALSE);
    // SendMessageA returns only when the dialog has handled the button, so the result can be read
    // at once.
    SendMessageA(dlg, WM_COMMAND, IDOK, 0);
    ZMX_AUDIO_PARAMS_ audio{};
    ZMX_VIDEO_PARAMS_ video{};
    // One bad entry keeps back the whole record, also the valid bit rate and group length.
    EXPECT_FALSE(RetrieveAudioAndVideoParams(&audio, &video));
    // The dialog is still there after the refusal and keeps the other entries, so only the bad one
    // is entered again.
    SetDlgItemInt(dlg, IDC_ZMX_SUBGROUP, 3, FALSE);
    CheckDlgButton(dlg, IDC_ZMX_VBR, BST_CHECKED);
    SendMessageA(dlg, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(RetrieveAudioAndVideoParams(&audio, &video));
    EXPECT_EQ(video.bitRate, 5000000);
    EXPECT_EQ(video.framesInSubgroup, 3);
    EXPECT_EQ(audio.bitRateIndex, 9);
    ZMX_BITRATE_CONTROL_PARAMS_ rate{};
    ASSERT_TRUE(RetrieveBitRateParams(&rate));
    // The checked VBR box is stored as 2 in Constant.
    EXPECT_EQ(rate.Constant, 2);
    DestroyWindow(dlg);
}

} // namespace

namespace {

TEST_F(CodecKit, InPreviewTheLivePicturesGoToTheMixerAndNothingIsEncoded) {
    // Made outside the graph and held by the test, so that it outlives the encoder that draws on
    // it.
    IBaseFilter* mixer = New(CreateZedevMixer);
    auto* ez = Query<IVuzidEzera>(mixer, IID_IVuzidEzera);
    ENCODER_STATUS status{};
    {
        // The inner block ends the graph and its encoder before the mixer is released.
        DirectGraph graph;
        HRESULT hr = S_OK;
        IBaseFilter* video = graph.Add(AsFilter(new CounterSource(20, 0, &hr)));
        IBaseFilter* encoder = graph.Add(New(CreateMotivaEncoder));
        auto* control = Query<IEncoderControl>(encoder, IID_IEncoderControl);
        // Mode 2 is the preview; the encoding tests use mode 0.
        ASSERT_EQ(control->SetMode(2), S_OK);
        ASSERT_EQ(control->SetMixer(ez), S_OK);
        EXPECT_EQ(control->PauseLive(5), E_INVALIDARG);
        ASSERT_EQ(graph.Connect(video, encoder), S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        LONGLONG live = 0;
        // Polls for up to about 5 s, since the pictures arrive on the source's thread after Run
        // has returned.
        for (int i = 0; i < 500 && live < 20; ++i) {
            Sleep(10);
            ez->GetLiveCount(&live);
        }
        // One for each picture of the source, so none is dropped or shown twice.
        EXPECT_EQ(live, 20);
        control->GetStatus(&status);
        // State 1 while previewing, where an encoder whose run has ended reports 0.
        EXPECT_EQ(status.state, 1);
        EXPECT_EQ(status.framesEncoded, 0);
        EXPECT_EQ(status.bytesOut, 0);
        // Takes the mixer away from the encoder while both still exist.
        ASSERT_EQ(control->SetMixer(nullptr), S_OK);
        control->Release();
    }
    ez->Release();
    mixer->Release();
}

} // namespace

namespace {

TEST_F(CodecKit, TheOutputPinFeedsAFileWriter) {
    ENCODER_STATUS status{};
    {
        // The block is needed so that the file is closed before ffprobe reads it.
        DirectGraph graph;
        HRESULT hr = S_OK;
        IBaseFilter* video = graph.Add(AsFilter(new CounterSource(36, 0, &hr)));
        IBaseFilter* encoder = graph.Add(New(CreateMotivaEncoder));
        IBaseFilter* writer = graph.Add(New(CreateFileWriter));
        auto* sink = Query<IFileSinkFilter>(writer, IID_IFileSinkFilter);
        // The name goes to the writer and not to the encoder, so the stream has to pass through
        // the output pin to reach the disk.
        ASSERT_EQ(sink->SetFileName(reinterpret_cast<LPCOLESTR>(u"C:\\pin.mpg"), nullptr), S_OK);
        sink->Release();
        ASSERT_EQ(graph.Connect(video, encoder), S_OK);
        ASSERT_EQ(graph.Connect(encoder, writer), S_OK);
        auto* control = Query<IEncoderControl>(encoder, IID_IEncoderControl);
        // Neither SetMode nor StartEncoding is called here: a new encoder's defaults are enough to
        // encode when the graph runs.
        ASSERT_EQ(graph.Run(), S_OK);
        EXPECT_TRUE(WaitForRun(control, 36, &status));
        // Released inside the block, so that no reference of the test keeps the encoder alive past
        // its graph.
        control->Release();
    } // the writer closes its file when it goes
    auto frames = Lines(RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries "
                                   "stream=nb_read_frames -of default=nw=1:nk=1 '" +
                                   HostPath("drive_c/pin.mpg") + "'"));
    // A count of one row first, so that the comparison has a row to read.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], "36");
}

} // namespace
