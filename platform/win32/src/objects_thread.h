// Per-thread state of the kernel-object model (internal to platform/win32).
#pragma once

#include "handletable.h"
#include "shm_segment.h"
#include "win32/types.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace telvio::win32::detail {

// Suspension of one thread: the futex words SuspendThread, ResumeThread and the thread itself meet on.
struct ThreadControl {
    std::atomic<std::uint32_t> suspendCount{0};
    std::atomic<std::uint32_t> stopAck{0};
    std::atomic<bool> running{false};
};

struct ThreadState {
    ThreadState();
    ~ThreadState();
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    struct SegmentSlot {
        ObjectSegment* segment = nullptr;
        std::uint32_t waiter = 0; // this thread's waiter slot, kept between waits
        bool mutexes = false;     // it may own mutexes there
    };
    // The slot of a segment, created when missing.
    SegmentSlot& SlotFor(ObjectSegment& segment);

    std::uint32_t tid = 0;
    std::uint64_t epoch = 0;
    std::vector<SegmentSlot> slots;
    KernelRef self;         // its own thread object, when it has one (segment null when not)
    bool holdsSelf = false; // it holds a reference to that object while it runs
    ThreadControl control;
    DWORD exitCode = 0;
    bool finished = false;
    // How many waits in a row the spin before sleeping did not satisfy, and waits since the last spin.
    unsigned spinMisses = 0;
    unsigned waitsWithoutSpin = 0;
};

// The calling thread's state (reset in the child of a fork).
ThreadState& CurrentThreadState();
// The calling thread's id (host thread id, 32-bit).
std::uint32_t CurrentThreadId();

// The calling thread's own object, created when missing; false when the segment is unavailable.
bool EnsureOwnThreadObject(ThreadState& state);

// Ends the calling thread's part in the model: abandons its mutexes, frees its waiter slots and, unless it is
// the main thread (whose object ends with the process), signals its thread object with the exit code.
void FinishThread(ThreadState& state);

// Called when the thread leaves the last segment lock: stops here if a suspension came in while inside.
void RunPendingSuspension();

} // namespace telvio::win32::detail
