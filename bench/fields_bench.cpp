// One virtual minute of fields on the simulated card through the board-control driver: the field interrupt,
// its ISR and DPC, the field counter and the parity events. Reports the CPU time the whole machine (simulator,
// kernel and driver) spends per virtual second.
#include "BenchmarkFigures.h"
#include "ntkernel/kernel.h"
#include "sim/clock/Scheduler.h"
#include "sim/display/Machine.h"
#include "vt2ctrl/vt2ctrl.h"
#include "win32/clock.h"
#include "windows.h"

#include "testing/Prefix.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Virtual time is counted in nanoseconds, so a minute is 60 * kSecond.
constexpr std::int64_t kSecond = 1'000'000'000;

// Resolves the library from the running executable, not the working directory: <dir>/bin/x gives
// <dir>/lib/name. readlink adds no terminator, so one byte is held back for it; if the call fails,
// the result is the relative path lib/name.
std::string LibraryPath(const char* name) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    return (std::filesystem::path(self).parent_path().parent_path() / "lib" / name).string();
}

// Counts the CPU of every thread in the process, so work done off the benchmark's own thread is
// included and time spent blocked is not.
double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Buffer sizes come from the pointer types. A request without output still needs a typed null, so
// that Out can be deduced, and then passes length 0.
template <class In, class Out> bool Ioctl(HANDLE device, ULONG code, In* in, Out* out) {
    DWORD n = 0;
    return DeviceIoControl(device, code, in, sizeof(In), out, out ? sizeof(Out) : 0, &n, nullptr) != FALSE;
}

void BM_VirtualMinuteOfFields(benchmark::State& state) {
    using namespace telvio::ntkernel;
    telvio::testing::ScopedTemporaryPrefix prefix;
    telvio::win32::clock::EnableVirtualTimeForTesting();
    const char* modules[][2] = {{"pellix", "libtelvio_display_pellix.so"},
                                {"vtvideo", "libtelvio_display_video.so"},
                                {"vt2partners", "libvt2ctrl_test_partners.so"}, // until the partner drivers exist
                                {"vt2ctrl", "libvt2ctrl.so"}};
    for (auto& m : modules) {
        if (LoadDriverForTesting(m[0], LibraryPath(m[1])) != STATUS_SUCCESS) {
            state.SkipWithError("cannot load the drivers");
            return;
        }
    }
    telvio::sim::Machine* machine = telvio::sim::Machine::Get();
    HANDLE device = CreateFileA(VT2CTRL_USER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (!machine || device == INVALID_HANDLE_VALUE) {
        state.SkipWithError("cannot open the board");
        return;
    }
    VT2CTRL_NEW_BOARD record{};
    record.Aperture0 = machine->ApertureAddress(0);
    record.MemoryWindow = machine->Display().FrameBufferAddress();
    record.InterruptLine = machine->InterruptLine();
    // The two feature words go in reversed: word 6 takes featureWord1 and word 7 takes
    // featureWord0.
    record.BoardWords[5] = static_cast<ULONG>(machine->Display().Config().generation);
    record.BoardWords[6] = machine->Display().Config().featureWord1;
    record.BoardWords[7] = machine->Display().Config().featureWord0;
    ULONG board = 0;
    // The requests carry addresses as ULONG values, so MAP_32BIT keeps this page low enough for
    // word() to narrow its pointers without loss. Anonymous memory starts at zero.
    void* words = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    HANDLE even = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE odd = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto word = [](const void* p) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(p)); };
    VT2CTRL_BOARD_WORDS counter{0, word(words), word(static_cast<char*>(words) + 4), 0};
    VT2CTRL_FIELD_EVENTS on{0, word(even), word(odd), 0};
    // The order matters: the first request fills in board, and the comma expression copies it into
    // counter and on before either is sent. The || chain stops at the first failure.
    if (!Ioctl(device, IOCTL_VT2CTRL_RECORD_NEW_BOARD, &record, &board) ||
        !Ioctl(device, IOCTL_VT2CTRL_INITIALIZE, &board, static_cast<ULONG*>(nullptr)) ||
        !(counter.Board = board, on.Board = board, Ioctl(device, IOCTL_VT2CTRL_FIELD_COUNTER, &counter, &counter)) ||
        !Ioctl(device, IOCTL_VT2CTRL_FIELD_EVENTS_ON, &on, static_cast<ULONG*>(nullptr))) {
        state.SkipWithError("cannot start the field events");
        return;
    }
    double cpuPerVirtualSecond = 0;
    for (auto _ : state) {
        // Volatile forces a fresh read, since the count changes through the address handed to the
        // driver.
        const ULONG before = *static_cast<volatile ULONG*>(words);
        const double cpu = CpuSeconds();
        telvio::sim::AdvanceSimulatedTimeForTesting(60 * kSecond);
        // Work still pending after the clock has moved must finish before the CPU time and the
        // count are read, or the last fields would be missed.
        WaitForIdleForTesting();
        // For example, 0.18 s of CPU over the 60 virtual seconds gives 0.003, reported as 3 ms per
        // virtual second and 0.3 % of a core.
        cpuPerVirtualSecond = (CpuSeconds() - cpu) / 60.0;
        state.counters["fields"] = static_cast<double>(*static_cast<volatile ULONG*>(words) - before);
    }
    state.counters["cpu_ms_per_virtual_s"] = cpuPerVirtualSecond * 1e3;
    state.counters["core_percent_at_real_time"] = cpuPerVirtualSecond * 100.0;
    CloseHandle(device);
    CloseHandle(even);
    CloseHandle(odd);
}
// One fixed iteration, because each pass simulates a whole minute and overwrites the previous
// pass's figures.
BENCHMARK(BM_VirtualMinuteOfFields)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// The limit of 10 ms per virtual second equals 1 % of a core.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    telvio::bench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Today about 3 ms of CPU per second of fields; at most 1 % of a core.
    reporter.PrintFigures({{"BM_VirtualMinuteOfFields", "fields_cpu_ms_per_virtual_s", 10, "cpu_ms_per_virtual_s"}});
    return 0;
}
