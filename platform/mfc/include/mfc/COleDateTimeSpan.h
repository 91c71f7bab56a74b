// COleDateTimeSpan: a span of days as a double (the fraction is part of a day), with a status.
#pragma once

#include "mfc/CString.h"

#include <cmath>

// Holds a length of time as one double counted in days, next to a status that tells whether the
// number means anything. Setting from parts and arithmetic work on the double alone, while the
// part getters first round it to whole seconds through one shared helper. The binary and unary
// operators pass their result through Combine, which carries a bad status forward.
class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus : LONG { valid = 0, invalid = 1, null = 2 };

    COleDateTimeSpan() = default;
    COleDateTimeSpan(double dblSpanSrc) : m_span(dblSpanSrc) {}
    COleDateTimeSpan(LONG lDays, int nHours, int nMins, int nSecs) { SetDateTimeSpan(lDays, nHours, nMins, nSecs); }

    DateTimeSpanStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeSpanStatus status) { m_status = status; }
    // The 60.0 factors keep the sum in double, and parts may exceed their usual range or differ in
    // sign: 0 days 36 hours gives 1.5, -1 day 6 hours gives -0.75.
    void SetDateTimeSpan(LONG lDays, int nHours, int nMins, int nSecs) {
        m_span = lDays + ((nHours * 60.0 + nMins) * 60.0 + nSecs) / 86400.0;
        m_status = valid;
    }

    double GetTotalDays() const { return m_span; }
    double GetTotalHours() const { return m_span * 24; }
    double GetTotalMinutes() const { return m_span * 24 * 60; }
    double GetTotalSeconds() const { return m_span * 24 * 60 * 60; }
    // The parts of the span rounded to whole seconds; negative spans give negative parts.
    LONG GetDays() const { return static_cast<LONG>(Seconds() / 86400); }
    // Division and remainder truncate toward zero, so the parts keep the span's sign: -1.25 days
    // is -108000 seconds, giving -1 day and -30 % 24 = -6 hours.
    LONG GetHours() const { return static_cast<LONG>(Seconds() / 3600 % 24); }
    LONG GetMinutes() const { return static_cast<LONG>(Seconds() / 60 % 60); }
    LONG GetSeconds() const { return static_cast<LONG>(Seconds() % 60); }
    operator double() const { return m_span; }

    // %D days, %H hours, %M minutes, %S seconds, %% a percent sign.
    CString Format(LPCTSTR pFormat) const;

    COleDateTimeSpan operator+(const COleDateTimeSpan& other) const { return Combine(m_span + other.m_span, other); }
    COleDateTimeSpan operator-(const COleDateTimeSpan& other) const { return Combine(m_span - other.m_span, other); }
    COleDateTimeSpan operator-() const { return Combine(-m_span, *this); }
    COleDateTimeSpan& operator+=(const COleDateTimeSpan& other) { return *this = *this + other; }
    COleDateTimeSpan& operator-=(const COleDateTimeSpan& other) { return *this = *this - other; }
    bool operator==(const COleDateTimeSpan& other) const {
        return m_status == other.m_status && m_span == other.m_span;
    }
    bool operator!=(const COleDateTimeSpan& other) const { return !(*this == other); }
    // Ordering ignores the status, unlike ==, so two spans can satisfy both <= and >= yet compare
    // unequal.
    bool operator<(const COleDateTimeSpan& other) const { return m_span < other.m_span; }
    bool operator>(const COleDateTimeSpan& other) const { return m_span > other.m_span; }
    bool operator<=(const COleDateTimeSpan& other) const { return m_span <= other.m_span; }
    bool operator>=(const COleDateTimeSpan& other) const { return m_span >= other.m_span; }

    double m_span = 0;
    DateTimeSpanStatus m_status = valid;

private:
    // Rounding before splitting keeps a double just under a whole second from losing that second
    // in every part.
    LONGLONG Seconds() const { return std::llround(m_span * 86400.0); }
    COleDateTimeSpan Combine(double span, const COleDateTimeSpan& other) const {
        COleDateTimeSpan result(span);
        // Null survives only when both operands are null; null with valid gives invalid. Negation
        // passes the span as both operands, so its null stays null.
        if (m_status != valid || other.m_status != valid)
            result.m_status = m_status == null && other.m_status == null ? null : invalid;
        return result;
    }
};
