// CRefTime: a REFERENCE_TIME (100-ns units) with the conversions filters use.
#pragma once

#include "dshow/amvideo.h"

// Wraps one 64-bit count of 100-ns units so that it can be built from milliseconds or units,
// adjusted in place, and passed as a plain REFERENCE_TIME through the implicit conversion.
class CRefTime {
public:
    REFERENCE_TIME m_time = 0;

    CRefTime() = default;
    CRefTime(LONG msecs) : m_time(static_cast<REFERENCE_TIME>(msecs) * MILLISECONDS) {}
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
    operator REFERENCE_TIME() const { return m_time; }
    CRefTime& operator=(const CRefTime& rt) = default;
    // Nothing is scaled here: assigning a LONG 5 widens it and stores 5 units, whereas
    // constructing from a LONG 5 stores 5 milliseconds.
    CRefTime& operator=(const LONGLONG ll) {
        m_time = ll;
        return *this;
    }
    CRefTime& operator+=(const CRefTime& rt) {
        m_time += rt.m_time;
        return *this;
    }
    CRefTime& operator-=(const CRefTime& rt) {
        m_time -= rt.m_time;
        return *this;
    }
    LONG Millisecs() const { return static_cast<LONG>(m_time / MILLISECONDS); }
    LONGLONG GetUnits() const { return m_time; }
};

inline LONGLONG MILLISECONDS_TO_100NS_UNITS(LONGLONG ms) {
    return ms * MILLISECONDS;
}
