// The caption path's cost over an hour of METRO 3's captions: the bytes the station sends on the first fields,
// cut into deliveries as the VBI driver completes its reads (at 32 characters, or after a control pair that
// does not repeat the one before), parsed and drawn into the caption grid, with the renderer's 15 ms timer
// ticking through the whole hour (the worst case: it runs only while there is something to draw).
// Target: under 0.5 % of a core, that is under 18 s of processing for the hour.
#include "BenchmarkFigures.h"
#include "CCOverlayEngine.h"
#include "CCParser.h"

#include "sim/signal/CaptionScript.h"
#include "sim/signal/World.h"
#include "testing/Prefix.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

using Delivery = std::vector<BYTE>;

std::vector<Delivery> AnHourOfDeliveries() {
    const telvio::sim::Station& station = *telvio::sim::World::Default().Find("METRO 3");
    std::vector<Delivery> deliveries;
    Delivery current;
    BYTE last[2] = {0, 0};
    const std::uint64_t frames = 3600ull * 30000 / 1001;
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
        const telvio::sim::CaptionPair p = telvio::sim::CaptionPairForField(station, {2 * frame, 0});
        const BYTE a = p.first & 0x7F, b = p.second & 0x7F;
        for (BYTE c : {a, b})
            if (c != 0)
                current.push_back(c);
        const bool control = a >= 0x10 && a <= 0x1F;
        const bool repeated = control && a == last[0] && b == last[1];
        if (control) {
            last[0] = a;
            last[1] = b;
        }
        if (current.size() >= 32 || (control && !repeated)) {
            deliveries.push_back(current);
            current.clear();
        }
    }
    return deliveries;
}

// Counts what reaches the renderer, so the work cannot be skipped.
class Relay : public CReceiver {
public:
    ~Relay() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        ++messages;
        renderer->Receive(message);
    }
    CCCOverlayEngine* renderer = nullptr;
    long messages = 0;
};

void BM_AnHourOfCaptions(benchmark::State& state) {
    const std::vector<Delivery> deliveries = AnHourOfDeliveries();
    const long ticks = 3600L * 1000 / 15;
    long messages = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CCCParser parser;
        CCCOverlayEngine renderer(nullptr);
        Relay relay;
        relay.renderer = &renderer;
        relay.AddToDispatcher(&parser);
        parser.SetCCService(1);
        const HWND window = renderer.GetSafeHwnd();
        // Deliveries come about every 67 ms on the air: the ticks are spread between them.
        const double ticksPerDelivery = static_cast<double>(ticks) / static_cast<double>(deliveries.size());
        double due = 0;
        for (const Delivery& d : deliveries) {
            parser.ParseData(d.data(), static_cast<int>(d.size()));
            for (due += ticksPerDelivery; due >= 1; due -= 1)
                ::SendMessageA(window, WM_TIMER, 1, 0);
        }
        messages = relay.messages;
        benchmark::DoNotOptimize(renderer.GetItemsPostedForTesting());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["deliveries"] = static_cast<double>(deliveries.size());
    state.counters["messages"] = static_cast<double>(messages);
    // Seconds of processing per hour of captions, as a share of one core.
    state.counters["core_percent"] = 100.0 * seconds / static_cast<double>(state.iterations()) / 3600.0;
}
BENCHMARK(BM_AnHourOfCaptions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    telvio::testing::ScopedTemporaryPrefix prefix;
    benchmark::Initialize(&argc, argv);
    telvio::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Today about 65 ms for the hour; a quarter of a second is still far below a thousandth of a core.
    reporter.PrintFigures({{"BM_AnHourOfCaptions", "cc_hour_of_captions_us", 250000}});
    return 0;
}
