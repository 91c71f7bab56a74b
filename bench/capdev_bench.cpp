// The capture device's CPU in real time: live video of the simulated station in a 704x480 window through the
// device's live graph, then the same with an MJPEG recording with sound at 704x480 (the card's widest frame).
// Each as the share of one core the whole process takes. Beside it, cjpeg compressing the very fields of the
// recording (split from its frames and decoded beforehand), per second of video, in the same run: the
// recording's extra share against it. The comparison is made with cjpeg making the JPEG form the card makes:
// its chroma sampling and quality are read from a recorded field (ImageMagick's identify), not assumed. The
// figure with cjpeg's defaults (quality 75, 4:2:0) is printed beside it, so both can be seen.
//
//   bench_capdev [seconds]   (20 by default)
#include "AMCaptureDevice.h"

#include "com/objbase.h"
#include "desktop/desktop.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/winuser.h"
#include "win32/testhooks_files.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}
double ProcessCpu(double* system = nullptr) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    if (system != nullptr)
        *system = Seconds(u.ru_stime);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}
double ChildCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// Pumps this thread's windows for the given real time; the CPU seconds the process took meanwhile (and of them
// the seconds in the system).
double Show(int seconds, double* system = nullptr) {
    double systemStart = 0, systemEnd = 0;
    const double start = ProcessCpu(&systemStart);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        telvio::testing::PumpMessages();
        Sleep(10);
    }
    const double used = ProcessCpu(&systemEnd) - start;
    if (system != nullptr)
        *system = systemEnd - systemStart;
    return used;
}

// The playback device's place: the device hands it nothing the benchmark needs.
class Owner : public ICaptureDeviceOwner {
public:
    ~Owner() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage*) override {}
    RECT GetVideoDestination() override { return RECT{0, 0, 704, 480}; }
};

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// What a command prints on its standard output.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

// A JPEG file's quality and chroma sampling as identify estimates them, as cjpeg options.
std::string JpegForm(const std::string& jpeg) {
    const std::string out = Output("identify -format '%Q %[jpeg:sampling-factor]' '" + jpeg + "' 2>/dev/null");
    int quality = 0;
    char sampling[64] = {};
    if (std::sscanf(out.c_str(), "%d %63s", &quality, sampling) != 2 || quality < 1 || quality > 100)
        return "";
    for (const char* c = sampling; *c != 0; ++c)
        if (std::strchr("0123456789x,", *c) == nullptr)
            return "";
    return "-quality " + std::to_string(quality) + " -sample " + sampling;
}

// The CPU seconds cjpeg takes over the stacks with these options.
double Cjpeg(const std::vector<std::string>& stacks, const std::string& options) {
    const double before = ChildCpu();
    for (const std::string& stack : stacks)
        Run("cjpeg " + options + " -outfile /dev/null '" + stack + "'");
    return ChildCpu() - before;
}

