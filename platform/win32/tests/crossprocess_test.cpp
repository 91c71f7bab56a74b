/*
 * Exercises named mutexes, events and semaphores between the test process and children that run as
 * separate processes. The two sides meet through object names passed in argv, and the test creates
 * the events before it starts the child, since the child merely opens them. A child that must own
 * something first sets a ready event once it does, then blocks until it is released or killed.
 * What a child saw comes back as its exit code, and a mutex whose owner ended must read as
 * abandoned.
 */
#include "kernel_objects_testing.h"
#include "shm_segment.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/process.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

using telvio::testing::AwaitWaiters;
using telvio::testing::PrefixTest;
using telvio::testing::ScopedHandle;

namespace {

HANDLE Start(const std::string& child, const std::string& args) {
    return telvio::testing::StartChild(child, args);
}

// Waits before asking for the code, because GetExitCodeProcess on a running process gives
// STILL_ACTIVE (259) instead of an exit code. The handle stays open and belongs to the caller.
DWORD EndOf(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
}

} // namespace

// Takes the named mutex, says so, and holds it until told to let go (or forever).
TELVIO_CHILD_MAIN(hold_mutex) {
    HANDLE m = CreateMutexA(nullptr, TRUE, argv[0]);
    // The TRUE for initial ownership counts just when the call creates the mutex. If the name was
    // there already, the handle comes without ownership and the child has to wait its turn.
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        WaitForSingleObject(m, INFINITE);
    // Set after ownership is settled, so a parent that has seen this event can count on the mutex
    // being held.
    SetEvent(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]));
    HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    WaitForSingleObject(release, INFINITE);
    return ReleaseMutex(m) ? 0 : 1;
}

// Waits for the named mutex and ends with the wait's result, still owning what it got.
TELVIO_CHILD_MAIN(wait_mutex) {
    // Opens without creating, so the mutex has to exist by now. The 1000 for a failed open stays
    // apart from WAIT_OBJECT_0 (0) and WAIT_ABANDONED (128), which the parent compares with the
    // exit code.
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, argv[0]);
    if (!m)
        return 1000;
    return static_cast<int>(WaitForSingleObject(m, INFINITE));
}

// Answers each ping with a pong.
TELVIO_CHILD_MAIN(pong) {
    HANDLE ping = OpenEventA(SYNCHRONIZE, FALSE, argv[0]);
    HANDLE pong = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[1]);
    if (!ping || !pong)
        return 1000;
    // The 20 rounds match the loop in the test on the other side. With unequal counts one process
    // would wait for a signal that does not come.
    for (int i = 0; i < 20; ++i) {
        if (WaitForSingleObject(ping, INFINITE) != WAIT_OBJECT_0 || !ReleaseSemaphore(pong, 1, nullptr))
            return 1001;
    }
    return 0;
}

// Creates named objects, says so, and when told to go, ends the way it is told to, leaving them open.
TELVIO_CHILD_MAIN(leave_objects) {
    CreateMutexA(nullptr, TRUE, argv[0]);
    CreateEventA(nullptr, TRUE, FALSE, (std::string(argv[0]) + " event").c_str());
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    SetEvent(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]));
    WaitForSingleObject(go, INFINITE);
    std::string how = argv[3];
    if (how == "return")
        return 0;
    if (how == "ExitProcess")
        ExitProcess(4);
    // _exit runs no atexit handlers or static destructors, so in this case giving up the objects
    // cannot depend on such code in the child.
    if (how == "_exit")
        ::_exit(5);
    Sleep(INFINITE);
    return 0;
}

// Owns a named mutex, and when told to go, dies inside the lock that guards every kernel object.
TELVIO_CHILD_MAIN(die_in_lock) {
    CreateMutexA(nullptr, TRUE, argv[0]);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
    SetEvent(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]));
    WaitForSingleObject(go, INFINITE);
    telvio::win32::detail::ObjectSegment::Current()->Lock();
    ::_exit(3);
}

