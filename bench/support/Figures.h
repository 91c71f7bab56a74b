// What the whole-program benchmarks measure and print: CPU time of this process and of its children, the share
// of one core while this thread keeps its windows pumped, and the median, minimum and maximum of several rounds.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace telvio::bench {

// User + system CPU seconds of this process (and of them the system's), and of its waited-for children.
double ProcessCpu(double* system = nullptr);
double ChildrenCpu();

// CPU and real seconds over a while.
struct Usage {
    double cpu = 0, system = 0, wall = 0;
    double Share() const { return wall > 0 ? cpu / wall : 0; }
    double SystemShare() const { return wall > 0 ? system / wall : 0; }
};

// Pumps this thread's windows for the given real time, or until done is set.
Usage PumpFor(double seconds);
void PumpUntil(const std::atomic<bool>& done);

// A shell command run to its end; true when it exited with 0. And what a command prints on its standard output.
bool Run(const std::string& command);
std::string Output(const std::string& command);

// The median (of an even count, the mean of the middle two), minimum and maximum of a figure over the rounds.
struct Spread {
    double median = 0, min = 0, max = 0;
};
Spread SpreadOf(std::vector<double> values);
// "12.3 (min 11.0, max 14.1)", each figure scaled and printed with the given decimals.
std::string Describe(const Spread& s, double scale = 1, int decimals = 1);

// The benchmark's arguments: [seconds] [rounds], each at least its minimum; false (usage printed) otherwise.
bool ParseRounds(int argc, char** argv, const char* name, int defaultSeconds, int defaultRounds, int minSeconds,
                 int* seconds, int* rounds);

} // namespace telvio::bench
