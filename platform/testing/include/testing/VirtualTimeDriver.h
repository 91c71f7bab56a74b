// Moves virtual time on a step at a time, each once the process has settled: every other thread blocked in two
// looks between which none of them ran (a thread woken by the last step is runnable until it blocks again, and
// one that ran and blocked again between the reads of one look shows in its run time). What the threads do in a
// virtual second then does not depend on how busy the machine is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace telvio::testing {

struct VirtualTimeDriverOptions {
    // How far each step moves virtual time.
    std::int64_t stepNanoseconds = 1'000'000;
    // Steps only while some thread waits on the virtual clock, so time stands still between waits.
    bool onlyWhileWaited = false;
    // While the process is busy the driver yields this many times before it starts to sleep between looks.
    int yieldsBeforeSleep = 20;
    // The real sleep between looks once the yields are spent.
    std::chrono::microseconds sleep{50};
    // Called about once a real second with the virtual time passed since the driver started, so a long virtual
    // wait on a busy machine shows progress rather than silence.
    std::function<void(std::int64_t elapsedNanoseconds)> progress;
};

class VirtualTimeDriver {
public:
    explicit VirtualTimeDriver(VirtualTimeDriverOptions options = {});
    ~VirtualTimeDriver();
    VirtualTimeDriver(const VirtualTimeDriver&) = delete;
    VirtualTimeDriver& operator=(const VirtualTimeDriver&) = delete;

    // Starts the driver thread unless it runs; the process must already be in virtual time.
    void Start();
    // Stops and joins the driver thread, if it runs; time then stands still until the next Start.
    void Stop();

private:
    void Run();

    VirtualTimeDriverOptions options_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace telvio::testing
