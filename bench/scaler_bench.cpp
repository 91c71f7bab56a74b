// Live video CPU: the simulated station shown for some seconds through Out -> Scaler -> Video Renderer, then
// the same picture through the card API's bare overlay path (a watched window, the key, no graph). The share
// of one core the whole process takes in each run (the card's field threads included), and their ratio.
//
//   bench_scaler [seconds]   (30 by default)
#include "FigureLine.h"
#include "cardapi/vtapi.h"
#include "com/objbase.h"
#include "desktop/desktop.h"
#include "dshow/control.h"
#include "dshow/strmif.h"
#include "dshow/uuids.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/winuser.h"
#include "vtfilters/CaptureInterfaces.h"
#include "vtfilters/ScalerInterfaces.h"
#include "win32/module.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Sums user and system time over the whole process, so the difference of two readings also counts
// work done on other threads. 1.5 s user and 0.25 s system give 1.75.
double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// Pumps this thread's windows for the given real time; the CPU seconds the process took meanwhile.
double Show(int seconds) {
    const double start = ProcessCpu();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The sleep keeps the loop's own polling small beside the work being measured, while the
    // windows still get their messages about every 10 ms.
    while (std::chrono::steady_clock::now() < end) {
        telvio::testing::PumpMessages();
        Sleep(10);
    }
    return ProcessCpu() - start;
}

// Accepts null and leaves null behind, so GraphRun can end in one list of releases however far it
// got.
template <class T> void Release(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

// Out -> Scaler -> Video Renderer, run; a negative result when the graph could not be built.
double GraphRun(int seconds) {
    IGraphBuilder* graph = nullptr;
    IBaseFilter *source = nullptr, *scaler = nullptr, *renderer = nullptr;
    IPin *out = nullptr, *in = nullptr, *sout = nullptr, *rin = nullptr;
    IMediaControl* control = nullptr;
    IVideoWindow* window = nullptr;
    // Stays negative until a run has been measured; main takes a value below zero as a failed run.
    double cpu = -1;
    // The cast hides the pointer's type from the compiler, so each call must pair the IID with the
    // matching interface pointer.
    auto create = [](REFCLSID clsid, REFIID iid, auto** p) {
        return SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(p)));
    };
    if (create(CLSID_FilterGraph, IID_IGraphBuilder, &graph) &&
        create(CLSID_VideoInputFilter, IID_IBaseFilter, &source) &&
        create(CLSID_ScalerFilter, IID_IBaseFilter, &scaler) &&
        create(CLSID_VideoRenderer, IID_IBaseFilter, &renderer)) {
        // The filters have to be in the graph before ConnectDirect can join their pins. A pin that
        // is not found is caught by the null test below.
        graph->AddFilter(source, u"Video Input");
        graph->AddFilter(scaler, u"Scaler");
        graph->AddFilter(renderer, u"Video Renderer");
        source->FindPin(u"Out", &out);
        scaler->FindPin(u"In", &in);
        scaler->FindPin(u"Out", &sout);
        renderer->FindPin(u"In", &rin);
        // ConnectDirect puts no other filter in between, so the path measured is exactly these
        // three filters.
        if (out && in && sout && rin && graph->ConnectDirect(out, in, nullptr) == S_OK &&
            graph->ConnectDirect(sout, rin, nullptr) == S_OK &&
            SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) &&
            SUCCEEDED(graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)))) {
            // A popup without border or caption gives the picture the whole 688 x 235 rectangle,
            // the same one BareRun uses. Change both together, or the two CPU figures no longer
            // compare.
            window->put_WindowStyle(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
            window->SetWindowPosition(100, 100, 688, 235);
            // Run may also return S_FALSE while the graph is still changing state; only S_OK leads
            // to a measurement.
            if (control->Run() == S_OK) {
                cpu = Show(seconds);
                // The CPU reading is already taken, so the cost of stopping is not in it.
                control->Stop();
            }
        }
    }
    Release(window);
    Release(control);
    Release(rin);
    Release(sout);
    Release(in);
    Release(out);
    Release(renderer);
    Release(scaler);
    Release(source);
    Release(graph);
    return cpu;
}

LRESULT CALLBACK KeyWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint validates the update region; without it WM_PAINT would keep coming and add
        // its own CPU time to the run.
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        // This colour must equal the one BareRun passes to VTSetColorKey.
        HBRUSH brush = CreateSolidBrush(RGB(0, 0x30, 0));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The card API alone: a context, a keyed window it watches.
