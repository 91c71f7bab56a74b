// Moves virtual time on while some thread of the process waits on it: the card API's tuning waits (200 ms
// settling and more) then pass as soon as the waiting thread is in place, and nothing moves otherwise.
#pragma once

#include "win32/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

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
    void Run() {
        namespace clock = telvio::win32::clock;
        while (!stop_.load()) {
            if (clock::VirtualTimeWaitersForTesting() > 0)
                clock::AdvanceVirtualTimeForTesting(step_);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(20)); // real time: this thread drives the clock
        }
    }

    std::int64_t step_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace cardapi_test
