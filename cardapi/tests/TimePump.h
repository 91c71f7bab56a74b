// Moves virtual time on while some thread of the process waits on it, and only once the process has settled:
// every other thread blocked in two looks between which none of them ran. The card API's tuning waits (200 ms
// settling and more) then pass as soon as the waiting thread is in place, and the work between the waits takes
// no virtual time however slowly the machine runs it (a sanitizer build gets the same fields as a plain one).
#pragma once

#include "win32/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cardapi_test {

class TimePump {
public:
    explicit TimePump(std::int64_t stepNanoseconds = 1'000'000) : step_(stepNanoseconds), thread_([this] { Run(); }) {}
    ~TimePump() {
        stop_ = true;
        thread_.join();
    }
    TimePump(const TimePump&) = delete;
    TimePump& operator=(const TimePump&) = delete;

private:
    // Whether every other thread is blocked (neither running, runnable nor in an uninterruptible wait), and the
    // run time of each so far.
    struct Look {
        bool blocked = true;
        std::vector<std::pair<long, long long>> ran;
    };

    static bool ReadSmall(const std::string& path, char* text, std::size_t size) {
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            return false;
        const std::size_t n = std::fread(text, 1, size - 1, f);
        std::fclose(f);
        text[n] = 0;
        return true;
    }

    static Look LookAtOthers(long self) {
        Look look;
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

    void Run() {
        namespace clock = telvio::win32::clock;
        const long self = static_cast<long>(::syscall(SYS_gettid));
        Look last = LookAtOthers(self);
        while (!stop_.load()) {
            Look now = LookAtOthers(self);
            const bool settled = last.blocked && now.blocked && last.ran == now.ran;
            last = std::move(now);
            if (settled && clock::VirtualTimeWaitersForTesting() > 0) {
                clock::AdvanceVirtualTimeForTesting(step_);
                last = LookAtOthers(self);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(20)); // real time: this thread drives the clock
            }
        }
    }

    std::int64_t step_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace cardapi_test
