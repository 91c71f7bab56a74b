// Program streams made by an outside encoder (ffmpeg, from the counter pictures) and by the kit's own encoder,
// through the kit's splitter and decoder: the duration agrees with ffprobe's, and a seek shows first the picture
// of the time asked and plays on to the last one, whatever mux rate the pack headers give.
#include "codeckit_fixtures.h"
#include "dshow/avifilters.h"

#include "logging_sink.h"
#include "testing/Prefix.h"
#include "testing/Probe.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

using namespace telvio::codeckittest;
using telvio::testing::RunCommand;

namespace {

// Pipes `frames` counter pictures (YUY2) into ffmpeg with the given options before the output name.
bool EncodeWithFfmpeg(const std::string& out, long frames, const std::string& rate, const std::string& options) {
    const std::string command =
        "ffmpeg -v error -y -f rawvideo -pix_fmt yuyv422 -s 720x480 -r " + rate + " -i - " + options + " '" + out + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "w"), pclose);
    if (!pipe)
        return false;
    std::vector<BYTE> picture(static_cast<size_t>(kWidth) * kHeight * 2);
    for (long n = 0; n < frames; ++n) {
        CounterVideoPin::Draw(picture.data(), n);
        if (fwrite(picture.data(), 1, picture.size(), pipe.get()) != picture.size())
            return false;
    }
    return pclose(pipe.release()) == 0;
}

// A file source in the graph with the file loaded; null when it does not load.
IBaseFilter* LoadedSource(DirectGraph& graph, const std::u16string& name) {
    IBaseFilter* source = graph.Add(New(CreateFileSourceAsync));
    IFileSourceFilter* load = nullptr;
    source->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load));
    const HRESULT hr = load->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), nullptr);
    load->Release();
    return hr == S_OK ? source : nullptr;
}

// The sound of the splitter whose video pin this is, through the kit's audio decoder into the sink (added to the
// graph here).
bool DecodeAudioInto(DirectGraph& graph, IPin* video, CBaseFilter* sink) {
    PIN_INFO info{};
    if (FAILED(video->QueryPinInfo(&info)) || !info.pFilter)
        return false;
    IPin* audioOut = PinOf(info.pFilter, u"Audio");
    info.pFilter->Release();
    IBaseFilter* audioDecoder = graph.Add(New(CreateZedevMpegAudioDecoder));
    IBaseFilter* sinkFilter = graph.Add(AsFilter(sink));
    IPin* decoderIn = NthPin(audioDecoder, PINDIR_INPUT);
    const bool connected = audioOut && decoderIn && audioOut->Connect(decoderIn, nullptr) == S_OK &&
                           graph.Connect(audioDecoder, sinkFilter) == S_OK;
    if (decoderIn)
        decoderIn->Release();
    if (audioOut)
        audioOut->Release();
    return connected;
}

