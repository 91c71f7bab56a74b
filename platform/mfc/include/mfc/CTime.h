// CTime: a moment as seconds since 1970-01-01 UTC; the components are in local time (the host's TZ).
//
// Format takes strftime-like pictures as the Microsoft run-time gives them in the "C" locale: %a %A %b %B %c
// %d %H %I %j %m %M %p %S %U %w %W %x %X %y %Y %z %Z %%, and the # flag (%#d: no leading zero; %#c, %#x: the
// long date form "Wednesday, December 16, 2026").
#pragma once

#include "mfc/CString.h"
#include "mfc/CTimeSpan.h"

#include <ctime>

class CTime {
public:
    CTime() = default;
    CTime(std::time_t time) : m_time(time) {}
    // Local time; nDST as tm_isdst (-1: the run-time decides). Components out of range (year before 1970 or
    // after 3000, month 1-12, day 1-31, hour 0-23, minute 0-59, second 0-59) throw std::invalid_argument.
    CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST = -1);
    CTime(const SYSTEMTIME& st, int nDST = -1); // local time
    CTime(const FILETIME& ft, int nDST = -1);   // UTC, as file times are

    static CTime GetCurrentTime();

    std::time_t GetTime() const { return m_time; }
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const; // 1 = Sunday
    struct tm* GetLocalTm(struct tm* ptm) const;
    struct tm* GetGmtTm(struct tm* ptm) const;
    BOOL GetAsSystemTime(SYSTEMTIME& st) const; // local time

    CString Format(LPCTSTR pFormat) const;
    CString FormatGmt(LPCTSTR pFormat) const;

    CTime operator+(CTimeSpan span) const { return CTime(m_time + span.GetTimeSpan()); }
    CTime operator-(CTimeSpan span) const { return CTime(m_time - span.GetTimeSpan()); }
    CTimeSpan operator-(CTime time) const { return CTimeSpan(m_time - time.m_time); }
    CTime& operator+=(CTimeSpan span) {
        m_time += span.GetTimeSpan();
        return *this;
    }
    CTime& operator-=(CTimeSpan span) {
        m_time -= span.GetTimeSpan();
        return *this;
    }
    bool operator==(CTime time) const { return m_time == time.m_time; }
    bool operator!=(CTime time) const { return m_time != time.m_time; }
    bool operator<(CTime time) const { return m_time < time.m_time; }
    bool operator>(CTime time) const { return m_time > time.m_time; }
    bool operator<=(CTime time) const { return m_time <= time.m_time; }
    bool operator>=(CTime time) const { return m_time >= time.m_time; }

private:
    struct tm Local() const;
    std::time_t m_time = 0;
};
