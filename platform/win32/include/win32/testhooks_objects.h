// Test controls of the kernel objects: stopping a process inside the lock of the shared segment, so that a test
// can kill it there and see the next process repair what it left half done.
#pragma once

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

} // namespace telvio::win32
