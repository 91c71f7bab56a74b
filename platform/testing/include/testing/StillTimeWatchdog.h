// For a test that holds virtual time still to show that its waits end on their events, not on their time-outs:
// should one wait for its time-out after all, time moves on a second a step once the grace of real time has
// passed, so the test fails on the elapsed time instead of hanging. It stops when it goes, also when an
// assertion ends the test early.
#pragma once

#include "win32/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace telvio::testing {

class StillTimeWatchdog {
public:
    explicit StillTimeWatchdog(std::chrono::milliseconds grace = std::chrono::seconds(30))
        : thread_([this, grace] {
              const auto until = std::chrono::steady_clock::now() + grace;
              while (!done_ && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              while (!done_) {
                  win32::clock::AdvanceVirtualTimeForTesting(1'000'000'000LL);
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~StillTimeWatchdog() {
        done_ = true;
        thread_.join();
    }
    StillTimeWatchdog(const StillTimeWatchdog&) = delete;
    StillTimeWatchdog& operator=(const StillTimeWatchdog&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace telvio::testing
