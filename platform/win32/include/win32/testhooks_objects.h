// Test controls of the kernel objects: stopping a process inside the lock of the shared segment, so that a test
// can kill it there and see the next process repair what it left half done; the processes of the prefixes used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telvio::win32 {

// The steps of a named mutex that run inside the segment's lock.
enum class MutexStep {
    None,
    Taking,    // the mutex is linked into its new owner's list; the take is not finished
    Releasing, // the mutex is linked out of its owner's list; the owner is not yet cleared
};

// When this process next reaches `step` (for any mutex), it creates the host file `markerPath` (empty) and then
// sleeps inside the segment's lock until it is killed. MutexStep::None clears it.
void StopInMutexStepForTesting(MutexStep step, const char* markerPath);

// A process of a prefix: its host id and its host start time (clock ticks since boot, 0 when unknown).
struct PrefixProcess {
    std::uint32_t id = 0;
    std::uint64_t startTime = 0;
};

// Every process other than this one that still runs in a prefix this process has used (the programs it and its
// children started there included, whether or not their starter still runs).
std::vector<PrefixProcess> RunningPrefixProcessesForTesting();

// The next CreateProcessA of this process calls `hook` with the child's id once the child exists and before the
// child is recorded as this process's child; once only.
void AfterNextSpawnForTesting(void (*hook)(std::uint32_t pid));

// The host paths of the prefixes this process has used (the value TELVIO_PREFIX gives the programs it starts).
std::vector<std::string> UsedPrefixesForTesting();

} // namespace telvio::win32
