// DirectDraw's two ways of showing a 704 x 243 YUY2 field at 720 x 480: a composite of the screen with the keyed
// overlay (once per screen refresh), and a stretch blit onto the primary through a window's clipper (once per
// field on the blit path); and the copy of a field into a capture buffer (once per frame while recording through
// the YUY2 buffers), and the field merge beside a plain copy of its bytes. Run: build/<dir>/bin/bench_ddraw; the
// median is reported.
#include "ddraw/ddraw.h"
#include "desktop/desktop.h"
#include "user/winuser.h"

#include "testing/Prefix.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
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
        auto screen = telvio::desktop::Composite();
        benchmark::DoNotOptimize(screen->Row(0));
    }
    s.overlay->UpdateOverlay(nullptr, s.primary, nullptr, DDOVER_HIDE, nullptr);
    state.SetLabel("704x243 YUY2 field keyed onto 720x480, whole 1024x768 composite");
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

} // namespace

int main(int argc, char** argv) {
    setenv("TELVIO_DISPLAY", "none", 1);
    telvio::testing::ScopedTemporaryPrefix prefix;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
