// The screen's resolution and the HIMETRIC conversions that pictures and fonts share.
#pragma once

#include "win32/types.h"

namespace telvio::com::detail {

struct ScreenDpi {
    int x;
    int y;
};
// Pixels per inch of the screen DC (96 when there is no screen).
ScreenDpi ScreenResolution();

constexpr LONG kHimetricPerInch = 2540;

// Rounded to the nearest unit, halves away from zero.
inline LONG ScaleRounded(LONGLONG value, LONGLONG numerator, LONGLONG denominator) {
    if (denominator == 0)
        return 0;
    LONGLONG product = value * numerator;
    bool negative = (product < 0) != (denominator < 0);
    LONGLONG a = product < 0 ? -product : product;
    LONGLONG d = denominator < 0 ? -denominator : denominator;
    LONGLONG q = (a + d / 2) / d;
    return static_cast<LONG>(negative ? -q : q);
}

} // namespace telvio::com::detail
