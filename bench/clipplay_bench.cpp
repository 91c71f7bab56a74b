// Cut-list playback throughput: three 300-frame 720x480 files ("dmb1" and YUY2) as one cut list (the "dmb1"
// files ten times over) through the cut-list filter and the AVI source filter into a null renderer, unpaced. The
// process's CPU is counted from the pause (the pins start and read ahead, the renderer holds the first frame) to
// the completion, the real time from the run; beside it, ffmpeg copying the same files to a null output.
//
// Then a 704x480 "dmb1" recording played back in real time (bench_vtmjpg --run paced: the file through the
// decoder, the scaler and the Video Renderer on the graph's clock) beside ffmpeg decoding, scaling and converting
// the same file in real time (-re, one thread, to 32-bit RGB); each a process of its own, its share of a core its
// user+system time over its real time, start included on both sides. Three rounds in turns, medians.
#include "ClipFixtures.h"
#include "clistel/ClipList.h"
#include "clistel/VideoClipElement.h"
#include "dshow/control.h"
#include "dshow/renbase.h"
#include "dshow/sysfilters.h"
#include "graph_fixtures.h"
#include "orvis/AviFileSource.h"
#include "testing/Prefix.h"
#include "trimora/AviClipSource.h"
#include "win32/file.h"

#include "FigureLine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace telvio::dshowtest;

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Voluntary context switches of the process so far: each is a thread that went to sleep.
long Switches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

// With PERF_CONTROL naming the control fifo of `perf record/stat --control=fifo:PATH -D -1`, the profiler counts
// only the timed part of each run, not the file writing and graph building around it.
void PerfControl(const char* command) {
    static FILE* fifo = std::getenv("PERF_CONTROL") ? std::fopen(std::getenv("PERF_CONTROL"), "w") : nullptr;
    if (fifo) {
        std::fprintf(fifo, "%s\n", command);
        std::fflush(fifo);
    }
}

struct Figures {
    long frames = 0;
    double seconds = 0, cpu = 0;
    long switches = -1;
};

constexpr GUID CLSID_NullRenderer = {0x3D0B5E71, 0x6A2C, 0x4F19, {0x8E, 0x47, 0x0C, 0x51, 0x9A, 0x7B, 0x2E, 0x64}};

// A renderer that only counts: it holds the first frame while paused and renders the rest at once when the
// graph has no clock, so the time measured is the source's alone.
class NullRenderer : public CBaseRenderer {
public:
    explicit NullRenderer(HRESULT* phr) : CBaseRenderer(CLSID_NullRenderer, TEXT("Null Renderer"), nullptr, phr) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample*) override {
        ++rendered;
        return S_OK;
    }
    std::atomic<long> rendered{0};
};

// The cut list: the three files, `passes` times over.
Figures RunGraph(CUnknown* (*create)(LPUNKNOWN, HRESULT*), bool forceRate, int passes) {
    HRESULT hr = S_OK;
    auto* list = new CClipList("Video Trimora", &hr);
    list->AddRef();
    const LONGLONG length = static_cast<LONGLONG>(300 * 1e7 / 29.97);
    for (int pass = 0; pass < passes; ++pass)
        for (const char16_t* f : {u"C:\\b\\f1.avi", u"C:\\b\\f2.avi", u"C:\\b\\f3.avi"})
            list->Append(new CVideoClipElement("Video Element", &hr, length, f, 0, length, 0, FALSE));
    IBaseFilter* source = AsFilter(create(nullptr, &hr));
    IClipListSource* clips = nullptr;
    source->QueryInterface(IID_IClipListSource, reinterpret_cast<void**>(&clips));
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.bTemporalCompression = forceRate ? 29970 : 0;
    Figures out;
    if (clips->SetClipList(list, &mt) != S_OK)
        return out;
    CUnknown* graphObject = CreateFilterGraph(nullptr, &hr);
    IGraphBuilder* graph = nullptr;
    graphObject->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    auto* sinkObject = new NullRenderer(&hr);
    IBaseFilter* sink = AsFilter(sinkObject);
    graph->AddFilter(source, u"Source");
    graph->AddFilter(sink, u"Sink");
    IPin* o = FindPinOf(source, PINDIR_OUTPUT);
    IPin* i = FindPinOf(sink, PINDIR_INPUT);
    graph->ConnectDirect(o, i, nullptr);
    IMediaControl* control = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    IMediaFilter* mf = nullptr;
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf));
    mf->SetSyncSource(nullptr); // unpaced
    mf->Release();
    // CPU is counted from the pause, so the frames a filter reads ahead while paused count for it like the
    // others (the cut-list filter reads a buffer count ahead, the AVI source one frame); its second of sleep
    // costs none. The real time is counted from the run.
    PerfControl("enable");
    const double cpu0 = CpuSeconds();
    const long switches0 = Switches();
    control->Pause();
    OAFilterState state = 0;
    control->GetState(60000, &state);
    const auto t0 = std::chrono::steady_clock::now();
    control->Run();
    LONG code = 0;
    events->WaitForCompletion(600000, &code);
    PerfControl("disable");
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.cpu = CpuSeconds() - cpu0;
    out.switches = Switches() - switches0;
    out.frames = sinkObject->rendered.load();
    control->Stop();
    events->Release();
    control->Release();
    graph->Disconnect(o);
    graph->Disconnect(i);
    o->Release();
    i->Release();
    graph->RemoveFilter(sink);
    graph->RemoveFilter(source);
    sink->Release();
    graph->Release();
    clips->SetClipList(nullptr, &mt);
    clips->Release();
    source->Release();
    list->Release();
    return out;
}

