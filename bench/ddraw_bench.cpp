// DirectDraw's two ways of showing a 704 x 243 YUY2 field at 720 x 480: a composite of the screen with the keyed
// overlay (once per screen refresh), and a stretch blit onto the primary through a window's clipper (once per
// field on the blit path); and the copy of a field into a capture buffer (once per frame while recording through
// the YUY2 buffers), and the field merge beside a plain copy of its bytes. Then each conversion and stretch of the
// blitter beside ffmpeg's swscale doing the same on the same frame (nearest-pixel sampling), with the ratio.
// Run: build/<dir>/bin/bench_ddraw [rounds]; medians are reported.
#include "ddraw/ddraw.h"
#include "desktop/desktop.h"
#include "user/winuser.h"

#include "testing/Prefix.h"

#include "BenchmarkFigures.h"

#include "stretch.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

struct Scene {
    LPDIRECTDRAW dd = nullptr;
    LPDIRECTDRAWSURFACE primary = nullptr, overlay = nullptr, field = nullptr;
    LPDIRECTDRAWSURFACE buffer = nullptr; // a capture buffer of the card's packed YUV, 352 x 241
    LPDIRECTDRAWCLIPPER clipper = nullptr;
    HWND window = nullptr;
    RECT dest{100, 100, 820, 580};
};

Scene& TheScene() {
    static Scene* s = [] {
        auto* s = new Scene;
        WNDCLASSA wc{};
        wc.lpfnWndProc = &DefWindowProcA;
        wc.lpszClassName = "TelvioBenchVideo";
        RegisterClassA(&wc);
        s->window = CreateWindowExA(0, "TelvioBenchVideo", "video", WS_POPUP, 100, 100, 720, 480, nullptr, nullptr,
                                    nullptr, nullptr);
        ShowWindow(s->window, SW_SHOWNOACTIVATE);
        DirectDrawCreate(nullptr, &s->dd, nullptr);
        s->dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
        DDSURFACEDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS;
        d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
        s->dd->CreateSurface(&d, &s->primary, nullptr);
        s->dd->CreateClipper(0, &s->clipper, nullptr);
        s->clipper->SetHWnd(0, s->window);
        s->primary->SetClipper(s->clipper);
        DDCOLORKEY key{0xFF00FF, 0xFF00FF};
        s->primary->SetColorKey(DDCKEY_DESTOVERLAY, &key);
        for (LPDIRECTDRAWSURFACE* out : {&s->overlay, &s->field, &s->buffer}) {
            DDSURFACEDESC o{};
            o.dwSize = sizeof o;
            o.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
            o.ddsCaps.dwCaps = out == &s->overlay ? DDSCAPS_OVERLAY : DDSCAPS_OFFSCREENPLAIN;
            o.dwWidth = out == &s->buffer ? 352 : 704;
            o.dwHeight = out == &s->buffer ? 241 : 486;
            o.ddpfPixelFormat.dwSize = sizeof o.ddpfPixelFormat;
            o.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
            o.ddpfPixelFormat.dwFourCC =
                out == &s->buffer ? MAKEFOURCC('V', 'K', 'L', '4') : MAKEFOURCC('Y', 'U', 'Y', '2');
            s->dd->CreateSurface(&o, out, nullptr);
            DDBLTFX fx{};
            fx.dwSize = sizeof fx;
            fx.dwFillColor = 0x80508050;
            (*out)->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
        }
        return s;
    }();
    return *s;
}

