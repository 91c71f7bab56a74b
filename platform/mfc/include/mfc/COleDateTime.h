// COleDateTime: an automation date (days since 30 December 1899 as a double; the fraction is the time of day,
// also for dates before 1899, where -1.25 is 29 December 1899 06:00) with a status.
//
// Its stored form in the registry is 12 bytes: the double, then the 32-bit status; the object itself has that
// layout, so it can be written as it is. Archives hold the same 12 bytes with the status first. Components are rounded
// to whole seconds. Valid dates run from 1 January 100 to 31 December 9999; anything else leaves the status invalid.
#pragma once

#include "mfc/COleDateTimeSpan.h"
#include "mfc/CString.h"

#include "com/oleauto.h"
#include "win32/locale.h"

#include <cstddef>
#include <ctime>

// Format and parse flags, where the automation header does not have them yet.
#ifndef VAR_DATEVALUEONLY
#define VAR_DATEVALUEONLY 0x00000002
#endif
#ifndef VAR_TIMEVALUEONLY
#define VAR_TIMEVALUEONLY 0x00000001
#endif

class CArchive;

#pragma pack(push, 4)
class COleDateTime {
public:
    enum DateTimeStatus : LONG { error = -1, valid = 0, invalid = 1, null = 2 };

    COleDateTime() = default; // valid, 30 December 1899 00:00
    COleDateTime(double dtSrc) : m_dt(dtSrc) { CheckRange(); }
    COleDateTime(std::time_t timeSrc);  // the local time of that moment
    COleDateTime(const SYSTEMTIME& st); // milliseconds are dropped
    COleDateTime(const FILETIME& ft);   // UTC, shown in local time
    COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
        SetDateTime(nYear, nMonth, nDay, nHour, nMin, nSec);
    }

    // The local time now (whole seconds).
    static COleDateTime GetCurrentTime();

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    operator double() const { return m_dt; }

    // Each returns 0 when the result is valid, 1 when not (the status is invalid then).
    int SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
    int SetDate(int nYear, int nMonth, int nDay) { return SetDateTime(nYear, nMonth, nDay, 0, 0, 0); }
    int SetTime(int nHour, int nMin, int nSec) { return SetDateTime(1899, 12, 30, nHour, nMin, nSec); }

    BOOL GetAsSystemTime(SYSTEMTIME& st) const;
    // -1 when the date is not valid.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const; // 1 = Sunday
    int GetDayOfYear() const; // 1 = 1 January

    // The en-US form: "12/16/2026 6:41:46 PM"; the date alone at midnight, the time alone on 30 December 1899
    // (or as VAR_DATEVALUEONLY / VAR_TIMEVALUEONLY ask). Empty when null, "Invalid DateTime" when invalid.
    CString Format(DWORD dwFlags = 0, LCID lcid = LOCALE_USER_DEFAULT) const;
    // The strftime-like pictures of CTime::Format.
    CString Format(LPCTSTR lpszFormat) const;
    // Reads the en-US forms: "12/16/2026", "12/16/26", "2026-12-16", "December 16, 2026", "Dec 16 2026",
    // "16 December 2026" (a leading weekday is allowed), then optionally a time "18:41", "6:41:46 PM", "6 PM";
    // or a time alone (on 30 December 1899). VAR_DATEVALUEONLY drops the time, VAR_TIMEVALUEONLY the date.
    // false (and the status invalid) when the text is none of these.
    bool ParseDateTime(LPCTSTR lpszDate, DWORD dwFlags = 0, LCID lcid = LOCALE_USER_DEFAULT);

    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTimeSpan operator-(const COleDateTime& date) const;
    COleDateTime& operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }
    COleDateTime& operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }
    bool operator==(const COleDateTime& date) const { return m_status == date.m_status && m_dt == date.m_dt; }
    bool operator!=(const COleDateTime& date) const { return !(*this == date); }
    bool operator<(const COleDateTime& date) const { return Linear() < date.Linear(); }
    bool operator>(const COleDateTime& date) const { return Linear() > date.Linear(); }
    bool operator<=(const COleDateTime& date) const { return Linear() <= date.Linear(); }
    bool operator>=(const COleDateTime& date) const { return Linear() >= date.Linear(); }

    double m_dt = 0;
    DateTimeStatus m_status = valid;

private:
    // Days on a straight scale (the automation form counts the fraction of negative dates forward).
    double Linear() const;
    static double FromLinear(double linear);
    void CheckRange();
    bool Components(SYSTEMTIME& st) const;
};
#pragma pack(pop)

static_assert(sizeof(COleDateTime) == 12 && offsetof(COleDateTime, m_dt) == 0 &&
                  offsetof(COleDateTime, m_status) == 8 && sizeof(COleDateTime::DateTimeStatus) == 4,
              "the stored form of a date: the double, then the 32-bit status");

// In an archive, 12 bytes as well: the 32-bit status, then the double.
CArchive& operator<<(CArchive& ar, const COleDateTime& date);
CArchive& operator>>(CArchive& ar, COleDateTime& date);
