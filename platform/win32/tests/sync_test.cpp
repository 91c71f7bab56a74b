/*
 * Runs the Win32 synchronisation calls and compares what they return, and often the last-error
 * code, with the values expected of Windows. Blocking is tested with host threads: a test starts
 * its waiters, holds back in AwaitWaiters until they are queued on the object, then signals and
 * reads WaitersOn to see who was let go. Ownership tests use short-lived threads, because a mutex
 * or critical section treats its owner differently from everyone else and a mutex is abandoned
 * when its owner ends. The last tests cover the handle table, with two small local object types,
 * and the interlocked operations.
 */
#include "handletable.h"
#include "kernel_objects_testing.h"
#include "testing/Prefix.h"
#include "win32/clock.h"
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using telvio::testing::AwaitWaiters;
using telvio::testing::ScopedHandle;
using telvio::testing::WaitersOn;

namespace {

// The virtual clock is advanced in nanoseconds while waits take milliseconds, so 999 *
// kMillisecond stops one millisecond short of a 1000 ms timeout.
constexpr std::int64_t kMillisecond = 1'000'000;

// Joins the thread before returning, so result is read without a race, but a wait that cannot end
// would block the caller too. A mutex obtained here is abandoned at once, since the thread ends
// while owning it. With the default of 0 ms the wait is a mere poll.
DWORD WaitFromOtherThread(HANDLE h, DWORD ms = 0) {
    DWORD result = 0;
    std::thread([&] { result = WaitForSingleObject(h, ms); }).join();
    return result;
}

} // namespace

// Each step acts on the event or polls it: S set, R reset, P pulse, + expects it signalled, - expects not.
TEST(Events, StateFollowsResetMode) {
    // A poll is a wait with a zero timeout, so on an auto-reset event each '+' also takes the
    // signal. In "SS+-" the second set finds the event already signalled, the first poll resets it
    // and the second times out.
    struct Case {
        bool manual;
        bool initial;
        const char* steps;
    } cases[] = {
        {false, true, "+-"},                            // auto-reset: one wait takes the signal
        {true, true, "++R-"},                           // manual-reset: stays until reset
        {false, false, "SS+-"},                         // setting twice is still one signal
        {true, false, "S++R-S+"}, {false, false, "P-"}, // a pulse with nobody waiting leaves it reset
        {true, true, "P-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.manual ? "manual " : "auto ") + (c.initial ? "set " : "reset ") + c.steps);
        ScopedHandle e(CreateEventA(nullptr, c.manual, c.initial, nullptr));
        ASSERT_NE(e.get(), nullptr);
        for (const char* s = c.steps; *s; ++s) {
            switch (*s) {
            case 'S':
                ASSERT_TRUE(SetEvent(e));
                break;
            case 'R':
                ASSERT_TRUE(ResetEvent(e));
                break;
            case 'P':
                ASSERT_TRUE(PulseEvent(e));
                break;
            case '+':
                EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
                break;
            case '-':
                EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
                break;
            }
        }
    }
}

// Both modes start with three blocked threads. The pulse frees three of them for a manual-reset
// event and one for an auto-reset event, and the test then lets the rest go so that it can join
// them.
TEST(Events, PulseReleasesOnlyTheThreadsWaitingThen) {
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        ScopedHandle e(CreateEventA(nullptr, manual, FALSE, nullptr));
        std::atomic<int> released{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
                ++released;
            });
        // The pulse must come after all three are queued. A pulse is not remembered, so a thread
        // arriving later would stay blocked and spoil the counts below.
        AwaitWaiters(e, 3);
        ASSERT_TRUE(PulseEvent(e));
        // Released before PulseEvent returned: all of them, or exactly one for an auto-reset event.
        EXPECT_EQ(WaitersOn(e), manual ? 0 : 2);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT); // and left reset
        // In the auto-reset case two threads are still blocked, and each set frees one. Without
        // this loop the joins would hang. In the manual case the count is already zero and the
        // loop is skipped.
        while (WaitersOn(e) > 0)
            SetEvent(e);
        for (auto& t : waiters)
            t.join();
        EXPECT_EQ(released, 3);
    }
}

