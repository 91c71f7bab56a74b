// Moves virtual time on while some thread of the process waits on it, and only once the process has settled:
// every other thread blocked in two looks between which none of them ran. The card API's tuning waits (200 ms
// settling and more) then pass as soon as the waiting thread is in place, and the work between the waits takes
// no virtual time however slowly the machine runs it (a sanitizer build gets the same fields as a plain one).
#pragma once

#include "testing/VirtualTimeDriver.h"

#include <chrono>

namespace cardapi_test {

class TimePump {
public:
    TimePump() : driver_(Options()) { driver_.Start(); }
    TimePump(const TimePump&) = delete;
    TimePump& operator=(const TimePump&) = delete;

private:
    // It steps only while a thread waits on the clock, and a step goes straight to the earliest deadline, so no
    // step size is chosen here.
    static telvio::testing::VirtualTimeDriverOptions Options() {
        telvio::testing::VirtualTimeDriverOptions o;
        o.onlyWhileWaited = true;
        o.yieldsBeforeSleep = 0;
        o.sleep = std::chrono::microseconds(20); // real time: this thread drives the clock
        return o;
    }
    telvio::testing::VirtualTimeDriver driver_;
};

} // namespace cardapi_test
