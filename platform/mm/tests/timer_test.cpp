// The multimedia timers in virtual time.
#include "mm/mmsystem.h"
#include "sim/clock/Scheduler.h"
#include "testing/Prefix.h"
#include "win32/clock.h"
#include "win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Runs the multimedia timer calls against a clock that the tests move by hand, so firing times can
// be compared exactly. The fixture switches to virtual time before each test; a test then sets
// timers, advances the clock and looks at what the callback or event received. The advance calls
// count in nanoseconds, and this constant turns milliseconds into them.
constexpr std::int64_t kMs = 1'000'000;

class TimerTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
    }
};

struct Ticks {
    std::vector<DWORD> at; // timeGetTime at each call
    UINT id = 0;
};

// The user value carries the address of a Ticks, so that object has to outlive the timer.
void CALLBACK Tick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* t = reinterpret_cast<Ticks*>(user);
    t->id = id;
    t->at.push_back(timeGetTime());
}

TEST_F(TimerTest, PeriodicAndOneShotEventsFireAtTheirTimes) {
    const DWORD start = timeGetTime();
    Ticks periodic, once;
    const UINT p = timeSetEvent(10, 1, &Tick, reinterpret_cast<DWORD_PTR>(&periodic), TIME_PERIODIC);
    const UINT o = timeSetEvent(25, 1, &Tick, reinterpret_cast<DWORD_PTR>(&once), TIME_ONESHOT);
    ASSERT_NE(p, 0u);
    ASSERT_NE(o, 0u);
    ASSERT_NE(p, o);
    telvio::sim::AdvanceSimulatedTimeForTesting(100 * kMs);
    ASSERT_EQ(periodic.at.size(), 10u);
    // Ten periods fit in the 100 ms: index 0 is due at 10 ms and index 9 at 100 ms, the end itself
    // included.
    for (std::size_t i = 0; i < periodic.at.size(); ++i)
        EXPECT_EQ(periodic.at[i] - start, 10 * (i + 1));
    EXPECT_EQ(periodic.id, p);
    ASSERT_EQ(once.at.size(), 1u);
    EXPECT_EQ(once.at[0] - start, 25u);
    EXPECT_EQ(timeGetTime() - start, 100u);
    // A fired one-shot is gone; a killed periodic stops.
    EXPECT_EQ(timeKillEvent(o), MMSYSERR_INVALPARAM);
    EXPECT_EQ(timeKillEvent(p), TIMERR_NOERROR);
    telvio::sim::AdvanceSimulatedTimeForTesting(100 * kMs);
    EXPECT_EQ(periodic.at.size(), 10u);
    EXPECT_EQ(timeKillEvent(p), MMSYSERR_INVALPARAM);
}

TEST_F(TimerTest, EventTimersSetTheirEvent) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const UINT id =
        timeSetEvent(40, 0, reinterpret_cast<LPTIMECALLBACK>(event), 0, TIME_ONESHOT | TIME_CALLBACK_EVENT_SET);
    ASSERT_NE(id, 0u);
    // One millisecond short of the delay the event must still be clear; the next step lands
    // exactly on 40 ms.
    telvio::sim::AdvanceSimulatedTimeForTesting(39 * kMs);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    telvio::sim::AdvanceSimulatedTimeForTesting(1 * kMs);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST_F(TimerTest, BadRequestsAreRefused) {
    Ticks t;
    EXPECT_EQ(timeSetEvent(0, 1, &Tick, reinterpret_cast<DWORD_PTR>(&t), TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, nullptr, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(1'000'001, 1, &Tick, 0, TIME_ONESHOT), 0u);
    EXPECT_EQ(timeKillEvent(12345), MMSYSERR_INVALPARAM);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    // Begin and end calls are counted per period: an end without a begin is refused, two begins
    // allow two ends, and the third end is refused again.
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
    TIMECAPS caps{};
    ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    // Two bytes cannot hold a TIMECAPS, so the size is refused.
    EXPECT_EQ(timeGetDevCaps(&caps, 2), TIMERR_NOCANDO);
}

} // namespace
