/*
 * Tests thread creation, suspension and priorities, then the virtual clock, then the table that
 * maps 32-bit tokens to pointers. Most thread tests run Body on a Start record that lives on the
 * test's stack, so the thread must be waited for before the record goes out of scope. Events and
 * flags put the threads into a known state, and fixed real sleeps are used to give something that
 * must not happen a chance to show. In the time tests the clock moves only when a test advances
 * it, so a sleeping thread needs another one to do so.
 */
#include "kernel_objects_testing.h"
#include "win32/clock.h"
#include "win32/errors.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/timeapi.h"
#include "win32/token32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

using telvio::testing::AwaitWaiters;
using telvio::testing::ScopedHandle;

namespace {

// Shared between the creator and the new thread. The plain fields are set before the thread starts
// and only read by it, while id and ran are written by the thread and so are atomic.
struct Start {
    HANDLE go = nullptr;      // the thread waits for it before ending
    DWORD code = 0;           // what it ends with
    int how = 0;              // 0 return, 1 ExitThread, 2 _endthreadex
    std::atomic<DWORD> id{0}; // GetCurrentThreadId inside
    std::atomic<bool> ran{false};
};

// Ends the thread from a nested call, so control does not come back to Body and its return
// statement is not reached. A value of how other than 1 takes the _endthreadex path.
[[noreturn]] void EndDeepInside(Start& s) {
    if (s.how == 1)
        ExitThread(s.code);
    _endthreadex(s.code);
}

// Records that it ran, and under which id, before blocking on go, so both can be read while it
// waits. With no event in go it ends straight away.
DWORD WINAPI Body(LPVOID p) {
    auto& s = *static_cast<Start*>(p);
    s.ran = true;
    s.id = GetCurrentThreadId();
    if (s.go)
        WaitForSingleObject(s.go, INFINITE);
    if (s.how != 0)
        EndDeepInside(s);
    return s.code;
}

// Gives Body the signature that _beginthreadex expects, so both ways of creating a thread run the
// same code.
unsigned WINAPI CrtBody(void* p) {
    return Body(p);
}

} // namespace

// Each case holds its thread on an event to look at it while it runs, then lets it end and looks
// again. The large code 0xC0000005 checks that all 32 bits come through.
TEST(Threads, ReportExitCodesAndSignalTheirHandles) {
    struct Case {
        const char* what;
        bool crt;
        int how;
        DWORD code;
    } cases[] = {
        {"CreateThread, returns", false, 0, 42},
        {"CreateThread, ExitThread", false, 1, 7},
        {"_beginthreadex, returns", true, 0, 0xC0000005u},
        {"_beginthreadex, _endthreadex", true, 2, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the thread from ending until the checks for STILL_ACTIVE and for an unsignalled
        // handle are done. Without it they would race with the thread's exit.
        ScopedHandle go(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        Start s;
        s.go = go;
        s.code = c.code;
        s.how = c.how;
        DWORD id = 0;
        unsigned crtId = 0;
        // _beginthreadex returns its handle as an integer, hence the cast. Each branch fills its
        // own id variable, and the comparison below picks the matching one.
        HANDLE h = c.crt ? reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CrtBody, &s, 0, &crtId))
                         : CreateThread(nullptr, 0, &Body, &s, 0, &id);
        ASSERT_NE(h, nullptr);
        ScopedHandle thread(h);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
        EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
        SetEvent(go);
        // The exit code is final only once the handle is signalled, so this wait has to come
        // before the second GetExitCodeThread.
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(s.id.load(), c.crt ? crtId : id);
        EXPECT_NE(s.id.load(), GetCurrentThreadId());
    }
    // Ids are unique among running threads.
    std::set<DWORD> ids;
    std::vector<std::thread> threads;
    // Guards the set, which several threads insert into. A set drops duplicates, so a size of 8
    // means eight different ids.
    std::mutex lock;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            std::lock_guard<std::mutex> guard(lock);
            ids.insert(GetCurrentThreadId());
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ids.size(), 8u);
}

