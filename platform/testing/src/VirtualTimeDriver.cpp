#include "testing/VirtualTimeDriver.h"

#include "testing/Threads.h"

#include "win32/clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace telvio::testing {
namespace {

namespace clock = telvio::win32::clock;

constexpr long kLongestSleep = 1000; // microseconds

int OpenForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// procfs makes a file's text anew on each read from its start; false once its thread has ended.
bool ReadFromStart(int fd, char* text, size_t size) {
    const ssize_t n = ::pread(fd, text, size - 1, 0);
    if (n <= 0)
        return false;
    text[n] = 0;
    return true;
}

// What follows a stat line's name, which is in parentheses and may itself hold any character.
const char* AfterName(const char* stat) {
    const char* close = std::strrchr(stat, ')');
    return close && close[1] == ' ' ? close + 2 : nullptr;
}

// The other threads of the process, each with its stat and schedstat open across looks, so that a look costs
// a read of each rather than a walk of the task folder and an open and close of every file.
class ThreadWatch {
public:
    // Whether every other thread is blocked (neither running, runnable nor in an uninterruptible wait such as a
    // disk read) and, when so, how long each has run so far, by thread id.
    struct Look {
        bool blocked = false;
        std::vector<std::pair<long, long long>> ran;
    };

    explicit ThreadWatch(long self)
        : self_(self), process_(OpenForReading("/proc/self/stat")),
          taskFolder_(::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~ThreadWatch() {
        for (const Task& t : tasks_)
            Close(t);
        if (process_ >= 0)
            ::close(process_);
        if (taskFolder_ >= 0)
            ::close(taskFolder_);
    }
    ThreadWatch(const ThreadWatch&) = delete;
    ThreadWatch& operator=(const ThreadWatch&) = delete;

    void Take(Look& look) {
        look.blocked = false;
        look.ran.clear();
        const long count = ThreadCount();
        if (count < 0)
            return;
        if (count != scanned_ || stale_) {
            Rescan();
            // Threads that ended or began between the count and the list: this look cannot judge them.
            if (scanned_ != count)
                return;
        }
        // A look stops at the first thread that is not blocked; the one found so last time goes first.
        const size_t n = tasks_.size();
        look.ran.resize(n);
        for (size_t k = 0; k < n; ++k) {
            const size_t i = (first_ + k) % n;
            const Task& t = tasks_[i];
            char stat[512], sched[128];
            if (!ReadFromStart(t.stat, stat, sizeof stat) || !ReadFromStart(t.schedstat, sched, sizeof sched)) {
                stale_ = true; // the thread has just ended
                first_ = 0;
                return;
            }
            const char* rest = AfterName(stat);
            const char state = rest ? rest[0] : 'R';
            if (state == 'R' || state == 'D') {
                first_ = i;
                return;
            }
            look.ran[i] = {t.tid, std::atoll(sched)};
        }
        // A thread that started during the look was not looked at.
        look.blocked = ThreadCount() == count;
    }

private:
    struct Task {
        long tid;
        int stat;
        int schedstat;
    };

    static void Close(const Task& t) {
        ::close(t.stat);
        ::close(t.schedstat);
    }

    // The process's thread count, this thread included; -1 when unreadable. procfs gives the task folder a link
    // for each thread beside its own two, which costs far less to read than the process's stat, whose text adds
    // up the run time of every thread; field 20 of that stat is the fallback.
    long ThreadCount() const {
        struct stat folder;
        if (taskFolder_ >= 0 && ::fstat(taskFolder_, &folder) == 0 && folder.st_nlink > 2)
            return static_cast<long>(folder.st_nlink) - 2;
        char stat[1024];
        if (process_ < 0 || !ReadFromStart(process_, stat, sizeof stat))
            return -1;
        const char* field = AfterName(stat); // field 3
        for (int i = 3; i < 20 && field; ++i) {
            field = std::strchr(field, ' ');
            if (field)
                ++field;
        }
        return field ? std::atol(field) : -1;
    }

    // Takes the thread list anew, keeping what is open for the threads that remain, in thread-id order. What it
    // found is the count to compare with, not the one that made it look: a thread that ended in between and one
    // that began just after would otherwise leave the count as it was and the new thread never looked at.
    void Rescan() {
        std::vector<long> tids;
        if (DIR* dir = ::opendir("/proc/self/task")) {
            while (dirent* e = ::readdir(dir)) {
                const long tid = std::atol(e->d_name);
                if (e->d_name[0] != '.' && tid != self_)
                    tids.push_back(tid);
            }
            ::closedir(dir);
        }
        std::sort(tids.begin(), tids.end());
        std::vector<Task> kept;
        kept.reserve(tids.size());
        auto old = tasks_.begin();
        for (long tid : tids) {
            for (; old != tasks_.end() && old->tid < tid; ++old)
                Close(*old);
            if (old != tasks_.end() && old->tid == tid) {
                kept.push_back(*old++);
                continue;
            }
            const std::string folder = "/proc/self/task/" + std::to_string(tid);
            Task t{tid, OpenForReading(folder + "/stat"), OpenForReading(folder + "/schedstat")};
            if (t.stat < 0 || t.schedstat < 0) {
                if (t.stat >= 0)
                    ::close(t.stat);
                if (t.schedstat >= 0)
                    ::close(t.schedstat);
                continue; // ended meanwhile, so not in the count that follows either
            }
            kept.push_back(t);
        }
        for (; old != tasks_.end(); ++old)
            Close(*old);
        tasks_ = std::move(kept);
        scanned_ = static_cast<long>(tasks_.size()) + 1; // and this thread
        stale_ = false;
        first_ = 0;
    }

    const long self_;
    const int process_;
    const int taskFolder_;
    std::vector<Task> tasks_;
    long scanned_ = -1; // the threads in the list, this one included
    bool stale_ = true;
    size_t first_ = 0;
};

} // namespace

bool WaitForOtherThreadsBlockedForTesting(std::chrono::milliseconds timeout) {
    ThreadWatch watch(static_cast<long>(::syscall(SYS_gettid)));
    ThreadWatch::Look last, now;
    watch.Take(last);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (int busy = 0;; ++busy) {
        watch.Take(now);
        if (last.blocked && now.blocked && last.ran == now.ran)
            return true;
        std::swap(last, now);
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (busy < 20)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

VirtualTimeDriver::VirtualTimeDriver(VirtualTimeDriverOptions options) : options_(std::move(options)) {}

VirtualTimeDriver::~VirtualTimeDriver() {
    Stop();
}

void VirtualTimeDriver::Start() {
    std::lock_guard<std::mutex> lock(control_);
    if (thread_.joinable())
        return;
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

void VirtualTimeDriver::Stop() {
    std::lock_guard<std::mutex> lock(control_);
    if (!thread_.joinable())
        return;
    stop_ = true;
    thread_.join();
}

void VirtualTimeDriver::SetOptions(VirtualTimeDriverOptions options) {
    Stop();
    std::lock_guard<std::mutex> lock(control_);
    options_ = std::move(options);
}

std::int64_t VirtualTimeDriver::NextStep() const {
    if (options_.fixedSteps)
        return options_.stepNanoseconds;
    const std::int64_t next = clock::NextVirtualDeadlineForTesting();
    const std::int64_t now = clock::MonotonicNanoseconds();
    // A deadline already reached is one whose thread has yet to notice it: the plain step, as without deadlines.
    return next != clock::kNoVirtualDeadline && next > now ? next - now : options_.stepNanoseconds;
}

void VirtualTimeDriver::Run() {
    // The looks between steps sleep for tens of microseconds; the kernel's default slack of 50 us would more
    // than double each of those sleeps, and a run of small steps would spend most of its time in them.
    ::prctl(PR_SET_TIMERSLACK, 1000UL);
    ThreadWatch watch(static_cast<long>(::syscall(SYS_gettid)));
    ThreadWatch::Look last, now;
    watch.Take(last);
    int busy = 0;
    const std::int64_t origin = clock::MonotonicNanoseconds();
    auto told = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        if (options_.progress && std::chrono::steady_clock::now() - told >= std::chrono::seconds(1)) {
            told = std::chrono::steady_clock::now();
            options_.progress(clock::MonotonicNanoseconds() - origin);
        }
        watch.Take(now);
        const bool settled = last.blocked && now.blocked && last.ran == now.ran;
        std::swap(last, now);
        std::int64_t step = 0;
        bool held = false;
        if (settled && (!options_.onlyWhileWaited || clock::VirtualTimeWaitersForTesting() > 0)) {
            step = NextStep();
            if (options_.limit) {
                const std::int64_t at = clock::MonotonicNanoseconds();
                step = std::min(step, options_.limit(at + step) - at);
                held = step <= 0;
            }
        }
        if (step > 0) {
            busy = 0;
            clock::AdvanceVirtualTimeForTesting(step);
            watch.Take(last);
        } else if (held) {
            std::this_thread::sleep_for(options_.sleep); // another process has to catch up first
        } else if (++busy <= options_.yieldsBeforeSleep) {
            std::this_thread::yield();
        } else if (last.blocked && !settled) {
            // Every thread blocked at this look: the look that may confirm it comes after the shortest sleep.
            std::this_thread::sleep_for(options_.sleep);
        } else {
            // A real sleep: this thread must not wait on the clock it drives. While some thread runs, or while
            // nothing waits on the clock, the sleep doubles up to a millisecond: the looks then cost about as
            // much as the threads have been busy since the last step, and on a machine short of cores they do
            // not take the time the threads need.
            const int doublings = std::min(busy - options_.yieldsBeforeSleep - 1, 16);
            const auto sleep = std::max(
                options_.sleep, std::min(options_.sleep * (1 << doublings), std::chrono::microseconds(kLongestSleep)));
            std::this_thread::sleep_for(sleep);
        }
    }
}

} // namespace telvio::testing
