// Compositing a 1024 x 768 screen with ten overlapping top-level windows: all of it (target: under 2 ms), and
// what one window's paint damages (target: under 0.5 ms), the usual work of a composite.
// Run: build/<dir>/bin/bench_desktop; the medians are reported and end in figure lines.
#include "desktop/desktop.h"
#include "user/winuser.h"

#include "testing/Prefix.h"

#include "BenchmarkFigures.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        TextOutA(dc, 10, 10, "Telvio", 6);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

std::vector<HWND> MakeWindows() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = "TelvioBenchWindow";
    RegisterClassA(&wc);
    std::vector<HWND> windows;
    for (int i = 0; i < 10; ++i) {
        HWND hwnd = CreateWindowExA(0, "TelvioBenchWindow", "bench", WS_POPUP, 40 + i * 60, 30 + i * 40, 400, 300,
                                    nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(RGB(20 * i, 100, 255 - 20 * i)));
        if (i % 2 == 0) // half of them with round corners, as the skinned windows have
            SetWindowRgn(hwnd, CreateRoundRectRgn(0, 0, 401, 301, 32, 32), FALSE);
        ShowWindow(hwnd, SW_SHOWNOACTIVATE);
        UpdateWindow(hwnd);
        windows.push_back(hwnd);
    }
    return windows;
}

std::vector<HWND>& Windows() {
    static std::vector<HWND> windows = MakeWindows();
    return windows;
}

void BM_CompositeTenWindows(benchmark::State& state) {
    const std::vector<HWND>& windows = Windows();
    for (auto _ : state) {
        telvio::desktop::ScreenChanged(RECT{0, 0, 1024, 768}); // all of it
        auto screen = telvio::desktop::Composite();
        benchmark::DoNotOptimize(screen->Row(0));
    }
    state.SetLabel(std::to_string(windows.size()) + " windows, 1024x768");
}
BENCHMARK(BM_CompositeTenWindows)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_CompositeOnePaint(benchmark::State& state) {
    const std::vector<HWND>& windows = Windows();
    HWND top = windows.back();
    for (auto _ : state) {
        InvalidateRect(top, nullptr, FALSE);
        UpdateWindow(top);
        auto screen = telvio::desktop::Composite();
        benchmark::DoNotOptimize(screen->Row(0));
    }
    state.SetLabel("the front window (400x300) painted again");
}
BENCHMARK(BM_CompositeOnePaint)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    // Headless, in a temporary prefix of its own, so that the benchmark never touches a real one.
    setenv("TELVIO_DISPLAY", "none", 1);
    telvio::testing::ScopedTemporaryPrefix prefix;
    benchmark::Initialize(&argc, argv);
    telvio::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintFigures({{"BM_CompositeTenWindows", "desktop_composite_whole_screen_us", 2000},
                           {"BM_CompositeOnePaint", "desktop_composite_one_window_paint_us", 500}});
    return 0;
}
