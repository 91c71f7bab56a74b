/*
 * Keeps a moment as whole seconds since 1970 in m_time and turns it into calendar fields,
 * structures and text. The constructors reduce local components or a Windows file time to that one
 * number. The local getters go through Local, which converts afresh on each call, so a change of
 * the host's time zone shows in the next result.
 */
#include "mfc/CTime.h"

#include "TimeFormat.h"

#include "win32/clock.h"

#include <stdexcept>

namespace {

std::string ZoneName(const std::tm& tm) {
    char name[64];
    // strftime returns 0 when the zone has no name or the name does not fit, and the buffer must
    // not be read then.
    return std::strftime(name, sizeof name, "%Z", &tm) ? std::string(name) : std::string();
}

} // namespace

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec, int nDST) {
    if (nYear < 1970 || nYear > 3000 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nHour < 0 || nHour > 23 ||
        nMin < 0 || nMin > 59 || nSec < 0 || nSec > 59)
        throw std::invalid_argument("CTime component out of range");
    std::tm tm{};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMin;
    tm.tm_sec = nSec;
    // A negative nDST lets mktime work out whether summer time applies; zero or a positive value
    // states it.
    tm.tm_isdst = nDST;
    tzset(); // the host's zone may have changed since the last call
    m_time = std::mktime(&tm);
}

CTime::CTime(const SYSTEMTIME& st, int nDST)
    : CTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, nDST) {}

CTime::CTime(const FILETIME& ft, int) {
    // FILETIME counts 100-nanosecond ticks from 1601. For example, 116444736000000000 ticks are
    // 11644473600 seconds, and taking off the difference leaves 0, the start of 1970. Fractions of
    // a second are dropped.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    constexpr LONGLONG kEpochDifference = 11644473600LL; // seconds from 1601 to 1970
    m_time = static_cast<std::time_t>(static_cast<LONGLONG>(ticks / 10000000) - kEpochDifference);
}

CTime CTime::GetCurrentTime() {
    return CTime(static_cast<std::time_t>(telvio::win32::clock::WallNanoseconds() / 1000000000));
}

std::tm CTime::Local() const {
    std::tm tm{};
    // localtime_r is not required to reread the zone settings itself, so tzset comes first.
    tzset();
    localtime_r(&m_time, &tm);
    return tm;
}

int CTime::GetYear() const {
    return Local().tm_year + 1900;
}
int CTime::GetMonth() const {
    return Local().tm_mon + 1;
}
int CTime::GetDay() const {
    return Local().tm_mday;
}
int CTime::GetHour() const {
    return Local().tm_hour;
}
int CTime::GetMinute() const {
    return Local().tm_min;
}
int CTime::GetSecond() const {
    return Local().tm_sec;
}
int CTime::GetDayOfWeek() const {
    return Local().tm_wday + 1;
}

struct tm* CTime::GetLocalTm(struct tm* ptm) const {
    if (!ptm)
        return nullptr;
    *ptm = Local();
    return ptm;
}

struct tm* CTime::GetGmtTm(struct tm* ptm) const {
    return ptm ? gmtime_r(&m_time, ptm) : nullptr;
}

BOOL CTime::GetAsSystemTime(SYSTEMTIME& st) const {
    const std::tm tm = Local();
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    // SYSTEMTIME counts Sunday as 0, just as tm_wday does, while GetDayOfWeek reports it as 1.
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = 0;
    return TRUE;
}

CString CTime::Format(LPCTSTR pFormat) const {
    const std::tm tm = Local();
    return CString(telvio::mfc::FormatTm(pFormat, tm, ZoneName(tm)).c_str());
}

CString CTime::FormatGmt(LPCTSTR pFormat) const {
    std::tm tm{};
    gmtime_r(&m_time, &tm);
    return CString(telvio::mfc::FormatTm(pFormat, tm, "UTC").c_str());
}
