// Conversions between UTC and local time by the time zone's rules for the converted date (daylight saving as it
// holds on that date, fractional offsets such as +05:30), unlike FileTimeToLocalFileTime, which applies the
// offset of the present moment. The zone is the host's (TZ), read afresh on every call.
#pragma once

#include "win32/types.h"

// Only the current zone is known: a zone record other than null fails with ERROR_NOT_SUPPORTED. An invalid
// time fails with ERROR_INVALID_PARAMETER.
struct _TIME_ZONE_INFORMATION;
typedef struct _TIME_ZONE_INFORMATION TIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime);
// A local time that a change to summer time skips is taken as if the clocks had not moved yet; one that the
// change back repeats is taken as its first (daylight) occurrence.
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation, const SYSTEMTIME* lpLocalTime,
                                     LPSYSTEMTIME lpUniversalTime);
