// Recording beside the live graph: ten seconds of the station as MJPEG with sound, as RGB through the AVI
// Decompressor and as MPEG, each file read back by ffprobe and ffmpeg; the offered formats and data rates as the
// device answers them; bad formats, names and values refused with nothing left half built and live video on.
#include "CaptureDeviceFixture.h"
#include "testing/SyncMarks.h"

#include "testing/Sound.h"
#include "win32/registry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

using namespace capturetest;

constexpr DWORD kDmb1 = 0x31626D64, kYuy2 = 0x32595559;
constexpr REFERENCE_TIME kNtscFrame = 333667; // 29.97 pictures a second

// A record preset's 120-byte video format block: the header, the format type and the MPEG settings.
struct Preset {
    BYTE block[kVideoFormatBlockSize] = {};
    Preset(int type, LONG width, LONG height, REFERENCE_TIME frame = kNtscFrame) {
        VIDEOINFOHEADER vih{};
        vih.AvgTimePerFrame = frame;
        vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih.bmiHeader.biWidth = width;
        vih.bmiHeader.biHeight = height;
        vih.bmiHeader.biPlanes = 1;
        vih.bmiHeader.biBitCount = type == 0 ? 24 : 16;
        vih.bmiHeader.biCompression = type == 0 ? kDmb1 : kYuy2;
        vih.bmiHeader.biSizeImage = static_cast<DWORD>(width * height * vih.bmiHeader.biBitCount / 8);
        std::memcpy(block, &vih, sizeof vih);
        Set(88, type);
    }
    Preset& Mpeg(int kbits, int audioIndex, int motion, int pFrames, int bFrames) {
        Set(96, kbits);
        Set(100, audioIndex);
        Set(104, motion);
        Set(108, pFrames);
        Set(112, bFrames);
        return *this;
    }
    void Set(size_t offset, std::int32_t value) { std::memcpy(block + offset, &value, sizeof value); }
    const VIDEOINFOHEADER* Header() const { return reinterpret_cast<const VIDEOINFOHEADER*>(block); }
};

const WAVEFORMATEX kMono16{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};

class Recording : public CaptureDeviceTest {
protected:
    void SetUp() override {
        CaptureDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        StartLive();
        // METRO 3: its test picture on the screen, its 500 Hz tone at line in.
        device_->SetSource(2);
        ASSERT_EQ(device_->SetChannel(3), S_OK);
        // The sound as the program starts it: the audio processor at the volume the install step gave the card,
        // which nothing here raises, and the station's mono sound.
        LONG volume = -1;
        ASSERT_TRUE(device_->GetMSPVolume(&volume));
        EXPECT_EQ(static_cast<DWORD>(volume), InstalledVolume());
        EXPECT_GT(volume, 0) << "a first start is not silent";
        device_->SetTVAudioMode(1);
        Show(500);
    }