double ProbeDuration(const std::string& path) {
    return std::stod("0" + RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'"));
}

struct Case {
    const char* name;
    long frames;
    const char* rate;
    double fps;
    int group;           // pictures from one group start to the next
    const char* options; // empty: the kit's own encoder
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class OutsideFiles : public telvio::testing::PrefixTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OutsideFiles, DurationIsFfprobesAndASeekShowsThePicturesOfItsTime) {
    const Case& c = GetParam();
    const std::string host = HostPath("drive_c/clip.mpg");
    if (*c.options) {
        ASSERT_TRUE(EncodeWithFfmpeg(host, c.frames, c.rate, c.options));
    } else {
        ENCODER_STATUS status{};
        ASSERT_TRUE(EncodeCounterFile(u"C:\\clip.mpg", c.frames, &status));
    }
    const double probed = ProbeDuration(host);
    ASSERT_GT(probed, 1.0);

    DirectGraph graph;
    IBaseFilter* source = LoadedSource(graph, u"C:\\clip.mpg");
    ASSERT_NE(source, nullptr);
    FrameSink* sinkObject = nullptr;
    IPin* video = DecodeVideoInto(graph, source, &sinkObject);
    ASSERT_NE(video, nullptr);

    // ffprobe counts from the first stamp to the last; the splitter on to the end of the last frame.
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(video->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    video->Release();
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_NEAR(static_cast<double>(duration) / 1e7, probed, 1.0 / c.fps + 0.002);
    EXPECT_NEAR(static_cast<double>(duration) / 1e7, c.frames / c.fps, 1.0 / c.fps + 0.015);

    // Each seek starts at the group that shows its time and plays on to the last picture.
    FrameSinkPin& pin = sinkObject->pin();
    for (double seconds : {c.frames / c.fps / 2, c.frames / c.fps - 0.6}) {
        SCOPED_TRACE(seconds);
        const long target = static_cast<long>(seconds * c.fps);
        const size_t before = pin.Frames().size();
        pin.ended = false;
        LONGLONG at = static_cast<LONGLONG>(seconds * 1e7);
        ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        for (int i = 0; i < 3000 && !pin.ended; ++i)
            Sleep(10);
        graph.Stop();
        EXPECT_TRUE(pin.ended);
        std::vector<long> frames = pin.Frames();
        ASSERT_GT(frames.size(), before);
        frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(before));
        // Decoding starts at the group before the time, and the first picture shown is the one of the time (or the
        // one just before, as the stamps round); from there every picture once and in order.
        EXPECT_LE(frames.front(), target);
        EXPECT_GE(frames.front(), target - 1);
        EXPECT_EQ(frames.back(), c.frames - 1);
        for (auto it = frames.begin() + 1; it != frames.end(); ++it)
            EXPECT_EQ(*it, *(it - 1) + 1);
    }
    seeking->Release();
}

// Damaged outside streams: the first group's sequence header gone, and the file cut at every twentieth of its
// length. Each plays to its end without hanging, with the pictures that can be decoded, in order.
class DamagedStreams : public telvio::testing::PrefixTest {};

TEST_F(DamagedStreams, PlayWhatCanBeReadAndEnd) {
    const std::string host = HostPath("drive_c/whole.mpg");
    ASSERT_TRUE(EncodeWithFfmpeg(host, 75, "25", "-c:v mpeg2video -b:v 1500k -g 12 -f vob"));
    std::ifstream in(host, std::ios::binary);
    const std::vector<char> whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto headless = whole;
    for (size_t i = 0; i + 4 <= headless.size(); ++i)
        if (headless[i] == 0 && headless[i + 1] == 0 && headless[i + 2] == 1 && headless[i + 3] == char(0xB3)) {
            headless[i + 3] = char(0xB2); // user data in its place
            break;
        }
    struct Case {
        std::string name;
        std::vector<char> bytes;
    };
    std::vector<Case> cases{{"headless.mpg", headless}};
    for (int part = 1; part < 20; ++part)
        cases.push_back(
            {"cut" + std::to_string(part) + ".mpg",
             std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * part / 20))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(HostPath("drive_c/" + c.name), std::ios::binary)
            .write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        DirectGraph graph;
        IBaseFilter* source = LoadedSource(graph, u"C:\\" + std::u16string(c.name.begin(), c.name.end()));
        ASSERT_NE(source, nullptr);
        FrameSink* sinkObject = nullptr;
        IPin* video = DecodeVideoInto(graph, source, &sinkObject);
        if (!video)
            continue; // refused at connection: a clean error
        video->Release();
        FrameSinkPin& pin = sinkObject->pin();
        ASSERT_EQ(graph.Run(), S_OK);
        for (int i = 0; i < 3000 && !pin.ended; ++i)
            Sleep(10);
        graph.Stop();
        EXPECT_TRUE(pin.ended) << "the stream ends";
        const std::vector<long> frames = pin.Frames();
        // A picture cut short is patched from the one before it, and may show that one's counter again.
        for (size_t i = 1; i < frames.size(); ++i)
            EXPECT_GE(frames[i], frames[i - 1]);
        if (c.name == "headless.mpg") {
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames.back(), 74);
        }
    }
}

