/*
 * Checks the life of a CWinThread against real threads: starting suspended or at once, the suspend
 * count, the exit code and who deletes the object. Three of the tests share a Work with
 * WorkerProc, which signals ran, waits for go and returns 42, so the test decides when the thread
 * may end. Those tests wait for the thread itself before they return, because Work lives on their
 * stack and its destructor closes both events.
 */
#include "mfc/CWinThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Work {
    // Both events are manual-reset, so a signal set before the other side starts waiting is not
    // lost.
    HANDLE ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> calls{0};
    ~Work() {
        CloseHandle(ran);
        CloseHandle(go);
    }
};

UINT WorkerProc(LPVOID parameter) {
    auto* work = static_cast<Work*>(parameter);
    ++work->calls;
    SetEvent(work->ran);
    WaitForSingleObject(work->go, 5000);
    return 42;
}

// A handle of our own to a thread whose CWinThread deletes itself.
HANDLE Duplicate(HANDLE handle) {
    HANDLE copy = nullptr;
    EXPECT_TRUE(
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    return copy;
}

} // namespace

TEST(CWinThread, SuspendedThreadRunsAfterResumeAndDeletesItself) {
    Work work;
    CWinThread* thread = AfxBeginThread(WorkerProc, &work, THREAD_PRIORITY_ABOVE_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->m_bAutoDelete);
    EXPECT_NE(thread->m_nThreadID, 0u);
    EXPECT_EQ(thread->GetThreadPriority(), THREAD_PRIORITY_ABOVE_NORMAL);
    // Duplicated while the thread is still suspended: after the last resume the object, and
    // m_hThread with it, may already be gone.
    HANDLE handle = Duplicate(thread->m_hThread);

    EXPECT_EQ(WaitForSingleObject(work.ran, 50), static_cast<DWORD>(WAIT_TIMEOUT)); // still suspended
    // Both calls return the previous suspend count: 1 from creation, raised to 2, then resumed to
    // 1 and to 0, where the thread runs.
    EXPECT_EQ(thread->SuspendThread(), 1u);
    EXPECT_EQ(thread->ResumeThread(), 2u);
    EXPECT_EQ(thread->ResumeThread(), 1u); // from here on the object may delete itself
    ASSERT_EQ(WaitForSingleObject(work.ran, 5000), WAIT_OBJECT_0);
    SetEvent(work.go);
    ASSERT_EQ(WaitForSingleObject(handle, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(work.calls.load(), 1);
    CloseHandle(handle);
}

TEST(CWinThread, WithoutAutoDeleteTheOwnerKeepsTheObject) {
    Work work;
    CWinThread* thread = AfxBeginThread(WorkerProc, &work, THREAD_PRIORITY_NORMAL, 64 * 1024, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    // Cleared before the resume, or the thread could finish and delete the object the test still
    // uses.
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    SetEvent(work.go);
    ASSERT_EQ(WaitForSingleObject(*thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    EXPECT_EQ(code, 42u);
    delete thread;
}

TEST(CWinThread, RunningThreadStartsAtOnce) {
    // The thread may still be inside SetEvent when the test ends: the event outlives the test.
    static HANDLE ran = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CWinThread* thread =
        AfxBeginThread([](LPVOID event) -> UINT { return SetEvent(static_cast<HANDLE>(event)) ? 0 : 1; }, ran);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(ran, 5000), WAIT_OBJECT_0);
}

TEST(CWinThread, CreateThreadOnlyOnce) {
    Work work;
    SetEvent(work.go);
    CWinThread thread(WorkerProc, &work);
    thread.m_bAutoDelete = FALSE; // on the stack
    ASSERT_TRUE(thread.CreateThread());
    // The refused second call must not start another worker, which the count of 1 below confirms.
    EXPECT_FALSE(thread.CreateThread());
    EXPECT_EQ(WaitForSingleObject(thread.m_hThread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(work.calls.load(), 1);
}
