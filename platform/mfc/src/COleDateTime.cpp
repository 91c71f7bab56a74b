/*
 * Converts between calendar fields, text and a day count held as a double, where 0 is midnight on
 * 30 December 1899 and the fraction is the time of day. SetDateTime turns checked fields into that
 * number and serves both the constructors and ParseDateTime; Components is the way back, used by
 * the getters and Format. Before the zero date the stored fraction still counts forward from
 * midnight, so the number is not linear there, and arithmetic has to go through Linear and
 * FromLinear. m_status travels with the number and decides whether it means anything.
 */
#include "mfc/COleDateTime.h"

#include "mfc/CArchive.h"

#include "TimeFormat.h"

#include <windows.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double kMinDate = -657434.0;        // 1 January 100
constexpr double kMaxDate = 2958465.99999999; // 31 December 9999, the last second
constexpr LONGLONG kSecondsPerDay = 86400;
const char* const kMonthNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};
const char* const kDayNames[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// Days from 1970-01-01 in the proleptic Gregorian calendar.
LONGLONG DaysFromCivil(LONGLONG y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end and keeps month lengths
    // regular. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
    // + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to land in the era
    // below.
    const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<LONGLONG>(doe) - 719468;
}

// Exact inverse of DaysFromCivil. Day 0 gives era 4, yoe 369, doy 306 and mp 10, which is January;
// January and February then add one to the March-based year, giving 1970.
void CivilFromDays(LONGLONG z, int& year, int& month, int& day) {
    z += 719468;
    const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<LONGLONG>(yoe) + era * 400 + (month <= 2));
}

// Day number of the zero date, -25569. Adding it turns a stored day count into days from 1970,
// subtracting it does the reverse.
const LONGLONG kEpoch1899 = DaysFromCivil(1899, 12, 30);

// The month indexes the table, so it must already be 1 to 12. Century years are leap only when
// divisible by 400: February has 28 days in 1900 and 29 in 2000.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::tm ToTm(const SYSTEMTIME& st) {
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_wday = st.wDayOfWeek;
    // Zero-based, as std::tm wants it: 1 January gives 0. GetDayOfYear adds the one back.
    tm.tm_yday = static_cast<int>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(st.wYear, 1, 1));
    // A negative value says that it is not known whether daylight saving time applies.
    tm.tm_isdst = -1;
    return tm;
}

// A small scanner over the text to parse.
class Scanner {
public:
    explicit Scanner(const char* text) : p_(text) {}
    void SkipBlanks() {
        while (*p_ == ' ' || *p_ == '\t')
            ++p_;
    }
    bool AtEnd() {
        SkipBlanks();
        return *p_ == '\0';
    }
    bool Number(int& value, int& digits) {
        SkipBlanks();
        value = 0;
        digits = 0;
        // Nine digits is the most that surely fits an int. The rest of a longer run stays unread
        // and makes a later step fail.
        while (std::isdigit(static_cast<unsigned char>(*p_)) && digits < 9) {
            value = value * 10 + (*p_++ - '0');
            ++digits;
        }
        return digits > 0;
    }
    bool Char(char c) {
        SkipBlanks();
        if (*p_ != c)
            return false;
        ++p_;
        return true;
    }
    std::string Word() {
        SkipBlanks();
        std::string word;
        while (std::isalpha(static_cast<unsigned char>(*p_)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(*p_++)));
        return word;
    }
    char Peek() {
        SkipBlanks();
        return *p_;
    }
    const char* Mark() const { return p_; }
    void Reset(const char* mark) { p_ = mark; }

private:
    const char* p_;
};

// 1-12 for a month name or its first three (or more) letters, else 0.
int MonthFromWord(const std::string& word) {
    if (word.size() < 3)
        return 0;
    for (int i = 0; i < 12; ++i) {
        // Comparing over the length of the word accepts any prefix from three letters up: "sept"
        // gives 9. A word longer than the name, such as "mayor", fails at the name's terminating
        // zero.
        if (std::strncmp(kMonthNames[i], word.c_str(), word.size()) == 0)
            return i + 1;
    }
    return 0;
}

bool IsDayName(const std::string& word) {
    if (word.size() < 3)
        return false;
    for (const char* name : kDayNames) {
        if (std::strncmp(name, word.c_str(), word.size()) == 0)
            return true;
    }
    return false;
}

// Goes by the digits typed, not the value: "29" becomes 2029 and "30" becomes 1930, while "0029"
// stays 29 and is later refused by SetDateTime.
int FullYear(int year, int digits) {
    if (digits > 2)
        return year;
    return year < 30 ? 2000 + year : 1900 + year; // the automation rule for two-digit years
}

