/*
 * Exercises the auto lock, critical section, mutex, semaphore, event and plain handle object on
 * real kernel objects, from one thread and across threads. Failures are checked by exception type
 * and often also by the error line in the captured debug output. The fixture clears that output
 * before each test, so a line from an earlier test cannot satisfy a check. Ownership is probed
 * from a second thread, because a mutex or critical section lets its owner in again.
 */
#include "core/Exceptions.h"
#include "threads/Win32AutoLock.h"
#include "threads/Win32CriticalSection.h"
#include "threads/Win32Event.h"
#include "threads/Win32Mutex.h"
#include "threads/Win32Semaphore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace {

// Finds the text anywhere in the output since the last clear, so a match need not come from the
// latest call.
bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

// Runs `body` on another thread and waits for it.
void OnOtherThread(const std::function<void()>& body) {
    // Joining before returning lets callers capture locals by reference and read the results
    // without a lock. An exception that escaped the body would end the process, so expected ones
    // are caught inside it.
    std::thread(body).join();
}

class SyncObjects : public ::testing::Test {
protected:
    void SetUp() override { telvio::win32::ClearDebugOutputForTesting(); }
};

} // namespace

TEST_F(SyncObjects, AutoLockOverACriticalSectionTakenTwice) {
    CWin32CriticalSection section;
    // Manual-reset events stay signalled once set: trying says that the other thread has reached
    // the lock, got that it has passed it.
    HANDLE trying = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE got = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread other;
    {
        CWin32AutoLock outer(&section);
        {
            CWin32AutoLock inner(&section); // re-entrant for this thread
            // The thread sets trying just before it asks for the section, and the 50 ms wait on
            // got then gives it time to show whether it was let in too early.
            other = std::thread([&] {
                SetEvent(trying);
                CWin32AutoLock lock(&section);
                SetEvent(got);
            });
            EXPECT_EQ(WaitForSingleObject(trying, 5000), WAIT_OBJECT_0);
        }
        // Released once of twice: still held.
        EXPECT_EQ(WaitForSingleObject(got, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    // Free after both destructors.
    EXPECT_EQ(WaitForSingleObject(got, 5000), WAIT_OBJECT_0);
    // The other thread sets got while it still holds its lock, so it must end before the events
    // are closed and the section is destroyed.
    other.join();
    CloseHandle(trying);
    CloseHandle(got);
}

TEST_F(SyncObjects, CriticalSectionAcceptsOnlyInfiniteWaits) {
    CWin32CriticalSection section;
    EXPECT_THROW(section.Wait(100), CWin32CriticalSectionException);
    EXPECT_TRUE(Traced("CWin32CriticalSection::Wait -> INFINITE time-outs only"));
    EXPECT_TRUE(section.Wait(INFINITE));
    // Balances the one successful Wait, so the section is free when it is destroyed.
    section.Release();
}

TEST_F(SyncObjects, AutoLockOverAnEventWaitsAndSwallowsTheFailedRelease) {
    CWin32Event event(false);
    // Set may run before or after the lock starts to wait: an auto-reset event stays set until a
    // wait takes it.
    std::thread setter([&] { event.Set(); });
    {
        CWin32AutoLock lock(&event); // returns once the event is set
    }
    setter.join();
    // The two lines show the inherited Release throwing, and the lock's destructor catching that
    // and tracing it instead of letting it out.
    EXPECT_TRUE(Traced("CWin32HandleSyncObject::Release -> this is not a valid call"));
    EXPECT_TRUE(Traced("CWin32AutoLock::~CWin32AutoLock -> error trying to release CWin32SynchronizationObject"));
    EXPECT_FALSE(event.Wait(0)); // auto-reset: the lock's wait took it
}

TEST_F(SyncObjects, AutoLockRefusesNull) {
    EXPECT_THROW(CWin32AutoLock{nullptr}, CWin32AutoLockException);
    EXPECT_TRUE(Traced("CWin32AutoLock::CWin32AutoLock -> NULL CWin32SynchronizationObject pointer"));
}

TEST_F(SyncObjects, AutoLockReleasesWhenTheBlockThrows) {
    CWin32Mutex mutex;
    try {
        CWin32AutoLock lock(&mutex);
        // Stack unwinding destroys the lock before the handler runs, and that gives the mutex
        // back.
        throw CDispatcherException();
    } catch (const CDispatcherException&) {
    }
    // Tried on another thread, since this one would get the mutex even if the lock had never
    // released it.
    bool free = false;
    OnOtherThread([&] {
        free = mutex.Wait(0);
        if (free)
            mutex.Release();
    });
    EXPECT_TRUE(free);
}

TEST_F(SyncObjects, MutexPollingAndOwnership) {
    CWin32Mutex mutex;
    EXPECT_TRUE(mutex.Wait(0)); // free: taken at once
    bool other = true;
    OnOtherThread([&] { other = mutex.Wait(0); });
    EXPECT_FALSE(other); // held: fails at once
    // A failed release by a thread that is not the owner changes nothing, so the owner's own
    // Release below still succeeds.
    OnOtherThread([&] { EXPECT_THROW(mutex.Release(), CWin32MutexException); });
    EXPECT_TRUE(Traced("CWin32Mutex::Release -> error occurred in ReleaseMutex"));
    mutex.Release();
    EXPECT_THROW(mutex.Release(), CWin32MutexException); // no longer the owner
}

TEST_F(SyncObjects, NamedMutexIsSharedByName) {
    CWin32Mutex first(std::string("KESTO Dispatcher Mutex"));
    // Separate handles to one kernel mutex: while this thread holds it through first, a poll
    // through second from another thread fails, and after first.Release() it succeeds.
    CWin32Mutex second(std::string("KESTO Dispatcher Mutex"));
    ASSERT_TRUE(first.Wait(0));
    bool other = true;
    OnOtherThread([&] { other = second.Wait(0); });
    EXPECT_FALSE(other);
    first.Release();
    OnOtherThread([&] {
        other = second.Wait(0);
        second.Release();
    });
    EXPECT_TRUE(other);
}

TEST_F(SyncObjects, AbandonedMutexIsReportedOnceAndFreed) {
    CWin32Mutex mutex;
    OnOtherThread([&] { ASSERT_TRUE(mutex.Wait(INFINITE)); }); // ends still holding it
    EXPECT_THROW(mutex.Wait(0), CWin32HandleSyncObjectException);
    EXPECT_TRUE(Traced("CWin32HandleSyncObject::Wait -> error occurred in WaitForSingleObject"));
    // The failed wait does not keep the mutex: another thread gets it normally.
    bool other = false;
    OnOtherThread([&] {
        other = mutex.Wait(0);
        if (other)
            mutex.Release();
    });
    EXPECT_TRUE(other);
}

TEST_F(SyncObjects, SemaphoreCountsUpToItsMaximum) {
    CWin32Semaphore semaphore(2);
    EXPECT_FALSE(semaphore.Wait(0)); // starts at zero
    // The count goes 0, 1, 2; a third Release would pass the maximum, so it fails and the count
    // stays 2. Two polls then succeed and the next finds zero.
    semaphore.Release();
    semaphore.Release();
    EXPECT_THROW(semaphore.Release(), CWin32SemaphoreException);
    EXPECT_TRUE(Traced("CWin32Semaphore::Release -> error occurred in ReleaseSemaphore"));
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_TRUE(semaphore.Wait(0));
    EXPECT_FALSE(semaphore.Wait(0));
    EXPECT_THROW(CWin32Semaphore{0}, CWin32SemaphoreException);
    EXPECT_TRUE(Traced("CWin32Semaphore::CWin32Semaphore -> could not create a semaphore"));
}

TEST_F(SyncObjects, EventSetResetPulse) {
    CWin32Event manual(std::string("TestManualEvent"), true);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0)); // manual: stays set
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));
    manual.Pulse(); // nobody waiting: nothing happens, stays reset
    EXPECT_FALSE(manual.Wait(0));
    // Opens the event that manual created under this name, so a Set through one object is seen
    // through the other.
    CWin32Event sameName(std::string("TestManualEvent"), true);
    manual.Set();
    EXPECT_TRUE(sameName.Wait(0));
    EXPECT_THROW(manual.Release(), CWin32HandleSyncObjectException);
}

