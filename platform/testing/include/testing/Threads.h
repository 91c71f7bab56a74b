// The threads of this process, for tests that check a component leaves none behind.
#pragma once

namespace telvio::testing {

// How many threads the process has now.
int ThreadCount();

} // namespace telvio::testing
