// Capture-path CPU: 20 s of real-time capture of the simulated station at 704x480, 29.97 frames/s, into AVI
// through the capture graph builder, once as "dmb1" and once as YUY2. The capture path (the video-input
// filter's threads and the graph's, all started by the run) is timed apart from the threads that were there
// before it (the simulated card's fields, JPEG coding and DMA, the kernel's deferred calls). Beside it, ffmpeg
// copying the captured file, per second of video.
//
//   bench_capture [seconds]
#include "com/objbase.h"
#include "dshow/axextend.h"
#include "dshow/control.h"
#include "dshow/strmif.h"
#include "dshow/uuids.h"
#include "testing/Prefix.h"
#include "vtfilters/CaptureInterfaces.h"
#include "vtfilters/LinkType.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {

// CPU seconds of each thread of this process.
std::map<long, double> ThreadCpu() {
    std::map<long, double> cpu;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return cpu;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            continue;
        char text[1024] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = 0;
        const char* p = std::strrchr(text, ')');
        if (!p)
            continue;
        // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
        unsigned long long utime = 0, stime = 0;
        int field = 2;
        for (const char* q = p + 1; *q && field < 15; ++q)
            if (*q == ' ' && ++field >= 14) {
                if (field == 14)
                    utime = std::strtoull(q + 1, nullptr, 10);
                else
                    stime = std::strtoull(q + 1, nullptr, 10);
            }
        cpu[std::atol(e->d_name)] = static_cast<double>(utime + stime) / tick;
    }
    closedir(tasks);
    return cpu;
}

double ChildCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

template <class T> void Release(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

struct Figures {
    bool ok = false;
    LONG frames = 0, dropped = 0;
    double captureCpu = 0, hardwareCpu = 0, ffmpegCpu = 0;
};

Figures Run(DWORD fourcc, int seconds, const std::string& hostFile, const char16_t* file) {
    Figures f;
    IBaseFilter* filter = nullptr;
    if (FAILED(CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter))))
        return f;
    IPin* pin = nullptr;
    filter->FindPin(u"Capture", &pin);
    IAMStreamConfig* config = nullptr;
    IAMDroppedFrames* dropped = nullptr;
    pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
    pin->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&dropped));
    VIDEOINFOHEADER vih{};
    vih.AvgTimePerFrame = 333667;
    vih.bmiHeader.biSize = 40;
    vih.bmiHeader.biWidth = 704;
    vih.bmiHeader.biHeight = 480;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = fourcc == FOURCC_dmb1 ? 24 : 16;
    vih.bmiHeader.biCompression = fourcc;
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    mt.formattype = FORMAT_VideoInfo;
    mt.cbFormat = sizeof vih;
    mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
    IGraphBuilder* graph = nullptr;
    ICaptureGraphBuilder2* builder = nullptr;
    IBaseFilter* mux = nullptr;
    IFileSinkFilter* sink = nullptr;
    IMediaControl* control = nullptr;
    bool built = config->SetFormat(&mt) == S_OK &&
                 SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                            reinterpret_cast<void**>(&graph))) &&
                 SUCCEEDED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder)));
    if (built) {
        builder->SetFiltergraph(graph);
        graph->AddFilter(filter, u"Video Input");
        built = SUCCEEDED(builder->SetOutputFileName(&MEDIASUBTYPE_Avi, file, &mux, &sink)) &&
                SUCCEEDED(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, filter, nullptr, mux)) &&
                SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    }
    if (built) {
        const std::map<long, double> before = ThreadCpu();
        if (control->Run() == S_OK) {
            sleep(static_cast<unsigned>(seconds));
            const std::map<long, double> after = ThreadCpu();
            for (const auto& [tid, cpu] : after) {
                auto was = before.find(tid);
                if (was == before.end())
                    f.captureCpu += cpu;
                else
                    f.hardwareCpu += cpu - was->second;
            }
            control->Stop();
            dropped->GetNumNotDropped(&f.frames);
            dropped->GetNumDropped(&f.dropped);
            f.ok = true;
        }
    }
    Release(control);
    Release(sink);
    Release(mux);
    Release(builder);
    Release(graph);
    Release(dropped);
    Release(config);
    Release(pin);
    Release(filter);
    if (f.ok) {
        const double start = ChildCpu();
        const std::string copy = "ffmpeg -v error -y -i '" + hostFile + "' -c copy '" + hostFile + ".copy.avi'";
        if (std::system(copy.c_str()) != 0)
            f.ok = false;
        f.ffmpegCpu = ChildCpu() - start;
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string setup = "'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() +
                              "' >/dev/null";
    if (std::system(setup.c_str()) != 0) {
        std::fprintf(stderr, "bench_capture: telvio-setup failed\n");
        return 1;
    }
    CoInitialize(nullptr);
    std::printf("capture of %d s at 704x480, 29.97 frames/s; CPU as a share of one core\n", seconds);
    std::printf("%-6s %7s %7s %12s %12s %16s %8s\n", "type", "frames", "dropped", "capture %", "hardware %",
                "ffmpeg copy %", "ratio");
    const struct {
        const char* name;
        DWORD fourcc;
        const char* file;
        const char16_t* windowsFile;
    } runs[] = {{"dmb1", FOURCC_dmb1, "drive_c/bench_dmb1.avi", u"C:\\bench_dmb1.avi"},
                {"YUY2", FOURCC_YUY2, "drive_c/bench_yuy2.avi", u"C:\\bench_yuy2.avi"}};
    int status = 0;
    for (const auto& r : runs) {
        const Figures f = Run(r.fourcc, seconds, prefix.path() + "/" + r.file, r.windowsFile);
        if (!f.ok) {
            std::printf("%-6s capture failed\n", r.name);
            status = 1;
            continue;
        }
        const double video = f.frames / 29.97;
        const double capture = 100.0 * f.captureCpu / seconds;
        const double ffmpeg = video > 0 ? 100.0 * f.ffmpegCpu / video : 0;
        std::printf("%-6s %7ld %7ld %12.2f %12.2f %16.2f %8.2f\n", r.name, static_cast<long>(f.frames),
                    static_cast<long>(f.dropped), capture, 100.0 * f.hardwareCpu / seconds, ffmpeg,
                    ffmpeg > 0 ? capture / ffmpeg : 0);
    }
    CoUninitialize();
    return status;
}
