// Figure lines from Google Benchmark runs: the median real time of each named benchmark against its target.
#pragma once

#include "FigureLine.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace telvio::bench {

// The figure of one benchmark: its median real time in microseconds, at most `targetUs`; or, with `counter`
// named, that counter of the run (its unit in the figure's name), at most the target.
struct BenchmarkFigure {
    BenchmarkFigure(std::string benchmark_, std::string figure_, double target, std::string counter_ = {})
        : benchmark(std::move(benchmark_)), figure(std::move(figure_)), targetUs(target), counter(std::move(counter_)) {
    }
    std::string benchmark; // the benchmark's name as registered
    std::string figure;    // the figure's name, units in it ("..._us")
    double targetUs = 0;
    std::string counter;
};

// The console's report, and each run's median kept for the figures.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median" ||
                (run.aggregate_name.empty() && !medians_.count(run.run_name.function_name))) {
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime() * ToMicroseconds(run.time_unit);
                for (const auto& [name, counter] : run.counters)
                    counters_[run.run_name.function_name + "/" + name] = counter.value;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints the figure lines; false when one missed or did not run.
    bool PrintFigures(const std::vector<BenchmarkFigure>& figures) const {
        bool met = true;
        for (const BenchmarkFigure& f : figures) {
            const std::map<std::string, double>& values = f.counter.empty() ? medians_ : counters_;
            auto it = values.find(f.counter.empty() ? f.benchmark : f.benchmark + "/" + f.counter);
            if (it == values.end()) {
                std::printf("figure %s - - - %.4g missed\n", f.figure.c_str(), f.targetUs);
                met = false;
                continue;
            }
            met = PrintFigure(f.figure, it->second, 0, f.targetUs) && met;
        }
        return met;
    }

    // A run's median real time in microseconds, or with `counter` that counter; 0 when it did not run.
    double Value(const std::string& benchmark, const std::string& counter = {}) const {
        const std::map<std::string, double>& values = counter.empty() ? medians_ : counters_;
        auto it = values.find(counter.empty() ? benchmark : benchmark + "/" + counter);
        return it == values.end() ? 0 : it->second;
    }

private:
    static double ToMicroseconds(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond:
            return 1e-3;
        case benchmark::kMicrosecond:
            return 1;
        case benchmark::kMillisecond:
            return 1e3;
        default:
            return 1e6;
        }
    }
    std::map<std::string, double> medians_, counters_;
};

} // namespace telvio::bench
