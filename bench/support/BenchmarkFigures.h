// Figure lines from Google Benchmark runs: the median real time of each named benchmark against its target.
#pragma once

#include "FigureLine.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace telvio::bench {

// The figure of one benchmark: its median real time in microseconds, at most `targetUs`.
struct BenchmarkFigure {
    std::string benchmark; // the benchmark's name as registered
    std::string figure;    // the figure's name, units in it ("..._us")
    double targetUs = 0;
};

// The console's report, and each run's median kept for the figures.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median" ||
                (run.aggregate_name.empty() && !medians_.count(run.run_name.function_name)))
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime() * ToMicroseconds(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    // Prints the figure lines; false when one missed or did not run.
    bool PrintFigures(const std::vector<BenchmarkFigure>& figures) const {
        bool met = true;
        for (const BenchmarkFigure& f : figures) {
            auto it = medians_.find(f.benchmark);
            if (it == medians_.end()) {
                std::printf("figure %s - - - %.4g missed\n", f.figure.c_str(), f.targetUs);
                met = false;
                continue;
            }
            met = PrintFigure(f.figure, it->second, 0, f.targetUs) && met;
        }
        return met;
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
    std::map<std::string, double> medians_;
};

} // namespace telvio::bench
