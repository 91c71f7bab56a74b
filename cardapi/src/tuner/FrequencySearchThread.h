// The channel search of a device context: a worker thread that walks the channel slots from a start frequency,
// moves the tuner by its AFC answer towards a carrier and reports every step through the caller's callback.
#pragma once

#include "TunerChannel.h"

#include "../WorkerThread.h"

#include "cardapi/vtapi.h"

#include <atomic>
#include <mutex>
#include <vector>

class CVTWindowHandle;

class CVTFrequencySearchThread : public CVTWorkerThread {
public:
    CVTFrequencySearchThread() = default;
    ~CVTFrequencySearchThread() override;

    DWORD Run() override;
    bool Start(LONG state) override;
    virtual void SetState(LONG state);
    virtual bool Begin(CVTWindowHandle* context, LONG state);
    virtual void End();

    // Each refused (false) while a search runs.
    bool SetStart(LONG band, DWORD frequency);
    bool SetCallback(VTSearchCallback callback, ULONG_PTR context);
    bool SetGranularity(DWORD granularity);

    // Stops a search in progress and waits until the thread has finished the slot it was on; false when it
    // did not within the time-out.
    bool StopAndWait(DWORD milliseconds);
    // Whether the calling thread is the search thread (its callback runs there).
    bool OnSearchThread() const { return threadId_.load() != 0 && threadId_.load() == GetCurrentThreadId(); }
    LONG State() const { return __atomic_load_n(&Parameter, __ATOMIC_ACQUIRE); }

    CVTWindowHandle* Context = nullptr;
    HANDLE ScanEvent = nullptr;
    DWORD StartFrequency = 0;
    DWORD CurrentFrequency = 0;
    LONG Band = 0;
    DWORD Increment = 625;
    DWORD MinimumIncrement = 625;
    VTSearchCallback Callback = nullptr;
    ULONG_PTR CallbackContext = 0;
    std::vector<CVTTunerChannel> Channels;
    int CurrentChannel = -1;
    int Continuous = 0;

private:
    enum class Outcome { Done, Found, Stopped, Ended };
    void Search(bool european);
    Outcome SearchSlot(DWORD maxTries, DWORD maxFrequency, DWORD bandwidth);
    bool EndRequested();

    std::mutex lock_;                // the setters and the start of a search against each other
    HANDLE idleEvent_ = nullptr;     // set while the thread is between searches
    std::atomic<DWORD> threadId_{0}; // the search thread's own id, once it runs
};
