// The system reference clock runs on the platform clock: in virtual time it moves, and fires its advises,
// only when the test advances time. Virtual time is for the whole process, so the clock runs in a child.
#include "DshowTest.h"

#include "testing/ChildProcess.h"
#include "win32/clock.h"
#include "win32/handles.h"
#include "win32/process.h"

using namespace dshowtest;

namespace {

// Exit code 0 when every check held, else the number of the first that failed.
TELVIO_CHILD_MAIN(virtual_clock) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    HRESULT hr = S_OK;
    CUnknown* object = CreateSystemClock(nullptr, &hr);
    IReferenceClock* clock = nullptr;
    object->NonDelegatingAddRef();
    object->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock));
    object->NonDelegatingRelease();
    int failed = 0;
    auto check = [&](bool ok, int n) {
        if (!ok && !failed)
            failed = n;
    };
    REFERENCE_TIME t0 = 0, t1 = 0;
    clock->GetTime(&t0);
    check(clock->GetTime(&t1) == S_FALSE && t1 == t0, 1); // not moved

    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 100, nullptr);
    DWORD_PTR once = 0, periodic = 0;
    check(clock->AdviseTime(t0, 100 * 10000, reinterpret_cast<HEVENT>(event), &once) == S_OK, 2);
    check(clock->AdvisePeriodic(t0 + 20 * 10000, 20 * 10000, reinterpret_cast<HSEMAPHORE>(semaphore), &periodic) ==
              S_OK,
          3);
    check(clock->AdviseTime(0, -1, reinterpret_cast<HEVENT>(event), &once) == E_INVALIDARG, 4);

    telvio::win32::clock::AdvanceVirtualTimeForTesting(50 * 1000000LL);
    check(WaitForSingleObject(event, 0) == WAIT_TIMEOUT, 5);
    clock->GetTime(&t1);
    check(t1 - t0 == 50 * 10000, 6);

    telvio::win32::clock::AdvanceVirtualTimeForTesting(60 * 1000000LL);
    // The clock's thread fires the advise once it sees the new time.
    check(WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0, 7);
    int released = 0;
    for (int i = 0; i < 5; ++i)
        if (WaitForSingleObject(semaphore, INFINITE) == WAIT_OBJECT_0)
            ++released;
    check(released == 5, 8); // 20, 40, 60, 80 and 100 ms
    check(WaitForSingleObject(semaphore, 0) == WAIT_TIMEOUT, 9);
    check(clock->Unadvise(periodic) == S_OK, 10);
    check(clock->Unadvise(periodic) == S_FALSE, 11);
    clock->Release();
    CloseHandle(event);
    CloseHandle(semaphore);
    return failed;
}

class Clock : public DshowTest {};

TEST_F(Clock, AdvisesFireWhenVirtualTimeReachesThem) {
    PROCESS_INFORMATION pi{};
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = telvio::testing::ChildCommandLine("virtual_clock");
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
}

// An advise of a time already reached is signalled by the time AdviseTime returns, and is then no longer
// pending; one of a later time is not.
TEST_F(Clock, AnAdviseAlreadyDueIsSignalledAtOnce) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    HRESULT hr = S_OK;
    CUnknown* object = CreateSystemClock(nullptr, &hr);
    Ptr<IReferenceClock> clock;
    object->NonDelegatingAddRef();
    object->NonDelegatingQueryInterface(IID_IReferenceClock, clock.vout());
    object->NonDelegatingRelease();
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    struct Case {
        REFERENCE_TIME base, stream;
        bool due;
    };
    for (const Case& c : {Case{now - 5000, 5000, true}, Case{now - 5000, 0, true}, Case{now, 1, false}}) {
        SCOPED_TRACE(c.stream);
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD_PTR cookie = 0;
        ASSERT_EQ(clock->AdviseTime(c.base, c.stream, reinterpret_cast<HEVENT>(event), &cookie), S_OK);
        EXPECT_NE(cookie, 0u);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.due ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(clock->Unadvise(cookie), c.due ? S_FALSE : S_OK);
        CloseHandle(event);
    }
}

} // namespace
