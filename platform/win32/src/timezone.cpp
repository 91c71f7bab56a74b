// Date-specific time-zone conversions over the C library's zone database.
#include "win32/timezone.h"

#include "win32/datetime.h"
#include "win32/errors.h"

#include <ctime>
#include <initializer_list>

namespace {

// Converts a date and time between UTC and local time by way of a time_t, so the offset is the one
// the zone rules give for that date. Both public functions first run Check, then build a tm from
// the input, turn it into a time_t, break that down for the other side and store it with FromTm.
// Milliseconds bypass the time_t, which counts whole seconds, and are carried over from the input.
// The output is written only as the last step, so a failed call leaves it untouched.
bool Valid(const SYSTEMTIME& st) {
    FILETIME ft;
    return SystemTimeToFileTime(&st, &ft) != FALSE;
}

void FromTm(const std::tm& tm, WORD milliseconds, SYSTEMTIME& st) {
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = milliseconds;
}

// The weekday is left out because timegm and mktime ignore it on input. tm_isdst stays 0, which
// mktime would take as standard time, so code that passes the result to mktime sets it first.
std::tm ToTm(const SYSTEMTIME& st) {
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    return tm;
}

// A non-null zone is refused before the times are looked at: only the process's own zone is
// served.
bool Check(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* in, const SYSTEMTIME* out) {
    if (zone) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    if (!in || !out || !Valid(*in)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
    if (!Check(lpTimeZoneInformation, lpUniversalTime, lpLocalTime))
        return FALSE;
    // localtime_r need not read the TZ setting itself, so it is loaded here.
    tzset();
    std::tm utc = ToTm(*lpUniversalTime);
    const std::time_t moment = timegm(&utc);
    std::tm local{};
    if (!localtime_r(&moment, &local)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FromTm(local, lpUniversalTime->wMilliseconds, *lpLocalTime);
    return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation, const SYSTEMTIME* lpLocalTime,
                                     LPSYSTEMTIME lpUniversalTime) {
    if (!Check(lpTimeZoneInformation, lpLocalTime, lpUniversalTime))
        return FALSE;
    tzset();
    const std::tm wanted = ToTm(*lpLocalTime);
    // Try the reading as summer time first, then as standard time; keep the one that names this very wall time.
    std::time_t moment = -1;
    for (int dst : {1, 0}) {
        std::tm tm = wanted;
        tm.tm_isdst = dst;
        const std::time_t t = mktime(&tm);
        std::tm back{};
        // With the wrong tm_isdst, mktime shifts the hour, and the read-back no longer matches. In
        // the repeated autumn hour both readings match, and the summer one wins because it is
        // tried first.
        if (t != -1 && localtime_r(&t, &back) && back.tm_hour == wanted.tm_hour && back.tm_min == wanted.tm_min &&
            back.tm_mday == wanted.tm_mday && back.tm_sec == wanted.tm_sec) {
            moment = t;
            break;
        }
    }
    if (moment == -1) {
        // A skipped wall time: read it with the offset that held a few hours before the change.
        std::tm before = wanted;
        // The hour may go negative; mktime carries it into the day before.
        before.tm_hour -= 3;
        before.tm_isdst = -1;
        const std::time_t earlier = mktime(&before);
        std::tm beforeLocal{};
        if (earlier == -1 || !localtime_r(&earlier, &beforeLocal)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::tm asUtc = wanted;
        // Where 02:00 jumps to 03:00 from an offset of 3600, 02:30 becomes 01:30 UTC, which reads
        // back as 03:30 summer time.
        moment = timegm(&asUtc) - beforeLocal.tm_gmtoff;
    }
    std::tm utc{};
    if (moment == -1 || !gmtime_r(&moment, &utc)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FromTm(utc, lpLocalTime->wMilliseconds, *lpUniversalTime);
    return TRUE;
}
