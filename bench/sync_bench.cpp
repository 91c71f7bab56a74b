// Signal-to-wake round trips of auto-reset events: SetEvent on one side wakes the other's
// WaitForSingleObject, which answers on a second event. Between two threads and between two processes.
//
//   bench_sync --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "BenchmarkFigures.h"
#include "win32/prefix.h"
#include "win32/process.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include "testing/Prefix.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* kChildFlag = "--sync-bench-partner";

// Answers pings with pongs until the quit event is set.
int Partner(HANDLE ping, HANDLE pong, HANDLE quit) {
    HANDLE both[] = {ping, quit};
    for (;;) {
        DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
        if (r != WAIT_OBJECT_0)
            return r == WAIT_OBJECT_0 + 1 ? 0 : 1;
        SetEvent(pong);
    }
}

// The first round trip, untimed, waits until the partner is up: its start is no part of a round trip.
void RoundTrips(benchmark::State& state, HANDLE ping, HANDLE pong) {
    SetEvent(ping);
    if (WaitForSingleObject(pong, 30000) != WAIT_OBJECT_0) {
        state.SkipWithError("the partner did not answer");
        return;
    }
    for (auto _ : state) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, INFINITE) != WAIT_OBJECT_0) {
            state.SkipWithError("wait failed");
            break;
        }
    }
}

void BM_EventRoundTripThreads(benchmark::State& state) {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread partner([&] { Partner(ping, pong, quit); });
    RoundTrips(state, ping, pong);
    SetEvent(quit);
    partner.join();
    CloseHandle(ping);
    CloseHandle(pong);
    CloseHandle(quit);
}
BENCHMARK(BM_EventRoundTripThreads)->UseRealTime();

void BM_EventRoundTripProcesses(benchmark::State& state) {
    const std::string tag = std::to_string(::getpid());
    const std::string names[] = {"Bench Ping " + tag, "Bench Pong " + tag, "Bench Quit " + tag};
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, names[0].c_str());
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, names[1].c_str());
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, names[2].c_str());
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    std::string line = "\"" + telvio::win32::WindowsPathFromHost(self) + "\" " + kChildFlag + " \"" + names[0] +
                       "\" \"" + names[1] + "\" \"" + names[2] + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        state.SkipWithError("cannot start the partner process");
        return;
    }
    RoundTrips(state, ping, pong);
    SetEvent(quit);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(ping);
    CloseHandle(pong);
    CloseHandle(quit);
}
BENCHMARK(BM_EventRoundTripProcesses)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], kChildFlag) == 0) {
        HANDLE ping = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        HANDLE pong = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
        HANDLE quit = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
        return ping && pong && quit ? Partner(ping, pong, quit) : 2;
    }
    // A prefix of its own, so that the benchmark leaves nothing behind.
    telvio::testing::ScopedTemporaryPrefix prefix;
    benchmark::Initialize(&argc, argv);
    telvio::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Today about 10 us each: a field's wake-ups stay a small part of its 16 ms.
    reporter.PrintFigures({{"BM_EventRoundTripThreads", "sync_event_round_trip_threads_us", 50},
                           {"BM_EventRoundTripProcesses", "sync_event_round_trip_processes_us", 50}});
    return 0;
}