    // The card's volume default as the install step wrote it.
    static DWORD InstalledVolume() {
        HKEY key = nullptr;
        DWORD value = 0, size = sizeof value, type = 0;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\0\\Intaka\\DefaultValues", 0, KEY_READ,
                          &key) == ERROR_SUCCESS) {
            if (RegQueryValueExA(key, "TVTuner\\AudioVolume", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                    ERROR_SUCCESS ||
                type != REG_DWORD)
                value = 0;
            RegCloseKey(key);
        }
        return value;
    }

    std::string Host(const std::string& name) { return HostPath("drive_c/" + name); }
    CString Windows(const std::string& name) { return CString(("C:\\" + name).c_str()); }

    // Records until the device reports the seconds asked and stops at once (the way the duration timer stops a
    // recording). The live window is looked at before, halfway through the recording (its picture then, as the
    // recording shapes the card's scaling) and after the stop, when live video runs on alone.
    struct Run {
        LONG captured = -1, dropped = -1;
        unsigned seconds = 0;
        int liveAtStart = -1, liveHalfway = -1, liveAtEnd = -1;
        bool liveMoved = false; // the window's picture changed from the start to halfway
        std::string liveName;   // the station's name as the window showed it halfway
    };
    // Ten seconds by the device's field count are the 300 pictures of ten seconds: the count and the pictures
    // begin together.
    static void ExpectTenSeconds(const Run& run) {
        EXPECT_EQ(run.seconds, 10u);
        EXPECT_NEAR(run.captured, 300, 1);
    }
    // Live video whole and moving on through the recording: the name and the counter read in their places (a
    // part of the picture scaled up shows neither where it belongs).
    static void ExpectLiveWhole(const Run& run) {
        EXPECT_EQ(run.liveName, "METRO 3");
        EXPECT_NE(run.liveAtStart, -1);
        EXPECT_NE(run.liveHalfway, -1);
        EXPECT_NEAR(run.liveAtEnd - run.liveAtStart, 300, 15) << "live video ran on while recording";
        EXPECT_TRUE(run.liveMoved);
    }
    Run RecordFor(unsigned seconds) {
        Run r;
        r.liveAtStart = LiveCounter();
        const auto first = screen::LoadPng(HostPath("live.png"));
        const int halfway = static_cast<int>(seconds) * 25; // steps of 20 ms
        for (int step = 0; step < static_cast<int>(seconds) * 50 + 200 &&
                           device_->GetCaptureStatus(&r.captured, &r.dropped, &r.seconds) < seconds;
             ++step) {
            if (step == halfway) {
                r.liveHalfway = LiveCounter("live-halfway.png");
                if (auto shot = screen::LoadPng(HostPath("live-halfway.png"))) {
                    r.liveName = TextOnScreen(*shot, kWindow, 0);
                    r.liveMoved = Differs(first, shot);
                }
            }
            Show(20);
        }
        device_->StopCapture();
        device_->GetCaptureStatus(&r.captured, &r.dropped, &r.seconds);
        r.liveAtEnd = LiveCounter();
        return r;
    }

    // Whether the window's area differs between two screenshots in more than a few pixels.
    static bool Differs(const std::shared_ptr<telvio::gdi::Surface>& a,
                        const std::shared_ptr<telvio::gdi::Surface>& b) {
        if (!a || !b)
            return false;
        int changed = 0;
        for (LONG y = kWindow.top; y < kWindow.bottom; ++y)
            for (LONG x = kWindow.left; x < kWindow.right; ++x)
                changed += a->Row(y)[x] != b->Row(y)[x];
        return changed > 100;
    }

    // The station's frame counter as the live window shows it; -1 when it cannot be read.
    int LiveCounter(const std::string& file = "live.png") {
        Show(40);
        auto shot = Shot(file);
        if (!shot)
            return -1;
        const std::string text = TextOnScreen(*shot, kWindow, 2);
        if (text.rfind("FRAME ", 0) != 0 || text.size() == 6 ||
            text.find_first_not_of("0123456789", 6) != std::string::npos)
            return -1;
        return std::atoi(text.c_str() + 6);
    }

    // Each stream's fields as ffprobe reports them, by codec type.
    std::map<std::string, std::map<std::string, std::string>> Probe(const std::string& host) {
        const std::string out = RunCommand(
            "ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,codec_tag_string,pix_fmt,"
            "width,height,nb_read_frames,nb_frames,duration,r_frame_rate,sample_rate,channels,sample_fmt,bits_per_"
            "sample -of "
            "compact=p=0 '" +
            host + "'");
        std::map<std::string, std::map<std::string, std::string>> streams;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::map<std::string, std::string> fields;
            std::istringstream parts(line);
            for (std::string part; std::getline(parts, part, '|');) {
                const size_t eq = part.find('=');
                if (eq != std::string::npos)
                    fields[part.substr(0, eq)] = part.substr(eq + 1);
            }
            streams[fields["codec_type"]] = fields;
        }
        return streams;
    }

    // The graph's filters by name.
    std::vector<std::string> Filters() { return FilterNames(*manager_); }
    bool GraphRuns() {
        CComInterfacePointer<IGraphBuilder> graph(manager_->GetGraphBuilder());
        CComInterfacePointer<IMediaControl> control;
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        OAFilterState state = State_Stopped;
        return control && SUCCEEDED(control->GetState(100, &state)) && state == State_Running;
    }

    // The capture pin of the video input in the device's graph.
    IPin* CapturePin() {
        CComInterfacePointer<IBaseFilter> input(manager_->FindFilter("Video Input"));
        IPin* pin = nullptr;
        if (input)
            input->FindPin(reinterpret_cast<LPCWSTR>(u"Capture"), &pin);
        return pin;
    }
};

