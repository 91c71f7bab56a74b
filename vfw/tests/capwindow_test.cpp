// The capture driver as a capture program drives it: through the platform's capture window, which connects to
// the installed driver, previews, grabs and captures sequences with the sound card's line in beside the frames.
#include "StreamFixture.h"

#include "testing/Probe.h"

#include "testing/Drives.h"
#include "user/clipboard.h"
#include "vfw/capture.h"
#include "win32/prefix.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace vcaptest;
using telvio::testing::ProbeStream;
using telvio::testing::RunCommand;

// What the window told its callbacks, from whatever thread it told them.
struct Told {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> errors, statuses;
    std::atomic<int> frames{0}, videoStream{0}, waveStream{0};
    std::atomic<HWND> abortAt{nullptr}; // the video-stream callback aborts the capture of this window
    std::atomic<int> abortOnStatus{0};  // the status callback aborts when it is told this
    std::atomic<DWORD> firstStreamFrameAt{0}, firstWaveDoneAt{0}; // timeGetTime of the first of each
    std::atomic<DWORD> waveBytes{0};                              // recorded by the wave-in device
    std::vector<BYTE> firstFrame;
};
Told* g_told = nullptr;

LRESULT CALLBACK OnError(HWND, int id, LPCSTR text) {
    std::lock_guard<std::mutex> guard(g_told->mutex);
    g_told->errors.emplace_back(id, text ? text : "");
    return TRUE;
}
LRESULT CALLBACK OnStatus(HWND hwnd, int id, LPCSTR text) {
    {
        std::lock_guard<std::mutex> guard(g_told->mutex);
        g_told->statuses.emplace_back(id, text ? text : "");
    }
    if (id && id == g_told->abortOnStatus.load()) {
        EXPECT_TRUE(capCaptureAbort(hwnd));
    }
    return TRUE;
}
LRESULT CALLBACK OnFrame(HWND, LPVIDEOHDR h) {
    if (g_told->frames++ == 0) {
        std::lock_guard<std::mutex> guard(g_told->mutex);
        g_told->firstFrame.assign(h->lpData, h->lpData + h->dwBytesUsed);
    }
    return TRUE;
}
LRESULT CALLBACK OnVideoStream(HWND hwnd, LPVIDEOHDR) {
    if (g_told->videoStream++ == 0)
        g_told->firstStreamFrameAt = timeGetTime();
    if (g_told->abortAt.load() == hwnd)
        capCaptureAbort(hwnd);
    return TRUE;
}
LRESULT CALLBACK OnWaveStream(HWND, LPWAVEHDR h) {
    g_told->waveBytes += h->dwBytesRecorded;
    if (g_told->waveStream++ == 0)
        g_told->firstWaveDoneAt = timeGetTime();
    return TRUE;
}

class CaptureWindow : public StreamTest {
protected:
    void Configure() override {
        // METRO 3 on the tuner: its picture and its sound at line in.
        SetSetting("InputChannel", "ChanTvTuner");
        SetSetting("TVTunerChannel", "3");
        SetSetting("VideoStandard", "NTSC");
    }
    void SetUp() override {
        g_told = &told_;
        StreamTest::SetUp();
    }
    void TearDown() override {
        {
            TimePump pump;
            for (HWND w : windows_)
                if (IsWindow(w))
                    DestroyWindow(w);
        }
        StreamTest::TearDown();
        g_told = nullptr;
    }

