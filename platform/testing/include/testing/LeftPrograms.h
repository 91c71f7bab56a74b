// The programs a test started (a program of its own, one the code under test started, one a child of the test
// started and left behind) do not outlive it: left running they would keep the test binary's output open and
// act in a prefix that is gone. The test main's cleanup ends, after each test and after each suite, every
// program that runs then and did not run when it began.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace telvio::testing {

// The programs that run now: every other process of the prefixes this process has used and every process
// descended from this one, by host id and start time.
using RunningPrograms = std::set<std::pair<std::uint32_t, std::uint64_t>>;
RunningPrograms ProgramsRunningNow();

// Ends every program running now that was not in `before` and waits until each is gone; what it ended, one
// "name (pid)" each. A program that does not go fails the current test.
std::vector<std::string> EndProgramsStartedSince(const RunningPrograms& before);

} // namespace telvio::testing
