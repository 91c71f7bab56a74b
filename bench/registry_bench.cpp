// Registry reads of an unchanged value through an open key: the cost every settings load pays.
// Target: under 5 microseconds per read.
#include "win32/errors.h"
#include "win32/registry.h"

#include "testing/Prefix.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

} // namespace

BENCHMARK_MAIN();