// After a seek the sound starts with the first picture shown: what the splitter reads of the group before the
// time is decoded, and cut off at the time asked, pictures and sound alike.
TEST_F(DamagedStreams, AfterASeekSoundStartsWithTheFirstPicture) {
    const std::string host = HostPath("drive_c/sound.mpg");
    ASSERT_TRUE(EncodeWithFfmpeg(host, 150, "25",
                                 "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=6 -c:v mpeg2video "
                                 "-b:v 1500k -g 12 -c:a mp2 -b:a 128k -f vob"));
    DirectGraph graph;
    HRESULT hr = S_OK;
    IBaseFilter* source = LoadedSource(graph, u"C:\\sound.mpg");
    ASSERT_NE(source, nullptr);
    FrameSink* frames = nullptr;
    IPin* video = DecodeVideoInto(graph, source, &frames);
    ASSERT_NE(video, nullptr);
    auto* sound = new LoggingSink(&hr, MEDIATYPE_Audio);
    ASSERT_TRUE(DecodeAudioInto(graph, video, sound));
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(video->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    video->Release();
    LONGLONG at = 3 * 10000000LL;
    ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    seeking->Release();
    ASSERT_EQ(graph.Run(), S_OK);
    auto soundData = [&] {
        std::vector<REFERENCE_TIME> starts;
        for (const auto& e : sound->pin().Log())
            if (e.kind == 'D')
                starts.push_back(e.time);
        return starts;
    };
    for (int i = 0; i < 3000 && (soundData().size() < 5 || frames->pin().Frames().size() < 5); ++i)
        Sleep(10);
    graph.Stop();
    const auto starts = soundData();
    ASSERT_GE(starts.size(), 5u);
    EXPECT_GE(starts.front(), 0) << "no sound from before the time asked";
    EXPECT_LT(starts.front(), 400000) << "the sound starts with the first picture";
    const auto shown = frames->pin().Starts();
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(shown.front() + 400000, 0);
    EXPECT_LE(shown.front(), 0);
    // The picture of 3.0 s, or the one just before as the stamps round.
    EXPECT_GE(frames->pin().Frames().front(), 74);
    EXPECT_LE(frames->pin().Frames().front(), 75);
}

// The kit's program stream keeps sound and pictures together: at every place in the file the last picture and the
// end of the last sound packet written are within 0.13 s of each other by their decoding times (a picture and a
// sound packet of a tenth of a second; the multiplexer used to let them drift half a second apart), so a
// file cut anywhere loses as much sound as picture.
class OwnStreams : public telvio::testing::PrefixTest {};

TEST_F(OwnStreams, SoundAndPicturesAreInterleavedClosely) {
    ENCODER_STATUS status{};
    // The multiplexer says nothing on the way: a line there is a pack it sent late.
    ::testing::internal::CaptureStderr();
    const bool encoded = EncodeCounterFile(u"C:\\mux.mpg", 300, &status);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(said.find("underflow"), std::string::npos) << said.substr(0, 400);
    const std::string host = HostPath("drive_c/mux.mpg");
    std::istringstream lines(RunCommand(
        "ffprobe -v error -show_entries packet=codec_type,dts_time,duration_time,pos -of csv=p=0 '" + host + "'"));
    struct Packet {
        bool video;
        double dts, duration;
        long long pos;
    };
    std::vector<Packet> packets;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string type, dts, duration, pos;
        if (std::getline(fields, type, ',') && std::getline(fields, dts, ',') && std::getline(fields, duration, ',') &&
            std::getline(fields, pos, ',') && dts != "N/A" && pos != "N/A")
            packets.push_back(
                {type == "video", std::stod(dts), duration == "N/A" ? 0.0 : std::stod(duration), std::stoll(pos)});
    }
    std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.pos < b.pos; });
    ASSERT_GT(packets.size(), 300u);
    // Where both streams run: the one that ends first leaves the other alone at the end.
    double videoEnd = 0, audioEnd = 0;
    for (const Packet& p : packets)
        (p.video ? videoEnd : audioEnd) = std::max(p.video ? videoEnd : audioEnd, p.dts);
    const double end = std::min(videoEnd, audioEnd);
    double lastVideo = -1, lastAudio = -1, worst = 0;
    int audio = 0;
    for (const Packet& p : packets) {
        if (p.dts > end)
            continue;
        // A sound packet carries several frames: it covers the time up to its end.
        (p.video ? lastVideo : lastAudio) = p.video ? p.dts : p.dts + p.duration;
        audio += !p.video;
        if (lastVideo >= 0 && lastAudio >= 0)
            worst = std::max(worst, std::abs(lastVideo - lastAudio));
    }
    EXPECT_GT(audio, 50);
    EXPECT_LT(worst, 0.13);
}