// Reads a date and leaves the scanner just behind it, so a time may follow. Only the form is
// checked here; ranges are left to SetDateTime. On failure the outputs may already be overwritten.
bool ParseDate(Scanner& s, int& year, int& month, int& day) {
    const char* start = s.Mark();
    std::string word = s.Word();
    // A leading weekday is skipped without being checked against the date. The start mark moves
    // past it, so that the reset below does not return to the weekday.
    if (IsDayName(word)) {
        s.Char(',');
        start = s.Mark();
        word = s.Word();
    }
    int a = 0, b = 0, c = 0, da = 0, db = 0, dc = 0;
    if (!word.empty()) { // "December 16, 2026", "Dec 16 2026"
        month = MonthFromWord(word);
        if (!month || !s.Number(day, db))
            return false;
        s.Char(',');
        if (!s.Number(year, dc))
            return false;
        year = FullYear(year, dc);
        return true;
    }
    s.Reset(start);
    if (!s.Number(a, da))
        return false;
    const char separator = s.Peek();
    if (separator == '-' || separator == '/') {
        s.Char(separator);
        // Both separators must be the same character, so "2026-12/16" is refused.
        if (!s.Number(b, db) || !s.Char(separator) || !s.Number(c, dc))
            return false;
        // Four leading digits mean year first. Otherwise only slashes are accepted, read as
        // month/day/year; "12-16-2026" is refused.
        if (da == 4) { // 2026-12-16, 2026/12/16
            year = a, month = b, day = c;
        } else if (separator == '/') { // 12/16/2026
            month = a, day = b, year = FullYear(c, dc);
        } else {
            return false;
        }
        return true;
    }
    // "16 December 2026"
    word = s.Word();
    month = MonthFromWord(word);
    if (!month || !s.Number(year, dc))
        return false;
    day = a;
    year = FullYear(year, dc);
    return true;
}

// Accepts "14:30", "14:30:05", "2:30 pm" and "2 pm". Minutes and seconds need exactly two digits,
// and the range test at the end needs only upper bounds because Number cannot produce a negative.
bool ParseTime(Scanner& s, int& hour, int& minute, int& second) {
    int digits = 0;
    minute = second = 0;
    if (!s.Number(hour, digits) || digits > 2)
        return false;
    bool hasMinutes = false;
    if (s.Char(':')) {
        if (!s.Number(minute, digits) || digits != 2)
            return false;
        hasMinutes = true;
        if (s.Char(':') && (!s.Number(second, digits) || digits != 2))
            return false;
    }
    const char* mark = s.Mark();
    const std::string word = s.Word();
    if (word == "am" || word == "a" || word == "pm" || word == "p") {
        if (hour < 1 || hour > 12)
            return false;
        // The remainder turns 12 into 0 before the afternoon offset is added: 12 am gives 0, 12 pm
        // gives 12 and 3 pm gives 15.
        hour = hour % 12 + (word[0] == 'p' ? 12 : 0);
    } else {
        // The word was not a day-half marker, so it is put back; the caller's end-of-text test
        // then refuses it.
        s.Reset(mark);
        if (!hasMinutes)
            return false; // a bare number is no time
    }
    return hour <= 23 && minute <= 59 && second <= 59;
}

} // namespace

COleDateTime::COleDateTime(std::time_t timeSrc) {
    std::tm tm{};
    // localtime_r is not required to read the time zone setting itself, so it is loaded first.
    tzset();
    if (!localtime_r(&timeSrc, &tm)) {
        m_status = invalid;
        return;
    }
    SetDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

COleDateTime::COleDateTime(const SYSTEMTIME& st) {
    SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

COleDateTime::COleDateTime(const FILETIME& ft) {
    FILETIME local{};
    SYSTEMTIME st{};
    // A FILETIME counts in UTC, so it is moved to local time before being split into fields.
    if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) {
        m_status = invalid;
        return;
    }
    SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

COleDateTime COleDateTime::GetCurrentTime() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return COleDateTime(st);
}

void COleDateTime::CheckRange() {
    // Written as a negated test because comparisons with NaN are false; testing for "below or
    // above" would let NaN pass as valid.
    if (!(m_dt >= kMinDate && m_dt <= kMaxDate)) // NaN too
        m_status = invalid;
}

// Returns 0 on success and 1 on refusal, which also zeroes the value and marks it invalid. The
// month test precedes DaysInMonth in the condition, so the table is not indexed out of range.
int COleDateTime::SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    if (nYear < 100 || nYear > 9999 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > DaysInMonth(nYear, nMonth) ||
        nHour < 0 || nHour > 23 || nMin < 0 || nMin > 59 || nSec < 0 || nSec > 59) {
        m_dt = 0;
        m_status = invalid;
        return 1;
    }
    const double days = static_cast<double>(
        DaysFromCivil(nYear, static_cast<unsigned>(nMonth), static_cast<unsigned>(nDay)) - kEpoch1899);
    const double time = ((nHour * 60.0 + nMin) * 60.0 + nSec) / 86400.0;
    // Before the zero date the time is subtracted, so that the whole part still names the day: 29
    // December 1899 06:00 has days -1 and time 0.25 and is stored as -1.25.
    m_dt = days >= 0 ? days + time : days - time;
    m_status = valid;
    return 0;
}