// The sound track as 16-bit samples: how long it lasts and the tone it carries (by its zero crossings).
struct Tone {
    double seconds = 0, hertz = 0;
    int peak = 0;
};
Tone ReadTone(const std::string& file, const std::string& raw) {
    RunCommand("ffmpeg -v error -y -i '" + file + "' -map 0:a:0 -f s16le -acodec pcm_s16le -ac 1 '" + raw + "'");
    Tone t;
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int16_t> samples;
    for (std::int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);)
        samples.push_back(s);
    t.seconds = static_cast<double>(samples.size()) / 44100.0;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
        t.peak = std::max(t.peak, std::abs(static_cast<int>(samples[i])));
    }
    if (t.seconds > 0)
        t.hertz = crossings / 2.0 / t.seconds;
    return t;
}

TEST_F(Recording, MotionJpegWithSoundForTenSecondsThenASecondFile) {
    Preset preset(0, 352, 240);
    device_->SetVideoCaptureFormat(preset.block);
    device_->SetAudioCaptureFormat(&kMono16);
    device_->StartCapture(Windows("mjpeg.avi"), true, true);
    const Run run = RecordFor(10);

    ExpectTenSeconds(run);
    EXPECT_EQ(run.dropped, 0);
    ExpectLiveWhole(run);
    EXPECT_TRUE(GraphRuns());
    EXPECT_EQ(Filters().size(), 3u) << "the branch went with the stop";

    auto streams = Probe(Host("mjpeg.avi"));
    EXPECT_EQ(streams["video"]["codec_tag_string"], "dmb1");
    EXPECT_EQ(streams["video"]["width"], "352");
    EXPECT_EQ(streams["video"]["nb_read_frames"], std::to_string(run.captured));
    EXPECT_EQ(streams["audio"]["codec_name"], "pcm_s16le");
    EXPECT_EQ(streams["audio"]["sample_rate"], "44100");
    const Tone tone = ReadTone(Host("mjpeg.avi"), Host("mjpeg.raw"));
    EXPECT_NEAR(tone.seconds, 10.0, 0.25);
    EXPECT_NEAR(tone.hertz, 500.0, 10.0);
    EXPECT_GT(tone.peak, 1000) << "the station's sound, not silence";

    // The stored formats build the branch again; the first file stays as it was.
    const int live = LiveCounter();
    device_->StartCapture(Windows("second.avi"), true, true);
    const Run second = RecordFor(1);
    EXPECT_GE(second.captured, 25);
    EXPECT_EQ(Probe(Host("second.avi"))["video"]["nb_read_frames"], std::to_string(second.captured));
    EXPECT_EQ(Probe(Host("mjpeg.avi"))["video"]["nb_read_frames"], std::to_string(run.captured));
    EXPECT_GT(LiveCounter(), live) << "live video goes on after the stop";
}

// A minute on each standard: the file declares the time of the pictures it holds, to within a picture, and its
// sound lasts as long as its pictures, to within one sound buffer (a tenth of a second).
TEST_F(Recording, AMinuteOnEachStandardDeclaresTheTimeOfItsPictures) {
    struct Case {
        const char* name;
        DWORD standard;
        int frequency; // 0: METRO 3 as set up; else in the tuner's units of 100 Hz
        LONG height;
        double frameSeconds;
    } cases[] = {
        {"minute-ntsc.avi", 1, 0, 240, 1001.0 / 30000.0},
        {"minute-pal.avi", 16, 482500, 288, 1.0 / 25.0}, // NORDA 2, PAL-B/G
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_->SetStandard(c.standard);
        int status = -1, locked = -1;
        if (c.frequency) {
            EXPECT_TRUE(device_->SetFrequency(c.frequency, &status, &locked));
        }
        Show(1500);
        Preset preset(0, 352, c.height, static_cast<REFERENCE_TIME>(c.frameSeconds * 1e7 + 0.5));
        device_->SetVideoCaptureFormat(preset.block);
        device_->SetAudioCaptureFormat(&kMono16);
        device_->StartCapture(Windows(c.name), true, true);
        const Run run = RecordFor(60);
        EXPECT_EQ(run.seconds, 60u);
        EXPECT_EQ(run.dropped, 0);
        auto streams = Probe(Host(c.name));
        const double frames = std::stod(streams["video"]["nb_read_frames"]);
        const double declared = std::stod(streams["video"]["duration"]);
        EXPECT_NEAR(frames, 60.0 / c.frameSeconds, 2.0);
        EXPECT_NEAR(declared, frames * c.frameSeconds, c.frameSeconds) << "declared against the pictures' time";
        const Tone tone = ReadTone(Host(c.name), Host(std::string(c.name) + ".raw"));
        EXPECT_NEAR(tone.seconds, declared, 0.1) << "sound against pictures";
        std::printf("%s: %.0f frames, video %.3f s (frames x frame time %.3f s), sound %.3f s, rate %s\n", c.name,
                    frames, declared, frames * c.frameSeconds, tone.seconds, streams["video"]["r_frame_rate"].c_str());
    }
}