void BM_OverlayComposite(benchmark::State& state) {
    Scene& s = TheScene();
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0xFF00FF;
    s.primary->Blt(&s.dest, nullptr, nullptr, DDBLT_COLORFILL, &fx);
    RECT src{0, 0, 704, 243};
    s.overlay->UpdateOverlay(&src, s.primary, &s.dest, DDOVER_SHOW | DDOVER_KEYDEST, nullptr);
    for (auto _ : state) {
        telvio::desktop::ScreenChanged(s.dest); // what a new field damages, and what lies beneath it
        auto screen = telvio::desktop::Composite();
        benchmark::DoNotOptimize(screen->Row(0));
    }
    s.overlay->UpdateOverlay(nullptr, s.primary, nullptr, DDOVER_HIDE, nullptr);
    state.SetLabel("704x243 YUY2 field keyed onto 720x480, its destination composited");
}
BENCHMARK(BM_OverlayComposite)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_FieldBlitToPrimary(benchmark::State& state) {
    Scene& s = TheScene();
    RECT src{0, 0, 704, 243};
    for (auto _ : state)
        s.primary->Blt(&s.dest, s.field, &src, DDBLT_WAIT, nullptr);
    state.SetLabel("704x243 YUY2 field stretched to 720x480 through the clipper");
}
BENCHMARK(BM_FieldBlitToPrimary)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The capture buffer's copy on the field thread: a YUY2 field into a 352 x 241 buffer of the card's own packed
// YUV format, as time shift records at 352 x 240.
void BM_FieldCopyToCaptureBuffer(benchmark::State& state) {
    Scene& s = TheScene();
    RECT src{8, 0, 360, 240};
    for (auto _ : state)
        s.buffer->Blt(nullptr, s.field, &src, DDBLT_WAIT, nullptr);
    state.SetLabel("352x240 of a YUY2 field into a 352x241 packed-YUV capture buffer");
}
BENCHMARK(BM_FieldCopyToCaptureBuffer)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The display driver's field merge: a whole 704 x 243 YUY2 field into the even rows of a 704 x 486 buffer of the
// card's packed YUV, against a plain copy of the same bytes into the same rows. Target: within 1.5 times the copy.
void BM_FieldMergeIntoCaptureBuffer(benchmark::State& state) {
    Scene& s = TheScene();
    static LPDIRECTDRAWSURFACE frame = [&] {
        DDSURFACEDESC o{};
        o.dwSize = sizeof o;
        o.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        o.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        o.dwWidth = 704;
        o.dwHeight = 486;
        o.ddpfPixelFormat.dwSize = sizeof o.ddpfPixelFormat;
        o.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        o.ddpfPixelFormat.dwFourCC = MAKEFOURCC('V', 'K', 'L', '4');
        LPDIRECTDRAWSURFACE f = nullptr;
        s.dd->CreateSurface(&o, &f, nullptr);
        return f;
    }();
    RECT src{0, 0, 704, 243};
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.ddckSrcColorkey = DDCOLORKEY{0x8800C6, 0}; // the first of two fields
    for (auto _ : state)
        frame->Blt(nullptr, s.field, &src, DDBLT_KEYSRCOVERRIDE | DDBLT_WAIT, &fx);
    state.SetLabel("704x243 YUY2 field into the even rows of a 704x486 packed-YUV buffer");
}
BENCHMARK(BM_FieldMergeIntoCaptureBuffer)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The peer of the merge: the field's 243 rows of 1408 bytes copied into every other row of a frame.
void BM_MemcpyOfAField(benchmark::State& state) {
    std::vector<unsigned char> field(1408 * 243, 0x80), frame(1408 * 486);
    for (auto _ : state) {
        for (int y = 0; y < 243; ++y)
            std::memcpy(frame.data() + 2 * y * 1408, field.data() + y * 1408, 1408);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetLabel("the same bytes by memcpy");
}
BENCHMARK(BM_MemcpyOfAField)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

template <class F> double Median(int rounds, F run) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

LPDIRECTDRAWSURFACE Surface(LPDIRECTDRAW dd, int w, int h, bool yuy2, int bits) {
    DDSURFACEDESC o{};
    o.dwSize = sizeof o;
    o.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    o.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
    o.dwWidth = static_cast<DWORD>(w);
    o.dwHeight = static_cast<DWORD>(h);
    o.ddpfPixelFormat.dwSize = sizeof o.ddpfPixelFormat;
    if (yuy2) {
        o.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
        o.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
    } else {
        o.ddpfPixelFormat.dwFlags = DDPF_RGB;
        o.ddpfPixelFormat.dwRGBBitCount = static_cast<DWORD>(bits);
        o.ddpfPixelFormat.dwRBitMask = bits == 16 ? 0xF800 : 0xFF0000;
        o.ddpfPixelFormat.dwGBitMask = bits == 16 ? 0x07E0 : 0x00FF00;
        o.ddpfPixelFormat.dwBBitMask = bits == 16 ? 0x001F : 0x0000FF;
    }
    LPDIRECTDRAWSURFACE s = nullptr;
    dd->CreateSurface(&o, &s, nullptr);
    return s;
}

// The surface's memory, for swscale to read and write the same pixels.
std::uint8_t* Memory(LPDIRECTDRAWSURFACE s, int* pitch) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr);
    s->Unlock(nullptr);
    *pitch = static_cast<int>(d.lPitch);
    return static_cast<std::uint8_t*>(d.lpSurface);
}

struct Row {
    const char* name;
    int sw, sh, dw, dh;
    bool fromYuy2;
    int fromBits;
    bool toYuy2;
    int toBits;
    bool field; // into every other row of a 2 x dh frame
};