// Two threads block on the event, and the first set must free both for a manual-reset event but
// one for an auto-reset event.
TEST(Events, SetReleasesOneWaiterOfAutoResetAndAllOfManual) {
    for (bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        ScopedHandle e(CreateEventA(nullptr, manual, FALSE, nullptr));
        std::vector<std::thread> waiters;
        for (int i = 0; i < 2; ++i)
            waiters.emplace_back([&] { EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0); });
        AwaitWaiters(e, 2);
        SetEvent(e);
        // The count is read straight after SetEvent with no pause, so the test requires waiters to
        // be taken off the queue inside that call and not when they next run.
        EXPECT_EQ(WaitersOn(e), manual ? 0 : 1);
        // The released auto-reset waiter has used up the signal, so a poll finds none. A
        // manual-reset event stays set after freeing its waiters.
        EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        // Frees the second auto-reset waiter, without which the join would hang. The manual event
        // is already set and does not change.
        SetEvent(e);
        for (auto& t : waiters)
            t.join();
    }
}

// Created owned, the mutex starts at depth 1. The wait raises it to 2, and the two releases bring
// it to 1 and then 0, so a third release is refused. Probes run on another thread, because the
// owner's own wait would succeed at any depth.
TEST(Mutexes, AreRecursiveAndOwnedByOneThread) {
    ScopedHandle m(CreateMutexA(nullptr, TRUE, nullptr));
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // owner again: depth 2
    EXPECT_EQ(WaitFromOtherThread(m), WAIT_TIMEOUT);
    // The last error is kept per thread, so it has to be read on the thread whose release was
    // refused.
    std::thread([&] {
        EXPECT_FALSE(ReleaseMutex(m));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }).join();
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitFromOtherThread(m), WAIT_TIMEOUT); // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(WaitFromOtherThread(m), WAIT_OBJECT_0); // free now; that thread ends owning it
    // An abandoned wait still hands over ownership, which is why the release that follows
    // succeeds.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
}

// Ends its thread while still owning the mutex passed as the parameter. Returning without a
// release is the point, as that is what abandons it.
DWORD WINAPI TakeAndEnd(LPVOID m) {
    return WaitForSingleObject(static_cast<HANDLE>(m), INFINITE);
}

TEST(Mutexes, AbandonedWhenTheOwnerThreadEnds) {
    // Each case ends a thread that owns the mutex it returns a handle to.
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. Each returns an
        // open handle that the loop below takes over and closes.
        HANDLE (*run)();
    } cases[] = {{"taken by a host thread",
                  [] {
                      HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
                      // The join makes sure the owner has ended before the handle is returned, so
                      // the poll in the loop cannot meet a live owner and time out.
                      std::thread([m] { WaitForSingleObject(m, INFINITE); }).join();
                      return m;
                  }},
                 {"taken by a CreateThread thread",
                  [] {
                      HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
                      // Waiting on the thread handle plays the part of join here. The scoped
                      // handle closes the thread's handle, while m stays open for the caller.
                      ScopedHandle t(CreateThread(nullptr, 0, &TakeAndEnd, m, 0, nullptr));
                      WaitForSingleObject(t, INFINITE);
                      return m;
                  }},
                 {"owned from its creation", [] {
                      HANDLE m = nullptr;
                      // The mutex is created inside the thread so that this thread, and not the
                      // test's, becomes its first owner without ever waiting for it.
                      std::thread([&m] { m = CreateMutexA(nullptr, TRUE, nullptr); }).join();
                      return m;
                  }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedHandle m(c.run());
        ASSERT_NE(m.get(), nullptr);
        // Abandonment is reported to one waiter, who becomes the owner. After the release the next
        // wait gives a plain WAIT_OBJECT_0.
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
        // Owned normally from then on.
        EXPECT_TRUE(ReleaseMutex(m));
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
    }
}

