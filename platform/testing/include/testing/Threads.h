// The threads of this process, for tests that check a component leaves none behind.
#pragma once

#include <chrono>

namespace telvio::testing {

// How many threads the process has now.
int ThreadCount();

// Waits until every other thread of the process is blocked, in two looks between which none of them ran (as the
// virtual time driver judges it before a step): the work that a step of virtual time woke is then done. For a
// test that moves virtual time itself. False when that did not happen within the (real-time) time-out.
bool WaitForOtherThreadsBlockedForTesting(std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace telvio::testing
