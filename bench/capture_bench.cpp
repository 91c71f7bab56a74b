// Capture-path CPU: rounds of 10 s of real-time capture of the simulated station at 704x480, 29.97 frames/s, into AVI
// through the capture graph builder, once as "dmb1" and once as YUY2. The capture path (the video-input
// filter's threads and the graph's, all started by the run) is timed apart from the threads that were there
// before it (the simulated card's fields, JPEG coding and DMA, the kernel's deferred calls). Beside it, in the
// same run, the capture-equivalent work done by ffmpeg's libraries: the captured frames read and muxed into a
// new AVI file at the pace a capture delivers them, on one thread of this process. Both are CPU as a share of
// one core over their own run's real time. Capture and peer follow each other in each of five rounds; the
// figure is the median of the rounds of each side. Three were too few: a round's own ratio swings from 1.0 to
// 1.7 (either side's share is a few milliseconds a second of writes and wake-ups), and the first capture of a
// type takes up to half as much again as the next ones, even after an untimed one.
//
//   bench_capture [seconds per round] [dmb1|YUY2] [rounds]   (10 s, both types, 5 rounds by default)
//
// Target: the capture path within 1.5 times the peer's share.
#include "AviPeer.h"
#include "FigureLine.h"
#include "Median.h"
#include "com/objbase.h"
#include "dshow/axextend.h"
#include "dshow/control.h"
#include "dshow/strmif.h"
#include "dshow/uuids.h"
#include "testing/Prefix.h"
#include "vtfilters/CaptureInterfaces.h"
#include "vtfilters/LinkType.h"

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// CPU seconds of each thread of this process (the scheduler's run time, in ns: the clock the peer's thread CPU
// is read from).
std::map<long, double> ThreadCpu() {
    std::map<long, double> cpu;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return cpu;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + e->d_name + "/schedstat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1)
            cpu[std::atol(e->d_name)] = static_cast<double>(ns) / 1e9;
        std::fclose(f);
    }
    closedir(tasks);
    return cpu;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

template <class T> void Release(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

struct Figures {
    bool ok = false;
    LONG frames = 0, dropped = 0;
    double captureCpu = 0, hardwareCpu = 0;
    double peerCpu = 0, peerSeconds = 0; // the peer's CPU and the real time of its paced run
    long peerFrames = 0;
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
                if (was == before.end()) {
                    f.captureCpu += cpu;
                    if (std::getenv("BENCH_CAPTURE_THREADS"))
                        std::fprintf(stderr, "new thread %ld: %.3f s\n", tid, cpu);
                } else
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
        const auto wall = std::chrono::steady_clock::now();
        const double cpu = ThreadCpuSeconds();
        f.peerFrames = telvio::bench::CopyAvi(hostFile, hostFile + ".peer.avi", true);
        f.peerCpu = ThreadCpuSeconds() - cpu;
        f.peerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        f.ok = f.peerFrames > 0;
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const char* only = argc > 2 ? argv[2] : nullptr;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string setup =
        "'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null";
    if (std::system(setup.c_str()) != 0) {
        std::fprintf(stderr, "bench_capture: telvio-setup failed\n");
        return 1;
    }
    CoInitialize(nullptr);
    std::printf("capture at 704x480, 29.97 frames/s, %d rounds of %d s; CPU as a share of one core\n", rounds, seconds);
    std::printf("%-6s %7s %7s %12s %12s %12s %8s\n", "type", "frames", "dropped", "capture %", "hardware %", "peer %",
                "ratio");
    const struct {
        const char* name;
        DWORD fourcc;
        const char* file;
        const char16_t* windowsFile;
    } runs[] = {{"dmb1", FOURCC_dmb1, "drive_c/bench_dmb1.avi", u"C:\\bench_dmb1.avi"},
                {"YUY2", FOURCC_YUY2, "drive_c/bench_yuy2.avi", u"C:\\bench_yuy2.avi"}};
    int status = 0;
    std::fflush(stdout);
    for (const auto& r : runs) {
        if (only != nullptr && std::strcmp(only, r.name) != 0)
            continue;
        std::vector<double> captures, peers;
        for (int round = 0; round < rounds; ++round) {
            const Figures f = Run(r.fourcc, seconds, prefix.path() + "/" + r.file, r.windowsFile);
            if (!f.ok) {
                std::printf("%-6s capture failed\n", r.name);
                status = 1;
                break;
            }
            const double capture = 100.0 * f.captureCpu / seconds;
            const double peer = f.peerSeconds > 0 ? 100.0 * f.peerCpu / f.peerSeconds : 0;
            std::printf("%-6s %7ld %7ld %12.2f %12.2f %12.2f %8.2f   (peer: %ld frames in %.1f s)\n", r.name,
                        static_cast<long>(f.frames), static_cast<long>(f.dropped), capture,
                        100.0 * f.hardwareCpu / seconds, peer, peer > 0 ? capture / peer : 0, f.peerFrames,
                        f.peerSeconds);
            std::fflush(stdout);
            captures.push_back(capture);
            peers.push_back(peer);
        }
        if (static_cast<int>(captures.size()) != rounds)
            continue;
        if (!telvio::bench::PrintFigure(std::string("capture_") + r.name + "_704x480_cpu_pct",
                                        telvio::bench::Median(captures), telvio::bench::Median(peers), 1.5) &&
            status == 0)
            status = 2;
    }
    CoUninitialize();
    return status;
}
