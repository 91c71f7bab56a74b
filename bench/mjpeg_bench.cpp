// The board's MJPEG codec path: fields of 720 x 240 coded per second of CPU at the default scale factor (256),
// against cjpeg coding the same fields in the same run (one cjpeg process per field, PPM in, the same 2x1
// sampling and the same quantisers: quality 87 scales the standard tables to a quarter, as scale 256 does).
#include "BenchmarkFigures.h"
#include "sim/board/MjpegCoder.h"
#include "sim/signal/TestPicture.h"
#include "sim/signal/World.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

// Codes one set of 60 rendered fields twice, in this process and through child processes, and
// compares the CPU time per field. The set is built on first use and shared: YUY2 pictures stay in
// memory for the board's coder, and PPM copies go to disk for cjpeg. Each benchmark leaves its
// result in a named counter, and main reads those counters back from the reporter after the run,
// so the benchmark and counter names must match in both places.
extern char** environ;

namespace {

using namespace telvio::sim;

constexpr int kWidth = 720;
constexpr int kLines = 240;
constexpr int kFields = 60;
constexpr int kDefaultScale = 256;

struct Fields {
    std::vector<std::vector<std::uint8_t>> yuy2;
    // Holds file paths, not pictures; entry i is the same field as yuy2[i].
    std::vector<std::string> ppm; // the same fields for cjpeg
    std::string folder;
};

std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

const Fields& TheFields() {
    // The lambda runs once, on the first call. The object is never deleted, so the returned
    // reference stays valid until the process ends.
    static Fields* f = [] {
        auto* fields = new Fields;
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/telvio_mjpeg_bench_XXXXXX";
        fields->folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        World world = World::Load();
        const Station& station = world.Stations().front();
        for (int i = 0; i < kFields; ++i) {
            std::vector<std::uint8_t> yuy2(static_cast<size_t>(kWidth) * 2 * kLines);
            PictureBuffer out{yuy2.data(), kWidth, kLines, kWidth * 2, PixelFormat::Yuy2};
            TestPicture::Render(station, FieldTime{static_cast<std::uint64_t>(1000 + i), 0}, PictureForm::Field, out);
            // The same field as RGB for cjpeg.
            const std::string path = fields->folder + "/field" + std::to_string(i) + ".ppm";
            std::ofstream ppm(path, std::ios::binary);
            ppm << "P6\n" << kWidth << " " << kLines << "\n255\n";
            std::vector<std::uint8_t> rgb(static_cast<size_t>(kWidth) * 3 * kLines);
            for (size_t p = 0; p < static_cast<size_t>(kWidth) * kLines; ++p) {
                // YUY2 stores two pixels as Y0 U Y1 V, so a pair shares its chroma. Clearing the
                // low bit of p finds the pair's start: pixel 5 takes Y from byte 10, U from byte 9
                // and V from byte 11.
                const int y = yuy2[2 * p], u = yuy2[(p & ~size_t{1}) * 2 + 1] - 128,
                          v = yuy2[(p & ~size_t{1}) * 2 + 3] - 128;
                // The factors are in 1/1024 units, so 1436 stands for about 1.402. Results can
                // leave the byte range: y = 16 with v = -128 gives 16 - 180 = -164, which Clamp
                // turns into 0.
                rgb[3 * p] = Clamp(y + (1436 * v >> 10));
                rgb[3 * p + 1] = Clamp(y - (352 * u >> 10) - (731 * v >> 10));
                rgb[3 * p + 2] = Clamp(y + (1815 * u >> 10));
            }
            ppm.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
            // The move empties the local buffer, so it has to follow the RGB conversion that reads
            // it.
            fields->yuy2.push_back(std::move(yuy2));
            fields->ppm.push_back(path);
        }
        return fields;
    }();
    return *f;
}

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_CHILDREN counts only children that have ended and been waited for, as a running total, so
// callers take the difference of two readings.
double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_BoardCodec(benchmark::State& state) {
    // Fetched before the first CPU reading, so that rendering the fields is not charged to the
    // codec.
    const Fields& fields = TheFields();
    MjpegCoder coder;
    CodedField out;
    std::size_t bytes = 0;
    const double before = ProcessCpuSeconds();
    std::int64_t coded = 0;
    for (auto _ : state) {
        for (const auto& f : fields.yuy2) {
            coder.Encode(f.data(), kWidth, kLines, kWidth * 2, kDefaultScale, true, &out);
            bytes += out.bytes.size();
            ++coded;
        }
    }
    const double cpu = ProcessCpuSeconds() - before;
    // Divides by fields, not iterations: 5 iterations of 60 fields make 300.
    state.counters["fields_per_cpu_second"] = coded / cpu;
    state.counters["cpu_ms_per_field"] = 1000.0 * cpu / coded;
    state.counters["bytes_per_field"] = static_cast<double>(bytes) / coded;
}

// One cjpeg process per field: its start-up is part of its time. BM_CjpegStartUp measures that part alone
// (a 16 x 8 picture), so the coding itself is the difference.
void RunCjpeg(benchmark::State& state, const std::vector<std::string>& inputs);

void BM_Cjpeg(benchmark::State& state) {
    RunCjpeg(state, TheFields().ppm);
}

void BM_CjpegStartUp(benchmark::State& state) {
    const Fields& fields = TheFields();
    const std::string tiny = fields.folder + "/tiny.ppm";
    {
        // The inner block closes the stream, so the whole file is written before cjpeg opens it.
        std::ofstream ppm(tiny, std::ios::binary);
        ppm << "P6\n16 8\n255\n" << std::string(16 * 8 * 3, '\x80');
    }
    // The same path 60 times, so that this run starts as many processes per iteration as BM_Cjpeg.
    RunCjpeg(state, std::vector<std::string>(kFields, tiny));
}

void RunCjpeg(benchmark::State& state, const std::vector<std::string>& inputs) {
    const double before = ChildrenCpuSeconds();
    std::int64_t coded = 0;
    for (auto _ : state) {
        for (const auto& path : inputs) {
            const std::string out = path + ".jpg";
            const char* argv[] = {"cjpeg", "-quality", "87",        "-sample",    "2x1,1x1,1x1", "-dct",
                                  "int",   "-outfile", out.c_str(), path.c_str(), nullptr};
            pid_t pid = 0;
            if (posix_spawnp(&pid, "cjpeg", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
                state.SkipWithError("cjpeg is not installed");
                return;
            }
            int status = 0;
            // Waiting here runs the processes one at a time and adds each one's CPU time to the
            // RUSAGE_CHILDREN total; without it the counters would miss them.
            waitpid(pid, &status, 0);
            ++coded;
        }
    }
    const double cpu = ChildrenCpuSeconds() - before;
    state.counters["fields_per_cpu_second"] = coded / cpu;
    state.counters["cpu_ms_per_field"] = 1000.0 * cpu / coded;
}

} // namespace

BENCHMARK(BM_BoardCodec)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Cjpeg)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CjpegStartUp)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    telvio::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // cjpeg's coding is its time per field less its start-up's; the board's codec at most that (today 0.6).
    const double ours = reporter.Value("BM_BoardCodec", "cpu_ms_per_field");
    // For example, 5 ms per field less 2 ms of start-up leaves 3 ms for the coding.
    const double cjpeg =
        reporter.Value("BM_Cjpeg", "cpu_ms_per_field") - reporter.Value("BM_CjpegStartUp", "cpu_ms_per_field");
    // A difference that is not positive gives no usable comparison and is passed as 0.
    telvio::bench::PrintFigure("mjpeg_code_720x240_field_cpu_ms", ours, cjpeg > 0 ? cjpeg : 0, 1.0);
    return 0;
}