// The count starts at 2 of 3. Two waits bring it to 0, releasing 2 gives 2, the next release of 2
// is refused, and releasing 1 gives 3, which the three waits in the loop use up.
TEST(Semaphores, CountUpToTheMaximum) {
    ScopedHandle s(CreateSemaphoreA(nullptr, 2, 3, nullptr));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    // Starts at -1, which no count can be, so the check for 0 shows that the call really wrote it.
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 2, &previous)); // 2 + 2 > 3
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    // A release of zero is an error and not a harmless way to read the count.
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous)); // the refused release changed nothing
    EXPECT_EQ(previous, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);

    // Pairs of initial count and maximum: a negative start, a start above the maximum, a maximum
    // of zero and a negative maximum.
    const LONG bad[][2] = {{-1, 1}, {2, 1}, {0, 0}, {0, -5}};
    for (const auto& b : bad) {
        // Clears the code so that the one read afterwards must come from this creation and not
        // from the previous pair.
        SetLastError(0);
        EXPECT_EQ(CreateSemaphoreA(nullptr, b[0], b[1], nullptr), nullptr) << b[0] << "/" << b[1];
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// Checks that a name leads to one shared object, that its kind must match, and that the object
// lives as long as some handle to it. The handles m1 and m2 stay open throughout the table of
// cases because its results depend on the mutex existing.
TEST(NamedObjects, OpenByNameWithinTheirKind) {
    HANDLE m1 = CreateMutexA(nullptr, FALSE, "Telvio Test Mutex");
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE m2 = CreateMutexA(nullptr, TRUE, "Telvio Test Mutex"); // opens it; initial ownership ignored
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Taken through m1, then probed and released through m2. Were ownership given on creation
    // honoured for an existing mutex, or were these two objects, one of the next checks would
    // fail.
    EXPECT_EQ(WaitForSingleObject(m1, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitFromOtherThread(m2), WAIT_TIMEOUT); // one object behind both handles
    EXPECT_TRUE(ReleaseMutex(m2));

    struct Case {
        const char* what;
        HANDLE (*call)();
        DWORD error;
    } cases[] = {
        {"event named like the mutex", [] { return CreateEventA(nullptr, FALSE, FALSE, "Telvio Test Mutex"); },
         ERROR_INVALID_HANDLE},
        {"open as an event", [] { return OpenEventA(EVENT_ALL_ACCESS, FALSE, "Telvio Test Mutex"); },
         ERROR_INVALID_HANDLE},
        {"open an absent name", [] { return OpenMutexA(SYNCHRONIZE, FALSE, "Telvio Absent"); }, ERROR_FILE_NOT_FOUND},
        {"names are case-sensitive", [] { return OpenMutexA(SYNCHRONIZE, FALSE, "telvio test mutex"); },
         ERROR_FILE_NOT_FOUND},
        {"Global\\ prefix", [] { return CreateMutexA(nullptr, FALSE, "Global\\Telvio Test Mutex"); },
         ERROR_ALREADY_EXISTS},
        {"Local\\ prefix", [] { return OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Local\\Telvio Test Mutex"); },
         ERROR_SUCCESS},
        {"no object folders", [] { return CreateEventA(nullptr, FALSE, FALSE, "Telvio\\Sub"); }, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(ERROR_SUCCESS);
        HANDLE h = c.call();
        EXPECT_EQ(GetLastError(), c.error);
        // ERROR_ALREADY_EXISTS comes with a usable handle: the creation succeeded by opening the
        // existing object.
        bool opened = c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS;
        EXPECT_EQ(h != nullptr, opened);
        // A handle left open here would keep the mutex alive, and the final check that its name is
        // gone would fail.
        if (h)
            CloseHandle(h);
    }

    // The object goes with its last handle.
    CloseHandle(m1);
    HANDLE m3 = OpenMutexA(SYNCHRONIZE, FALSE, "Telvio Test Mutex");
    // The name can still be opened although its creator's handle is closed, because m2 refers to
    // the same object.
    EXPECT_NE(m3, nullptr);
    CloseHandle(m2);
    CloseHandle(m3);
    EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Telvio Test Mutex"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The same name is used under two prefixes in turn, which must give two separate events. The first
// root is saved and put back, as later tests use whichever prefix is current.
TEST(NamedObjects, EachPrefixHasItsOwnNamespace) {
    ScopedHandle first(CreateEventA(nullptr, TRUE, FALSE, "Telvio Prefix Event"));
    const std::string original = telvio::win32::PrefixRoot();
    std::string other = telvio::testing::MakeTemporaryPrefix();
    // The name is not found although first is still open, which shows that the temporary prefix is
    // already in force.
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Telvio Prefix Event"), nullptr);
    ScopedHandle second(CreateEventA(nullptr, TRUE, FALSE, "Telvio Prefix Event"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Handles made before the change keep working.
    EXPECT_TRUE(SetEvent(first));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // Setting first leaves second alone, so the two events share a name but no state.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    HANDLE mixed[] = {first, second};
    // Objects from two prefixes cannot be joined in one wait. The call fails as a whole, even
    // though first is signalled and could have satisfied it.
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // The first root comes back before the temporary one is removed, so the prefix in force is not
    // the one being deleted. The reopening below works because first has kept its event alive.
    telvio::win32::SetPrefixRootForTesting(original);
    telvio::testing::RemoveTemporaryPrefix(other);
    ScopedHandle again(OpenEventA(SYNCHRONIZE, FALSE, "Telvio Prefix Event")); // back in the first one
    EXPECT_NE(again.get(), nullptr);
}

// Two handles with different rights lead to one event. The set through modifyOnly is seen by
// waitOnly, while each handle is refused the other's operation.
TEST(NamedObjects, HandlesGrantTheAccessAskedFor) {
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, "Telvio Access Event"));
    ScopedHandle waitOnly(OpenEventA(SYNCHRONIZE, FALSE, "Telvio Access Event"));
    ScopedHandle modifyOnly(OpenEventA(EVENT_MODIFY_STATE, FALSE, "Telvio Access Event"));
    EXPECT_FALSE(SetEvent(waitOnly));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(SetEvent(modifyOnly));
    // Setting the event does not imply the right to wait on it: the wait fails with access denied
    // although the event is signalled.
    EXPECT_EQ(WaitForSingleObject(modifyOnly, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(WaitForSingleObject(waitOnly, 0), WAIT_OBJECT_0);
}

// Starts with e0 reset, e1 set, m2 free and s3 at count 1. Each successful call consumes what it
// found, so the index climbs 1, 2, 3 until nothing is left.
TEST(Waits, WaitAnyGivesTheLowestSignalledIndex) {
    ScopedHandle e0(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle e1(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ScopedHandle m2(CreateMutexA(nullptr, FALSE, nullptr));
    ScopedHandle s3(CreateSemaphoreA(nullptr, 1, 1, nullptr));
    HANDLE all[] = {e0, e1, m2, s3};
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_OBJECT_0 + 2); // the free mutex, now ours
    // Run on another thread because this one owns m2 and would be given index 2 again. The other
    // thread has to pass over it and takes the semaphore's single count.
    std::thread([&] { EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_OBJECT_0 + 3); }).join();
    std::thread([&] { EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_TIMEOUT); }).join();
    ReleaseMutex(m2);
    std::thread([&] { WaitForSingleObject(m2, 0); }).join(); // abandoned by that thread
    // The index is added to the abandoned base in the same way as to WAIT_OBJECT_0, so the caller
    // learns which mutex was abandoned and now owns it.
    EXPECT_EQ(WaitForMultipleObjects(4, all, FALSE, 0), WAIT_ABANDONED_0 + 2);
    ReleaseMutex(m2);

    // 64 objects, the last one signalled by a thread while we wait.
    std::vector<ScopedHandle> events;
    // The wait needs a contiguous array of raw handles, while events keeps the ownership and
    // closes them at the end.
    std::vector<HANDLE> handles;
    for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
        events.emplace_back(CreateEventA(nullptr, FALSE, FALSE, nullptr));
        handles.push_back(events.back());
    }
    std::thread setter([&] {
        // Sets the event only once the main thread is blocked on it, so that the wake-up is tested
        // and not just the first look at the objects.
        AwaitWaiters(handles.back(), 1);
        SetEvent(handles.back());
    });
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), FALSE, INFINITE), WAIT_OBJECT_0 + 63);
    setter.join();
}

// At the start the event is set, the semaphore is at zero and the mutex is owned here. The waiter
// must hold nothing until all three are available together.
TEST(Waits, WaitAllTakesEverythingAtOnceOrNothing) {
    ScopedHandle e(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    ScopedHandle s(CreateSemaphoreA(nullptr, 0, 5, nullptr));
    ScopedHandle m(CreateMutexA(nullptr, TRUE, nullptr));
    HANDLE all[] = {e, s, m};
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForMultipleObjects(3, all, TRUE, INFINITE); });
    AwaitWaiters(e, 1);
    ReleaseSemaphore(s, 1, nullptr);
    EXPECT_EQ(WaitersOn(e), 1);                          // the mutex is still ours: nothing is taken
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0); // so the event is free for others
    // Puts back the signal that the poll above took. Without it the wait-all would still lack the
    // event after the mutex is released, and the join would hang.
    SetEvent(e);
    ReleaseMutex(m);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0); // it got all three
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED); // and ended owning the mutex

    // Ready at the call (the mutex is ours already): taken at once.
    SetEvent(e);
    ReleaseSemaphore(s, 1, nullptr);
    // The abandoned wait made this thread the owner at depth 1, and this wait raises it to 2. The
    // next one fails because the event and semaphore are used up, and must not add a third level.
    // That is why two releases follow.
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Waits, RefuseBadArguments) {
    ScopedHandle e(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    HANDLE twice[] = {e, e};
    HANDLE withBad[] = {e, reinterpret_cast<HANDLE>(0x7ff0)};
    // One more than the limit of 64. The handles are all valid, so the refusal is due to the count
    // alone.
    HANDLE many[65];
    for (auto& h : many)
        h = e;
    struct Case {
        const char* what;
        // Holds what the call returned while the table was being built, so the calls have all run
        // before the loop starts.
        DWORD result;
        DWORD error;
    } cases[] = {
        {"no objects", WaitForMultipleObjects(0, twice, FALSE, 0), ERROR_INVALID_PARAMETER},
        {"65 objects", WaitForMultipleObjects(65, many, FALSE, 0), ERROR_INVALID_PARAMETER},
        {"null array", WaitForMultipleObjects(1, nullptr, FALSE, 0), ERROR_INVALID_PARAMETER},
        {"one object twice in wait-all", WaitForMultipleObjects(2, twice, TRUE, 0), ERROR_INVALID_PARAMETER},
        {"a bad handle", WaitForMultipleObjects(2, withBad, FALSE, 0), ERROR_INVALID_HANDLE},
        {"null handle", WaitForSingleObject(nullptr, 0), ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, WAIT_FAILED);
    }
    // The last error of each, checked one by one.
    WaitForMultipleObjects(0, twice, FALSE, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    WaitForMultipleObjects(2, twice, TRUE, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    WaitForMultipleObjects(2, withBad, FALSE, 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Naming an object twice is refused for wait-all but not for wait-any, which here simply times
    // out because the event is reset.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_TIMEOUT); // wait-any may name one twice
}

// Timeouts must end when the virtual clock reaches them and not by real time. Each blocked wait
// needs the main thread to move the clock, so a missing advance would make a join hang.
TEST(Waits, TimeOutsFollowVirtualTime) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    ScopedHandle e(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(e, 1000); });
    // The waiter has to be queued before the clock moves. If the advance came first, its 1000 ms
    // would be counted from the later time and the total of 1000 ms would not reach it.
    AwaitWaiters(e, 1);
    telvio::win32::clock::AdvanceVirtualTimeForTesting(999 * kMillisecond);
    EXPECT_EQ(WaitersOn(e), 1);
    telvio::win32::clock::AdvanceVirtualTimeForTesting(1 * kMillisecond);
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);

    // A signal before the deadline wins, and the wait-all form times out the same way.
    ScopedHandle m(CreateMutexA(nullptr, TRUE, nullptr));
    // The mutex stays owned by this thread, so the wait-all cannot complete even when the event is
    // set and must run into its 50 ms.
    HANDLE both[] = {e, m};
    std::thread second([&] { result = WaitForMultipleObjects(2, both, TRUE, 50); });
    AwaitWaiters(e, 1);
    SetEvent(e);
    telvio::win32::clock::AdvanceVirtualTimeForTesting(50 * kMillisecond);
    second.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
    // The event is manual-reset and still set, so this wait returns without any advance of the
    // clock.
    std::thread third([&] { result = WaitForSingleObject(e, 50); });
    third.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

// Two threads hand control back and forth for 100 rounds. The waits have no timeout, so one lost
// signal would leave a side blocked for good.
TEST(Waits, SignalObjectAndWaitIsOneStep) {
    ScopedHandle ping(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle pong(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    std::thread partner([&] {
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(WaitForSingleObject(ping, INFINITE), WAIT_OBJECT_0);
            ASSERT_TRUE(SetEvent(pong));
        }
    });
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(SignalObjectAndWait(ping, pong, INFINITE, FALSE), WAIT_OBJECT_0);
    partner.join();

    // A signal that is refused waits on nothing.
    ScopedHandle m(CreateMutexA(nullptr, FALSE, nullptr));
    // Signalling a mutex means releasing it, and this thread does not own m, so the call fails
    // before it gets to wait on pong.
    EXPECT_EQ(SignalObjectAndWait(m, pong, 0, FALSE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

namespace {

// Raises the caller's counter while it exists and lowers it when destroyed, so a test can see the
// moment the last handle lets it go. The counter is held by reference and must outlive the object.
struct CountedObject : telvio::win32::detail::LocalObject {
    explicit CountedObject(int& alive) : alive_(alive) { ++alive_; }
    ~CountedObject() override { --alive_; }
    const char* KindName() const override { return "counted"; }
    int& alive_;
};

// Passes waits on to an event that it owns. The event is manual-reset, so waiting on the object
// does not clear it, and it is closed together with the object.
struct WaitableObject : telvio::win32::detail::LocalObject {
    WaitableObject() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~WaitableObject() override { CloseHandle(event_); }
    const char* KindName() const override { return "waitable"; }
    bool IsWaitable() const override { return true; }
    HANDLE WaitHandle() const override { return event_; }
    HANDLE event_;
};

} // namespace

// Takes two kinds of handle through closing and duplication: those to kernel objects such as
// events, and those to local objects put into the handle table as shared pointers.
TEST(Handles, CloseAndDuplicateBothKinds) {
    using namespace telvio::win32::detail;
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x12340)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // These return fixed pseudo handles that own nothing, so closing them succeeds and has no
    // effect on the process or thread.
    EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));

    // A kernel object outlives the handle it was duplicated from; CLOSE_SOURCE closes the source.
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(dup, e);
    ASSERT_TRUE(CloseHandle(e));
    EXPECT_FALSE(CloseHandle(e));
    // Closing e took away one handle and not the event, which can still be set through dup. The
    // poll through moved further down sees this same signal.
    EXPECT_TRUE(SetEvent(dup));
    HANDLE moved = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), dup, GetCurrentProcess(), &moved, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_FALSE(CloseHandle(dup));
    EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
    HANDLE reduced = nullptr;
    // Without DUPLICATE_SAME_ACCESS the new handle gets only the rights listed. It may be waited
    // on, but resetting needs the right to modify.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), moved, GetCurrentProcess(), &reduced, SYNCHRONIZE, FALSE, 0));
    EXPECT_FALSE(ResetEvent(reduced));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reduced);
    CloseHandle(moved);

    // A local object: duplicates share it, it goes with the last handle, and it is not waitable.
    int alive = 0;
    // The test keeps no pointer of its own to the object, so the handles decide how long it lives.
    // The counter reads 1 while localDup is open and 0 after it is closed.
    HANDLE local = InsertLocalObject(std::make_shared<CountedObject>(alive));
    HANDLE localDup = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), local, GetCurrentProcess(), &localDup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(LookupLocalObject(local), LookupLocalObject(localDup));
    EXPECT_EQ(WaitForSingleObject(local, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(local));
    CloseHandle(local);
    EXPECT_EQ(alive, 1);
    CloseHandle(localDup);
    EXPECT_EQ(alive, 0);

    // A waitable local object is waited on through its event.
    auto waitable = std::make_shared<WaitableObject>();
    // The test keeps its own shared pointer so that it can reach event_ and signal the object from
    // outside.
    HANDLE w = InsertLocalObject(waitable);
    EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_TIMEOUT);
    SetEvent(waitable->event_);
    EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_OBJECT_0);
    CloseHandle(w);

    // The current thread's pseudo handle becomes a real handle to this thread.
    HANDLE self = nullptr;
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it. Another thread
    // waiting on it would wait on itself, so a real handle is needed for the probe below, which
    // times out because this thread is still running.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(self, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitFromOtherThread(self, 0), WAIT_TIMEOUT);
    CloseHandle(self);
}

