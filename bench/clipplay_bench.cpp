// Cut-list playback throughput: three 300-frame 720x480 files ("dmb1" and YUY2) as one cut list through the
// cut-list filter and the AVI source filter into a null sink, unpaced, timed from Run (after the pins have
// started) to the end of the stream; beside it, ffmpeg copying the same files to a null output.
#include "ClipFixtures.h"
#include "clistel/ClipList.h"
#include "clistel/VideoClipElement.h"
#include "dshow/control.h"
#include "dshow/sysfilters.h"
#include "graph_fixtures.h"
#include "orvis/AviFileSource.h"
#include "testing/Prefix.h"
#include "trimora/AviClipSource.h"
#include "win32/file.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

using namespace telvio::dshowtest;

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Figures {
    long frames = 0;
    double seconds = 0, cpu = 0;
};

Figures RunGraph(CUnknown* (*create)(LPUNKNOWN, HRESULT*), bool forceRate, double pinStart) {
    HRESULT hr = S_OK;
    auto* list = new CClipList("Video Trimora", &hr);
    list->AddRef();
    const LONGLONG length = static_cast<LONGLONG>(300 * 1e7 / 29.97);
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
    auto* sinkObject = new TestSink(&hr);
    IBaseFilter* sink = AsFilter(sinkObject);
    graph->AddFilter(source, u"Source");
    graph->AddFilter(sink, u"Sink");
    IPin* o = FindPinOf(source, PINDIR_OUTPUT);
    IPin* i = FindPinOf(sink, PINDIR_INPUT);
    graph->ConnectDirect(o, i, nullptr);
    IMediaControl* control = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    IMediaFilter* mf = nullptr;
    graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf));
    mf->SetSyncSource(nullptr); // unpaced
    mf->Release();
    // A sink that is no renderer takes samples while paused too: the time runs from the pause, less the
    // cut-list filter's second of pin start.
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    control->Run();
    sinkObject->pin().WaitEnded(600000);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() - pinStart;
    out.cpu = CpuSeconds() - cpu0;
    out.frames = sinkObject->pin().received.load();
    control->Stop();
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
        const std::string cmd = "ffmpeg -hide_banner -benchmark -i '" + prefix + "/drive_c/b/" + f +
                                ".avi' -c copy -f null - 2>&1";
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
    std::printf("%-34s %6ld frames  %8.1f frames/s  %8.1f us CPU/frame\n", what, f.frames,
                f.seconds > 0 ? f.frames / f.seconds : 0.0, f.frames ? f.cpu * 1e6 / f.frames : 0.0);
}

} // namespace

int main() {
    telvio::testing::ScopedTemporaryPrefix prefix;
    CreateDirectoryA("C:\\b", nullptr);
    for (bool dmb1 : {false, true}) {
        for (int n = 1; n <= 3; ++n)
            cliptest::WriteClipAvi("C:\\b\\f" + std::to_string(n) + ".avi", static_cast<char>('a' + n - 1), 300, dmb1);
        // Warm the cache once.
        RunGraph(CAviClipSource::CreateInstance, true, 1.0);
        const char* kind = dmb1 ? "dmb1" : "YUY2";
        Report((std::string(kind) + " cut-list filter").c_str(), RunGraph(CAviClipSource::CreateInstance, true, 1.0));
        Report((std::string(kind) + " AVI source filter").c_str(), RunGraph(CAviFileSource::CreateInstance, false, 0.0));
        Report((std::string(kind) + " ffmpeg -c copy -f null").c_str(), Ffmpeg(prefix.path()));
    }
    return 0;
}
