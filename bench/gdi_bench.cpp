// Text drawing through the glyph cache: 1000 short runs per iteration into a memory DC.
// Run: build/<dir>/bin/bench_gdi ; the median of the repetitions is reported, "per_glyph" is the time per glyph
// (target: under 5 microseconds). Also a 704 x 480 device bitmap's rows read as a 24-bit DIB (a snapshot's
// first step) beside a plain copy of the same bytes, and a 352 x 240 32-bit video picture stretched into a 704 x 480
// window's bitmap, as the video renderer draws it.
#include "BenchmarkFigures.h"
#include "gdi/wingdi.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

struct Target {
    Target() {
        screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
        dc = CreateCompatibleDC(screen);
        bmp = CreateCompatibleBitmap(screen, 640, 480);
        old = SelectObject(dc, bmp);
        font = CreateFontA(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
        oldFont = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(20, 235, 20));
    }
    ~Target() {
        SelectObject(dc, oldFont);
        SelectObject(dc, old);
        DeleteObject(font);
        DeleteObject(bmp);
        DeleteDC(dc);
        DeleteDC(screen);
    }
    HDC screen, dc;
    HBITMAP bmp;
    HFONT font;
    HGDIOBJ old, oldFont;
};

const char* const kRuns[] = {"Channel 12", "00:15:42", "Volume", "Recording", "Snapshot 3", "TV Tuner"};

void BM_TextOutRuns(benchmark::State& state) {
    Target t;
    long glyphs = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const char* s = kRuns[i % 6];
            int n = static_cast<int>(std::strlen(s));
            TextOutA(t.dc, (i * 37) % 560, (i * 13) % 460, s, n);
            glyphs += n;
        }
    }
    state.counters["per_glyph"] =
        benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TextOutRuns)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_DrawTextRuns(benchmark::State& state) {
    Target t;
    long glyphs = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const char* s = kRuns[i % 6];
            RECT r{(i * 37) % 560, (i * 13) % 460, (i * 37) % 560 + 80, (i * 13) % 460 + 20};
            DrawTextA(t.dc, s, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
            glyphs += static_cast<long>(std::strlen(s));
        }
    }
    state.counters["per_glyph"] =
        benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DrawTextRuns)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_GetDIBits24(benchmark::State& state) {
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 704, 480);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 704;
    bi.bmiHeader.biHeight = 480;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> bits(704 * 3 * 480);
    for (auto _ : state)
        benchmark::DoNotOptimize(GetDIBits(screen, bmp, 0, 480, bits.data(), &bi, DIB_RGB_COLORS));
    DeleteObject(bmp);
    DeleteDC(screen);
}
BENCHMARK(BM_GetDIBits24)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_CopyOfTheSameBytes(benchmark::State& state) {
    std::vector<unsigned char> from(704 * 4 * 480, 1), to(704 * 3 * 480);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), to.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_CopyOfTheSameBytes)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_StretchVideoPicture(benchmark::State& state) {
    HDC screen = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 704, 480);
    HGDIOBJ old = SelectObject(dc, bmp);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 352;
    bi.bmiHeader.biHeight = 240; // bottom-up, as the decoder delivers it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> bits(352 * 4 * 240);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<unsigned char>(i * 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            StretchDIBits(dc, 0, 0, 704, 480, 0, 0, 352, 240, bits.data(), &bi, DIB_RGB_COLORS, SRCCOPY));
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    DeleteDC(screen);
}
BENCHMARK(BM_StretchVideoPicture)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    telvio::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A glyph under 5 us; the 24-bit read within 4 times the plain copy of its bytes (today about 2.5), and the
    // video picture's stretch well inside a field (today under 0.1 ms).
    telvio::bench::PrintFigure("gdi_textout_per_glyph_us", reporter.Value("BM_TextOutRuns", "per_glyph") * 1e6, 0, 5);
    telvio::bench::PrintFigure("gdi_drawtext_per_glyph_us", reporter.Value("BM_DrawTextRuns", "per_glyph") * 1e6, 0, 5);
    telvio::bench::PrintFigure("gdi_getdibits_704x480_24bit_us", reporter.Value("BM_GetDIBits24"),
                               reporter.Value("BM_CopyOfTheSameBytes"), 4);
    reporter.PrintFigures({{"BM_StretchVideoPicture", "gdi_stretch_352x240_to_704x480_us", 1000}});
    return 0;
}