// A sink that keeps every sample's PCM and times.
class PcmSinkPin : public CBaseInputPin {
public:
    PcmSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin(TEXT("pcm sink input"), filter, lock, phr, u"Input") {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        Sample s;
        if (FAILED(sample->GetTime(&s.start, &s.stop)))
            s.start = s.stop = -1;
        s.bytes = sample->GetActualDataLength();
        std::lock_guard lock(m_mutex);
        m_pcm.insert(m_pcm.end(), data, data + s.bytes);
        m_samples.push_back(s);
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        return S_OK;
    }
    struct Sample {
        REFERENCE_TIME start = 0, stop = 0;
        LONG bytes = 0;
    };
    bool Ended() {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    std::vector<Sample> Samples() {
        std::lock_guard lock(m_mutex);
        return m_samples;
    }
    std::string Pcm() {
        std::lock_guard lock(m_mutex);
        return {m_pcm.begin(), m_pcm.end()};
    }

private:
    std::mutex m_mutex;
    std::vector<BYTE> m_pcm;
    std::vector<Sample> m_samples;
    bool m_ended = false;
};

class PcmSink : public CBaseFilter {
public:
    explicit PcmSink(HRESULT* phr)
        : CBaseFilter(TEXT("PCM Sink"), nullptr, &m_lock, CLSID_TestCounterSource, phr), m_pin(this, &m_lock, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    PcmSinkPin& pin() { return m_pin; }

private:
    CCritSec m_lock;
    PcmSinkPin m_pin;
};

// The audio decoder sends the frames of one input sample on together, as many as its samples hold: the sound is
// ffmpeg's decoding of the file to the byte, and each sample's time runs on from the one before and covers
// exactly its samples, or jumps where the stamps do. The kit's own stream (stereo at 160 kbit/s, about four
// frames to a pack), one of small mono frames (more to a pack than a sample holds) and one with a gap in its
// stamps are cases.
TEST_F(OwnStreams, TheDecodedSoundIsFfmpegsAndItsSamplesFollowOnInTime) {
    struct Sound {
        const char* name;
        int channels, rate;
        const char* options; // empty: the kit's own file
    };
    for (Sound c : {Sound{"own", 2, 44100, ""},
                    Sound{"mono", 1, 32000,
                          "-f lavfi -i sine=frequency=440:sample_rate=32000:duration=4 -c:v mpeg2video -b:v 1000k "
                          "-c:a mp2 -ac 1 -b:a 32k -f vob"},
                    // Half a second missing from the sound's stamps two seconds in.
                    Sound{"gap", 1, 44100,
                          "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 "
                          "-af \"asetpts='if(gte(T,2),PTS+0.5/TB,PTS)'\" -c:v mpeg2video -b:v 1000k -c:a mp2 "
                          "-b:a 160k -f vob"}}) {
        SCOPED_TRACE(c.name);
        const std::string host = HostPath("drive_c/sound.mpg");
        if (*c.options) {
            ASSERT_TRUE(EncodeWithFfmpeg(host, 120, "30000/1001", c.options));
        } else {
            ENCODER_STATUS status{};
            ASSERT_TRUE(EncodeCounterFile(u"C:\\sound.mpg", 120, &status));
        }
        DirectGraph graph;
        HRESULT hr = S_OK;
        IBaseFilter* source = LoadedSource(graph, u"C:\\sound.mpg");
        ASSERT_NE(source, nullptr);
        FrameSink* frames = nullptr;
        IPin* video = DecodeVideoInto(graph, source, &frames);
        ASSERT_NE(video, nullptr);
        auto* sound = new PcmSink(&hr);
        ASSERT_TRUE(DecodeAudioInto(graph, video, sound));
        video->Release();
        ASSERT_EQ(graph.Run(), S_OK);
        for (int i = 0; i < 2000 && !sound->pin().Ended(); ++i)
            Sleep(10);
        graph.Stop();
        ASSERT_TRUE(sound->pin().Ended());
        const std::string pcm = sound->pin().Pcm();
        const std::string theirs = RunCommand("ffmpeg -v error -i '" + host + "' -vn -f s16le -acodec pcm_s16le -");
        EXPECT_GT(pcm.size(), static_cast<size_t>(c.rate) * c.channels * 2 * 3);
        EXPECT_TRUE(pcm == theirs) << pcm.size() << " bytes against ffmpeg's " << theirs.size();
        const auto samples = sound->pin().Samples();
        ASSERT_FALSE(samples.empty());
        size_t frameCount = 0;
        int gaps = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i];
            const LONG count = s.bytes / (c.channels * 2);
            frameCount += static_cast<size_t>((count + 1151) / 1152);
            // Each frame's time is rounded down on its own.
            EXPECT_NEAR(static_cast<double>(s.stop - s.start), static_cast<double>(count) * 1e7 / c.rate,
                        static_cast<double>(count) / 1152 + 1)
                << "sample " << i;
            if (i > 0 && s.start != samples[i - 1].stop) {
                ++gaps;
                EXPECT_NEAR(static_cast<double>(s.start - samples[i - 1].stop), 5000000, 300000) << "sample " << i;
            }
        }
        EXPECT_EQ(gaps, std::string(c.name) == "gap" ? 1 : 0);
        EXPECT_LT(samples.size() * 2, frameCount) << "frames sent on one by one";
    }
}