// Turns the stored form into a true time line: -1.25 becomes -1 + 0.25 = -0.75, three quarters of
// a day before zero.
double COleDateTime::Linear() const {
    const double whole = std::trunc(m_dt);
    return whole + std::fabs(m_dt - whole);
}

// Undoes Linear: -0.75 has floor -1 and time 0.25, giving -1.25. From zero upwards both forms are
// the same.
double COleDateTime::FromLinear(double linear) {
    const double day = std::floor(linear);
    const double time = linear - day;
    return day >= 0 ? linear : day - time;
}

bool COleDateTime::Components(SYSTEMTIME& st) const {
    if (m_status != valid)
        return false;
    // Rounding to whole seconds before splitting absorbs the error of binary fractions and lets a
    // carry reach the minutes, hours and day together.
    const LONGLONG total = std::llround(Linear() * kSecondsPerDay);
    LONGLONG days = total / kSecondsPerDay;
    LONGLONG seconds = total % kSecondsPerDay;
    // The remainder of a negative total is negative, so one day is borrowed. -0.75 days is -64800
    // seconds, which becomes 21600 on day -1: 29 December, 06:00.
    if (seconds < 0) {
        seconds += kSecondsPerDay;
        --days;
    }
    int year = 0, month = 0, day = 0;
    CivilFromDays(days + kEpoch1899, year, month, day);
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    // The first remainder may be negative for days before 1970, so 7 is added before the final
    // one. The zero date gives -5, then 6, a Saturday.
    st.wDayOfWeek = static_cast<WORD>(((days + kEpoch1899) % 7 + 7 + 4) % 7); // 1970-01-01 was a Thursday
    st.wHour = static_cast<WORD>(seconds / 3600);
    st.wMinute = static_cast<WORD>(seconds / 60 % 60);
    st.wSecond = static_cast<WORD>(seconds % 60);
    st.wMilliseconds = 0;
    return true;
}

BOOL COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const {
    return Components(st) ? TRUE : FALSE;
}

// The field getters return -1 unless the status is valid, so the result must be tested before use.
int COleDateTime::GetYear() const {
    SYSTEMTIME st{};
    return Components(st) ? st.wYear : -1;
}
int COleDateTime::GetMonth() const {
    SYSTEMTIME st{};
    return Components(st) ? st.wMonth : -1;
}
int COleDateTime::GetDay() const {
    SYSTEMTIME st{};
    return Components(st) ? st.wDay : -1;
}
int COleDateTime::GetHour() const {
    SYSTEMTIME st{};
    return Components(st) ? st.wHour : -1;
}
int COleDateTime::GetMinute() const {
    SYSTEMTIME st{};
    return Components(st) ? st.wMinute : -1;
}
int COleDateTime::GetSecond() const {
    SYSTEMTIME st{};
    return Components(st) ? st.wSecond : -1;
}
int COleDateTime::GetDayOfWeek() const {
    SYSTEMTIME st{};
    // Shifts the Sunday-is-0 numbering of SYSTEMTIME to Sunday is 1.
    return Components(st) ? st.wDayOfWeek + 1 : -1;
}
int COleDateTime::GetDayOfYear() const {
    SYSTEMTIME st{};
    return Components(st) ? ToTm(st).tm_yday + 1 : -1;
}