    HWND Window() {
        HWND w = capCreateCaptureWindowA("capture", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240, nullptr, 0);
        if (w) {
            windows_.push_back(w);
            capSetCallbackOnError(w, OnError);
            capSetCallbackOnStatus(w, OnStatus);
            capSetCallbackOnFrame(w, OnFrame);
            capSetCallbackOnVideoStream(w, OnVideoStream);
            capSetCallbackOnWaveStream(w, OnWaveStream);
        }
        return w;
    }
    HWND Connected() {
        HWND w = Window();
        TimePump pump;
        EXPECT_TRUE(capDriverConnect(w, 0));
        return w;
    }
    BOOL SetFormat(HWND w, LONG width, LONG height, WORD bits, DWORD compression = BI_RGB) {
        BITMAPINFOHEADER h = Header(width, height, bits, compression);
        TimePump pump;
        return capSetVideoFormat(w, &h, sizeof h);
    }
    CAPSTATUS Status(HWND w) {
        CAPSTATUS s{};
        EXPECT_TRUE(capGetStatus(w, &s, sizeof s));
        return s;
    }
    std::vector<int> Errors() {
        std::lock_guard<std::mutex> guard(told_.mutex);
        std::vector<int> ids;
        for (auto& e : told_.errors)
            ids.push_back(e.first);
        return ids;
    }
    std::string LastError() {
        std::lock_guard<std::mutex> guard(told_.mutex);
        return told_.errors.empty() ? std::string() : told_.errors.back().second;
    }
    void Setup(HWND w, DWORD seconds, bool audio, BOOL yield = FALSE, DWORD microseconds = 33367) {
        CAPTUREPARMS p{};
        ASSERT_TRUE(capCaptureGetSetup(w, &p, sizeof p));
        p.dwRequestMicroSecPerFrame = microseconds;
        p.fLimitEnabled = seconds > 0;
        p.wTimeLimit = seconds;
        p.fCaptureAudio = audio;
        p.fYield = yield;
        p.vKeyAbort = 0;
        p.fAbortLeftMouse = p.fAbortRightMouse = FALSE;
        ASSERT_TRUE(capCaptureSetSetup(w, &p, sizeof p));
    }
    BOOL Sequence(HWND w, const char* file) {
        EXPECT_TRUE(capFileSetCaptureFile(w, file));
        TimePump pump;
        return capCaptureSequence(w);
    }
    // Lets the window's messages run for `ms` of virtual time.
    void Pump(DWORD ms) {
        TimePump pump;
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < ms) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            MSG m;
            while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&m);
        }
    }
    std::string Host(const std::string& name) { return HostPath("drive_c/" + name); }

    Told told_;
    std::vector<HWND> windows_;
};

// The sound of a file as ffmpeg's astats measures it: RMS and peak level in dB of the first channel.
struct Levels {
    double rms = -999, peak = -999, samples = -999;
};
Levels MeasureLevels(const std::string& file) {
    const std::string out =
        RunCommand("ffmpeg -v info -nostats -i '" + file + "' -map 0:a:0 -af astats -f null - 2>&1");
    Levels l;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        auto take = [&](const char* key, double* v) {
            const auto at = line.find(key);
            if (at != std::string::npos && *v == -999)
                *v = std::atof(line.c_str() + at + std::strlen(key));
        };
        take("RMS level dB: ", &l.rms);
        take("Peak level dB: ", &l.peak);
        take("Number of samples: ", &l.samples);
    }
    return l;
}