TEST_F(SyncObjects, HandleObjectDuplicatesTheCallersHandle) {
    HANDLE own = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CWin32HandleSyncObject object(own);
    EXPECT_NE(object.GetHandle(), own);
    CloseHandle(own); // the object keeps its own
    // Asked at once: a handle made later (the error log's, at its first trace) may take the closed one's value.
    EXPECT_THROW(CWin32HandleSyncObject{own}, CWin32HandleSyncObjectException);
    EXPECT_TRUE(Traced("CWin32HandleSyncObject::CWin32HandleSyncObject -> couldn't duplicate handle"));
    // The event was created signalled, and the duplicate still reaches it after the caller's
    // handle is gone.
    EXPECT_TRUE(object.Wait(0));
    EXPECT_THROW(object.Release(), CWin32HandleSyncObjectException);

    EXPECT_THROW(CWin32HandleSyncObject{nullptr}, CWin32HandleSyncObjectException);
    EXPECT_TRUE(Traced("CWin32HandleSyncObject::CWin32HandleSyncObject -> trying to initialize with a NULL handle"));

    // Nothing fills in the handle here, so Wait throws before it reaches the kernel.
    CWin32HandleSyncObject empty;
    EXPECT_THROW(empty.Wait(0), CWin32HandleSyncObjectException);
    EXPECT_TRUE(Traced("CWin32HandleSyncObject::Wait -> object not created yet"));
}