TEST_F(Recording, UncompressedBecomesRgbOfTheDataRateAnnounced) {
    Preset preset(1, 352, 240);
    device_->SetVideoCaptureFormat(preset.block);
    device_->StartCapture(Windows("rgb.avi"), true, false);
    const Run run = RecordFor(10);
    ExpectTenSeconds(run);
    ExpectLiveWhole(run);

    auto streams = Probe(Host("rgb.avi"));
    EXPECT_EQ(streams["video"]["codec_name"], "rawvideo");
    EXPECT_EQ(streams["video"]["pix_fmt"], "bgr24");
    EXPECT_EQ(streams["video"]["nb_read_frames"], std::to_string(run.captured));
    EXPECT_EQ(streams.count("audio"), 0u);
    const double expected = device_->GetDataRate(preset.Header(), nullptr, 0.5f) * 1048576.0 * 10.0;
    const double size = static_cast<double>(std::filesystem::file_size(Host("rgb.avi")));
    EXPECT_NEAR(size / expected, 1.0, 0.03) << size << " bytes for " << expected;
}

TEST_F(Recording, MpegWithSoundHasTheGroupsAndBitRateOfThePreset) {
    Preset preset(2, 352, 240);
    preset.Mpeg(3000, 10, 1, 4, 2); // groups of (2 + 1) x (4 + 1) = 15 pictures, 3,072,000 bit/s
    device_->SetVideoCaptureFormat(preset.block);
    device_->SetAudioCaptureFormat(&kMono16);
    device_->StartCapture(Windows("rec.mpg"), true, true);
    const Run run = RecordFor(10);
    ExpectTenSeconds(run);
    ExpectLiveWhole(run);

    const std::string file = Host("rec.mpg");
    auto streams = Probe(file);
    EXPECT_EQ(streams["video"]["codec_name"], "mpeg2video");
    EXPECT_EQ(streams["audio"]["codec_name"], "mp2");
    const int frames = std::atoi(streams["video"]["nb_read_frames"].c_str());
    EXPECT_NEAR(frames, 300, 1);

    const std::string types = RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of "
                                         "csv=p=0 '" +
                                         file + "' | tr -d '\\n,'");
    std::vector<size_t> intra;
    for (size_t i = 0; i < types.size(); ++i)
        if (types[i] == 'I')
            intra.push_back(i);
    ASSERT_GE(intra.size(), 10u) << types;
    for (size_t i = 1; i < intra.size(); ++i)
        EXPECT_EQ(intra[i] - intra[i - 1], 15u) << types;

    const std::string sizes =
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 '" + file + "'");
    double bytes = 0;
    std::istringstream in(sizes);
    for (double n; in >> n;)
        bytes += n;
    const double bitRate = bytes * 8.0 / (frames / 29.97);
    EXPECT_NEAR(bitRate / (3000.0 * 1024.0), 1.0, 0.10) << bitRate;
}

TEST_F(Recording, TheOfferedFormatsAndDataRatesAsTheDeviceAnswers) {
    auto entries = [this] {
        CCaptureFormatMap formats;
        device_->GetVideoCaptureFormats(formats);
        std::vector<std::string> out;
        for (const auto& [type, caps] : formats)
            out.push_back(std::to_string(type) + ":" + std::to_string(caps.MinOutputSize.cx) + "x" +
                          std::to_string(caps.MinOutputSize.cy) + "@" + std::to_string(caps.VideoStandard));
        return out;
    };
    device_->SetCPUSpeed(800);
    device_->SetOSVersion(2);
    EXPECT_EQ(entries(), (std::vector<std::string>{"0:176x120@1", "0:352x240@1", "0:352x480@1", "0:704x480@1",
                                                   "1:352x240@1", "2:352x240@1", "2:352x480@1"}));
    device_->SetStandard(16);
    device_->SetCPUSpeed(1000);
    device_->SetOSVersion(1);
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"0:176x144@16", "0:352x288@16", "0:352x576@16", "0:704x576@16", "1:176x144@16",
                                        "1:352x288@16", "2:352x288@16", "2:352x576@16", "2:704x576@16"}));

    struct Row {
        const char* what;
        const VIDEOINFOHEADER* video;
        const WAVEFORMATEX* audio;
        float quality;
        double megabytes;
    };
    Preset mjpeg(0, 352, 240, 333333), yuy2(1, 352, 288, 400000);
    const Row rows[] = {
        {"MJPEG 352 x 240 at 30, quality 0.5", mjpeg.Header(), nullptr, 0.5f, 0.82},
        {"YUY2 352 x 288 at 25 as RGB", yuy2.Header(), nullptr, 0.5f, 7.25},
        {"with sound", yuy2.Header(), &kMono16, 0.5f, 7.25 + 88200.0 / 1048576.0},
        {"neither", nullptr, nullptr, 0.5f, 0.0},
    };
    IVideoDataRate* rate = device_.get(); // as the record presets ask
    for (const Row& r : rows)
        EXPECT_NEAR(rate->GetDataRate(r.video, r.audio, r.quality), r.megabytes, 0.005) << r.what;
}