double BareRun(int seconds) {
    HMODULE api = LoadLibraryA("VTAPI.dll");
    if (!api)
        return -1;
    auto get = [api](const char* name) { return reinterpret_cast<void*>(GetProcAddress(api, name)); };
    // The types come from the declarations in vtapi.h, so a changed signature there reaches these
    // calls. An export that is not found leaves its pointer null, and the run then ends as failed.
    auto open = reinterpret_cast<decltype(&VTGetWindowHandle)>(get("VTGetWindowHandle"));
    auto release = reinterpret_cast<decltype(&VTReleaseWindowHandle)>(get("VTReleaseWindowHandle"));
    auto config = reinterpret_cast<decltype(&VTSetBoardConfig)>(get("VTSetBoardConfig"));
    auto key = reinterpret_cast<decltype(&VTSetColorKey)>(get("VTSetColorKey"));
    auto watch = reinterpret_cast<decltype(&VTWatchWindowForClipping)>(get("VTWatchWindowForClipping"));
    auto pause = reinterpret_cast<decltype(&VTPauseDisplay)>(get("VTPauseDisplay"));
    double cpu = -1;
    VTHANDLE h = 0;
    // Zero means success for open, whereas watch below reports success with a nonzero value.
    if (open && release && config && key && watch && pause && open(0, 0, &h) == 0) {
        config(h, 2);
        pause(h, 0);
        WNDCLASSA wc{};
        wc.lpfnWndProc = &KeyWindowProc;
        wc.lpszClassName = "BenchKeyWindow";
        RegisterClassA(&wc);
        HWND w = CreateWindowExA(0, "BenchKeyWindow", "bare", WS_POPUP, 100, 100, 688, 235, nullptr, nullptr, nullptr,
                                 nullptr);
        ShowWindow(w, SW_SHOW);
        // Paints the window at once, so the key colour is requested before the key is set and the
        // watch begins.
        UpdateWindow(w);
        key(h, RGB(0, 0x30, 0));
        if (watch(h, w) != 0) {
            cpu = Show(seconds);
            // The watch is handed null while the window still exists, before DestroyWindow makes
            // its handle invalid.
            watch(h, nullptr);
        }
        DestroyWindow(w);
        release(h);
    }
    // Comes last because the function pointers above point into this module.
    FreeLibrary(api);
    return cpu;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    telvio::testing::ScopedTemporaryPrefix prefix;
    // Paths are taken from the executable itself, so the current directory does not matter:
    // /b/bin/bench_scaler runs /b/bin/telvio-setup with --build /b. The single quotes keep a path
    // with spaces in one piece.
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string setup =
        "'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null";
    if (std::system(setup.c_str()) != 0) {
        std::fprintf(stderr, "bench_scaler: telvio-setup failed\n");
        return 1;
    }
    // COM must be up on this thread before GraphRun creates its filters, and stays up until both
    // runs have released theirs.
    CoInitialize(nullptr);
    telvio::desktop::Start();
    // The runs follow one another because the CPU reading covers the whole process; side by side,
    // each would count the other's work.
    const double graph = GraphRun(seconds);
    const double bare = BareRun(seconds);
    CoUninitialize();
    if (graph < 0 || bare < 0) {
        std::printf("bench_scaler: %s run failed\n", graph < 0 ? "graph" : "bare");
        return 1;
    }
    std::printf("live video for %d s; CPU as a share of one core (whole process)\n", seconds);
    // CPU seconds over the requested seconds: 1.5 s of CPU in a 30 s run prints 5.00 %. Several
    // busy threads can take it past 100.
    std::printf("%-28s %8.2f %%\n", "Out -> Scaler -> Renderer", 100.0 * graph / seconds);
    std::printf("%-28s %8.2f %%\n", "card API overlay alone", 100.0 * bare / seconds);
    std::printf("%-28s %8.2f\n", "ratio", bare > 0 ? graph / bare : 0);
    // The graph's whole path against the card's own overlay showing the same picture: the graph adds its
    // threads and the renderer's window.
    telvio::bench::PrintFigure("scaler_live_graph_core_percent", 100.0 * graph / seconds, 100.0 * bare / seconds, 2.0);
    // A missed target does not change the exit code; the verdict is in the figure line, and 1 is
    // kept for a failed setup or run.
    return 0;
}
