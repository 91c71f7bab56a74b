// Date and time formatting with the one locale there is: English (United States).
//
// Long date "dddd, MMMM d, yyyy", short date "M/d/yyyy", year-month "MMMM yyyy", time "h:mm:ss tt". User
// overrides do not exist, so the results are the same on every machine.
#pragma once

#include "win32/types.h"

typedef DWORD LCID;

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_SYS_DEFAULT 0x02
#define SUBLANG_ENGLISH_US 0x01
#define SORT_DEFAULT 0x0
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#define MAKELCID(lgid, srtid)                                                                                          \
    (static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(srtid)) << 16) |                                         \
                        static_cast<DWORD>(static_cast<WORD>(lgid))))

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007f

#define LOCALE_NOUSEROVERRIDE 0x80000000
#define LOCALE_USE_CP_ACP 0x40000000

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002
#define DATE_YEARMONTH 0x00000008

#define TIME_NOMINUTESORSECONDS 0x00000001
#define TIME_NOSECONDS 0x00000002
#define TIME_NOTIMEMARKER 0x00000004
#define TIME_FORCE24HOURFORMAT 0x00000008

// Formats a date (the current local date when lpDate is null) with the picture lpFormat, or with the locale's
// form that dwFlags selects when lpFormat is null. Pictures: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, g gg,
// text in single quotes ('' is a quote); every other character stands for itself.
// cchDate 0 returns the size needed (terminator included) and writes nothing. Returns the characters written,
// terminator included, or 0 with GetLastError: ERROR_INSUFFICIENT_BUFFER (buffer too small, left unchanged),
// ERROR_INVALID_FLAGS (a picture together with a form flag, or two form flags), ERROR_INVALID_PARAMETER (a
// locale other than en-US, an invalid date, a negative size or a null buffer with a size).
int GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr, int cchDate);

// Formats a time (the current local time when lpTime is null) like GetDateFormatA. Pictures: h hh (12-hour),
// H HH (24-hour), m mm, s ss, t tt ("A"/"P", "AM"/"PM"). TIME_FORCE24HOURFORMAT shows h and hh as 24-hour
// hours; TIME_NOMINUTESORSECONDS, TIME_NOSECONDS and TIME_NOTIMEMARKER drop those fields with the separator
// text before them. Only the time fields of lpTime are checked.
int GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr, int cchTime);

inline int GetDateFormat(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat, LPSTR lpDateStr,
                         int cchDate) {
    return GetDateFormatA(Locale, dwFlags, lpDate, lpFormat, lpDateStr, cchDate);
}
inline int GetTimeFormat(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat, LPSTR lpTimeStr,
                         int cchTime) {
    return GetTimeFormatA(Locale, dwFlags, lpTime, lpFormat, lpTimeStr, cchTime);
}