TEST_F(Recording, RefusedStartsLeaveTheLiveGraphRunningAndTheNextRecordingWorks) {
    const std::vector<std::string> live = Filters();
    ASSERT_EQ(live.size(), 3u);
    Preset good(0, 352, 240), wide(0, 1000, 240), unknown(7, 352, 240), mpeg(2, 352, 240);
    mpeg.Mpeg(3000, 10, 1, 4, 2);
    // The MPEG-2 capture filter is an outside component that may not be installed.
    auto removeMpegFilter = [] {
        EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{C08F64C2-3E13-11D3-B265-00A0C9A3A56F}\\InprocServer32"),
                  ERROR_SUCCESS);
    };
    struct Case {
        const char* what;
        const BYTE* format; // null: none stored (a fresh device)
        std::string file;
        void (*before)();
        std::vector<std::string> traces;
        HRESULT expected;
    } cases[] = {
        {"no format stored",
         nullptr,
         "none.avi",
         nullptr,
         {"CAMCaptureDevice::StartCapture -> no recording branch was built\n"},
         VFW_E_NOT_CONNECTED},
        {"a size the capture pin refuses",
         wide.block,
         "wide.avi",
         nullptr,
         {"CAMCaptureDevice::SetVideoCaptureFormat -> SetFormat\n",
          "CAMCaptureDevice::StartCapture -> no recording branch was built\n"},
         VFW_E_NOT_CONNECTED},
        {"an unknown format type",
         unknown.block,
         "unknown.avi",
         nullptr,
         {"CAMCaptureDevice::StartCapture -> no recording branch was built\n"},
         VFW_E_NOT_CONNECTED},
        {"a file name over 260 characters",
         good.block,
         std::string(258, 'n') + ".avi",
         nullptr,
         {"CAMCaptureDevice::StartCapture -> invalid file name\n"},
         E_INVALIDARG},
        {"an empty file name",
         good.block,
         "",
         nullptr,
         {"CAMCaptureDevice::StartCapture -> invalid file name\n"},
         E_INVALIDARG},
        {"no MPEG-2 capture filter",
         mpeg.block,
         "mpeg.mpg",
         removeMpegFilter,
         {"CAMCaptureDevice::CreateGraph -> Unable to instantiate MPEG2 capture filter\n"},
         E_FAIL},
    };
    for (const Case& c : cases) {
        if (c.before)
            c.before();
        if (c.format)
            device_->SetVideoCaptureFormat(c.format);
        const size_t mark = LogMark();
        const CString name(c.file.empty() ? "" : ("C:\\" + c.file).c_str());
        const HRESULT hr = Thrown([&] { device_->StartCapture(name, true, false); });
        if (c.expected == E_FAIL)
            EXPECT_TRUE(FAILED(hr)) << c.what;
        else
            EXPECT_EQ(hr, c.expected) << c.what;
        const std::string log = LogSince(mark);
        for (const std::string& t : c.traces)
            EXPECT_NE(log.find(t), std::string::npos) << c.what << ": " << log;
        EXPECT_EQ(Filters(), live) << c.what << ": nothing half built";
        EXPECT_TRUE(GraphRuns()) << c.what << ": live video runs again";
        if (!c.file.empty() && c.file.size() < 200) {
            EXPECT_FALSE(std::filesystem::exists(Host(c.file))) << c.what;
        }
    }
    // After all of them a recording works from the stored good format.
    device_->SetVideoCaptureFormat(good.block);
    const int before = LiveCounter();
    device_->StartCapture(Windows("after.avi"), true, false);
    const Run run = RecordFor(1);
    EXPECT_GE(run.captured, 25);
    EXPECT_GT(LiveCounter(), before);
    EXPECT_EQ(Probe(Host("after.avi"))["video"]["nb_read_frames"], std::to_string(run.captured));
}

