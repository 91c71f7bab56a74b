// A 704 x 480 snapshot written as a JPEG file through the picture's software-codec path (the bitmap's pixels
// taken, compressed by the card's codec library, written through the file layer), against cjpeg coding the same
// picture at the same library quality (70, what the default snapshot quality 0.5 gives) in the same run. cjpeg
// runs as one process per picture; BM_CjpegStartUp measures that start-up alone (a 16 x 8 picture), so cjpeg's
// coding is its "child_cpu_ms" less the start-up's. Target: the snapshot's CPU time within 1.2 times that;
// BM_SnapshotAgainstCjpeg takes the two in turns and gives the ratio itself.
// The codec library alone, compressing and decompressing the same picture in a tight loop, beside tjbench at the
// same quality and subsampling (its own figures, same run). Target: within 1.1 times tjbench.
#include "imaging/Image.h"
#include "imaging/ImageBMP.h"
#include "imaging/ImageJPG.h"

#include "FigureLine.h"

#include "imaging/SwCodec.h"

#include "testing/Install.h"
#include "testing/Prefix.h"
#include "win32/prefix.h"
#include "win32/token32.h"

#include <benchmark/benchmark.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 480;

// A picture with the detail of a video frame: gradients, bars, fine lines and a little noise.
std::vector<unsigned char> TopDownRgb() {
    std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    unsigned noise = 12345;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int grain = static_cast<int>((noise >> 16) & 15) - 8;
            unsigned char* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            const bool bar = (x / 88) % 2 == 0;
            const bool line = y % 24 == 0 || x % 32 == 0;
            int r = x * 255 / kWidth, g = y * 255 / kHeight, b = bar ? 200 : 40;
            if (line)
                r = g = b = 250;
            p[0] = static_cast<unsigned char>(std::clamp(r + grain, 0, 255));
            p[1] = static_cast<unsigned char>(std::clamp(g + grain, 0, 255));
            p[2] = static_cast<unsigned char>(std::clamp(b + grain, 0, 255));
        }
    return rgb;
}

struct Setup {
    telvio::testing::ScopedTemporaryPrefix prefix;
    std::string error;
    bool installed = false;
    HBITMAP bitmap = nullptr;
    std::string ppm, tinyPpm;
};

Setup& TheSetup() {
    static Setup* setup = [] {
        auto* s = new Setup;
        s->installed = telvio::testing::InstallPrefix(&s->error);
        const std::vector<unsigned char> rgb = TopDownRgb();
        // The snapshot's bitmap: a 24-bit bottom-up DIB section, as the capture device's still picture becomes.
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biWidth = kWidth;
        header.biHeight = kHeight;
        header.biPlanes = 1;
        header.biBitCount = 24;
        void* bits = nullptr;
        s->bitmap =
            CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
        auto* pixels = static_cast<unsigned char*>(bits);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const unsigned char* from = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
                unsigned char* to = pixels + static_cast<size_t>(kHeight - 1 - y) * kWidth * 3 + x * 3;
                to[0] = from[2], to[1] = from[1], to[2] = from[0];
            }
        const std::string host = telvio::win32::DriveRoot('C');
        s->ppm = host + "/snapshot.ppm";
        std::ofstream(s->ppm, std::ios::binary) << "P6\n"
                                                << kWidth << " " << kHeight << "\n255\n"
                                                << std::string(rgb.begin(), rgb.end());
        s->tinyPpm = host + "/tiny.ppm";
        std::ofstream(s->tinyPpm, std::ios::binary) << "P6\n16 8\n255\n" << std::string(16 * 8 * 3, '\x80');
        return s;
    }();
    return *setup;
}

double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long long FileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long long>(in.tellg()) : -1;
}

void BM_SnapshotThroughTheSoftwareCodec(benchmark::State& state) {
    Setup& setup = TheSetup();
    if (!setup.installed) {
        state.SkipWithError(("install step failed: " + setup.error).c_str());
        return;
    }
    CImage image(&setup.bitmap, 0.5f);
    for (auto _ : state)
        image.WriteFile("C:\\snapshot.jpg");
    state.counters["bytes"] = static_cast<double>(FileSize(telvio::win32::DriveRoot('C') + "/snapshot.jpg"));
}

// The parts of the snapshot's time: the codec writing a block already taken from the bitmap, and loading and
// unloading the codec library, which each picture does.
void BM_CodecWriteOfATakenBlock(benchmark::State& state) {
    Setup& setup = TheSetup();
    if (!setup.installed) {
        state.SkipWithError(("install step failed: " + setup.error).c_str());
        return;
    }
    CImageJPG codec(0.5f);
    CBitmap bitmap;
    bitmap.Attach(setup.bitmap);
    codec.CreateDib(&bitmap, nullptr);
    bitmap.Detach();
    for (auto _ : state)
        codec.WriteFile("C:\\snapshot.jpg");
}

