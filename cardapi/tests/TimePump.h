// Moves virtual time on while some thread of the process waits on it, and only once the process has settled:
// every other thread blocked in two looks between which none of them ran. The card API's tuning waits (200 ms
// settling and more) then pass as soon as the waiting thread is in place, and the work between the waits takes
// no virtual time however slowly the machine runs it (a sanitizer build gets the same fields as a plain one).
#pragma once

#include "testing/VirtualTimeDriver.h"

#include <chrono>
#include <cstdint>

namespace cardapi_test {

class TimePump {
public:
    explicit TimePump(std::int64_t stepNanoseconds = 1'000'000) : driver_(Options(stepNanoseconds)) { driver_.Start(); }
    TimePump(const TimePump&) = delete;
    TimePump& operator=(const TimePump&) = delete;

private:
    static telvio::testing::VirtualTimeDriverOptions Options(std::int64_t stepNanoseconds) {
        telvio::testing::VirtualTimeDriverOptions o;
        o.stepNanoseconds = stepNanoseconds;
        o.onlyWhileWaited = true;
        o.yieldsBeforeSleep = 0;
        o.sleep = std::chrono::microseconds(20); // real time: this thread drives the clock
        return o;
    }
    telvio::testing::VirtualTimeDriver driver_;
};

} // namespace cardapi_test
