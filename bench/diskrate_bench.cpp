// The disk benchmark's write test against dd: after an untimed pair, twenty runs each, in pairs of alternating
// order, of 24 unbuffered 1 MiB writes to drive C:, wall time per MiB of the writes alone (dd's own figure for its
// copy, so its start-up is left out) and CPU time per MiB; each run prints as it ends; then five runs of Diskrate
// itself ("-D:C", as the main program starts it) alternating with five of dd, comparing the stored figure (65 % of
// KiB/s) with dd's speed.
//
//   build/default/bin/bench_diskrate [folder]   folder: where drive C: lives (default: a temporary prefix)
#include "FigureLine.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "user/testhooks_user.h"
#include "win32/file.h"
#include "win32/prefix.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr DWORD kMiB = 1 << 20;
constexpr int kWrites = 24;
constexpr int kRuns = 20;

struct Times {
    double wall = 0; // seconds
    double cpu = 0;  // seconds, user + system
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double CpuOf(int who) {
    rusage u{};
    getrusage(who, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// The benchmark's own loop: create, 24 writes of the page-aligned buffer, close (which deletes).
// Timed as the program times it: the writes alone.
Times WriteTest(void* buffer) {
    HANDLE file = CreateFileA(
        "C:\\fgkf6ak4.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS | FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot create the test file (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        std::exit(1);
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = CpuOf(RUSAGE_SELF);
    for (int i = 0; i < kWrites; ++i) {
        DWORD written = 0;
        if (!WriteFile(file, buffer, kMiB, &written, nullptr) || written != kMiB) {
            std::fprintf(stderr, "write failed (error %lu)\n", static_cast<unsigned long>(GetLastError()));
            std::exit(1);
        }
    }
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = CpuOf(RUSAGE_SELF) - cpu0;
    CloseHandle(file);
    return t;
}

// dd writing 24 MiB unbuffered: `wall` is dd's own figure for the copy (its start-up and exit left out, as the
// write test times only its writes), `cpu` the whole process's.
Times Dd(const std::string& folder) {
    const std::string target = "of=" + folder + "/dd.tmp";
    const double cpu0 = CpuOf(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    int report[2];
    if (pipe(report) != 0)
        std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(report[1], 2);
        close(report[0]);
        close(report[1]);
        execlp("dd", "dd", "if=/dev/zero", target.c_str(), "bs=1M", "count=24", "oflag=direct",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(report[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Times t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = CpuOf(RUSAGE_CHILDREN) - cpu0;
    // "... copied, 0.0123 s, 2.0 GB/s": the seconds before " s,".
    const size_t copied = text.find("copied, ");
    if (copied != std::string::npos)
        t.wall = std::atof(text.c_str() + copied + 8);
    unlink((folder + "/dd.tmp").c_str());
    return t;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// Runs Diskrate -D:C from the installed program folder, OK on its results; the stored figure or -1.
long RunDiskrate() {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpFile = "Diskrate.exe";
    info.lpParameters = "-D:C";
    info.lpDirectory = "C:\\Program Files\\Vorkel\\Telvio";
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExA(&info) || !info.hProcess)
        return -1;
    for (int i = 0; i < 3000; ++i) {
        if (HWND results = FindWindowA(nullptr, "Benchmark Results"))
            PostMessageA(results, WM_COMMAND, IDOK, 0);
        if (WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0)
            break;
    }
    CloseHandle(info.hProcess);
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\DiskrateResults", 0, KEY_READ, &key) != 0)
        return -1;
    char text[32] = {};
    DWORD size = sizeof text;
    LONG rc = RegQueryValueExA(key, "C:\\", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return rc == 0 ? std::atol(text) : -1;
}

} // namespace

int main(int argc, char** argv) {
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::string folder = argc > 1 ? argv[1] : telvio::win32::DriveRoot('C');
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, kMiB) != 0)
        return 1;
    std::memset(buffer, 'K', kMiB);

    // A pair first, untimed: the first writes to a fresh folder allocate what later ones reuse. Then the runs in
    // alternating order, so that neither side always follows the other's file and its removal, and enough of
    // them that a slow spell of the disk, which takes both sides alike over a few runs, does not set the median.
    WriteTest(buffer);
    Dd(folder);
    std::vector<double> ourWall, ourCpu, ddWall, ddCpu;
    for (int run = 0; run < kRuns; ++run) {
        Times a, b;
        if (run % 2 == 0) {
            a = WriteTest(buffer);
            b = Dd(folder);
        } else {
            b = Dd(folder);
            a = WriteTest(buffer);
        }
        ourWall.push_back(a.wall / kWrites * 1000);
        ourCpu.push_back(a.cpu / kWrites * 1000);
        ddWall.push_back(b.wall / kWrites * 1000);
        ddCpu.push_back(b.cpu / kWrites * 1000);
        std::printf("run %2d: write test %.3f ms a MiB, dd %.3f ms a MiB%s\n", run + 1, ourWall.back(), ddWall.back(),
                    run % 2 == 0 ? "" : " (dd first)");
        std::fflush(stdout);
    }
    std::printf("per MiB (median of %d)   wall ms   cpu ms\n", kRuns);
    std::printf("write test               %7.3f  %7.3f\n", Median(ourWall), Median(ourCpu));
    std::printf("dd oflag=direct          %7.3f  %7.3f   (wall: dd's own copy time; cpu: its whole process)\n",
                Median(ddWall), Median(ddCpu));
    std::printf("ratio                    %7.2f  %7.2f   (targets 1.1 and 1.5)\n", Median(ourWall) / Median(ddWall),
                Median(ourCpu) / Median(ddCpu));
    telvio::bench::PrintFigure("diskrate_write_wall_ms_per_mib", Median(ourWall), Median(ddWall), 1.1);
    telvio::bench::PrintFigure("diskrate_write_cpu_ms_per_mib", Median(ourCpu), Median(ddCpu), 1.5);
    std::free(buffer);

    // The program itself, when the build has it next to this benchmark.
    std::string self = telvio::testing::SelfHostPath();
    const std::string bin = self.substr(0, self.rfind('/'));
    if (access((bin + "/Diskrate").c_str(), X_OK) != 0)
        return 0;
    if (std::system(("'" + bin + "/telvio-setup' --build '" + bin + "/..' >/dev/null 2>&1").c_str()) != 0)
        return 0;
    // This process answers the program's results box, as a person at a display would: without that its dialogs
    // take their default answer unseen and no drive is measured.
    telvio::user::SetSomeoneSeesWindowsForTesting(true);
    std::vector<double> stored, ddKiB;
    for (int run = 0; run < 5; ++run) {
        long figure = RunDiskrate();
        Times d = Dd(telvio::win32::DriveRoot('C'));
        if (figure > 0)
            stored.push_back(static_cast<double>(figure) * 100.0 / 65.0);
        ddKiB.push_back(24.0 * 1024.0 / d.wall);
        std::printf("Diskrate run %d: stored %ld (x 100 / 65 = %.0f KiB/s), dd %.0f KiB/s\n", run + 1, figure,
                    figure > 0 ? figure * 100.0 / 65.0 : 0.0, ddKiB.back());
        std::fflush(stdout);
    }
    const double ours = Median(stored), theirs = Median(ddKiB);
    std::printf("Diskrate -D:C: median stored x 100 / 65 = %.0f KiB/s, dd median %.0f KiB/s, off by %+.1f %%\n", ours,
                theirs, (ours / theirs - 1) * 100);
    // As time per MiB, so that lower is better as in every figure: the program's stored speed may not fall
    // more than a fifth below dd's.
    if (ours > 0 && theirs > 0)
        telvio::bench::PrintFigure("diskrate_program_stored_ms_per_mib", 1024e3 / ours, 1024e3 / theirs, 1.25);
    return 0;
}
