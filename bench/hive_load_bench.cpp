// Loading a large hive file: 100,000 values in one key, and 100,000 keys. The first call after a process starts
// (or after another process wrote) pays it. Target: under 0.5 s each.
#include "BenchmarkFigures.h"
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/registry.h"

#include "testing/Prefix.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

constexpr int kCount = 100000;

std::string ManyValues() {
    std::string text = "[Software\\\\Vorkel\\\\Telvio\\\\Many]\n";
    char line[64];
    for (int i = 0; i < kCount; ++i) {
        std::snprintf(line, sizeof line, "\"Value %d\"=dword:%08x\n", i, static_cast<unsigned>(i));
        text += line;
    }
    return text;
}

std::string ManyKeys() {
    std::string text;
    char line[96];
    for (int i = 0; i < kCount; ++i) {
        std::snprintf(line, sizeof line, "[Software\\\\Vorkel\\\\Group %d\\\\Key %d]\n\"V\"=dword:%08x\n\n", i / 100, i,
                      static_cast<unsigned>(i));
        text += line;
    }
    return text;
}

// Each iteration drops the cached hive (as a new process starts) and reads one value, which loads the file.
void LoadAndRead(benchmark::State& state, const std::string& text, const char* key, const char* value) {
    telvio::testing::ScopedTemporaryPrefix prefix; // a benchmark never touches a real prefix
    std::ofstream(prefix.path() + "/user.reg", std::ios::binary) << text;
    for (auto _ : state) {
        telvio::win32::SetPrefixRootForTesting(prefix.path());
        HKEY h = nullptr;
        DWORD data = 0, size = sizeof data;
        LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &h);
        if (rc == ERROR_SUCCESS)
            rc = RegQueryValueExA(h, value, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size);
        if (rc != ERROR_SUCCESS || data != static_cast<DWORD>(kCount - 1))
            state.SkipWithError("the last value did not load");
        RegCloseKey(h);
    }
}

void BM_HiveLoad100000ValuesInOneKey(benchmark::State& state) {
    LoadAndRead(state, ManyValues(), "Software\\Vorkel\\Telvio\\Many", "Value 99999");
}
BENCHMARK(BM_HiveLoad100000ValuesInOneKey)->Unit(benchmark::kMillisecond);

void BM_HiveLoad100000Keys(benchmark::State& state) {
    LoadAndRead(state, ManyKeys(), "Software\\Vorkel\\Group 999\\Key 99999", "V");
}
BENCHMARK(BM_HiveLoad100000Keys)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    telvio::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Half a second each: the first registry call of a process waits for it.
    reporter.PrintFigures({{"BM_HiveLoad100000ValuesInOneKey", "hive_load_100k_values_one_key_us", 500000},
                           {"BM_HiveLoad100000Keys", "hive_load_100k_keys_us", 500000}});
    return 0;
}