// Taking the picture's 24-bit block from its device bitmap, as writing it does first.
void BM_BlockFromTheDeviceBitmap(benchmark::State& state) {
    Setup& setup = TheSetup();
    if (!setup.installed) {
        state.SkipWithError(("install step failed: " + setup.error).c_str());
        return;
    }
    CBitmap device;
    CPalette palette;
    {
        CImageBMP copy(&setup.bitmap);
        copy.CreateDDBFromDIB(&device, &palette);
    }
    for (auto _ : state) {
        CImageJPG codec(0.5f);
        codec.CreateDib(&device, nullptr);
        benchmark::DoNotOptimize(codec.GetHeader());
    }
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The snapshot's write in its two steps, each timed where it runs in a snapshot (the caches as the picture
// before left them): taking the block from the device bitmap, and the codec's write of it.
void BM_SnapshotInSteps(benchmark::State& state) {
    Setup& setup = TheSetup();
    if (!setup.installed) {
        state.SkipWithError(("install step failed: " + setup.error).c_str());
        return;
    }
    CBitmap device;
    CPalette palette;
    {
        CImageBMP copy(&setup.bitmap);
        copy.CreateDDBFromDIB(&device, &palette);
    }
    double take = 0, write = 0;
    for (auto _ : state) {
        CImageJPG codec(0.5f);
        const double t0 = ThreadCpuMs();
        codec.CreateDib(&device, nullptr);
        const double t1 = ThreadCpuMs();
        codec.WriteFile("C:\\snapshot.jpg");
        write += ThreadCpuMs() - t1;
        take += t1 - t0;
    }
    state.counters["take_ms"] = take / static_cast<double>(state.iterations());
    state.counters["write_ms"] = write / static_cast<double>(state.iterations());
}

void BM_CodecLibraryLoad(benchmark::State& state) {
    if (!TheSetup().installed) {
        state.SkipWithError("install step failed");
        return;
    }
    for (auto _ : state)
        CSwCodec codec(CSwCodec::kCompressor);
}

// The codec library's compressor and decompressor over the snapshot's bitmap, each made once.
struct TightCodec {
    std::vector<unsigned char> pixels, jpeg, back;
    DWORD pixelsToken = 0, jpegToken = 0, backToken = 0;
    TightCodec() {
        const std::vector<unsigned char> rgb = TopDownRgb();
        pixels.resize(rgb.size());
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const unsigned char* from = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
                unsigned char* to = &pixels[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 3];
                to[0] = from[2], to[1] = from[1], to[2] = from[0];
            }
        jpeg.resize(pixels.size());
        back.resize(pixels.size());
        pixelsToken = telvio::win32::Token32::Register(pixels.data());
        jpegToken = telvio::win32::Token32::Register(jpeg.data());
        backToken = telvio::win32::Token32::Register(back.data());
    }
    ~TightCodec() {
        for (DWORD t : {pixelsToken, jpegToken, backToken})
            telvio::win32::Token32::Release(t);
    }
    SwCodecImage Pixels(DWORD token) const {
        return SwCodecImage{kWidth, kHeight, kWidth * 3, kWidth * 3 * kHeight, token, 4};
    }
    SwCodecImage Jpeg(DWORD size) const { return SwCodecImage{kWidth, kHeight, 0, size, jpegToken, 0}; }
};

