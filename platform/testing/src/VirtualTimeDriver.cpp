#include "testing/VirtualTimeDriver.h"

#include "win32/clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace telvio::testing {
namespace {

// The other threads of the process: whether each is blocked (neither running, runnable nor in an
// uninterruptible wait such as a disk read), and how long it has run so far.
struct ThreadLook {
    bool blocked = true;
    std::vector<std::pair<long, long long>> ran; // thread id, run time in ns
};

bool ReadSmall(const std::string& path, char* text, size_t size) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    const size_t n = std::fread(text, 1, size - 1, f);
    std::fclose(f);
    text[n] = 0;
    return true;
}

ThreadLook LookAtOthers(long self) {
    ThreadLook look;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        look.blocked = false;
        return look;
    }
    while (dirent* e = readdir(tasks)) {
        const long tid = std::atol(e->d_name);
        if (e->d_name[0] == '.' || tid == self)
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        char stat[512], sched[128];
        if (!ReadSmall(dir + "/stat", stat, sizeof stat) || !ReadSmall(dir + "/schedstat", sched, sizeof sched))
            continue; // the thread has just ended
        // The state follows the name, which is in parentheses and may itself hold any character.
        const char* close = std::strrchr(stat, ')');
        const char state = close && close[1] == ' ' ? close[2] : 'R';
        if (state == 'R' || state == 'D')
            look.blocked = false;
        look.ran.emplace_back(tid, std::atoll(sched));
    }
    closedir(tasks);
    return look;
}

} // namespace

VirtualTimeDriver::VirtualTimeDriver(VirtualTimeDriverOptions options) : options_(std::move(options)) {}

VirtualTimeDriver::~VirtualTimeDriver() {
    Stop();
}

void VirtualTimeDriver::Start() {
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void VirtualTimeDriver::Stop() {
    if (!thread_.joinable())
        return;
    stop_ = true;
    thread_.join();
}

void VirtualTimeDriver::Run() {
    namespace clock = telvio::win32::clock;
    const long self = static_cast<long>(::syscall(SYS_gettid));
    ThreadLook last = LookAtOthers(self);
    int busy = 0;
    const std::int64_t origin = clock::MonotonicNanoseconds();
    auto told = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        if (options_.progress && std::chrono::steady_clock::now() - told >= std::chrono::seconds(1)) {
            told = std::chrono::steady_clock::now();
            options_.progress(clock::MonotonicNanoseconds() - origin);
        }
        ThreadLook now = LookAtOthers(self);
        const bool settled = last.blocked && now.blocked && last.ran == now.ran;
        last = std::move(now);
        if (settled && (!options_.onlyWhileWaited || clock::VirtualTimeWaitersForTesting() > 0)) {
            busy = 0;
            clock::AdvanceVirtualTimeForTesting(options_.stepNanoseconds);
            last = LookAtOthers(self);
        } else if (++busy < options_.yieldsBeforeSleep) {
            std::this_thread::yield();
        } else {
            // A real sleep: this thread must not wait on the clock it drives.
            std::this_thread::sleep_for(options_.sleep);
        }
    }
}

} // namespace telvio::testing
