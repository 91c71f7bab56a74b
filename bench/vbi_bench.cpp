// The VBI driver's decode cost per field: the line layout, the sample form and the bit slicers over a field
// the simulated board stored, as the field DPC runs them. Captions: line 21 of a 525-line field. Teletext: the
// 16 packet lines of a 625-line field (generation 6 with a variant-0 decoder, so every line above 19 is
// converted too).
#include "BenchmarkFigures.h"
#include "Lines.h"

#include "sim/board/VbiWriter.h"
#include "sim/signal/VbiLine.h"
#include "sim/signal/World.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

using telvio::sim::kVbiLineBytes;
using telvio::sim::kVbiLineCount;
using Lines = std::array<std::array<std::uint8_t, kVbiLineBytes>, kVbiLineCount>;

struct StoredField {
    std::vector<std::uint8_t> buffers[2];
    VBI_FIELD field{};
};

// One field of a station as the board stores it, and the driver's view of its buffers.
StoredField Store(const char* stationName, int generation, int lineStandard, int variant, std::uint64_t index) {
    const telvio::sim::Station& station = *telvio::sim::World::Default().Find(stationName);
    Lines lines;
    for (int n = telvio::sim::kVbiFirstLine; n <= telvio::sim::kVbiLastLine; ++n)
        telvio::sim::RenderVbiLine(station, {index, 0}, n, lines[static_cast<std::size_t>(n - 6)].data());
    StoredField s;
    s.buffers[0].assign(24480, 0);
    s.buffers[1].assign(24480, 0);
    const int driverField = (index & 1) == 1 ? 1 : 2;
    telvio::sim::VbiBuffers buffers{{s.buffers[0], s.buffers[1]}, {}};
    telvio::sim::WriteVbiField({generation, lineStandard, variant}, driverField, 0, lines, buffers);
    for (int i = 0; i < 2; ++i)
        s.field.FieldBuffer[i] = VBI_BUFFER{s.buffers[i].data(), static_cast<ULONG>(s.buffers[i].size())};
    s.field.Generation = static_cast<ULONG>(generation);
    s.field.Variant = static_cast<ULONG>(variant);
    s.field.LineStandard = static_cast<ULONG>(lineStandard);
    s.field.Field = driverField;
    return s;
}

void BM_CaptionField(benchmark::State& state) {
    StoredField s = Store("METRO 3", 6, 2, 0, 2 * (60 + 8));
    VBI_CURSOR cursor{};
    UCHAR work[kLineSamples];
    int found = 0;
    for (auto _ : state) {
        VbiSetUp(&cursor, s.field, kCaptionLineMask, work, kLineSamples, false);
        UCHAR a = 0, b = 0;
        if (const UCHAR* line = VbiNextLine(&cursor))
            found += SliceCaptionLine(line, &a, &b);
        benchmark::DoNotOptimize(a);
    }
    if (found != static_cast<int>(state.iterations()))
        state.SkipWithError("the caption line did not slice");
    state.SetLabel("line 21 of one field");
}
BENCHMARK(BM_CaptionField);

void BM_TeletextField(benchmark::State& state) {
    StoredField s = Store("LINDEN 21", 6, 1, 0, 10);
    VBI_CURSOR cursor{};
    UCHAR work[kLineSamples], packet[kTeletextPacketSize];
    long packets = 0;
    for (auto _ : state) {
        VbiSetUp(&cursor, s.field, 0x003FFFC0u, work, kLineSamples, false);
        while (const UCHAR* line = VbiNextLine(&cursor))
            packets += SliceTeletextLine(line, packet);
        benchmark::DoNotOptimize(packet);
    }
    if (packets != 16 * static_cast<long>(state.iterations()))
        state.SkipWithError("a teletext line did not slice");
    state.SetLabel("16 packet lines of one field");
}
BENCHMARK(BM_TeletextField);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    telvio::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Today about 2 and 40 us a field: a field DPC has its 16 ms (20 ms) to itself, these leave it whole.
    reporter.PrintFigures({{"BM_CaptionField", "vbi_caption_field_decode_us", 10},
                           {"BM_TeletextField", "vbi_teletext_field_decode_us", 150}});
    return 0;
}