void BM_CodecCompressTight(benchmark::State& state) {
    if (!TheSetup().installed) {
        state.SkipWithError("install step failed");
        return;
    }
    TightCodec c;
    CSwCodec codec(CSwCodec::kCompressor);
    SwCodecImage in = c.Pixels(c.pixelsToken), out = c.Jpeg(static_cast<DWORD>(c.jpeg.size()));
    codec.QueryCompression(&in, &out);
    codec.PrepareToCompress(&in, &out);
    codec.SetCompressionValue(CSwCodec::CompressionValueForQuality(0.5)); // quality 70
    for (auto _ : state) {
        out.size = static_cast<DWORD>(c.jpeg.size());
        codec.CompressImage(&in, &out);
    }
    codec.StopCompressing();
    state.counters["bytes"] = out.size;
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CodecDecompressTight(benchmark::State& state) {
    if (!TheSetup().installed) {
        state.SkipWithError("install step failed");
        return;
    }
    TightCodec c;
    SwCodecImage pixels = c.Pixels(c.pixelsToken), jpeg = c.Jpeg(static_cast<DWORD>(c.jpeg.size()));
    {
        CSwCodec compressor(CSwCodec::kCompressor);
        compressor.QueryCompression(&pixels, &jpeg);
        compressor.PrepareToCompress(&pixels, &jpeg);
        compressor.SetCompressionValue(CSwCodec::CompressionValueForQuality(0.5));
        compressor.CompressImage(&pixels, &jpeg);
        compressor.StopCompressing();
    }
    CSwCodec codec(CSwCodec::kDecompressor);
    SwCodecImage back = c.Pixels(c.backToken);
    codec.QueryDeCompression(&jpeg, &back);
    codec.PrepareToDeCompress(&jpeg, &back);
    for (auto _ : state)
        codec.DeCompressImage(&jpeg, &back);
    codec.StopDeCompressing();
    state.counters["Mpix/s"] =
        benchmark::Counter(static_cast<double>(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// tjbench over the same picture at quality 70, 4:2:0, BGR: its compression and decompression Mpixels/s.
void BM_Tjbench(benchmark::State& state) {
    const std::string command = "tjbench '" + TheSetup().ppm + "' 70 -subsamp 420 -benchtime 2 -nowrite -quiet 2>&1";
    double compress = 0, decompress = 0;
    for (auto _ : state) {
        FILE* p = popen(command.c_str(), "r");
        if (!p) {
            state.SkipWithError("tjbench is not installed");
            return;
        }
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            char format[16], mode[16], subsamp[16];
            int quality = 0, width = 0, height = 0;
            double c = 0, ratio = 0, d = 0;
            if (std::sscanf(line, "%15s %15s %15s %d %d %d %lf %lf %lf", format, mode, subsamp, &quality, &width,
                            &height, &c, &ratio, &d) == 9 &&
                std::string(format) == "BGR") {
                compress = c;
                decompress = d;
            }
        }
        pclose(p);
    }
    state.counters["compress Mpix/s"] = compress;
    state.counters["decompress Mpix/s"] = decompress;
}

void RunCjpeg(benchmark::State& state, const std::string& input) {
    const std::string out = input + ".jpg";
    const double before = ChildrenCpuSeconds();
    std::int64_t coded = 0;
    for (auto _ : state) {
        ++coded;
        const char* argv[] = {"cjpeg", "-quality", "70", "-outfile", out.c_str(), input.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "cjpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            state.SkipWithError("cjpeg is not installed");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    state.counters["bytes"] = static_cast<double>(FileSize(out));
    // cjpeg's own processor time, which the CPU column (this process's) does not hold.
    state.counters["child_cpu_ms"] = 1000.0 * (ChildrenCpuSeconds() - before) / static_cast<double>(coded);
}

// One cjpeg process over the picture; its processor time in milliseconds, or a negative number when it would
// not start.
double CjpegCpuMs(const std::string& input) {
    const std::string out = input + ".jpg";
    const char* argv[] = {"cjpeg", "-quality", "70", "-outfile", out.c_str(), input.c_str(), nullptr};
    const double before = ChildrenCpuSeconds();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cjpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return 1000.0 * (ChildrenCpuSeconds() - before);
}

// What the last run of BM_SnapshotAgainstCjpeg measured, for the figure line.
double g_snapshotMs = 0, g_cjpegCodingMs = 0;

// The target in one figure: snapshots and cjpeg runs taken in turns, so that both see the same machine; the
// ratio of the snapshot's processor time to cjpeg's coding (its run less its start-up).
void BM_SnapshotAgainstCjpeg(benchmark::State& state) {
    Setup& setup = TheSetup();
    if (!setup.installed) {
        state.SkipWithError(("install step failed: " + setup.error).c_str());
        return;
    }
    CImage image(&setup.bitmap, 0.5f);
    double snapshot = 0, cjpeg = 0, startUp = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuMs();
        image.WriteFile("C:\\snapshot.jpg");
        snapshot += ThreadCpuMs() - t0;
        const double whole = CjpegCpuMs(setup.ppm), tiny = CjpegCpuMs(setup.tinyPpm);
        if (whole < 0 || tiny < 0) {
            state.SkipWithError("cjpeg is not installed");
            return;
        }
        cjpeg += whole;
        startUp += tiny;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["snapshot_ms"] = snapshot / n;
    state.counters["cjpeg_coding_ms"] = (cjpeg - startUp) / n;
    state.counters["ratio"] = cjpeg > startUp ? snapshot / (cjpeg - startUp) : 0;
    g_snapshotMs = snapshot / n;
    g_cjpegCodingMs = (cjpeg - startUp) / n;
}

void BM_Cjpeg(benchmark::State& state) {
    RunCjpeg(state, TheSetup().ppm);
}

void BM_CjpegStartUp(benchmark::State& state) {
    RunCjpeg(state, TheSetup().tinyPpm);
}

} // namespace

BENCHMARK(BM_SnapshotThroughTheSoftwareCodec)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CodecWriteOfATakenBlock)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BlockFromTheDeviceBitmap)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SnapshotInSteps)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CodecLibraryLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CodecCompressTight)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CodecDecompressTight)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Tjbench)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Cjpeg)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CjpegStartUp)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SnapshotAgainstCjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_snapshotMs > 0)
        telvio::bench::PrintFigure("recording_snapshot_to_jpeg_cpu_ms", g_snapshotMs, g_cjpegCodingMs, 1.2);
    return 0;
}