// ffmpeg's own user+system time and real time for copying the three files to a null output.
Figures Ffmpeg(const std::string& prefix) {
    Figures out;
    for (const char* f : {"f1", "f2", "f3"}) {
        const std::string cmd =
            "ffmpeg -hide_banner -benchmark -i '" + prefix + "/drive_c/b/" + f + ".avi' -c copy -f null - 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        while (p && std::fgets(line, sizeof line, p)) {
            double u = 0, s = 0, r = 0;
            if (std::sscanf(line, "bench: utime=%lfs stime=%lfs rtime=%lfs", &u, &s, &r) == 3) {
                out.cpu += u + s;
                out.seconds += r;
            }
        }
        if (p)
            pclose(p);
        out.frames += 300;
    }
    return out;
}

void Report(const char* what, const Figures& f) {
    std::printf("%-34s %6ld frames  %8.1f frames/s  %8.1f us CPU/frame", what, f.frames,
                f.seconds > 0 ? f.frames / f.seconds : 0.0, f.frames ? f.cpu * 1e6 / f.frames : 0.0);
    if (f.switches >= 0 && f.frames)
        std::printf("  %5.2f sleeps/frame", static_cast<double>(f.switches) / f.frames);
    std::printf("\n");
    std::fflush(stdout);
}

Figures Median(std::vector<Figures> runs) {
    std::sort(runs.begin(), runs.end(), [](const Figures& a, const Figures& b) {
        return a.cpu / std::max(1L, a.frames) < b.cpu / std::max(1L, b.frames);
    });
    return runs[runs.size() / 2];
}

// A process's share of a core: its user+system time over its real time; negative when it would not run.
double ShareOfACore(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return seconds > 0 ? 100.0 * cpu / seconds : -1;
}

double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The recording's playback against ffmpeg's real-time decode of it; 0 for both when either cannot run.
std::pair<double, double> MjpegPlaybackShares(const std::string& prefix) {
    namespace fs = std::filesystem;
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const fs::path clip = bin.parent_path() / "filters/vtmjpg/clips/station-704x480-10s.avi";
    const fs::path inPrefix = fs::path(prefix) / "drive_c/clip.avi";
    std::error_code ec;
    if (!fs::copy_file(clip, inPrefix, fs::copy_options::overwrite_existing, ec) ||
        ShareOfACore({(bin / "telvio-setup").string(), "--build", bin.parent_path().string()}) < 0) {
        std::fprintf(stderr, "bench_clipplay: no recording or no setup (%s)\n", clip.c_str());
        return {0, 0};
    }
    FILE* p = popen(("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                     "-of default=nw=1:nk=1 '" +
                     inPrefix.string() + "'")
                        .c_str(),
                    "r");
    char line[64] = {};
    const long frames = p && std::fgets(line, sizeof line, p) ? std::atol(line) : 0;
    if (p)
        pclose(p);
    if (frames <= 0)
        return {0, 0};
    std::vector<double> ours, peer;
    for (int round = 0; round < 3; ++round) {
        ours.push_back(ShareOfACore({(bin / "bench_vtmjpg").string(), "--run", "paced", std::to_string(frames)}));
        peer.push_back(ShareOfACore({"ffmpeg", "-hide_banner", "-nostdin", "-re", "-threads", "1", "-i",
                                     inPrefix.string(), "-vf", "scale=704:480,format=bgra", "-f", "null", "-"}));
        std::printf("  round %d: playback %.1f %%, ffmpeg -re decode+scale+convert %.1f %% of a core\n", round + 1,
                    ours.back(), peer.back());
        std::fflush(stdout);
        if (ours.back() < 0 || peer.back() < 0)
            return {0, 0};
    }
    return {MedianOf(ours), MedianOf(peer)};
}

} // namespace

