// System time, local time and file times over the process's wall clock.
#include "win32/datetime.h"

#include "win32/clock.h"
#include "win32/errors.h"

#include <cstdint>
#include <ctime>

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;              // FILETIME ticks of 100 ns
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000; // 1970-01-01 in FILETIME ticks
constexpr std::int64_t kSecondsPerDay = 86'400;
// The same span as kUnixEpochTicks, in days: 134,774 * 86,400 * 10,000,000 =
// 116,444,736,000,000,000. The two must agree.
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;

// Rounds toward minus infinity where the plain division rounds toward zero, so moments before 1970
// fall into the right unit: FloorDiv(-1, 100) is -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so the leap day comes last and January and February belong
    // to the year before. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135,080, and
    // 4 * 146,097 + 135,080 - 719,468 = 0.
    y -= m <= 2;
    const std::int64_t era = FloorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, over the same March-based years and eras of 146,097 days. Day 0
// gives doe 135,080, yoe 369, doy 306 and mp 10, which is 1970-01-01 again.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The leap days are taken out before dividing by 365. The last term matters only on the final
    // day of an era: for doe 146,096 it makes 145,999 / 365 = 399, where 146,000 would give year
    // 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, since it indexes the table unchecked.
unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// A value with the top bit set comes out negative, which is why FileTimeToSystemTime turns such
// times away first.
std::int64_t ToTicks(const FILETIME& ft) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FromTicks(std::int64_t ticks) {
    const auto u = static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

// Breaks FILETIME ticks (non-negative) into calendar fields.
SYSTEMTIME SystemTimeFromTicks(std::int64_t ticks) {
    const std::int64_t seconds = ticks / kTicksPerSecond;
    const std::int64_t days = seconds / kSecondsPerDay;
    const std::int64_t secondOfDay = seconds % kSecondsPerDay;
    std::int64_t y;
    unsigned m, d;
    // days counts from 1601, while CivilFromDays expects days from 1970.
    CivilFromDays(days - kDaysFrom1601To1970, y, m, d);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(m);
    st.wDay = static_cast<WORD>(d);
    // Sunday is 0, hence the added 1. For 1970-01-01, (134,774 + 1) % 7 is 4, a Thursday.
    st.wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    st.wHour = static_cast<WORD>(secondOfDay / 3600);
    st.wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    st.wSecond = static_cast<WORD>(secondOfDay % 60);
    st.wMilliseconds = static_cast<WORD>(ticks % kTicksPerSecond / 10'000);
    return st;
}

// Reads the process's clock, not the system's, so every time taken from here follows virtual time
// while that is on.
std::int64_t WallTicks() {
    const std::int64_t ns = telvio::win32::clock::WallNanoseconds();
    return kUnixEpochTicks + FloorDiv(ns, 100);
}

// The host zone's offset from UTC in seconds at the given Unix time (east positive).
std::int64_t UtcOffsetSeconds(std::int64_t unixSeconds) {
    tzset(); // TZ may have changed since the last call
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    // A time that cannot be converted is treated as UTC.
    if (!localtime_r(&t, &local))
        return 0;
    return local.tm_gmtoff;
}

// This is the offset in force now. The two file time conversions apply it whatever the date of the
// file time, so a summer time converted in winter gets the winter offset, and converting there and
// back restores the value while the offset stays the same.
std::int64_t CurrentOffsetTicks() {
    return UtcOffsetSeconds(FloorDiv(WallTicks() - kUnixEpochTicks, kTicksPerSecond)) * kTicksPerSecond;
}

} // namespace

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime)
        return;
    // A clock before 1601 is shown as 1601-01-01, because SystemTimeFromTicks takes no negative
    // ticks.
    const std::int64_t ticks = WallTicks();
    *lpSystemTime = SystemTimeFromTicks(ticks < 0 ? 0 : ticks);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime)
        return;
    const std::int64_t utc = WallTicks();
    // The offset is looked up for the very instant that is shifted, so one reading of the clock
    // serves both, even next to a change of offset.
    const std::int64_t unixSeconds = FloorDiv(utc - kUnixEpochTicks, kTicksPerSecond);
    const std::int64_t local = utc + UtcOffsetSeconds(unixSeconds) * kTicksPerSecond;
    *lpSystemTime = SystemTimeFromTicks(local < 0 ? 0 : local);
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (!lpSystemTimeAsFileTime)
        return;
    const std::int64_t ticks = WallTicks();
    *lpSystemTimeAsFileTime = FromTicks(ticks < 0 ? 0 : ticks);
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    if (!lpSystemTime || !lpFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& st = *lpSystemTime;
    // The month is tested before DaysInMonth uses it, and that order must stay. Year 30827 is the
    // last whole year whose ticks fit a signed 64-bit value. wDayOfWeek is neither checked nor
    // used.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
        st.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDaysFrom1601To1970;
    const std::int64_t seconds = days * kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    *lpFileTime = FromTicks(seconds * kTicksPerSecond + st.wMilliseconds * 10'000);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    // The top bit would make the ticks negative, which SystemTimeFromTicks cannot break down.
    if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000u)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpSystemTime = SystemTimeFromTicks(ToTicks(*lpFileTime));
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    if (!lpFileTime || !lpLocalFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpLocalFileTime = FromTicks(ToTicks(*lpFileTime) + CurrentOffsetTicks());
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
    if (!lpLocalFileTime || !lpFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFileTime = FromTicks(ToTicks(*lpLocalFileTime) - CurrentOffsetTicks());
    return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
    // Compared as unsigned, so a time with the top bit set sorts after the others, not before
    // them.
    const auto a = (static_cast<std::uint64_t>(lpFileTime1->dwHighDateTime) << 32) | lpFileTime1->dwLowDateTime;
    const auto b = (static_cast<std::uint64_t>(lpFileTime2->dwHighDateTime) << 32) | lpFileTime2->dwLowDateTime;
    return a < b ? -1 : (a > b ? 1 : 0);
}