TEST_F(Recording, WithoutASoundCardTheAudioFormatFailsAndTheBranchGoesAgain) {
    Preset good(0, 352, 240);
    device_->SetVideoCaptureFormat(good.block);
    device_->SetAudioCaptureFormat(&kMono16);
    telvio::testing::SetSoundCardLayout(telvio::testing::SoundCardLayout::NoCard);
    const size_t mark = LogMark();
    EXPECT_TRUE(FAILED(Thrown([&] { device_->StartCapture(Windows("silent.avi"), true, true); })));
    EXPECT_NE(LogSince(mark).find(
                  "CAMCaptureDevice::SetAudioCaptureFormat -> unable to retrieve IAMStreamConfig interface\n"),
              std::string::npos)
        << LogSince(mark);
    EXPECT_EQ(Filters().size(), 3u);
    EXPECT_TRUE(GraphRuns());
    // The same branch builds again at once: no holder was left filled.
    device_->StartCapture(Windows("video.avi"), true, false);
    const Run run = RecordFor(1);
    EXPECT_GE(run.captured, 25);
    EXPECT_EQ(Probe(Host("video.avi")).count("audio"), 0u);
}

TEST_F(Recording, ValuesOutOfRangeAndCallsOutOfTurn) {
    CComInterfacePointer<IPin> pin(CapturePin());
    ASSERT_TRUE(pin);
    CComInterfacePointer<IAMVideoCompression> compression;
    ASSERT_EQ(pin->QueryInterface(IID_IAMVideoCompression, reinterpret_cast<void**>(&compression)), S_OK);
    double quality = -1;
    device_->SetCompressionQuality(1.7);
    compression->get_Quality(&quality);
    EXPECT_EQ(quality, 1.0) << "a quality above 1 is sent as 1";
    size_t mark = LogMark();
    device_->SetCompressionQuality(-0.5); // refused by the pin: traced, not thrown
    compression->get_Quality(&quality);
    EXPECT_EQ(quality, 1.0);
    EXPECT_NE(LogSince(mark).find("CAMCaptureDevice::SetCompressionQuality -> unable to set the requested quality\n"),
              std::string::npos);

    // Outside a recording: the statistics of none, a stop that stops nothing.
    LONG total = 0;
    EXPECT_TRUE(FAILED(device_->GetTotalVideoDataCaptured(&total)));
    device_->StopCapture();
    EXPECT_EQ(Filters().size(), 3u);
    EXPECT_TRUE(GraphRuns());

    // One recording at a time: a second start is refused and the first goes on.
    Preset preset(0, 352, 240);
    device_->SetVideoCaptureFormat(preset.block);
    device_->StartCapture(Windows("one.avi"), true, false);
    Show(500);
    EXPECT_EQ(device_->GetTotalVideoDataCaptured(&total), S_OK);
    EXPECT_GT(total, 0);
    EXPECT_EQ(Thrown([&] { device_->StartCapture(Windows("two.avi"), true, false); }), VFW_E_WRONG_STATE);
    const Run run = RecordFor(1);
    EXPECT_GE(run.captured, 25);
    EXPECT_FALSE(std::filesystem::exists(Host("two.avi")));
    EXPECT_EQ(Probe(Host("one.avi"))["video"]["nb_read_frames"], std::to_string(run.captured));
}

TEST_F(Recording, TakingTheGraphDownMidRecordingClosesAWholeFileAndANewGraphRecordsAgain) {
    Preset preset(0, 352, 240);
    device_->SetVideoCaptureFormat(preset.block);
    device_->SetAudioCaptureFormat(&kMono16);
    device_->StartCapture(Windows("cut.avi"), true, true);
    Show(1000);
    device_->DestroyGraph(); // as the playback device does when it loads a file
    EXPECT_TRUE(Filters().empty());
    auto streams = Probe(Host("cut.avi"));
    EXPECT_EQ(streams["audio"]["codec_name"], "pcm_s16le");

    StartLive();
    device_->SetSource(2);
    ASSERT_EQ(device_->SetChannel(3), S_OK);
    // The counts of that stop stay until the next recording (the field rate comes from the new graph).
    LONG captured = 0, dropped = 0;
    unsigned seconds = 0;
    device_->GetCaptureStatus(&captured, &dropped, &seconds);
    EXPECT_GE(captured, 25);
    // A picture on its way at the cut counts only when it reached the file.
    EXPECT_EQ(streams["video"]["nb_read_frames"], std::to_string(captured));
    device_->StartCapture(Windows("again.avi"), true, true);
    const Run run = RecordFor(1);
    EXPECT_GE(run.captured, 25);
    EXPECT_EQ(Probe(Host("again.avi"))["video"]["nb_read_frames"], std::to_string(run.captured));
}

