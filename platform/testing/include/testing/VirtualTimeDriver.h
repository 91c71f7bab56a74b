// Moves virtual time on a step at a time, each once the process has settled: every other thread blocked in two
// looks between which none of them ran (a thread woken by the last step is runnable until it blocks again, and
// one that ran and blocked again between the reads of one look shows in its run time). What the threads do in a
// virtual second then does not depend on how busy the machine is.
//
// A step goes straight to the earliest virtual deadline of the process (a Sleep, a timed wait, a simulator
// event, a kernel timer): with every thread blocked and no deadline before it, nothing can happen in between.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace telvio::testing {

struct VirtualTimeDriverOptions {
    // How far a step moves virtual time when no thread waits for a virtual deadline (time then passes for
    // what reads the clock later), and how far every step moves it with fixedSteps.
    std::int64_t stepNanoseconds = 1'000'000;
    // Every step moves stepNanoseconds, deadlines or not, for a caller that counts on a fixed grain of time.
    bool fixedSteps = false;
    // Steps only while some thread waits on the virtual clock, so time stands still between waits.
    bool onlyWhileWaited = false;
    // While the process is busy the driver yields this many times before it starts to sleep between looks.
    int yieldsBeforeSleep = 20;
    // The real sleep between looks once the yields are spent.
    std::chrono::microseconds sleep{50};
    // Called about once a real second with the virtual time passed since the driver started, so a long virtual
    // wait on a busy machine shows progress rather than silence.
    std::function<void(std::int64_t elapsedNanoseconds)> progress;
    // Given the monotonic time a step would go to, the time it may go to (processes that share one virtual
    // time hold each other back this way); a step that may not go beyond now waits and looks again.
    std::function<std::int64_t(std::int64_t target)> limit;
};

class VirtualTimeDriver {
public:
    explicit VirtualTimeDriver(VirtualTimeDriverOptions options = {});
    ~VirtualTimeDriver();
    VirtualTimeDriver(const VirtualTimeDriver&) = delete;
    VirtualTimeDriver& operator=(const VirtualTimeDriver&) = delete;

    // Starts the driver thread unless it runs; the process must already be in virtual time. Start and Stop may
    // be called from any threads, also at once (a test thread and a helper thread that holds time still).
    void Start();
    // Stops and joins the driver thread, if it runs; time then stands still until the next Start.
    void Stop();
    // New options, taken at the next Start (the driver stops meanwhile when it runs).
    void SetOptions(VirtualTimeDriverOptions options);

private:
    void Run();
    std::int64_t NextStep() const;

    VirtualTimeDriverOptions options_;
    std::mutex control_; // held over Start and Stop, so that only one caller at a time makes or joins the thread
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace telvio::testing
