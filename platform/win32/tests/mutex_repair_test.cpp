// A process killed inside the segment's lock while it takes or releases a named mutex: the next process to take
// the lock repairs what it left half done, and the mutex comes to the next waiter abandoned.
#include "kernel_objects_testing.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/process.h"
#include "win32/sync.h"
#include "win32/testhooks_objects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

using telvio::testing::AwaitWaiters;
using telvio::testing::ChildCommandLine;
using telvio::testing::PrefixTest;
using telvio::testing::ScopedHandle;
using telvio::win32::MutexStep;

namespace {

using Clock = std::chrono::steady_clock;

// Arguments: mutex name, step ("taking" or "releasing"), marker file, name of the event that says it is set up,
// name of the event that starts the step.
TELVIO_CHILD_MAIN(stop_in_mutex_step) {
    const std::string step = argv[1];
    HANDLE m = step == "taking" ? OpenMutexA(SYNCHRONIZE, FALSE, argv[0]) : CreateMutexA(nullptr, TRUE, argv[0]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
    if (!m || !go)
        return 1000;
    telvio::win32::StopInMutexStepForTesting(step == "taking" ? MutexStep::Taking : MutexStep::Releasing, argv[2]);
    SetEvent(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]));
    WaitForSingleObject(go, INFINITE);
    if (step == "taking")
        WaitForSingleObject(m, INFINITE);
    else
        ReleaseMutex(m);
    return 1001; // never reached: the step stops until the process is killed
}

bool AwaitFile(const std::string& path) {
    auto limit = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(path)) {
        if (Clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

TEST_F(PrefixTest, AProcessKilledInsideAMutexStepLeavesItAbandonedToTheNextWaiter) {
    for (const std::string step : {"taking", "releasing"}) {
        SCOPED_TRACE(step);
        const bool taking = step == "taking";
        const std::string name = "Telvio Repair " + step + " " + std::to_string(::getpid());
        const std::string marker = HostPath("stopped-" + step);
        ScopedHandle ready(CreateEventA(nullptr, FALSE, FALSE, (name + " ready").c_str()));
        ScopedHandle go(CreateEventA(nullptr, TRUE, FALSE, (name + " go").c_str()));
        // Taking: the mutex is free when the child takes it. Releasing: the child creates it owned.
        ScopedHandle created(taking ? CreateMutexA(nullptr, FALSE, name.c_str()) : nullptr);

        std::string line = ChildCommandLine("stop_in_mutex_step", "\"" + name + "\" " + step + " \"" + marker +
                                                                      "\" \"" + name + " ready\" \"" + name + " go\"");
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        ScopedHandle child(pi.hProcess);
        CloseHandle(pi.hThread);
        ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
        ScopedHandle m(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
        ASSERT_NE(m.get(), nullptr);

        // The next waiter: already waiting when the child dies (releasing), or coming after (taking). It must
        // hold the mutex exactly once: one release frees it, a second is refused.
        DWORD result = WAIT_FAILED;
        BOOL firstRelease = FALSE, secondRelease = TRUE;
        DWORD secondError = 0;
        Clock::time_point got{};
        auto wait = [&] {
            result = WaitForSingleObject(m, 5000);
            got = Clock::now();
            firstRelease = ReleaseMutex(m);
            secondRelease = ReleaseMutex(m);
            secondError = GetLastError();
        };
        std::thread waiter;
        if (!taking) {
            waiter = std::thread(wait);
            AwaitWaiters(m, 1);
        }
        ASSERT_TRUE(SetEvent(go));
        ASSERT_TRUE(AwaitFile(marker)) << "the child never reached the step";
        ASSERT_EQ(::kill(static_cast<pid_t>(pi.dwProcessId), SIGKILL), 0);
        const auto killed = Clock::now();
        if (taking)
            waiter = std::thread(wait);
        waiter.join();
        EXPECT_EQ(result, WAIT_ABANDONED);
        EXPECT_LT(got - killed, std::chrono::seconds(1));
        EXPECT_TRUE(firstRelease);
        EXPECT_FALSE(secondRelease);
        EXPECT_EQ(secondError, static_cast<DWORD>(ERROR_NOT_OWNER));
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // free, and no longer abandoned
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_EQ(WaitForSingleObject(child, 5000), WAIT_OBJECT_0);
    }
}
