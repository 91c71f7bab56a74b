// Registry reads of an unchanged value through an open key: the cost every settings load pays, and the same in
// a key of many values, where a set rewrites the hive.
// Targets: under 5 microseconds per read; the last value of a 100,000-value key read within 2 times the read from
// a 10-value key; one set in a 100,000-value key under 2 ms.
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/registry.h"

#include "testing/Prefix.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

} // namespace

BENCHMARK_MAIN();