// Suspend and resume return the count from before the call. It starts at 1, goes to 2 (returning
// 1), back to 1 (returning 2) and then to 0 (returning 1), and only then does the thread run.
TEST(Threads, CreateSuspendedRunsWhenTheCountReachesZero) {
    Start s;
    ScopedHandle thread(CreateThread(nullptr, 0, &Body, &s, CREATE_SUSPENDED, nullptr));
    ASSERT_NE(thread.get(), nullptr);
    EXPECT_EQ(SuspendThread(thread), 1u);
    EXPECT_EQ(ResumeThread(thread), 2u);
    // Gives a thread that had wrongly been started time to set ran before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(s.ran.load());
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(s.ran.load());
    EXPECT_EQ(ResumeThread(thread), 0u); // ended: nothing to resume
}

// Suspends a busy thread three times over and watches a counter to see whether it has really
// stopped.
TEST(Threads, SuspendStopsARunningThreadWhereItIs) {
    std::atomic<bool> stop{false};
    std::atomic<long> progress{0};
    // The thread procedure must be a lambda without captures, so it gets at the test's variables
    // through this struct.
    struct Ctx {
        std::atomic<bool>* stop;
        std::atomic<long>* progress;
    } ctx{&stop, &progress};
    ScopedHandle thread(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Ctx*>(p);
            while (!c->stop->load()) {
                c->progress->fetch_add(1);
                // Every 64th step goes through event creation, waiting and closing, so that a
                // suspension may also land inside those calls and not just in the plain loop.
                if (c->progress->load() % 64 == 0) {
                    HANDLE e = CreateEventA(nullptr, FALSE, TRUE, nullptr); // passes through the shared lock
                    WaitForSingleObject(e, 0);
                    CloseHandle(e);
                }
            }
            return 0;
        },
        &ctx, 0, nullptr));
    // Waits until the loop is well under way, so that the first suspension meets a running thread
    // and not one still starting.
    while (progress.load() < 1000)
        std::this_thread::yield();
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(SuspendThread(thread), 0u);
        EXPECT_EQ(SuspendThread(thread), 1u);
        // Reading the counter here relies on the thread having stopped by the time SuspendThread
        // returns. A later stop would let the counter move past this value.
        long at = progress.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(progress.load(), at);
        EXPECT_EQ(ResumeThread(thread), 2u);
        EXPECT_EQ(progress.load(), at); // still suspended once
        EXPECT_EQ(ResumeThread(thread), 1u);
        // Another 1000 steps prove that the thread runs again before the next round suspends it.
        while (progress.load() < at + 1000)
            std::this_thread::yield();
    }
    stop = true;
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // A thread that has ended cannot be suspended, and the call returns its failure value instead
    // of a count.
    EXPECT_EQ(SuspendThread(thread), 0xFFFFFFFFu);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(Threads, ASuspendedWaiterGetsItsObjectButRunsOnlyWhenResumed) {
    ScopedHandle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    // A start value that differs from WAIT_OBJECT_0, so finding it unchanged shows that the thread
    // has not yet come back from its wait.
    std::atomic<DWORD> result{0xDEAD};
    struct Ctx {
        HANDLE e;
        std::atomic<DWORD>* result;
    } ctx{e, &result};
    ScopedHandle thread(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<Ctx*>(p);
            *c->result = WaitForSingleObject(c->e, INFINITE);
            return 0;
        },
        &ctx, 0, nullptr));
    // The thread must be blocked on the event before it is suspended. Otherwise it would stop
    // short of the wait, and the signal would stay on the event for the poll below to take.
    AwaitWaiters(e, 1);
    EXPECT_EQ(SuspendThread(thread), 0u);
    SetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT); // handed to the suspended waiter
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), 0xDEADu);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    EXPECT_EQ(ResumeThread(thread), 1u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

// The thread stays suspended so that it is still alive for all the priority calls.
TEST(Threads, PrioritiesAreValidatedAndKept) {
    Start s;
    ScopedHandle thread(CreateThread(nullptr, 0, &Body, &s, CREATE_SUSPENDED, nullptr));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    for (int p : {THREAD_PRIORITY_IDLE, THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                  THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL}) {
        EXPECT_TRUE(SetThreadPriority(thread, p)) << p;
        EXPECT_EQ(GetThreadPriority(thread), p);
    }
    // Valid levels run from -2 to 2, plus -15 and 15. These values lie just outside or between
    // them: 3 and -3 are one step too far, 14 falls in the gap and -16 is below idle.
    for (int p : {3, -3, 14, -16, 100}) {
        EXPECT_FALSE(SetThreadPriority(thread, p)) << p;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // A refused value must leave the priority as it was, which is the last one set by the loop
        // above.
        EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    }
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
    // The thread uses s on this stack, so it has to run and finish before the test returns.
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
}

// Handles to events and null are refused with each call's own failure value, which is FALSE,
// 0xFFFFFFFF or THREAD_PRIORITY_ERROR_RETURN.
TEST(Threads, RefuseHandlesOfOtherKinds) {
    ScopedHandle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(e, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SuspendThread(e), 0xFFFFFFFFu);
    EXPECT_EQ(ResumeThread(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(GetThreadPriority(e), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// An advance wakes exactly the sleepers and timed waits whose deadline it reached, several at once, equal
// deadlines together, and leaves the later ones asleep until their own.
TEST(Time, EachVirtualDeadlineWakesItsOwnWaiterWhenReached) {
    using namespace telvio::win32::clock;
    EnableVirtualTimeForTesting();
    ScopedHandle never(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    struct Case {
        DWORD milliseconds;
        bool sleep; // Sleep, else a timed wait on an event nobody sets
    };
    // The two 35 ms entries share a deadline, one as a sleep and one as a timed wait. Both must
    // wake on the same advance.
    const Case cases[] = {{10, true}, {10, false}, {20, true}, {35, false}, {35, true}, {50, false}, {90, true}};
    constexpr int kCount = sizeof cases / sizeof cases[0];
    std::atomic<bool> returned[kCount] = {};
    DWORD results[kCount] = {};
    // Counted beforehand, so the checks below look at the difference and are not upset by other
    // waiters that may exist.
    const int waitersBefore = VirtualTimeWaitersForTesting();
    std::vector<std::thread> threads;
    for (int i = 0; i < kCount; ++i) {
        threads.emplace_back([&, i] {
            if (cases[i].sleep)
                Sleep(cases[i].milliseconds);
            else
                results[i] = WaitForSingleObject(never, cases[i].milliseconds);
            returned[i] = true;
        });
    }
    // Every thread must be registered before the clock first moves, or its deadline would be
    // counted from a later time. The limit of 10 real seconds turns a missing waiter into a failed
    // check instead of an endless loop.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         VirtualTimeWaitersForTesting() < waitersBefore + kCount && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(VirtualTimeWaitersForTesting(), waitersBefore + kCount);
    // Steps of 5 ms, one of 30 ms past two deadlines at once.
    const DWORD steps[] = {5, 5, 5, 5, 30, 5, 15, 25};
    DWORD now = 0;
    for (DWORD step : steps) {
        AdvanceVirtualTimeForTesting(static_cast<std::int64_t>(step) * 1'000'000);
        now += step;
        for (int i = 0; i < kCount; ++i) {
            if (cases[i].milliseconds > now)
                continue;
            // A woken thread still needs real time to run and set its flag, so this waits for it
            // up to a limit before the check.
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                 !returned[i] && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(returned[i]) << "deadline " << cases[i].milliseconds << " ms at " << now << " ms";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // a wrong wake-up would show by now
        for (int i = 0; i < kCount; ++i) {
            if (cases[i].milliseconds > now) {
                EXPECT_FALSE(returned[i]) << "deadline " << cases[i].milliseconds << " ms at " << now << " ms";
            }
        }
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kCount; ++i) {
        if (!cases[i].sleep) {
            // Sleepers leave their entry at 0, so only the timed waits are compared.
            EXPECT_EQ(results[i], static_cast<DWORD>(WAIT_TIMEOUT));
        }
    }
    EXPECT_EQ(VirtualTimeWaitersForTesting(), waitersBefore);
}

// Checks that Sleep and the different tick counters all read the same virtual clock.
TEST(Time, SleepAndCountersFollowVirtualTime) {
    using namespace telvio::win32::clock;
    EnableVirtualTimeForTesting();
    LARGE_INTEGER frequency{}, before{}, after{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    const DWORD ticks = GetTickCount();
    const ULONGLONG ticks64 = GetTickCount64();
    const DWORD mmTicks = timeGetTime();
    QueryPerformanceCounter(&before);
    std::atomic<bool> done{false};
    // Sleep blocks the main thread, so another thread has to move the clock. At 10 ms a step, 500
    // ms take at least 50 steps.
    std::thread clock([&] {
        while (!done) {
            AdvanceVirtualTimeForTesting(10'000'000); // 10 ms a step
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    Sleep(500);
    done = true;
    clock.join();
    QueryPerformanceCounter(&after);
    // Unsigned subtraction gives the right difference even if the tick count wraps. The clock may
    // take further steps before it is stopped, so the checks ask for at least 500.
    EXPECT_GE(GetTickCount() - ticks, 500u);
    EXPECT_GE(GetTickCount64() - ticks64, 500u);
    EXPECT_GE(timeGetTime() - mmTicks, 500u);
    // At 10,000,000 counts a second, a millisecond is 10,000 counts.
    EXPECT_GE(after.QuadPart - before.QuadPart, 500 * 10'000);

    // Nothing moves by itself.
    const DWORD still = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GetTickCount(), still);
    // A sleep of zero returns without any advance of the clock, which matters here because nobody
    // is moving it now.
    EXPECT_EQ(SleepEx(0, TRUE), 0u);
}

// A listener's context may go once its removal returns: the removal waits for a call in progress on the
// advancing thread, and a listener may remove itself from inside its call.
TEST(Time, RemovingAnAdvanceListenerWaitsForItsCallInProgress) {
    using namespace telvio::win32::clock;
    EnableVirtualTimeForTesting();
    struct Context {
        // The listener sets inside to show that it has been entered, then stays in its call until
        // the test sets release.
        std::atomic<bool> inside{false}, release{false};
        std::atomic<int> calls{0};
        int id = 0;
    } context;
    context.id = AddAdvanceListener(
        [](void* p) {
            auto* c = static_cast<Context*>(p);
            c->inside = true;
            while (!c->release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++c->calls;
            c->inside = false;
        },
        &context);
    // The listener blocks whoever advances the clock, so the advance needs a thread of its own
    // while the test goes on.
    std::thread advancer([] { AdvanceVirtualTimeForTesting(1'000'000); });
    while (!context.inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        RemoveAdvanceListener(context.id);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed) << "the removal returned while the listener was still running";
    // Comes only after the check that the removal is still waiting. Both joins depend on it, as
    // the listener would otherwise never return.
    context.release = true;
    remover.join();
    advancer.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(context.calls, 1);
    AdvanceVirtualTimeForTesting(1'000'000); // removed: not called again
    EXPECT_EQ(context.calls, 1);

    // Static, so that the lambda can use it without a capture and still convert to a function
    // pointer. The id is stored before the advance that makes the listener read it.
    static int self = 0;
    self = AddAdvanceListener([](void*) { RemoveAdvanceListener(self); }, nullptr);
    AdvanceVirtualTimeForTesting(1'000'000); // returns: a listener's own removal does not wait for itself
}

// Token 0 stands for null in both directions. Registering the same pointer twice gives two
// independent tokens, so releasing ta leaves ta2 working.
TEST(Token32, MapsTokensToPointersUntilReleased) {
    using telvio::win32::Token32;
    int a = 1, b = 2;
    EXPECT_EQ(Token32::Register(nullptr), 0u);
    EXPECT_EQ(Token32::Resolve(0), nullptr);
    std::uint32_t ta = Token32::Register(&a);
    std::uint32_t tb = Token32::Register(&b);
    std::uint32_t ta2 = Token32::Register(&a);
    EXPECT_NE(ta, 0u);
    EXPECT_NE(ta, tb);
    EXPECT_NE(ta, ta2);
    EXPECT_EQ(Token32::ResolveAs<int>(ta), &a);
    EXPECT_EQ(Token32::ResolveAs<int>(tb), &b);
    EXPECT_TRUE(Token32::Release(ta));
    EXPECT_FALSE(Token32::Release(ta));
    EXPECT_EQ(Token32::Resolve(ta), nullptr);
    EXPECT_EQ(Token32::ResolveAs<int>(ta2), &a);
    // The freed slot is used again, under another token.
    std::uint32_t tc = Token32::Register(&b);
    EXPECT_NE(tc, ta);
    EXPECT_EQ(Token32::Resolve(ta), nullptr);
    EXPECT_EQ(Token32::ResolveAs<int>(tc), &b);
    EXPECT_EQ(Token32::Resolve(0xFFFFFFFFu), nullptr);
    // Releases what is still registered, so the test leaves none of its pointers behind in the
    // table.
    for (auto t : {tb, ta2, tc})
        EXPECT_TRUE(Token32::Release(t));
}
