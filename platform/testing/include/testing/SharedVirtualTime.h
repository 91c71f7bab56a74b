// Virtual time shared with the programs a test starts, and with the ones they start in turn: each process
// started while sharing takes over its starter's virtual time (wall clock and tick count alike) and moves it on
// with a driver of its own, which never takes its clock more than a short step ahead of any other sharing
// process. A program woken at a time another one computed then finds the same time on its own clock, and
// what a process does in a virtual second still does not depend on how busy the machine is.
//
// The started processes load this library before their own code (it puts itself into their preload list), so
// the programs themselves carry nothing of it.
#pragma once

#include <cstdint>

namespace telvio::testing {

// Shares this process's virtual time (already enabled, with a driver of its own) with the processes it starts
// from now on; the others keep within a step of its clock until StopSharingVirtualTime. False when the table
// in the prefix cannot be made.
bool ShareVirtualTime();

// The step limit that keeps this process's driver within a step of the other sharing processes' clocks (for
// VirtualTimeDriverOptions::limit); a sharing test process's own driver takes it, so that what it starts cannot
// run ahead of it.
std::int64_t SharedVirtualTimeLimit(std::int64_t target);

// The others no longer wait for this process's clock; processes started from now on run in their own time.
void StopSharingVirtualTime();

} // namespace telvio::testing