// Each row: the blitter through Blt (the field through the blitter's own converter, which no surface blit
// reaches) against swscale on the same memory, nearest-pixel sampling both.
int Conversions(int rounds) {
    const Row rows[] = {
        {"YUY2 -> RGB32", 704, 243, 704, 243, true, 0, false, 32, false},
        {"YUY2 -> RGB565", 704, 243, 704, 243, true, 0, false, 16, false},
        {"RGB32 -> YUY2", 704, 243, 704, 243, false, 32, true, 0, false},
        {"YUY2 field -> RGB32", 704, 243, 704, 243, true, 0, false, 32, true},
        {"YUY2 -> YUY2 stretch", 704, 243, 720, 480, true, 0, true, 0, false},
        {"YUY2 -> RGB32 stretch", 704, 243, 720, 480, true, 0, false, 32, false},
    };
    LPDIRECTDRAW dd = TheScene().dd;
    std::printf("\nconversions and stretches, median of %d rounds\n", rounds);
    std::printf("%-22s %-18s %10s %11s %7s\n", "row", "size", "ours ms", "swscale ms", "ratio");
    int status = 0;
    for (const Row& r : rows) {
        const int frameRows = r.field ? 2 * r.dh : r.dh;
        LPDIRECTDRAWSURFACE from = Surface(dd, r.sw, r.sh, r.fromYuy2, r.fromBits);
        LPDIRECTDRAWSURFACE to = Surface(dd, r.dw, frameRows, r.toYuy2, r.toBits);
        if (!from || !to) {
            std::printf("%-22s no surfaces\n", r.name);
            status = 1;
            continue;
        }
        int fromPitch = 0, toPitch = 0;
        std::uint8_t* in = Memory(from, &fromPitch);
        std::uint8_t* out = Memory(to, &toPitch);
        for (int y = 0; y < r.sh; ++y)
            for (int x = 0; x < fromPitch; ++x)
                in[y * fromPitch + x] = static_cast<std::uint8_t>(64 + ((x * 7 + y * 13) * 2654435761u >> 25));
        RECT src{0, 0, r.sw, r.sh}, dst{0, 0, r.dw, r.dh};
        std::function<void()> ours = [&] { to->Blt(&dst, from, &src, DDBLT_WAIT, nullptr); };
        if (r.field) {
            using telvio::ddraw::Format;
            const telvio::ddraw::Plane s{Format::Yuy2, in, fromPitch, r.sw, r.sh};
            const telvio::ddraw::Plane d{Format::Rgb32, out, toPitch, r.dw, frameRows};
            const RECT frame{0, 0, r.dw, frameRows};
            ours = [=] { telvio::ddraw::StretchRect(d, frame, frame, 0, s, src, {}); };
        }
        const double mine = Median(rounds, ours);
        const AVPixelFormat fromFormat = r.fromYuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA;
        const AVPixelFormat toFormat = r.toYuy2         ? AV_PIX_FMT_YUYV422
                                       : r.toBits == 16 ? AV_PIX_FMT_RGB565LE
                                                        : AV_PIX_FMT_BGRA;
        SwsContext* sws =
            sws_getContext(r.sw, r.sh, fromFormat, r.dw, r.dh, toFormat, SWS_POINT, nullptr, nullptr, nullptr);
        const uint8_t* srcSlice[4] = {in, nullptr, nullptr, nullptr};
        const int srcStride[4] = {fromPitch, 0, 0, 0};
        uint8_t* dstSlice[4] = {out, nullptr, nullptr, nullptr};
        const int dstStride[4] = {r.field ? 2 * toPitch : toPitch, 0, 0, 0};
        const double theirs =
            Median(rounds, [&] { sws_scale(sws, srcSlice, srcStride, 0, r.sh, dstSlice, dstStride); });
        sws_freeContext(sws);
        const double ratio = mine / theirs;
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d -> %dx%d", r.sw, r.sh, r.dw, r.dh);
        std::printf("%-22s %-18s %10.3f %11.3f %7.2f%s\n", r.name, size, mine, theirs, ratio,
                    ratio > 1.2 ? "  (over 1.2)" : "");
        std::string figure;
        for (char c : std::string("ddraw_") + r.name + "_" + size + "_ms") {
            const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
            if (word || (!figure.empty() && figure.back() != '_'))
                figure += word ? c : '_';
        }
        telvio::bench::PrintFigure(figure, mine, theirs, 1.2);
        if (ratio > 1.2)
            status = 1;
        from->Release();
        to->Release();
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    setenv("TELVIO_DISPLAY", "none", 1);
    telvio::testing::ScopedTemporaryPrefix prefix;
    benchmark::Initialize(&argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    telvio::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // A field's work at 60 fields a second: well under its 16.7 ms.
    const bool met = reporter.PrintFigures({{"BM_OverlayComposite", "ddraw_overlay_field_composite_us", 2000},
                                            {"BM_FieldBlitToPrimary", "ddraw_field_blit_to_primary_us", 2000}});
    return Conversions(rounds > 0 ? rounds : 200) == 0 && met ? 0 : 1;
}
