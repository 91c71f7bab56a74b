// System time, local time and file times.
//
// Wall-clock time comes from win32/clock.h, so a test that runs in virtual time also moves these. Local time
// follows the host's time zone (TZ), read afresh on every call.
#pragma once

#include "win32/types.h"

// A FILETIME counts 100-nanosecond intervals since 1601-01-01 00:00 UTC.
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);

// Fails with ERROR_INVALID_PARAMETER on a field out of range (wDayOfWeek is ignored) or a year outside
// 1601..30827.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// Fails with ERROR_INVALID_PARAMETER when the file time is 0x8000000000000000 or above.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);

// Both use the time zone's offset from UTC at the present moment (daylight saving included), not the offset
// that held at the converted time.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

// -1, 0 or 1 as the first time is earlier than, equal to or later than the second.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);