// A disk that fills two seconds into a recording, for each kind of file: a caller polling the status to stop at
// ten seconds learns within a second of the last write that the recording failed on a full disk, and so does the
// stop, which still leaves live video running and the branch gone; the file holds what reached the disk, and the
// next recording on a disk with room goes well.
TEST_F(Recording, AFullDiskEndsTheRecordingWithItsNamedFailure) {
    struct Case {
        const char* name;
        Preset preset;
        double bytesPerSecond;
    } cases[] = {
        {"full-mjpeg.avi", Preset(0, 352, 240), 0},
        {"full-rgb.avi", Preset(1, 352, 240), 0},
        {"full.mpg", Preset(2, 352, 240).Mpeg(3000, 10, 1, 4, 2), 3000.0 * 1024.0 / 8.0},
    };
    const HRESULT diskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    const size_t filtersLive = Filters().size();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double rate = c.bytesPerSecond > 0 ? c.bytesPerSecond
                                                 : device_->GetDataRate(c.preset.Header(), nullptr, 0.5f) * 1048576.0;
        telvio::win32::SetDiskFreeSpaceForTesting('C', static_cast<std::uint64_t>(rate * 2.0));
        device_->SetVideoCaptureFormat(c.preset.block);
        device_->SetAudioCaptureFormat(&kMono16);
        device_->StartCapture(Windows(c.name), true, true);
        const std::string host = Host(c.name);
        HRESULT failure = S_OK;
        LONG captured = 0, dropped = 0;
        unsigned seconds = 0;
        std::uintmax_t size = 0;
        int lastGrowth = 0, step = 0;
        for (; step < 600 && seconds < 10; ++step) {
            Show(20);
            std::error_code error;
            const auto now = std::filesystem::file_size(host, error);
            if (!error && now != size) {
                size = now;
                lastGrowth = step;
            }
            failure = Thrown([&] { device_->GetCaptureStatus(&captured, &dropped, &seconds); });
            if (failure != S_OK)
                break;
        }
        EXPECT_EQ(failure, diskFull) << std::hex << failure;
        EXPECT_LT(seconds, 10u);
        EXPECT_LE((step - lastGrowth) * 20, 1000)
            << "the failure came " << (step - lastGrowth) * 20 << " ms after the file last grew";
        EXPECT_EQ(device_->GetCaptureFailure(), diskFull);
        EXPECT_EQ(Thrown([&] { device_->StopCapture(); }), diskFull);
        EXPECT_TRUE(GraphRuns());
        EXPECT_EQ(Filters().size(), filtersLive) << "the branch went with the stop";
        telvio::win32::ClearDiskFreeSpaceForTesting('C');
        auto streams = Probe(host);
        const int frames = std::atoi(streams["video"]["nb_read_frames"].c_str());
        EXPECT_GT(frames, 0) << size << " bytes";
        // The headers were written whole after the refusal: the declared lengths are the frames' and the
        // sound's time.
        if (c.bytesPerSecond == 0) {
            EXPECT_EQ(streams["video"]["nb_frames"], streams["video"]["nb_read_frames"]);
            EXPECT_NEAR(std::atof(streams["video"]["duration"].c_str()), frames * 1001.0 / 30000.0, 0.001);
            EXPECT_EQ(std::atoi(streams["audio"]["nb_frames"].c_str()),
                      static_cast<int>(ReadTone(host, host + ".raw").seconds * 44100 + 0.5));
            EXPECT_NEAR(ReadTone(host, host + ".raw").seconds, frames * 1001.0 / 30000.0, 0.25);
        }
    }
    Preset preset(0, 352, 240);
    device_->SetVideoCaptureFormat(preset.block);
    device_->StartCapture(Windows("after.avi"), true, false);
    const Run run = RecordFor(1);
    EXPECT_EQ(device_->GetCaptureFailure(), S_OK);
    EXPECT_EQ(Probe(Host("after.avi"))["video"]["nb_read_frames"], std::to_string(run.captured));
}

} // namespace

