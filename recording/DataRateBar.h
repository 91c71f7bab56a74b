// The level bar of a recording's data rate against the write speed the disk benchmark measured for the drive,
// shown by the record and the time-shift panels alike.
#pragma once

#include "wrappers/Brisko.h"

#include "mfc/CString.h"

#include <cmath>

// The text of a rate in MB/s.
inline CString DataRateText(float rate) {
    CString text;
    text.Format("%.2f MB/sec", static_cast<double>(rate));
    return text;
}

// No measurement of the drive: the default scale, both marks at its top.
inline void ShowDataRateUnmeasured(CBrisko& bar, float rate, float defaultScale) {
    bar.SetMin(0.0f);
    bar.SetMax(defaultScale);
    bar.SetThreshold1(defaultScale);
    bar.SetThreshold2(defaultScale);
    bar.SetValue(rate);
    bar.SetText(DataRateText(rate));
}

// Against the drive's measured speed in MB/s, the marks at 60 and 80 per cent of it and the value held at the top;
// a speed not above 0, or beyond a float, takes the default scale (the control refuses an endless one). When the
// rate reaches the top, the text turns to the warning colour and the warning is set: true then.
inline bool ShowDataRateAgainst(CBrisko& bar, float rate, float measured, float defaultScale, LONG normalText,
                                LONG warningText) {
    if (!(measured > 0.0f) || !std::isfinite(measured))
        measured = defaultScale;
    bar.SetMin(0.0f);
    bar.SetMax(measured);
    bar.SetThreshold1(0.6f * measured);
    bar.SetThreshold2(0.8f * measured);
    bar.SetValue(rate < measured ? rate : measured);
    bar.SetText(DataRateText(rate));
    const bool tooFast = rate >= measured;
    bar.SetTextColor(tooFast ? warningText : normalText);
    bar.SetWarning(tooFast ? 1 : 0);
    return tooFast;
}