// Uses a fixed month/day/year and 12-hour layout; the locale argument is ignored. A null value
// gives an empty string and an invalid one a fixed message.
CString COleDateTime::Format(DWORD dwFlags, LCID) const {
    if (m_status == null)
        return CString();
    SYSTEMTIME st{};
    if (!Components(st))
        return CString("Invalid DateTime");
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%u/%u/%u", st.wMonth, st.wDay, st.wYear);
    std::snprintf(time, sizeof time, "%u:%02u:%02u %s", st.wHour % 12 == 0 ? 12u : st.wHour % 12u, st.wMinute,
                  st.wSecond, st.wHour < 12 ? "AM" : "PM");
    // The zero date stands for "no date", so such a value prints as a time alone. As this is
    // tested before noTime, the value 0 prints as "12:00:00 AM".
    const bool noDate = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
    const bool noTime = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
    if (dwFlags & VAR_DATEVALUEONLY)
        return CString(date);
    if ((dwFlags & VAR_TIMEVALUEONLY) || noDate)
        return CString(time);
    if (noTime)
        return CString(date);
    return CString(date) + " " + time;
}

CString COleDateTime::Format(LPCTSTR lpszFormat) const {
    if (m_status == null)
        return CString();
    SYSTEMTIME st{};
    if (!Components(st))
        return CString("Invalid DateTime");
    return CString(telvio::mfc::FormatTm(lpszFormat, ToTm(st), std::string()).c_str());
}

// Tries a date with an optional time first, then a time alone. Fields that are not given keep the
// zero date or midnight, and any failure leaves the value at 0 and invalid.
bool COleDateTime::ParseDateTime(LPCTSTR lpszDate, DWORD dwFlags, LCID) {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    bool ok = lpszDate != nullptr;
    if (ok) {
        Scanner s(lpszDate);
        const char* start = s.Mark();
        if (ParseDate(s, year, month, day)) {
            const char* mark = s.Mark();
            if (!s.AtEnd()) {
                s.Reset(mark);
                // Allows the ISO form "2026-12-16T14:30:00". Without a T the call consumes only
                // blanks, so its result can be ignored.
                s.Char('T');
                ok = ParseTime(s, hour, minute, second) && s.AtEnd();
            }
        } else {
            s.Reset(start);
            // The failed date attempt may have changed these: for "12:30" it sets month to 0 while
            // looking for a month name.
            year = 1899, month = 12, day = 30;
            ok = ParseTime(s, hour, minute, second) && s.AtEnd();
        }
    }
    // The flags drop a part only after the whole text has parsed, so a malformed time fails even
    // when just the date is wanted.
    if (ok && (dwFlags & VAR_DATEVALUEONLY))
        hour = minute = second = 0;
    if (ok && (dwFlags & VAR_TIMEVALUEONLY))
        year = 1899, month = 12, day = 30;
    if (!ok || SetDateTime(year, month, day, hour, minute, second) != 0) {
        m_dt = 0;
        m_status = invalid;
        return false;
    }
    return true;
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
    COleDateTime result;
    if (m_status != valid || span.m_status != COleDateTimeSpan::valid) {
        // Null takes precedence over invalid when either operand is not valid.
        result.m_status = m_status == null || span.m_status == COleDateTimeSpan::null ? null : invalid;
        return result;
    }
    // Adding to the stored number would go wrong before the zero date. For -1.25 plus half a day,
    // Linear gives -0.75, the sum is -0.25 and FromLinear stores -1.75: 29 December, 18:00.
    result.m_dt = FromLinear(Linear() + span.m_span);
    result.CheckRange();
    return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const {
    return *this + (-span);
}

COleDateTimeSpan COleDateTime::operator-(const COleDateTime& date) const {
    // Taking the difference on the linear scale gives true elapsed time: 0.25 minus -1.25 is 0.25
    // + 0.75 = 1 day, where the stored numbers differ by 1.5.
    COleDateTimeSpan span(Linear() - date.Linear());
    if (m_status != valid || date.m_status != valid)
        span.m_status = m_status == null || date.m_status == null ? COleDateTimeSpan::null : COleDateTimeSpan::invalid;
    return span;
}

// Status goes first, as a LONG, then the number; the reading operator depends on this order and
// these widths.
CArchive& operator<<(CArchive& ar, const COleDateTime& date) {
    return ar << static_cast<LONG>(date.m_status) << date.m_dt;
}

CArchive& operator>>(CArchive& ar, COleDateTime& date) {
    LONG status = 0;
    double dt = 0;
    ar >> status >> dt;
    date.m_dt = dt;
    // A stored status outside the enumeration's range is read as invalid rather than cast to a
    // value the enum does not have.
    date.m_status = status >= COleDateTime::valid && status <= COleDateTime::null
                        ? static_cast<COleDateTime::DateTimeStatus>(status)
                        : COleDateTime::invalid;
    return ar;
}