// The two filters take turns on the same files, five rounds, and each prints its median round (by CPU a frame).
// With an argument ("YUY2" or "dmb1") only the cut-list filter runs on that kind, ten times over, for a profiler;
// with "avi" after it, the AVI source filter instead.
int main(int argc, char** argv) {
    telvio::testing::ScopedTemporaryPrefix prefix;
    CreateDirectoryA("C:\\b", nullptr);
    if (argc > 1) {
        const bool dmb1 = std::string(argv[1]) == "dmb1";
        for (int n = 1; n <= 3; ++n)
            cliptest::WriteClipAvi("C:\\b\\f" + std::to_string(n) + ".avi", static_cast<char>('a' + n - 1), 300, dmb1);
        const bool avi = argc > 2 && std::string(argv[2]) == "avi";
        for (int run = 0; run < 10; ++run)
            Report(argv[1], avi ? RunGraph(CAviFileSource::CreateInstance, false, dmb1 ? 10 : 1)
                                : RunGraph(CAviClipSource::CreateInstance, true, dmb1 ? 10 : 1));
        return 0;
    }
    struct Figure {
        std::string name;
        double ours, peer, target;
    };
    std::vector<Figure> figures;
    for (bool dmb1 : {false, true}) {
        for (int n = 1; n <= 3; ++n)
            cliptest::WriteClipAvi("C:\\b\\f" + std::to_string(n) + ".avi", static_cast<char>('a' + n - 1), 300, dmb1);
        // The small frames run ten passes, so each round lasts long enough to measure.
        const int passes = dmb1 ? 10 : 1;
        RunGraph(CAviClipSource::CreateInstance, true, 1); // warms the cache
        const std::string kind = dmb1 ? "dmb1" : "YUY2";
        std::vector<Figures> clip, avi;
        for (int round = 0; round < 5; ++round) {
            clip.push_back(RunGraph(CAviClipSource::CreateInstance, true, passes));
            avi.push_back(RunGraph(CAviFileSource::CreateInstance, false, passes));
            std::printf("  round %d: cut-list %.1f us, AVI source %.1f us CPU a frame\n", round + 1,
                        clip.back().cpu * 1e6 / std::max(1L, clip.back().frames),
                        avi.back().cpu * 1e6 / std::max(1L, avi.back().frames));
            std::fflush(stdout);
        }
        const Figures ours = Median(clip), peer = Median(avi);
        Report((kind + " cut-list filter").c_str(), ours);
        Report((kind + " AVI source filter").c_str(), peer);
        const double oursUs = ours.cpu * 1e6 / std::max(1L, ours.frames);
        const double peerUs = peer.cpu * 1e6 / std::max(1L, peer.frames);
        std::printf("%-34s %.2f (target 1.5)\n", (kind + " ratio of CPU a frame").c_str(), oursUs / peerUs);
        const Figures copied = Ffmpeg(prefix.path());
        Report((kind + " ffmpeg -c copy -f null").c_str(), copied);
        figures.push_back({"clipplay_" + kind + "_cut_list_against_avi_source_cpu_us_a_frame", oursUs, peerUs, 1.5});
    }
    const auto [playback, ffmpeg] = MjpegPlaybackShares(prefix.path());
    if (playback > 0)
        figures.push_back({"clipplay_mjpeg_704x480_playback_core_share_percent", playback, ffmpeg, 1.3});
    for (const auto& f : figures)
        telvio::bench::PrintFigure(f.name, f.ours, f.peer, f.target);
    return 0;
}