// What the wave-in device records of the station now, as a WAV file, in the capture's audio format.
bool RecordStation(const std::string& wavHost, const WAVEFORMATEX& f, DWORD ms) {
    HWAVEIN in = nullptr;
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (waveInOpen(&in, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR)
        return false;
    std::vector<char> data(static_cast<std::size_t>(f.nAvgBytesPerSec) * ms / 1000 / f.nBlockAlign * f.nBlockAlign);
    WAVEHDR h{};
    h.lpData = data.data();
    h.dwBufferLength = static_cast<DWORD>(data.size());
    waveInPrepareHeader(in, &h, sizeof h);
    waveInAddBuffer(in, &h, sizeof h);
    {
        cardapi_test::TimePump pump;
        waveInStart(in);
        while (!(__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE))
            WaitForSingleObject(done, 100);
    }
    waveInReset(in);
    waveInUnprepareHeader(in, &h, sizeof h);
    waveInClose(in);
    CloseHandle(done);
    std::ofstream out(wavHost, std::ios::binary);
    const DWORD bytes = h.dwBytesRecorded, riff = 36 + bytes, fmt = 16;
    out.write("RIFF", 4).write(reinterpret_cast<const char*>(&riff), 4).write("WAVEfmt ", 8);
    out.write(reinterpret_cast<const char*>(&fmt), 4).write(reinterpret_cast<const char*>(&f), 16);
    out.write("data", 4).write(reinterpret_cast<const char*>(&bytes), 4).write(data.data(), bytes);
    return static_cast<bool>(out);
}

double Seconds(const std::map<std::string, std::string>& stream) {
    auto it = stream.find("duration");
    return it == stream.end() ? -1 : std::atof(it->second.c_str());
}

TEST_F(CaptureWindow, ConnectsToTheInstalledDriverAndAnswersItsCapsFormatAndDriverErrors) {
    char name[80] = {}, version[80] = {};
    EXPECT_TRUE(capGetDriverDescriptionA(0, name, sizeof name, version, sizeof version));
    EXPECT_STREQ(name, "VTVCAP32.dll");
    EXPECT_FALSE(capGetDriverDescriptionA(1, name, sizeof name, version, sizeof version));
    EXPECT_FALSE(capGetDriverDescriptionA(99, name, sizeof name, version, sizeof version));

    HWND w = Window();
    ASSERT_TRUE(w);
    {
        TimePump pump;
        EXPECT_FALSE(capDriverConnect(w, 3)) << "no driver 3 is installed";
    }
    EXPECT_EQ(Errors(), std::vector<int>{IDS_CAP_DRIVER_ERROR});
    EXPECT_EQ(LastError(), "There is no capture driver 3.");
    EXPECT_EQ(Status(w).dwReturn, static_cast<DWORD>(IDS_CAP_DRIVER_ERROR));
    EXPECT_FALSE(capGrabFrame(w)) << "nothing connected";

    {
        TimePump pump;
        ASSERT_TRUE(capDriverConnect(w, 0));
    }
    CAPDRIVERCAPS caps{};
    ASSERT_TRUE(capDriverGetCaps(w, &caps, sizeof caps));
    EXPECT_TRUE(caps.fHasOverlay);
    EXPECT_TRUE(caps.fHasDlgVideoSource);
    EXPECT_TRUE(caps.fHasDlgVideoFormat);
    EXPECT_TRUE(caps.fHasDlgVideoDisplay);
    EXPECT_TRUE(capDriverGetName(w, name, sizeof name));
    EXPECT_STREQ(name, "VTVCAP32.dll");

    // The driver's format, set and read back through the window; one it refuses leaves the one in force.
    ASSERT_TRUE(SetFormat(w, 320, 240, 24));
    BITMAPINFOHEADER f{};
    EXPECT_EQ(capGetVideoFormatSize(w), sizeof f);
    capGetVideoFormat(w, &f, sizeof f);
    EXPECT_EQ(f.biWidth, 320);
    EXPECT_EQ(f.biSizeImage, 320u * 240 * 3);
    EXPECT_EQ(Status(w).uiImageWidth, 320u);
    EXPECT_FALSE(SetFormat(w, 320, 240, 12)) << "no 12-bit format";
    EXPECT_EQ(Errors().back(), IDS_CAP_BAD_FORMAT);
    EXPECT_NE(LastError().find("refused the format 320x240, 12 bits"), std::string::npos) << LastError();
    capGetVideoFormat(w, &f, sizeof f);
    EXPECT_EQ(f.biBitCount, 24);

    // A second window cannot have the driver the first one holds; once the first lets go, it can.
    HWND second = Window();
    {
        TimePump pump;
        EXPECT_FALSE(capDriverConnect(second, 0));
    }
    EXPECT_EQ(Errors().back(), IDS_CAP_VIDEO_OPEN_ERROR);
    EXPECT_NE(LastError().find("in use by another capture window"), std::string::npos) << LastError();
    {
        TimePump pump;
        EXPECT_TRUE(capDriverDisconnect(w));
        EXPECT_TRUE(capDriverConnect(second, 0));
    }
}

struct SoundCase {
    const char* name;
    LONG width, height;
    WORD bits;
    DWORD compression;
};

void PrintTo(const SoundCase& c, std::ostream* os) {
    *os << c.name;
}

class CaptureWithSound : public CaptureWindow, public ::testing::WithParamInterface<SoundCase> {};

// Ten seconds at NTSC's rate with sound: the frames and the station's sound, in step, at the station's level.
TEST_P(CaptureWithSound, TenSecondsOfFramesAndTheStationsSoundInStep) {
    const SoundCase& c = GetParam();
    HWND w = Connected();
    ASSERT_TRUE(SetFormat(w, c.width, c.height, c.bits, c.compression));
    Setup(w, 10, true);
    WAVEFORMATEX audio{};
    EXPECT_EQ(capGetAudioFormat(w, &audio, sizeof audio), sizeof audio);
    EXPECT_EQ(audio.nSamplesPerSec, 44100u) << "the wave-in device's best";
    EXPECT_EQ(audio.nChannels, 2);
    ASSERT_TRUE(Sequence(w, "C:\\seq.avi")) << LastError();
    EXPECT_TRUE(Errors().empty()) << LastError();

    const CAPSTATUS s = Status(w);
    EXPECT_FALSE(s.fCapturingNow);
    EXPECT_TRUE(s.fCapFileExists);
    EXPECT_EQ(s.dwReturn, 0u);
    // The frames take their places by the card's stamps, which keep its time: none is left out.
    EXPECT_EQ(s.dwCurrentVideoFramesDropped, 0u);
    EXPECT_EQ(s.dwCurrentVideoFrame, 300u) << "10 s at 29.97 frames a second";
    const DWORD pictures = s.dwCurrentVideoFrame - s.dwCurrentVideoFramesDropped;
    EXPECT_EQ(told_.videoStream.load(), static_cast<int>(pictures));
    EXPECT_GT(told_.waveStream.load(), 0);
    // The first wave-in buffer (a quarter of a second) began with the device's first sample; the file's sound
    // starts at the middle of the frame time the first picture shows, a frame time before that picture came (cut
    // from what was heard, or led by silence when the device started later), so it is within a frame time (and
    // the delivery worker's 10 ms look) of the first picture's coming.
    const DWORD soundStart = told_.firstWaveDoneAt.load() - 250;
    const double skippedMs = (told_.waveBytes.load() / 4.0 - s.dwCurrentWaveSamples) * 1000 / 44100;
    const double firstPicture = static_cast<LONG>(told_.firstStreamFrameAt.load() - soundStart) - skippedMs;
    std::printf("first picture %.1f ms after the first sample (%.1f ms of sound left out)\n", firstPicture, skippedMs);
    EXPECT_GE(firstPicture, 0);
    EXPECT_LE(firstPicture, 34 + 10);
    {
        std::lock_guard<std::mutex> guard(told_.mutex);
        ASSERT_GE(told_.statuses.size(), 3u);
        EXPECT_EQ(told_.statuses.front().first, IDS_CAP_BEGIN);
        EXPECT_EQ(told_.statuses.back().first, IDS_CAP_END);
        EXPECT_EQ(told_.statuses[told_.statuses.size() - 2].first, IDS_CAP_STAT_VIDEOAUDIO);
        EXPECT_NE(told_.statuses[told_.statuses.size() - 2].second.find(
                      "Captured 10.010 s: 300 frames (" + std::to_string(s.dwCurrentVideoFramesDropped) + " dropped)"),
                  std::string::npos);
    }

    auto video = ProbeStream(Host("seq.avi"), 0, true);
    auto sound = ProbeStream(Host("seq.avi"), 1, false);
    EXPECT_EQ(video["codec_type"], "video");
    EXPECT_EQ(video["width"], std::to_string(c.width));
    EXPECT_EQ(video["nb_read_frames"], std::to_string(pictures));
    EXPECT_EQ(sound["codec_type"], "audio");
    EXPECT_EQ(sound["sample_rate"], "44100");
    EXPECT_EQ(sound["channels"], "2");
    // Both start at 0 and end within one audio buffer (a quarter of a second) of each other.
    const double frames = static_cast<double>(s.dwCurrentVideoFrame) * 33367 / 1e6;
    const double samples = static_cast<double>(s.dwCurrentWaveSamples) / 44100;
    EXPECT_NEAR(samples, frames, 0.25);

    // The station's sound at its own level: what the wave-in device records of it alone.
    ASSERT_TRUE(RecordStation(Host("station.wav"), audio, 2000));
    const Levels captured = MeasureLevels(Host("seq.avi")), station = MeasureLevels(Host("station.wav"));
    EXPECT_GT(station.peak, -30) << "the station is not silent";
    EXPECT_NEAR(captured.peak, station.peak, 1.0);
    EXPECT_NEAR(captured.rms, station.rms, 1.0);
    // ffmpeg decodes as many samples as the status counted, which end within a buffer of the last frame.
    EXPECT_EQ(captured.samples, static_cast<double>(s.dwCurrentWaveSamples));
    EXPECT_NEAR(captured.samples / 44100, Seconds(video), 0.25);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureWithSound,
                         ::testing::Values(SoundCase{"Rgb24", 320, 240, 24, BI_RGB},
                                           SoundCase{"Yuy2", 640, 480, 16, mmioFOURCC('Y', 'U', 'Y', '2')}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// ffprobe reads the file, or the file is not there at all.
bool ReadableOrNone(const std::string& host, int* frames) {
    *frames = 0;
    if (!std::filesystem::exists(host))
        return true;
    auto video = ProbeStream(host, 0, true);
    if (video["codec_type"] != "video")
        return false;
    *frames = std::atoi(video["nb_read_frames"].c_str());
    return true;
}

TEST_F(CaptureWindow, GrabsAFrameToTheClipboardAndADibFileInEitherFormat) {
    HWND w = Connected();
    for (const SoundCase& c :
         {SoundCase{"Rgb24", 320, 240, 24, BI_RGB}, SoundCase{"Yuy2", 640, 480, 16, mmioFOURCC('Y', 'U', 'Y', '2')}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetFormat(w, c.width, c.height, c.bits, c.compression));
        {
            TimePump pump;
            Sleep(200); // a few fields into the driver's block
            ASSERT_TRUE(capGrabFrame(w)) << LastError();
        }
        const std::string file = std::string("C:\\grab") + c.name + ".bmp";
        ASSERT_TRUE(capFileSaveDIB(w, file.c_str()));
        EXPECT_EQ(RunCommand("identify -format '%w %h' '" + Host(std::string("grab") + c.name + ".bmp") + "'"),
                  std::to_string(c.width) + " " + std::to_string(c.height));
        ASSERT_TRUE(capEditCopy(w));
        ASSERT_TRUE(OpenClipboard(nullptr));
        HANDLE dib = GetClipboardData(CF_DIB);
        ASSERT_TRUE(dib);
        const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
        EXPECT_EQ(header->biWidth, c.width);
        EXPECT_EQ(header->biHeight, c.height);
        EXPECT_EQ(header->biBitCount, 24);
        // The frame is the station's picture, not a blank one.
        const BYTE* bits = reinterpret_cast<const BYTE*>(header + 1);
        const std::size_t size = header->biSizeImage;
        EXPECT_NE(std::count(bits, bits + size, bits[0]), static_cast<std::ptrdiff_t>(size));
        GlobalUnlock(dib);
        CloseClipboard();
    }
    EXPECT_TRUE(Errors().empty()) << LastError();
}

TEST_F(CaptureWindow, PreviewsTheDriversFramesIntoItselfAndKeysTheOverlayInstead) {
    SetSetting("InputChannel", "ChanComposite"); // the camera's colour bars
    HWND w = Connected();
    ASSERT_TRUE(SetFormat(w, 320, 240, 24));
    EXPECT_TRUE(capPreviewRate(w, 50));
    ASSERT_TRUE(capPreview(w, TRUE));
    EXPECT_TRUE(Status(w).fLiveWindow);
    Pump(1000);
    EXPECT_GE(told_.frames.load(), 10) << "a frame every 50 ms";
    {
        std::lock_guard<std::mutex> guard(told_.mutex);
        ASSERT_EQ(told_.firstFrame.size(), 320u * 240 * 3);
        EXPECT_TRUE(ShowsColourBars(told_.firstFrame.data(), 320, 240));
    }
    // The window shows the frame: the second bar (yellow) at the top.
    HDC dc = GetDC(w);
    const COLORREF yellow = GetPixel(dc, 3 * 320 / 14, 24);
    ReleaseDC(w, dc);
    EXPECT_NEAR(GetRValue(yellow), 191, 24);
    EXPECT_NEAR(GetGValue(yellow), 191, 24);
    EXPECT_LT(GetBValue(yellow), 24);

    ASSERT_TRUE(capOverlay(w, TRUE));
    CAPSTATUS s = Status(w);
    EXPECT_TRUE(s.fOverlayWindow);
    EXPECT_FALSE(s.fLiveWindow) << "one or the other";
    const int frames = told_.frames.load();
    Pump(300);
    EXPECT_EQ(told_.frames.load(), frames) << "the overlay takes no frames";
    ASSERT_TRUE(capOverlay(w, FALSE));
    EXPECT_FALSE(Status(w).fOverlayWindow);
}

// At log-off the driver lets the card go while the window previews: the next grab is refused, and the preview
// stops with one report instead of one at every tick; asked again, it refuses at once.
TEST_F(CaptureWindow, APreviewWhoseDriverLetTheCardGoStopsWithOneReport) {
    HWND w = Connected();
    ASSERT_TRUE(SetFormat(w, 320, 240, 24));
    EXPECT_TRUE(capPreviewRate(w, 50));
    ASSERT_TRUE(capPreview(w, TRUE));
    Pump(300);
    EXPECT_GT(told_.frames.load(), 0);
    HWND logoff = FindWindowA("vidlogoffApp", nullptr);
    ASSERT_NE(logoff, nullptr);
    {
        TimePump pump;
        SendMessageA(logoff, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    }
    const int frames = told_.frames.load();
    Pump(1000);
    EXPECT_EQ(Errors(), std::vector<int>{IDS_CAP_NO_FRAME_CAP_ERROR});
    EXPECT_FALSE(Status(w).fLiveWindow);
    EXPECT_EQ(told_.frames.load(), frames);
}

TEST_F(CaptureWindow, TheDriversThreeDialogsOpenAndCloseOverTheWindow) {
    HWND w = Connected();
    MessageBoxUser user; // presses OK on each dialog
    TimePump pump;
    EXPECT_TRUE(capDlgVideoFormat(w));
    EXPECT_TRUE(capDlgVideoSource(w));
    EXPECT_TRUE(capDlgVideoDisplay(w));
    EXPECT_EQ(user.Texts().size(), 3u);
    EXPECT_EQ(capGetVideoFormatSize(w), sizeof(BITMAPINFOHEADER)) << "the format is read again after the dialog";
}

TEST_F(CaptureWindow, SoundInTheFormatAskedOfTheWaveInDevice) {
    HWND w = Connected();
    ASSERT_TRUE(SetFormat(w, 160, 120, 24));
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, 22050, 44100, 2, 16, 0};
    ASSERT_TRUE(capSetAudioFormat(w, &f, sizeof f));
    WAVEFORMATEX odd = f;
    odd.nChannels = 3;
    EXPECT_FALSE(capSetAudioFormat(w, &odd, sizeof odd));
    EXPECT_EQ(Errors().back(), IDS_CAP_WAVE_OPEN_ERROR);
    Setup(w, 2, true, FALSE, 66667);
    ASSERT_TRUE(Sequence(w, "C:\\mono.avi")) << LastError();
    auto sound = ProbeStream(Host("mono.avi"), 1, false);
    EXPECT_EQ(sound["sample_rate"], "22050");
    EXPECT_EQ(sound["channels"], "1");
    EXPECT_EQ(ProbeStream(Host("mono.avi"), 0, true)["nb_read_frames"], "30");
    // Without sound the file has the pictures only.
    Setup(w, 1, false, FALSE, 66667);
    ASSERT_TRUE(Sequence(w, "C:\\silent.avi")) << LastError();
    EXPECT_EQ(ProbeStream(Host("silent.avi"), 1, false)["codec_type"], "");
    EXPECT_EQ(ProbeStream(Host("silent.avi"), 0, true)["nb_read_frames"], "15");
}

// Each way a sequence can go wrong: a clear error in the record and the callback, a readable file or none.
TEST_F(CaptureWindow, ASequenceThatCannotBeMadeSaysWhyAndLeavesAReadableFileOrNone) {
    MessageBoxUser user; // the driver's rate message
    std::filesystem::create_directories(HostPath("hosts/r"));
    std::filesystem::create_directories(HostPath("hosts/e"));
    ASSERT_TRUE(telvio::testing::MapDriveForTesting('R', HostPath("hosts/r"), DRIVE_FIXED, "Locked", true));
    ASSERT_TRUE(telvio::testing::MapDriveForTesting('E', HostPath("hosts/e"), DRIVE_FIXED, "Small"));
    telvio::testing::SetDiskFreeSpaceForTesting('E', 2 * 1024 * 1024);
    HWND w = Connected();
    ASSERT_TRUE(SetFormat(w, 320, 240, 24));
    struct Case {
        const char* what;
        const char* file;
        const char* host;
        DWORD microseconds;
        int error;
        const char* says;
    } cases[] = {
        {"read-only drive", "R:\\seq.avi", "hosts/r/seq.avi", 33367, IDS_CAP_FILE_OPEN_ERROR, "cannot be created"},
        {"full drive", "E:\\seq.avi", "hosts/e/seq.avi", 33367, IDS_CAP_FILE_WRITE_ERROR, "could not be written"},
        {"rate the standard refuses", "C:\\fast.avi", "drive_c/fast.avi", 25000, IDS_CAP_DRIVER_ERROR,
         "cannot stream at 25000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Setup(w, 10, true, FALSE, c.microseconds);
        EXPECT_FALSE(Sequence(w, c.file));
        ASSERT_FALSE(Errors().empty());
        EXPECT_EQ(Errors().back(), c.error);
        EXPECT_NE(LastError().find(c.says), std::string::npos) << LastError();
        const CAPSTATUS s = Status(w);
        EXPECT_EQ(s.dwReturn, static_cast<DWORD>(c.error));
        EXPECT_FALSE(s.fCapturingNow);
        int frames = 0;
        EXPECT_TRUE(ReadableOrNone(HostPath(c.host), &frames));
    }
    EXPECT_FALSE(std::filesystem::exists(HostPath("hosts/r/seq.avi")));
    telvio::testing::ClearDiskFreeSpaceForTesting('E');
}

TEST_F(CaptureWindow, AnAbortBeforeOrInTheFirstFrameEndsTheSequence) {
    HWND w = Connected();
    ASSERT_TRUE(SetFormat(w, 320, 240, 24));
    // Before any frame (while the sequence is set up): nothing was captured, so no file.
    told_.abortOnStatus = IDS_CAP_STAT_CAP_INIT;
    Setup(w, 10, true);
    EXPECT_FALSE(Sequence(w, "C:\\none.avi"));
    told_.abortOnStatus = 0;
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors().back(), IDS_CAP_NO_FRAME_CAP_ERROR);
    EXPECT_EQ(told_.videoStream.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(Host("none.avi")));
    EXPECT_FALSE(Status(w).fCapFileExists);
    EXPECT_FALSE(Status(w).fCapturingNow);

    // In the first frame (from the capture thread's callback, without yield): that frame is the file.
    told_.abortAt = w;
    Setup(w, 10, true, FALSE);
    EXPECT_TRUE(Sequence(w, "C:\\one.avi")) << LastError();
    told_.abortAt = nullptr;
    EXPECT_EQ(told_.videoStream.load(), 1);
    EXPECT_EQ(ProbeStream(Host("one.avi"), 0, true)["nb_read_frames"], "1");
    EXPECT_EQ(ProbeStream(Host("one.avi"), 1, false)["codec_type"], "audio");
    EXPECT_TRUE(Status(w).fCapFileExists);
    EXPECT_FALSE(capCaptureAbort(w)) << "nothing to abort";
}

// A window whose thread cannot wait on its message queue (the queue, kept by a window, was made in another
// prefix, so every wait with it fails): the sequence is stopped with an error the caller sees instead of being
// spun on, and what it took is a readable file.
TEST_F(CaptureWindow, ASequenceWhoseWindowCannotWaitStopsWithAnError) {
    const std::string mine = telvio::win32::PrefixRoot();
    std::thread([&] {
        telvio::testing::ScopedTemporaryPrefix elsewhere;
        HWND keeper = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(keeper, nullptr);
        telvio::win32::SetPrefixRootForTesting(mine);
        HANDLE object = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        ASSERT_EQ(MsgWaitForMultipleObjects(1, &object, FALSE, 0, QS_ALLINPUT), WAIT_FAILED) << "the premise";
        CloseHandle(object);

        HWND w = Connected();
        ASSERT_TRUE(SetFormat(w, 320, 240, 24));
        Setup(w, 0, true); // no limit: only the failed wait ends it
        EXPECT_FALSE(Sequence(w, "C:\\stuck.avi"));
        ASSERT_FALSE(Errors().empty());
        EXPECT_EQ(Errors().back(), IDS_CAP_RECORDING_ERROR);
        EXPECT_NE(LastError().find("cannot wait for its messages"), std::string::npos) << LastError();
        const CAPSTATUS s = Status(w);
        EXPECT_EQ(s.dwReturn, static_cast<DWORD>(IDS_CAP_RECORDING_ERROR));
        EXPECT_FALSE(s.fCapturingNow);
        int frames = 0;
        EXPECT_TRUE(ReadableOrNone(Host("stuck.avi"), &frames));
        TimePump pump;
        EXPECT_TRUE(DestroyWindow(w));
        EXPECT_TRUE(DestroyWindow(keeper));
    }).join();
}

// The window goes while its capture thread runs: the thread ends first and the file is finished.
TEST_F(CaptureWindow, DestroyedDuringACaptureTheFileIsFinishedAndTheDriverFree) {
    HWND w = Connected();
    ASSERT_TRUE(SetFormat(w, 320, 240, 24));
    Setup(w, 0, true, TRUE); // no limit
    ASSERT_TRUE(Sequence(w, "C:\\cut.avi"));
    while (Status(w).dwCurrentVideoFrame < 20)
        Pump(50);
    {
        TimePump pump;
        ASSERT_TRUE(DestroyWindow(w));
    }
    EXPECT_FALSE(IsWindow(w));
    int frames = 0;
    ASSERT_TRUE(ReadableOrNone(Host("cut.avi"), &frames));
    EXPECT_GE(frames, 20);
    EXPECT_EQ(ProbeStream(Host("cut.avi"), 1, false)["codec_type"], "audio");
    // The driver's capture input is free again.
    HWND next = Window();
    TimePump pump;
    EXPECT_TRUE(capDriverConnect(next, 0)) << LastError();
}

} // namespace
