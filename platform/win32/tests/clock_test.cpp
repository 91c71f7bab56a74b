// The clock's earliest virtual deadline: of sleepers, timed waits and what advance listeners keep.
#include "win32/clock.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace telvio::win32::clock;

constexpr std::int64_t kMs = 1'000'000;

void WaitUntil(const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !done() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sleeps and timed waits in any order: the query names the earliest until it is reached, then the next, and
// no deadline once all are gone; a listener's own deadline counts while it is listed.
TEST(NextVirtualDeadline, IsTheEarliestOfSleepsTimedWaitsAndListenersUntilEachIsReached) {
    EnableVirtualTimeForTesting();
    ASSERT_EQ(NextVirtualDeadlineForTesting(), kNoVirtualDeadline);
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct Case {
        DWORD milliseconds;
        bool sleep; // Sleep, else a timed wait on an event nobody sets
    };
    const Case cases[] = {{40, true}, {15, false}, {90, false}, {15, true}, {60, true}};
    constexpr int kCount = sizeof cases / sizeof cases[0];
    const std::int64_t start = MonotonicNanoseconds();
    const int waitersBefore = VirtualTimeWaitersForTesting();
    std::atomic<int> returned{0};
    std::vector<std::thread> threads;
    for (const Case& c : cases) {
        threads.emplace_back([&, c] {
            if (c.sleep)
                Sleep(c.milliseconds);
            else
                WaitForSingleObject(never, c.milliseconds);
            ++returned;
        });
    }
    WaitUntil([&] { return VirtualTimeWaitersForTesting() == waitersBefore + kCount; });
    ASSERT_EQ(VirtualTimeWaitersForTesting(), waitersBefore + kCount);
    EXPECT_EQ(NextVirtualDeadlineForTesting(), start + 15 * kMs);

    static std::int64_t listenerDeadline = 0;
    listenerDeadline = start + 7 * kMs;
    const int listener = AddAdvanceListener([](void*) {}, nullptr, [](void*) { return listenerDeadline; });
    EXPECT_EQ(NextVirtualDeadlineForTesting(), start + 7 * kMs) << "a listener's earlier deadline";
    listenerDeadline = start + 20 * kMs;
    EXPECT_EQ(NextVirtualDeadlineForTesting(), start + 15 * kMs) << "a listener's later deadline";
    RemoveAdvanceListener(listener);
    listenerDeadline = start + 1 * kMs;
    EXPECT_EQ(NextVirtualDeadlineForTesting(), start + 15 * kMs) << "a removed listener";

    // Each advance to the next deadline wakes the waits due there and names the following one.
    const struct {
        std::int64_t next; // after the advance, from the start
        int returned;
    } steps[] = {{40, 2}, {60, 3}, {90, 4}, {0, 5}};
    for (const auto& step : steps) {
        AdvanceVirtualTimeForTesting(NextVirtualDeadlineForTesting() - MonotonicNanoseconds());
        WaitUntil([&] { return returned == step.returned; });
        EXPECT_EQ(returned, step.returned);
        EXPECT_EQ(NextVirtualDeadlineForTesting(), step.next ? start + step.next * kMs : kNoVirtualDeadline);
    }
    for (auto& t : threads)
        t.join();
    CloseHandle(never);
}

// A listener's context may go once its removal returns, also when one thread is inside its advance call and
// another inside its deadline query: the removal waits for the other thread, never for its own call.
TEST(NextVirtualDeadline, RemovingAListenerWaitsForEveryOtherThreadInsideIt) {
    EnableVirtualTimeForTesting();
    static std::atomic<bool> inQuery{false}, releaseQuery{false}, inAdvance{false}, removed{false};
    static int id = 0;
    inQuery = releaseQuery = inAdvance = removed = false; // as at the first run of the process
    id = AddAdvanceListener(
        [](void*) {
            inAdvance = true;
            RemoveAdvanceListener(id); // from inside its own call, with the query still running on another thread
            removed = true;
        },
        nullptr,
        [](void*) {
            inQuery = true;
            while (!releaseQuery)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inQuery = false;
            return kNoVirtualDeadline;
        });
    std::thread query([] { NextVirtualDeadlineForTesting(); });
    WaitUntil([] { return inQuery.load(); });
    std::thread advance([] { AdvanceVirtualTimeForTesting(kMs); });
    WaitUntil([] { return inAdvance.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed) << "the removal returned while the query was still running";
    releaseQuery = true;
    advance.join();
    query.join();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(inQuery);
    EXPECT_EQ(NextVirtualDeadlineForTesting(), kNoVirtualDeadline);
}

} // namespace