// The mux rates: the DVD form's fixed 10.08 Mbit/s (about ten times the data's), an MPEG-1 system stream's
// computed one, a stated 20 Mbit/s with B pictures, pictures alone, and the kit's own.
const Case kCases[] = {
    {"vob", 150, "25", 25.0, 12,
     "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=6 -c:v mpeg2video -b:v 1500k -g 12 -c:a mp2 "
     "-b:a 128k -f vob"},
    {"mpeg1", 150, "25", 25.0, 12,
     "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=6 -c:v mpeg1video -b:v 1200k -g 12 -c:a mp2 "
     "-f mpeg"},
    {"bframes", 180, "30000/1001", 30000.0 / 1001, 15,
     "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=6 -c:v mpeg2video -b:v 2000k -g 15 -bf 2 -c:a mp2 "
     "-muxrate 20000000 -f mpeg"},
    {"video_only", 150, "25", 25.0, 12, "-c:v mpeg2video -b:v 800k -g 12 -f dvd"},
    {"own", 180, "", 30000.0 / 1001, 12, ""},
};

INSTANTIATE_TEST_SUITE_P(Streams, OutsideFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The display times of a file's pictures, from its start (the earliest stream's first stamp), by ffprobe.
std::vector<double> ProbePictureTimes(const std::string& path) {
    const double start =
        std::stod("0" + RunCommand("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + path + "'"));
    std::istringstream lines(
        RunCommand("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" + path + "'"));
    std::vector<double> times;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line != "N/A")
            times.push_back(std::stod(line) - start);
    return times;
}

struct SeekCase {
    const char* name;
    const char* rate;
    double fps;
    const char* options;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.name;
}

class SeekTargets : public telvio::testing::PrefixTest, public ::testing::WithParamInterface<SeekCase> {};

// Every half second of the file, a seek shows first the picture whose time span holds the time asked (by
// ffprobe's times), and the sound starts with it.
TEST_P(SeekTargets, TheFirstPictureIsTheOneOfTheTimeAndTheSoundStartsWithIt) {
    const SeekCase& c = GetParam();
    const std::string host = HostPath("drive_c/seek.mpg");
    const long frames = std::lround(6.2 * c.fps);
    ASSERT_TRUE(
        EncodeWithFfmpeg(host, frames, c.rate,
                         std::string("-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=6.2 ") + c.options));
    const std::vector<double> times = ProbePictureTimes(host);
    ASSERT_EQ(times.size(), static_cast<size_t>(frames));

    DirectGraph graph;
    HRESULT hr = S_OK;
    IBaseFilter* source = LoadedSource(graph, u"C:\\seek.mpg");
    ASSERT_NE(source, nullptr);
    FrameSink* sinkObject = nullptr;
    IPin* video = DecodeVideoInto(graph, source, &sinkObject);
    ASSERT_NE(video, nullptr);
    auto* sound = new PcmSink(&hr);
    ASSERT_TRUE(DecodeAudioInto(graph, video, sound));
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(video->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    video->Release();
    FrameSinkPin& pin = sinkObject->pin();
    for (int step = 1; step <= 11; ++step) {
        const double seconds = step * 0.5;
        SCOPED_TRACE(seconds);
        long target = 0;
        while (target + 1 < frames && times[static_cast<size_t>(target + 1)] <= seconds + 1e-6)
            ++target;
        const size_t before = pin.Frames().size();
        const size_t soundBefore = sound->pin().Samples().size();
        pin.ended = false;
        LONGLONG at = std::llround(seconds * 1e7);
        ASSERT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        ASSERT_EQ(graph.Run(), S_OK);
        for (int i = 0;
             i < 3000 && (pin.Frames().size() < before + 3 || sound->pin().Samples().size() < soundBefore + 3); ++i)
            Sleep(10);
        graph.Stop();
        std::vector<long> shown = pin.Frames();
        std::vector<REFERENCE_TIME> starts = pin.Starts();
        ASSERT_GE(shown.size(), before + 3);
        EXPECT_EQ(shown[before], target);
        EXPECT_EQ(shown[before + 1], target + 1);
        // The first picture's time is the time asked, less the part of its span before it.
        const double offset = times[static_cast<size_t>(target)] - seconds;
        EXPECT_NEAR(static_cast<double>(starts[before]) / 1e7, offset, 0.002);
        const auto samples = sound->pin().Samples();
        ASSERT_GT(samples.size(), soundBefore);
        EXPECT_GE(samples[soundBefore].start, 0) << "no sound from before the time asked";
        EXPECT_LT(samples[soundBefore].start, 250000) << "the sound starts with the picture";
    }
    seeking->Release();
}

// The muxers' forms in both television standards, with and without B pictures.
const SeekCase kSeekCases[] = {
    {"mpeg_ntsc", "30000/1001", 30000.0 / 1001, "-c:v mpeg2video -b:v 3000k -g 15 -c:a mp2 -b:a 192k -f mpeg"},
    {"vob_ntsc", "30000/1001", 30000.0 / 1001, "-c:v mpeg2video -b:v 4000k -g 15 -bf 2 -c:a mp2 -b:a 192k -f vob"},
    {"dvd_ntsc", "30000/1001", 30000.0 / 1001, "-c:v mpeg2video -b:v 5000k -g 18 -bf 2 -c:a mp2 -b:a 224k -f dvd"},
    {"svcd_ntsc", "30000/1001", 30000.0 / 1001, "-c:v mpeg2video -b:v 2400k -g 18 -bf 2 -c:a mp2 -b:a 224k -f svcd"},
    {"mpeg_pal", "25", 25.0, "-vf pad=720:576 -c:v mpeg2video -b:v 3000k -g 12 -bf 2 -c:a mp2 -b:a 192k -f mpeg"},
    {"vob_pal", "25", 25.0, "-vf pad=720:576 -c:v mpeg2video -b:v 4000k -g 12 -c:a mp2 -b:a 192k -f vob"},
    {"dvd_pal", "25", 25.0, "-vf pad=720:576 -c:v mpeg2video -b:v 5000k -g 15 -bf 2 -c:a mp2 -b:a 224k -f dvd"},
    {"svcd_pal", "25", 25.0, "-vf pad=720:576 -c:v mpeg2video -b:v 2400k -g 15 -bf 2 -c:a mp2 -b:a 224k -f svcd"},
};

INSTANTIATE_TEST_SUITE_P(Muxers, SeekTargets, ::testing::ValuesIn(kSeekCases),
                         [](const ::testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A file cut anywhere (at the pack of each sound packet, or at its second sequence header) still says its sound's
// true format on the splitter's audio pin: patterns in the sound data that look like frame headers (white noise at
// a high rate has them) are not taken for one.
class CutFiles : public telvio::testing::PrefixTest {};

TEST_F(CutFiles, TheAudioPinSaysTheTrueFormat) {
    const std::string host = HostPath("drive_c/whole.mpg");
    ASSERT_TRUE(EncodeWithFfmpeg(host, 150, "30000/1001",
                                 "-f lavfi -i anoisesrc=duration=5:color=white:sample_rate=48000:amplitude=0.5 "
                                 "-c:v mpeg2video -b:v 3000k -g 15 -c:a mp2 -ac 1 -b:a 192k -f vob"));
    std::ifstream in(host, std::ios::binary);
    const std::vector<char> whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto code = [&](size_t i, char c) {
        return whole[i] == 0 && whole[i + 1] == 0 && whole[i + 2] == 1 && whole[i + 3] == c;
    };
    std::vector<size_t> cuts{0};
    size_t pack = 0;
    bool second = false, seenSequence = false;
    for (size_t i = 0; i + 4 <= whole.size(); ++i) {
        if (code(i, char(0xBA)))
            pack = i;
        else if (code(i, char(0xC0)) && cuts.back() != pack)
            cuts.push_back(pack);
        else if (code(i, char(0xB3)) && !second) {
            if (seenSequence) {
                cuts.push_back(pack);
                second = true;
            }
            seenSequence = true;
        }
    }
    ASSERT_TRUE(second);
    ASSERT_GT(cuts.size(), 40u);
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        ASSERT_LT(cut, whole.size());
        std::ofstream(HostPath("drive_c/cut.mpg"), std::ios::binary)
            .write(whole.data() + cut, static_cast<std::streamsize>(whole.size() - cut));
        DirectGraph graph;
        IBaseFilter* source = LoadedSource(graph, u"C:\\cut.mpg");
        ASSERT_NE(source, nullptr);
        IBaseFilter* splitter = graph.Add(New(CreateZedevMpegSplitter));
        ASSERT_EQ(graph.Connect(source, splitter), S_OK);
        IPin* audio = PinOf(splitter, u"Audio");
        ASSERT_NE(audio, nullptr);
        AM_MEDIA_TYPE* mt = nullptr;
        IEnumMediaTypes* types = nullptr;
        ASSERT_EQ(audio->EnumMediaTypes(&types), S_OK);
        ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
        EXPECT_EQ(wfx->nSamplesPerSec, 48000u);
        EXPECT_EQ(wfx->nChannels, 1);
        DeleteMediaType(mt);
        types->Release();
        audio->Release();
    }
}

} // namespace

namespace {

// DVD-style sound in private stream 1: LPCM goes out of the splitter's audio pin as PCM, AC-3 through the Audio
// Decompressor; either way the sound is ffmpeg's decoding of the file, sample for sample.
class PrivateSound : public telvio::testing::PrefixTest {};

TEST_F(PrivateSound, LpcmAndAc3PlayAsFfmpegDecodesThem) {
    for (const char* codec : {"pcm_s16be", "ac3"}) {
        SCOPED_TRACE(codec);
        const std::string host = HostPath("drive_c/dvd.mpg");
        ASSERT_TRUE(EncodeWithFfmpeg(host, 60, "30000/1001",
                                     "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:v mpeg2video "
                                     "-b:v 2000k -c:a " +
                                         std::string(codec) + " -ac 2 -f vob 2>/dev/null"));
        DirectGraph graph;
        HRESULT hr = S_OK;
        IBaseFilter* source = LoadedSource(graph, u"C:\\dvd.mpg");
        ASSERT_NE(source, nullptr);
        FrameSink* frames = nullptr;
        IPin* video = DecodeVideoInto(graph, source, &frames);
        ASSERT_NE(video, nullptr);
        PIN_INFO info{};
        ASSERT_EQ(video->QueryPinInfo(&info), S_OK);
        video->Release();
        IPin* audio = PinOf(info.pFilter, u"Audio");
        info.pFilter->Release();
        ASSERT_NE(audio, nullptr) << "a sound pin";
        auto* sound = new PcmSink(&hr);
        IBaseFilter* sink = graph.Add(AsFilter(sound));
        if (std::string(codec) == "ac3") {
            IBaseFilter* decompressor = graph.Add(New(CreateAudioDecompressor));
            IPin* in = NthPin(decompressor, PINDIR_INPUT);
            ASSERT_EQ(audio->Connect(in, nullptr), S_OK);
            in->Release();
            ASSERT_EQ(graph.Connect(decompressor, sink), S_OK);
        } else {
            IPin* in = NthPin(sink, PINDIR_INPUT);
            ASSERT_EQ(audio->Connect(in, nullptr), S_OK);
            in->Release();
        }
        audio->Release();
        ASSERT_EQ(graph.Run(), S_OK);
        for (int i = 0; i < 2000 && !sound->pin().Ended(); ++i)
            Sleep(10);
        graph.Stop();
        ASSERT_TRUE(sound->pin().Ended());
        const std::string pcm = sound->pin().Pcm();
        const std::string theirs = RunCommand("ffmpeg -v error -i '" + host + "' -vn -f s16le -acodec pcm_s16le -");
        EXPECT_GT(theirs.size(), 48000u * 2 * 2);
        EXPECT_EQ(pcm.size(), theirs.size());
        EXPECT_TRUE(pcm == theirs);
    }
}

} // namespace

namespace {

// Keeps each picture's size and bytes, whatever its type.
class PictureSinkPin : public CBaseInputPin {
public:
    PictureSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin(TEXT("picture sink input"), filter, lock, phr, u"Input") {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Subtype() == MEDIASUBTYPE_RGB32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample); // takes a type the sample carries
        if (hr != S_OK)
            return hr;
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::lock_guard lock(m_mutex);
        sizes.push_back({vih->bmiHeader.biWidth, std::abs(vih->bmiHeader.biHeight)});
        pictures.emplace_back(data, data + sample->GetActualDataLength());
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        ended = true;
        return S_OK;
    }
    std::mutex m_mutex;
    std::vector<std::pair<LONG, LONG>> sizes;
    std::vector<std::string> pictures;
    std::atomic<bool> ended{false};
};

class PictureSink : public CBaseFilter {
public:
    explicit PictureSink(HRESULT* phr)
        : CBaseFilter(TEXT("Picture Sink"), nullptr, &m_lock, CLSID_TestCounterSource, phr), m_pin(this, &m_lock, phr) {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    PictureSinkPin& pin() { return m_pin; }

private:
    CCritSec m_lock;
    PictureSinkPin m_pin;
};

// A stream whose pictures grow from 352x240 to 720x480 half way: the decoder goes on at the new size, giving the
// new type with its first picture, and every picture is ffmpeg's decoding of it.
class SizeChange : public telvio::testing::PrefixTest {};

TEST_F(SizeChange, EveryPictureIsShownAtItsSize) {
    const std::string small = HostPath("small.m2v"), large = HostPath("large.m2v"), host = HostPath("drive_c/two.mpg");
    RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=352x240:rate=30000/1001:duration=1 -c:v mpeg2video -y '" +
               small + "'");
    RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=1 -c:v mpeg2video -y '" +
               large + "'");
    RunCommand("cat '" + small + "' '" + large + "' > '" + HostPath("both.m2v") +
               "' && ffmpeg -v error -f mpegvideo -i '" + HostPath("both.m2v") + "' -c copy -f vob -y '" + host +
               "' 2>/dev/null");
    const std::string frames = RunCommand(
        "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" + host +
        "'");
    ASSERT_FALSE(frames.empty());
    const size_t expected = std::stoul(frames);
    ASSERT_GT(expected, 50u);

    DirectGraph graph;
    HRESULT hr = S_OK;
    IBaseFilter* source = LoadedSource(graph, u"C:\\two.mpg");
    ASSERT_NE(source, nullptr);
    IBaseFilter* splitter = graph.Add(New(CreateZedevMpegSplitter));
    IBaseFilter* decoder = graph.Add(New(CreateZedevMpeg2Decoder));
    auto* sink = new PictureSink(&hr);
    IBaseFilter* sinkFilter = graph.Add(AsFilter(sink));
    ASSERT_EQ(graph.Connect(source, splitter), S_OK);
    IPin* video = PinOf(splitter, u"Video");
    IPin* in = NthPin(decoder, PINDIR_INPUT);
    ASSERT_EQ(video->Connect(in, nullptr), S_OK);
    in->Release();
    video->Release();
    ASSERT_EQ(graph.Connect(decoder, sinkFilter), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    for (int i = 0; i < 3000 && !sink->pin().ended; ++i)
        Sleep(10);
    graph.Stop();
    ASSERT_TRUE(sink->pin().ended);
    const auto& sizes = sink->pin().sizes;
    ASSERT_EQ(sizes.size(), expected);
    EXPECT_EQ(sizes.front(), std::make_pair(LONG{352}, LONG{240}));
    EXPECT_EQ(sizes.back(), std::make_pair(LONG{720}, LONG{480}));
    // Picture for picture, as ffmpeg decodes each part alone and converts it (bottom-up, as the decoder gives RGB);
    // ffmpeg's own reading of the joined stream loses the first part's last picture too.
    for (const auto& [w, part] : {std::make_pair(352, small), std::make_pair(720, large)}) {
        SCOPED_TRACE(w);
        const std::string theirs =
            RunCommand("ffmpeg -v error -i '" + part + "' -vf vflip -sws_flags bilinear -pix_fmt bgr0 -f rawvideo -");
        std::string ours;
        for (size_t i = 0; i < sizes.size(); ++i)
            if (sizes[i].first == w)
                ours += sink->pin().pictures[i];
        ASSERT_GT(ours.size(), 0u);
        ASSERT_LE(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs.substr(0, ours.size()));
    }
}

} // namespace