TEST_F(PrefixTest, NamedMutexPassesFromProcessToProcess) {
    ScopedHandle ready(CreateEventA(nullptr, FALSE, FALSE, "Telvio Ready"));
    ScopedHandle release(CreateEventA(nullptr, TRUE, FALSE, "Telvio Release"));
    ScopedHandle holder(Start("hold_mutex", "\"Telvio Shared Mutex\" \"Telvio Ready\" \"Telvio Release\""));
    ASSERT_NE(holder.get(), nullptr);
    // Waiting here makes the child the creator and owner of the mutex. Otherwise the CreateMutexA
    // below could come first and not report ERROR_ALREADY_EXISTS.
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);

    ScopedHandle m(CreateMutexA(nullptr, FALSE, "Telvio Shared Mutex"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);

    ScopedHandle waiter(Start("wait_mutex", "\"Telvio Shared Mutex\""));
    // The second child has to be blocked on the mutex before the holder lets go, so that the
    // hand-over to a waiter is what gets tested.
    AwaitWaiters(m, 1);
    SetEvent(release);
    EXPECT_EQ(EndOf(holder), 0u);
    EXPECT_EQ(EndOf(waiter), WAIT_OBJECT_0); // it got the mutex once the holder let go
    // ... and ended owning it.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST_F(PrefixTest, KilledHolderAbandonsItsMutex) {
    for (bool waiterIsChild : {false, true}) {
        SCOPED_TRACE(waiterIsChild ? "waiter in another process" : "waiter in the killing process");
        ScopedHandle ready(CreateEventA(nullptr, FALSE, FALSE, "Telvio Ready"));
        ScopedHandle release(CreateEventA(nullptr, TRUE, FALSE, "Telvio Release"));
        ScopedHandle holder(Start("hold_mutex", "\"Telvio Killed Mutex\" \"Telvio Ready\" \"Telvio Release\""));
        ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
        ScopedHandle m(OpenMutexA(SYNCHRONIZE, FALSE, "Telvio Killed Mutex"));
        ASSERT_NE(m.get(), nullptr);

        DWORD result = 0;
        ScopedHandle waiter(waiterIsChild ? Start("wait_mutex", "\"Telvio Killed Mutex\"") : nullptr);
        std::thread local;
        if (!waiterIsChild)
            local = std::thread([&] {
                result = WaitForSingleObject(m, INFINITE);
                ReleaseMutex(m);
            });
        AwaitWaiters(m, 1);
        // The release event is not set in this test, so the holder ends by this kill, and the 9
        // becomes its exit code.
        ASSERT_TRUE(TerminateProcess(holder, 9));
        EXPECT_EQ(EndOf(holder), 9u);
        if (waiterIsChild) {
            EXPECT_EQ(EndOf(waiter), WAIT_ABANDONED);
        } else {
            local.join();
            EXPECT_EQ(result, WAIT_ABANDONED);
            // The abandoned state was reported to the thread's wait, so after its proper release
            // this wait gives the plain result.
            EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // released by that thread, free again
            EXPECT_TRUE(ReleaseMutex(m));
        }
    }
}

TEST_F(PrefixTest, EventsAndSemaphoresWorkAcrossProcesses) {
    ScopedHandle ping(CreateEventA(nullptr, FALSE, FALSE, "Telvio Ping"));
    // With a maximum count of 1, a second pong before the first was taken would make
    // ReleaseSemaphore fail and the child end with 1001.
    ScopedHandle pong(CreateSemaphoreA(nullptr, 0, 1, "Telvio Pong"));
    ScopedHandle child(Start("pong", "\"Telvio Ping\" \"Telvio Pong\""));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(SetEvent(ping));
        ASSERT_EQ(WaitForSingleObject(pong, INFINITE), WAIT_OBJECT_0);
    }
    EXPECT_EQ(EndOf(child), 0u);
    EXPECT_EQ(WaitForSingleObject(pong, 0), WAIT_TIMEOUT);
}

TEST_F(PrefixTest, ObjectsOfAnEndedProcessGoWithIt) {
    struct Case {
        const char* how;
        DWORD code;
    } cases[] = {{"return", 0}, {"ExitProcess", 4}, {"_exit", 5}, {"killed", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ScopedHandle ready(CreateEventA(nullptr, FALSE, FALSE, "Telvio Ready"));
        ScopedHandle go(CreateEventA(nullptr, TRUE, FALSE, "Telvio Go"));
        ScopedHandle child(
            Start("leave_objects", std::string("\"Telvio Left\" \"Telvio Ready\" \"Telvio Go\" ") + c.how));
        ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
        // A plain handle, because closing it at a chosen point is part of the check: the name must
        // still open before that and be gone after it.
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, "Telvio Left");
        ASSERT_NE(m, nullptr);
        // The child is still blocked on go here, so the kill settles its exit code before SetEvent
        // could let it run on.
        if (std::string(c.how) == "killed")
            TerminateProcess(child, 6);
        SetEvent(go);
        EXPECT_EQ(EndOf(child), c.code);
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
        EXPECT_TRUE(ReleaseMutex(m));
        // Only our handle kept the mutex; the event had none but the child's.
        EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Telvio Left event"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        CloseHandle(m);
        EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, "Telvio Left"), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
}

TEST_F(PrefixTest, AProcessDyingInsideTheSharedLockLeavesItUsable) {
    ScopedHandle ready(CreateEventA(nullptr, FALSE, FALSE, "Telvio Ready"));
    ScopedHandle go(CreateEventA(nullptr, TRUE, FALSE, "Telvio Go"));
    ScopedHandle child(Start("die_in_lock", "\"Telvio Dying\" \"Telvio Ready\" \"Telvio Go\""));
    ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
    ScopedHandle m(OpenMutexA(SYNCHRONIZE, FALSE, "Telvio Dying"));
    ASSERT_NE(m.get(), nullptr);
    SetEvent(go);
    EXPECT_EQ(EndOf(child), 3u);
    // A lock still held by the dead child would block the calls from here on, down to the creation
    // of a new event.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
    ScopedHandle e(CreateEventA(nullptr, FALSE, TRUE, "Telvio After"));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
}