namespace {

// Stations that carry a sync mark every second: a white frame and a click at the same moment.
class SyncedRecording : public Recording {
protected:
    telvio::sim::MachineConfig Machine() override {
        telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
        std::vector<telvio::sim::Station> stations = telvio::sim::World::Default().Stations();
        for (telvio::sim::Station& s : stations)
            s.sound.syncSeconds = 1;
        std::string error;
        config.world = telvio::sim::World::Make(stations, &error);
        return config;
    }

    // Records five seconds of `preset` and reads its marks: each click against its white frame, and the ends.
    void MeasureMarks(const Preset& preset, const std::string& name) {
        device_->SetVideoCaptureFormat(preset.block);
        device_->SetAudioCaptureFormat(&kMono16);
        device_->StartCapture(Windows(name), true, true);
        RecordFor(5);
        const double frame = 1001.0 / 30000.0;
        const telvio::testing::SyncMarks m = telvio::testing::FindSyncMarks(Host(name), "30000/1001", Host(name));
        const std::vector<telvio::testing::SyncMarkPair> pairs = telvio::testing::PairSyncMarks(m, frame);
        auto list = [](const std::vector<double>& v) {
            std::string out;
            for (double t : v)
                out += " " + std::to_string(t);
            return out;
        };
        ASSERT_GE(pairs.size(), 3u) << "pictures" << list(m.pictures) << ", clicks" << list(m.clicks);
        // Every mark a frame inside the window has its partner: none is lost from either track.
        const auto [begin, end] = telvio::testing::SyncMarkWindow(m, frame);
        auto inside = [&, begin = begin, end = end](const std::vector<double>& v) {
            return std::count_if(v.begin(), v.end(), [&](double t) { return t >= begin + frame && t <= end - frame; });
        };
        std::size_t pairedInside = 0;
        for (const telvio::testing::SyncMarkPair& p : pairs)
            pairedInside += p.click >= begin + frame && p.click <= end - frame;
        EXPECT_EQ(static_cast<std::size_t>(inside(m.clicks)), pairedInside)
            << "pictures" << list(m.pictures) << ", clicks" << list(m.clicks);
        EXPECT_GE(static_cast<std::size_t>(inside(m.pictures)), pairedInside - 1)
            << "pictures" << list(m.pictures) << ", clicks" << list(m.clicks);
        EXPECT_LE(static_cast<std::size_t>(inside(m.pictures)), pairedInside + 1)
            << "pictures" << list(m.pictures) << ", clicks" << list(m.clicks);
        // A picture of 240 lines is one field of each frame, so a white frame is the first whose field falls in
        // the mark: its time lies within a frame before the click, and as the marks (whole seconds) drift
        // against the frames the offset moves within that frame, never by more. The tracks start within a
        // frame of each other.
        const double first = pairs[0].click - pairs[0].picture;
        EXPECT_LT(std::abs(first), frame) << "the first picture and the first sample";
        double least = first, most = first;
        for (const telvio::testing::SyncMarkPair& p : pairs) {
            least = std::min(least, p.click - p.picture);
            most = std::max(most, p.click - p.picture);
        }
        EXPECT_LT(most - least, frame) << "the tracks keep their offset from mark to mark";
        const double videoEnd = m.videoStart + m.videoSeconds, audioEnd = m.audioStart + m.audioSeconds;
        EXPECT_NEAR(audioEnd, videoEnd, 0.1) << "the tracks end within one audio buffer";
        std::printf("%s: sound minus picture %+.1f ms at the first mark; starts %.4f / %.4f s, ends %.4f / %.4f s\n",
                    name.c_str(), first * 1000, m.videoStart, m.audioStart, videoEnd, audioEnd);
    }
};

} // namespace

// The marks of picture and sound are found in an AVI of MJPEG and in an MPEG file, a second apart in both
// tracks: the tracks start within a frame time of each other and end within one audio buffer (100 ms); the
// offset of the tracks' starts is printed.
TEST_F(SyncedRecording, MarksShowTheTracksStartWithinAFrameAndEndTogether) {
    MeasureMarks(Preset(0, 352, 240), "sync.avi");
    MeasureMarks(Preset(2, 352, 240).Mpeg(3000, 10, 1, 4, 2), "sync.mpg");
}
