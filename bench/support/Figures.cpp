/*
 * Measures CPU and real time, runs shell commands and condenses the results of several rounds into
 * text. PumpFor takes the difference of two process readings around a message loop, so work on
 * other threads counts too, and its shares can exceed 1. SpreadOf reduces the rounds to three
 * numbers, which Describe then formats.
 */
#include "Figures.h"

#include "testing/Screen.h"
#include "win32/thread.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace telvio::bench {
namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

double ProcessCpu(double* system) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    if (system != nullptr)
        *system = Seconds(u.ru_stime);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// Counts only children that have ended and been waited for; one still running adds nothing yet.
double ChildrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

Usage PumpFor(double seconds) {
    double systemStart = 0, systemEnd = 0;
    const double cpu = ProcessCpu(&systemStart);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        telvio::testing::PumpMessages();
        Sleep(10);
    }
    Usage u;
    u.cpu = ProcessCpu(&systemEnd) - cpu;
    u.system = systemEnd - systemStart;
    // The real time is measured, not assumed, since the last pump and sleep may run past the end.
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return u;
}

// Checks the flag between rounds of pumping, so it returns up to one pump and a 10 ms sleep after
// done is set.
void PumpUntil(const std::atomic<bool>& done) {
    while (!done) {
        telvio::testing::PumpMessages();
        Sleep(10);
    }
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

// Takes a copy because it sorts; no values give all zeros.
Spread SpreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // 3, 1, 2 gives 2; 4, 1, 2, 3 gives (2 + 3) / 2 = 2.5.
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

std::string Describe(const Spread& s, double scale, int decimals) {
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (min %.*f, max %.*f)", decimals, s.median * scale, decimals, s.min * scale,
                  decimals, s.max * scale);
    return text;
}

bool ParseRounds(int argc, char** argv, const char* name, int defaultSeconds, int defaultRounds, int minSeconds,
                 int* seconds, int* rounds) {
    *seconds = argc > 1 ? std::atoi(argv[1]) : defaultSeconds;
    *rounds = argc > 2 ? std::atoi(argv[2]) : defaultRounds;
    // atoi turns text that is not a number into 0, which rounds below 1 always reject.
    if (*seconds >= minSeconds && *rounds >= 1)
        return true;
    std::fprintf(stderr, "usage: %s [seconds] [rounds]   (%d s and %d rounds by default; at least %d s and 1 round)\n",
                 name, defaultSeconds, defaultRounds, minSeconds);
    return false;
}

} // namespace telvio::bench
