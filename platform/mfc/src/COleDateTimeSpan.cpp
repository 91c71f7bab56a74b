/*
 * Hands the span's days, hours, minutes and seconds to FormatSpan.
 */
#include "mfc/COleDateTimeSpan.h"

#include "TimeFormat.h"

CString COleDateTimeSpan::Format(LPCTSTR pFormat) const {
    return CString(telvio::mfc::FormatSpan(pFormat, GetDays(), GetHours(), GetMinutes(), GetSeconds()).c_str());
}
