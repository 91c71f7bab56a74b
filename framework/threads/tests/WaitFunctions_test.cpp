/*
 * Checks WaitForAny and WaitForAll over events, a semaphore, a mutex and a thread: refused
 * arguments, which object is returned, time-outs and abandoned mutexes. Many waits use a time-out
 * of 0, so they poll a state set up beforehand and do not depend on timing. Whether an abandoned
 * mutex was given back is asked from a new thread, since the test's own thread could re-enter a
 * mutex it still held.
 */
#include "core/Exceptions.h"
#include "threads/WaitFunctions.h"
#include "threads/Win32Event.h"
#include "threads/Win32Mutex.h"
#include "threads/Win32Semaphore.h"
#include "threads/Win32Thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

class WaitFunctions : public ::testing::Test {
protected:
    void SetUp() override { telvio::win32::ClearDebugOutputForTesting(); }
};

} // namespace

TEST_F(WaitFunctions, InvalidArgumentsAreRefusedBeforeWaiting) {
    std::vector<std::unique_ptr<CWin32Event>> events;
    std::vector<CWin32HandleSyncObject*> objects;
    // One event more than the limit of 64, so the refused count of 65 has a full array of valid,
    // signalled objects behind it and only the number is wrong.
    for (int i = 0; i < 65; ++i) {
        events.push_back(std::make_unique<CWin32Event>(true));
        events.back()->Set();
        objects.push_back(events.back().get());
    }
    struct Case {
        DWORD count;
        CWin32HandleSyncObject** array;
        const char* problem;
    } cases[] = {
        {65, objects.data(), "invalid sync object count"},
        {0, objects.data(), "invalid sync object count"},
        {1, nullptr, "invalid sync object array"},
    };
    // The problem text is the common end of the message; each function puts its own name in front.
    for (const Case& c : cases) {
        EXPECT_THROW(WaitForAny(c.count, c.array, 0), CWin32HandleSyncObjectException);
        EXPECT_TRUE(Traced(std::string("WaitForAny -> ") + c.problem)) << c.problem;
        EXPECT_THROW(WaitForAll(c.count, c.array, 0), CWin32HandleSyncObjectException);
        EXPECT_TRUE(Traced(std::string("WaitForAll -> ") + c.problem)) << c.problem;
    }
    // A null element: nothing is waited on, so the auto-reset semaphore keeps its count.
    CWin32Semaphore semaphore(1);
    // Raises the count to 1. Had a refused call taken it, the poll after the two calls would find
    // zero and fail.
    semaphore.Release();
    CWin32HandleSyncObject* withNull[] = {&semaphore, nullptr};
    EXPECT_THROW(WaitForAny(2, withNull, 0), CWin32HandleSyncObjectException);
    EXPECT_TRUE(Traced("WaitForAny -> invalid sync object pointer"));
    EXPECT_THROW(WaitForAll(2, withNull, 0), CWin32HandleSyncObjectException);
    EXPECT_TRUE(Traced("WaitForAll -> invalid sync object pointer"));
    EXPECT_TRUE(semaphore.Wait(0));
    // 64 is the largest count.
    EXPECT_EQ(WaitForAny(64, objects.data(), 0), objects[0]);
    // The events are manual-reset, so the wait before this one has left them all set.
    EXPECT_TRUE(WaitForAll(64, objects.data(), 0));
}

TEST_F(WaitFunctions, AnyReturnsTheLowestSignalledObject) {
    CWin32Event a(true), b(true), c(true);
    CWin32HandleSyncObject* objects[] = {&a, &b, &c};
    EXPECT_EQ(WaitForAny(3, objects, 0), nullptr);
    // Set in reverse order on purpose: b at index 1 is returned before c at index 2 although c was
    // set first. WaitForAll still fails, as a is not set.
    c.Set();
    b.Set();
    EXPECT_EQ(WaitForAny(3, objects, 0), &b);
    EXPECT_FALSE(WaitForAll(3, objects, 0));
    a.Set();
    EXPECT_EQ(WaitForAny(3, objects, 0), &a);
    EXPECT_TRUE(WaitForAll(3, objects, 0));
}

TEST_F(WaitFunctions, AThreadIsWaitedOnLikeAnyHandle) {
    class Quick : public CWin32Thread {
    public:
        DWORD Task() override {
            stop.Wait(5000);
            return 3;
        }
        CWin32Event stop{true};
    } thread;
    thread.Create(false);
    CWin32HandleSyncObject* objects[] = {&thread.stop, &thread};
    // Nothing is signalled yet: stop is unset, and a thread's handle is signalled only once the
    // thread has ended. The 10 ms pass and the result is null.
    EXPECT_EQ(WaitForAny(2, objects, 10), nullptr);
    thread.stop.Set();
    // Waited on alone, because stop is now set and, at the lower index, would be returned in place
    // of the thread. This wait also makes sure that the task has ended before its object is
    // destroyed.
    CWin32HandleSyncObject* justThread[] = {&thread};
    EXPECT_EQ(WaitForAny(1, justThread, 5000), &thread);
    // An ended thread stays signalled and stop is manual-reset, so both are found at once.
    EXPECT_TRUE(WaitForAll(2, objects, 0));
}

TEST_F(WaitFunctions, AbandonedMutexFailsTheWaitAndIsGivenBack) {
    CWin32Mutex mutex;
    CWin32Event event(true);
    std::thread([&] { mutex.Wait(INFINITE); }).join(); // the holder ends without releasing
    CWin32HandleSyncObject* objects[] = {&event, &mutex};
    // The event is unset, so the abandoned mutex alone ends this wait.
    EXPECT_THROW(WaitForAny(2, objects, 0), CWin32HandleSyncObjectException);
    EXPECT_TRUE(Traced("WaitForAny -> WaitForMultipleObjects failed"));
    bool other = false;
    std::thread([&] {
        other = mutex.Wait(0);
        if (other)
            mutex.Release();
    }).join();
    EXPECT_TRUE(other);

    // The first round left the mutex free, so it is abandoned again. The event has to be set this
    // time, because WaitForAll ends only when both objects are signalled.
    std::thread([&] { mutex.Wait(INFINITE); }).join();
    event.Set();
    EXPECT_THROW(WaitForAll(2, objects, 0), CWin32HandleSyncObjectException);
    EXPECT_TRUE(Traced("WaitForAll -> WaitForMultipleObjects failed"));
    std::thread([&] {
        other = mutex.Wait(0);
        if (other)
            mutex.Release();
    }).join();
    EXPECT_TRUE(other);
}