// The recording's fields as PPM pictures, stacked into a few tall files (fewer cjpeg starts, the same pixels):
// each frame of the file holds two JPEG fields, split at the second start-of-image marker and decoded by djpeg.
// Also the card's JPEG form of the first field, as cjpeg options (-quality Q -sample HxV,...); empty when unread.
int FieldsAsPictures(const std::string& avi, const std::string& dir, std::vector<std::string>* stacks,
                     std::string* form) {
    std::filesystem::create_directories(dir);
    if (!Run("ffmpeg -v error -y -i '" + avi + "' -c:v copy -f image2 '" + dir + "/frame%05d.jpg'"))
        return 0;
    std::vector<std::string> fields;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame%05d.jpg", n);
        std::ifstream in(dir + name, std::ios::binary);
        if (!in)
            break;
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t second = data.find("\xFF\xD8\xFF", 2);
        const std::string parts[2] = {data.substr(0, second), second == std::string::npos ? "" : data.substr(second)};
        for (int p = 0; p < 2; ++p) {
            if (parts[p].empty())
                continue;
            const std::string jpeg = dir + "/field.jpg", ppm = dir + "/field" + std::to_string(fields.size()) + ".ppm";
            std::ofstream(jpeg, std::ios::binary) << parts[p];
            if (form->empty())
                *form = JpegForm(jpeg);
            if (Run("djpeg -pnm -outfile '" + ppm + "' '" + jpeg + "'"))
                fields.push_back(ppm);
        }
    }
    // Stacks of 256 fields of 704 x 240 stay below JPEG's 65,535 lines.
    for (size_t first = 0; first < fields.size(); first += 256) {
        const size_t count = std::min<size_t>(256, fields.size() - first);
        std::string pixels;
        int width = 0, height = 0;
        for (size_t i = first; i < first + count; ++i) {
            std::ifstream in(fields[i], std::ios::binary);
            std::string magic;
            int w = 0, h = 0, max = 0;
            in >> magic >> w >> h >> max;
            in.get();
            if (magic != "P6" || (width != 0 && w != width))
                continue;
            width = w;
            height += h;
            pixels.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const std::string stack = dir + "/stack" + std::to_string(stacks->size()) + ".ppm";
        std::ofstream out(stack, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n" << pixels;
        stacks->push_back(stack);
    }
    return static_cast<int>(fields.size());
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    if (!Run("'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null")) {
        std::fprintf(stderr, "bench_capdev: telvio-setup failed\n");
        return 1;
    }
    telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
    CoInitialize(nullptr);
    telvio::desktop::Start();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "CapdevBench";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "CapdevBench", "video", WS_POPUP | WS_VISIBLE, 0, 0, 704, 480, nullptr, nullptr,
                                  nullptr, nullptr);

    double live = -1, recording = -1, liveSystem = 0, recordingSystem = 0;
    LONG captured = 0, dropped = 0;
    const std::string avi = prefix.path() + "/drive_c/bench.avi";
    {
        Owner owner;
        CDirectShowManager manager;
        CAMCaptureDevice device(&manager, &owner, true);
        try {
            device.CreateGraph();
            manager.SetVideoParent(window);
            manager.SetVideoDestination(owner.GetVideoDestination());
            manager.SetVisible(true);
            manager.Start();
            device.SetSource(2);
            device.SetChannel(3);
            device.SetMSPVolume(32512);
            device.SetTVAudioMode(1);
            Show(2);
            std::fprintf(stderr, "bench_capdev: live video for %d s\n", seconds);
            live = Show(seconds, &liveSystem);

            BYTE block[kVideoFormatBlockSize] = {};
            VIDEOINFOHEADER vih{};
            vih.AvgTimePerFrame = 333667;
            vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            vih.bmiHeader.biWidth = 704;
            vih.bmiHeader.biHeight = 480;
            vih.bmiHeader.biPlanes = 1;
            vih.bmiHeader.biBitCount = 24;
            vih.bmiHeader.biCompression = 0x31626D64; // "dmb1"
            vih.bmiHeader.biSizeImage = 704 * 480 * 3;
            std::memcpy(block, &vih, sizeof vih);
            const WAVEFORMATEX audio{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
            device.SetVideoCaptureFormat(block);
            device.SetAudioCaptureFormat(&audio);
            device.StartCapture("C:\\bench.avi", true, true);
            std::fprintf(stderr, "bench_capdev: recording for %d s\n", seconds);
            recording = Show(seconds, &recordingSystem);
            unsigned s = 0;
            device.StopCapture();
            device.GetCaptureStatus(&captured, &dropped, &s);
            device.DestroyGraph();
        } catch (const CBaseException&) {
            std::fprintf(stderr, "bench_capdev: the device failed\n");
        }
    }
    DestroyWindow(window);
    CoUninitialize();
    if (live < 0 || recording < 0)
        return 1;

    std::vector<std::string> stacks;
    std::string form;
    const int fields = FieldsAsPictures(avi, prefix.path() + "/fields", &stacks, &form);
    if (form.empty()) {
        std::fprintf(stderr, "bench_capdev: the recorded fields' JPEG form could not be read\n");
        return 1;
    }
    const double cjpeg = Cjpeg(stacks, form);
    const double cjpegDefault = Cjpeg(stacks, "");
    // cjpeg's share for one second of the recording's fields.
    const double videoSeconds = captured / 29.97;
    const double cjpegShare = videoSeconds > 0 ? cjpeg / videoSeconds : 0;
    const double cjpegDefaultShare = videoSeconds > 0 ? cjpegDefault / videoSeconds : 0;

    const double liveShare = live / seconds, recordingShare = recording / seconds;
    std::printf("capture device, %d s each at 704x480, 29.97 frames/s; CPU as a share of one core (whole process)\n",
                seconds);
    std::printf("%-40s %8.2f %%   (%.2f %% in the system)\n", "live video", 100.0 * liveShare,
                100.0 * liveSystem / seconds);
    std::printf("%-40s %8.2f %%   (%.2f %% in the system; %ld frames, %ld dropped)\n",
                "live video + MJPEG recording with sound", 100.0 * recordingShare, 100.0 * recordingSystem / seconds,
                static_cast<long>(captured), static_cast<long>(dropped));
    std::printf("%-40s %8.2f %%   (%.2f %% in the system)\n", "the recording's extra share",
                100.0 * (recordingShare - liveShare), 100.0 * (recordingSystem - liveSystem) / seconds);
    std::printf("%-40s %8.2f %%   (%d fields, %s)\n", "cjpeg on the same fields (card's form)", 100.0 * cjpegShare,
                fields, form.c_str());
    std::printf("%-40s %8.2f %%\n", "cjpeg on the same fields (its defaults)", 100.0 * cjpegDefaultShare);
    std::printf("%-40s %8.2f   (target 1.3 at most)\n", "extra / cjpeg (card's form)",
                cjpegShare > 0 ? (recordingShare - liveShare) / cjpegShare : 0);
    std::printf("%-40s %8.2f\n", "extra / cjpeg (its defaults)",
                cjpegDefaultShare > 0 ? (recordingShare - liveShare) / cjpegDefaultShare : 0);
    std::printf("%-40s %s\n", "with recording under 30 %", recordingShare < 0.30 ? "yes" : "no");
    return 0;
}
