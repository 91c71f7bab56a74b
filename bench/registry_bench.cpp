// Registry reads of an unchanged value through an open key: the cost every settings load pays, and the same in
// a key of many values; sets, which land in the process at once and in the hive file lazily.
// Targets: under 5 microseconds per read; the last value of a 100,000-value key read within 2 times the read from
// a 10-value key; a set in a 100,000-value key under 0.1 ms amortised (its share of the file writes included);
// 1,000 timer programs written the first time under 100 ms; telvio-setup on an installed prefix under 0.3 s with
// no hive file rewritten (when the build has it).
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/registry.h"

#include "testing/Prefix.h"

#include "FigureLine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

HKEY OpenWithValues() {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    DWORD value = 42;
    RegSetValueExA(key, "Show Splash", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), 4);
    const char path[] = "C:\\Program Files\\Vorkel\\Telvio";
    RegSetValueExA(key, "AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
    return key;
}

void BM_RegistryCachedReadBinary(benchmark::State& state) {
    telvio::testing::ScopedTemporaryPrefix prefix; // a benchmark never touches a real prefix
    HKEY key = OpenWithValues();
    for (auto _ : state) {
        DWORD value = 0, type = 0, size = sizeof value;
        LONG rc = RegQueryValueExA(key, "Show Splash", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_RegistryCachedReadBinary);

void BM_RegistryCachedReadString(benchmark::State& state) {
    telvio::testing::ScopedTemporaryPrefix prefix; // a benchmark never touches a real prefix
    HKEY key = OpenWithValues();
    for (auto _ : state) {
        char buf[260];
        DWORD type = 0, size = sizeof buf;
        LONG rc = RegQueryValueExA(key, "AppPath", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(buf);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_RegistryCachedReadString);

// Open, read, close: the pattern of a settings object's load.
void BM_RegistryOpenReadClose(benchmark::State& state) {
    telvio::testing::ScopedTemporaryPrefix prefix; // a benchmark never touches a real prefix
    RegCloseKey(OpenWithValues());
    for (auto _ : state) {
        HKEY key = nullptr;
        RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Properties", 0, KEY_READ, &key);
        DWORD value = 0, size = sizeof value;
        LONG rc = RegQueryValueExA(key, "Show Splash", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(key);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_RegistryOpenReadClose);

// The user hive holds one key of `count` values "Value 0" .. "Value <count - 1>", each a REG_DWORD of its number;
// the registry reads it afresh, as a new process would.
void WriteManyValues(const std::string& prefixPath, int count) {
    std::string text = "[Software\\\\Vorkel\\\\Telvio\\\\Many]\n";
    char line[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "\"Value %d\"=dword:%08x\n", i, static_cast<unsigned>(i));
        text += line;
    }
    std::ofstream(prefixPath + "/user.reg", std::ios::binary) << text;
    telvio::win32::SetPrefixRootForTesting(prefixPath);
}

void ReadLastOf(benchmark::State& state, int count) {
    telvio::testing::ScopedTemporaryPrefix prefix; // a benchmark never touches a real prefix
    WriteManyValues(prefix.path(), count);
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Many", 0, KEY_READ, &key);
    const std::string last = "Value " + std::to_string(count - 1);
    for (auto _ : state) {
        DWORD value = 0, size = sizeof value;
        LONG rc = RegQueryValueExA(key, last.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        if (rc != ERROR_SUCCESS || value != static_cast<DWORD>(count - 1))
            state.SkipWithError("the last value did not read");
    }
    RegCloseKey(key);
}
void BM_RegistryReadLastOf10Values(benchmark::State& state) {
    ReadLastOf(state, 10);
}
BENCHMARK(BM_RegistryReadLastOf10Values);
void BM_RegistryReadLastOf100000Values(benchmark::State& state) {
    ReadLastOf(state, 100000);
}
BENCHMARK(BM_RegistryReadLastOf100000Values);

// One value set, stored before the call returns, in a key of 100,000 values.
void BM_RegistrySetIn100000Values(benchmark::State& state) {
    telvio::testing::ScopedTemporaryPrefix prefix; // a benchmark never touches a real prefix
    WriteManyValues(prefix.path(), 100000);
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Many", 0, KEY_ALL_ACCESS, &key);
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        if (RegSetValueExA(key, "Value 50000", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS)
            state.SkipWithError("the set failed");
    }
    RegCloseKey(key);
}
BENCHMARK(BM_RegistrySetIn100000Values)->Unit(benchmark::kMillisecond);

double Seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Sets in a 100,000-value key for longer than the lazy writer's second, then the flush: per set, with every
// write of the file the sets caused.
double SetIn100000ValuesAmortisedUs() {
    telvio::testing::ScopedTemporaryPrefix prefix;
    WriteManyValues(prefix.path(), 100000);
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Many", 0, KEY_ALL_ACCESS, &key);
    DWORD value = 0;
    const double start = Seconds();
    int sets = 0;
    while (Seconds() - start < 2.5) {
        for (int i = 0; i < 1000; ++i, ++sets) {
            ++value;
            const std::string name = "Value " + std::to_string((sets * 7919) % 100000);
            RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
        }
    }
    RegFlushKey(key);
    const double elapsed = Seconds() - start;
    RegCloseKey(key);
    return elapsed * 1e6 / sets;
}

// What saving 1,000 timer programs does the first time: each program's fifteen values set through a key opened
// for each, as the settings objects store them, and the hive written at the end.
double ThousandTimerProgramsMs() {
    telvio::testing::ScopedTemporaryPrefix prefix;
    static const char* const kNames[] = {"Program Active", "Program Valid", "Program Date",   "File Name",
                                         "Input Type",     "Name",          "RecPreset Name", "Channel",
                                         "ProgNum",        "Duration",      "Occurence",      "Order",
                                         "Number",         "Action",        "Program Done"};
    const double start = Seconds();
    for (int p = 0; p < 1000; ++p) {
        const std::string path = "Software\\Vorkel\\Telvio\\Timer Programs\\Program " + std::to_string(p);
        for (const char* name : kNames) {
            HKEY key = nullptr;
            RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
            const DWORD value = static_cast<DWORD>(p);
            RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
            RegCloseKey(key);
        }
    }
    RegFlushKey(HKEY_CURRENT_USER);
    return (Seconds() - start) * 1000;
}

std::int64_t ModifiedNs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// telvio-setup beside this benchmark, run twice on one new prefix: the second run's wall time, and whether it
// left both hive files as they were. Negative when there is no such program.
double SecondSetupSeconds(bool* untouched) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    std::string setup = self;
    setup = setup.substr(0, setup.rfind('/')) + "/telvio-setup";
    if (::access(setup.c_str(), X_OK) != 0)
        return -1;
    char folder[] = "/tmp/telvio-bench-setup-XXXXXX";
    if (!::mkdtemp(folder))
        return -1;
    const std::string run = "TELVIO_PREFIX=" + std::string(folder) + " " + setup + " >/dev/null 2>&1";
    if (std::system(run.c_str()) != 0)
        return -1;
    const std::int64_t machine = ModifiedNs(std::string(folder) + "/system.reg");
    const std::int64_t user = ModifiedNs(std::string(folder) + "/user.reg");
    const double start = Seconds();
    const int status = std::system(run.c_str());
    const double wall = Seconds() - start;
    *untouched = status == 0 && machine == ModifiedNs(std::string(folder) + "/system.reg") &&
                 user == ModifiedNs(std::string(folder) + "/user.reg");
    std::filesystem::remove_all(folder);
    return wall;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using telvio::bench::PrintFigure;
    PrintFigure("registry_set_in_100k_value_key_amortised_us", SetIn100000ValuesAmortisedUs(), 0, 100);
    PrintFigure("registry_1000_timer_programs_first_write_ms", ThousandTimerProgramsMs(), 0, 100);
    bool untouched = false;
    const double setup = SecondSetupSeconds(&untouched);
    if (setup >= 0) {
        PrintFigure("telvio_setup_installed_prefix_s", setup, 0, 0.3);
        PrintFigure("telvio_setup_installed_prefix_hives_rewritten", untouched ? 0 : 1, 0, 0);
    }
    return 0;
}
