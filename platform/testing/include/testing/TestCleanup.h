// Each test leaves the process as it found it, so that a test binary passes when run whole and in any order, not
// only one test a process as ctest runs it. One GoogleTest listener of the test main does it for every test:
// after each test, what the process had before it is put back: real time when virtual time was off, the
// working folder, the prefix the process ran in. A module whose tests can leave more behind (open windows, an
// armed fault hook, a changed setting) registers a cleanup of its own, which the listener runs after each test
// in the reverse order of registration.
#pragma once

#include <functional>

namespace telvio::testing {

// Called by the test main once, before the tests run.
void InstallTestCleanup();

// Adds a cleanup that runs after every test from now on (and the snapshot it compares with, taken before each
// test: `before` may be empty). Registration is usually a static initialiser of the module's test support.
void AddTestCleanup(std::function<void()> before, std::function<void()> after);

} // namespace telvio::testing