// Entering and then trying to enter brings the depth to 2. Other threads are kept out at depths 2
// and 1 and get in at 0.
TEST(CriticalSections, AreReentrantAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // Tries from a new thread, since the owner itself would always get in. The thread leaves again
    // if it got in, so the probe does not leave the section held.
    auto tryFromOther = [&] {
        BOOL got = TRUE;
        std::thread([&] {
            got = TryEnterCriticalSection(&cs);
            if (got)
                LeaveCriticalSection(&cs);
        }).join();
        return got;
    };
    EXPECT_FALSE(tryFromOther());
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(tryFromOther());
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(tryFromOther());
    LeaveCriticalSection(&cs); // not the owner: no effect
    EXPECT_TRUE(tryFromOther());

    // Mutual exclusion under contention.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&cs);
}

// Increment and decrement return the new value, while the exchange and compare forms return the
// old one. Callers tell whether a compare-exchange took place by comparing its result with the
// value they expected.
TEST(Interlocked, OperationsReturnTheWindowsValues) {
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12); // no match: unchanged
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
    EXPECT_EQ(v, 1);
    int a = 0, b = 0;
    PVOID p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    // The pointer now holds &b, so comparing with &a does not match and nothing is stored. The
    // next call compares with &b and does store &a.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), &b);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
    EXPECT_EQ(p, &a);

    // Four threads add 10000 each without a lock, so a sum below 40000 would mean that an
    // increment was lost.
    LONG shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&shared);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(shared, 40000);
}
