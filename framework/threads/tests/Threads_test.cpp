/*
 * Runs the same tests over three thread classes with a worker steered by two events, then checks a
 * thread object that was never created and a mutex left held by a finished task. The tests follow
 * the worker through its events, exit code and run count. A worker must have ended before it goes
 * out of scope, because its task uses the worker's own members.
 */
#include "core/Exceptions.h"
#include "threads/CLibThread.h"
#include "threads/MFCThread.h"
#include "threads/Win32Event.h"
#include "threads/Win32Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

bool Traced(const std::string& text) {
    return telvio::win32::DebugOutputForTesting().find("ERR: " + text) != std::string::npos;
}

// A worker whose task reports that it started, waits until it is told to end and returns its exit code.
template <class Base> class Worker : public Base {
public:
    // The count is raised before started is set, so a test that has seen started can rely on it.
    // The wait for finish is limited to 5 seconds, so a failed test cannot leave the thread
    // blocked for good.
    DWORD Task() override {
        ++runs;
        started.Set();
        finish.Wait(5000);
        return 7;
    }
    // Manual-reset, so both stay set however often they are waited on, and finish may be set
    // before the thread exists.
    CWin32Event started{true};
    CWin32Event finish{true};
    std::atomic<int> runs{0};
};

template <class Base> class ThreadVariants : public ::testing::Test {
protected:
    void SetUp() override { telvio::win32::ClearDebugOutputForTesting(); }
};

using Variants = ::testing::Types<CMFCThread, CCLibThread, CWin32Thread>;
TYPED_TEST_SUITE(ThreadVariants, Variants);

} // namespace

TYPED_TEST(ThreadVariants, RunsTaskAndReportsItsExitCode) {
    Worker<TypeParam> worker;
    worker.Create(false);
    EXPECT_NE(worker.GetThreadId(), 0u);
    ASSERT_TRUE(worker.started.Wait(5000));
    // Asked after started was seen and before finish is set, so the thread is alive and has no
    // exit code of its own yet.
    EXPECT_EQ(worker.GetExitCode(), static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_FALSE(worker.Wait(0)); // running
    worker.finish.Set();
    EXPECT_TRUE(worker.Wait(5000));
    EXPECT_EQ(worker.GetExitCode(), 7u);
    EXPECT_EQ(worker.runs.load(), 1);
}

TYPED_TEST(ThreadVariants, SuspendedThreadWaitsForResume) {
    Worker<TypeParam> worker;
    worker.Create(true);
    // The 50 ms would be time enough for a thread that was wrongly running to report itself.
    EXPECT_FALSE(worker.started.Wait(50));
    EXPECT_EQ(worker.runs.load(), 0);
    // Both calls return the suspend count from before the call. Created suspended, it is 1;
    // Suspend returns 1 and makes it 2, the first Resume returns 2 and makes it 1, the second
    // returns 1 and makes it 0, and the thread runs.
    EXPECT_EQ(worker.Suspend(), 1u);
    EXPECT_EQ(worker.Resume(), 2u);
    EXPECT_EQ(worker.Resume(), 1u);
    EXPECT_TRUE(worker.started.Wait(5000));
    worker.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(GetThreadPriority(worker.GetHandle()), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_THROW(worker.SetPriority(99), CWin32BaseThreadException);
    EXPECT_TRUE(Traced("CWin32BaseThread::SetPriority -> error occurred in SetThreadPriority"));
    worker.finish.Set();
    // The task uses the worker's own members: let it end before they are destroyed.
    EXPECT_TRUE(worker.Wait(5000));
}

TYPED_TEST(ThreadVariants, SecondCreateIsRefused) {
    Worker<TypeParam> worker;
    // Set in advance, so the task ends without waiting.
    worker.finish.Set();
    worker.Create(false);
    // EXPECT_THROW also accepts types derived from the one named, so the base exception serves all
    // the variants.
    EXPECT_THROW(worker.Create(false), CWin32BaseThreadException);
    EXPECT_TRUE(worker.Wait(5000));
    EXPECT_EQ(worker.runs.load(), 1);
}

TEST(ThreadNotCreated, OperationsFailAndTheDestructorTraces) {
    telvio::win32::ClearDebugOutputForTesting();
    {
        Worker<CCLibThread> worker;
        EXPECT_THROW(worker.Suspend(), CWin32BaseThreadException);
        EXPECT_THROW(worker.Resume(), CWin32BaseThreadException);
        EXPECT_THROW(worker.SetPriority(0), CWin32BaseThreadException);
        EXPECT_THROW(worker.GetExitCode(), CWin32BaseThreadException);
        for (const char* op : {"Suspend", "Resume", "SetPriority", "GetExitCode"})
            EXPECT_TRUE(Traced(std::string("CWin32BaseThread::") + op + " -> thread not created yet")) << op;
        // Cleared so that the comparison below sees only what the destruction traces.
        telvio::win32::ClearDebugOutputForTesting();
    }
    // Compared whole: the wait on destruction finds no handle and traces that, then the destructor
    // adds its own line.
    EXPECT_EQ(telvio::win32::DebugOutputForTesting(),
              "ERR: CWin32HandleSyncObject::Wait -> object not created yet\n"
              "ERR: CWin32BaseThread::~CWin32BaseThread -> Thread may not have terminated\n");
}

TEST(ThreadEnd, MutexHeldAtTheEndOfATaskIsAbandoned) {
    class Holder : public CWin32Thread {
    public:
        explicit Holder(HANDLE mutex) : m_mutex(mutex) {}
        // The wait's result becomes the exit code, so WAIT_OBJECT_0 there proves that the task
        // took the mutex.
        DWORD Task() override { return WaitForSingleObject(m_mutex, INFINITE); }
        HANDLE m_mutex;
    };
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    {
        Holder holder(mutex);
        holder.Create(false);
        EXPECT_TRUE(holder.Wait(5000));
        EXPECT_EQ(holder.GetExitCode(), WAIT_OBJECT_0);
    }
    // An abandoned result still makes this thread the owner, hence the ReleaseMutex that follows.
    // The raw call is used because CWin32HandleSyncObject::Wait would turn this result into an
    // exception.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}
