// A new process's first kernel object with many prefixes' segments present: the cost of finding the segments of
// prefixes that are gone, which every process pays once. 1,000 prefixes, each with its segment of kernel objects,
// then a child process timed from before its first event to after it, in a prefix of its own (so it also makes
// a segment), eleven times; the median and the extremes are printed. Target: under 20 ms.
//
//   bench_process_start [prefixes]   (1000 by default)
#include "FigureLine.h"
#include "win32/prefix.h"
#include "win32/sync.h"
#include "win32/types.h"

#include "testing/Prefix.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kChildFlag = "--first-object-child";

// In the child: the first kernel object of the process, timed; the milliseconds go to stdout.
int Child(const char* prefix) {
    telvio::win32::SetPrefixRootForTesting(prefix);
    const auto start = std::chrono::steady_clock::now();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const auto end = std::chrono::steady_clock::now();
    if (!event)
        return 1;
    CloseHandle(event);
    std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
    return 0;
}

double TimedChild(const std::string& prefix) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>(kChildFlag), const_cast<char*>(prefix.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[64];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::atof(out.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0)
        return Child(argv[2]);
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    telvio::testing::ScopedTemporaryPrefix root; // a benchmark never touches a real prefix
    std::printf("making %d prefixes with their kernel-object segments ...\n", count);
    for (int i = 0; i < count; ++i) {
        const std::string prefix = root.path() + "/p" + std::to_string(i);
        std::filesystem::create_directories(prefix);
        telvio::win32::SetPrefixRootForTesting(prefix);
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!event) {
            std::fprintf(stderr, "no kernel object in prefix %d\n", i);
            return 1;
        }
        CloseHandle(event);
    }
    std::vector<double> times;
    for (int i = 0; i < 11; ++i) {
        const std::string prefix = root.path() + "/child" + std::to_string(i);
        std::filesystem::create_directories(prefix);
        const double ms = TimedChild(prefix);
        if (ms < 0) {
            std::fprintf(stderr, "the child failed\n");
            return 1;
        }
        times.push_back(ms);
        std::printf("  child %2d: first kernel object %.2f ms\n", i, ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("first kernel object of a new process with %d prefixes' segments: median %.2f ms (min %.2f, max "
                "%.2f); target under 20 ms\n",
                count, times[times.size() / 2], times.front(), times.back());
    telvio::bench::PrintFigure("process_first_kernel_object_1000_prefixes_ms", times[times.size() / 2], 0, 20);
    // The prefixes go with the root; the next process's sweep removes their segments.
    return 0;
}
