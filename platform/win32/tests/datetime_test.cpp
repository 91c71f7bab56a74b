/*
 * Checks the Windows date and time calls against a virtual clock and chosen TZ values, so the
 * expected fields do not depend on when or where the tests run. The clock counts nanoseconds from
 * 1970, while FILETIME counts 100 ns ticks from 1601. Both settings belong to the process, so a
 * test that reads the current time sets them itself.
 */
#include "win32/clock.h"
#include "win32/datetime.h"
#include "win32/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// 2024-03-05 14:07:09.250 UTC, a Tuesday.
constexpr std::int64_t kStart = 1'709'647'629 * kSecond + 250'000'000;

// tzset makes the C library take up the new TZ value, so a test can change zones while it runs.
void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    st.wMilliseconds = ms;
    return st;
}

// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
ULONGLONG Ticks(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

} // namespace

TEST(DateTime, SystemAndLocalTimeFollowTheVirtualClock) {
    UseZone("UTC");
    telvio::win32::clock::EnableVirtualTimeForTesting(kStart);
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 5);
    EXPECT_EQ(st.wDayOfWeek, 2);
    EXPECT_EQ(st.wHour, 14);
    EXPECT_EQ(st.wMinute, 7);
    EXPECT_EQ(st.wSecond, 9);
    EXPECT_EQ(st.wMilliseconds, 250);

    // 14:07 plus 10 hours is 00:07 on the next day, so the day, the weekday and the hour all have
    // to carry.
    telvio::win32::clock::AdvanceVirtualTimeForTesting(10 * 3600 * kSecond); // past midnight
    GetLocalTime(&st);
    EXPECT_EQ(st.wDay, 6);
    EXPECT_EQ(st.wDayOfWeek, 3);
    EXPECT_EQ(st.wHour, 0);
    EXPECT_EQ(st.wMinute, 7);
}

TEST(DateTime, LocalTimeUsesTheHostTimeZone) {
    telvio::win32::clock::EnableVirtualTimeForTesting(kStart);
    UseZone("EST5EDT,M3.2.0,M11.1.0"); // March 5 is standard time: UTC-5
    SYSTEMTIME st;
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 9);
    FILETIME utc, local, back;
    GetSystemTimeAsFileTime(&utc);
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // Local time is behind UTC here, so the difference is positive: 5 hours are 18,000 seconds of
    // 10,000,000 ticks.
    EXPECT_EQ(Ticks(utc) - Ticks(local), 5ull * 3600 * 10'000'000);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Ticks(back), Ticks(utc));
    // A zone east of UTC, changed while the process runs.
    UseZone("JST-9");
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 23);
}

TEST(DateTime, FileTimeRoundTripsAndKnownValues) {
    struct Case {
        SYSTEMTIME st;
        ULONGLONG ticks;
    };
    // The ticks of 1970 are the 11,644,473,600 seconds between the two epochs times 10,000,000.
    // One millisecond is 10,000 ticks, which is the tail of the row for 2000, a leap year although
    // it is divisible by 100.
    const Case cases[] = {
        {Make(1601, 1, 1), 0},
        {Make(1970, 1, 1), 116'444'736'000'000'000ull},
        {Make(2000, 2, 29, 12, 0, 0, 1), 125'962'992'000'010'000ull},
        {Make(2024, 3, 5, 14, 7, 9, 250), 133'541'212'292'500'000ull},
    };
    for (const Case& c : cases) {
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
        EXPECT_EQ(Ticks(ft), c.ticks) << c.st.wYear;
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        EXPECT_EQ(back.wYear, c.st.wYear);
        EXPECT_EQ(back.wMonth, c.st.wMonth);
        EXPECT_EQ(back.wDay, c.st.wDay);
        EXPECT_EQ(back.wHour, c.st.wHour);
        EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    }
    FILETIME ft;
    SYSTEMTIME back;
    // Make leaves wDayOfWeek at 0, so the 1 found below has to come from the conversion.
    const SYSTEMTIME monday = Make(1601, 1, 1);
    SystemTimeToFileTime(&monday, &ft);
    FileTimeToSystemTime(&ft, &back);
    EXPECT_EQ(back.wDayOfWeek, 1);
}

TEST(DateTime, InvalidFieldsAreRefused) {
    const SYSTEMTIME bad[] = {Make(1600, 12, 31),      Make(2023, 2, 29),          Make(2024, 13, 1),
                              Make(2024, 4, 31),       Make(2024, 1, 0),           Make(2024, 1, 1, 24),
                              Make(2024, 1, 1, 0, 60), Make(2024, 1, 1, 0, 0, 60), Make(2024, 1, 1, 0, 0, 0, 1000)};
    for (const SYSTEMTIME& st : bad) {
        FILETIME ft{};
        // Cleared first, so that an error left by the previous case cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // The top bit of the high word makes this 2^63 ticks, one more than a signed 64-bit count can
    // hold.
    const FILETIME tooLarge{0, 0x80000000u};
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
}

TEST(DateTime, CompareFileTimeOrdersByBothWords) {
    // The values are one tick apart, 0x1FFFFFFFF and 0x200000000. Comparing the low words first
    // would give the opposite order.
    const FILETIME a{0xFFFFFFFFu, 1}, b{0, 2};
    EXPECT_EQ(CompareFileTime(&a, &b), -1);
    EXPECT_EQ(CompareFileTime(&b, &a), 1);
    EXPECT_EQ(CompareFileTime(&a, &a), 0);
}
